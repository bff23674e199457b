// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "client/snapshot.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

// An sRGB colour, eight bits a channel.
struct Rgb {
	uint8_t red = 0;
	uint8_t green = 0;
	uint8_t blue = 0;

	bool operator==(const Rgb &) const = default;
};

// "#rrggbb" (either case) to a colour; nothing for any other text.
std::optional<Rgb> parseColour(std::string_view text);

// "#rrggbb" in lower case, as style sheets take it.
std::string colourText(Rgb colour);

// The WCAG 2 contrast ratio of two colours, from 1 (equal) to 21 (black on white).
double contrastRatio(Rgb a, Rgb b);

// The least contrast each dock text needs against what it is drawn on: the
// clock is large text, the next segment is not. The status line and the
// over/under are set at 11 px, whose thin strokes never reach their full colour
// on screen (a grey of 4.8:1 measured 3.7:1), so they get a margin over the bar.
inline constexpr double clockContrast = 3.0;
inline constexpr double smallTextContrast = 4.5;
inline constexpr double smallPrintContrast = 7.0;

// The dock's grey: the status line, the next segment, the over/under and the
// clock while it shows no time.
inline constexpr const char *dockGrey = "#9ba2aa";

// colour itself when it reaches ratio against background; otherwise the same
// hue and saturation, darkened or lightened by the least that reaches it.
Rgb withContrast(Rgb colour, Rgb background, double ratio);

// colour halfway to background, yet at ratio against it: a text that reads
// as set back (a held clock, a segment that is done) and still reads.
Rgb dimmed(Rgb colour, Rgb background, double ratio);

// The colours the dock draws its texts in, for one theme.
struct DockColours {
	std::array<Rgb, 4> phases; // the clock, by ClockPhase
	// The clock while paused: each phase's colour halfway to the background,
	// yet still at the clock's bar, so a paused clock reads as held at a glance.
	std::array<Rgb, 4> pausedPhases;
	Rgb idleClock;  // the clock while it shows "--:--"
	Rgb secondary;  // the next segment
	Rgb smallPrint; // the status line and the over/under, at 11 px

	const Rgb &clock(ClockPhase phase, bool paused = false) const;
	bool operator==(const DockColours &) const = default;
};

// The dock's fixed colours wherever they read well on background. A normal
// clock, an idle clock or a grey text that falls short takes the theme's text
// colour instead; warning, critical and over keep their hue, so the phases
// stay apart at a glance. Every result reaches its bar.
DockColours dockColours(Rgb background, Rgb text);

} // namespace qel
