// SPDX-License-Identifier: GPL-2.0-or-later
#include "automation/automation.hpp"
#include "client/client.hpp"
#include "common/module-text.hpp"
#include "common/qt-text.hpp"
#include "dock/dock-colours.hpp"
#include "dock/dock-label.hpp"
#include "dock/dock-messages.hpp"
#include "dock/dock-rundown.hpp"
#include "dock/dock.hpp"
#include "fixtures.hpp"
#include "modal-dialog.hpp"
#include "simulator.hpp"
#include "switchers.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>
#include <util/base.h>

#include <QApplication>
#include <QDialog>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QJsonArray>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Sizes in failure messages as sizes, not bytes.
void PrintTo(const QSize &size, std::ostream *out)
{
	*out << size.width() << "x" << size.height();
}

using qel::ClockPhase;
using qel::Client;
using qel::Dock;
using qel::LinkSettings;
using qel::moduleText;
using qel::sim::ClockChange;
using qel::sim::Fault;
using qel::sim::Recorded;
using qel::sim::Simulator;
using qel::test::runFor;
using qel::test::waitUntil;

namespace {

const char *const operatorKey = qel::test::demoKey;

QString text(const char *key)
{
	return QString::fromUtf8(moduleText(key));
}

// Any port on 127.0.0.1 that nothing listens on.
quint16 closedPort()
{
	QTcpServer probe;
	if (!probe.listen(QHostAddress::LocalHost)) {
		return 1;
	}
	const quint16 port = probe.serverPort();
	probe.close();
	return port;
}

Fault faultOf(Fault::Mode mode, Fault::Paths paths = Fault::Paths::All)
{
	Fault fault;
	fault.mode = mode;
	fault.paths = paths;
	return fault;
}

Fault delayOf(int ms, Fault::Paths paths)
{
	Fault fault = faultOf(Fault::Mode::Delay, paths);
	fault.delayMs = ms;
	return fault;
}

// A state document answered as it stands, with status 200.
Fault fixedState(const QByteArray &body)
{
	Fault fault = faultOf(Fault::Mode::Status, Fault::Paths::State);
	fault.status = 200;
	fault.body = body;
	return fault;
}

ClockChange pausedAt(qint64 remainingMs)
{
	ClockChange change;
	change.running = false;
	change.remainingMs = remainingMs;
	return change;
}

ClockChange withStatus(const QString &status, qint64 remainingMs)
{
	ClockChange change;
	change.status = status;
	change.remainingMs = remainingMs;
	return change;
}

// An application palette as OBS's themes set one: the window background and
// the text colour.
QPalette themePalette(const char *window, const char *text)
{
	QPalette palette = QApplication::palette();
	palette.setColor(QPalette::Window, QColor(QLatin1String(window)));
	palette.setColor(QPalette::WindowText, QColor(QLatin1String(text)));
	return palette;
}

// A theme applied the way OBS applies one (palette, then style sheet), with
// the rules of OBS's themes that decide what the dock is drawn on: the main
// window paints the window background, while the dock's own background
// colour lands in its palette but is never painted for a QWidget subclass.
// Going out of scope, it leaves the application as it found it.
struct AppTheme {
	QPalette before = QApplication::palette();

	~AppTheme()
	{
		qApp->setStyleSheet(QString());
		QApplication::setPalette(before);
	}
	void apply(const char *window, const char *base, const char *text)
	{
		QApplication::setPalette(themePalette(window, text));
		qApp->setStyleSheet(QStringLiteral("QWidget { color: %3; } QMainWindow { background-color: %1; } "
						   "QDockWidget > QWidget { background: %2; }")
					    .arg(QLatin1String(window), QLatin1String(base), QLatin1String(text)));
	}
};

QString colourStyle(qel::Rgb colour, const char *more = "")
{
	return QStringLiteral("color: %1;%2").arg(QString::fromStdString(qel::colourText(colour)), QLatin1String(more));
}

// The widgets of the open setup dialog.
struct SetupFields {
	QLineEdit *link = nullptr;
	QLineEdit *host = nullptr;
	QSpinBox *port = nullptr;
	QLineEdit *key = nullptr;
	QDialogButtonBox *buttons = nullptr;

	explicit SetupFields(QDialog &dialog)
		: link(dialog.findChild<QLineEdit *>("linkEdit")),
		  host(dialog.findChild<QLineEdit *>("hostEdit")),
		  port(dialog.findChild<QSpinBox *>("portSpin")),
		  key(dialog.findChild<QLineEdit *>("keyEdit")),
		  buttons(dialog.findChild<QDialogButtonBox *>())
	{
	}
	bool complete() const { return link && host && port && key && buttons; }
	LinkSettings shown() const { return {host->text().toStdString(), port->value(), key->text().toStdString()}; }
};

// Until the dialog's pause after the last edit has run out (and with it the
// check it starts, or the reason it gives for none).
bool waitForPause(QTimer *pause)
{
	return waitUntil([pause] { return !pause->isActive(); }, 10000);
}

void expectSettings(const LinkSettings &actual, const LinkSettings &expected)
{
	EXPECT_EQ(actual.host, expected.host);
	EXPECT_EQ(actual.port, expected.port);
	EXPECT_EQ(actual.key, expected.key);
}

// What a paste does to the line, in one edit. The display's clipboard itself is
// left alone: test processes running side by side share it.
void paste(QLineEdit *edit, const QString &link)
{
	edit->selectAll();
	edit->insert(link);
}

// Counts the warning lines that the client logs for failed commands to path,
// while it exists.
struct FailedCommands {
	explicit FailedCommands(const char *path) : path(path)
	{
		base_get_log_handler(&previous, &previousParam);
		base_set_log_handler(&FailedCommands::handle, this);
	}
	~FailedCommands() { base_set_log_handler(previous, previousParam); }

	static void handle(int, const char *format, va_list args, void *param)
	{
		auto *self = static_cast<FailedCommands *>(param);
		char line[1024];
		std::vsnprintf(line, sizeof(line), format, args);
		self->count += std::strstr(line, self->path) != nullptr;
	}

	const char *path;
	int count = 0;
	log_handler_t previous = nullptr;
	void *previousParam = nullptr;
};

// One client per process serves every test (the module has exactly one);
// each test points it at a simulator of its own and builds its own dock.
class DockTest : public testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(sim.listen());
		client = Client::instance();
		ASSERT_NE(client, nullptr);
		client->applySettings(simSettings());
		ASSERT_TRUE(waitForFreshState());
		// A dark theme, on which the dock keeps its fixed colours.
		QApplication::setPalette(themePalette("#1d1f26", "#ffffff"));
		dock = std::make_unique<Dock>();
	}

	LinkSettings simSettings() const { return {"127.0.0.1", sim.port(), operatorKey}; }
	// The status line while connected to the simulator.
	QString connectedText() const
	{
		return text("Dock.Connected") + QStringLiteral(" 127.0.0.1:%1").arg(sim.port());
	}

	template<typename T> T *find(const char *name) const
	{
		T *widget = dock->findChild<T *>(name);
		EXPECT_NE(widget, nullptr) << name;
		return widget;
	}
	QLabel *label(const char *name) const { return find<QLabel>(name); }
	QPushButton *button(const char *name) const { return find<QPushButton>(name); }

	// Waits until the dock shows the answer to a state request that the
	// simulator handled from now on, so every change made to the simulator
	// before the call is in it. Only one state request is ever outstanding,
	// so the first publish after such a request is its answer.
	bool waitForFreshState(int timeoutMs = 6000)
	{
		bool asked = false;
		bool answered = false;
		const auto onRequest = QObject::connect(&sim, &Simulator::requestRecorded, &sim, [&] {
			asked = asked || sim.requests().constLast().path == "/api/state";
		});
		const auto onPublish = QObject::connect(client, &Client::changed, client, [&] { answered = asked; });
		const bool ok = waitUntil([&] { return answered; }, timeoutMs);
		QObject::disconnect(onRequest);
		QObject::disconnect(onPublish);
		return ok;
	}

	QList<Recorded> posts() const
	{
		QList<Recorded> list;
		for (const Recorded &r : sim.requests()) {
			if (r.method == "POST") {
				list.append(r);
			}
		}
		return list;
	}

	// The bodies of the POSTs to path, in the order they arrived.
	QList<QByteArray> postedBodies(const QByteArray &path) const
	{
		QList<QByteArray> bodies;
		for (const Recorded &post : posts()) {
			if (post.path == path) {
				bodies.append(post.body);
			}
		}
		return bodies;
	}

	bool waitForPosts(qsizetype n, int timeoutMs = 4000)
	{
		return waitUntil([&] { return posts().size() >= n; }, timeoutMs);
	}

	// Something to wait for when the point is that nothing else is sent:
	// the Flash command goes after whatever the step before would have sent.
	bool sendSentinel()
	{
		const qsizetype before = posts().size();
		button("flashButton")->click();
		return waitUntil(
			[&] {
				const auto list = posts();
				return std::any_of(list.cbegin() + std::min(before, list.size()), list.cend(),
						   [](const Recorded &r) { return r.path == "/api/flash"; });
			},
			4000);
	}

	// Clicks Settings and hands the modal dialog to act once it is up. A guard
	// closes whatever dialog is still open after 10 s, so a failed check inside
	// act cannot leave the run waiting in the modal loop.
	void withSetupDialog(const std::function<void(QDialog &)> &act)
	{
		const auto outcome = qel::test::withModalDialog(*button("settingsButton"), act);
		EXPECT_TRUE(outcome.ran) << "the setup dialog never showed";
		EXPECT_FALSE(outcome.closedByGuard) << "the setup dialog had to be closed by the guard";
		EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
	}

	// What the dialog shows when it opens, closing it without saving.
	LinkSettings shownInSetup()
	{
		LinkSettings shown{"(not shown)", 0, "(not shown)"};
		withSetupDialog([&](QDialog &dialog) {
			SetupFields fields(dialog);
			if (fields.complete()) {
				shown = fields.shown();
			}
			dialog.reject();
		});
		return shown;
	}

	Simulator sim;
	Client *client = nullptr;
	std::unique_ptr<Dock> dock;
};

} // namespace

TEST_F(DockTest, ButtonsPostTheirCommands)
{
	struct Case {
		const char *button;
		QByteArray path;
		QByteArray body;
	};
	const Case cases[] = {
		{"previousButton", "/api/prev", "{}"},
		{"nextButton", "/api/next", "{}"},
		{"minusMinuteButton", "/api/timer/adjust", R"({"args":{"deltaMs":-60000}})"},
		{"plusMinuteButton", "/api/timer/adjust", R"({"args":{"deltaMs":60000}})"},
		{"flashButton", "/api/flash", "{}"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.button);
		sim.clearRequests();
		button(c.button)->click();
		ASSERT_TRUE(waitForPosts(1));
		const Recorded post = posts().constFirst();
		EXPECT_EQ(post.path, c.path);
		EXPECT_EQ(post.body, c.body);
		EXPECT_EQ(post.header("Content-Type"), "application/json");
	}
}

// Without host and key nothing the dock sends could go anywhere: those
// controls are off, and Settings… stands out until the dock is set up.
TEST_F(DockTest, UntilSetUpOnlySettingsLeadsOn)
{
	const char *const sending[] = {"previousButton",    "toggleButton",     "nextButton",
				       "minusMinuteButton", "plusMinuteButton", "flashButton",
				       "messageEdit",       "sendButton",       "clearButton"};
	QPushButton *settings = button("settingsButton");
	const auto expectOffered = [&](bool setUp) {
		for (const char *name : sending) {
			EXPECT_EQ(find<QWidget>(name)->isEnabled(), setUp) << name;
		}
		EXPECT_TRUE(settings->isEnabled());
		EXPECT_EQ(settings->property("class").toString(), setUp ? "" : "button-primary");
		EXPECT_EQ(settings->font().bold(), !setUp);
	};
	expectOffered(true);

	// A host that is no host (a link, as an older version saved one) is not
	// set up either.
	const std::string link = "http://127.0.0.1:" + std::to_string(sim.port()) + "/remote.html";
	const struct {
		const char *what;
		LinkSettings settings;
		const char *status;
	} notSetUp[] = {
		{"no key", {"127.0.0.1", sim.port(), ""}, qel::notSetUpText},
		{"no host", {"", sim.port(), operatorKey}, qel::notSetUpText},
		{"a host that is no host", {link, sim.port(), operatorKey}, qel::refusedHostText},
	};
	for (const auto &c : notSetUp) {
		SCOPED_TRACE(c.what);
		client->applySettings(c.settings);
		ASSERT_EQ(label("statusLabel")->text(), c.status);
		expectOffered(false);

		client->applySettings(simSettings());
		ASSERT_TRUE(waitForFreshState());
		ASSERT_EQ(label("statusLabel")->text(), connectedText());
		expectOffered(true);
	}
}

// Set up but cut off from the service, a click would only be lost: the
// controls that send wait, each saying why, and come back with the service.
TEST_F(DockTest, WhileNotConnectedTheSendingControlsWaitAndSayWhy)
{
	const char *const sending[] = {"previousButton",    "toggleButton",     "nextButton",
				       "minusMinuteButton", "plusMinuteButton", "flashButton",
				       "messageEdit",       "sendButton",       "clearButton"};
	const auto expectOffered = [&](bool offered) {
		for (const char *name : sending) {
			QWidget *control = find<QWidget>(name);
			EXPECT_EQ(control->isEnabled(), offered) << name;
			const QString expected = !offered ? text("Dock.NotConnectedTip")
						 : control == find<QWidget>("messageEdit") ? text("Dock.MessageTip")
											   : QString();
			EXPECT_EQ(control->toolTip(), expected) << name;
		}
		EXPECT_TRUE(button("settingsButton")->isEnabled());
	};
	expectOffered(true);

	const struct {
		const char *what;
		Fault fault;
	} outages[] = {
		{"an error status", faultOf(Fault::Mode::Status, Fault::Paths::State)},
		{"an answer that is no state", fixedState("<html><body>Router login</body></html>")},
	};
	for (const auto &outage : outages) {
		SCOPED_TRACE(outage.what);
		sim.setFault(outage.fault);
		ASSERT_TRUE(waitForFreshState());
		expectOffered(false);
		// Enter in the waiting message line sends nothing either.
		sim.clearRequests();
		auto *edit = find<QLineEdit>("messageEdit");
		edit->setText(QStringLiteral("Lost?"));
		QTest::keyClick(edit, Qt::Key_Return);
		runFor(300);
		EXPECT_TRUE(posts().isEmpty());

		sim.setFault(Fault{});
		ASSERT_TRUE(waitForFreshState());
		expectOffered(true);
	}
	// Where nothing could answer at all, the same.
	client->applySettings({"127.0.0.1", closedPort(), operatorKey});
	ASSERT_TRUE(waitUntil([&] { return !find<QWidget>("nextButton")->isEnabled(); }, 10000));
	expectOffered(false);
	client->applySettings(simSettings());
	ASSERT_TRUE(waitForFreshState());
	expectOffered(true);
}

// A command the service did not take is said in the dock, beside the
// controls, for a few seconds, as well as in OBS's log.
TEST_F(DockTest, AFailedCommandIsSaidInTheDockForAFewSeconds)
{
	auto *failure = label("failureLabel");
	ASSERT_NE(failure, nullptr);
	EXPECT_EQ(failure->text(), QString());

	FailedCommands logged("/api/next");
	sim.setFault(faultOf(Fault::Mode::Status, Fault::Paths::Commands));
	button("nextButton")->click();
	ASSERT_TRUE(waitUntil([&] { return !failure->text().isEmpty(); }, 10000));
	EXPECT_EQ(failure->text(), qel::text("Dock.CommandFailed", "/api/next"));
	EXPECT_EQ(logged.count, 1);
	// The state still answers: the dock stays connected and usable.
	EXPECT_TRUE(button("nextButton")->isEnabled());

	// It goes by itself; a command that goes through says nothing.
	sim.setFault(Fault{});
	ASSERT_TRUE(waitUntil([&] { return failure->text().isEmpty(); }, Dock::failureShownMs + 10000));
	ASSERT_TRUE(sendSentinel());
	runFor(300);
	EXPECT_EQ(failure->text(), QString());
}

// A paused clock must not pass for a running one: it says "Paused" under the
// digits and its digits are dimmed, still at the clock's contrast; running
// again, the word goes and the colour comes back.
TEST_F(DockTest, APausedClockSaysSoAndIsDimmed)
{
	const qel::Rgb background{0x1d, 0x1f, 0x26};
	const qel::DockColours dark = qel::dockColours(background, {0xff, 0xff, 0xff});
	auto *paused = label("pausedLabel");
	ASSERT_NE(paused, nullptr);
	auto *clock = label("clockLabel");
	const struct {
		const char *name;
		ClockChange clock;
		ClockPhase phase;
		bool paused;
	} cases[] = {
		{"paused", pausedAt(90000), ClockPhase::Normal, true},
		{"running", withStatus("running", 600000), ClockPhase::Normal, false},
		{"paused in the warning", pausedAt(30000), ClockPhase::Warning, true},
		{"paused over", pausedAt(-5000), ClockPhase::Over, true},
		{"running over", withStatus("running", -2000), ClockPhase::Over, false},
		// Never started is not paused: no word for it.
		{"stopped", withStatus("stopped", 90000), ClockPhase::Normal, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		sim.setClock(c.clock);
		ASSERT_TRUE(waitForFreshState());
		EXPECT_EQ(paused->text(), c.paused ? text("Dock.Paused") : QString());
		const qel::Rgb shown = dark.clock(c.phase, c.paused);
		EXPECT_EQ(clock->styleSheet(), colourStyle(shown));
		EXPECT_GE(qel::contrastRatio(shown, background), qel::clockContrast);
		if (c.paused) {
			EXPECT_LT(qel::contrastRatio(shown, background),
				  qel::contrastRatio(dark.clock(c.phase), background));
		}
	}
	// Without a live clock there is nothing paused to tell.
	sim.setClock(pausedAt(90000));
	sim.setFault(faultOf(Fault::Mode::Status, Fault::Paths::State));
	ASSERT_TRUE(waitForFreshState());
	EXPECT_EQ(paused->text(), QString());
}

// While the clock runs, the dock says beside the over/under when the live
// segment ends if it runs on: now plus what remains, in local time. A held,
// stopped or unreachable clock has no end to tell.
TEST_F(DockTest, WhileTheClockRunsTheDockSaysWhenItEnds)
{
	auto *endsAt = label("endsAtLabel");
	ASSERT_NE(endsAt, nullptr);
	const struct {
		const char *name;
		ClockChange clock;
		qint64 remainingMs; // running: the end is this far from now; -1: no end shown
	} cases[] = {
		{"running", withStatus("running", 45 * 60000), 45 * 60000},
		{"ending tomorrow", withStatus("running", 23 * 3600000 + 30 * 60000), 23 * 3600000 + 30 * 60000},
		{"paused", pausedAt(45 * 60000), -1},
		{"stopped", withStatus("stopped", 45 * 60000), -1},
		// Over time the segment has ended already: no end time in the past.
		{"over time", withStatus("running", -90000), -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		sim.setClock(c.clock);
		ASSERT_TRUE(waitForFreshState());
		runFor(250); // a turn of the dock's clock
		if (c.remainingMs < 0) {
			EXPECT_EQ(endsAt->text(), QString());
			EXPECT_FALSE(endsAt->isVisibleTo(dock.get()));
			continue;
		}
		// The minute it ends in, read on either side of the reading, so a
		// minute that turns meanwhile cannot fail the test.
		QStringList expected;
		for (const qint64 slack : {-2000, 0, 2000}) {
			const QDateTime end = QDateTime::currentDateTime().addMSecs(c.remainingMs + slack);
			expected.append(qel::text("Dock.EndsAt", end.toString(QStringLiteral("HH:mm"))));
		}
		EXPECT_TRUE(expected.contains(endsAt->text())) << endsAt->text().toStdString();
		EXPECT_TRUE(endsAt->isVisibleTo(dock.get()));
		EXPECT_EQ(label("overUnderLabel")->text(), "on time");
	}
	sim.setClock(withStatus("running", 45 * 60000));
	sim.setFault(faultOf(Fault::Mode::Status, Fault::Paths::State));
	ASSERT_TRUE(waitForFreshState());
	runFor(250);
	EXPECT_EQ(endsAt->text(), QString());
}

// The messages on stage, each in a row of its own with a button that hides
// that one: a hundred of them (as many as a state holds) are all listed, the
// list scrolls instead of growing the dock, and every button sends the hide
// for its own message.
TEST_F(DockTest, EveryMessageOnStageIsListedWithItsOwnHideButton)
{
	auto *list = find<qel::MessageList>("messageList");
	ASSERT_NE(list, nullptr);
	EXPECT_FALSE(list->isVisibleTo(dock.get()));

	const auto onStage = [](int n) {
		QList<QPair<QString, QString>> messages;
		for (int i = 0; i < n; ++i) {
			messages.append({QStringLiteral("m%1").arg(i), QStringLiteral("<b>Message</b> %1").arg(i)});
		}
		return messages;
	};
	dock->resize(320, 900);
	dock->show();
	sim.setMessages(onStage(5));
	ASSERT_TRUE(waitForFreshState());
	ASSERT_EQ(list->count(), 5);
	const int heightOfFive = list->sizeHint().height();
	// In a tall dock the list keeps to its rows; the spare room stays below.
	// The layout takes the new rows in on a later turn of the event loop,
	// which a busy machine may keep waiting.
	waitUntil([&] { return list->height() == heightOfFive; }, 10000);
	EXPECT_EQ(list->height(), heightOfFive);

	sim.setMessages(onStage(100));
	ASSERT_TRUE(waitForFreshState());
	ASSERT_EQ(list->count(), 100);
	EXPECT_TRUE(list->isVisibleTo(dock.get()));
	EXPECT_EQ(find<QLabel>("messagesHeading")->text(), qel::text("Dock.OnStage", "100"));
	for (int i = 0; i < 100; ++i) {
		ASSERT_NE(list->textLabel(i), nullptr) << i;
		// As sent: a service text is never taken for markup.
		EXPECT_EQ(list->textLabel(i)->text(), QStringLiteral("<b>Message</b> %1").arg(i));
		EXPECT_EQ(list->textLabel(i)->textFormat(), Qt::PlainText);
	}
	EXPECT_EQ(list->hideButton(100), nullptr);
	EXPECT_EQ(list->sizeHint().height(), heightOfFive);

	// One message hidden by its own button; the others stay.
	sim.clearRequests();
	list->hideButton(57)->click();
	ASSERT_TRUE(waitUntil([&] { return sim.stateDocument().value("messages").toArray().size() == 99; }, 10000));
	ASSERT_TRUE(waitForFreshState());
	ASSERT_EQ(list->count(), 99);
	EXPECT_EQ(list->textLabel(56)->text(), QStringLiteral("<b>Message</b> 56"));
	EXPECT_EQ(list->textLabel(57)->text(), QStringLiteral("<b>Message</b> 58"));
	ASSERT_EQ(posts().size(), 1);
	EXPECT_EQ(posts().constFirst().path, "/api/message/hide");
	EXPECT_EQ(posts().constFirst().body, R"({"args":{"messageId":"m57"}})");

	// Every button, each clicked once before the next state: each hides
	// its own message, and the list goes with the last one.
	sim.clearRequests();
	FailedCommands failed("/api/message/hide");
	QList<QByteArray> expected;
	for (int i = 0; i < 99; ++i) {
		const int number = i < 57 ? i : i + 1;
		expected.append(R"({"args":{"messageId":"m)" + QByteArray::number(number) + R"("}})");
		list->hideButton(i)->click();
	}
	ASSERT_TRUE(waitUntil([&] { return sim.stateDocument().value("messages").toArray().isEmpty(); }, 60000));
	ASSERT_TRUE(waitForFreshState());
	EXPECT_EQ(list->count(), 0);
	EXPECT_FALSE(list->isVisibleTo(dock.get()));
	EXPECT_EQ(postedBodies("/api/message/hide"), expected);
	EXPECT_EQ(failed.count, 0);
}

// The whole rundown on demand: folded away at first, unfolded it lists every
// segment (a thousand, as many as a state holds), the done ones dimmed, the
// live one marked and in sight. A poll that moves the show on changes only
// the rows that changed.
TEST_F(DockTest, TheWholeRundownUnfoldsWithDoneDimmedAndTheLiveOneMarked)
{
	auto *unfold = find<QToolButton>("rundownButton");
	auto *view = find<QListView>("rundownView");
	ASSERT_TRUE(unfold && view);
	dock->resize(320, 900);
	dock->show();
	EXPECT_FALSE(view->isVisible());
	EXPECT_EQ(unfold->text(), text("Dock.Rundown"));

	const auto rundown = [](int count, int live) {
		QList<qel::sim::Segment> segments;
		for (int i = 0; i < count; ++i) {
			segments.append({QStringLiteral("s%1").arg(i), QStringLiteral("Segment %1").arg(i), i == live});
		}
		return segments;
	};
	// Done rows are set back from the list's text, yet read at 4.5:1 on its base.
	const auto rgb = [](const QColor &c) {
		return qel::Rgb{uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())};
	};
	const qel::Rgb base = rgb(view->palette().color(QPalette::Base));
	const qel::Rgb full = rgb(view->palette().color(QPalette::Text));
	QColor dimmed;
	using Place = qel::DockRundownModel::Place;
	const auto placeOf = [](int i, int live) {
		return live < 0 || i > live ? Place::Coming : i == live ? Place::Live : Place::Done;
	};
	const auto expectRows = [&](int count, int live) {
		QAbstractItemModel *model = view->model();
		ASSERT_EQ(model->rowCount(), count);
		for (int i = 0; i < count; ++i) {
			const QModelIndex row = model->index(i, 0);
			const Place place = placeOf(i, live);
			ASSERT_EQ(row.data(qel::DockRundownModel::PlaceRole).toInt(), int(place)) << i;
			const QString title = QStringLiteral("Segment %1").arg(i);
			ASSERT_EQ(row.data().toString(),
				  place == Place::Live ? QStringLiteral("\u25B6 ") + title : title);
			const QVariant foreground = row.data(Qt::ForegroundRole);
			if (place != Place::Done) {
				ASSERT_EQ(foreground, QVariant()) << i;
				continue;
			}
			// Every done row alike.
			if (!dimmed.isValid()) {
				dimmed = foreground.value<QColor>();
				EXPECT_GE(qel::contrastRatio(rgb(dimmed), base), qel::smallTextContrast);
				EXPECT_LT(qel::contrastRatio(rgb(dimmed), base), qel::contrastRatio(full, base));
			}
			ASSERT_EQ(foreground, QVariant(dimmed)) << i;
		}
		if (live >= 0) {
			// The live row is in sight.
			const QRect shown = view->visualRect(model->index(live, 0));
			EXPECT_TRUE(view->viewport()->rect().contains(shown)) << live;
		}
	};

	sim.setSegments(rundown(1000, 500));
	ASSERT_TRUE(waitForFreshState());
	unfold->click();
	ASSERT_TRUE(view->isVisible());
	QApplication::processEvents();
	expectRows(1000, 500);
	// Unfolded, the rundown takes room below the controls, not above them,
	// once the layout has placed it (a later turn on a busy machine).
	const auto belowControls = [&] {
		return view->geometry().top() > find<QLineEdit>("messageEdit")->geometry().bottom();
	};
	waitUntil(belowControls, 10000);
	EXPECT_GT(view->geometry().top(), find<QLineEdit>("messageEdit")->geometry().bottom());

	const struct {
		const char *name;
		int live;
	} moves[] = {{"the next", 501}, {"the start", 0}, {"the end", 999}, {"none live", -1}, {"the middle", 500}};
	int live = 500;
	for (const auto &move : moves) {
		SCOPED_TRACE(move.name);
		QSignalSpy resets(view->model(), &QAbstractItemModel::modelReset);
		QSignalSpy changes(view->model(), &QAbstractItemModel::dataChanged);
		sim.setSegments(rundown(1000, move.live));
		ASSERT_TRUE(waitForFreshState());
		QApplication::processEvents();
		expectRows(1000, move.live);
		EXPECT_EQ(resets.count(), 0);
		// Only the rows whose place changed are told to the view.
		int moved = 0;
		for (int i = 0; i < 1000; ++i) {
			moved += placeOf(i, live) != placeOf(i, move.live);
		}
		int changedRows = 0;
		for (const QList<QVariant> &change : changes) {
			changedRows += change[1].toModelIndex().row() - change[0].toModelIndex().row() + 1;
		}
		EXPECT_EQ(changedRows, moved);
		live = move.live;
	}

	// Other segments: the list is the new rundown. Folded, then unfolded
	// again, it shows what the service says now.
	sim.setSegments(rundown(3, 1));
	ASSERT_TRUE(waitForFreshState());
	expectRows(3, 1);
	unfold->click();
	EXPECT_FALSE(view->isVisible());
	sim.setSegments(rundown(7, 6));
	ASSERT_TRUE(waitForFreshState());
	unfold->click();
	ASSERT_TRUE(view->isVisible());
	expectRows(7, 6);

	// Cut off from the service, no rundown stands for the show.
	sim.setFault(faultOf(Fault::Mode::Status, Fault::Paths::State));
	ASSERT_TRUE(waitForFreshState());
	EXPECT_EQ(view->model()->rowCount(), 0);
}

TEST_F(DockTest, ToggleSendsTheSameCommandWhateverItsLabel)
{
	QPushButton *toggle = button("toggleButton");
	// The demo show runs, then the first toggle pauses it.
	for (const char *label : {"Dock.Pause", "Dock.Start"}) {
		SCOPED_TRACE(label);
		ASSERT_EQ(toggle->text(), text(label));
		sim.clearRequests();
		toggle->click();
		ASSERT_TRUE(waitForPosts(1));
		EXPECT_EQ(posts().constFirst().path, "/api/timer/toggle");
		EXPECT_EQ(posts().constFirst().body, "{}");
		ASSERT_TRUE(waitForFreshState());
	}
	EXPECT_EQ(toggle->text(), text("Dock.Pause"));
}

TEST_F(DockTest, SendAndEnterTrimTheMessageAndSkipBlanks)
{
	QLineEdit *edit = find<QLineEdit>("messageEdit");
	struct Case {
		const char *name;
		bool byEnter;
		QString typed;
		QByteArray body; // empty: nothing is sent
		QString left;
	};
	const Case cases[] = {
		{"send blanks", false, " \t  ", "", " \t  "},
		{"enter blanks", true, "   ", "", "   "},
		{"send padded", false, "  hello world \t", R"({"args":{"text":"hello world"}})", ""},
		{"enter padded", true, "\tcue the band  ", R"({"args":{"text":"cue the band"}})", ""},
		// Controls never reach the service; a line of nothing else is a blank one.
		{"send controls", false, QStringLiteral("cue\u0007 the\u202e band\u0000"),
		 R"({"args":{"text":"cue the band"}})", ""},
		{"enter only controls", true, QStringLiteral("\u0001\u202e\u001b"), "",
		 QStringLiteral("\u0001\u202e\u001b")},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		sim.clearRequests();
		edit->setText(c.typed);
		if (c.byEnter) {
			QTest::keyClick(edit, Qt::Key_Return);
		} else {
			button("sendButton")->click();
		}
		// The line is cleared at once, without waiting for the reply.
		EXPECT_EQ(edit->text(), c.left);
		if (c.body.isEmpty()) {
			ASSERT_TRUE(sendSentinel());
			for (const Recorded &post : posts()) {
				EXPECT_NE(post.path, "/api/message");
			}
		} else {
			ASSERT_TRUE(waitForPosts(1));
			EXPECT_EQ(posts().constFirst().path, "/api/message");
			EXPECT_EQ(posts().constFirst().body, c.body);
		}
	}
}

// Hide messages hides every message on show when it is pressed, however
// many more than the command queue holds, in the order shown.
TEST_F(DockTest, HideMessagesHidesEveryMessageOnShow)
{
	QLineEdit *edit = find<QLineEdit>("messageEdit");
	for (const int n : {0, 1, 100}) {
		SCOPED_TRACE(n);
		for (int i = 0; i < n; ++i) {
			edit->setText(QStringLiteral("message %1").arg(i));
			QTest::keyClick(edit, Qt::Key_Return);
			ASSERT_TRUE(waitUntil(
				[&] { return sim.stateDocument().value("messages").toArray().size() == i + 1; },
				10000));
		}
		ASSERT_TRUE(waitForFreshState());
		const auto snapshot = client->snapshot();
		ASSERT_EQ(snapshot->messages.size(), size_t(n));
		QList<QByteArray> expected;
		for (const qel::Message &message : snapshot->messages) {
			expected.append(R"({"args":{"messageId":")" + QByteArray::fromStdString(message.id) + R"("}})");
		}

		FailedCommands failed("/api/message/hide");
		sim.clearRequests();
		button("clearButton")->click();
		if (n == 0) {
			ASSERT_TRUE(sendSentinel());
			EXPECT_EQ(posts().size(), 1);
			continue;
		}
		ASSERT_TRUE(
			waitUntil([&] { return sim.stateDocument().value("messages").toArray().isEmpty(); }, 60000));
		ASSERT_TRUE(sendSentinel());
		EXPECT_EQ(postedBodies("/api/message/hide"), expected);
		EXPECT_EQ(failed.count, 0);
	}
}

TEST_F(DockTest, ClicksLeaveTheFocusInTheMessageLine)
{
	QLineEdit *edit = find<QLineEdit>("messageEdit");
	dock->show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(dock.get()));
	edit->setFocus();
	// The window's own focus widget, which does not depend on the window being
	// active: windows of test processes running side by side come and go.
	ASSERT_EQ(dock->focusWidget(), edit);
	QTest::keyClicks(edit, "typing");

	// Send last: it is the one click that changes the line.
	for (const char *name : {"previousButton", "toggleButton", "nextButton", "minusMinuteButton",
				 "plusMinuteButton", "flashButton", "clearButton", "sendButton"}) {
		SCOPED_TRACE(name);
		QPushButton *b = button(name);
		EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
		QTest::mouseClick(b, Qt::LeftButton);
		EXPECT_EQ(dock->focusWidget(), edit);
	}
	EXPECT_EQ(edit->text(), "");
	EXPECT_EQ(button("settingsButton")->focusPolicy(), Qt::NoFocus);
	// Six transport commands and the message; Clear had nothing to hide.
	ASSERT_TRUE(waitForPosts(7));
}

TEST_F(DockTest, RefreshFollowsTheServiceState)
{
	const QString connected = connectedText();
	const QString next = text("Dock.NextLabel") + " ";
	const char *grey = "color: #9ba2aa;";
	// A paused clock is dimmed (see APausedClockSaysSoAndIsDimmed).
	const qel::DockColours dark = qel::dockColours({0x1d, 0x1f, 0x26}, {0xff, 0xff, 0xff});
	const std::string pausedNormal = colourStyle(dark.clock(ClockPhase::Normal, true)).toStdString();
	const std::string pausedWarning = colourStyle(dark.clock(ClockPhase::Warning, true)).toStdString();
	const std::string pausedCritical = colourStyle(dark.clock(ClockPhase::Critical, true)).toStdString();
	const std::string pausedOver = colourStyle(dark.clock(ClockPhase::Over, true)).toStdString();
	const QList<qel::sim::Segment> abc = {{"a", "Alpha", true}, {"b", "Bravo", false}, {"c", "Charlie", false}};

	struct Case {
		const char *name;
		std::function<void(Simulator &)> arrange;
		QString status;
		const char *clock; // a pattern for the whole text
		const char *clockStyle;
		QString title;
		QString next;
		QString overUnder;
		const char *toggle;
	};
	const Case cases[] = {
		{"not connected", [](Simulator &s) { s.setFault(faultOf(Fault::Mode::Status)); }, "QEL answered 500.",
		 "--:--", grey, "", "", "", "Dock.Start"},
		// An answer that is no state says what the setup dialog's check says.
		{"a login page", [](Simulator &s) { s.setFault(fixedState("<html><body>Router login</body></html>")); },
		 text("Setup.NotQel"), "--:--", grey, "", "", "", "Dock.Start"},
		{"connected without a live object",
		 [](Simulator &s) {
			 s.setFault(fixedState(R"({"schedule":{"overUnder":"+0:30"},)"
					       R"("segments":[{"title":"A","live":true},{"title":"B"}]})"));
		 },
		 connected, "--:--", grey, "A", next + "B", "+0:30", "Dock.Start"},
		{"first of three live",
		 [&](Simulator &s) {
			 s.setSegments(abc);
			 s.setClock(pausedAt(90000));
		 },
		 connected, "01:30", pausedNormal.c_str(), "Alpha", next + "Bravo", "on time", "Dock.Start"},
		{"middle live",
		 [&](Simulator &s) {
			 s.setSegments({{"a", "Alpha", false}, {"b", "Bravo", true}, {"c", "Charlie", false}});
			 s.setClock(pausedAt(90000));
		 },
		 connected, "01:30", pausedNormal.c_str(), "Bravo", next + "Charlie", "on time", "Dock.Start"},
		{"last live",
		 [&](Simulator &s) {
			 s.setSegments({{"a", "Alpha", false}, {"b", "Bravo", false}, {"c", "Charlie", true}});
			 s.setClock(pausedAt(90000));
		 },
		 connected, "01:30", pausedNormal.c_str(), "Charlie", "", "on time", "Dock.Start"},
		{"first and second live",
		 [&](Simulator &s) {
			 s.setSegments({{"a", "Alpha", true}, {"b", "Bravo", true}, {"c", "Charlie", false}});
			 s.setClock(pausedAt(90000));
		 },
		 connected, "01:30", pausedNormal.c_str(), "Alpha", next + "Bravo", "on time", "Dock.Start"},
		{"two, none live",
		 [&](Simulator &s) {
			 s.setSegments({{"a", "Alpha", false}, {"b", "Bravo", false}});
			 s.setClock(pausedAt(90000));
		 },
		 connected, "01:30", pausedNormal.c_str(), "", next + "Alpha", "on time", "Dock.Start"},
		{"no segments",
		 [&](Simulator &s) {
			 s.setSegments({});
			 s.setClock(pausedAt(90000));
		 },
		 connected, "01:30", pausedNormal.c_str(), "", "", "on time", "Dock.Start"},
		{"running", [](Simulator &s) { s.setClock(withStatus("running", 600000)); }, connected,
		 "10:00|09:[0-9][0-9]", "color: #f3f4f6;", "Welcome", next + "Keynote", "on time", "Dock.Pause"},
		{"Running capitalised", [](Simulator &s) { s.setClock(withStatus("Running", 90000)); }, connected,
		 "01:30", "color: #f3f4f6;", "Welcome", next + "Keynote", "on time", "Dock.Start"},
		{"running with a trailing blank", [](Simulator &s) { s.setClock(withStatus("running ", 90000)); },
		 connected, "01:30", "color: #f3f4f6;", "Welcome", next + "Keynote", "on time", "Dock.Start"},
		{"warning", [](Simulator &s) { s.setClock(pausedAt(30000)); }, connected, "00:30",
		 pausedWarning.c_str(), "Welcome", next + "Keynote", "on time", "Dock.Start"},
		{"critical", [](Simulator &s) { s.setClock(pausedAt(10000)); }, connected, "00:10",
		 pausedCritical.c_str(), "Welcome", next + "Keynote", "on time", "Dock.Start"},
		{"overtime", [](Simulator &s) { s.setClock(pausedAt(-5000)); }, connected, "-00:05", pausedOver.c_str(),
		 "Welcome", next + "Keynote", "on time", "Dock.Start"},
		{"overtime running", [](Simulator &s) { s.setClock(withStatus("running", -2000)); }, connected,
		 "-00:0[2-9]", "color: #ff3b30;", "Welcome", next + "Keynote", "on time", "Dock.Pause"},
		{"over/under as received",
		 [](Simulator &s) {
			 s.setOverUnder(" +1:05 over ");
			 s.setClock(pausedAt(90000));
		 },
		 connected, "01:30", pausedNormal.c_str(), "Welcome", next + "Keynote", " +1:05 over ", "Dock.Start"},
		{"over/under empty",
		 [](Simulator &s) {
			 s.setOverUnder("");
			 s.setClock(pausedAt(90000));
		 },
		 connected, "01:30", pausedNormal.c_str(), "Welcome", next + "Keynote", "", "Dock.Start"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		sim.reset();
		c.arrange(sim);
		ASSERT_TRUE(waitForFreshState());
		EXPECT_EQ(label("statusLabel")->text(), c.status);
		EXPECT_TRUE(QRegularExpression(QStringLiteral("^(%1)$").arg(QLatin1String(c.clock)))
				    .match(label("clockLabel")->text())
				    .hasMatch())
			<< label("clockLabel")->text().toStdString();
		EXPECT_EQ(label("clockLabel")->styleSheet(), c.clockStyle);
		EXPECT_EQ(label("titleLabel")->text(), c.title);
		EXPECT_EQ(label("nextLabel")->text(), c.next);
		EXPECT_EQ(label("overUnderLabel")->text(), c.overUnder);
		EXPECT_EQ(button("toggleButton")->text(), text(c.toggle));
		// Only the clock's style follows the state; the others keep theirs.
		// The 11 px status line reads in the theme's text colour on this
		// dark background, where the grey would fall short of 7:1.
		EXPECT_EQ(label("statusLabel")->styleSheet(), "color: #ffffff; font-size: 11px;");
		EXPECT_EQ(label("nextLabel")->styleSheet(), grey);
	}
}

TEST_F(DockTest, ANewDockShowsTheCurrentStateAtOnce)
{
	sim.setClock(pausedAt(90000));
	ASSERT_TRUE(waitForFreshState());
	// No event is processed between construction and the checks.
	Dock fresh;
	auto *clock = fresh.findChild<QLabel *>("clockLabel");
	ASSERT_NE(clock, nullptr);
	EXPECT_EQ(clock->text(), "01:30");
	EXPECT_EQ(fresh.findChild<QLabel *>("statusLabel")->text(), connectedText());
	EXPECT_EQ(fresh.findChild<QLabel *>("titleLabel")->text(), "Welcome");
	EXPECT_TRUE(clock->font().bold());
	EXPECT_EQ(clock->font().pointSize(), 30);
}

TEST_F(DockTest, FollowLineSitsAboveSettingsAndSaysWhetherItIsOn)
{
	// Without the automation there is no line, and the layout above it is the
	// one it always was: five labels, the over/under's row, three rows, the
	// failure line, the messages, the rundown, the stretch.
	QLayout *layout = dock->layout();
	ASSERT_EQ(layout->count(), 16);
	EXPECT_EQ(layout->itemAt(0)->widget(), label("statusLabel"));
	EXPECT_EQ(layout->itemAt(2)->widget(), label("pausedLabel"));
	ASSERT_NE(layout->itemAt(5)->layout(), nullptr);
	EXPECT_EQ(layout->itemAt(5)->layout()->itemAt(0)->widget(), label("overUnderLabel"));
	EXPECT_EQ(layout->itemAt(5)->layout()->itemAt(1)->widget(), label("endsAtLabel"));
	EXPECT_NE(layout->itemAt(8)->layout(), nullptr);
	EXPECT_EQ(layout->itemAt(9)->widget(), label("failureLabel"));
	EXPECT_EQ(layout->itemAt(10)->widget(), find<QWidget>("messageList"));
	EXPECT_EQ(layout->itemAt(11)->widget(), find<QWidget>("rundownButton"));
	EXPECT_EQ(layout->itemAt(12)->widget(), find<QWidget>("rundownView"));
	EXPECT_NE(layout->itemAt(13)->spacerItem(), nullptr);
	EXPECT_EQ(layout->itemAt(14)->widget(), label("followLabel"));
	EXPECT_EQ(layout->itemAt(15)->widget(), button("settingsButton"));
	EXPECT_FALSE(label("followLabel")->isVisibleTo(dock.get()));

	qel::Automation automation(client, std::make_unique<qel::test::RecordingSwitcher>());
	qel::Automation::setInstance(&automation);
	Dock withFollow;
	auto *follow = withFollow.findChild<QLabel *>("followLabel");
	ASSERT_NE(follow, nullptr);
	EXPECT_TRUE(follow->isVisibleTo(&withFollow));
	EXPECT_EQ(follow->text(), text("Dock.FollowOff"));
	const QString off = follow->styleSheet();
	automation.setArmed(true);
	EXPECT_EQ(follow->text(), text("Dock.FollowOn"));
	EXPECT_TRUE(follow->styleSheet().contains("bold"));
	automation.toggleArmed();
	EXPECT_EQ(follow->text(), text("Dock.FollowOff"));
	EXPECT_EQ(follow->styleSheet(), off);
	qel::Automation::setInstance(nullptr);
}

TEST_F(DockTest, ClockMovesBetweenPublishesOnlyWhileRunning)
{
	for (const bool running : {true, false}) {
		SCOPED_TRACE(running ? "running" : "paused");
		ClockChange change;
		change.running = running;
		change.remainingMs = 600000;
		sim.setClock(change);
		// The next answer is held back past the client's deadline, so no new
		// state comes between the two reads. A look that a busy machine
		// stretched until the deadline's failure came in is taken again.
		bool compared = false;
		for (int attempt = 0; attempt < 5 && !compared; ++attempt) {
			sim.setFault(Fault{});
			ASSERT_TRUE(waitForFreshState());
			sim.setFault(delayOf(3000, Fault::Paths::State));
			const std::shared_ptr<const qel::Snapshot> shown = client->snapshot();
			const QString first = label("clockLabel")->text();
			runFor(1100);
			if (client->snapshot() != shown) {
				continue;
			}
			const QString second = label("clockLabel")->text();
			EXPECT_EQ(first != second, running) << first.toStdString() << " then " << second.toStdString();
			compared = true;
		}
		EXPECT_TRUE(compared);
	}
	sim.setFault(Fault{});
}

TEST_F(DockTest, TextsFromTheServiceAreNeverRichText)
{
	const QString image = R"(<img src="/home/user/secret.png" width=5000>)";
	sim.setSegments({{"a", image, true}, {"b", "<b>bold</b>", false}});
	sim.setOverUnder("<i>late</i>");
	ASSERT_TRUE(waitForFreshState());
	EXPECT_EQ(label("titleLabel")->text(), image);
	EXPECT_EQ(label("nextLabel")->text(), text("Dock.NextLabel") + " <b>bold</b>");
	EXPECT_EQ(label("overUnderLabel")->text(), "<i>late</i>");

	Fault fault = faultOf(Fault::Mode::Status);
	fault.status = 403;
	fault.body = R"({"error":"<a href='x'>denied</a>"})";
	sim.setFault(fault);
	ASSERT_TRUE(waitForFreshState());
	EXPECT_EQ(label("statusLabel")->text(), "<a href='x'>denied</a>");

	for (const char *name : {"statusLabel", "clockLabel", "titleLabel", "nextLabel", "overUnderLabel"}) {
		EXPECT_EQ(label(name)->textFormat(), Qt::PlainText) << name;
	}
}

// Whatever the service sends, the dock asks for no more room and OBS's window
// keeps its size: long texts wrap or elide inside the dock's own width.
TEST_F(DockTest, TextsOfAnyLengthLeaveTheWindowAsItWas)
{
	QMainWindow window;
	window.setCentralWidget(new QWidget(&window));
	auto *frame = new QDockWidget(QStringLiteral("QEL"), &window);
	auto *inWindow = new Dock(frame);
	frame->setWidget(inWindow);
	window.addDockWidget(Qt::RightDockWidgetArea, frame);
	window.resize(1280, 960);
	window.show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
	runFor(200);
	const QSize windowSize = window.size();
	const QSize hint = inWindow->sizeHint();
	const QSize minimum = inWindow->minimumSizeHint();

	QString lines;
	for (int i = 1; i <= 500; ++i) {
		lines += QStringLiteral("Line %1 of the segment's notes\n").arg(i);
	}
	const QString url = QStringLiteral("https://cdn.show.example/rundowns/2025/") + QString(260, u'a');
	const QString word(100 * 1024, u'W');
	Fault longError = faultOf(Fault::Mode::Status, Fault::Paths::State);
	longError.status = 403;
	longError.body = R"({"error":")" + QByteArray(1024 * 1024 - 16, 'E') + R"("})";
	Fault manyLines = longError;
	manyLines.body = R"({"error":")" + QByteArray("denied\\n").repeated(300) + R"("})";

	const struct {
		const char *name;
		QList<qel::sim::Segment> segments;
		QString overUnder;
		std::optional<Fault> fault;
	} cases[] = {
		{"a URL as the title", {{"a", url, true}, {"b", url, false}}, url, std::nullopt},
		{"one 100 KB word", {{"a", word, true}, {"b", word, false}}, word, std::nullopt},
		{"500 lines", {{"a", lines, true}, {"b", lines, false}}, lines, std::nullopt},
		{"a 1 MB status line", {}, {}, longError},
		{"a status line of 300 lines", {}, {}, manyLines},
		{"back to normal", {{"a", "Welcome", true}, {"b", "Next up", false}}, "+00:10", std::nullopt},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		sim.setFault(c.fault.value_or(Fault{}));
		sim.setSegments(c.segments);
		sim.setOverUnder(c.overUnder);
		ASSERT_TRUE(waitForFreshState());
		// Layout requests are posted; let them all run.
		runFor(200);
		EXPECT_EQ(window.size(), windowSize);
		EXPECT_EQ(inWindow->sizeHint(), hint);
		EXPECT_EQ(inWindow->minimumSizeHint(), minimum);
		// What is drawn fits the width the dock has: nothing runs off its edge.
		for (const char *name : {"statusLabel", "titleLabel", "nextLabel", "overUnderLabel"}) {
			auto *fitted = inWindow->findChild<qel::DockLabel *>(name);
			ASSERT_NE(fitted, nullptr) << name;
			const int width = fitted->contentsRect().width();
			for (const QString &line : fitted->fittedLines(width)) {
				EXPECT_LE(fitted->fontMetrics().horizontalAdvance(line), width) << name;
			}
		}
	}
	// A clock far beyond any show holds at its limit, in the same room.
	sim.setClock(pausedAt(9000000000000000000));
	ASSERT_TRUE(waitForFreshState());
	runFor(200);
	EXPECT_EQ(inWindow->findChild<QLabel *>("clockLabel")->text(), "999:59:59");
	EXPECT_EQ(window.size(), windowSize);
	EXPECT_EQ(inWindow->minimumSizeHint(), minimum);
}

TEST_F(DockTest, SetupShowsTheClientsCurrentSettings)
{
	const LinkSettings cases[] = {
		{}, // first use: nothing stored
		{"127.0.0.7", 8123, "s3cret key"},
		simSettings(),
	};
	for (const LinkSettings &settings : cases) {
		SCOPED_TRACE(settings.host);
		client->applySettings(settings);
		withSetupDialog([&](QDialog &dialog) {
			SetupFields fields(dialog);
			ASSERT_TRUE(fields.complete());
			expectSettings(fields.shown(), settings);
			EXPECT_EQ(fields.link->text(), "");
			EXPECT_EQ(fields.key->echoMode(), QLineEdit::Password);
			// Wide enough to show a port typed out of range, which the
			// dialog then refuses (PortsOutOfRangeAreSaidAndNeverSaved).
			EXPECT_EQ(fields.port->minimum(), 0);
			EXPECT_EQ(fields.port->maximum(), 99999);
			EXPECT_EQ(dialog.parent(), dock.get());
			EXPECT_EQ(dialog.windowTitle(), text("Setup.Title"));
			auto *hint = dialog.findChild<QLabel *>("hintLabel");
			ASSERT_NE(hint, nullptr);
			EXPECT_EQ(hint->text(), text("Setup.Hint"));
			EXPECT_EQ(hint->textFormat(), Qt::PlainText);
			const QRegularExpression example(QString::fromUtf8(
				R"(^http://(10(\.\d{1,3}){3}|192\.168(\.\d{1,3}){2}|172\.(1[6-9]|2\d|3[01])(\.\d{1,3}){2}))"
				R"(:7700/remote\.html\?token=)"
				"\u2026$"));
			EXPECT_TRUE(example.match(fields.link->placeholderText()).hasMatch())
				<< fields.link->placeholderText().toStdString();
			dialog.reject();
		});
	}
	expectSettings(client->settings(), simSettings());
}

TEST_F(DockTest, PastingALinkFillsTheFields)
{
	const LinkSettings before{"127.0.0.3", 9000, "old-key"};
	client->applySettings(before);
	struct Case {
		QString link;
		LinkSettings expected;
	};
	const Case cases[] = {
		{sim.operatorLink(), simSettings()},
		// The stored key belongs to 127.0.0.3:9000: a link to another
		// address without a token of its own leaves the key field empty.
		{"http://127.0.0.9:8800/remote.html", {"127.0.0.9", 8800, ""}},
		{"http://127.0.0.9/remote.html?token=abc", {"127.0.0.9", 7700, "abc"}},
		{"  127.0.0.9:8801/remote.html?token=a%2Fb\n", {"127.0.0.9", 8801, "a/b"}},
		// Not links: every field stays.
		{"http://bad host:8800/remote.html?token=abc", before},
		{"127.0.0.9:99999/remote.html?token=abc", before},
		{"/remote.html?token=abc", before},
		{"caf\u00e9.local", before},
		{"   ", before},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.link.toStdString());
		withSetupDialog([&](QDialog &dialog) {
			SetupFields fields(dialog);
			ASSERT_TRUE(fields.complete());
			paste(fields.link, c.link);
			ASSERT_EQ(fields.link->text(), c.link);
			expectSettings(fields.shown(), c.expected);
			EXPECT_EQ(fields.key->echoMode(), QLineEdit::Password);
			dialog.reject();
		});
	}
	expectSettings(client->settings(), before);
}

// A port outside 1 to 65535, in a link or in the Port field, is said in the
// dialog at once and never saved; neither is what the fields held before.
TEST_F(DockTest, PortsOutOfRangeAreSaidAndNeverSaved)
{
	const LinkSettings before{"127.0.0.3", 9000, "old-key"};
	client->applySettings(before);
	auto typePort = [](const SetupFields &fields, const char *port) {
		fields.port->setFocus();
		fields.port->selectAll();
		QTest::keyClicks(fields.port, port);
	};
	struct Case {
		const char *what;
		std::function<void(const SetupFields &)> enter;
		const char *error;
	};
	const Case cases[] = {
		{"link with port 0",
		 [](const SetupFields &f) { paste(f.link, "http://127.0.0.8:0/remote.html?token=other"); },
		 "Setup.LinkPortInvalid"},
		{"link with port 65536",
		 [](const SetupFields &f) { paste(f.link, "http://127.0.0.8:65536/remote.html?token=other"); },
		 "Setup.LinkPortInvalid"},
		// Typed, its prefix "http://127.0.0.8" filled the host with the port
		// of a link without one: the error stands over them.
		{"link typed with port 0",
		 [](const SetupFields &f) { QTest::keyClicks(f.link, "http://127.0.0.8:0/remote.html?token=other"); },
		 "Setup.LinkPortInvalid"},
		{"port field 0", [&](const SetupFields &f) { typePort(f, "0"); }, "Setup.PortInvalid"},
		{"port field 65536", [&](const SetupFields &f) { typePort(f, "65536"); }, "Setup.PortInvalid"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		withSetupDialog([&](QDialog &dialog) {
			SetupFields fields(dialog);
			ASSERT_TRUE(fields.complete());
			auto *check = dialog.findChild<QLabel *>("checkLabel");
			c.enter(fields);
			ASSERT_TRUE(waitForPause(dialog.findChild<QTimer *>("checkPause")));
			EXPECT_EQ(check->text(), text(c.error));
			fields.buttons->button(QDialogButtonBox::Save)->click();
			EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
			EXPECT_EQ(check->text(), text(c.error));
			dialog.reject();
		});
		expectSettings(client->settings(), before);
	}

	// Mended, the link fills the fields and saves.
	withSetupDialog([&](QDialog &dialog) {
		SetupFields fields(dialog);
		ASSERT_TRUE(fields.complete());
		paste(fields.link, "http://127.0.0.1:0/remote.html?token=" + QString::fromLatin1(operatorKey));
		ASSERT_EQ(dialog.findChild<QLabel *>("checkLabel")->text(), text("Setup.LinkPortInvalid"));
		paste(fields.link, sim.operatorLink());
		EXPECT_NE(dialog.findChild<QLabel *>("checkLabel")->text(), text("Setup.LinkPortInvalid"));
		fields.buttons->button(QDialogButtonBox::Save)->click();
	});
	expectSettings(client->settings(), simSettings());

	// So does the Port field.
	client->applySettings(before);
	withSetupDialog([&](QDialog &dialog) {
		SetupFields fields(dialog);
		ASSERT_TRUE(fields.complete());
		typePort(fields, "65536");
		ASSERT_TRUE(waitForPause(dialog.findChild<QTimer *>("checkPause")));
		ASSERT_EQ(dialog.findChild<QLabel *>("checkLabel")->text(), text("Setup.PortInvalid"));
		typePort(fields, "65535");
		fields.buttons->button(QDialogButtonBox::Save)->click();
	});
	// The stored key belongs to port 9000: saved for another port, the key
	// field was empty, and so is the key saved.
	expectSettings(client->settings(), {before.host, 65535, ""});
}

TEST_F(DockTest, TypingALinkFillsTheHostLetterByLetter)
{
	client->applySettings({"127.0.0.3", 9000, "old-key"});
	withSetupDialog([&](QDialog &dialog) {
		SetupFields fields(dialog);
		ASSERT_TRUE(fields.complete());
		// No host here is the stored key's (127.0.0.3:9000): its field stays empty.
		const QString host = "studio-2";
		for (qsizetype i = 0; i < host.size(); ++i) {
			QTest::keyClick(fields.link, host.at(i).toLatin1());
			expectSettings(fields.shown(), {host.left(i + 1).toStdString(), 7700, ""});
		}
		// A colon with no port yet does not parse: the fields wait.
		QTest::keyClick(fields.link, ':');
		expectSettings(fields.shown(), {"studio-2", 7700, ""});
		QTest::keyClicks(fields.link, "81");
		expectSettings(fields.shown(), {"studio-2", 81, ""});
		dialog.reject();
	});
}

TEST_F(DockTest, SaveTrimsAndAppliesTheFields)
{
	const LinkSettings elsewhere{"127.0.0.1", closedPort(), "old-key"};
	client->applySettings(elsewhere);
	ASSERT_TRUE(waitUntil([&] { return !client->snapshot()->connected; }, 4000));
	sim.clearRequests();

	withSetupDialog([&](QDialog &dialog) {
		SetupFields fields(dialog);
		ASSERT_TRUE(fields.complete());
		fields.host->setText(" \t127.0.0.1  ");
		fields.port->setValue(sim.port());
		fields.key->setText("  demo-operator-key\t");
		fields.buttons->button(QDialogButtonBox::Save)->click();
	});
	expectSettings(client->settings(), simSettings());
	// Applying polls the new address at once.
	ASSERT_TRUE(waitForFreshState());
	ASSERT_FALSE(sim.requests().isEmpty());
	EXPECT_EQ(sim.requests().constFirst().header("Authorization"), "Bearer demo-operator-key");
	EXPECT_EQ(label("statusLabel")->text(), connectedText());
	expectSettings(shownInSetup(), simSettings());

	// An empty host is applied as it is, and the dock says what is missing.
	// It is no longer the stored key's address, so the key goes with it.
	withSetupDialog([&](QDialog &dialog) {
		SetupFields fields(dialog);
		ASSERT_TRUE(fields.complete());
		fields.host->setText("   ");
		EXPECT_EQ(fields.key->text(), "");
		fields.buttons->button(QDialogButtonBox::Save)->click();
	});
	expectSettings(client->settings(), {"", sim.port(), ""});
	EXPECT_EQ(label("statusLabel")->text(), qel::notSetUpText);
	EXPECT_EQ(label("clockLabel")->text(), "--:--");
}

TEST_F(DockTest, CancelEscapeAndCloseApplyNothing)
{
	struct Case {
		const char *name;
		std::function<void(QDialog &, const SetupFields &)> close;
	};
	const Case cases[] = {
		{"cancel",
		 [](QDialog &, const SetupFields &f) { f.buttons->button(QDialogButtonBox::Cancel)->click(); }},
		{"escape", [](QDialog &, const SetupFields &f) { QTest::keyClick(f.link, Qt::Key_Escape); }},
		{"close", [](QDialog &dialog, const SetupFields &) { dialog.close(); }},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		sim.clearRequests();
		withSetupDialog([&](QDialog &dialog) {
			SetupFields fields(dialog);
			ASSERT_TRUE(fields.complete());
			paste(fields.link, "http://127.0.0.9:8800/remote.html?token=other");
			ASSERT_EQ(fields.host->text(), "127.0.0.9");
			c.close(dialog, fields);
		});
		expectSettings(client->settings(), simSettings());
		expectSettings(shownInSetup(), simSettings());
		// The client goes on polling the service it had.
		ASSERT_TRUE(waitForFreshState());
		EXPECT_EQ(label("statusLabel")->text(), connectedText());
	}
}

TEST_F(DockTest, DockTornDownWhileTheDialogIsOpen)
{
	QPointer<QDialog> open;
	withSetupDialog([&](QDialog &dialog) {
		open = &dialog;
		paste(SetupFields(dialog).link, "http://127.0.0.9:8800/remote.html?token=other");
		// The host removes the dock, and the dialog, its child, with it.
		dock.reset();
	});
	EXPECT_TRUE(open.isNull());
	expectSettings(client->settings(), simSettings());
}

// The dialog checks what its fields say against the service before Save:
// the answer reads as the dock would read it, the client's own settings are
// never touched, and nothing leaves once the dialog has closed.
TEST_F(DockTest, SetupChecksTheLinkBeforeSave)
{
	Simulator checked;
	ASSERT_TRUE(checked.listen());
	const quint16 closed = closedPort();
	const std::string unreachable = "Cannot reach QEL at 127.0.0.1:";
	// The words around the title and clock are the locale's; this program
	// has none loaded, so only the start of the text tells that it worked.
	const QString works = text("Setup.Works").section(QStringLiteral("%1"), 0, 0);
	// A service that keeps its state from a key that may only watch, with
	// its own words for it.
	Fault viewerRefused = faultOf(Fault::Mode::Status, Fault::Paths::State);
	viewerRefused.status = 403;
	viewerRefused.body = R"({"error":"This key may only watch the clock."})";
	// Something on that address answers, but it is not QEL's state.
	Fault noContent = faultOf(Fault::Mode::Status, Fault::Paths::State);
	noContent.status = 204;
	const auto notQel = [](const QString &t) {
		return t == text("Setup.NotQel");
	};
	const struct {
		const char *name;
		std::string key;
		quint16 port;
		Fault fault;
		std::function<bool(const QString &)> expected;
	} cases[] = {
		{"operator key", operatorKey, checked.port(), Fault{},
		 [&](const QString &t) { return t.startsWith(works) && t != text("Setup.Checking"); }},
		{"viewer key", "demo-viewer-key", checked.port(), viewerRefused,
		 [](const QString &t) { return t == "This key may only watch the clock."; }},
		{"wrong key", "wrong", checked.port(), Fault{},
		 [](const QString &t) {
			 return t ==
				"The key was not accepted. Paste a Second operator link from QEL's People and links.";
		 }},
		{"closed port", operatorKey, closed, Fault{},
		 [&](const QString &t) { return t.toStdString() == unreachable + std::to_string(closed) + "."; }},
		{"hanging service", operatorKey, checked.port(), faultOf(Fault::Mode::Hang),
		 [&](const QString &t) {
			 return t.toStdString() == unreachable + std::to_string(checked.port()) + ".";
		 }},
		{"login page", operatorKey, checked.port(), fixedState("<html><body>Router login</body></html>"),
		 notQel},
		{"empty 204", operatorKey, checked.port(), noContent, notQel},
		{"JSON but no object", operatorKey, checked.port(), fixedState("[]"), notQel},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		checked.setFault(c.fault);
		checked.clearRequests();
		const LinkSettings before = client->settings();
		withSetupDialog([&](QDialog &dialog) {
			SetupFields fields(dialog);
			auto *check = dialog.findChild<QLabel *>("checkLabel");
			ASSERT_NE(check, nullptr);
			EXPECT_EQ(check->textFormat(), Qt::PlainText);
			fields.host->setText("127.0.0.1");
			fields.port->setValue(c.port);
			// The operator's own key for this address.
			paste(fields.key, QString::fromStdString(c.key));
			if (c.port == checked.port()) {
				ASSERT_TRUE(waitUntil([&] { return !checked.requests().isEmpty(); }, 2000));
				const Recorded request = checked.requests().constFirst();
				EXPECT_EQ(request.path, "/api/state");
				EXPECT_EQ(request.header("Authorization"),
					  "Bearer " + QByteArray::fromStdString(c.key));
			}
			if (c.fault.mode == Fault::Mode::Hang) {
				EXPECT_EQ(check->text(), text("Setup.Checking"));
			}
			ASSERT_TRUE(waitUntil([&] { return c.expected(check->text()); }, qel::requestDeadlineMs + 1500))
				<< check->text().toStdString();
			EXPECT_EQ(check->text().toStdString().find(c.key), std::string::npos);
			dialog.reject();
		});
		expectSettings(client->settings(), before);
		checked.clearRequests();
		runFor(500);
		EXPECT_TRUE(checked.requests().isEmpty());
	}
}

TEST_F(DockTest, SetupChecksOncePerPauseAndClosingEndsTheCheck)
{
	Simulator checked;
	ASSERT_TRUE(checked.listen());
	withSetupDialog([&](QDialog &dialog) {
		SetupFields fields(dialog);
		auto *check = dialog.findChild<QLabel *>("checkLabel");
		auto *pause = dialog.findChild<QTimer *>("checkPause");
		ASSERT_TRUE(check && pause);
		fields.host->setText("127.0.0.1");
		fields.port->setValue(checked.port());
		fields.key->clear();
		// Without a key there is nothing to check; the stored key is another
		// address's, so the line asks for this one's.
		ASSERT_TRUE(waitForPause(pause));
		EXPECT_EQ(check->text(), text("Setup.KeyNeeded"));
		runFor(300);
		EXPECT_TRUE(checked.requests().isEmpty());

		// Typed letter by letter (the key, so that every half-typed state
		// would go to the same loopback service) without a pause between
		// the letters, however slow the machine: one check, after the pause.
		for (const char letter : std::string(operatorKey)) {
			QTest::keyClick(fields.key, letter);
		}
		const QString works = text("Setup.Works").section(QStringLiteral("%1"), 0, 0);
		ASSERT_TRUE(waitUntil([&] { return check->text().startsWith(works); }, 10000))
			<< check->text().toStdString() << " / " << checked.requests().size();
		runFor(300);
		EXPECT_EQ(checked.requests().size(), 1);
		if (const QByteArray folder = qgetenv("QEL_ARTIFACTS"); !folder.isEmpty()) {
			dialog.grab().save(QString::fromUtf8(folder) + QStringLiteral("/setup-dialog.png"));
		}

		// Each pause checks what stands at that moment: two more pauses,
		// two more checks, with the key as it stood then.
		QTest::keyClick(fields.key, Qt::Key_Backspace);
		ASSERT_TRUE(waitUntil([&] { return checked.requests().size() >= 2; }, 10000));
		QTest::keyClick(fields.key, operatorKey[std::strlen(operatorKey) - 1]);
		ASSERT_TRUE(waitUntil([&] { return checked.requests().size() >= 3; }, 10000));
		ASSERT_TRUE(waitForPause(pause));
		runFor(300);
		const auto requests = checked.requests();
		ASSERT_EQ(requests.size(), 3);
		const QByteArray full = QByteArray("Bearer ") + operatorKey;
		EXPECT_EQ(requests[1].header("Authorization"), full.chopped(1));
		EXPECT_EQ(requests[2].header("Authorization"), full);

		// A service that hangs, and the dialog closed while it is asked.
		checked.setFault(faultOf(Fault::Mode::Hang, Fault::Paths::All));
		checked.clearRequests();
		fields.port->setValue(checked.port() - 1);
		fields.port->setValue(checked.port());
		ASSERT_TRUE(waitUntil([&] { return !checked.requests().isEmpty(); }, 10000));
		dialog.reject();
	});
	runFor(qel::requestDeadlineMs + 500);
	EXPECT_EQ(checked.requests().size(), 1);
}

// The stored key belongs to the address it was saved for. An operator who
// re-types the host, pausing after every character, sends it nowhere else,
// and nothing at all goes to a host that is not complete yet; a key typed or
// pasted in the dialog goes where the dialog says, and Save binds the key in
// the field to the address saved.
TEST_F(DockTest, TheStoredKeyGoesOnlyWhereItWasStored)
{
	Simulator second;
	ASSERT_TRUE(second.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
	const LinkSettings stored{"127.0.0.1", second.port(), operatorKey};
	client->applySettings(stored);
	const QByteArray typedKey = "typed-for-the-second";
	second.setOperatorKey(typedKey);

	// Types host into the empty host field, one character per pause, and
	// returns what the check line said after each pause.
	// what the check line said after each pause, one line each.
	const auto typeHost = [](QDialog &dialog, const QString &host) {
		SetupFields fields(dialog);
		auto *check = dialog.findChild<QLabel *>("checkLabel");
		auto *pause = dialog.findChild<QTimer *>("checkPause");
		std::vector<std::string> said;
		if (!check || !pause) {
			ADD_FAILURE() << "no check line or pause";
			return said;
		}
		fields.host->selectAll();
		for (const QChar c : host) {
			QTest::keyClick(fields.host, c.toLatin1());
			if (!waitForPause(pause)) {
				ADD_FAILURE() << "the pause never ran out";
			}
			said.push_back(check->text().toStdString());
		}
		return said;
	};
	// "1" … "127.0.0." are no hosts yet.
	const std::vector<std::string> prefixes(8, text("Setup.HostInvalid").toStdString());

	withSetupDialog([&](QDialog &dialog) {
		SetupFields fields(dialog);
		ASSERT_TRUE(fields.complete());
		// The stored key with a new host: nothing is sent, the line says why.
		std::vector<std::string> expected = prefixes;
		expected.push_back(text("Setup.KeyNeeded").toStdString());
		EXPECT_EQ(typeHost(dialog, "127.0.0.2"), expected);
		runFor(300);
		EXPECT_TRUE(second.requests().isEmpty());

		// A key the operator gives here goes to the host the dialog names.
		paste(fields.key, QString::fromLatin1(typedKey));
		ASSERT_TRUE(waitUntil([&] { return second.requests().size() == 1; }, 10000));
		// And again after every complete host, never for a prefix.
		const std::vector<std::string> said = typeHost(dialog, "127.0.0.2");
		EXPECT_EQ(std::vector<std::string>(said.begin(), said.begin() + std::min<size_t>(8, said.size())),
			  prefixes);
		ASSERT_TRUE(waitUntil([&] { return second.requests().size() == 2; }, 10000));
		runFor(300);
		for (const Recorded &request : second.requests()) {
			EXPECT_EQ(request.path, "/api/state");
			EXPECT_EQ(request.header("Authorization").toStdString(), ("Bearer " + typedKey).toStdString());
		}
		EXPECT_EQ(second.requests().size(), 2);
		dialog.reject();
	});
	expectSettings(client->settings(), stored);

	// Saved with the new host alone, the stored key stays behind: the key
	// field showed nothing, and nothing is saved or sent as the key.
	second.setOperatorKey(operatorKey);
	second.clearRequests();
	withSetupDialog([&](QDialog &dialog) {
		SetupFields fields(dialog);
		ASSERT_TRUE(fields.complete());
		fields.host->setText("127.0.0.2");
		EXPECT_EQ(fields.key->text(), "");
		ASSERT_TRUE(waitForPause(dialog.findChild<QTimer *>("checkPause")));
		EXPECT_EQ(dialog.findChild<QLabel *>("checkLabel")->text(), text("Setup.KeyNeeded"));
		EXPECT_TRUE(second.requests().isEmpty());
		fields.buttons->button(QDialogButtonBox::Save)->click();
	});
	expectSettings(client->settings(), {"127.0.0.2", second.port(), ""});
	runFor(1000);
	for (const Recorded &request : second.requests()) {
		EXPECT_FALSE(request.header("Authorization").contains(operatorKey));
	}

	// The key the operator gives for that address goes there, and from then
	// on that is where it belongs.
	withSetupDialog([&](QDialog &dialog) {
		SetupFields fields(dialog);
		ASSERT_TRUE(fields.complete());
		paste(fields.key, QString::fromLatin1(operatorKey));
		fields.buttons->button(QDialogButtonBox::Save)->click();
	});
	expectSettings(client->settings(), {"127.0.0.2", second.port(), operatorKey});
	ASSERT_TRUE(waitUntil(
		[&] {
			const auto requests = second.requests();
			return !requests.isEmpty() &&
			       requests.constLast().header("Authorization") == QByteArray("Bearer ") + operatorKey;
		},
		10000));
	const QString works = text("Setup.Works").section(QStringLiteral("%1"), 0, 0);
	withSetupDialog([&](QDialog &dialog) {
		auto *check = dialog.findChild<QLabel *>("checkLabel");
		ASSERT_NE(check, nullptr);
		EXPECT_TRUE(waitUntil([&] { return check->text().startsWith(works); }, 10000))
			<< check->text().toStdString();
		dialog.reject();
	});
}

// The key field shows only what Save would use: the stored key while the
// fields name the address it was saved for, nothing once they name another
// (and the line says why), the stored key again back at its own address. A
// key the operator gave here stays whatever the address.
TEST_F(DockTest, TheKeyFieldShowsWhatSaveWillUse)
{
	const LinkSettings stored{"127.0.0.1", closedPort(), "stored-key"};
	const struct {
		const char *what;
		std::function<void(const SetupFields &)> edit;
		std::string keyShown;
		bool keyNeeded;
	} cases[] = {
		{"a new port", [](const SetupFields &f) { f.port->setValue(f.port->value() + 1); }, "", true},
		{"a new host", [](const SetupFields &f) { f.host->setText("127.0.0.5"); }, "", true},
		{"the host typed anew",
		 [](const SetupFields &f) {
			 f.host->setFocus();
			 f.host->selectAll();
			 QTest::keyClicks(f.host, "127.0.0.12");
		 },
		 "", true},
		{"a link without a token to another address",
		 [](const SetupFields &f) { paste(f.link, "http://127.0.0.9:8800/remote.html"); }, "", true},
		{"a new port, then the stored one again",
		 [&](const SetupFields &f) {
			 f.port->setValue(stored.port + 1);
			 f.port->setValue(stored.port);
		 },
		 stored.key, false},
		{"another host, then the stored one typed again",
		 [](const SetupFields &f) {
			 f.host->setText("127.0.0.5");
			 f.host->setFocus();
			 f.host->selectAll();
			 QTest::keyClicks(f.host, "127.0.0.1");
		 },
		 stored.key, false},
		{"a key typed, then a new port",
		 [](const SetupFields &f) {
			 f.key->setFocus();
			 f.key->selectAll();
			 QTest::keyClicks(f.key, "typed-key");
			 f.port->setValue(f.port->value() + 1);
		 },
		 "typed-key", false},
		{"a link with a token to another address",
		 [](const SetupFields &f) { paste(f.link, "http://127.0.0.9:8800/remote.html?token=link-key"); },
		 "link-key", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		client->applySettings(stored);
		LinkSettings shown;
		withSetupDialog([&](QDialog &dialog) {
			SetupFields fields(dialog);
			ASSERT_TRUE(fields.complete());
			ASSERT_EQ(fields.key->text().toStdString(), stored.key);
			c.edit(fields);
			EXPECT_EQ(fields.key->text().toStdString(), c.keyShown);
			ASSERT_TRUE(waitForPause(dialog.findChild<QTimer *>("checkPause")));
			const QString line = dialog.findChild<QLabel *>("checkLabel")->text();
			EXPECT_EQ(line == text("Setup.KeyNeeded"), c.keyNeeded) << line.toStdString();
			shown = fields.shown();
			fields.buttons->button(QDialogButtonBox::Save)->click();
		});
		// Save took what the fields showed, key and all.
		expectSettings(client->settings(), shown);
		EXPECT_EQ(client->settings().key, c.keyShown);
	}
	client->applySettings(simSettings());
}

// The host field holds a host: a link pasted (or typed, once the operator
// leaves the field) is taken apart like the link field does it, and what is
// no host is refused at Save with a line that says so.
TEST_F(DockTest, TheHostFieldTakesALinkApartAndRefusesWhatIsNoHost)
{
	const LinkSettings before{"127.0.0.3", 9000, "old-key"};
	const struct {
		QString pasted;
		std::optional<LinkSettings> saved; // nothing: refused
	} cases[] = {
		{"http://127.0.0.9:8800/remote.html?token=link-key", LinkSettings{"127.0.0.9", 8800, "link-key"}},
		{"127.0.0.9/remote.html?token=a%2Fb", LinkSettings{"127.0.0.9", 7700, "a/b"}},
		// Other addresses than the stored key's (127.0.0.3:9000): no key.
		{"  127.0.0.9:8801\n", LinkSettings{"127.0.0.9", 8801, ""}},
		{"[::1]:8802", LinkSettings{"[::1]", 8802, ""}},
		{"::1", LinkSettings{"::1", 9000, ""}},
		{"http://user@127.0.0.9/remote.html?token=link-key", std::nullopt},
		{"http://127.0.0.9:8800:8800/", std::nullopt},
		{"127.0.0.9 8800", std::nullopt},
		{"127.0.0.", std::nullopt},
		{"show_pc.lan", std::nullopt},
		{"127.0.0.9\x01", std::nullopt},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.pasted.toStdString());
		client->applySettings(before);
		withSetupDialog([&](QDialog &dialog) {
			SetupFields fields(dialog);
			ASSERT_TRUE(fields.complete());
			paste(fields.host, c.pasted);
			if (c.saved) {
				expectSettings(fields.shown(), *c.saved);
			} else {
				EXPECT_EQ(fields.host->text(), c.pasted);
			}
			fields.buttons->button(QDialogButtonBox::Save)->click();
			if (!c.saved) {
				EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
				EXPECT_EQ(dialog.findChild<QLabel *>("checkLabel")->text(), text("Setup.HostInvalid"));
				dialog.reject();
			}
		});
		expectSettings(client->settings(), c.saved.value_or(before));
		// Nothing of the link is shown: only the host and port it names.
		const QString status = label("statusLabel")->text();
		EXPECT_FALSE(status.contains("remote") || status.contains("token") || status.contains("link-key"))
			<< status.toStdString();
	}

	// Typed by hand it stays as typed until the operator is done: Enter
	// takes it apart and saves.
	client->applySettings(before);
	withSetupDialog([&](QDialog &dialog) {
		SetupFields fields(dialog);
		ASSERT_TRUE(fields.complete());
		fields.host->setFocus();
		fields.host->selectAll();
		QTest::keyClicks(fields.host, "127.0.0.9:8803");
		EXPECT_EQ(fields.host->text(), "127.0.0.9:8803");
		QTest::keyClick(fields.host, Qt::Key_Return);
	});
	expectSettings(client->settings(), {"127.0.0.9", 8803, ""});
}

// From the moment Save applies new settings, the old service's picture is
// gone: nothing connected, no titles, no clock, until the new settings have
// their first outcome.
TEST_F(DockTest, SaveShowsNothingOldUnderTheNewSettings)
{
	ASSERT_TRUE(waitForFreshState());
	ASSERT_TRUE(client->snapshot()->connected);
	ASSERT_NE(label("titleLabel")->text(), "");
	Simulator hanging;
	ASSERT_TRUE(hanging.listen());
	hanging.setFault(faultOf(Fault::Mode::Hang));
	const LinkSettings next{"127.0.0.1", hanging.port(), operatorKey};

	std::vector<std::shared_ptr<const qel::Snapshot>> published;
	const auto watch =
		QObject::connect(client, &Client::changed, client, [&] { published.push_back(client->snapshot()); });
	withSetupDialog([&](QDialog &dialog) {
		SetupFields fields(dialog);
		ASSERT_TRUE(fields.complete());
		fields.port->setValue(hanging.port());
		// The key for the new port, given for it: the stored one stays with its own.
		paste(fields.key, QString::fromLatin1(operatorKey));
		fields.buttons->button(QDialogButtonBox::Save)->click();
	});
	// As Save returns, before the event loop has turned once.
	const QString connecting = QString::fromStdString(qel::connectingText(next));
	const auto shown = client->snapshot();
	EXPECT_FALSE(shown->connected);
	EXPECT_EQ(shown->error, connecting.toStdString());
	EXPECT_EQ(shown->host, next.host);
	EXPECT_EQ(shown->port, next.port);
	EXPECT_EQ(label("statusLabel")->text(), connecting);
	EXPECT_EQ(label("clockLabel")->text(), "--:--");
	EXPECT_EQ(label("titleLabel")->text(), "");
	EXPECT_EQ(label("nextLabel")->text(), "");
	EXPECT_EQ(label("overUnderLabel")->text(), "");
	EXPECT_EQ(button("toggleButton")->text(), text("Dock.Start"));

	// Then the new settings' own outcome, and nothing connected in between.
	const QString unreachable = QStringLiteral("Cannot reach QEL at 127.0.0.1:%1.").arg(hanging.port());
	EXPECT_TRUE(
		waitUntil([&] { return label("statusLabel")->text() == unreachable; }, qel::requestDeadlineMs + 8000))
		<< label("statusLabel")->text().toStdString();
	QObject::disconnect(watch);
	ASSERT_FALSE(published.empty());
	for (const auto &snapshot : published) {
		EXPECT_FALSE(snapshot->connected);
		EXPECT_EQ(snapshot->port, next.port);
	}
}

TEST_F(DockTest, ColoursFollowTheThemeOfWhatTheDockIsDrawnOn)
{
	AppTheme theme;
	theme.apply("#d3d3d3", "#e5e5e5", "#0a0a0a");
	QMainWindow window;
	auto *frame = new QDockWidget(&window);
	window.addDockWidget(Qt::RightDockWidgetArea, frame);
	auto *themed = new Dock();
	frame->setWidget(themed);
	window.resize(600, 500);
	window.show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
	auto *clock = themed->findChild<QLabel *>("clockLabel");
	auto *status = themed->findChild<QLabel *>("statusLabel");
	auto *next = themed->findChild<QLabel *>("nextLabel");
	auto *overUnder = themed->findChild<QLabel *>("overUnderLabel");
	ASSERT_TRUE(clock && status && next && overUnder);

	// What shows between the texts is the window's background, not the one
	// the theme gave the dock itself.
	const QPoint margin = themed->mapTo(&window, QPoint(2, clock->geometry().center().y()));
	EXPECT_EQ(window.grab().toImage().pixelColor(margin).name(), "#d3d3d3");
	ASSERT_EQ(themed->palette().color(QPalette::Window).name(), "#e5e5e5");

	const qel::DockColours light = qel::dockColours({0xd3, 0xd3, 0xd3}, {0x0a, 0x0a, 0x0a});
	const struct {
		const char *name;
		qint64 remainingMs;
		ClockPhase phase;
	} phases[] = {
		{"normal", 90000, ClockPhase::Normal},
		{"warning", 30000, ClockPhase::Warning},
		{"critical", 10000, ClockPhase::Critical},
		{"over", -5000, ClockPhase::Over},
	};
	for (const auto &p : phases) {
		SCOPED_TRACE(p.name);
		// Running: a paused clock is dimmed, which is told apart elsewhere.
		sim.setClock(withStatus("running", p.remainingMs));
		ASSERT_TRUE(waitForFreshState());
		EXPECT_EQ(clock->styleSheet(), colourStyle(light.clock(p.phase)));
		EXPECT_GE(qel::contrastRatio(light.clock(p.phase), {0xd3, 0xd3, 0xd3}), qel::clockContrast);
	}
	EXPECT_EQ(status->styleSheet(), colourStyle(light.smallPrint, " font-size: 11px;"));
	EXPECT_EQ(next->styleSheet(), colourStyle(light.secondary));
	EXPECT_EQ(overUnder->styleSheet(), colourStyle(light.smallPrint, " font-size: 11px;"));

	// A dark theme while the dock is up: the fixed colours come back, with
	// no new state from the service needed.
	theme.apply("#1d1f26", "#272a33", "#ffffff");
	EXPECT_TRUE(waitUntil([&] { return clock->styleSheet() == "color: #ff3b30;"; }, 2000))
		<< clock->styleSheet().toStdString();
	EXPECT_EQ(status->styleSheet(), "color: #ffffff; font-size: 11px;");
	EXPECT_EQ(next->styleSheet(), "color: #9ba2aa;");
	EXPECT_EQ(overUnder->styleSheet(), "color: #ffffff; font-size: 11px;");

	// And back to light, then without a connection: the idle clock too.
	theme.apply("#d3d3d3", "#e5e5e5", "#0a0a0a");
	sim.setFault(faultOf(Fault::Mode::Status));
	ASSERT_TRUE(waitForFreshState());
	EXPECT_EQ(clock->text(), "--:--");
	EXPECT_EQ(clock->styleSheet(), colourStyle(light.idleClock));
}

TEST_F(DockTest, ADockMovedOntoALightBackgroundChangesItsColours)
{
	sim.setClock(withStatus("running", 600000));
	ASSERT_TRUE(waitForFreshState());
	auto *clock = label("clockLabel");
	auto *status = label("statusLabel");
	EXPECT_EQ(clock->styleSheet(), "color: #f3f4f6;");

	// The host hands the dock to a frame of its own after building it; this
	// one paints a light background.
	const qel::Rgb light{0xef, 0xef, 0xef};
	const auto colourOf = [](QLabel *l) {
		return qel::parseColour(l->styleSheet().mid(7, 7).toStdString()).value_or(qel::Rgb{});
	};
	QWidget host;
	host.setAutoFillBackground(true);
	QPalette palette = host.palette();
	palette.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
	host.setPalette(palette);
	dock->setParent(&host);
	EXPECT_TRUE(waitUntil([&] { return clock->styleSheet() != "color: #f3f4f6;"; }, 2000));
	EXPECT_GE(qel::contrastRatio(colourOf(clock), light), qel::clockContrast) << clock->styleSheet().toStdString();
	EXPECT_GE(qel::contrastRatio(colourOf(status), light), qel::smallPrintContrast)
		<< status->styleSheet().toStdString();

	// A window of its own again, on the dark application palette.
	dock->setParent(nullptr);
	EXPECT_TRUE(waitUntil([&] { return clock->styleSheet() == "color: #f3f4f6;"; }, 2000))
		<< clock->styleSheet().toStdString();
	EXPECT_EQ(status->styleSheet(), "color: #ffffff; font-size: 11px;");
}
