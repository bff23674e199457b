// SPDX-License-Identifier: GPL-2.0-or-later
#include "clock/clock.hpp"
#include "dock/dock-colours.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using qel::ClockPhase;
using qel::clockContrast;
using qel::colourText;
using qel::contrastRatio;
using qel::parseColour;
using qel::Rgb;
using qel::smallPrintContrast;
using qel::smallTextContrast;
using qel::withContrast;

namespace {

Rgb rgb(const char *text)
{
	const std::optional<Rgb> colour = parseColour(text);
	EXPECT_TRUE(colour) << text;
	return colour.value_or(Rgb{});
}

// Hue in degrees, for colours with some saturation.
double hueOf(Rgb colour)
{
	const double r = colour.red / 255.0;
	const double g = colour.green / 255.0;
	const double b = colour.blue / 255.0;
	const double high = std::max({r, g, b});
	const double spread = high - std::min({r, g, b});
	double hue = high == r ? (g - b) / spread : high == g ? (b - r) / spread + 2.0 : (r - g) / spread + 4.0;
	return std::fmod(hue * 60.0 + 360.0, 360.0);
}

// How far from grey: the spread of the channels.
int chroma(Rgb colour)
{
	return std::max({colour.red, colour.green, colour.blue}) - std::min({colour.red, colour.green, colour.blue});
}

double hueDistance(Rgb a, Rgb b)
{
	const double d = std::abs(hueOf(a) - hueOf(b));
	return std::min(d, 360.0 - d);
}

const ClockPhase phases[] = {ClockPhase::Normal, ClockPhase::Warning, ClockPhase::Critical, ClockPhase::Over};

const char *nameOf(ClockPhase phase)
{
	static const char *const names[] = {"normal", "warning", "critical", "over"};
	return names[static_cast<int>(phase)];
}

} // namespace

TEST(DockColours, ParseAndWriteColourTexts)
{
	EXPECT_EQ(parseColour("#9ba2aa"), (Rgb{0x9b, 0xa2, 0xaa}));
	EXPECT_EQ(parseColour("#FF3b30"), (Rgb{0xff, 0x3b, 0x30}));
	EXPECT_EQ(parseColour("#000000"), (Rgb{0, 0, 0}));
	for (const char *bad :
	     {"", "#", "9ba2aa", "#9ba2a", "#9ba2aa0", "#9ba2ag", "#9b a2a", "rgb(1,2,3)", "#-12345"}) {
		EXPECT_FALSE(parseColour(bad)) << bad;
	}
	for (const char *text : {"#000000", "#ffffff", "#0a0b0c", "#e0a43a"}) {
		EXPECT_EQ(colourText(rgb(text)), text);
	}
	EXPECT_EQ(colourText(rgb("#ABCDEF")), "#abcdef");
}

TEST(DockColours, ContrastRatioFollowsWcag)
{
	const struct {
		const char *a;
		const char *b;
		double ratio;
	} cases[] = {
		{"#000000", "#ffffff", 21.0},
		{"#ffffff", "#000000", 21.0},
		{"#777777", "#777777", 1.0},
		// Worked values of the WCAG 2 formula.
		{"#767676", "#ffffff", 4.54},
		{"#949494", "#ffffff", 3.03},
		{"#ff0000", "#ffffff", 4.00},
		{"#0000ff", "#000000", 2.44},
	};
	for (const auto &c : cases) {
		EXPECT_NEAR(contrastRatio(rgb(c.a), rgb(c.b)), c.ratio, 0.005) << c.a << " on " << c.b;
	}
}

TEST(DockColours, WithContrastMovesLightnessByTheLeastThatReachesTheBar)
{
	const struct {
		const char *name;
		const char *colour;
		const char *background;
		double ratio;
		bool lighter; // which way it has to go
	} cases[] = {
		{"orange on light grey", "#e0a43a", "#d3d3d3", 3.0, false},
		{"red on white", "#ff3b30", "#ffffff", 4.5, false},
		{"dark blue on black", "#1a3278", "#000000", 3.0, true},
		{"grey on mid grey, lighter is nearer", "#777777", "#505050", 3.0, true},
		{"grey on mid grey, darker is nearer", "#8a8a8a", "#b0b0b0", 3.0, false},
		{"white on white", "#ffffff", "#ffffff", 4.5, false},
		{"black on black", "#000000", "#000000", 4.5, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const Rgb from = rgb(c.colour);
		const Rgb background = rgb(c.background);
		ASSERT_LT(contrastRatio(from, background), c.ratio);
		const Rgb to = withContrast(from, background, c.ratio);
		const double reached = contrastRatio(to, background);
		EXPECT_GE(reached, c.ratio) << colourText(to);
		// Moved no further than needed: a step back toward the colour falls short.
		EXPECT_LT(reached, c.ratio + 0.2) << colourText(to);
		const int sum = to.red + to.green + to.blue;
		const int fromSum = from.red + from.green + from.blue;
		EXPECT_EQ(sum > fromSum, c.lighter) << colourText(to);
		if (from.red != from.green || from.green != from.blue) {
			EXPECT_LT(hueDistance(from, to), 4.0) << colourText(to);
		} else {
			EXPECT_TRUE(to.red == to.green && to.green == to.blue) << colourText(to);
		}
	}
}

TEST(DockColours, WithContrastKeepsWhatAlreadyReads)
{
	for (const char *colour : {"#e0a43a", "#dc5b52", "#ff3b30", "#f3f4f6", "#9ba2aa"}) {
		EXPECT_EQ(withContrast(rgb(colour), rgb("#1d1f26"), 3.0), rgb(colour)) << colour;
	}
	// Beyond what black or white can give on a mid grey: the better of the two.
	EXPECT_EQ(withContrast(rgb("#808080"), rgb("#777777"), 21.0), rgb("#000000"));
	EXPECT_EQ(withContrast(rgb("#808080"), rgb("#333333"), 21.0), rgb("#ffffff"));
}

// Every theme that OBS Studio 32 ships, with the background the dock's texts
// are actually drawn on (the theme's window background, which the main
// window paints behind the dock; read from the themes and checked against
// screenshots) and the theme's text colour. System follows the platform;
// this is Qt's Fusion palette as OBS shows it without a desktop theme.
TEST(DockColours, EveryBundledThemeReadsInEveryPhase)
{
	const struct {
		const char *theme;
		const char *background;
		const char *text;
		bool dark;
		bool keepsGrey;           // the grey reaches 4.5:1 as it is
		bool keepsGreySmallPrint; // and 7:1, for the 11 px texts
	} themes[] = {
		{"Default", "#1d1f26", "#ffffff", true, true, false},
		// 4.46:1, just short of the bar for small text.
		{"Classic", "#3a393a", "#ffffff", true, false, false},
		{"Grey", "#212121", "#ffffff", true, true, false},
		{"Acri", "#101010", "#ffffff", true, true, true},
		// 4.73:1, which its 11 px status line showed as 3.7:1 on screen.
		{"Rachni", "#31363b", "#ffffff", true, true, false},
		{"Light", "#d3d3d3", "#0a0a0a", false, false, false},
		{"System", "#efefef", "#000000", false, false, false},
	};
	const Rgb grey = rgb(qel::dockGrey);
	for (const auto &theme : themes) {
		SCOPED_TRACE(theme.theme);
		const Rgb background = rgb(theme.background);
		const Rgb text = rgb(theme.text);
		const qel::DockColours colours = qel::dockColours(background, text);

		for (const ClockPhase phase : phases) {
			SCOPED_TRACE(nameOf(phase));
			const Rgb fixed = rgb(qel::phaseColour(phase));
			const Rgb chosen = colours.clock(phase);
			EXPECT_GE(contrastRatio(chosen, background), clockContrast) << colourText(chosen);
			if (theme.dark) {
				EXPECT_EQ(chosen, fixed) << colourText(chosen);
			} else if (phase == ClockPhase::Normal) {
				EXPECT_EQ(chosen, text) << colourText(chosen);
			} else {
				EXPECT_LT(hueDistance(chosen, fixed), 4.0) << colourText(chosen);
			}
			// Paused, the same hue, nearer the background, still at the bar;
			// a colour already at the bar can only grow greyer.
			const Rgb paused = colours.clock(phase, true);
			EXPECT_GE(contrastRatio(paused, background), clockContrast) << colourText(paused);
			const double room = contrastRatio(chosen, background) - clockContrast;
			if (room > 0.5) {
				EXPECT_LT(contrastRatio(paused, background),
					  contrastRatio(chosen, background) - room / 4)
					<< colourText(paused) << " against " << colourText(chosen);
			} else {
				EXPECT_LT(contrastRatio(paused, background), clockContrast + 0.05)
					<< colourText(paused);
				EXPECT_LT(chroma(paused), chroma(chosen))
					<< colourText(paused) << " against " << colourText(chosen);
			}
			if (phase != ClockPhase::Normal) {
				EXPECT_LT(hueDistance(paused, chosen), 6.0) << colourText(paused);
			}
		}
		EXPECT_GE(contrastRatio(colours.idleClock, background), clockContrast);
		EXPECT_GE(contrastRatio(colours.secondary, background), smallTextContrast);
		EXPECT_GE(contrastRatio(colours.smallPrint, background), smallPrintContrast);
		EXPECT_EQ(colours.idleClock, theme.dark ? grey : text) << colourText(colours.idleClock);
		EXPECT_EQ(colours.secondary, theme.keepsGrey ? grey : text) << colourText(colours.secondary);
		EXPECT_EQ(colours.smallPrint, theme.keepsGreySmallPrint ? grey : text)
			<< colourText(colours.smallPrint);

		// The three warning phases stay told apart from the normal clock and
		// warning from the two reds.
		EXPECT_NE(colours.clock(ClockPhase::Warning), colours.clock(ClockPhase::Normal));
		EXPECT_GT(hueDistance(colours.clock(ClockPhase::Warning), colours.clock(ClockPhase::Critical)), 20.0);
		EXPECT_GT(hueDistance(colours.clock(ClockPhase::Warning), colours.clock(ClockPhase::Over)), 20.0);
	}
}

// A theme whose own text colour falls short on its background still gets
// readable texts: the text colour is brought up to each bar, or as near to
// it as black or white can come.
TEST(DockColours, ATextColourThatFallsShortIsBroughtUpToTheBar)
{
	const Rgb background = rgb("#808080");
	const qel::DockColours colours = qel::dockColours(background, rgb("#8c8c8c"));
	for (const ClockPhase phase : phases) {
		EXPECT_GE(contrastRatio(colours.clock(phase), background), clockContrast) << nameOf(phase);
	}
	EXPECT_GE(contrastRatio(colours.idleClock, background), clockContrast);
	EXPECT_GE(contrastRatio(colours.secondary, background), smallTextContrast);
	// Nothing reaches 7:1 on a mid grey; black comes nearest.
	EXPECT_EQ(colours.smallPrint, rgb("#000000"));
}

TEST(DockColours, APhaseOutsideTheFourTakesTheNormalColour)
{
	const qel::DockColours colours = qel::dockColours(rgb("#1d1f26"), rgb("#ffffff"));
	EXPECT_EQ(colours.clock(static_cast<ClockPhase>(7)), rgb(qel::phaseColour(ClockPhase::Normal)));
}
