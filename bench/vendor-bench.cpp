// SPDX-License-Identifier: GPL-2.0-or-later
// The obs-websocket vendor's work on the client's thread: the 10 Hz check and
// the payloads of its two events, built into obs_data as they are handed to
// obs-websocket; and GetAutomation and SetAutomation at their largest. Compare with BM_TickRefreshUnchanged, the timer source's own
// refresh at the same rate. What obs-websocket does with an event once it has
// it is measured in real OBS by bench/vendor_events.py.
#include "bench-common.hpp"
#include "websocket/vendor-automation.hpp"
#include "websocket/vendor-data.hpp"
#include "websocket/vendor-state.hpp"

#include <benchmark/benchmark.h>

#include <obs.hpp>

#include <algorithm>

namespace {

// A show as the service reports it: 100 segments, 5 messages on screen.
qel::Snapshot showSnapshot(int segments = 100, int messages = 5, size_t textLength = 0)
{
	qel::Snapshot s = runningSnapshot();
	s.overUnder = "+01:20";
	s.segments.clear();
	for (int i = 0; i < segments; ++i) {
		std::string title = "Segment " + std::to_string(i) + ": a reasonably long title";
		title.resize(std::max(title.size(), textLength), '.');
		s.segments.push_back({"seg-" + std::to_string(i), title, i == 42});
	}
	for (int i = 0; i < messages; ++i) {
		std::string text = "Message " + std::to_string(i) + " to the stage: wrap up";
		text.resize(std::max(text.size(), textLength), '.');
		s.messages.push_back({"m" + std::to_string(i), text});
	}
	return s;
}

const qel::VendorLink benchLink{"192.168.1.20", 7700, true};

// The check on a tick where nothing changed: most of the ten a second.
void BM_VendorCheckUnchanged(benchmark::State &state)
{
	const qel::Snapshot snapshot = showSnapshot();
	qel::VendorEventTracker tracker;
	tracker.check(snapshot, 1'000'100, benchLink);
	AllocationCounter counter(state);
	for (auto _ : state) {
		auto events = tracker.check(snapshot, 1'000'100, benchLink);
		benchmark::DoNotOptimize(events);
	}
}
BENCHMARK(BM_VendorCheckUnchanged);

// The same with everything a state may hold: 1,000 segments and 100 messages,
// every text at the 200-character cap.
void BM_VendorCheckUnchangedFull(benchmark::State &state)
{
	const qel::Snapshot snapshot = showSnapshot(int(qel::maxSegments), int(qel::maxMessages), 200);
	qel::VendorEventTracker tracker;
	tracker.check(snapshot, 1'000'100, benchLink);
	AllocationCounter counter(state);
	for (auto _ : state) {
		auto events = tracker.check(snapshot, 1'000'100, benchLink);
		benchmark::DoNotOptimize(events);
	}
}
BENCHMARK(BM_VendorCheckUnchangedFull);

// The check on a tick where the clock text moved, with the ClockChanged
// payload built: about once a second while the clock runs.
void BM_VendorCheckClockChanged(benchmark::State &state)
{
	const qel::Snapshot snapshot = showSnapshot();
	qel::VendorEventTracker tracker;
	int64_t now = 1'000'000;
	tracker.check(snapshot, now, benchLink);
	AllocationCounter counter(state);
	for (auto _ : state) {
		now += 1000;
		auto events = tracker.check(snapshot, now, benchLink);
		OBSDataAutoRelease data = obs_data_create();
		qel::writeClock(data, *events.clockChanged);
		benchmark::DoNotOptimize(data.Get());
	}
}
BENCHMARK(BM_VendorCheckClockChanged);

// The StateChanged payload (and GetState's answer) for the whole show.
void BM_StatePayload(benchmark::State &state)
{
	const qel::Snapshot snapshot = showSnapshot();
	AllocationCounter counter(state);
	for (auto _ : state) {
		OBSDataAutoRelease data = obs_data_create();
		qel::writeState(data, qel::vendorState(snapshot, 1'000'100, benchLink));
		benchmark::DoNotOptimize(data.Get());
	}
}
BENCHMARK(BM_StatePayload);

// GetState's answer for the fullest state there can be.
void BM_StatePayloadFull(benchmark::State &state)
{
	const qel::Snapshot snapshot = showSnapshot(int(qel::maxSegments), int(qel::maxMessages), 200);
	AllocationCounter counter(state);
	for (auto _ : state) {
		OBSDataAutoRelease data = obs_data_create();
		qel::writeState(data, qel::vendorState(snapshot, 1'000'100, benchLink));
		benchmark::DoNotOptimize(data.Get());
	}
}
BENCHMARK(BM_StatePayloadFull);

// The most rules a collection can take from SetAutomation: 1,000 segments,
// every id and scene name at the 200-character cap, over 50 scenes.
struct LargestRules {
	std::vector<qel::SceneRef> scenes;
	qel::AutomationRules rules;
	qel::Snapshot rundown = showSnapshot(int(qel::maxSegments), 0, 200);

	LargestRules()
	{
		for (int i = 0; i < 50; ++i) {
			std::string name = "Scene " + std::to_string(i) + " ";
			name.resize(qel::maxAutomationNameLength, 'x');
			scenes.push_back({name, "3f2504e0-4f89-41d3-9a0c-0305e82c" + std::to_string(3300 + i)});
		}
		for (int i = 0; i < qel::maxAutomationSegments; ++i) {
			std::string id = "segment-" + std::to_string(i) + "-";
			id.resize(qel::maxAutomationNameLength, 'y');
			const qel::SceneRef &scene = scenes[size_t(i) % scenes.size()];
			rules.segments.push_back({id, rundown.segments[size_t(i)].title, {scene.name, scene.uuid}});
		}
		rules.overTime = {scenes[0].name, scenes[0].uuid};
	}
};

// GetAutomation's own work: the rules brought up to date with the
// collection's scenes and their answer built into obs_data. obs-websocket's
// conversion to JSON and the socket come on top (measured through real OBS
// by the e2e test that sets these rules).
void BM_GetAutomationLargest(benchmark::State &state)
{
	const LargestRules largest;
	AllocationCounter counter(state);
	for (auto _ : state) {
		qel::AutomationRules rules = largest.rules;
		qel::resolveScenes(rules, largest.scenes);
		OBSDataAutoRelease response = obs_data_create();
		qel::writeJson(response, qel::automationPayload(rules));
		benchmark::DoNotOptimize(response.Get());
	}
}
BENCHMARK(BM_GetAutomationLargest)->Unit(benchmark::kMillisecond);

// SetAutomation's reading and checking of the same 1,000 rules, from the
// obs_data that obs-websocket hands over; the answer is as large as
// GetAutomation's.
void BM_SetAutomationLargest(benchmark::State &state)
{
	const LargestRules largest;
	OBSDataAutoRelease request = obs_data_create();
	qel::writeJson(request, qel::automationPayload(largest.rules));
	AllocationCounter counter(state);
	for (auto _ : state) {
		qel::AutomationPlan plan =
			qel::planAutomation(qel::readJson(request), largest.rules, largest.scenes, largest.rundown);
		benchmark::DoNotOptimize(plan);
	}
}
BENCHMARK(BM_SetAutomationLargest)->Unit(benchmark::kMillisecond);

} // namespace
