// SPDX-License-Identifier: GPL-2.0-or-later
#include "client/client.hpp"
#include "log-capture.hpp"
#include "simulator-fixture.hpp"

#include <gtest/gtest.h>

#include <obs.h>

#include <QJsonDocument>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

using qel::Client;
using qel::sim::Fault;
using qel::sim::Simulator;
using qel::test::runFor;
using qel::test::waitUntil;

namespace {

using qel::test::outcomeWaitMs;

const char *const key = qel::test::demoKey;

// GoogleTest builds this fixture anew for each test, so the simulator, its record of requests and
// the captured log lines are not shared between tests. Within one test both records grow until
// cleared, which is why the loops over cases clear them before each command.
class Commands : public qel::test::SimulatorTest {
protected:
	// Picks by method, because the client's own state polls land in the same record at times a
	// test cannot control. The order of the record is kept, and each call builds a new list, so
	// two calls in a row may differ in length.
	QList<qel::sim::Recorded> commandsSeen() const
	{
		QList<qel::sim::Recorded> out;
		for (const auto &r : sim.requests()) {
			if (r.method == "POST") {
				out.push_back(r);
			}
		}
		return out;
	}

	std::vector<std::pair<int, std::string>> logged() const { return log.lines(); }

	qel::test::LogCapture log;
};

// Gives the arguments without their envelope: args("deltaMs", 60000) is {"deltaMs":60000} here and
// goes out as {"args":{"deltaMs":60000}}. An empty object goes out as plain {}.
QJsonObject args(const char *name, const QJsonValue &value)
{
	return QJsonObject{{QLatin1String(name), value}};
}

} // namespace

TEST_F(Commands, EachCommandOnTheWireAndItsEffect)
{
	auto client = answeredClient();
	const std::string firstMessageId = "m1";
	// The cases share one client and one simulator, so each starts from the state the one before
	// it left. Toggle ends in "paused" only because start ran just before it, prev returns to
	// "Welcome" only after next, and hide needs the message posted above it. Reordering them or
	// dropping one changes what the others must expect.
	const struct {
		const char *path;
		QJsonObject arguments;
		QByteArray body;
		// Tells from a snapshot whether the command took hold. Flash has nothing to look for there
		// and accepts any snapshot, so its case only shows that a state request followed the
		// command.
		std::function<bool(const qel::Snapshot &)> effect;
	} cases[] = {
		{"/api/timer/pause", {}, "{}", [](const qel::Snapshot &s) { return s.status == "paused"; }},
		{"/api/timer/start", {}, "{}", [](const qel::Snapshot &s) { return s.status == "running"; }},
		{"/api/timer/toggle", {}, "{}", [](const qel::Snapshot &s) { return s.status == "paused"; }},
		{"/api/timer/adjust", args("deltaMs", 60000), R"({"args":{"deltaMs":60000}})",
		 [](const qel::Snapshot &s) { return s.remainingMs > 5 * 60000; }},
		{"/api/timer/adjust", args("deltaMs", -60000), R"({"args":{"deltaMs":-60000}})",
		 [](const qel::Snapshot &s) { return s.remainingMs <= 5 * 60000; }},
		{"/api/next", {}, "{}", [](const qel::Snapshot &s) { return s.liveTitle() == "Keynote"; }},
		{"/api/prev", {}, "{}", [](const qel::Snapshot &s) { return s.liveTitle() == "Welcome"; }},
		{"/api/flash", {}, "{}", [](const qel::Snapshot &) { return true; }},
		{"/api/message", args("text", "Wrap up"), R"({"args":{"text":"Wrap up"}})",
		 [](const qel::Snapshot &s) { return s.messages.size() == 1 && s.messages[0].text == "Wrap up"; }},
		{"/api/message/hide", args("messageId", "m1"), R"({"args":{"messageId":"m1"}})",
		 [](const qel::Snapshot &s) { return s.messages.empty(); }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path);
		sim.clearRequests();
		EXPECT_TRUE(client->postCommand(QString::fromLatin1(c.path), c.arguments));
		// The command reaches the simulator some time after postCommand returns, and first() must
		// not be called on an empty list.
		ASSERT_TRUE(waitUntil([&] { return !commandsSeen().isEmpty(); }, outcomeWaitMs));
		const auto command = commandsSeen().first();
		EXPECT_EQ(command.path, c.path);
		EXPECT_EQ(command.body, c.body);
		EXPECT_EQ(command.header("Content-Type"), "application/json");
		EXPECT_EQ(command.header("Authorization"), QByteArray("Bearer ") + key);
		EXPECT_EQ(command.header("x-qel-client"), "qel-for-obs/1.0.1");
		// A snapshot from a state request sent after the command shows its
		// effect (one already on its way may predate it).
		ASSERT_TRUE(waitUntil(
			[&] {
				const auto requests = sim.requests();
				bool commandSeen = false;
				bool stateAfter = false;
				for (const auto &r : requests) {
					stateAfter = stateAfter || (commandSeen && r.path == "/api/state");
					commandSeen = commandSeen || r.method == "POST";
				}
				// Both halves are needed: the simulator records a state request before the client
				// has its reply, so the snapshot may still be the old one when stateAfter turns
				// true. The wait then goes on until the effect shows.
				return stateAfter && c.effect(*client->snapshot());
			},
			outcomeWaitMs));
		EXPECT_EQ(commandsSeen().size(), 1);
	}
	EXPECT_TRUE(logged().empty()); // success logs nothing
}

TEST_F(Commands, NothingSentWithoutAHost)
{
	Client client;
	client.applySettings({"", sim.port(), key});
	EXPECT_FALSE(client.postCommand(QStringLiteral("/api/next"), {}));
	// Absence can only be shown by giving a stray request time to arrive; checking at once would
	// pass even if one were on its way.
	runFor(300);
	EXPECT_TRUE(sim.requests().isEmpty());
	EXPECT_TRUE(logged().empty());
	EXPECT_EQ(client.snapshot()->error, qel::notSetUpText);
}

TEST_F(Commands, EmptyKeyIsStillSentAndItsRefusalLogged)
{
	Client client;
	client.applySettings({"127.0.0.1", sim.port(), ""});
	client.postCommand(QStringLiteral("/api/flash"), {});
	// The warning is written once the refusal is back, so by then the command is already in the
	// simulator's record and can be counted without another wait.
	ASSERT_TRUE(waitUntil([&] { return !logged().empty(); }, outcomeWaitMs));
	ASSERT_EQ(commandsSeen().size(), 1);
	// "Bearer " with the empty key; the server trims the trailing blank.
	EXPECT_EQ(commandsSeen().first().header("Authorization").trimmed(), "Bearer");
	EXPECT_EQ(qel::test::stateRequests(sim), 0); // the poll after the reply only says "not set up"
	ASSERT_EQ(logged().size(), 1u);
	EXPECT_EQ(logged()[0].first, LOG_WARNING);
	EXPECT_EQ(logged()[0].second, "[qel-for-obs] /api/flash: The key was not accepted. Paste a Second operator "
				      "link from QEL's People and links.");
}

TEST_F(Commands, FailureLines)
{
	// Listening without naming a port lets the system pick a free one; closing the probe leaves a
	// port where nothing answers, so the connection is refused.
	QTcpServer probe;
	ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
	const quint16 closedPort = probe.serverPort();
	probe.close();

	Fault forbidden;
	forbidden.mode = Fault::Mode::Status;
	forbidden.paths = Fault::Paths::Commands;
	forbidden.status = 403;
	forbidden.body = R"({"error":"Viewers may not flash."})";
	Fault echoing = forbidden;
	// In the raw string \n is still a JSON escape and becomes a line break only when the body is
	// parsed. The expected line has a space in its place, and eight asterisks where the key stood.
	echoing.body = R"({"error":"denied:\nAuthorization: Bearer demo-operator-key"})";

	const struct {
		const char *name;
		quint16 port;
		const char *key;
		std::optional<Fault> fault;
		std::string line;
	} cases[] = {
		{"unreachable", closedPort, key, std::nullopt,
		 "[qel-for-obs] /api/next: Cannot reach QEL at 127.0.0.1:" + std::to_string(closedPort) + "."},
		{"401", sim.port(), "wrong", std::nullopt,
		 "[qel-for-obs] /api/next: The key was not accepted. Paste a Second operator link from QEL's People and "
		 "links."},
		{"403 with error", sim.port(), key, forbidden, "[qel-for-obs] /api/next: Viewers may not flash."},
		// One line, and the key never in the log.
		{"403 echoing the request", sim.port(), key, echoing,
		 "[qel-for-obs] /api/next: denied: Authorization: Bearer ********"},
		{"viewer key", sim.port(), "demo-viewer-key", std::nullopt,
		 "[qel-for-obs] /api/next: This key may only watch the clock."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// A case without a fault sets a default one, which clears what the case before it left.
		// Otherwise "viewer key" would get the echoing body instead of the simulator's own
		// refusal.
		sim.setFault(c.fault.value_or(Fault()));
		log.clear();
		Client client;
		client.applySettings({"127.0.0.1", c.port, c.key});
		client.postCommand(QStringLiteral("/api/next"), {});
		ASSERT_TRUE(waitUntil([&] { return !logged().empty(); }, outcomeWaitMs));
		// The wait above ends at the first line; this leaves time for a second one, which the
		// count below would catch.
		runFor(100);
		ASSERT_EQ(logged().size(), 1u);
		EXPECT_EQ(logged()[0].first, LOG_WARNING);
		EXPECT_EQ(logged()[0].second, c.line);
	}
}

// Commands go one at a time: the second only once the first was answered.
// Their replies each ask for a poll while one state request is out: still
// only one at a time.
TEST_F(Commands, OneOnTheWireAtATimeAndNoSecondStatePoll)
{
	auto client = answeredClient();
	// Well within the deadline, so each command is answered rather than given up.
	constexpr int slowMs = 400;
	Fault slow;
	slow.mode = Fault::Mode::Delay;
	slow.delayMs = slowMs;
	sim.setFault(slow);

	client->postCommand(QStringLiteral("/api/next"), {});
	client->postCommand(QStringLiteral("/api/flash"), {});
	ASSERT_TRUE(waitUntil([&] { return commandsSeen().size() == 2; }, outcomeWaitMs));
	const auto seen = commandsSeen();
	EXPECT_EQ(seen[0].path, "/api/next");
	EXPECT_EQ(seen[1].path, "/api/flash");
	// Each answer is held back 400 ms, so if the first command arrives at 1000 the second may not
	// arrive before 1400. Sent together, they would arrive almost at once.
	EXPECT_GE(seen[1].atMs - seen[0].atMs, slowMs);

	runFor(slowMs + 500);
	// State requests that arrived once everything was slow: each waited for
	// the answer to the one before.
	std::optional<qint64> lastStateAt;
	// Requests from before the first slow command may have been answered at full speed, so their
	// spacing proves nothing and they are passed over. After it, arrivals at 1000, 1400 and 1800
	// pass, while 1000 and 1200 fail.
	for (const auto &r : sim.requests()) {
		if (r.path == "/api/state" && r.atMs > seen[0].atMs) {
			if (lastStateAt) {
				EXPECT_GE(r.atMs - *lastStateAt, slowMs) << "two state requests at once";
			}
			lastStateAt = r.atMs;
		}
	}
	// Without a single state request the loop above would check nothing and still pass.
	EXPECT_TRUE(lastStateAt.has_value());
}

TEST_F(Commands, QueuedFromAnotherThreadRunsOnTheClientsThread)
{
	auto client = answeredClient();
	sim.clearRequests();
	std::unique_ptr<QThread> hotkeyThread(QThread::create([&] {
		client->queueCommand(QStringLiteral("/api/timer/toggle"));
		client->queueCommand(QStringLiteral("/api/next"));
	}));
	hotkeyThread->start();
	// This blocks the client's own thread, so queueCommand has to return without waiting for that
	// thread to act. The commands can go out only when the event loop runs again, in the wait
	// below.
	ASSERT_TRUE(hotkeyThread->wait(outcomeWaitMs));
	ASSERT_TRUE(waitUntil([&] { return commandsSeen().size() == 2; }, outcomeWaitMs));
	EXPECT_EQ(commandsSeen()[0].path, "/api/timer/toggle");
	EXPECT_EQ(commandsSeen()[1].path, "/api/next");
	EXPECT_EQ(commandsSeen()[0].body, "{}");
}

// Each command's answer asks for a poll, so that its effect shows at once; a
// flood of them still asks for the state at most five times in any second,
// and every command still goes.
TEST_F(Commands, AFloodOfCommandsPollsAtMostFiveTimesASecond)
{
	auto client = answeredClient();
	sim.clearRequests();
	// Counts only the commands postCommand accepted, so the wait after the flood knows exactly how
	// many must arrive.
	int given = 0;
	QTimer flood;
	flood.setTimerType(Qt::PreciseTimer);
	QObject::connect(&flood, &QTimer::timeout,
			 [&] { given += client->postCommand(QStringLiteral("/api/flash"), {}) ? 1 : 0; });
	flood.start(20); // fifty a second
	runFor(4000);
	flood.stop();
	ASSERT_TRUE(waitUntil([&] { return int(commandsSeen().size()) == given; }, outcomeWaitMs));
	const qint64 lastCommandAt = commandsSeen().last().atMs;
	// The last command needs a poll after it too, or its effect would not show; a limit that
	// simply dropped polls would fail here.
	ASSERT_TRUE(waitUntil(
		[&] {
			const auto requests = sim.requests();
			return !requests.isEmpty() && requests.last().path == "/api/state" &&
			       requests.last().atMs > lastCommandAt;
		},
		outcomeWaitMs));
	// Ends the polling before the record is read for counting.
	client.reset();

	std::vector<qint64> polls;
	for (const auto &r : sim.requests()) {
		if (r.path == "/api/state") {
			polls.push_back(r.atMs);
		}
	}
	// A busy machine gives fewer commands, never more polls.
	EXPECT_GE(given, 50);
	EXPECT_GE(polls.size(), 8u);
	size_t busiest = 0;
	qint64 busiestFrom = 0;
	// Counts the polls in the second that starts at each poll. That is enough, since the fullest
	// second can always be moved to begin at a poll without losing any. The end is left out: polls
	// at 0, 200, 400, 600, 800 and 1000 give five from 0, not six.
	for (size_t first = 0; first < polls.size(); ++first) {
		size_t inSecond = 0;
		for (size_t i = first; i < polls.size() && polls[i] - polls[first] < 1000; ++i) {
			++inSecond;
		}
		if (inSecond > busiest) {
			busiest = inSecond;
			busiestFrom = polls[first];
		}
	}
	EXPECT_LE(busiest, 5u) << "polls in the second from " << busiestFrom << " ms";
	EXPECT_TRUE(logged().empty());
}
