// SPDX-License-Identifier: GPL-2.0-or-later
// What following the rundown costs the user-interface thread per poll, with
// 100 cues against the rules without cues, measured in the same run: the
// decision that Automation::check makes under its lock (the firing rule, the
// switch the rules ask for, the cues that fire). Two rows: a poll that
// changes nothing (nearly every poll) and a poll whose clock enters the
// warning phase (all 100 cues wait for it). One JSON line per row goes to
// $QEL_BENCH_RESULTS (default build/bench/results.jsonl).
#include "automation/automation-firing.hpp"
#include "automation/automation-rules.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

qel::Snapshot showAt(int64_t remainingMs, int segments)
{
	qel::Snapshot s;
	s.connected = true;
	s.hasLive = true;
	s.status = "running";
	s.remainingMs = remainingMs;
	s.receivedAtMs = 1'000'000;
	s.warningAtMs = 60000;
	s.criticalAtMs = 15000;
	for (int i = 0; i < segments; ++i) {
		s.segments.push_back({"seg-" + std::to_string(i), "Segment " + std::to_string(i), i == 3});
	}
	return s;
}

qel::AutomationRules rulesWith(size_t cues)
{
	qel::AutomationRules rules;
	rules.enabled = true;
	for (int i = 0; i < 20; ++i) {
		rules.segments.push_back({"seg-" + std::to_string(i), "", {"Scene " + std::to_string(i), "uuid"}});
	}
	rules.overTime = {"Slate", "uuid-slate"};
	for (size_t i = 0; i < cues; ++i) {
		// Every cue waits for the warning phase, half of them for this segment.
		rules.cues.push_back({qel::CueWhen::Warning,
				      i % 2 ? "seg-3" : "",
				      qel::CueAction::Show,
				      {},
				      {"Graphic " + std::to_string(i), "uuid-" + std::to_string(i)}});
	}
	return rules;
}

volatile size_t sink = 0;

// Nanoseconds per poll over `polls` polls: each pair of polls is a settled
// state and, when `entering`, the clock entering warning after it.
double perPoll(const qel::AutomationRules &rules, bool entering, int polls)
{
	const qel::LinkSettings settings{"192.168.1.20", 7700, "an-operator-key-of-ordinary-length"};
	const qel::Snapshot normal = showAt(70000, 30);
	const qel::Snapshot warning = showAt(59000, 30);
	qel::FiringRule rule;
	uint64_t period = 1;
	const auto began = std::chrono::steady_clock::now();
	for (int i = 0; i < polls; ++i) {
		// A fresh chain now and then keeps every pair a real crossing.
		if (entering && i % 2 == 0) {
			rule.reset();
		}
		const qel::Snapshot &seen = entering && i % 2 ? warning : normal;
		if (const auto moment = rule.observeMoment(seen, settings, {rules.enabled, period})) {
			if (const auto firing = qel::firingOf(*moment)) {
				sink += qel::planSwitch(*firing, rules).has_value();
			}
			sink += qel::cuesFor(*moment, rules).size();
		}
	}
	const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - began;
	return took.count() / polls;
}

struct Spread {
	double min, median, max;
};

Spread spreadOf(std::vector<double> values)
{
	std::sort(values.begin(), values.end());
	return {values.front(), values[values.size() / 2], values.back()};
}

std::string json(const Spread &s)
{
	char text[160];
	std::snprintf(text, sizeof text, "\"min\": %.1f, \"median\": %.1f, \"max\": %.1f", s.min, s.median, s.max);
	return text;
}

} // namespace

int main(int argc, char **argv)
{
	const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 21;
	const int polls = 200000;
	const char *path = std::getenv("QEL_BENCH_RESULTS");
	const std::string out = path && *path ? path : "build/bench/results.jsonl";
	FILE *results = std::fopen(out.c_str(), "a");
	if (!results) {
		std::fprintf(stderr, "cannot append to %s\n", out.c_str());
		return 1;
	}
	const qel::AutomationRules withCues = rulesWith(qel::maxCues);
	const qel::AutomationRules withoutCues = rulesWith(0);
	const struct {
		const char *row;
		bool entering;
	} rows[] = {
		{"automation check per poll, nothing changes: 100 cues vs none", false},
		{"automation check per poll, the clock enters warning: 100 cues vs none", true},
	};
	std::printf("%-72s %10s %10s %8s\n", "row (ns per poll, median of runs)", "100 cues", "none", "ratio");
	for (const auto &row : rows) {
		std::vector<double> ours;
		std::vector<double> baseline;
		std::vector<double> ratios;
		for (int run = 0; run < runs; ++run) {
			// Alternated, so that a busy moment of the machine falls on both.
			baseline.push_back(perPoll(withoutCues, row.entering, polls));
			ours.push_back(perPoll(withCues, row.entering, polls));
			ratios.push_back(ours.back() / baseline.back());
		}
		const Spread o = spreadOf(ours);
		const Spread b = spreadOf(baseline);
		const Spread r = spreadOf(ratios);
		std::fprintf(
			results,
			"{\"row\": \"%s\", \"unit\": \"ns\", \"ours\": {%s}, \"baseline\": {\"name\": \"rules "
			"without cues\", %s}, \"ratio\": {\"min\": %.2f, \"median\": %.2f, \"max\": %.2f}, \"runs\": "
			"%d}\n",
			row.row, json(o).c_str(), json(b).c_str(), r.min, r.median, r.max, runs);
		std::printf("%-72s %10.1f %10.1f %8.2f\n", row.row, o.median, b.median, r.median);
	}
	std::fclose(results);
	return 0;
}
