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

// Everything StateChanged reports on: the whole payload but the numbers that
// move by themselves while the clock runs.
bool sameState(const VendorState &a, const VendorState &b)
{
	return a.connected == b.connected && a.error == b.error && a.status == b.status &&
	       a.clock.phase == b.clock.phase && a.clock.colour == b.clock.colour && a.liveTitle == b.liveTitle &&
	       a.nextTitle == b.nextTitle && a.overUnder == b.overUnder && a.host == b.host && a.port == b.port &&
	       sameMessages(a.messages, b.messages);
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

VendorState vendorState(const Snapshot &snapshot, int64_t nowMs, const VendorLink &link)
{
	VendorState state;
	state.connected = snapshot.connected;
	state.error = snapshot.error;
	state.status = snapshot.status;
	state.clock = vendorClock(snapshot, nowMs);
	state.liveTitle = snapshot.liveTitle();
	state.nextTitle = snapshot.nextTitle();
	state.overUnder = snapshot.overUnder;
	state.messages = snapshot.messages;
	state.host = link.host;
	state.port = link.port;
	return state;
}

VendorEventTracker::Events VendorEventTracker::check(const Snapshot &snapshot, int64_t nowMs, const VendorLink &link)
{
	Events events;
	VendorState state = vendorState(snapshot, nowMs, link);
	if (!lastClock || !sameDisplay(*lastClock, state.clock)) {
		lastClock = state.clock;
		events.clockChanged = state.clock;
	}
	if (!lastState || !sameState(*lastState, state)) {
		lastState = state;
		events.stateChanged = std::move(state);
	}
	return events;
}

} // namespace qel
