// SPDX-License-Identifier: GPL-2.0-or-later
// The pace of following the rundown on plain values, with a clock of the
// test's own: at most one switch a second, the changes within that second
// merged into one switch to the latest, and a held switch made only while
// following is still on and a rule still names a scene.
#include "automation/automation-pacing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qel::AutomationRules;
using qel::SwitchPacer;

namespace {

// What happens at atMs: the show moves on to a segment (s1, s2, s3), or the
// operator changes the rules: "off", "on again" (a new arming), "no rule for
// s1", "s1 to Slate"; "cue": a cue switches to Stage as s3 goes live, "no
// cue": the operator removes that cue.
struct Step {
	int64_t atMs;
	std::string what;
	bool switchWorks = true; // false: the scene is gone, nothing reaches OBS
};

AutomationRules showRules()
{
	AutomationRules rules;
	rules.enabled = true;
	rules.segments = {{"s1", "", {"Camera", "u1"}}, {"s2", "", {"Slides", "u2"}}, {"s3", "", {"Slate", "u3"}}};
	rules.cues = {{qel::CueWhen::Live, "s3", qel::CueAction::Scene, {"Stage", "u4"}, {}}};
	return rules;
}

// What the automation does with the pacer along the steps, one line each:
// "500 switch to Camera", "700 passed over s2", "1000 dropped s1: off".
// Held switches are made when due, before a step at the same moment.
std::vector<std::string> run(const std::vector<Step> &steps)
{
	SwitchPacer pacer;
	AutomationRules rules = showRules();
	uint64_t period = 1;
	std::vector<std::string> out;
	const auto at = [](int64_t ms) {
		return std::to_string(ms) + " ";
	};
	const auto makeDue = [&](int64_t untilMs) {
		while (const auto due = pacer.dueAtMs()) {
			if (*due > untilMs) {
				return;
			}
			// A timer that comes early finds nothing due yet.
			EXPECT_FALSE(pacer.takeDue(*due - 1, rules, period));
			const auto taken = pacer.takeDue(*due, rules, period);
			if (!taken) {
				ADD_FAILURE() << "nothing taken when due at " << *due;
				return;
			}
			if (taken->plan) {
				out.push_back(at(*due) + "switch to " + taken->plan->scene.name);
				pacer.made(*due);
			} else {
				out.push_back(at(*due) + "dropped " + taken->held.plan.firing.segmentId +
					      (taken->dropped == SwitchPacer::Dropped::FollowingOff ? ": off"
												    : ": no scene"));
			}
		}
	};
	for (const Step &step : steps) {
		makeDue(step.atMs);
		if (step.what == "off") {
			rules.enabled = false;
		} else if (step.what == "on again") {
			rules.enabled = true;
			++period;
		} else if (step.what == "no rule for s1") {
			rules.segments.erase(rules.segments.begin());
		} else if (step.what == "s1 to Slate") {
			rules.segments[0].scene = {"Slate", "u3"};
		} else if (step.what == "no cue") {
			rules.cues.clear();
		} else {
			auto plan = qel::planSwitch({qel::FiringReason::Segment, step.what, ""}, rules);
			if (step.what == "cue") {
				const qel::Cue &cue = rules.cues.front();
				plan = {{qel::FiringReason::Segment, "s3", ""}, cue.scene, rules.target, cue, {}};
			}
			if (!plan) {
				ADD_FAILURE() << "no plan for " << step.what;
				continue;
			}
			const SwitchPacer::Offered offered = pacer.offer(*plan, period, step.atMs);
			if (offered.passedOver) {
				out.push_back(at(step.atMs) + "passed over " +
					      offered.passedOver->plan.firing.segmentId);
			}
			if (offered.switchNow && step.switchWorks) {
				out.push_back(at(step.atMs) + "switch to " + plan->scene.name);
				pacer.made(step.atMs);
			}
		}
	}
	makeDue(INT64_MAX);
	return out;
}

using Lines = std::vector<std::string>;

} // namespace

TEST(SwitchPacer, AtMostOneSwitchASecond)
{
	const struct {
		const char *name;
		std::vector<Step> steps;
		Lines expected;
	} cases[] = {
		{"changes a second apart or more switch at once",
		 {{0, "s2"}, {1000, "s3"}, {2500, "s1"}},
		 {"0 switch to Slides", "1000 switch to Slate", "2500 switch to Camera"}},
		{"a change within the second waits for the second to be up",
		 {{0, "s2"}, {400, "s3"}},
		 {"0 switch to Slides", "1000 switch to Slate"}},
		{"changes within the second merge into one switch to the latest",
		 {{0, "s2"}, {200, "s3"}, {400, "s1"}, {600, "s2"}},
		 {"0 switch to Slides", "400 passed over s3", "600 passed over s1", "1000 switch to Slides"}},
		{"a service that flips twice a second",
		 {{0, "s2"}, {500, "s1"}, {1000, "s2"}, {1500, "s1"}, {2000, "s2"}, {2500, "s1"}},
		 {"0 switch to Slides", "1000 switch to Camera", "1500 passed over s2", "2000 switch to Camera",
		  "2500 passed over s2", "3000 switch to Camera"}},
		{"the second counts from the last switch made, a held one too",
		 {{0, "s2"}, {900, "s3"}, {1500, "s1"}},
		 {"0 switch to Slides", "1000 switch to Slate", "2000 switch to Camera"}},
		{"a switch that reached nothing does not count",
		 {{0, "s2", false}, {300, "s3"}},
		 {"300 switch to Slate"}},
		{"following turned off while a switch waits",
		 {{0, "s2"}, {300, "s1"}, {500, "off"}},
		 {"0 switch to Slides", "1000 dropped s1: off"}},
		{"turned off and on again while a switch waits",
		 {{0, "s2"}, {300, "s1"}, {500, "off"}, {700, "on again"}},
		 {"0 switch to Slides", "1000 dropped s1: off"}},
		{"the waiting segment's rule removed",
		 {{0, "s2"}, {300, "s1"}, {500, "no rule for s1"}},
		 {"0 switch to Slides", "1000 dropped s1: no scene"}},
		{"the waiting segment's rule changed",
		 {{0, "s2"}, {300, "s1"}, {500, "s1 to Slate"}},
		 {"0 switch to Slides", "1000 switch to Slate"}},
		{"a cue's switch keeps the same pace",
		 {{0, "s2"}, {300, "cue"}},
		 {"0 switch to Slides", "1000 switch to Stage"}},
		{"a cue's switch is made while the rules hold the cue, whatever the segment's rule",
		 {{0, "s2"}, {300, "cue"}, {500, "s1 to Slate"}},
		 {"0 switch to Slides", "1000 switch to Stage"}},
		{"the waiting cue removed",
		 {{0, "s2"}, {300, "cue"}, {500, "no cue"}},
		 {"0 switch to Slides", "1000 dropped s3: no scene"}},
		{"following turned off while a cue's switch waits",
		 {{0, "s2"}, {300, "cue"}, {500, "off"}},
		 {"0 switch to Slides", "1000 dropped s3: off"}},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(run(c.steps), c.expected) << c.name;
	}
}
