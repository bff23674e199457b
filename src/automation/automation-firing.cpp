// SPDX-License-Identifier: GPL-2.0-or-later
#include "automation/automation-firing.hpp"

#include "wire/service-text.hpp"

#include <string_view>

namespace qel {

const char *reasonName(FiringReason reason)
{
	return reason == FiringReason::OverTime ? "overtime" : "segment";
}

std::optional<Firing> FiringRule::observe(const Snapshot &snapshot, const LinkSettings &settings, Arming arming)
{
	// A rundown does not vanish in the middle of a show: a state without one
	// is a glitch of the service, and what comes after it no change seen live.
	if (!arming.armed || !snapshot.connected || snapshot.segments.empty()) {
		previous.reset();
		return std::nullopt;
	}
	const Segment *live = snapshot.liveSegment();
	const std::string_view liveId = live ? std::string_view(live->id) : std::string_view();
	const bool over = snapshot.hasLive &&
			  snapshot.phaseOf(snapshot.remainingAt(snapshot.receivedAtMs)) == ClockPhase::Over;

	if (!previous || previous->period != arming.period || previous->settings != settings) {
		previous = Seen{settings, arming.period, std::string(liveId), over};
		return std::nullopt;
	}
	// Runs on every poll: nothing here allocates unless something changed.
	std::optional<Firing> firing;
	if (previous->liveId != liveId) {
		// A rundown with nothing live any more has no segment to show.
		if (live) {
			firing = Firing{FiringReason::Segment, live->id, live->title};
		}
		previous->liveId = liveId;
	} else if (!previous->over && over) {
		firing = Firing{FiringReason::OverTime, std::string(liveId), live ? live->title : std::string()};
	}
	previous->over = over;
	return firing;
}

std::optional<PlannedSwitch> planSwitch(const Firing &firing, const AutomationRules &rules)
{
	if (!rules.enabled) {
		return std::nullopt;
	}
	SceneChoice scene;
	if (firing.reason == FiringReason::OverTime) {
		scene = rules.overTime;
	} else if (const SegmentRule *rule = rules.ruleFor(firing.segmentId); rule && !firing.segmentId.empty()) {
		scene = rule->scene;
	}
	if (scene.empty()) {
		return std::nullopt;
	}
	return PlannedSwitch{firing, scene, rules.target};
}

std::string logLine(std::string_view text)
{
	return serviceText(text, serviceTextLimit, {});
}

std::string describeFiring(const Firing &firing)
{
	if (firing.reason == FiringReason::OverTime && firing.segmentId.empty()) {
		return "the clock went over time";
	}
	std::string text = "segment \"" + logLine(firing.title) + "\" (" + logLine(firing.segmentId) + ")";
	return text + (firing.reason == FiringReason::OverTime ? " went over time" : " went live");
}

} // namespace qel
