// SPDX-License-Identifier: GPL-2.0-or-later
// The longest stall of the user-interface thread around each poll, when the
// service answers with a state of a given size. A 1 ms timer on that thread
// stands in for everything else OBS runs there (the dock, the video preview's
// repaints): the gap between two of its firings is the stall. The service
// runs on threads of its own, so only the client's work lands here.
#include "client/client.hpp"
#include "hostile-server.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Stalls {
	double medianMs = 0; // of each poll's longest gap
	double maxMs = 0;
	int polls = 0;
};

Stalls measure(qint64 stateBytes, int seconds)
{
	qel::test::HostileServer server;
	qel::test::Behaviour answer;
	answer.body = qel::test::stateOfSize(stateBytes);
	server.setBehaviour(answer);
	server.listen();
	const quint16 port = server.port();

	std::vector<double> perPoll;
	double current = 0;
	QElapsedTimer sinceLast;
	QTimer probe;
	probe.setTimerType(Qt::PreciseTimer);
	probe.setInterval(1);
	QObject::connect(&probe, &QTimer::timeout, [&] {
		current = std::max(current, sinceLast.nsecsElapsed() / 1e6);
		sinceLast.restart();
	});
	{
		qel::Client client;
		client.applySettings({"127.0.0.1", port, "bench-key"});
		QObject::connect(&client, &qel::Client::changed, [&] {
			if (!client.snapshot()->connected) {
				std::fprintf(stderr, "not connected: %s\n", client.snapshot()->error.c_str());
			}
			perPoll.push_back(current);
			current = 0;
		});
		sinceLast.start();
		probe.start();
		QEventLoop loop;
		QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
		loop.exec();
		probe.stop();
	}

	Stalls out;
	// The first poll pays for the transport's set-up; the steady state is what matters.
	if (perPoll.size() > 1) {
		perPoll.erase(perPoll.begin());
	}
	out.polls = int(perPoll.size());
	if (!perPoll.empty()) {
		out.maxMs = *std::max_element(perPoll.begin(), perPoll.end());
		std::nth_element(perPoll.begin(), perPoll.begin() + perPoll.size() / 2, perPoll.end());
		out.medianMs = perPoll[perPoll.size() / 2];
	}
	return out;
}

} // namespace

int main(int argc, char **argv)
{
	QCoreApplication app(argc, argv);
	const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
	const struct {
		const char *label;
		qint64 bytes;
	} cases[] = {
		{"2 KiB state (baseline)", 2 * 1024},
		{"1 MiB state (the cap)", qel::stateReplyLimit - 1024},
	};
	std::printf("Longest stall of the user-interface thread per poll, %d s each (1 ms probe timer)\n", seconds);
	for (const auto &c : cases) {
		const Stalls s = measure(c.bytes, seconds);
		std::printf("  %-24s median %.2f ms, max %.2f ms over %d polls\n", c.label, s.medianMs, s.maxMs,
			    s.polls);
	}
	return 0;
}
