// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// What obs-websocket's clients read of the plug-in: the payloads of GetState,
// StateChanged and ClockChanged, and which events one check emits. Plain
// values, free of obs-websocket and libobs, so that all of it is testable.

#include "client/snapshot.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qel {

// Where the service a state is about is (from its snapshot) and whether the
// plug-in is set up, as the client's settings say. Never the key.
struct VendorLink {
	std::string host;
	int port = 7700;
	bool setUp = false;

	bool operator==(const VendorLink &) const = default;
};

// The clock as the dock and the timer source show it at one instant.
struct VendorClock {
	std::string clock = "--:--"; // "--:--" while there is no live clock
	int64_t remainingMs = 0;     // extrapolated to the instant; 0 without a live clock
	ClockPhase phase = ClockPhase::Normal;
	std::string colour; // "#rrggbb", the dock's grey without a live clock

	bool operator==(const VendorClock &) const = default;
};

// The GetState answer, which StateChanged carries too.
struct VendorState {
	bool connected = false;
	std::string error;
	std::string status;
	VendorClock clock;
	std::string liveTitle;
	std::string nextTitle;
	std::string overUnder;
	std::vector<Message> messages;
	std::string host;
	int port = 7700;
};

// "normal", "warning", "critical" or "over".
const char *phaseName(ClockPhase phase);

VendorClock vendorClock(const Snapshot &snapshot, int64_t nowMs);
VendorState vendorState(const Snapshot &snapshot, int64_t nowMs, const VendorLink &link);

// Remembers what the last events said and decides what the next check emits:
// StateChanged when anything but the running numbers (remainingMs and the
// clock text) differs, ClockChanged when the clock text, phase or colour
// does. The first check emits both.
class VendorEventTracker {
public:
	struct Events {
		std::optional<VendorState> stateChanged;
		std::optional<VendorClock> clockChanged;
	};

	Events check(const Snapshot &snapshot, int64_t nowMs, const VendorLink &link);

private:
	std::optional<VendorState> lastState;
	std::optional<VendorClock> lastClock;
};

} // namespace qel
