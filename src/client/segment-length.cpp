// SPDX-License-Identifier: GPL-2.0-or-later
#include "client/segment-length.hpp"

#include <algorithm>

namespace qel {

namespace {

// Which segment is on air: its id, or its title where the service sends no id.
const std::string &segmentKeyOf(const Snapshot &snapshot)
{
	static const std::string none;
	const Segment *live = snapshot.liveSegment();
	if (!live) {
		return none;
	}
	return live->id.empty() ? live->title : live->id;
}

} // namespace

void SegmentLength::observe(Snapshot &snapshot)
{
	if (!snapshot.connected) {
		snapshot.longestRemainingMs = 0;
		return;
	}
	if (!snapshot.hasLive) {
		known = false;
		snapshot.longestRemainingMs = 0;
		return;
	}
	const std::string &key = segmentKeyOf(snapshot);
	if (!known || key != segmentKey || snapshot.host != host || snapshot.port != port) {
		known = true;
		segmentKey = key;
		host = snapshot.host;
		port = snapshot.port;
		longestMs = snapshot.remainingMs;
	}
	longestMs = std::max(longestMs, snapshot.remainingMs);
	snapshot.longestRemainingMs = longestMs;
}

} // namespace qel
