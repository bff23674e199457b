// SPDX-License-Identifier: GPL-2.0-or-later
#include "automation/automation-firing.hpp"

#include "wire/service-text.hpp"

#include <string_view>

namespace qel {

// Turns successive snapshots into moments, and moments into the scene switches and cues that the
// rules ask for. FiringRule holds the only state, the last usable snapshot's segment, phase,
// settings and arming period; observeMoment compares each new snapshot with it, and observe
// narrows the result to a firing. planSwitch and cuesFor then match a firing or a moment against
// the rules without changing anything. The describe functions put the results into words for the
// log.
const char *reasonName(FiringReason reason)
{
	return reason == FiringReason::OverTime ? "overtime" : "segment";
}

std::optional<Firing> firingOf(const Moment &moment)
{
	if (moment.when == CueWhen::Live) {
		return Firing{FiringReason::Segment, moment.segmentId, moment.title};
	}
	if (moment.when == CueWhen::Over) {
		return Firing{FiringReason::OverTime, moment.segmentId, moment.title};
	}
	return std::nullopt;
}

std::optional<Firing> FiringRule::observe(const Snapshot &snapshot, const LinkSettings &settings, Arming arming)
{
	const std::optional<Moment> moment = observeMoment(snapshot, settings, arming);
	return moment ? firingOf(*moment) : std::nullopt;
}

std::optional<Moment> FiringRule::observeMoment(const Snapshot &snapshot, const LinkSettings &settings, Arming arming)
{
	// A rundown does not vanish in the middle of a show: a state without one
	// is a glitch of the service, and what comes after it no change seen live.
	if (!arming.armed || !snapshot.connected || snapshot.segments.empty()) {
		// Forgetting the baseline makes the next usable snapshot a new starting point, so a
		// segment that changed during the gap fires nothing.
		previous.reset();
		return std::nullopt;
	}
	const Segment *live = snapshot.liveSegment();
	const std::string_view liveId = live ? std::string_view(live->id) : std::string_view();
	const ClockPhase phase = snapshot.hasLive ? snapshot.phaseOf(snapshot.remainingAt(snapshot.receivedAtMs))
						  : ClockPhase::Normal;

	// This snapshot only becomes the baseline: if s1 gave way to s2 just as the settings changed,
	// s2 is recorded and no moment results.
	if (!previous || previous->period != arming.period || previous->settings != settings) {
		previous = Seen{settings, arming.period, std::string(liveId), phase};
		return std::nullopt;
	}
	// Runs on every poll: nothing here allocates unless something changed.
	std::optional<Moment> moment;
	// A segment change takes precedence over a phase change: going from s1 in Normal to s2 already
	// in Warning gives Live alone, and the Warning stored below does not fire on the next poll.
	if (previous->liveId != liveId) {
		// A rundown with nothing live any more has no segment to show.
		if (live) {
			moment = Moment{CueWhen::Live, live->id, live->title};
		}
		previous->liveId = liveId;
	} else if (phase > previous->phase) {
		// Indexed by ClockPhase, so the order must match that enum. The first entry only fills the
		// place of Normal, which a rise in phase cannot reach.
		static constexpr CueWhen entered[] = {CueWhen::Live, CueWhen::Warning, CueWhen::Critical,
						      CueWhen::Over};
		moment = Moment{entered[int(phase)], std::string(liveId), live ? live->title : std::string()};
	}
	// Stored when the phase falls too, or a later return to Warning would not count as a rise.
	previous->phase = phase;
	return moment;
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
	// Covers both a missing rule and an over-time scene left unset.
	if (scene.empty()) {
		return std::nullopt;
	}
	return PlannedSwitch{firing, scene, rules.target, std::nullopt, {}};
}

std::vector<Cue> cuesFor(const Moment &moment, const AutomationRules &rules)
{
	std::vector<Cue> fired;
	if (!rules.enabled) {
		return fired;
	}
	for (const Cue &cue : rules.cues) {
		// A cue with no segment id also matches a moment with no live segment.
		if (cue.when == moment.when && (cue.segmentId.empty() || cue.segmentId == moment.segmentId)) {
			fired.push_back(cue);
		}
	}
	return fired;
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

std::string describeMoment(const Moment &moment)
{
	if (moment.segmentId.empty() && moment.title.empty()) {
		return std::string(cueWhenName(moment.when)) + " with no segment live";
	}
	return std::string(cueWhenName(moment.when)) + " in \"" + logLine(moment.title) + "\" (" +
	       logLine(moment.segmentId) + ")";
}

std::string describePlan(const PlannedSwitch &plan)
{
	return plan.cue ? describeMoment(plan.moment) : describeFiring(plan.firing);
}

} // namespace qel
