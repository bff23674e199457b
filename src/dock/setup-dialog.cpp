// SPDX-License-Identifier: GPL-2.0-or-later
// The setup dialog: where the operator tells the module where the show-clock
// service is and which key to use, by hand or by pasting an operator link.
#include "dock/dock.hpp"

#include "client/client.hpp"
#include "common/module-text.hpp"
#include "common/qt-text.hpp"
#include "dock/link-check.hpp"
#include "link/link-parser.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QTimer>

#include <memory>
#include <optional>

namespace qel {

namespace {

constexpr int checkPauseMs = 300;

// What the dialog knows beyond its widgets, shared by its handlers.
struct SetupFields {
	QLineEdit *host = nullptr;
	QSpinBox *port = nullptr;
	QLineEdit *key = nullptr;
	// The key field no longer shows the stored key as it came: the operator
	// typed into it, or a link filled it.
	bool keyGivenHere = false;
	// The settings in use when the dialog opened: their key belongs to their
	// address only.
	LinkSettings stored;
	// The host field's text before its latest change.
	QString hostBefore;
	// The link field holds a link whose port is out of range: nothing of it
	// was taken, and Save waits until it is mended or gone.
	bool linkPortOutOfRange = false;

	LinkSettings settings() const
	{
		return {host->text().trimmed().toStdString(), port->value(), key->text().trimmed().toStdString()};
	}

	// What stops these fields from being checked or saved, beyond the host
	// (which Save takes apart first): a link or a port out of range.
	QString problem() const
	{
		if (linkPortOutOfRange) {
			return text("Setup.LinkPortInvalid");
		}
		if (port->value() < 1 || port->value() > 65535) {
			return text("Setup.PortInvalid");
		}
		return {};
	}

	// Host, port and key from a link; a link without a token must not wipe a
	// key the operator already has.
	void fill(const LinkSettings &parsed)
	{
		host->setText(QString::fromStdString(parsed.host));
		port->setValue(parsed.port);
		if (!parsed.key.empty()) {
			key->setText(QString::fromStdString(parsed.key));
			keyGivenHere = true;
		}
	}

	// The stored key is shown only while the fields name its address, so the
	// key field always holds what Save would use; a key given here stays.
	void followAddress()
	{
		if (keyGivenHere || stored.key.empty()) {
			return;
		}
		const bool storedAddress = sameAddress(settings(), stored);
		const QString shown = storedAddress ? QString::fromStdString(stored.key) : QString();
		if (key->text() != shown) {
			key->setText(shown);
		}
	}

	// A link in the host field is taken apart as the link field would take
	// it; a host, or what no link makes a host of, stays as it is.
	void takeApartHost()
	{
		const std::string typed = trimWhitespace(host->text().toStdString());
		if (typed.empty() || isServiceHost(typed)) {
			return;
		}
		const std::optional<LinkSettings> parsed = parseLink(typed);
		if (parsed && isServiceHost(parsed->host)) {
			fill(*parsed);
		}
	}
};

// How many characters an edit put in: what stands between the part that
// the texts before and after share at the front and the one at the back.
qsizetype insertedBy(const QString &before, const QString &after)
{
	qsizetype front = 0;
	while (front < before.size() && front < after.size() && before[front] == after[front]) {
		++front;
	}
	qsizetype back = 0;
	while (back < before.size() - front && back < after.size() - front &&
	       before[before.size() - 1 - back] == after[after.size() - 1 - back]) {
		++back;
	}
	return after.size() - front - back;
}

// Runs on every keystroke as well as on a paste, so a link typed by hand fills
// the fields as soon as what is there so far parses; a link whose port is out
// of range is said to be so; anything else is ignored.
void onLinkEdited(const QString &link, SetupFields &fields)
{
	const LinkReading reading = readLink(link.toStdString());
	fields.linkPortOutOfRange = reading.portOutOfRange;
	if (reading.link) {
		fields.fill(*reading.link);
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
	auto fields = std::make_shared<SetupFields>();
	auto *hostEdit = new QLineEdit(QString::fromStdString(current.host), dialog);
	hostEdit->setObjectName(QStringLiteral("hostEdit"));
	fields->host = hostEdit;
	fields->hostBefore = hostEdit->text();
	auto *portSpin = new QSpinBox(dialog);
	portSpin->setObjectName(QStringLiteral("portSpin"));
	// Wider than a port's range, so that a port typed out of range stays
	// there to be pointed out rather than turning silently into another.
	portSpin->setRange(0, 99999);
	portSpin->setValue(current.port);
	fields->port = portSpin;
	auto *keyEdit = new QLineEdit(QString::fromStdString(current.key), dialog);
	keyEdit->setObjectName(QStringLiteral("keyEdit"));
	keyEdit->setEchoMode(QLineEdit::Password);
	fields->key = keyEdit;
	fields->stored = current;

	// The check waits for a pause; what cannot be checked is said at once.
	auto *checkLabel = new QLabel(dialog);
	checkLabel->setObjectName(QStringLiteral("checkLabel"));
	checkLabel->setTextFormat(Qt::PlainText);
	checkLabel->setWordWrap(true);
	auto *check = new LinkCheck(current, client->transport(), dialog);
	auto *pause = new QTimer(dialog);
	connect(linkEdit, &QLineEdit::textChanged, dialog, [fields, checkLabel, check, pause](const QString &link) {
		const bool wasOutOfRange = fields->linkPortOutOfRange;
		onLinkEdited(link, *fields);
		if (fields->linkPortOutOfRange) {
			pause->stop();
			check->stop();
			checkLabel->setText(fields->problem());
		} else if (wasOutOfRange) {
			checkLabel->clear();
			pause->start();
		}
	});
	connect(keyEdit, &QLineEdit::textEdited, dialog, [fields] { fields->keyGivenHere = true; });
	// A paste (more than one character at once) is taken apart at once; a
	// link typed by hand, when the operator leaves the field: taking it apart
	// letter by letter would cut the host short under their fingers.
	connect(hostEdit, &QLineEdit::textEdited, dialog, [fields](const QString &typed) {
		if (insertedBy(fields->hostBefore, typed) > 1) {
			fields->takeApartHost();
		}
	});
	connect(hostEdit, &QLineEdit::textChanged, dialog, [fields](const QString &now) { fields->hostBefore = now; });
	connect(hostEdit, &QLineEdit::editingFinished, dialog, [fields] { fields->takeApartHost(); });
	connect(hostEdit, &QLineEdit::textChanged, dialog, [fields] { fields->followAddress(); });
	connect(portSpin, &QSpinBox::valueChanged, dialog, [fields] { fields->followAddress(); });

	// Whether what the fields say works, asked of the service once the
	// operator pauses: one request per pause, never one per keystroke.
	connect(check, &LinkCheck::reported, checkLabel, &QLabel::setText);
	pause->setObjectName(QStringLiteral("checkPause"));
	pause->setSingleShot(true);
	pause->setInterval(checkPauseMs);
	connect(pause, &QTimer::timeout, check, [check, fields, checkLabel] {
		if (const QString problem = fields->problem(); !problem.isEmpty()) {
			check->stop();
			checkLabel->setText(problem);
			return;
		}
		check->start(fields->settings(), fields->keyGivenHere);
	});
	connect(hostEdit, &QLineEdit::textChanged, pause, qOverload<>(&QTimer::start));
	connect(keyEdit, &QLineEdit::textChanged, pause, qOverload<>(&QTimer::start));
	connect(portSpin, &QSpinBox::valueChanged, pause, qOverload<>(&QTimer::start));
	// However the dialog closes, a check in flight ends with it.
	connect(dialog, &QDialog::finished, check, [pause, check] {
		pause->stop();
		check->stop();
	});
	check->start(fields->settings(), fields->keyGivenHere);

	auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, dialog);
	// What is no host, or no port, is never saved: the dialog stays open
	// and says why.
	connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, fields, checkLabel, pause, check] {
		fields->takeApartHost();
		const std::string host = fields->settings().host;
		QString problem = !host.empty() && !isServiceHost(host) ? text("Setup.HostInvalid") : fields->problem();
		if (!problem.isEmpty()) {
			pause->stop();
			check->stop();
			checkLabel->setText(problem);
			return;
		}
		dialog->accept();
	});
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
		// Saving binds the key in the field to this address: the operator's call.
		if (Client *owner = Client::instance()) {
			owner->applySettings(fields->settings());
		}
	}
	// Whatever ran in between, the dialog is deleted once, if it still exists.
	delete alive.data();
}

} // namespace qel
