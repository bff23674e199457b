// SPDX-License-Identifier: GPL-2.0-or-later
// The rule check that runs on the user-interface thread for every snapshot
// while following the rundown, against copying the snapshot's pointer.
#include "automation/automation-firing.hpp"
#include "bench-common.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

// A running show whose rundown has `segments` entries, the last one live.
qel::Snapshot rundownOf(int segments)
{
	qel::Snapshot s = runningSnapshot();
	s.segments.clear();
	for (int i = 0; i < segments; ++i) {
		s.segments.push_back({"seg-" + std::to_string(i), "Segment " + std::to_string(i) + ": a running title",
				      i == segments - 1});
	}
	return s;
}

// The check of a snapshot that changes nothing, the common case: the same
// live segment and the clock not over. Argument: the rundown's length.
void BM_FiringRuleUnchanged(benchmark::State &state)
{
	const qel::Snapshot snapshot = rundownOf(int(state.range(0)));
	const qel::LinkSettings settings{"192.168.1.20", 7700, "an-operator-key-of-ordinary-length"};
	qel::FiringRule rule;
	rule.observe(snapshot, settings, {true, 1});
	AllocationCounter allocations(state);
	for (auto _ : state) {
		benchmark::DoNotOptimize(rule.observe(snapshot, settings, {true, 1}));
	}
}
BENCHMARK(BM_FiringRuleUnchanged)->Arg(5)->Arg(100)->Arg(1000);

// Disarmed: what every snapshot costs while following is off.
void BM_FiringRuleDisarmed(benchmark::State &state)
{
	const qel::Snapshot snapshot = rundownOf(100);
	const qel::LinkSettings settings{"192.168.1.20", 7700, "an-operator-key-of-ordinary-length"};
	qel::FiringRule rule;
	for (auto _ : state) {
		benchmark::DoNotOptimize(rule.observe(snapshot, settings, {false, 0}));
	}
}
BENCHMARK(BM_FiringRuleDisarmed);

} // namespace
