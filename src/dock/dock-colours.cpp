// SPDX-License-Identifier: GPL-2.0-or-later
#include "dock/dock-colours.hpp"

#include "clock/clock.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace qel {

namespace {

double linearChannel(uint8_t channel)
{
	const double c = channel / 255.0;
	return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double relativeLuminance(Rgb colour)
{
	return 0.2126 * linearChannel(colour.red) + 0.7152 * linearChannel(colour.green) +
	       0.0722 * linearChannel(colour.blue);
}

bool reaches(Rgb colour, Rgb background, double ratio)
{
	return contrastRatio(colour, background) >= ratio;
}

// Hue in turns, saturation and lightness from 0 to 1.
struct Hsl {
	double hue = 0.0;
	double saturation = 0.0;
	double lightness = 0.0;
};

Hsl toHsl(Rgb colour)
{
	const double r = colour.red / 255.0;
	const double g = colour.green / 255.0;
	const double b = colour.blue / 255.0;
	const double high = std::max({r, g, b});
	const double low = std::min({r, g, b});
	Hsl hsl;
	hsl.lightness = (high + low) / 2.0;
	const double spread = high - low;
	if (spread <= 0.0) {
		return hsl;
	}
	hsl.saturation = spread / (1.0 - std::abs(2.0 * hsl.lightness - 1.0));
	double sixths;
	if (high == r) {
		sixths = std::fmod((g - b) / spread + 6.0, 6.0);
	} else if (high == g) {
		sixths = (b - r) / spread + 2.0;
	} else {
		sixths = (r - g) / spread + 4.0;
	}
	hsl.hue = sixths / 6.0;
	return hsl;
}

uint8_t toChannel(double value)
{
	return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

Rgb toRgb(const Hsl &hsl)
{
	const double reach = hsl.saturation * std::min(hsl.lightness, 1.0 - hsl.lightness);
	const auto channel = [&](double offset) {
		const double k = std::fmod(offset + hsl.hue * 12.0, 12.0);
		return toChannel(hsl.lightness - reach * std::max(-1.0, std::min({k - 3.0, 9.0 - k, 1.0})));
	};
	return {channel(0.0), channel(8.0), channel(4.0)};
}

// The lightness between from (which falls short) and to (black or white)
// nearest to from that reaches ratio, or nothing when even to falls short.
// Each channel grows with lightness, so the contrast changes only once on
// the way from the colour to black or white: a bisection finds the point.
std::optional<double> nearestReachingLightness(Hsl hsl, double to, Rgb background, double ratio)
{
	double shortOf = hsl.lightness;
	hsl.lightness = to;
	if (!reaches(toRgb(hsl), background, ratio)) {
		return std::nullopt;
	}
	double reaching = to;
	// 2^-20 is far below one step of an eight-bit channel.
	for (int i = 0; i < 20; ++i) {
		hsl.lightness = (shortOf + reaching) / 2.0;
		if (reaches(toRgb(hsl), background, ratio)) {
			reaching = hsl.lightness;
		} else {
			shortOf = hsl.lightness;
		}
	}
	return reaching;
}

} // namespace

std::optional<Rgb> parseColour(std::string_view text)
{
	if (text.size() != 7 || text[0] != '#') {
		return std::nullopt;
	}
	// Unsigned: no sign, no blanks, no "0x"; six digits cannot overflow.
	unsigned value = 0;
	const char *last = text.data() + text.size();
	const auto [end, error] = std::from_chars(text.data() + 1, last, value, 16);
	if (error != std::errc() || end != last) {
		return std::nullopt;
	}
	return Rgb{static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8 & 0xff),
		   static_cast<uint8_t>(value & 0xff)};
}

std::string colourText(Rgb colour)
{
	char text[8];
	std::snprintf(text, sizeof(text), "#%02x%02x%02x", colour.red, colour.green, colour.blue);
	return text;
}

double contrastRatio(Rgb a, Rgb b)
{
	const double la = relativeLuminance(a);
	const double lb = relativeLuminance(b);
	return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgb withContrast(Rgb colour, Rgb background, double ratio)
{
	if (reaches(colour, background, ratio)) {
		return colour;
	}
	Hsl hsl = toHsl(colour);
	const std::optional<double> darker = nearestReachingLightness(hsl, 0.0, background, ratio);
	const std::optional<double> lighter = nearestReachingLightness(hsl, 1.0, background, ratio);
	if (!darker && !lighter) {
		// Only a ratio above what black or white can give (4.58 at the least)
		// ends here; the better of the two is the best there is.
		const Rgb black{0, 0, 0};
		const Rgb white{255, 255, 255};
		return contrastRatio(black, background) >= contrastRatio(white, background) ? black : white;
	}
	if (darker && (!lighter || hsl.lightness - *darker <= *lighter - hsl.lightness)) {
		hsl.lightness = *darker;
	} else {
		hsl.lightness = *lighter;
	}
	return toRgb(hsl);
}

const Rgb &DockColours::clock(ClockPhase phase, bool paused) const
{
	const auto index = static_cast<size_t>(phase);
	const std::array<Rgb, 4> &shown = paused ? pausedPhases : phases;
	return index < shown.size() ? shown[index] : shown[0];
}

Rgb dimmed(Rgb colour, Rgb background, double ratio)
{
	const auto halfway = [](uint8_t from, uint8_t to) {
		return static_cast<uint8_t>((from + to + 1) / 2);
	};
	const Rgb half{halfway(colour.red, background.red), halfway(colour.green, background.green),
		       halfway(colour.blue, background.blue)};
	return withContrast(half, background, ratio);
}

DockColours dockColours(Rgb background, Rgb text)
{
	// A fixed colour that falls short gives way to the theme's text colour,
	// which is itself brought up to the bar should the theme pair them badly.
	const auto fixedOrText = [&](Rgb fixed, double ratio) {
		return reaches(fixed, background, ratio) ? fixed : withContrast(text, background, ratio);
	};
	const auto fixedPhase = [](ClockPhase phase) {
		return parseColour(phaseColour(phase)).value_or(Rgb{});
	};
	const Rgb grey = parseColour(dockGrey).value_or(Rgb{});

	DockColours colours;
	colours.phases[0] = fixedOrText(fixedPhase(ClockPhase::Normal), clockContrast);
	for (const ClockPhase phase : {ClockPhase::Warning, ClockPhase::Critical, ClockPhase::Over}) {
		colours.phases[static_cast<size_t>(phase)] = withContrast(fixedPhase(phase), background, clockContrast);
	}
	for (size_t i = 0; i < colours.phases.size(); ++i) {
		colours.pausedPhases[i] = dimmed(colours.phases[i], background, clockContrast);
	}
	colours.idleClock = fixedOrText(grey, clockContrast);
	colours.secondary = fixedOrText(grey, smallTextContrast);
	colours.smallPrint = fixedOrText(grey, smallPrintContrast);
	return colours;
}

} // namespace qel
