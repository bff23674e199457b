// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// How often following the rundown may switch: at most once a second. A plan
// made within a second of the last switch is held until that second is up,
// and a later plan in that time takes its place, so a service that flips
// between segments moves OBS once a second, to where the show is by then.
// Plain values; the caller brings the time and the rules.

#include "automation/automation-firing.hpp"
#include "automation/automation-rules.hpp"

#include <cstdint>
#include <optional>

namespace qel {

class SwitchPacer {
public:
	static constexpr int64_t intervalMs = 1000;

	// A plan with the armed period it was made in.
	struct Held {
		PlannedSwitch plan;
		uint64_t period = 0;
	};

	struct Offered {
		bool switchNow = false;
		// The plan held until now, which this one replaces; never made.
		std::optional<Held> passedOver;
	};

	// Why a held plan, once due, is no switch after all.
	enum class Dropped { No, FollowingOff, NoScene };

	struct Due {
		Held held;
		// The switch to make now: the held firing under the rules as they
		// are by then. Empty when it is dropped.
		std::optional<PlannedSwitch> plan;
		Dropped dropped = Dropped::No;
	};

	// A plan made at nowMs: to be made now, or held.
	Offered offer(const PlannedSwitch &plan, uint64_t period, int64_t nowMs);
	// A switch went to OBS at nowMs.
	void made(int64_t nowMs);
	// When the held plan is due; nothing while none is held.
	std::optional<int64_t> dueAtMs() const;
	// The held plan once it is due at nowMs, planned again under rules and
	// the armed period now: a switch that waited is made only if following is
	// still on, within the same stretch, and a rule still names a scene (for
	// a cue's switch: the rules still hold that cue).
	std::optional<Due> takeDue(int64_t nowMs, const AutomationRules &rules, uint64_t period);

private:
	bool mayMake(int64_t nowMs) const;

	std::optional<int64_t> lastMadeAtMs;
	std::optional<Held> held;
};

} // namespace qel
