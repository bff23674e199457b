// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// When following the rundown switches a scene: the firing rule, which turns
// the sequence of snapshots the client publishes into at most one firing per
// change seen live, and the plan that a firing makes of the rules. Plain
// values, free of OBS.

#include "automation/automation-rules.hpp"
#include "client/snapshot.hpp"
#include "link/link-settings.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

enum class FiringReason { Segment, OverTime };

// "segment" or "overtime".
const char *reasonName(FiringReason reason);

struct Firing {
	FiringReason reason = FiringReason::Segment;
	std::string segmentId; // the live segment's; empty when none is live
	std::string title;

	bool operator==(const Firing &) const = default;
};

// A moment of the show seen live: a segment went live (Live), or within one
// live segment the clock entered a phase (Warning, Critical, Over). What
// cues wait for; the switches of the rules wait for Live and Over.
struct Moment {
	CueWhen when = CueWhen::Live;
	std::string segmentId; // the live segment's; empty when none is live
	std::string title;

	bool operator==(const Moment &) const = default;
};

// The switch a moment asks of the rules, if any: Live is a segment change,
// Over going over time.
std::optional<Firing> firingOf(const Moment &moment);

// Whether following is on, and which stretch of being on: every arming
// starts a new one, so an arming is seen even when it came and went
// between two snapshots.
struct Arming {
	bool armed = false;
	uint64_t period = 0;
};

// Fires only on a change seen live: between two consecutive connected
// snapshots with a rundown, under the same settings, within one armed
// period, the live segment's id differs (Segment), or within one segment the
// clock passes from not over to over (OverTime). Anything else starts the
// chain afresh, so nothing fires on the first snapshot after start, a
// reconnection, an answer that is no state, a state without segments, a
// settings change or an arming. The clock is judged as the service reported
// it when the snapshot's reply came, never extrapolated between polls: a
// pause or an added minute since then would make a guess wrong.
//
// observeMoment sees the same changes with the phases in between: within one
// segment, the clock entering a phase more urgent than the one before it
// (warning, critical, over) is a moment of that phase, so a minute added
// that takes the clock out of a phase and a later entry into it again make
// two; going back to a calmer phase is none, and a jump over a phase is a
// moment of the phase it lands in only.
class FiringRule {
public:
	std::optional<Firing> observe(const Snapshot &snapshot, const LinkSettings &settings, Arming arming);
	std::optional<Moment> observeMoment(const Snapshot &snapshot, const LinkSettings &settings, Arming arming);
	void reset() { previous.reset(); }

private:
	struct Seen {
		LinkSettings settings;
		uint64_t period = 0;
		std::string liveId;
		ClockPhase phase = ClockPhase::Normal;
	};
	std::optional<Seen> previous;
};

// The switch a firing asks for under rules, if following is on and they name
// a scene for it.
// A cue's scene switch carries the cue, so that a switch held back by the
// pace of switches is made only if the rules still hold that cue.
struct PlannedSwitch {
	Firing firing;
	SceneChoice scene;
	AutomationTarget target = AutomationTarget::Program;
	std::optional<Cue> cue = std::nullopt;
	Moment moment; // the cue's; meaningful only with one
};

std::optional<PlannedSwitch> planSwitch(const Firing &firing, const AutomationRules &rules);

// The cues that a moment fires under rules, in their order: none while
// following is off.
std::vector<Cue> cuesFor(const Moment &moment, const AutomationRules &rules);

// A switch or a cue that was carried out, as obs-websocket's clients hear of
// it. A cue's reason is its own; scene is the scene switched to, or the one
// a cue showed or hid its source in.
struct AutomationSwitch {
	FiringReason reason = FiringReason::Segment;
	std::string segmentId;
	std::string scene;
	std::optional<Cue> cue = std::nullopt;
};

// "segment "Keynote" (s2) went live", "segment "Keynote" (s2) went over
// time", "the clock went over time": the log's words for a firing, with the
// service's title made fit for one line.
std::string describeFiring(const Firing &firing);

// "warning in "Keynote" (s2)", "live in "Keynote" (s2)", "over with no
// segment live": the log's words for a moment that fired cues.
std::string describeMoment(const Moment &moment);
// The words for what a planned switch answers: its firing, or its cue's moment.
std::string describePlan(const PlannedSwitch &plan);

// A segment's id or title, or a scene's name, for one line of the log. One
// that comes with a state is clean already; one from saved rules, the
// operator or obs-websocket need not be.
std::string logLine(std::string_view text);

} // namespace qel
