// SPDX-License-Identifier: GPL-2.0-or-later
// Latency from a command's reply to the next state request reaching the
// service, over loopback: the client polls after every command reply, so the
// dock shows the command's effect without waiting for the next tick; at once
// when the last poll ended at least Client::minPollGapMs before, else at that
// moment. Both cases: the command given right after a state reply, and given
// once the gap has passed. The simulator answers a command at once, so the
// time from the command's arrival to the next state request's arrival is that
// latency plus the simulator's own handling.
#include "client/client.hpp"
#include "simulator.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Latencies {
	double median = 0;
	double p90 = 0;
	double max = 0;
	bool complete = false;
};

// Rounds of one command each, given givenAfterMs after a state reply.
Latencies measure(QCoreApplication &app, qel::sim::Simulator &sim, int givenAfterMs, int rounds)
{
	qel::Client client;
	client.applySettings({"127.0.0.1", sim.port(), "demo-operator-key"});

	QElapsedTimer clock;
	clock.start();
	std::vector<double> latenciesMs;
	qint64 commandAt = -1;
	bool waitingForIdle = true;

	const auto recorded = QObject::connect(&sim, &qel::sim::Simulator::requestRecorded, [&] {
		const auto last = sim.requests().back();
		if (last.method == "POST") {
			commandAt = clock.nsecsElapsed();
		} else if (commandAt >= 0) {
			latenciesMs.push_back((clock.nsecsElapsed() - commandAt) / 1e6);
			commandAt = -1;
			waitingForIdle = true;
		}
	});
	// givenAfterMs after the last state reply (no poll in flight), the next
	// command goes out; a reply meanwhile, such as the tick's, starts the wait anew.
	QTimer given;
	given.setSingleShot(true);
	given.setTimerType(Qt::PreciseTimer);
	QObject::connect(&given, &QTimer::timeout, &client, [&] {
		waitingForIdle = false;
		client.postCommand(QStringLiteral("/api/flash"), {});
	});
	QObject::connect(&client, &qel::Client::changed, &client, [&] {
		if (!waitingForIdle || !client.snapshot()->connected) {
			return;
		}
		if (static_cast<int>(latenciesMs.size()) >= rounds) {
			app.quit();
			return;
		}
		given.start(givenAfterMs);
	});
	QTimer::singleShot(120000, &app, &QCoreApplication::quit);
	app.exec();
	QObject::disconnect(recorded);

	Latencies out;
	if (static_cast<int>(latenciesMs.size()) < rounds) {
		std::fprintf(stderr, "only %zu rounds finished\n", latenciesMs.size());
		return out;
	}
	std::sort(latenciesMs.begin(), latenciesMs.end());
	out.median = latenciesMs[rounds / 2];
	out.p90 = latenciesMs[rounds * 9 / 10];
	out.max = latenciesMs.back();
	out.complete = true;
	return out;
}

} // namespace

int main(int argc, char **argv)
{
	QCoreApplication app(argc, argv);
	qel::sim::Simulator sim;
	if (!sim.listen()) {
		std::fprintf(stderr, "the simulator cannot listen\n");
		return 1;
	}
	constexpr int rounds = 100;
	const int gap = qel::Client::minPollGapMs;
	for (const int givenAfterMs : {0, gap + 50}) {
		const Latencies l = measure(app, sim, givenAfterMs, rounds);
		if (!l.complete) {
			return 1;
		}
		std::printf("command reply -> next state request, %d commands on loopback, each given %d ms after a "
			    "state reply: median %.3f ms, p90 %.3f ms, max %.3f ms\n",
			    rounds, givenAfterMs, l.median, l.p90, l.max);
	}
	return 0;
}
