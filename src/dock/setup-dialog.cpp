// The setup dialog: where the operator tells the module where the show-clock
// service is and which key to use, by hand or by pasting an operator link.
#include "dock/dock.hpp"

#include "client/client.hpp"
#include "client/link-parser.hpp"
#include "dock/link-check.hpp"
#include "module/module-text.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QTimer>

namespace qel {

namespace {

constexpr int checkPauseMs = 300;

QString text(const char *key)
{
	return QString::fromUtf8(moduleText(key));
}

// Runs on every keystroke as well as on a paste, so a link typed by hand fills
// the fields as soon as what is there so far parses; anything else is ignored.
void onLinkEdited(const QString &link, QLineEdit *hostEdit, QSpinBox *portSpin, QLineEdit *keyEdit)
{
	const std::optional<LinkSettings> parsed = parseLink(link.toStdString());
	if (!parsed) {
		return;
	}
	hostEdit->setText(QString::fromStdString(parsed->host));
	portSpin->setValue(parsed->port);
	// A link without a token must not wipe a key the operator already has.
	if (!parsed->key.empty()) {
		keyEdit->setText(QString::fromStdString(parsed->key));
	}
}

} // namespace

void Dock::openSetup()
{
	Client *client = Client::instance();
	if (!client) {
		return;
	}

	// On the heap and watched: should the host tear the dock down while the
	// dialog is open, the dialog goes with it and must not be deleted twice.
	auto *dialog = new QDialog(this);
	const QPointer<QDialog> alive(dialog);
	dialog->setWindowTitle(text("Setup.Title"));
	auto *form = new QFormLayout(dialog);

	auto *hintLabel = new QLabel(text("Setup.Hint"), dialog);
	hintLabel->setObjectName(QStringLiteral("hintLabel"));
	// Plain text like every label of the dock: never read as HTML.
	hintLabel->setTextFormat(Qt::PlainText);
	hintLabel->setWordWrap(true);

	auto *linkEdit = new QLineEdit(dialog);
	linkEdit->setObjectName(QStringLiteral("linkEdit"));
	linkEdit->setPlaceholderText(QStringLiteral("http://192.168.1.20:7700/remote.html?token=\u2026"));

	const LinkSettings current = client->settings();
	auto *hostEdit = new QLineEdit(QString::fromStdString(current.host), dialog);
	hostEdit->setObjectName(QStringLiteral("hostEdit"));
	auto *portSpin = new QSpinBox(dialog);
	portSpin->setObjectName(QStringLiteral("portSpin"));
	portSpin->setRange(1, 65535);
	portSpin->setValue(current.port);
	auto *keyEdit = new QLineEdit(QString::fromStdString(current.key), dialog);
	keyEdit->setObjectName(QStringLiteral("keyEdit"));
	keyEdit->setEchoMode(QLineEdit::Password);

	connect(linkEdit, &QLineEdit::textChanged, dialog, [hostEdit, portSpin, keyEdit](const QString &link) {
		onLinkEdited(link, hostEdit, portSpin, keyEdit);
	});

	// Whether what the fields say works, asked of the service once the
	// operator pauses: one request per pause, never one per keystroke.
	auto *checkLabel = new QLabel(dialog);
	checkLabel->setObjectName(QStringLiteral("checkLabel"));
	checkLabel->setTextFormat(Qt::PlainText);
	checkLabel->setWordWrap(true);
	auto *check = new LinkCheck(dialog);
	connect(check, &LinkCheck::reported, checkLabel, &QLabel::setText);
	const auto fields = [hostEdit, portSpin, keyEdit] {
		return LinkSettings{hostEdit->text().trimmed().toStdString(), portSpin->value(),
				    keyEdit->text().trimmed().toStdString()};
	};
	auto *pause = new QTimer(dialog);
	pause->setSingleShot(true);
	pause->setInterval(checkPauseMs);
	connect(pause, &QTimer::timeout, check, [check, fields] { check->start(fields()); });
	connect(hostEdit, &QLineEdit::textChanged, pause, qOverload<>(&QTimer::start));
	connect(keyEdit, &QLineEdit::textChanged, pause, qOverload<>(&QTimer::start));
	connect(portSpin, &QSpinBox::valueChanged, pause, qOverload<>(&QTimer::start));
	// However the dialog closes, a check in flight ends with it.
	connect(dialog, &QDialog::finished, check, [pause, check] {
		pause->stop();
		check->stop();
	});
	check->start(fields());

	auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, dialog);
	connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
	connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

	form->addRow(hintLabel);
	form->addRow(text("Setup.Link"), linkEdit);
	form->addRow(text("Setup.Host"), hostEdit);
	form->addRow(text("Setup.Port"), portSpin);
	form->addRow(text("Setup.Key"), keyEdit);
	form->addRow(checkLabel);
	form->addRow(buttons);

	const bool accepted = dialog->exec() == QDialog::Accepted;
	if (!alive) {
		return;
	}
	if (accepted) {
		LinkSettings chosen;
		chosen.host = hostEdit->text().trimmed().toStdString();
		chosen.port = portSpin->value();
		chosen.key = keyEdit->text().trimmed().toStdString();
		if (Client *owner = Client::instance()) {
			owner->applySettings(chosen);
		}
	}
	// Whatever ran in between, the dialog is deleted once, if it still exists.
	delete alive.data();
}

} // namespace qel
