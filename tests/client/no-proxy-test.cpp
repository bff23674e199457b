// SPDX-License-Identifier: GPL-2.0-or-later
// The service sits on the show's own network: whatever proxy OBS's
// environment names, every request (poll, command, the dialog's check) goes
// straight to it. Runs under with-own-hosts.sh, where qel-show.lan is
// 127.0.0.1 and no name look-up leaves the machine.
#include "client/client.hpp"
#include "dock/link-check.hpp"
#include "fixtures.hpp"
#include "hostile-server.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <netdb.h>
#include <netinet/in.h>

using qel::test::Behaviour;
using qel::test::HostileRequest;
using qel::test::HostileServer;
using qel::test::waitUntil;

namespace {

using qel::test::outcomeWaitMs;

// Where the system's resolver puts name, as the transport will ask it.
std::vector<QByteArray> resolved(const char *name)
{
	addrinfo hints{};
	hints.ai_family = AF_INET;
	hints.ai_socktype = SOCK_STREAM;
	addrinfo *found = nullptr;
	std::vector<QByteArray> out;
	if (getaddrinfo(name, nullptr, &hints, &found) == 0) {
		for (addrinfo *a = found; a; a = a->ai_next) {
			char text[64] = {};
			getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof(text), nullptr, 0, NI_NUMERICHOST);
			out.push_back(text);
		}
		freeaddrinfo(found);
	}
	return out;
}

} // namespace

TEST(NoProxy, EveryRequestGoesStraightToTheService)
{
	// Outside its namespace the name would be asked of the network's DNS.
	if (qgetenv("QEL_OWN_HOSTS") != "1") {
		GTEST_SKIP() << "needs with-own-hosts.sh";
	}
	ASSERT_EQ(resolved("qel-show.lan"), std::vector<QByteArray>{"127.0.0.1"});

	HostileServer service;
	ASSERT_TRUE(service.listen());
	Behaviour state;
	state.body = qel::test::stateOfSize(300);
	service.setBehaviour(state);
	HostileServer proxy;
	ASSERT_TRUE(proxy.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
	Behaviour proxied;
	proxied.body = qel::test::stateOfSize(300, 600000, "Seen through a proxy");
	proxy.setBehaviour(proxied);

	// What a user's environment may hold; none of it leaves out our host.
	const QByteArray proxyUrl = "http://127.0.0.2:" + QByteArray::number(proxy.port());
	for (const char *name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
		qputenv(name, proxyUrl);
	}
	qunsetenv("no_proxy");
	qunsetenv("NO_PROXY");

	const qel::LinkSettings settings{"qel-show.lan", service.port(), "demo-operator-key"};
	qel::Client client;
	client.applySettings(settings);
	ASSERT_TRUE(waitUntil([&] { return client.snapshot()->connected; }, outcomeWaitMs)) << client.snapshot()->error;
	EXPECT_EQ(client.snapshot()->liveTitle(), "Welcome");
	EXPECT_TRUE(client.postCommand(QStringLiteral("/api/flash"), {}));

	// The key was saved for this very address, so the check may send it.
	qel::LinkCheck check(settings, client.transport());
	QString checked;
	QObject::connect(&check, &qel::LinkCheck::reported, [&](const QString &text) { checked = text; });
	check.start(settings, false);
	ASSERT_TRUE(waitUntil(
		[&] {
			const auto requests = service.requests();
			const bool flashed = std::any_of(requests.begin(), requests.end(), [](const HostileRequest &r) {
				return r.path == "/api/flash";
			});
			return flashed && !checked.isEmpty() && checked != QLatin1String("Setup.Checking");
		},
		outcomeWaitMs));
	EXPECT_FALSE(checked.contains(QLatin1String("Cannot reach"))) << checked.toStdString();

	EXPECT_TRUE(proxy.requests().isEmpty());
	for (const HostileRequest &r : service.requests()) {
		EXPECT_EQ(r.header("Host"), "qel-show.lan:" + QByteArray::number(service.port()));
		EXPECT_EQ(r.header("Authorization"), "Bearer demo-operator-key");
	}
}
