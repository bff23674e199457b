#include "dock/dock.hpp"

#include "client/client.hpp"
#include "clock/clock.hpp"
#include "module/module-text.hpp"

#include <QBoxLayout>
#include <QEvent>
#include <QFont>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <optional>

namespace qel {

namespace {

QString text(const char *key)
{
	return QString::fromUtf8(moduleText(key));
}

// Texts from the service or the settings must never be taken for HTML: a
// title could otherwise load local files or blow up the layout.
QLabel *makeLabel(QWidget *dock, const QString &initial = QString())
{
	auto *label = new QLabel(initial, dock);
	label->setTextFormat(Qt::PlainText);
	return label;
}

// The arguments are built anew on every click; the client outlives the dock.
void connectCommand(QPushButton *button, Dock *dock, Client *client, const QString &path,
		    std::optional<int> deltaMs = std::nullopt)
{
	QObject::connect(button, &QPushButton::clicked, dock, [client, path, deltaMs] {
		QJsonObject arguments;
		if (deltaMs) {
			arguments.insert(QStringLiteral("deltaMs"), *deltaMs);
		}
		if (client) {
			client->postCommand(path, arguments);
		}
	});
}

Rgb rgbOf(const QColor &colour)
{
	return {static_cast<uint8_t>(colour.red()), static_cast<uint8_t>(colour.green()),
		static_cast<uint8_t>(colour.blue())};
}

// What the dock's texts are drawn on: the background of the nearest widget
// that paints one. In OBS that is the main window's, seen through the dock
// frame; the theme also gives the dock a colour of its own, but Qt does not
// paint that for a QWidget subclass.
QColor paintedBackground(const QWidget *widget)
{
	const QWidget *painter = widget;
	while (!painter->isWindow() && !painter->autoFillBackground() &&
	       !painter->testAttribute(Qt::WA_StyledBackground) && painter->parentWidget()) {
		painter = painter->parentWidget();
	}
	return painter->palette().color(painter->backgroundRole());
}

QString colourStyle(Rgb colour, const char *more = "")
{
	return QStringLiteral("color: ") + QLatin1String(colourText(colour)) + QLatin1Char(';') + QLatin1String(more);
}

// Setting a style sheet re-polishes the label even when nothing changed,
// which for the clock would be ten times a second.
void setLabelStyle(QLabel *label, const QString &style)
{
	if (label->styleSheet() != style) {
		label->setStyleSheet(style);
	}
}

} // namespace

QPushButton *makeButton(const char *key, QWidget *dock)
{
	auto *button = new QPushButton(text(key), dock);
	button->setFocusPolicy(Qt::NoFocus);
	return button;
}

Dock::Dock(QWidget *parent, Build when) : QWidget(parent)
{
	if (when == Build::Now) {
		build();
	} else {
		QTimer::singleShot(0, this, &Dock::build);
	}
}

void Dock::build()
{
	auto *layout = new QVBoxLayout(this);
	layout->setContentsMargins(8, 8, 8, 8);
	layout->setSpacing(6);

	statusLabel = makeLabel(this);
	statusLabel->setObjectName(QStringLiteral("statusLabel"));
	statusLabel->setWordWrap(true);

	clockLabel = makeLabel(this, QStringLiteral("--:--"));
	clockLabel->setObjectName(QStringLiteral("clockLabel"));
	QFont clockFont = clockLabel->font();
	clockFont.setPointSize(30);
	clockFont.setBold(true);
	clockFont.setStyleHint(QFont::Monospace);
	clockLabel->setFont(clockFont);
	// OBS's theme sets every label's font in its style sheet, which beats
	// setFont: without this rule the clock would shrink to body-text size.
	// The clock's own style sheet keeps only its colour.
	setStyleSheet(QStringLiteral("QLabel#clockLabel { font-size: 30pt; font-weight: bold; }"));
	clockLabel->setAlignment(Qt::AlignCenter);

	titleLabel = makeLabel(this);
	titleLabel->setObjectName(QStringLiteral("titleLabel"));
	titleLabel->setAlignment(Qt::AlignCenter);
	titleLabel->setWordWrap(true);
	QFont titleFont = titleLabel->font();
	titleFont.setBold(true);
	titleLabel->setFont(titleFont);

	nextLabel = makeLabel(this);
	nextLabel->setObjectName(QStringLiteral("nextLabel"));
	nextLabel->setAlignment(Qt::AlignCenter);
	nextLabel->setWordWrap(true);

	overUnderLabel = makeLabel(this);
	overUnderLabel->setObjectName(QStringLiteral("overUnderLabel"));
	overUnderLabel->setAlignment(Qt::AlignCenter);
	applyTheme();

	auto *previousButton = makeButton("Dock.Previous", this);
	previousButton->setObjectName(QStringLiteral("previousButton"));
	toggleButton = makeButton("Dock.Start", this);
	toggleButton->setObjectName(QStringLiteral("toggleButton"));
	auto *nextButton = makeButton("Dock.Next", this);
	nextButton->setObjectName(QStringLiteral("nextButton"));
	auto *row1 = new QHBoxLayout();
	row1->addWidget(previousButton, 0);
	row1->addWidget(toggleButton, 2);
	row1->addWidget(nextButton, 0);

	auto *minusMinuteButton = makeButton("Dock.MinusMinute", this);
	minusMinuteButton->setObjectName(QStringLiteral("minusMinuteButton"));
	auto *plusMinuteButton = makeButton("Dock.PlusMinute", this);
	plusMinuteButton->setObjectName(QStringLiteral("plusMinuteButton"));
	auto *flashButton = makeButton("Dock.Flash", this);
	flashButton->setObjectName(QStringLiteral("flashButton"));
	auto *row2 = new QHBoxLayout();
	row2->addWidget(minusMinuteButton, 0);
	row2->addWidget(plusMinuteButton, 0);
	row2->addWidget(flashButton, 0);

	messageEdit = new QLineEdit(this);
	messageEdit->setObjectName(QStringLiteral("messageEdit"));
	messageEdit->setPlaceholderText(text("Dock.MessageHint"));
	auto *sendButton = makeButton("Dock.Send", this);
	sendButton->setObjectName(QStringLiteral("sendButton"));
	auto *clearButton = makeButton("Dock.Clear", this);
	clearButton->setObjectName(QStringLiteral("clearButton"));
	auto *row3 = new QHBoxLayout();
	row3->addWidget(messageEdit, 1);
	row3->addWidget(sendButton, 0);
	row3->addWidget(clearButton, 0);

	auto *settingsButton = makeButton("Dock.Settings", this);
	settingsButton->setObjectName(QStringLiteral("settingsButton"));

	layout->addWidget(statusLabel);
	layout->addWidget(clockLabel);
	layout->addWidget(titleLabel);
	layout->addWidget(nextLabel);
	layout->addWidget(overUnderLabel);
	layout->addLayout(row1);
	layout->addLayout(row2);
	layout->addLayout(row3);
	layout->addStretch(1);
	layout->addWidget(settingsButton);

	Client *client = Client::instance();
	connectCommand(previousButton, this, client, QStringLiteral("/api/prev"));
	connectCommand(nextButton, this, client, QStringLiteral("/api/next"));
	connectCommand(toggleButton, this, client, QStringLiteral("/api/timer/toggle"));
	connectCommand(minusMinuteButton, this, client, QStringLiteral("/api/timer/adjust"), -60000);
	connectCommand(plusMinuteButton, this, client, QStringLiteral("/api/timer/adjust"), 60000);
	connectCommand(flashButton, this, client, QStringLiteral("/api/flash"));
	connect(sendButton, &QPushButton::clicked, this, &Dock::sendMessage);
	connect(messageEdit, &QLineEdit::returnPressed, this, &Dock::sendMessage);
	connect(clearButton, &QPushButton::clicked, this, &Dock::clearMessages);
	connect(settingsButton, &QPushButton::clicked, this, &Dock::openSetup);
	if (client) {
		connect(client, &Client::changed, this, &Dock::refresh);
	}

	clockTimer.setInterval(100);
	connect(&clockTimer, &QTimer::timeout, this, &Dock::refreshClock);
	clockTimer.start();

	refresh();
}

Dock::~Dock() = default;

void Dock::changeEvent(QEvent *event)
{
	QWidget::changeEvent(event);
	const QEvent::Type type = event->type();
	// Before its widgets exist there is nothing to colour; build() does it.
	if (!statusLabel || themePending ||
	    (type != QEvent::PaletteChange && type != QEvent::StyleChange && type != QEvent::ParentChange)) {
		return;
	}
	// A theme arrives as a palette and a style sheet, polished into one
	// widget after another; the colours are chosen once all of it is in.
	themePending = true;
	QMetaObject::invokeMethod(
		this,
		[this] {
			themePending = false;
			applyTheme();
			refreshClock();
		},
		Qt::QueuedConnection);
}

void Dock::applyTheme()
{
	colours = dockColours(rgbOf(paintedBackground(this)), rgbOf(palette().color(QPalette::WindowText)));
	setLabelStyle(statusLabel, colourStyle(colours.secondary, " font-size: 11px;"));
	setLabelStyle(nextLabel, colourStyle(colours.secondary));
	setLabelStyle(overUnderLabel, colourStyle(colours.secondary, " font-size: 11px;"));
}

void Dock::refresh()
{
	Client *client = Client::instance();
	if (!client) {
		return;
	}
	const std::shared_ptr<const Snapshot> snapshot = client->snapshot();
	const std::string &host = client->settings().host;

	statusLabel->setText(snapshot->connected
				     ? text("Dock.Connected") + QLatin1Char(' ') + QString::fromStdString(host)
				     : QString::fromStdString(snapshot->error));
	titleLabel->setText(QString::fromStdString(snapshot->liveTitle()));
	const std::string next = snapshot->nextTitle();
	nextLabel->setText(next.empty() ? QString()
					: text("Dock.NextLabel") + QLatin1Char(' ') + QString::fromStdString(next));
	overUnderLabel->setText(QString::fromStdString(snapshot->overUnder));
	toggleButton->setText(text(snapshot->isRunning() ? "Dock.Pause" : "Dock.Start"));

	refreshClock();
}

void Dock::refreshClock()
{
	Client *client = Client::instance();
	if (!client) {
		return;
	}
	const std::shared_ptr<const Snapshot> snapshot = client->snapshot();

	QString clock = QStringLiteral("--:--");
	Rgb colour = colours.idleClock;
	if (snapshot->connected && snapshot->hasLive) {
		const int64_t remainingMs = snapshot->remainingAt(steadyNowMs());
		clock = QString::fromStdString(formatClock(remainingMs));
		colour = colours.clock(snapshot->phaseOf(remainingMs));
	}
	clockLabel->setText(clock);
	setLabelStyle(clockLabel, colourStyle(colour));
}

void Dock::sendMessage()
{
	const QString message = messageEdit->text().trimmed();
	if (message.isEmpty()) {
		return;
	}
	if (Client *client = Client::instance()) {
		client->postCommand(QStringLiteral("/api/message"), QJsonObject{{QStringLiteral("text"), message}});
	}
	messageEdit->clear();
}

void Dock::clearMessages()
{
	Client *client = Client::instance();
	if (!client) {
		return;
	}
	// Every message on show now, however many: the client feeds them to its
	// queue as it drains.
	std::vector<std::string> shown;
	for (const Message &message : client->snapshot()->messages) {
		shown.push_back(message.id);
	}
	client->hideMessages(shown);
}

} // namespace qel
