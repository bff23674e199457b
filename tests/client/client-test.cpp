#include "client/client.hpp"
#include "simulator.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QThread>

#include <memory>
#include <string>
#include <vector>

using qel::Client;
using qel::LinkSettings;
using qel::Snapshot;
using qel::sim::Fault;
using qel::sim::Simulator;
using qel::test::runFor;
using qel::test::waitUntil;

namespace {

const char *const key = "demo-operator-key";

class ClientTest : public testing::Test {
protected:
	void SetUp() override { ASSERT_TRUE(sim.listen()); }

	LinkSettings simSettings(const std::string &withKey = key) const { return {"127.0.0.1", sim.port(), withKey}; }

	// A client that starts unconfigured (no module handle, so nothing is
	// read from disk) and then points at the simulator.
	std::unique_ptr<Client> connectedClient(const LinkSettings &settings)
	{
		auto client = std::make_unique<Client>();
		client->applySettings(settings);
		return client;
	}

	Simulator sim;
};

int stateRequests(const Simulator &sim)
{
	int n = 0;
	for (const auto &r : sim.requests()) {
		n += r.path == "/api/state";
	}
	return n;
}

} // namespace

TEST_F(ClientTest, StateRequestOnTheWire)
{
	auto client = connectedClient(simSettings());
	ASSERT_TRUE(waitUntil([&] { return client->snapshot()->connected; }, 3000));

	const auto requests = sim.requests();
	ASSERT_FALSE(requests.isEmpty());
	const auto &r = requests.first();
	EXPECT_EQ(r.method, "GET");
	EXPECT_EQ(r.path, "/api/state");
	EXPECT_EQ(r.query, "");
	EXPECT_EQ(r.header("Host"), "127.0.0.1:" + QByteArray::number(sim.port()));
	EXPECT_EQ(r.header("Authorization"), QByteArray("Bearer ") + key);
	EXPECT_EQ(r.header("x-qel-client"), "qel-for-obs/1.0.1");
	EXPECT_EQ(r.header("Content-Type"), "");
	EXPECT_TRUE(r.body.isEmpty());
	int authorizations = 0;
	for (const auto &[name, value] : r.headers) {
		authorizations += name.compare("authorization", Qt::CaseInsensitive) == 0;
	}
	EXPECT_EQ(authorizations, 1);

	const QUrl url = client->buildRequest(QStringLiteral("/api/state")).url();
	EXPECT_EQ(url.toString(), QStringLiteral("http://127.0.0.1:%1/api/state").arg(sim.port()));
	EXPECT_EQ(client->buildRequest(QStringLiteral("/api/state")).transferTimeoutAsDuration().count(), 2000);
}

TEST_F(ClientTest, KeyWithControlBytesNeverReachesAHeader)
{
	for (const std::string &bad : {std::string("abc\r\nX-Injected: yes"), std::string("a\nb"), std::string("a\x7f"),
				       std::string("a\0b", 3)}) {
		Client client;
		client.applySettings(simSettings(bad));
		const QNetworkRequest request = client.buildRequest(QStringLiteral("/api/state"));
		EXPECT_FALSE(request.hasRawHeader("Authorization"));
		EXPECT_EQ(request.rawHeader("x-qel-client"), "qel-for-obs/1.0.1");
	}
	// A tab is allowed in a header value, so it stays.
	{
		Client client;
		client.applySettings(simSettings("a\tb"));
		EXPECT_EQ(client.buildRequest(QStringLiteral("/api/state")).rawHeader("Authorization"), "Bearer a\tb");
		ASSERT_TRUE(waitUntil([&] { return client.snapshot()->receivedAtMs != 0; }, 3000));
	}
	sim.clearRequests();

	// On the wire: the request goes without the header and the service's 401
	// tells the operator the key was not accepted.
	auto injected = connectedClient(simSettings("k\r\nX-Injected: yes"));
	ASSERT_TRUE(waitUntil([&] { return injected->snapshot()->receivedAtMs != 0; }, 3000));
	EXPECT_EQ(injected->snapshot()->error,
		  "The key was not accepted. Paste a Second operator link from QEL's People and links.");
	for (const auto &r : sim.requests()) {
		EXPECT_EQ(r.header("Authorization"), "");
		EXPECT_EQ(r.header("X-Injected"), "");
	}
}

TEST_F(ClientTest, PollsAboutTwiceASecondAgainstAFastService)
{
	auto client = connectedClient(simSettings());
	runFor(3100);
	client.reset();
	// One at once, then one per 500 ms tick: 7 in 3.1 s, give or take a tick.
	const int n = stateRequests(sim);
	EXPECT_GE(n, 6);
	EXPECT_LE(n, 8);
}

TEST_F(ClientTest, NeverTwoStateRequestsAtOnceAgainstASlowService)
{
	Fault slow;
	slow.mode = Fault::Mode::Delay;
	slow.delayMs = 1200;
	sim.setFault(slow);
	auto client = connectedClient(simSettings());
	int published = 0;
	QObject::connect(client.get(), &Client::changed, [&] { ++published; });
	runFor(4500);
	client.reset();

	const auto requests = sim.requests();
	ASSERT_GE(requests.size(), 3);
	ASSERT_LE(requests.size(), 4);
	for (qsizetype i = 1; i < requests.size(); ++i) {
		const qint64 gap = requests[i].atMs - requests[i - 1].atMs;
		// The next request waits for the reply (1200 ms) and then for the next tick (< 500 ms).
		EXPECT_GE(gap, 1200) << i;
		EXPECT_LE(gap, 1200 + 500 + 250) << i;
	}
	// Every reply but perhaps the last one's was published, once.
	EXPECT_GE(published, requests.size() - 1);
	EXPECT_LE(published, requests.size());
}

struct FailureCase {
	const char *name;
	Fault::Mode mode;
	int status;
	QByteArray body;
	const char *key;
	std::string expected; // "$" stands for "host:port"
};

TEST_F(ClientTest, FailureTexts)
{
	const std::string unreachable = "Cannot reach QEL at $.";
	const std::string keyRefused =
		"The key was not accepted. Paste a Second operator link from QEL's People and links.";
	const std::string keyForbidden = "That key may not run the clock. Use a Second operator link.";
	const FailureCase cases[] = {
		{"hang", Fault::Mode::Hang, 0, "", key, unreachable},
		{"401 from a wrong key", Fault::Mode::None, 0, "", "wrong", keyRefused},
		{"401 bare", Fault::Mode::Status, 401, "", key, keyRefused},
		{"401 with error", Fault::Mode::Status, 401, R"({"error":"nope"})", key, keyRefused},
		{"403 error string", Fault::Mode::Status, 403, R"({"error":"Viewers only."})", key, "Viewers only."},
		// The service's own text is shown only where there is one to read.
		{"403 error number", Fault::Mode::Status, 403, R"({"error":42})", key, keyForbidden},
		{"403 error empty", Fault::Mode::Status, 403, R"({"error":""})", key, keyForbidden},
		{"403 error blank", Fault::Mode::Status, 403, R"({"error":" \t\n\u3000 "})", key, keyForbidden},
		{"403 error of controls only", Fault::Mode::Status, 403, R"({"error":"\u0000\u202e\u0007"})", key,
		 keyForbidden},
		{"403 not JSON", Fault::Mode::Status, 403, "forbidden", key, keyForbidden},
		{"403 without error", Fault::Mode::Status, 403, R"({"message":"x"})", key, keyForbidden},
		{"403 error of many lines", Fault::Mode::Status, 403, R"({"error":"Viewers\nonly.\r\nAsk\u2028us."})",
		 key, "Viewers only. Ask us."},
		{"403 error too long", Fault::Mode::Status, 403, R"({"error":")" + QByteArray(400, 'x') + R"("})", key,
		 std::string(299, 'x') + "\u2026"},
		{"403 error echoing the key", Fault::Mode::Status, 403,
		 R"({"error":"denied: Bearer demo-operator-key, demo-operator-key"})", key,
		 "denied: Bearer ********, ********"},
		{"500", Fault::Mode::Status, 500, R"({"error":"boom"})", key, "QEL answered 500."},
		{"404", Fault::Mode::Status, 404, "", key, "QEL answered 404."},
	};
	for (const FailureCase &c : cases) {
		SCOPED_TRACE(c.name);
		Fault fault;
		fault.mode = c.mode;
		fault.status = c.status;
		fault.body = c.body;
		sim.setFault(fault);
		sim.clearRequests();

		auto client = connectedClient(simSettings(c.key));
		ASSERT_TRUE(waitUntil([&] { return client->snapshot()->receivedAtMs != 0; }, 4000));
		std::string expected = c.expected;
		if (const size_t at = expected.find('$'); at != std::string::npos) {
			expected.replace(at, 1, "127.0.0.1:" + std::to_string(sim.port()));
		}
		const auto snapshot = client->snapshot();
		EXPECT_FALSE(snapshot->connected);
		EXPECT_EQ(snapshot->error, expected);
		EXPECT_FALSE(snapshot->hasLive);
		// Polling goes on after a failure.
		ASSERT_TRUE(waitUntil([&] { return stateRequests(sim) >= 2; }, 4000));
	}
}

TEST_F(ClientTest, RefusedConnectionNamesHostAndPort)
{
	QTcpServer probe;
	ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
	const quint16 closedPort = probe.serverPort();
	probe.close();

	auto client = connectedClient({"127.0.0.1", closedPort, key});
	ASSERT_TRUE(waitUntil([&] { return client->snapshot()->receivedAtMs != 0; }, 3000));
	EXPECT_FALSE(client->snapshot()->connected);
	EXPECT_EQ(client->snapshot()->error, "Cannot reach QEL at 127.0.0.1:" + std::to_string(closedPort) + ".");

	// And recovers once the service is back.
	client->applySettings(simSettings());
	ASSERT_TRUE(waitUntil([&] { return client->snapshot()->connected; }, 3000));
	EXPECT_TRUE(client->snapshot()->error.empty());
	EXPECT_TRUE(client->snapshot()->hasLive);
}

TEST_F(ClientTest, IncompleteSettingsPublishNotSetUpOnEveryTick)
{
	for (const LinkSettings &settings :
	     {LinkSettings{"127.0.0.1", sim.port(), ""}, LinkSettings{"", sim.port(), key}}) {
		Client client;
		std::vector<std::shared_ptr<const Snapshot>> seen;
		QObject::connect(&client, &Client::changed, [&] { seen.push_back(client.snapshot()); });
		// Applying settings polls at once, without waiting for a tick.
		client.applySettings(settings);
		ASSERT_EQ(seen.size(), 1u);
		runFor(1600);
		EXPECT_GE(seen.size(), 3u);
		EXPECT_LE(seen.size(), 5u);
		for (const auto &s : seen) {
			EXPECT_FALSE(s->connected);
			EXPECT_EQ(s->receivedAtMs, 0);
			EXPECT_EQ(s->error, qel::notSetUpText);
		}
	}
	EXPECT_TRUE(sim.requests().isEmpty());
}

TEST_F(ClientTest, StartsWithTheDefaultSnapshotUntilTheFirstReply)
{
	Client client;
	// Nothing is said before the event loop runs; then, with nothing stored,
	// the first poll says "not set up" without waiting for a tick.
	EXPECT_EQ(client.snapshot()->error, "");
	runFor(50);
	EXPECT_EQ(client.snapshot()->error, qel::notSetUpText);
	client.applySettings(simSettings());
	// Until the first outcome, the picture only says where it is going.
	const auto before = client.snapshot();
	EXPECT_FALSE(before->connected);
	EXPECT_EQ(before->error, qel::connectingText(simSettings()));
	ASSERT_TRUE(waitUntil([&] { return client.snapshot()->connected; }, 3000));
	EXPECT_GT(client.snapshot()->receivedAtMs, 0);
}

TEST_F(ClientTest, DestroyedWithARequestInFlightRunsNoHandler)
{
	Fault hang;
	hang.mode = Fault::Mode::Hang;
	sim.setFault(hang);
	int published = 0;
	{
		auto client = connectedClient(simSettings());
		QObject::connect(client.get(), &Client::changed, [&] { ++published; });
		ASSERT_TRUE(waitUntil([&] { return stateRequests(sim) == 1; }, 3000));
		runFor(200);
	}
	// Well past the transfer time-out: the abandoned reply finishes nowhere.
	runFor(2500);
	EXPECT_EQ(published, 0);
}

TEST(ClientInstance, OnlyTheApplicationThreadCreatesItAndOnlyOnce)
{
	Client *fromWorker = reinterpret_cast<Client *>(1);
	std::unique_ptr<QThread> worker(QThread::create([&] { fromWorker = Client::instance(); }));
	worker->start();
	ASSERT_TRUE(worker->wait(5000));
	EXPECT_EQ(fromWorker, nullptr);

	Client *client = Client::instance();
	ASSERT_NE(client, nullptr);
	EXPECT_EQ(Client::instance(), client);
	std::unique_ptr<QThread> reader(QThread::create([&] { fromWorker = Client::instance(); }));
	reader->start();
	ASSERT_TRUE(reader->wait(5000));
	EXPECT_EQ(fromWorker, client);

	Client::destroyInstance();
	EXPECT_EQ(Client::instance(), nullptr); // after unload, never a second one
	Client::destroyInstance();              // and a second unload is harmless
}
