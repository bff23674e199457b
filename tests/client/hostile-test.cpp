// The client against a service that misbehaves the way a device on a show's
// network can: it drips, floods, stalls, redirects or answers slowly. Whatever
// it does, the operator sees the truth within the deadline, the key goes
// nowhere else, memory stays bounded and polling goes on.
#include "client/client.hpp"
#include "hostile-server.hpp"
#include "log-capture.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QJsonDocument>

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

const char *const key = "demo-operator-key";
// A first outcome must come within the deadline, plus room for a busy machine.
constexpr int outcomeWaitMs = qel::requestDeadlineMs + 1500;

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

	HostileServer service;
	HostileServer elsewhere;
	qel::test::LogCapture log;
};

} // namespace

TEST_F(Hostile, StateRepliesThatMisbehave)
{
	const std::string tooLarge = qel::tooLargeText;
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
		{"a body dripping one byte at a time", drip, unreachable(service)},
		{"headers, then a stalled body", behave(Mode::HeadersThenStall, 200, stateOfSize(400)),
		 unreachable(service)},
		{"a body without end", behave(Mode::Endless), tooLarge},
		{"a valid state past the cap", answer(stateOfSize(2 * qel::stateReplyLimit)), tooLarge},
		{"a valid state just within the cap", answer(stateOfSize(qel::stateReplyLimit - 1024)), ""},
		{"302 to another host", away302, "QEL answered 302."},
		{"307 to another host", away307, "QEL answered 307."},
		{"a redirect loop on the same host", loop, "QEL answered 302."},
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
		// What the server could push is bounded by the cap, not by its will.
		EXPECT_LT(service.bodyBytesSent() - sentBefore, 16 * qel::stateReplyLimit);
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
		{"a dripping reply", drip, "[qel-for-obs] /api/next: " + unreachable(service)},
		{"a refusal over several lines", behave(Mode::Answer, 403, multiLine),
		 "[qel-for-obs] /api/next: Line one Line two [qel-for-obs] loaded, version 9"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		service.setCommandBehaviour(c.behaviour);
		auto client = pointedAt(service);
		ASSERT_TRUE(waitUntil([&] { return client->snapshot()->connected; }, outcomeWaitMs));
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

// A burst of commands against a service that takes its time with each: they
// go in order, a few at once; the ones past the queue's room are refused
// aloud; none is lost to time spent waiting here; and the clock stays live.
TEST_F(Hostile, SlowCommandsQueueInOrderAndNeverStarveThePoll)
{
	service.setBehaviour(answer(stateOfSize(300)));
	service.setCommandBehaviour(answer("{}", 300));
	auto client = pointedAt(service);
	ASSERT_TRUE(waitUntil([&] { return client->snapshot()->connected; }, outcomeWaitMs));

	const int accepted = qel::CommandQueue::maxInFlight + int(qel::CommandQueue::maxWaiting);
	const int refused = 3;
	for (int i = 0; i < accepted + refused; ++i) {
		client->postCommand(QStringLiteral("/api/timer/adjust"),
				    QJsonObject{{QStringLiteral("deltaMs"), i + 1}});
	}
	EXPECT_EQ(log.lines().size(), size_t(refused));
	for (const auto &[level, line] : log.lines()) {
		EXPECT_EQ(level, LOG_WARNING);
		EXPECT_NE(line.find("/api/timer/adjust: dropped"), std::string::npos) << line;
	}
	runFor(150);
	EXPECT_EQ(int(requestsTo(service, "POST").size()), qel::CommandQueue::maxInFlight);

	std::vector<std::string> errors;
	QObject::connect(client.get(), &Client::changed, [&] { errors.push_back(client->snapshot()->error); });
	const int statesBefore = int(requestsTo(service, "GET").size());
	ASSERT_TRUE(waitUntil([&] { return requestsTo(service, "POST").size() == accepted; }, 20000));
	runFor(400);
	// The poll kept its cadence beside them and never failed.
	EXPECT_GE(int(requestsTo(service, "GET").size()) - statesBefore, accepted / qel::CommandQueue::maxInFlight);
	for (const std::string &error : errors) {
		EXPECT_EQ(error, "");
	}
	EXPECT_EQ(log.lines().size(), size_t(refused)); // no command failed
	// Sent in order: a batch may overtake itself on the wire, never the next.
	const auto posts = requestsTo(service, "POST");
	for (qsizetype i = 0; i < posts.size(); ++i) {
		const int delta = QJsonDocument::fromJson(posts[i].body)["args"]["deltaMs"].toInt();
		EXPECT_LE(std::abs(delta - 1 - int(i)), qel::CommandQueue::maxInFlight - 1) << i;
	}
}

// The next snapshot shows a command's effect: a state request follows every
// command reply at once, not on the next tick.
TEST_F(Hostile, AStateRequestFollowsEveryCommandReply)
{
	constexpr int commandMs = 300;
	service.setBehaviour(answer(stateOfSize(300)));
	service.setCommandBehaviour(answer("{}", commandMs));
	auto client = pointedAt(service);
	ASSERT_TRUE(waitUntil([&] { return client->snapshot()->connected; }, outcomeWaitMs));

	for (int i = 0; i < 8; ++i) {
		SCOPED_TRACE(i);
		const qsizetype before = requestsTo(service, "POST").size();
		client->postCommand(QStringLiteral("/api/flash"), {});
		ASSERT_TRUE(waitUntil([&] { return requestsTo(service, "POST").size() > before; }, 2000));
		const qint64 repliedAt = requestsTo(service, "POST").constLast().atMs + commandMs;
		ASSERT_TRUE(waitUntil(
			[&] {
				const auto states = requestsTo(service, "GET");
				return !states.isEmpty() && states.constLast().atMs >= repliedAt;
			},
			2000));
		qint64 firstAfter = -1;
		for (const HostileRequest &r : requestsTo(service, "GET")) {
			if (r.atMs >= repliedAt) {
				firstAfter = r.atMs;
				break;
			}
		}
		// A tick would come up to 500 ms later; the poll after the reply at once.
		EXPECT_LE(firstAfter - repliedAt, 150);
	}
}

TEST_F(Hostile, NewSettingsEndTheRequestToTheOldOnes)
{
	service.setBehaviour(behave(Mode::Hang));
	HostileServer other;
	ASSERT_TRUE(other.listen());
	other.setBehaviour(answer(stateOfSize(300)));

	auto client = pointedAt(service);
	ASSERT_TRUE(waitUntil([&] { return requestsTo(service, "GET").size() == 1; }, 2000));
	std::vector<std::shared_ptr<const qel::Snapshot>> published;
	QObject::connect(client.get(), &Client::changed, [&] { published.push_back(client->snapshot()); });

	// To another service: asked at once, not after the hanging one gives up.
	client->applySettings(settings(other));
	ASSERT_TRUE(waitUntil([&] { return !other.requests().isEmpty(); }, 1000));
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
	ASSERT_TRUE(waitUntil([&] { return requestsTo(service, "GET").size() == 2; }, 1000));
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
	auto client = pointedAt(service);
	ASSERT_TRUE(waitUntil([&] { return client->snapshot()->connected; }, outcomeWaitMs));
	client->postCommand(QStringLiteral("/api/next"), {});
	ASSERT_TRUE(waitUntil([&] { return !requestsTo(service, "POST").isEmpty(); }, 2000));
	// A hotkey's call on its way over, and the client goes before it lands.
	client->queueCommand(QStringLiteral("/api/flash"));
	client.reset();
	runFor(qel::requestDeadlineMs + 500);
	EXPECT_TRUE(log.lines().empty());
	for (const HostileRequest &r : requestsTo(service, "POST")) {
		EXPECT_EQ(r.path, "/api/next");
	}
}
