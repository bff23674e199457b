// SPDX-License-Identifier: GPL-2.0-or-later
// The service named by a host name, on a network whose name server takes
// queries and never answers: every look-up then lasts the resolver's whole
// time-out. Polls still fail within their deadline, the threads do not pile
// up, and neither deleting the client (as OBS's exit does) nor closing the
// setup dialog waits for a look-up. Runs under with-silent-names.sh.
#include "client/client.hpp"
#include "common/module-text.hpp"
#include "dock/dock.hpp"
#include "hostile-server.hpp"
#include "modal-dialog.hpp"
#include "silent-name-server.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

using qel::Client;
using qel::test::runFor;
using qel::test::SilentNameServer;
using qel::test::waitUntil;

namespace {

const char *const silentHost = "qel-silent.lan";
constexpr int silentPort = 7700;
const char *const cannotReach = "Cannot reach QEL at qel-silent.lan:7700.";
// What ending a transport, a check or OBS itself may take, whatever the
// resolver does.
constexpr long long endsWithinMs = 100;

int threadCount()
{
	const std::filesystem::directory_iterator tasks("/proc/self/task");
	return int(std::distance(std::filesystem::begin(tasks), std::filesystem::end(tasks)));
}

template<typename F> long long msToRun(F &&run)
{
	const auto start = std::chrono::steady_clock::now();
	run();
	return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

class SilentNames : public testing::Test {
protected:
	void SetUp() override
	{
		if (qgetenv("QEL_SILENT_NAMES") != "1") {
			GTEST_SKIP() << "needs with-silent-names.sh";
		}
		ASSERT_TRUE(dns.listen());
	}

	SilentNameServer dns;
};

} // namespace

TEST_F(SilentNames, PollsFailWithinTheDeadlineAndDeletingTheClientNeverWaits)
{
	auto client = std::make_unique<Client>();
	const auto sent = std::chrono::steady_clock::now();
	client->applySettings({silentHost, silentPort, "key"});
	ASSERT_TRUE(waitUntil([&] { return client->snapshot()->error == cannotReach; }, 10000))
		<< client->snapshot()->error;
	const auto failedAfter =
		std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
	// The deadline is the transport's; the slack is a busy machine's.
	EXPECT_LE(failedAfter, qel::requestDeadlineMs + 1000);
	// The name was asked for, of the server that never answers.
	EXPECT_TRUE(waitUntil([&] { return dns.queries() > 0; }, 5000));

	// A poll is out again, its look-up hanging, when OBS quits.
	runFor(800);
	const long long deleting = msToRun([&] { client.reset(); });
	std::printf("deleting the client took %lld ms\n", deleting);
	EXPECT_LE(deleting, endsWithinMs);
}

TEST_F(SilentNames, ThreadsStayBoundedOverAMinuteOfPolling)
{
	const int before = threadCount();
	Client client;
	int failures = 0;
	QObject::connect(&client, &Client::changed, [&] { failures += client.snapshot()->error == cannotReach; });
	client.applySettings({silentHost, silentPort, "key"});
	int most = before;
	for (int i = 0; i < 240; ++i) {
		runFor(250);
		most = std::max(most, threadCount());
	}
	std::printf("threads: %d before the client, at most %d while it polled, %d failed polls\n", before, most,
		    failures);
	// The transport's own thread and at most one look-up at a time.
	EXPECT_LE(most, before + 2);
	// Polling went on throughout, one failure about every 2.5 s.
	EXPECT_GE(failures, 12);
	EXPECT_GT(dns.queries(), 0);
}

// What needs no name server goes on working beside it: an address, and the
// names of the hosts file (an IPv6 one among them), with no query sent.
TEST_F(SilentNames, AddressesAndTheHostsFileServeWhileTheNameServerIsSilent)
{
	qel::test::Behaviour state;
	state.body = qel::test::stateOfSize(300);
	qel::test::HostileServer four;
	ASSERT_TRUE(four.listen());
	four.setBehaviour(state);
	qel::test::HostileServer six;
	const bool sixListens = six.listen(QHostAddress::LocalHostIPv6);
	six.setBehaviour(state);

	{
		// Leaving a name whose look-up hangs for an address: no waiting.
		Client client;
		client.applySettings({silentHost, silentPort, "key"});
		ASSERT_TRUE(waitUntil([&] { return dns.queries() > 0; }, 5000));
		client.applySettings({"127.0.0.1", four.port(), "key"});
		EXPECT_TRUE(waitUntil([&] { return client.snapshot()->connected; }, 5000)) << client.snapshot()->error;
	}

	struct Case {
		const char *host;
		qel::test::HostileServer &service;
	};
	std::vector<Case> cases{{"qel-show.lan", four}};
	if (sixListens) {
		cases.push_back({"qel-show6.lan", six});
	}
	const int queriesBefore = dns.queries();
	for (const Case &c : cases) {
		SCOPED_TRACE(c.host);
		Client client;
		client.applySettings({c.host, c.service.port(), "key"});
		ASSERT_TRUE(waitUntil([&] { return client.snapshot()->connected; }, 5000)) << client.snapshot()->error;
		const auto requests = c.service.requests();
		ASSERT_FALSE(requests.isEmpty());
		EXPECT_EQ(requests.constLast().header("Host"),
			  QByteArray(c.host) + ":" + QByteArray::number(c.service.port()));
	}
	EXPECT_EQ(dns.queries(), queriesBefore);
	if (!sixListens) {
		GTEST_SKIP() << "no IPv6 loopback here; the IPv6 name was not tried";
	}
}

TEST_F(SilentNames, ClosingTheSetupDialogAndQuittingNeverWait)
{
	Client *client = Client::instance();
	ASSERT_NE(client, nullptr);
	client->applySettings({silentHost, silentPort, "key"});
	auto dock = std::make_unique<qel::Dock>();
	auto *settingsButton = dock->findChild<QPushButton *>("settingsButton");
	ASSERT_NE(settingsButton, nullptr);

	bool checked = false;
	long long deleting = -1;
	// Whatever happens in there, nothing is left waiting in the modal loop.
	qel::test::withModalDialog(
		*settingsButton,
		[&](QDialog &dialog) {
			// The dialog checks the saved link as it opens; that check waits
			// for the name when the dialog goes.
			auto *label = dialog.findChild<QLabel *>("checkLabel");
			checked = label && label->text() == QString::fromUtf8(qel::moduleText("Setup.Checking"));
			runFor(500);
			deleting = msToRun([&] { delete &dialog; });
		},
		20000);
	EXPECT_TRUE(checked);
	std::printf("deleting the setup dialog took %lld ms\n", deleting);
	EXPECT_GE(deleting, 0);
	EXPECT_LE(deleting, endsWithinMs);
	EXPECT_GT(dns.queries(), 0);

	// Then OBS quits: the dock goes, then the client, at unload.
	dock.reset();
	const long long quitting = msToRun([] { Client::destroyInstance(); });
	std::printf("destroying the module's client took %lld ms\n", quitting);
	EXPECT_LE(quitting, endsWithinMs);
}
