// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "client/snapshot.hpp"

#include <cstdint>
#include <string>

namespace qel {

// The longest remaining time seen for the segment on air, for a service that
// does not say how long its segments are. The client keeps the one memory
// and writes it into every snapshot it publishes, so every view agrees on the
// length, and a view added in the middle of a segment knows as much as the
// client has seen since it connected.
class SegmentLength {
public:
	// Sets snapshot.longestRemainingMs. A new segment on air, or a state from
	// another service, starts the memory again at the remaining time; a
	// failed poll leaves it as it was, so a short outage does not refill the
	// bar; a state with no live timer forgets it.
	void observe(Snapshot &snapshot);

private:
	bool known = false;
	std::string host;
	int port = 0;
	std::string segmentKey;
	int64_t longestMs = 0;
};

} // namespace qel
