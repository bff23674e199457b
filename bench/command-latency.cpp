// SPDX-License-Identifier: GPL-2.0-or-later
// Latency from a command's reply to the next state request reaching the
// service, over loopback: the client polls at once after every command reply,
// so the dock shows the command's effect without waiting for the next tick.
// The simulator answers a command at once, so the time from the command's
// arrival to the next state request's arrival is that latency plus the
// simulator's own handling.
#include "client/client.hpp"
#include "simulator.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
	QCoreApplication app(argc, argv);
	qel::sim::Simulator sim;
	if (!sim.listen()) {
		std::fprintf(stderr, "the simulator cannot listen\n");
		return 1;
	}
	qel::Client client;
	client.applySettings({"127.0.0.1", sim.port(), "demo-operator-key"});

	constexpr int rounds = 100;
	QElapsedTimer clock;
	clock.start();
	std::vector<double> latenciesMs;
	qint64 commandAt = -1;
	bool waitingForIdle = true;

	QObject::connect(&sim, &qel::sim::Simulator::requestRecorded, [&] {
		const auto last = sim.requests().back();
		if (last.method == "POST") {
			commandAt = clock.nsecsElapsed();
		} else if (commandAt >= 0) {
			latenciesMs.push_back((clock.nsecsElapsed() - commandAt) / 1e6);
			commandAt = -1;
			waitingForIdle = true;
		}
	});
	// After each state reply (no poll in flight), the next command goes out.
	QObject::connect(&client, &qel::Client::changed, [&] {
		if (!waitingForIdle || !client.snapshot()->connected) {
			return;
		}
		if (static_cast<int>(latenciesMs.size()) >= rounds) {
			app.quit();
			return;
		}
		waitingForIdle = false;
		client.postCommand(QStringLiteral("/api/flash"), {});
	});
	QTimer::singleShot(120000, &app, &QCoreApplication::quit);
	app.exec();

	if (latenciesMs.size() < rounds) {
		std::fprintf(stderr, "only %zu rounds finished\n", latenciesMs.size());
		return 1;
	}
	std::sort(latenciesMs.begin(), latenciesMs.end());
	std::printf("command reply -> next state request, %d commands on loopback: median %.3f ms, p90 %.3f ms, "
		    "max %.3f ms\n",
		    rounds, latenciesMs[rounds / 2], latenciesMs[rounds * 9 / 10], latenciesMs.back());
	return 0;
}
