// SPDX-License-Identifier: GPL-2.0-or-later
// The QEL Automation dialog with a long rundown: how long it takes to show,
// what each new state costs the user-interface thread while it is open (one
// title changing on every poll), how long it takes to close, and how long
// it takes to show with the most cues a collection keeps. A 1 ms
// timer on that thread stands in for everything else OBS runs there: the gap
// between two of its firings is the stall. The service runs on threads of its
// own. Each rundown is measured without the dialog first, as the baseline of
// the same run: what the client's own work costs.
//
// Usage: qel-dialog-bench [seconds per phase]
#include "automation/automation-dialog.hpp"
#include "automation/automation.hpp"
#include "client/client.hpp"
#include "hostile-server.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

class NoSwitcher : public qel::SceneSwitcher {
public:
	bool studioMode() override { return false; }
	void showOnProgram(obs_source_t *) override {}
	void showOnPreview(obs_source_t *) override {}
};

// A running state with segments s0 … s<count-1>, s0 live; s0's title names
// the poll, so one title changes on every poll.
QByteArray rundownState(int count, qint64 poll)
{
	QByteArray out =
		R"({"live":{"status":"running","remainingMs":300000,"warningAtMs":60000,"criticalAtMs":15000},)"
		R"("schedule":{"overUnder":"+0:00"},"messages":[],"segments":[)";
	for (int i = 0; i < count; ++i) {
		out += (i ? "," : "") + QByteArray(R"({"id":"s)") + QByteArray::number(i) + R"(","title":")";
		out += i == 0 ? "Opening, take " + QByteArray::number(poll) + R"(","live":true})"
			      : "Segment " + QByteArray::number(i) + R"( of a long rundown","live":false})";
	}
	return out + "]}";
}

// The longest gap between two firings of a 1 ms timer since the last take.
class Probe {
public:
	Probe()
	{
		timer.setTimerType(Qt::PreciseTimer);
		timer.setInterval(1);
		QObject::connect(&timer, &QTimer::timeout, [this] {
			longest = std::max(longest, sinceLast.nsecsElapsed() / 1e6);
			sinceLast.restart();
		});
		sinceLast.start();
		timer.start();
	}
	double take()
	{
		const double out = std::max(longest, sinceLast.nsecsElapsed() / 1e6);
		longest = 0;
		sinceLast.restart();
		return out;
	}

private:
	QTimer timer;
	QElapsedTimer sinceLast;
	double longest = 0;
};

void runFor(int ms)
{
	QEventLoop loop;
	QTimer::singleShot(ms, &loop, &QEventLoop::quit);
	loop.exec();
}

struct Figures {
	double median = 0;
	double p95 = 0;
	double max = 0;
	size_t count = 0;
};

Figures figuresOf(std::vector<double> values)
{
	Figures f;
	// The first poll of a phase pays for what came before it.
	if (values.size() > 1) {
		values.erase(values.begin());
	}
	f.count = values.size();
	if (values.empty()) {
		return f;
	}
	std::sort(values.begin(), values.end());
	f.median = values[values.size() / 2];
	f.p95 = values[std::min(values.size() - 1, values.size() * 95 / 100)];
	f.max = values.back();
	return f;
}

// Per poll for ms: the probe's longest gap, and the time the dialog's own
// handler took (between two handlers of the client's signal, one connected
// before the dialog and one after it).
void measurePolls(qel::Client &client, Probe &probe, int ms, std::vector<double> &stalls,
		  std::vector<double> *handler = nullptr, QElapsedTimer *handlerClock = nullptr)
{
	const auto connection = QObject::connect(&client, &qel::Client::changed, [&] {
		if (handler && handlerClock) {
			handler->push_back(handlerClock->nsecsElapsed() / 1e6);
		}
		stalls.push_back(probe.take());
	});
	runFor(ms);
	QObject::disconnect(connection);
}

void print(const char *what, const Figures &f)
{
	std::printf("    %-46s median %7.2f ms, p95 %7.2f ms, max %7.2f ms (%zu polls)\n", what, f.median, f.p95, f.max,
		    f.count);
}

// Shows the dialog and returns once its window is exposed and its first
// paint is done.
void showAndWait(qel::AutomationDialog *dialog, const QElapsedTimer &clock)
{
	dialog->setAttribute(Qt::WA_DeleteOnClose);
	dialog->show();
	while (!(dialog->windowHandle() && dialog->windowHandle()->isExposed()) && clock.elapsed() < 60000) {
		QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
	}
	// What the first paint costs comes with the events that follow the exposure.
	QCoreApplication::processEvents();
}

// Closes the dialog and returns once it is deleted.
void closeAndWait(QPointer<qel::AutomationDialog> &dialog, const QElapsedTimer &clock)
{
	dialog->close();
	while (dialog && clock.elapsed() < 60000) {
		QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
		QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	}
}

void measure(int segments, int seconds)
{
	qel::test::HostileServer server;
	qel::test::Behaviour answer;
	answer.bodyFor = [segments](const qel::test::HostileRequest &, qint64 n) {
		return rundownState(segments, n);
	};
	server.setBehaviour(answer);
	server.listen();

	std::vector<qel::SceneRef> scenes;
	for (int i = 0; i < 50; ++i) {
		scenes.push_back({"Scene " + std::to_string(i), "uuid-of-scene-" + std::to_string(i)});
	}
	qel::AutomationRules rules;
	for (int i = 0; i < segments; ++i) {
		const qel::SceneRef &scene = scenes[size_t(i) % scenes.size()];
		rules.segments.push_back(
			{"s" + std::to_string(i), "Segment " + std::to_string(i), {scene.name, scene.uuid}});
	}

	qel::Client client;
	qel::Automation automation(&client, std::make_unique<NoSwitcher>());
	automation.setRules(rules);
	client.applySettings({"127.0.0.1", server.port(), "bench-key"});
	QElapsedTimer waited;
	waited.start();
	while (client.snapshot()->segments.size() != size_t(segments) && waited.elapsed() < 20000) {
		runFor(50);
	}
	if (client.snapshot()->segments.size() != size_t(segments)) {
		std::printf("  %d segments: the service did not answer (%s)\n", segments,
			    client.snapshot()->error.c_str());
		return;
	}

	// Qt's first dialog of a process loads fonts and styles; OBS has done
	// that long before anyone opens this one.
	{
		qel::Automation none(&client, std::make_unique<NoSwitcher>());
		qel::AutomationDialog warmUp(&none, &client, scenes);
		warmUp.show();
		runFor(200);
	}

	Probe probe;
	std::vector<double> baseline;
	measurePolls(client, probe, seconds * 1000, baseline);

	// The dialog's handler runs between these two of the client's handlers.
	QElapsedTimer handlerClock;
	const auto before = QObject::connect(&client, &qel::Client::changed, [&] { handlerClock.restart(); });

	probe.take();
	QElapsedTimer clock;
	clock.start();
	QPointer<qel::AutomationDialog> dialog = new qel::AutomationDialog(&automation, &client, scenes);
	const double builtMs = clock.nsecsElapsed() / 1e6;
	showAndWait(dialog, clock);
	const double shownMs = clock.nsecsElapsed() / 1e6;
	const double openStall = probe.take();

	std::vector<double> open;
	std::vector<double> handler;
	measurePolls(client, probe, seconds * 1000, open, &handler, &handlerClock);
	QObject::disconnect(before);

	probe.take();
	clock.restart();
	closeAndWait(dialog, clock);
	const double closedMs = clock.nsecsElapsed() / 1e6;
	const double closeStall = probe.take();

	std::printf("  %d segments and %d rules over %zu scenes\n", segments, segments, scenes.size());
	std::printf("    %-46s %7.1f ms (built in %.1f ms; UI stalled %.1f ms at most)\n", "open: shown after", shownMs,
		    builtMs, openStall);
	print("per poll, dialog closed (baseline): UI stall", figuresOf(baseline));
	print("per poll, dialog open: UI stall", figuresOf(open));
	print("per poll, dialog open: the dialog's handler", figuresOf(handler));
	std::printf("    %-46s %7.1f ms (UI stalled %.1f ms at most)\n", "close: gone after", closedMs, closeStall);

	// The most cues a collection keeps, each for a segment of the rundown:
	// every cue's Segment picker offers the whole rundown.
	rules.cues.clear();
	for (size_t i = 0; i < qel::maxCues; ++i) {
		const qel::SceneRef &scene = scenes[i % scenes.size()];
		rules.cues.push_back({qel::CueWhen::Warning,
				      "s" + std::to_string(i * size_t(segments) / qel::maxCues),
				      qel::CueAction::Scene,
				      {scene.name, scene.uuid},
				      {}});
	}
	automation.setRules(rules);
	probe.take();
	clock.restart();
	dialog = new qel::AutomationDialog(&automation, &client, scenes);
	showAndWait(dialog, clock);
	const double cuesShownMs = clock.nsecsElapsed() / 1e6;
	const double cuesStall = probe.take();
	clock.restart();
	closeAndWait(dialog, clock);
	const std::string cuesLabel = "open with " + std::to_string(qel::maxCues) + " cues: shown after";
	std::printf("    %-46s %7.1f ms (UI stalled %.1f ms at most)\n", cuesLabel.c_str(), cuesShownMs, cuesStall);
}

} // namespace

int main(int argc, char **argv)
{
	QApplication app(argc, argv);
	const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
	std::printf("The automation dialog, one title changing on every poll, %d s per phase (1 ms probe timer)\n",
		    seconds);
	for (int segments : {100, 1000}) {
		measure(segments, seconds);
	}
	return 0;
}
