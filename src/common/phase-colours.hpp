// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// The clock's phases and their colours, one table for every view: the dock
// writes them as "#rrggbb", the timer source hands them to OBS packed as
// 0xAABBGGRR.

#include <array>
#include <cstddef>
#include <cstdint>

namespace qel {

// The phases of the clock, in the order the service's thresholds define them.
enum class ClockPhase : int { Normal = 0, Warning = 1, Critical = 2, Over = 3 };

// 0xRRGGBB, by ClockPhase.
inline constexpr std::array<uint32_t, 4> phaseRgb = {
	0xf3f4f6, // normal: near white
	0xe0a43a, // warning: amber
	0xdc5b52, // critical: red
	0xff3b30, // over time: bright red
};

constexpr uint32_t phaseRgbOf(ClockPhase phase)
{
	const auto index = static_cast<size_t>(phase);
	return index < phaseRgb.size() ? phaseRgb[index] : phaseRgb[0];
}

// The phase's colour as OBS takes it: opaque, 0xAABBGGRR.
constexpr uint32_t phaseAbgrOf(ClockPhase phase)
{
	const uint32_t rgb = phaseRgbOf(phase);
	return 0xff000000u | ((rgb & 0xffu) << 16) | (rgb & 0xff00u) | ((rgb >> 16) & 0xffu);
}

// The settings that hold each phase's colour, by ClockPhase: every source
// that takes the clock's colour uses these keys, with phaseAbgrOf as defaults.
inline constexpr std::array<const char *, 4> phaseColourKeys = {
	"colour_normal",
	"colour_warning",
	"colour_critical",
	"colour_over",
};

// The locale keys of those settings' labels, by ClockPhase.
inline constexpr std::array<const char *, 4> phaseColourLabels = {
	"Source.ColourNormal",
	"Source.ColourWarning",
	"Source.ColourCritical",
	"Source.ColourOver",
};

static_assert(phaseAbgrOf(ClockPhase::Warning) == 0xFF3AA4E0u);

} // namespace qel
