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

} // namespace qel::test
