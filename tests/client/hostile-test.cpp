// SPDX-License-Identifier: GPL-2.0-or-later
// The client against a service that misbehaves the way a device on a show's
// network can: it drips, floods, stalls, redirects, answers slowly or in any
// order, never ends its headers or packs a bomb. Whatever it does, the
// operator sees the truth within the deadline, the key goes nowhere else,
// memory stays bounded, commands arrive in the order given and polling goes on.
#include "client/client.hpp"
#include "common/module-text.hpp"
#include "dock/link-check.hpp"
#include "fixtures.hpp"
#include "hostile-server.hpp"
#include "log-capture.hpp"
#include "wait.hpp"
#include "websocket/vendor-state.hpp"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonDocument>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using qel::Client;
using qel::LinkSettings;
using qel::test::Behaviour;
using qel::test::HostileRequest;
using qel::test::HostileServer;
using qel::test::runFor;
using qel::test::stateOfSize;
using qel::test::waitUntil;
using Mode = qel::test::Behaviour::Mode;

namespace {

const char *const key = qel::test::demoKey;
// A first outcome must come within the deadline; the rest is room for a busy machine.
constexpr int outcomeWaitMs = qel::requestDeadlineMs + 4000;

Behaviour behave(Mode mode, int status = 200, QByteArray body = {})
{
	Behaviour b;
	b.mode = mode;
	b.status = status;
	b.body = std::move(body);
	return b;
}

Behaviour answer(QByteArray body, int delayMs = 0)
{
	Behaviour b = behave(Mode::Answer, 200, std::move(body));
	b.delayMs = delayMs;
	return b;
}

QList<HostileRequest> requestsTo(const HostileServer &server, const QByteArray &method)
{
	QList<HostileRequest> out;
	for (const HostileRequest &r : server.requests()) {
		if (r.method == method) {
			out.append(r);
		}
	}
	return out;
}

// The paths of requests, as text a failure reads well in.
std::vector<std::string> pathsOf(const QList<HostileRequest> &requests)
{
	std::vector<std::string> out;
	for (const HostileRequest &r : requests) {
		out.push_back(r.path.toStdString());
	}
	return out;
}

QJsonObject delta(int ms)
{
	return QJsonObject{{QStringLiteral("deltaMs"), ms}};
}

// The deltaMs of each adjust command, in the order the service took them in.
std::vector<int> deltasTaken(const HostileServer &server)
{
	std::vector<int> out;
	for (const HostileRequest &r : requestsTo(server, "POST")) {
		out.push_back(QJsonDocument::fromJson(r.body)["args"]["deltaMs"].toInt());
	}
	return out;
}

std::vector<int> oneTo(int n)
{
	std::vector<int> out;
	for (int i = 1; i <= n; ++i) {
		out.push_back(i);
	}
	return out;
}

class Hostile : public testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(service.listen());
		// Another loopback address: another host, as far as origins go.
		ASSERT_TRUE(elsewhere.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
		elsewhere.setBehaviour(answer(stateOfSize(300, 999000, "Somebody else's show")));
	}

	LinkSettings settings(const HostileServer &server, const std::string &withKey = key) const
	{
		return {"127.0.0.1", server.port(), withKey};
	}
	std::string unreachable(const HostileServer &server) const
	{
		return "Cannot reach QEL at 127.0.0.1:" + std::to_string(server.port()) + ".";
	}
	QByteArray elsewhereUrl(const char *path) const
	{
		return "http://127.0.0.2:" + QByteArray::number(elsewhere.port()) + path;
	}
	std::unique_ptr<Client> pointedAt(const HostileServer &server)
	{
		auto client = std::make_unique<Client>();
		client->applySettings(settings(server));
		return client;
	}
	std::unique_ptr<Client> connectedTo(const HostileServer &server)
	{
		auto client = pointedAt(server);
		EXPECT_TRUE(waitUntil([&] { return client->snapshot()->connected; }, outcomeWaitMs));
		return client;
	}
	std::vector<std::string> linesWith(const std::string &part) const
	{
		std::vector<std::string> out;
		for (const auto &[level, line] : log.lines()) {
			if (line.find(part) != std::string::npos) {
				EXPECT_EQ(level, LOG_WARNING) << line;
				out.push_back(line);
			}
		}
		return out;
	}

	// The service answers polls and holds every command open; another one,
	// for the operator to move to, answers everything.
	void holdCommandsWithAnotherServiceReady()
	{
		service.setBehaviour(answer(stateOfSize(300)));
		service.setCommandBehaviour(behave(Mode::Hang));
		ASSERT_TRUE(another.listen());
		another.setBehaviour(answer(stateOfSize(300)));
		another.setCommandBehaviour(answer("{}"));
	}

	HostileServer service;
	HostileServer elsewhere;
	HostileServer another;
	qel::test::LogCapture log;
};

} // namespace

TEST_F(Hostile, StateRepliesThatMisbehave)
{
	const std::string tooLarge = qel::tooLargeText;
	const std::string cannotReach = unreachable(service);
	Behaviour drip = behave(Mode::Drip, 200, stateOfSize(400));
	drip.dripMs = 50; // 20 s for the whole body
	Behaviour away302 = behave(Mode::Redirect, 302);
	away302.location = elsewhereUrl("/api/state");
	Behaviour away307 = away302;
	away307.status = 307;
	Behaviour loop = behave(Mode::Redirect, 302);
	loop.location = "/api/state";

	const struct {
		const char *name;
		Behaviour behaviour;
		std::string expected; // empty: connected, with the live title "Welcome"
	} cases[] = {
		{"a body dripping one byte at a time", drip, cannotReach},
		{"headers, then a stalled body", behave(Mode::HeadersThenStall, 200, stateOfSize(400)), cannotReach},
		{"a body without end", behave(Mode::Endless), tooLarge},
		{"a valid state past the cap", answer(stateOfSize(2 * qel::stateReplyLimit)), tooLarge},
		{"a valid state just within the cap", answer(stateOfSize(qel::stateReplyLimit - 1024)), ""},
		{"302 to another host", away302, "QEL answered 302."},
		{"307 to another host", away307, "QEL answered 307."},
		{"a redirect loop on the same host", loop, "QEL answered 302."},
		{"a header line without end", behave(Mode::EndlessHeader), cannotReach},
		{"a status line without end", behave(Mode::EndlessStatus), cannotReach},
		{"thousands of headers without end", behave(Mode::ManyHeaders), cannotReach},
		{"interim answers without end", behave(Mode::InterimStorm), cannotReach},
		{"100 Continue without end", behave(Mode::ContinueStorm), cannotReach},
		{"a zstd bomb", behave(Mode::ZstdBomb), tooLarge},
		{"a gzip bomb", behave(Mode::GzipBomb), tooLarge},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		service.setBehaviour(c.behaviour);
		service.clearRequests();
		const qint64 sentBefore = service.bodyBytesSent();

		auto client = pointedAt(service);
		ASSERT_TRUE(waitUntil([&] { return client->snapshot()->receivedAtMs != 0; }, outcomeWaitMs));
		const auto snapshot = client->snapshot();
		if (c.expected.empty()) {
			EXPECT_TRUE(snapshot->connected);
			EXPECT_EQ(snapshot->liveTitle(), "Welcome");
		} else {
			EXPECT_FALSE(snapshot->connected);
			EXPECT_EQ(snapshot->error, c.expected);
		}
		// Polling goes on, and nothing ever reached the other host.
		ASSERT_TRUE(waitUntil([&] { return requestsTo(service, "GET").size() >= 2; }, outcomeWaitMs));
		client.reset();
		EXPECT_TRUE(elsewhere.requests().isEmpty());
		// What the server could push is bounded by the caps, not by its will.
		const qsizetype polls = service.requests().size();
		EXPECT_LT(service.bodyBytesSent() - sentBefore, polls * 16 * qel::stateReplyLimit);
	}
}

// A 200 that is no QEL state (a router's login page, nothing, a list, JSON
// cut short) is no connection: the client says what the setup dialog's check
// says of the same answer, and so do the sources and obs-websocket, which
// read the snapshot. An object is a state, even an empty one.
TEST_F(Hostile, AnAnswerThatIsNoStateIsNoConnection)
{
	const QByteArray state = stateOfSize(400);
	const std::string notQel = qel::moduleText("Setup.NotQel");
	const struct {
		const char *name;
		int status;
		QByteArray body;
		bool connected;
	} cases[] = {
		{"a login page", 200, "<!DOCTYPE html><html><body><form>Router login</form></body></html>", false},
		{"an empty body", 200, "", false},
		{"an empty 204", 204, "", false},
		{"a list", 200, "[]", false},
		{"a list of states", 200, "[" + state + "]", false},
		{"JSON cut short", 200, state.left(state.size() / 2), false},
		{"null", 200, "null", false},
		{"a string", 200, R"("live")", false},
		{"an empty object", 200, "{}", true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		service.setBehaviour(behave(Mode::Answer, c.status, c.body));
		auto client = pointedAt(service);
		ASSERT_TRUE(waitUntil([&] { return client->snapshot()->receivedAtMs != 0; }, outcomeWaitMs));
		const auto snapshot = client->snapshot();
		const std::string checked = qel::describeCheck({qel::ServiceResult::Ending::Answered, c.status, c.body},
							       settings(service), qel::steadyNowMs())
						    .toStdString();
		const qel::VendorState remote = qel::vendorState(*snapshot, qel::steadyNowMs(), {});
		EXPECT_EQ(snapshot->connected, c.connected);
		EXPECT_EQ(remote.connected, c.connected);
		EXPECT_EQ(remote.clock.clock, "--:--");
		if (c.connected) {
			EXPECT_EQ(snapshot->error, "");
			EXPECT_NE(checked, notQel);
		} else {
			EXPECT_EQ(snapshot->error, notQel);
			EXPECT_EQ(remote.error, notQel);
			EXPECT_EQ(checked, notQel);
			EXPECT_TRUE(snapshot->segments.empty());
		}
		// The service comes to its senses: connected at the next poll.
		service.setBehaviour(answer(state));
		ASSERT_TRUE(waitUntil([&] { return client->snapshot()->liveTitle() == "Welcome"; }, outcomeWaitMs));
		EXPECT_TRUE(client->snapshot()->connected);
		EXPECT_EQ(client->snapshot()->error, "");
	}
}

TEST_F(Hostile, CommandRepliesThatMisbehave)
{
	service.setBehaviour(answer(stateOfSize(300)));
	Behaviour away = behave(Mode::Redirect, 307);
	away.location = elsewhereUrl("/api/next");
	Behaviour drip = behave(Mode::Drip, 200, QByteArray(400, ' '));
	drip.dripMs = 50;
	const QByteArray multiLine = R"({"error":"Line one\nLine two\r\n[qel-for-obs] loaded, version 9"})";

	const struct {
		const char *name;
		Behaviour behaviour;
		std::string line;
	} cases[] = {
		{"307 to another host", away, "[qel-for-obs] /api/next: QEL answered 307."},
		{"a reply past its cap", answer(QByteArray(2 * qel::commandReplyLimit, ' ')),
		 std::string("[qel-for-obs] /api/next: ") + qel::tooLargeText},
		{"a gzip bomb", behave(Mode::GzipBomb), std::string("[qel-for-obs] /api/next: ") + qel::tooLargeText},
		// The service has the command, and may well act on it.
		{"a dripping reply", drip, "[qel-for-obs] /api/next: no answer within 2 s; it may have been applied"},
		{"a header line without end", behave(Mode::EndlessHeader),
		 "[qel-for-obs] /api/next: " + unreachable(service)},
		{"a refusal over several lines", behave(Mode::Answer, 403, multiLine),
		 "[qel-for-obs] /api/next: Line one Line two [qel-for-obs] loaded, version 9"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		service.setCommandBehaviour(c.behaviour);
		auto client = connectedTo(service);
		log.clear();
		client->postCommand(QStringLiteral("/api/next"), {});
		ASSERT_TRUE(waitUntil([&] { return !log.lines().empty(); }, outcomeWaitMs));
		runFor(50);
		ASSERT_EQ(log.lines().size(), 1u);
		EXPECT_EQ(log.lines()[0].first, LOG_WARNING);
		EXPECT_EQ(log.lines()[0].second, c.line);
		EXPECT_TRUE(client->snapshot()->connected);
	}
	EXPECT_TRUE(elsewhere.requests().isEmpty());
}

// However a peer streams a head that never ends, it holds up nothing else: a
// command given meanwhile reaches the service, and the poll keeps asking.
TEST_F(Hostile, NoPeerHoldsUpTheOtherRequests)
{
	service.setCommandBehaviour(answer("{}"));
	for (const Mode mode : {Mode::EndlessHeader, Mode::EndlessStatus, Mode::ManyHeaders, Mode::InterimStorm,
				Mode::ContinueStorm, Mode::Endless}) {
		SCOPED_TRACE(static_cast<int>(mode));
		service.setBehaviour(behave(mode));
		service.clearRequests();
		auto client = pointedAt(service);
		ASSERT_TRUE(waitUntil([&] { return client->snapshot()->receivedAtMs != 0; }, outcomeWaitMs));
		EXPECT_FALSE(client->snapshot()->connected);

		EXPECT_TRUE(client->postCommand(QStringLiteral("/api/flash"), {}));
		ASSERT_TRUE(waitUntil([&] { return requestsTo(service, "POST").size() == 1; }, outcomeWaitMs));
		const qsizetype polls = requestsTo(service, "GET").size();
		ASSERT_TRUE(
			waitUntil([&] { return requestsTo(service, "GET").size() >= polls + 2; }, 2 * outcomeWaitMs));
	}
}

// Against a service that serves every connection on a thread of its own and
// takes a random time over each request, commands still take effect in the
// order they were given: only one is ever on the wire.
TEST_F(Hostile, CommandsReachAThreadedServiceInTheOrderGiven)
{
	service.setBehaviour(answer(stateOfSize(300)));
	service.setCommandBehaviour(answer("{}"));
	service.setRandomDelay(40);
	auto client = connectedTo(service);

	constexpr int burst = 20;
	for (int i = 1; i <= burst; ++i) {
		EXPECT_TRUE(client->postCommand(QStringLiteral("/api/timer/adjust"), delta(i)));
	}
	ASSERT_TRUE(waitUntil([&] { return requestsTo(service, "POST").size() == burst; }, 30000));
	EXPECT_EQ(deltasTaken(service), oneTo(burst));
	EXPECT_TRUE(log.lines().empty());
}

// Slow commands go one after the other, each only once the one before it was
// answered, and the poll keeps its own connection beside them.
TEST_F(Hostile, SlowCommandsGoInOrderAndNeverStarveThePoll)
{
	constexpr int commandMs = 300;
	service.setBehaviour(answer(stateOfSize(300)));
	service.setCommandBehaviour(answer("{}", commandMs));
	auto client = connectedTo(service);
	std::vector<std::string> errors;
	QObject::connect(client.get(), &Client::changed, [&] { errors.push_back(client->snapshot()->error); });

	constexpr int given = 8;
	for (int i = 1; i <= given; ++i) {
		EXPECT_TRUE(client->postCommand(QStringLiteral("/api/timer/adjust"), delta(i)));
	}
	ASSERT_TRUE(waitUntil([&] { return requestsTo(service, "POST").size() == given; }, 30000));
	runFor(commandMs + 100);
	EXPECT_EQ(deltasTaken(service), oneTo(given));

	const auto posts = requestsTo(service, "POST");
	for (qsizetype i = 1; i < posts.size(); ++i) {
		EXPECT_GE(posts[i].atMs - posts[i - 1].atMs, commandMs) << "two commands on the wire at once, " << i;
	}
	int pollsAmongThem = 0;
	for (const HostileRequest &r : requestsTo(service, "GET")) {
		pollsAmongThem += r.atMs > posts.first().atMs && r.atMs < posts.last().atMs;
	}
	EXPECT_GE(pollsAmongThem, 2);
	for (const std::string &error : errors) {
		EXPECT_EQ(error, "");
	}
	EXPECT_TRUE(log.lines().empty());
}

// A command the service takes its time over holds the next one back until
// it is answered or its connection closes, so the service applies them in the
// order given; past 2 s the log says it may have been applied.
TEST_F(Hostile, ASlowCommandHoldsTheNextUntilItsConnectionEnds)
{
	constexpr int nextMs = 2500;
	const std::string noAnswer = "[qel-for-obs] /api/next: no answer within 2 s; it may have been applied";
	const struct {
		const char *name;
		Mode mode;
		std::vector<std::string> prevLines; // Previous meets the same service, at once
	} cases[] = {
		{"answered late", Mode::Answer, {}},
		{"closed without a word", Mode::Close, {"[qel-for-obs] /api/prev: " + unreachable(service)}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		service.setBehaviour(answer(stateOfSize(300)));
		Behaviour slowNext = behave(c.mode, 200, "{}");
		slowNext.delayFor = [](const HostileRequest &r) {
			return r.path == "/api/next" ? nextMs : 0;
		};
		service.setCommandBehaviour(slowNext);
		auto client = connectedTo(service);
		service.clearRequests();
		log.clear();

		EXPECT_TRUE(client->postCommand(QStringLiteral("/api/next"), {}));
		// Previous once Next is past its 2 s and still open.
		ASSERT_TRUE(waitUntil([&] { return !log.lines().empty(); }, outcomeWaitMs));
		EXPECT_EQ(linesWith("/api/next"), std::vector<std::string>{noAnswer});
		EXPECT_TRUE(client->postCommand(QStringLiteral("/api/prev"), {}));
		const auto appliedCommands = [&] {
			QList<HostileRequest> commands;
			for (const HostileRequest &r : service.applied()) {
				if (r.method == "POST") {
					commands.append(r);
				}
			}
			return pathsOf(commands);
		};
		ASSERT_TRUE(waitUntil([&] { return appliedCommands().size() == 2; }, 2 * outcomeWaitMs));
		runFor(500);

		// Each arrives once: a connection closed without a word never makes
		// a command go again.
		const auto posts = requestsTo(service, "POST");
		ASSERT_EQ(pathsOf(posts), (std::vector<std::string>{"/api/next", "/api/prev"}));
		EXPECT_GE(posts[1].atMs - posts[0].atMs, nextMs);
		EXPECT_EQ(appliedCommands(), (std::vector<std::string>{"/api/next", "/api/prev"}));
		EXPECT_EQ(linesWith("/api/prev"), c.prevLines);
		EXPECT_EQ(log.lines().size(), 1 + c.prevLines.size());
		EXPECT_TRUE(client->snapshot()->connected);
	}
}

// A service that never answers holds the queue until the plug-in closes the
// connection, 10 s after it was sent; the commands that waited more than 3 s
// by then are dropped, with one line for all of them, and a command given
// shortly before goes.
TEST_F(Hostile, AServiceThatNeverAnswersHoldsTheQueueForTenSeconds)
{
	service.setBehaviour(answer(stateOfSize(300)));
	service.setCommandBehaviour(behave(Mode::Hang));
	auto client = connectedTo(service);

	for (const char *path : {"/api/next", "/api/prev", "/api/flash", "/api/timer/toggle"}) {
		EXPECT_TRUE(client->postCommand(QString::fromLatin1(path), {}));
	}
	ASSERT_TRUE(waitUntil([&] { return !requestsTo(service, "POST").isEmpty(); }, outcomeWaitMs));
	QElapsedTimer sinceNext;
	sinceNext.start();
	ASSERT_TRUE(waitUntil([&] { return !log.lines().empty(); }, outcomeWaitMs));
	EXPECT_EQ(linesWith("/api/next"),
		  std::vector<std::string>{"[qel-for-obs] /api/next: no answer within 2 s; it may have been applied"});

	// Given 1.5 s before the queue is free: it has not waited 3 s by then.
	runFor(int(std::max<qint64>(0, 8500 - sinceNext.elapsed())));
	EXPECT_EQ(requestsTo(service, "POST").size(), 1);
	EXPECT_TRUE(client->postCommand(QStringLiteral("/api/timer/adjust"), delta(1)));
	ASSERT_TRUE(waitUntil([&] { return requestsTo(service, "POST").size() == 2; }, 4 * outcomeWaitMs));
	runFor(500);

	const auto posts = requestsTo(service, "POST");
	EXPECT_EQ(pathsOf(posts), (std::vector<std::string>{"/api/next", "/api/timer/adjust"}));
	EXPECT_GE(posts[1].atMs - posts[0].atMs, 9500);
	EXPECT_EQ(linesWith("dropped"),
		  std::vector<std::string>{"[qel-for-obs] 3 commands dropped, not sent within 3 s of being given"});
	EXPECT_EQ(log.lines().size(), 2u);
}

// Commands given for one service never go to it after the operator pointed
// the plug-in elsewhere, and never follow to the new one.
TEST_F(Hostile, NewSettingsDropCommandsGivenUnderTheOldOnes)
{
	ASSERT_NO_FATAL_FAILURE(holdCommandsWithAnotherServiceReady());
	auto client = connectedTo(service);

	for (int i = 1; i <= 6; ++i) {
		EXPECT_TRUE(client->postCommand(QStringLiteral("/api/timer/adjust"), delta(i)));
	}
	ASSERT_TRUE(waitUntil([&] { return !requestsTo(service, "POST").isEmpty(); }, outcomeWaitMs));
	client->applySettings(settings(another));
	EXPECT_EQ(linesWith("dropped"),
		  std::vector<std::string>{
			  "[qel-for-obs] 5 commands dropped, given before the connection settings changed"});

	EXPECT_TRUE(client->postCommand(QStringLiteral("/api/timer/adjust"), delta(100)));
	ASSERT_TRUE(waitUntil([&] { return !requestsTo(another, "POST").isEmpty(); }, outcomeWaitMs));
	runFor(qel::requestDeadlineMs + 500);
	EXPECT_EQ(deltasTaken(service), std::vector<int>{1});
	EXPECT_EQ(deltasTaken(another), std::vector<int>{100});
	// The abandoned command tells nothing about the old service.
	EXPECT_EQ(log.lines().size(), 1u);
}

// A command held open past its 2 s is given up with the settings it was
// given under: the queue is free for the new service at once, and nothing of
// the old command is heard of again.
TEST_F(Hostile, NewSettingsFreeTheQueueFromAHeldCommand)
{
	ASSERT_NO_FATAL_FAILURE(holdCommandsWithAnotherServiceReady());
	auto client = connectedTo(service);

	EXPECT_TRUE(client->postCommand(QStringLiteral("/api/next"), {}));
	ASSERT_TRUE(waitUntil([&] { return !requestsTo(service, "POST").isEmpty(); }, outcomeWaitMs));
	QElapsedTimer sinceNext;
	sinceNext.start();
	ASSERT_TRUE(waitUntil([&] { return !log.lines().empty(); }, outcomeWaitMs));
	client->applySettings(settings(another));
	EXPECT_TRUE(client->postCommand(QStringLiteral("/api/flash"), {}));
	// Far sooner than the old command's connection would have been closed.
	ASSERT_TRUE(waitUntil([&] { return !requestsTo(another, "POST").isEmpty(); }, 5000));
	EXPECT_LT(sinceNext.elapsed(), qint64(qel::CommandQueue::holdMs));

	runFor(int(std::max<qint64>(0, qel::CommandQueue::holdMs + 1000 - sinceNext.elapsed())));
	EXPECT_EQ(pathsOf(requestsTo(service, "POST")), std::vector<std::string>{"/api/next"});
	EXPECT_EQ(pathsOf(requestsTo(another, "POST")), std::vector<std::string>{"/api/flash"});
	EXPECT_EQ(log.lines().size(), 1u);
}

// A flood of commands past the queue's room: each one is refused (and says
// so to its caller), and the log gets one line at once and then one a second
// with the count, not one line per refusal.
TEST_F(Hostile, RefusalsAreLoggedOnceASecondWithACount)
{
	service.setBehaviour(answer(stateOfSize(300)));
	service.setCommandBehaviour(behave(Mode::Hang));
	auto client = connectedTo(service);

	int accepted = 0;
	for (int i = 0; i < 1 + int(qel::CommandQueue::maxWaiting); ++i) {
		accepted += client->postCommand(QStringLiteral("/api/flash"), {});
	}
	EXPECT_EQ(accepted, 1 + int(qel::CommandQueue::maxWaiting));
	for (int i = 0; i < 1000; ++i) {
		EXPECT_FALSE(client->postCommand(QStringLiteral("/api/flash"), {}));
	}
	EXPECT_EQ(linesWith("refused"),
		  std::vector<std::string>{"[qel-for-obs] /api/flash: refused, 64 commands are already waiting"});
	ASSERT_TRUE(waitUntil([&] { return linesWith("refused").size() == 2; }, 10000));
	EXPECT_EQ(linesWith("refused")[1], "[qel-for-obs] 999 more commands refused in the last second, 64 commands "
					   "were already waiting");
	runFor(1500);
	EXPECT_EQ(linesWith("refused").size(), 2u);
}

// Hide messages hides every message on show, however many more than the
// queue holds, in the order shown.
TEST_F(Hostile, HideMessagesHidesEveryMessageOnShow)
{
	constexpr int shown = 100;
	service.setBehaviour(answer(qel::test::stateWithMessages(shown)));
	service.setCommandBehaviour(answer("{}"));
	auto client = connectedTo(service);
	ASSERT_EQ(client->snapshot()->messages.size(), size_t(shown));

	std::vector<std::string> ids;
	for (const qel::Message &message : client->snapshot()->messages) {
		ids.push_back(message.id);
	}
	client->hideMessages(ids);
	ASSERT_TRUE(waitUntil([&] { return requestsTo(service, "POST").size() >= shown; }, 60000));
	runFor(200);
	const auto posts = requestsTo(service, "POST");
	ASSERT_EQ(posts.size(), shown);
	for (int i = 0; i < shown; ++i) {
		EXPECT_EQ(posts[i].path, "/api/message/hide");
		EXPECT_EQ(QJsonDocument::fromJson(posts[i].body)["args"]["messageId"].toString(),
			  QStringLiteral("m%1").arg(i));
	}
	EXPECT_TRUE(log.lines().empty());
}

// The queue tells its owner of every reply, failed or not, so that the state
// is asked for again at once (the client's poll after a command).
TEST_F(Hostile, TheQueueTellsOfEveryReply)
{
	service.setCommandBehaviour(answer("{}"));
	qel::ServiceTransport transport;
	int replies = 0;
	qel::CommandQueue queue(transport, [&] { ++replies; });
	for (const LinkSettings &to : {settings(service), LinkSettings{"127.0.0.1", 1, key}}) {
		replies = 0;
		for (int i = 0; i < 3; ++i) {
			ASSERT_TRUE(queue.reserve(QStringLiteral("/api/flash")));
			queue.push(to, QStringLiteral("/api/flash"), {}, qel::steadyNowMs());
		}
		ASSERT_TRUE(waitUntil([&] { return replies == 3; }, 3 * outcomeWaitMs));
	}
	EXPECT_EQ(requestsTo(service, "POST").size(), 3);
}

TEST_F(Hostile, NewSettingsEndTheRequestToTheOldOnes)
{
	service.setBehaviour(behave(Mode::Hang));
	HostileServer other;
	ASSERT_TRUE(other.listen());
	other.setBehaviour(answer(stateOfSize(300)));

	auto client = pointedAt(service);
	ASSERT_TRUE(waitUntil([&] { return requestsTo(service, "GET").size() == 1; }, outcomeWaitMs));
	std::vector<std::shared_ptr<const qel::Snapshot>> published;
	QObject::connect(client.get(), &Client::changed, [&] { published.push_back(client->snapshot()); });

	// To another service: asked at once, and nothing from the hanging one's
	// poll is ever published.
	client->applySettings(settings(other));
	ASSERT_TRUE(waitUntil([&] { return !other.requests().isEmpty(); }, outcomeWaitMs));
	runFor(qel::requestDeadlineMs + 500);
	// Where it is connecting, then the new service's answers only.
	ASSERT_GE(published.size(), 2u);
	EXPECT_EQ(published.front()->error, qel::connectingText(settings(other)));
	for (size_t i = 1; i < published.size(); ++i) {
		EXPECT_TRUE(published[i]->connected) << published[i]->error;
	}

	// Back to the hanging one, then the key taken away while its poll is out:
	// "not set up" at once, and nothing from that poll ever after.
	client->applySettings(settings(service));
	ASSERT_TRUE(waitUntil([&] { return requestsTo(service, "GET").size() == 2; }, outcomeWaitMs));
	published.clear();
	client->applySettings(settings(service, ""));
	ASSERT_EQ(published.size(), 1u);
	runFor(qel::requestDeadlineMs + 500);
	for (const auto &snapshot : published) {
		EXPECT_EQ(snapshot->error, qel::notSetUpText);
	}
}

TEST_F(Hostile, OutstandingCommandsDieWithTheClient)
{
	service.setBehaviour(answer(stateOfSize(300)));
	service.setCommandBehaviour(behave(Mode::Hang));
	auto client = connectedTo(service);
	client->postCommand(QStringLiteral("/api/next"), {});
	ASSERT_TRUE(waitUntil([&] { return !requestsTo(service, "POST").isEmpty(); }, outcomeWaitMs));
	// A hotkey's call on its way over, and the client goes before it lands.
	client->queueCommand(QStringLiteral("/api/flash"));
	client.reset();
	runFor(qel::requestDeadlineMs + 500);
	EXPECT_TRUE(log.lines().empty());
	for (const HostileRequest &r : requestsTo(service, "POST")) {
		EXPECT_EQ(r.path, "/api/next");
	}
}
