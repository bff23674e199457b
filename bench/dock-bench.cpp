// SPDX-License-Identifier: GPL-2.0-or-later
// What a poll costs the dock's lists on the user-interface thread: the whole
// rundown unfolded with 1,000 segments (the most a state holds) while the
// show moves on by one segment and one title changes, and the messages on
// stage with 100 of them (the most a state holds) while one changes; each
// with the view drawn. The baseline of the same run is the client's own work
// for the same poll: parsing that state. Printed as milliseconds per poll and
// as a ratio to the baseline.
//
// Usage: qel-dock-bench [Google Benchmark options]
#include "client/snapshot.hpp"
#include "dock/dock-messages.hpp"
#include "dock/dock-rundown.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int segmentCount = 1000;
constexpr int messageCount = 100;

std::vector<qel::Segment> rundown(int live, int poll)
{
	std::vector<qel::Segment> segments;
	segments.reserve(segmentCount);
	for (int i = 0; i < segmentCount; ++i) {
		segments.push_back({"s" + std::to_string(i),
				    i == live ? "Live, take " + std::to_string(poll)
					      : "Segment " + std::to_string(i) + " of a long rundown",
				    i == live});
	}
	return segments;
}

QByteArray stateBody(int live, int poll)
{
	QByteArray out = R"({"live":{"status":"running","remainingMs":300000},"schedule":{"overUnder":"+0:00"},)"
			 R"("messages":[],"segments":[)";
	const std::vector<qel::Segment> segments = rundown(live, poll);
	for (size_t i = 0; i < segments.size(); ++i) {
		out += (i ? "," : "") + QByteArray(R"({"id":")") + QByteArray::fromStdString(segments[i].id) +
		       R"(","title":")" + QByteArray::fromStdString(segments[i].title) + R"(","live":)" +
		       (segments[i].live ? "true" : "false") + "}";
	}
	return out + "]}";
}

void BM_ParseRundownState(benchmark::State &state)
{
	std::vector<QByteArray> bodies;
	for (int poll = 0; poll < 16; ++poll) {
		bodies.push_back(stateBody(400 + poll, poll));
	}
	int poll = 0;
	for (auto _ : state) {
		qel::Snapshot snapshot;
		benchmark::DoNotOptimize(qel::parseState(bodies[size_t(poll++ % 16)], snapshot, "key"));
	}
}
BENCHMARK(BM_ParseRundownState)->Unit(benchmark::kMillisecond);

void BM_RundownPoll(benchmark::State &state)
{
	qel::DockRundownModel model;
	model.setDoneColour(Qt::gray);
	QListView view;
	view.setUniformItemSizes(true);
	view.setModel(&model);
	view.resize(300, 400);
	view.show();
	// Prepared ahead: in the dock the snapshot is already parsed.
	std::vector<std::vector<qel::Segment>> polls;
	for (int poll = 0; poll < 16; ++poll) {
		polls.push_back(rundown(400 + poll, poll));
	}
	model.setSegments(polls.back());
	QApplication::processEvents();
	int poll = 0;
	for (auto _ : state) {
		model.setSegments(polls[size_t(poll++ % 16)]);
		view.viewport()->repaint();
	}
}
BENCHMARK(BM_RundownPoll)->Unit(benchmark::kMillisecond);

void BM_MessageListPoll(benchmark::State &state)
{
	qel::MessageList list([](const std::string &) {});
	list.resize(300, 200);
	std::vector<std::vector<qel::Message>> polls(2);
	for (int i = 0; i < messageCount; ++i) {
		polls[0].push_back({"m" + std::to_string(i), "Message " + std::to_string(i)});
	}
	polls[1] = polls[0];
	polls[1][0].text = "Changed";
	list.showMessages(polls[0]);
	list.show();
	QApplication::processEvents();
	int poll = 0;
	for (auto _ : state) {
		list.showMessages(polls[size_t(poll++ % 2)]);
		list.repaint();
	}
}
BENCHMARK(BM_MessageListPoll)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
	void ReportRuns(const std::vector<Run> &runs) override
	{
		ConsoleReporter::ReportRuns(runs);
		for (const Run &run : runs) {
			if (run.run_type == Run::RT_Iteration && run.skipped == benchmark::internal::NotSkipped) {
				msPerIteration[run.benchmark_name()] =
					run.GetAdjustedRealTime(); // in ms (kMillisecond)
			}
		}
	}
	std::map<std::string, double> msPerIteration;
};

} // namespace

int main(int argc, char **argv)
{
	QApplication app(argc, argv);
	benchmark::Initialize(&argc, argv);
	RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	const auto found = reporter.msPerIteration.find("BM_ParseRundownState");
	for (const auto &[name, ms] : reporter.msPerIteration) {
		const double baseline = found == reporter.msPerIteration.end() ? 0 : found->second;
		std::printf("%-24s %8.3f ms per poll", name.c_str(), ms);
		if (baseline > 0) {
			std::printf("  %6.2fx parsing the state", ms / baseline);
		}
		std::printf("\n");
	}
	benchmark::Shutdown();
	return 0;
}
