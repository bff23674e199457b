// SPDX-License-Identifier: GPL-2.0-or-later
#include "dock/dock.hpp"

#include "automation/automation.hpp"
#include "client/client.hpp"
#include "clock/clock.hpp"
#include "clock/time-of-day.hpp"
#include "common/module-text.hpp"
#include "common/qt-text.hpp"
#include "dock/dock-label.hpp"
#include "dock/dock-messages.hpp"
#include "dock/dock-rundown.hpp"
#include "link/link-parser.hpp"
#include "wire/service-text.hpp"

#include <QBoxLayout>
#include <QEvent>
#include <QFont>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <QTime>
#include <QToolButton>

#include <optional>

namespace qel {

namespace {

// Plain text, fitted into the dock's width on at most lines lines.
QLabel *makeLabel(QWidget *dock, int lines, const QString &initial = QString())
{
	auto *label = new DockLabel(lines, dock);
	label->setText(initial);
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

// The dock's column. Its size hints come from its items' own hints, which
// no text changes, so nothing the service sends lengthens the dock or OBS's
// window; within the room it has, a label sized by its text still gets the
// lines it takes (QBoxLayout lays out by height for width where an item asks).
class DockColumn : public QVBoxLayout {
public:
	using QVBoxLayout::QVBoxLayout;
	bool hasHeightForWidth() const override { return false; }
};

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
	auto *layout = new DockColumn(this);
	layout->setContentsMargins(8, 8, 8, 8);
	layout->setSpacing(6);

	// A failure text, or the status and notices about the key and the
	// settings under it. It takes the lines its text needs, so the controls
	// sit right under a short status; up to eight lines hold all three at
	// once, whole at the width the dock first opens at in every language,
	// and a longer text from the service ends elided there.
	statusLabel = new DockLabel(8, this, DockLabel::Height::OfText);
	statusLabel->setObjectName(QStringLiteral("statusLabel"));

	clockLabel = makeLabel(this, 1, QStringLiteral("--:--"));
	clockLabel->setObjectName(QStringLiteral("clockLabel"));
	QFont clockFont = clockLabel->font();
	clockFont.setPointSize(30);
	clockFont.setBold(true);
	clockFont.setStyleHint(QFont::Monospace);
	clockLabel->setFont(clockFont);
	// OBS's theme sets every label's font in its style sheet, which beats
	// setFont: without this rule the clock would shrink to body-text size.
	// The clock's own style sheet keeps only its colour.
	setStyleSheet(QStringLiteral("QLabel#clockLabel { font-size: 30pt; font-weight: bold; }"
				     "QPushButton#settingsButton[class~=\"button-primary\"] { font-weight: bold; }"));
	clockLabel->setAlignment(Qt::AlignCenter);

	// Its line stays when the clock runs, so nothing below moves on a pause.
	pausedLabel = makeLabel(this, 1);
	pausedLabel->setObjectName(QStringLiteral("pausedLabel"));
	pausedLabel->setAlignment(Qt::AlignCenter);

	titleLabel = makeLabel(this, 2);
	titleLabel->setObjectName(QStringLiteral("titleLabel"));
	titleLabel->setAlignment(Qt::AlignCenter);
	QFont titleFont = titleLabel->font();
	titleFont.setBold(true);
	titleLabel->setFont(titleFont);

	nextLabel = makeLabel(this, 1);
	nextLabel->setObjectName(QStringLiteral("nextLabel"));
	nextLabel->setAlignment(Qt::AlignCenter);

	overUnderLabel = makeLabel(this, 1);
	overUnderLabel->setObjectName(QStringLiteral("overUnderLabel"));
	overUnderLabel->setAlignment(Qt::AlignCenter);
	// Beside the over/under while the clock runs; away, the over/under has
	// the whole line.
	endsAtLabel = makeLabel(this, 1);
	endsAtLabel->setObjectName(QStringLiteral("endsAtLabel"));
	endsAtLabel->setAlignment(Qt::AlignCenter);
	endsAtLabel->setVisible(false);
	auto *overUnderRow = new QHBoxLayout();
	overUnderRow->addWidget(overUnderLabel, 1);
	overUnderRow->addWidget(endsAtLabel, 1);
	twelveHour = !QLocale().toString(QTime(13, 0), QLocale::ShortFormat).contains(QStringLiteral("13"));

	messageList = new MessageList(
		[](const std::string &id) {
			if (Client *client = Client::instance()) {
				client->hideMessages({id});
			}
		},
		this);
	messageList->setObjectName(QStringLiteral("messageList"));

	// The whole rundown, on demand: folded away it costs nothing a poll.
	rundownButton = new QToolButton(this);
	rundownButton->setObjectName(QStringLiteral("rundownButton"));
	rundownButton->setText(text("Dock.Rundown"));
	rundownButton->setCheckable(true);
	rundownButton->setArrowType(Qt::RightArrow);
	rundownButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
	rundownButton->setAutoRaise(true);
	rundownButton->setFocusPolicy(Qt::NoFocus);
	rundownModel = new DockRundownModel(this);
	rundownView = new QListView(this);
	rundownView->setObjectName(QStringLiteral("rundownView"));
	rundownView->setModel(rundownModel);
	// Rows of one height: the view lays out a thousand rows without
	// measuring each, and draws only those in sight.
	rundownView->setUniformItemSizes(true);
	rundownView->setEditTriggers(QAbstractItemView::NoEditTriggers);
	rundownView->setSelectionMode(QAbstractItemView::NoSelection);
	rundownView->setFocusPolicy(Qt::NoFocus);
	rundownView->setTextElideMode(Qt::ElideRight);
	rundownView->setMinimumHeight(rundownView->fontMetrics().lineSpacing() * 6);
	rundownView->setVisible(false);
	connect(rundownButton, &QToolButton::toggled, this, &Dock::showRundown);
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
	// The placeholder is short enough for the width the dock first opens
	// at, in every language; the tooltip says the rest.
	messageEdit->setPlaceholderText(text("Dock.MessageHint"));
	messageEdit->setToolTip(text("Dock.MessageTip"));
	auto *sendButton = makeButton("Dock.Send", this);
	sendButton->setObjectName(QStringLiteral("sendButton"));
	auto *clearButton = makeButton("Dock.Clear", this);
	clearButton->setObjectName(QStringLiteral("clearButton"));
	auto *row3 = new QHBoxLayout();
	row3->addWidget(messageEdit, 1);
	row3->addWidget(sendButton, 0);
	row3->addWidget(clearButton, 0);

	failureLabel = makeLabel(this, 2);
	failureLabel->setObjectName(QStringLiteral("failureLabel"));
	failureTimer.setSingleShot(true);
	failureTimer.setInterval(failureShownMs);
	connect(&failureTimer, &QTimer::timeout, failureLabel, &QLabel::clear);

	// Below the controls, where it moves nothing above it.
	followLabel = makeLabel(this, 2);
	followLabel->setObjectName(QStringLiteral("followLabel"));

	settingsButton = makeButton("Dock.Settings", this);
	settingsButton->setObjectName(QStringLiteral("settingsButton"));
	serviceControls = {previousButton, toggleButton, nextButton, minusMinuteButton, plusMinuteButton,
			   flashButton,    messageEdit,  sendButton, clearButton};
	for (const QWidget *control : serviceControls) {
		serviceTips.append(control->toolTip());
	}

	layout->addWidget(statusLabel);
	layout->addWidget(clockLabel);
	layout->addWidget(pausedLabel);
	layout->addWidget(titleLabel);
	layout->addWidget(nextLabel);
	layout->addLayout(overUnderRow);
	layout->addLayout(row1);
	layout->addLayout(row2);
	layout->addLayout(row3);
	layout->addWidget(failureLabel);
	layout->addWidget(messageList);
	layout->addWidget(rundownButton);
	// Unfolded, the rundown takes the room below the controls.
	layout->addWidget(rundownView, 1);
	layout->addStretch(0);
	layout->addWidget(followLabel);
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
		// Queued: the dock says it once the queue's own handling is done.
		connect(client, &Client::commandFailed, this, &Dock::showFailedCommand, Qt::QueuedConnection);
	}
	if (Automation *automation = Automation::instance()) {
		connect(automation, &Automation::stateChanged, this, &Dock::refreshFollow);
	}

	clockTimer.setInterval(100);
	connect(&clockTimer, &QTimer::timeout, this, &Dock::refreshClock);
	clockTimer.start();

	refresh();
	refreshFollow();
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
	setLabelStyle(statusLabel, colourStyle(colours.smallPrint, " font-size: 11px;"));
	setLabelStyle(nextLabel, colourStyle(colours.secondary));
	setLabelStyle(overUnderLabel, colourStyle(colours.smallPrint, " font-size: 11px;"));
	setLabelStyle(endsAtLabel, colourStyle(colours.smallPrint, " font-size: 11px;"));
	// The rundown is drawn on the view's own base: done rows are set back
	// from its text, still at the bar for text of their size.
	const QPalette &list = rundownView->palette();
	const Rgb done =
		dimmed(rgbOf(list.color(QPalette::Text)), rgbOf(list.color(QPalette::Base)), smallTextContrast);
	rundownModel->setDoneColour(QColor(done.red, done.green, done.blue));
	setLabelStyle(pausedLabel, colourStyle(colours.secondary, " font-weight: bold;"));
	if (failureLabel) {
		setLabelStyle(failureLabel, colourStyle(colours.clock(ClockPhase::Critical), " font-weight: bold;"));
	}
	refreshFollow();
}

void Dock::refreshFollow()
{
	if (!followLabel) {
		return;
	}
	const Automation *automation = Automation::instance();
	followLabel->setVisible(automation != nullptr);
	if (!automation) {
		return;
	}
	const bool armed = automation->armed();
	followLabel->setText(text(armed ? "Dock.FollowOn" : "Dock.FollowOff"));
	// On, OBS switches scenes by itself: that must stand out.
	setLabelStyle(followLabel, armed ? colourStyle(colours.clock(ClockPhase::Normal), " font-weight: bold;")
					 : colourStyle(colours.secondary));
}

void Dock::refresh()
{
	Client *client = Client::instance();
	if (!client) {
		return;
	}
	const std::shared_ptr<const Snapshot> snapshot = client->snapshot();
	const LinkSettings &settings = client->settings();

	QString status = snapshot->connected ? text("Dock.Connected") + QLatin1Char(' ') +
						       QString::fromStdString(serviceAddress(settings))
					     : QString::fromStdString(snapshot->error);
	// Said as long as it holds: after a restart the key would be gone.
	if (client->keyNotStored()) {
		status += QLatin1Char('\n') + text("Dock.KeyNotSaved");
	}
	if (client->settingsNotSaved()) {
		status += QLatin1Char('\n') + text("Dock.SettingsNotSaved");
	}
	if (statusLabel->text() != status) {
		statusLabel->setText(status);
		// Its height follows its text.
		statusLabel->updateGeometry();
	}
	titleLabel->setText(QString::fromStdString(snapshot->liveTitle()));
	const std::string next = snapshot->nextTitle();
	nextLabel->setText(next.empty() ? QString()
					: text("Dock.NextLabel") + QLatin1Char(' ') + QString::fromStdString(next));
	overUnderLabel->setText(QString::fromStdString(snapshot->overUnder));
	toggleButton->setText(text(snapshot->isRunning() ? "Dock.Pause" : "Dock.Start"));
	messageList->showMessages(snapshot->connected ? snapshot->messages : std::vector<Message>{});
	if (rundownView->isVisible()) {
		refreshRundown(*snapshot);
	}

	// Without host and key no command could go anywhere, nor with a host
	// that is no host; once the dock says so, Settings… is the one way on.
	// Set up but not connected, a command would only be lost: the controls
	// wait, and their tooltip says for what.
	const bool setUp = settings.hasHostAndKey() && isServiceHost(settings.host);
	const bool offered = setUp && snapshot->connected;
	const QString waiting = text(setUp ? "Dock.NotConnectedTip" : "Dock.NotSetUpTip");
	for (qsizetype i = 0; i < serviceControls.size(); ++i) {
		QWidget *control = serviceControls[i];
		control->setEnabled(offered);
		const QString tip = offered ? serviceTips[i] : waiting;
		if (control->toolTip() != tip) {
			control->setToolTip(tip);
		}
	}
	showSetupWanted(snapshot->error == notSetUpText || snapshot->error == refusedHostText ||
			snapshot->error == refusedPortText());

	refreshClock();
}

void Dock::showSetupWanted(bool wanted)
{
	if (wanted == setupWanted) {
		return;
	}
	setupWanted = wanted;
	// OBS's themes draw this class as their primary button; the dock's own
	// style sheet sets it bold in every theme, the plain system one included.
	settingsButton->setProperty("class", wanted ? QStringLiteral("button-primary") : QString());
	settingsButton->style()->unpolish(settingsButton);
	settingsButton->style()->polish(settingsButton);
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
	const bool paused = snapshot->connected && snapshot->hasLive && snapshot->isPaused();
	if (snapshot->connected && snapshot->hasLive) {
		const int64_t remainingMs = snapshot->remainingAt(steadyNowMs());
		clock = QString::fromStdString(formatClock(remainingMs));
		colour = colours.clock(snapshot->phaseOf(remainingMs), paused);
	}
	clockLabel->setText(clock);
	setLabelStyle(clockLabel, colourStyle(colour));
	const QString pausedText = paused ? text("Dock.Paused") : QString();
	if (pausedLabel->text() != pausedText) {
		pausedLabel->setText(pausedText);
	}

	// When the live segment ends if the clock runs on: a held clock has no
	// end to tell, and one over time has ended already.
	QString endsAt;
	const int64_t leftMs = snapshot->remainingAt(steadyNowMs());
	if (snapshot->connected && snapshot->hasLive && snapshot->isRunning() && leftMs > 0) {
		std::string time;
		if (appendTimeOfDay(time, wallNowMs() + leftMs, ClockFormat::Minutes, twelveHour)) {
			endsAt = text("Dock.EndsAt", QString::fromStdString(time));
		}
	}
	if (endsAtLabel->text() != endsAt) {
		endsAtLabel->setText(endsAt);
		endsAtLabel->setVisible(!endsAt.isEmpty());
	}
}

void Dock::showRundown(bool shown)
{
	rundownButton->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
	rundownView->setVisible(shown);
	if (!shown) {
		return;
	}
	if (Client *client = Client::instance()) {
		shownLive = -2; // brings the live row into sight
		refreshRundown(*client->snapshot());
	}
}

void Dock::refreshRundown(const Snapshot &snapshot)
{
	rundownModel->setSegments(snapshot.connected ? snapshot.segments : std::vector<Segment>{});
	const int live = rundownModel->liveRow();
	// The view follows the show from one segment to the next, and otherwise
	// stays where the operator scrolled it.
	if (live != shownLive) {
		shownLive = live;
		if (live >= 0) {
			rundownView->scrollTo(rundownModel->index(live), QAbstractItemView::PositionAtCenter);
		}
	}
}

void Dock::showFailedCommand(const QString &path)
{
	failureLabel->setText(text("Dock.CommandFailed", path));
	failureTimer.start();
}

void Dock::sendMessage()
{
	// Enter in the line while the controls wait sends nothing either.
	if (!messageEdit->isEnabled()) {
		return;
	}
	const QString message = operatorText(messageEdit->text());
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
