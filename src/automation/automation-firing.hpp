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
class FiringRule {
public:
	std::optional<Firing> observe(const Snapshot &snapshot, const LinkSettings &settings, Arming arming);
	void reset() { previous.reset(); }

private:
	struct Seen {
		LinkSettings settings;
		uint64_t period = 0;
		std::string liveId;
		bool over = false;
	};
	std::optional<Seen> previous;
};

// The switch a firing asks for under rules, if following is on and they name
// a scene for it.
struct PlannedSwitch {
	Firing firing;
	SceneChoice scene;
	AutomationTarget target = AutomationTarget::Program;
};

std::optional<PlannedSwitch> planSwitch(const Firing &firing, const AutomationRules &rules);

// A switch that was made, as obs-websocket's clients hear of it.
struct AutomationSwitch {
	FiringReason reason = FiringReason::Segment;
	std::string segmentId;
	std::string scene;
};

// "segment "Keynote" (s2) went live", "segment "Keynote" (s2) went over
// time", "the clock went over time": the log's words for a firing, with the
// service's title made fit for one line.
std::string describeFiring(const Firing &firing);

// A segment's id or title, or a scene's name, for one line of the log. One
// that comes with a state is clean already; one from saved rules, the
// operator or obs-websocket need not be.
std::string logLine(std::string_view text);

} // namespace qel
