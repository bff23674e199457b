// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "client/snapshot.hpp"
#include "common/phase-colours.hpp"

#include <cstdint>
#include <string_view>

namespace qel {

// What a qel_progress bar fills: "shrink" the part still to run (full at the
// start, empty at zero), "grow" the part that has run.
enum class ProgressDirection { Shrink, Grow };

ProgressDirection progressDirectionNamed(std::string_view name);

// One frame of the bar: how much of its width takes the phase's colour.
struct ProgressFill {
	// False while not connected or without a live timer: background only.
	bool shown = false;
	// 0..1 of the width, from the left.
	float fraction = 0.0f;
	ClockPhase phase = ClockPhase::Normal;
};

// The bar for snapshot at nowMs (the steady clock of Snapshot's times): the
// remaining time extrapolated as the clock's, over the segment's length
// (Snapshot::lengthMs). Over time the whole bar takes the over-time phase.
ProgressFill progressFillAt(const Snapshot &snapshot, int64_t nowMs, ProgressDirection direction);

} // namespace qel
