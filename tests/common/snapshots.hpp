// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "client/snapshot.hpp"

#include <cstdint>

namespace qel::test {

// A connected snapshot with a live clock, received at receivedAtMs.
inline Snapshot liveSnapshot(const char *status, int64_t remainingMs, int64_t receivedAtMs, int64_t warningAtMs = 0,
			     int64_t criticalAtMs = 0)
{
	Snapshot s;
	s.connected = true;
	s.hasLive = true;
	s.status = status;
	s.remainingMs = remainingMs;
	s.receivedAtMs = receivedAtMs;
	s.warningAtMs = warningAtMs;
	s.criticalAtMs = criticalAtMs;
	return s;
}

// A running clock (warning at 1 min, critical at 10 s) received at
// receivedAtMs, with a rundown: three segments with the second on air, the
// schedule's over/under, and two messages of which the second is the newest.
inline Snapshot showSnapshot(int64_t remainingMs, int64_t receivedAtMs, bool connected = true, bool hasLive = true)
{
	Snapshot s = liveSnapshot("running", remainingMs, receivedAtMs, 60000, 10000);
	s.connected = connected;
	s.hasLive = hasLive;
	s.overUnder = "2 min over";
	s.segments = {{"s1", "Welcome", false}, {"s2", "Keynote", true}, {"s3", "Panel", false}};
	s.messages = {{"m1", "Doors open"}, {"m2", "Wrap up"}};
	return s;
}

} // namespace qel::test
