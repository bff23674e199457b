// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// What several benchmarks share: the allocation count and a running show.

#include "client/snapshot.hpp"

#include <benchmark/benchmark.h>

#include <atomic>

// Every heap allocation of the process (malloc-count.cpp counts them at
// malloc, so libobs's bmalloc counts as much as operator new), and those of
// the calling thread.
extern std::atomic<long> allocations;
long threadAllocations();

// The allocations per iteration, as a counter beside the time.
struct AllocationCounter {
	explicit AllocationCounter(benchmark::State &state) : state(state), start(allocations.load()) {}
	~AllocationCounter()
	{
		state.counters["allocs/iter"] = benchmark::Counter(static_cast<double>(allocations.load() - start),
								   benchmark::Counter::kAvgIterations);
	}
	benchmark::State &state;
	long start;
};

// A clock running at 12:34 with its thresholds, the second of two segments live.
inline qel::Snapshot runningSnapshot()
{
	qel::Snapshot s;
	s.connected = true;
	s.hasLive = true;
	s.status = "running";
	s.remainingMs = 754321;
	s.receivedAtMs = 1'000'000;
	s.warningAtMs = 60000;
	s.criticalAtMs = 15000;
	s.segments = {{"a", "Welcome", false}, {"b", "Keynote", true}};
	return s;
}
