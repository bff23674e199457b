// SPDX-License-Identifier: GPL-2.0-or-later
#include "source/progress-fill.hpp"

#include <algorithm>

namespace qel {

// Any name other than "grow", an empty one included, gives Shrink.
ProgressDirection progressDirectionNamed(std::string_view name)
{
	return name == "grow" ? ProgressDirection::Grow : ProgressDirection::Shrink;
}

ProgressFill progressFillAt(const Snapshot &snapshot, int64_t nowMs, ProgressDirection direction)
{
	ProgressFill fill;
	if (!snapshot.connected || !snapshot.hasLive) {
		return fill;
	}
	fill.shown = true;
	const int64_t remaining = snapshot.remainingAt(nowMs);
	fill.phase = snapshot.phaseOf(remaining);
	// Over time fills the bar in both directions and needs no length.
	if (fill.phase == ClockPhase::Over) {
		fill.fraction = 1.0f;
		return fill;
	}
	const int64_t length = snapshot.lengthMs();
	// A length of zero (a segment that starts at zero) leaves nothing to run.
	const double left =
		length > 0 ? std::clamp(static_cast<double>(remaining) / static_cast<double>(length), 0.0, 1.0) : 0.0;
	// With 15 s left of 60 s, left is 0.25: Shrink fills a quarter, Grow three quarters. The clamp
	// keeps a remaining time longer than the segment at a full share of 1.
	fill.fraction = static_cast<float>(direction == ProgressDirection::Shrink ? left : 1.0 - left);
	return fill;
}

} // namespace qel
