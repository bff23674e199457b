// SPDX-License-Identifier: GPL-2.0-or-later
#include "automation/automation-pacing.hpp"

#include <algorithm>
#include <utility>

namespace qel {

// Before the first switch any time will do. The bound is inclusive: after a switch at 5000, a plan
// at 5999 must wait and one at 6000 may go, the same moment dueAtMs gives.
bool SwitchPacer::mayMake(int64_t nowMs) const
{
	return !lastMadeAtMs || nowMs - *lastMadeAtMs >= intervalMs;
}

SwitchPacer::Offered SwitchPacer::offer(const PlannedSwitch &plan, uint64_t period, int64_t nowMs)
{
	Offered offered;
	// Taken out even when the new plan may go at once, or the older one would come due later and
	// undo it.
	offered.passedOver = std::exchange(held, std::nullopt);
	if (mayMake(nowMs)) {
		offered.switchNow = true;
	} else {
		held = Held{plan, period};
	}
	return offered;
}

// Neither offer nor takeDue starts the interval, so the caller must report each switch here.
void SwitchPacer::made(int64_t nowMs)
{
	lastMadeAtMs = nowMs;
}

std::optional<int64_t> SwitchPacer::dueAtMs() const
{
	if (!held) {
		return std::nullopt;
	}
	return lastMadeAtMs ? *lastMadeAtMs + intervalMs : 0;
}

std::optional<SwitchPacer::Due> SwitchPacer::takeDue(int64_t nowMs, const AutomationRules &rules, uint64_t period)
{
	if (!held || !mayMake(nowMs)) {
		return std::nullopt;
	}
	Due due{std::move(*held), std::nullopt, Dropped::No};
	// Moving from an optional leaves it engaged; without this dueAtMs would go on reporting a
	// plan.
	held.reset();
	if (!rules.enabled || period != due.held.period) {
		due.dropped = Dropped::FollowingOff;
	} else if (const std::optional<Cue> &cue = due.held.plan.cue) {
		// A cue's switch stands while the rules still hold that cue.
		if (std::find(rules.cues.begin(), rules.cues.end(), *cue) != rules.cues.end()) {
			due.plan = PlannedSwitch{due.held.plan.firing, cue->scene, rules.target, cue,
						 due.held.plan.moment};
		} else {
			due.dropped = Dropped::NoScene;
		}
	} else if (auto plan = planSwitch(due.held.plan.firing, rules)) {
		due.plan = std::move(plan);
	} else {
		due.dropped = Dropped::NoScene;
	}
	return due;
}

} // namespace qel
