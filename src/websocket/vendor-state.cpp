// SPDX-License-Identifier: GPL-2.0-or-later
#include "websocket/vendor-state.hpp"

#include "clock/clock.hpp"

#include <algorithm>

namespace qel {

namespace {

// The dock's clock colour while there is no live clock.
constexpr const char *noClockColour = "#9ba2aa";

bool sameMessages(const std::vector<Message> &a, const std::vector<Message> &b)
{
	return std::equal(a.begin(), a.end(), b.begin(), b.end(),
			  [](const Message &x, const Message &y) { return x.id == y.id && x.text == y.text; });
}

const std::string &titleOf(const Segment *segment)
{
	static const std::string none;
	return segment ? segment->title : none;
}

// Whether the last StateChanged still describes snapshot, clock and link:
// everything but the numbers that move by themselves while the clock runs.
// Compared in place, so a check that finds nothing new copies nothing.
bool sameState(const VendorState &last, const Snapshot &snapshot, const VendorClock &clock, const VendorLink &link)
{
	return last.connected == snapshot.connected && last.error == snapshot.error && last.status == snapshot.status &&
	       last.clock.phase == clock.phase && last.clock.colour == clock.colour &&
	       last.liveTitle == titleOf(snapshot.liveSegment()) && last.nextTitle == titleOf(snapshot.nextSegment()) &&
	       last.overUnder == snapshot.overUnder && last.host == link.host && last.port == link.port &&
	       sameMessages(last.messages, snapshot.messages);
}

bool sameDisplay(const VendorClock &a, const VendorClock &b)
{
	return a.clock == b.clock && a.phase == b.phase && a.colour == b.colour;
}

} // namespace

const char *phaseName(ClockPhase phase)
{
	switch (phase) {
	case ClockPhase::Warning:
		return "warning";
	case ClockPhase::Critical:
		return "critical";
	case ClockPhase::Over:
		return "over";
	case ClockPhase::Normal:
		break;
	}
	return "normal";
}

// The same rule as the dock and the source: a clock only while connected with
// a live object, computed once and used for text, phase and colour alike.
VendorClock vendorClock(const Snapshot &snapshot, int64_t nowMs)
{
	VendorClock clock;
	if (snapshot.connected && snapshot.hasLive) {
		clock.remainingMs = snapshot.remainingAt(nowMs);
		clock.clock = formatClock(clock.remainingMs);
		clock.phase = snapshot.phaseOf(clock.remainingMs);
		clock.colour = phaseColour(clock.phase);
	} else {
		clock.colour = noClockColour;
	}
	return clock;
}

namespace {

VendorState stateWith(const Snapshot &snapshot, VendorClock clock, const VendorLink &link)
{
	VendorState state;
	state.connected = snapshot.connected;
	state.error = snapshot.error;
	state.status = snapshot.status;
	state.clock = std::move(clock);
	state.liveTitle = titleOf(snapshot.liveSegment());
	state.nextTitle = titleOf(snapshot.nextSegment());
	state.overUnder = snapshot.overUnder;
	state.messages = snapshot.messages;
	state.host = link.host;
	state.port = link.port;
	return state;
}

} // namespace

VendorState vendorState(const Snapshot &snapshot, int64_t nowMs, const VendorLink &link)
{
	return stateWith(snapshot, vendorClock(snapshot, nowMs), link);
}

VendorEventTracker::Events VendorEventTracker::check(const Snapshot &snapshot, int64_t nowMs, const VendorLink &link)
{
	Events events;
	const VendorClock clock = vendorClock(snapshot, nowMs);
	if (!lastClock || !sameDisplay(*lastClock, clock)) {
		lastClock = clock;
		events.clockChanged = clock;
	}
	if (!lastState || !sameState(*lastState, snapshot, clock, link)) {
		lastState = stateWith(snapshot, clock, link);
		events.stateChanged = lastState;
	}
	return events;
}

} // namespace qel
