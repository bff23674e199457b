// SPDX-License-Identifier: GPL-2.0-or-later
#include "client/client.hpp"
#include "simulator-fixture.hpp"

#include <gtest/gtest.h>

#include <QElapsedTimer>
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
using qel::test::stateRequests;
using qel::test::waitUntil;

namespace {

using qel::test::outcomeWaitMs;

const char *const key = qel::test::demoKey;

using ClientTest = qel::test::SimulatorTest;

} // namespace

TEST_F(ClientTest, StateRequestOnTheWire)
{
	auto client = clientFor(simSettings());
	ASSERT_TRUE(waitUntil([&] { return client->snapshot()->connected; }, outcomeWaitMs));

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

	const QUrl url = client->buildRequest(QStringLiteral("/api/state")).url;
	EXPECT_EQ(url.toString(), QStringLiteral("http://127.0.0.1:%1/api/state").arg(sim.port()));
}

TEST_F(ClientTest, KeyWithControlBytesNeverReachesAHeader)
{
	for (const std::string &bad : {std::string("abc\r\nX-Injected: yes"), std::string("a\nb"), std::string("a\x7f"),
				       std::string("a\0b", 3)}) {
		Client client;
		client.applySettings(simSettings(bad));
		const qel::ServiceRequest request = client.buildRequest(QStringLiteral("/api/state"));
		EXPECT_FALSE(request.hasRawHeader("Authorization"));
		EXPECT_EQ(request.rawHeader("x-qel-client"), "qel-for-obs/1.0.1");
	}
	// A tab is allowed in a header value, so it stays.
	{
		Client client;
		client.applySettings(simSettings("a\tb"));
		EXPECT_EQ(client.buildRequest(QStringLiteral("/api/state")).rawHeader("Authorization"), "Bearer a\tb");
	}

	// On the wire, at a service of its own (a request of the clients above
	// may still arrive here): the request goes without the header and the
	// service's 401 tells the operator the key was not accepted.
	Simulator wire;
	ASSERT_TRUE(wire.listen());
	auto injected = clientFor({"127.0.0.1", wire.port(), "k\r\nX-Injected: yes"});
	const std::string refused =
		"The key was not accepted. Paste a Second operator link from QEL's People and links.";
	ASSERT_TRUE(waitUntil([&] { return injected->snapshot()->receivedAtMs != 0; }, outcomeWaitMs));
	// As in the failure table below: a first poll past its deadline reads "Cannot reach".
	waitUntil([&] { return injected->snapshot()->error == refused; }, outcomeWaitMs);
	EXPECT_EQ(injected->snapshot()->error, refused);
	ASSERT_FALSE(wire.requests().isEmpty());
	for (const auto &r : wire.requests()) {
		EXPECT_EQ(r.header("Authorization"), "");
		EXPECT_EQ(r.header("X-Injected"), "");
	}
}

// The cadence itself is the benchmarks' business; here, polling goes on
// against a fast service and never runs ahead of its 500 ms tick.
TEST_F(ClientTest, PollsAboutTwiceASecondAgainstAFastService)
{
	QElapsedTimer elapsed;
	elapsed.start();
	auto client = clientFor(simSettings());
	ASSERT_TRUE(waitUntil([&] { return stateRequests(sim) >= 6; }, 4 * outcomeWaitMs));
	const qint64 ms = elapsed.elapsed();
	client.reset();
	// One at once and one on the first turn of the event loop, then at most
	// one per tick: a busy machine only makes fewer.
	EXPECT_LE(stateRequests(sim), 3 + ms / 500);
}

TEST_F(ClientTest, NeverTwoStateRequestsAtOnceAgainstASlowService)
{
	Fault slow;
	slow.mode = Fault::Mode::Delay;
	slow.delayMs = 1200;
	sim.setFault(slow);
	auto client = clientFor(simSettings());
	// How many requests the service had seen when each outcome was published:
	// with one request out at a time, never more than outcomes so far.
	std::vector<int> seenAtOutcome;
	QObject::connect(client.get(), &Client::changed, [&] { seenAtOutcome.push_back(stateRequests(sim)); });
	ASSERT_TRUE(waitUntil([&] { return stateRequests(sim) >= 3; }, 4 * outcomeWaitMs));
	client.reset();

	for (size_t k = 0; k < seenAtOutcome.size(); ++k) {
		EXPECT_LE(seenAtOutcome[k], int(k) + 1) << "a request went out before the outcome of the one before it";
	}
	// Every request but perhaps the last one had its outcome published, once.
	const int requests = stateRequests(sim);
	EXPECT_GE(int(seenAtOutcome.size()), requests - 1);
	EXPECT_LE(int(seenAtOutcome.size()), requests);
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

		std::string expected = c.expected;
		if (const size_t at = expected.find('$'); at != std::string::npos) {
			expected.replace(at, 1, "127.0.0.1:" + std::to_string(sim.port()));
		}
		auto client = clientFor(simSettings(c.key));
		ASSERT_TRUE(waitUntil([&] { return client->snapshot()->receivedAtMs != 0; }, outcomeWaitMs));
		// Under a sanitizer on a busy machine a first poll has run past its
		// deadline ("Cannot reach"); a later poll brings the service's answer.
		waitUntil([&] { return client->snapshot()->error == expected; }, outcomeWaitMs);
		const auto snapshot = client->snapshot();
		EXPECT_FALSE(snapshot->connected);
		EXPECT_EQ(snapshot->error, expected);
		EXPECT_FALSE(snapshot->hasLive);
		// Polling goes on after a failure.
		ASSERT_TRUE(waitUntil([&] { return stateRequests(sim) >= 2; }, outcomeWaitMs));
	}
}

TEST_F(ClientTest, RefusedConnectionNamesHostAndPort)
{
	QTcpServer probe;
	ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
	const quint16 closedPort = probe.serverPort();
	probe.close();

	auto client = clientFor({"127.0.0.1", closedPort, key});
	ASSERT_TRUE(waitUntil([&] { return client->snapshot()->receivedAtMs != 0; }, outcomeWaitMs));
	EXPECT_FALSE(client->snapshot()->connected);
	EXPECT_EQ(client->snapshot()->error, "Cannot reach QEL at 127.0.0.1:" + std::to_string(closedPort) + ".");

	// And recovers once the service is back.
	client->applySettings(simSettings());
	ASSERT_TRUE(waitUntil([&] { return client->snapshot()->connected; }, outcomeWaitMs));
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
		QElapsedTimer elapsed;
		elapsed.start();
		// Applying settings polls at once, without waiting for a tick.
		client.applySettings(settings);
		ASSERT_EQ(seen.size(), 1u);
		ASSERT_TRUE(waitUntil([&] { return seen.size() >= 4; }, 4 * outcomeWaitMs));
		// Then the first turn of the event loop, and one per tick, never more.
		EXPECT_LE(qint64(seen.size()), 3 + elapsed.elapsed() / 500);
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
	ASSERT_TRUE(waitUntil([&] { return client.snapshot()->connected; }, outcomeWaitMs));
	EXPECT_GT(client.snapshot()->receivedAtMs, 0);
}

TEST_F(ClientTest, DestroyedWithARequestInFlightRunsNoHandler)
{
	Fault hang;
	hang.mode = Fault::Mode::Hang;
	sim.setFault(hang);
	// The client must go while its request is still out. On a busy machine
	// the request has reached the simulator so late that the deadline
	// passed before the client went, and its failure was rightly published:
	// such a try says nothing of what this test is for, and is made again.
	int published = 0;
	bool goneInFlight = false;
	for (int attempt = 0; attempt < 5 && !goneInFlight; ++attempt) {
		published = 0;
		const int before = stateRequests(sim);
		{
			auto client = clientFor(simSettings());
			QObject::connect(client.get(), &Client::changed, [&] { ++published; });
			ASSERT_TRUE(waitUntil([&] { return stateRequests(sim) == before + 1; }, outcomeWaitMs));
			runFor(200);
			goneInFlight = published == 0;
		}
		// Well past the transfer time-out: the abandoned reply finishes nowhere.
		runFor(2500);
	}
	ASSERT_TRUE(goneInFlight) << "in 5 tries the request's deadline passed before the client went";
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
