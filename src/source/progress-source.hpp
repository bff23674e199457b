// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "source/progress-fill.hpp"

#include <graphics/vec4.h>
#include <obs.h>

#include <array>
#include <cstdint>

namespace qel {

// The sizes a qel_progress bar may take; a scene file's value outside them is
// taken as the nearest.
constexpr int progressWidthMin = 16;
constexpr int progressWidthMax = 7680;
constexpr int progressWidthDefault = 1200;
constexpr int progressHeightMin = 2;
constexpr int progressHeightMax = 400;
constexpr int progressHeightDefault = 24;
// A translucent white, 0xAABBGGRR.
constexpr uint32_t progressBackgroundDefault = 0x40ffffffu;

// A colour as the solid effect takes it, in both of OBS's colour paths.
struct BarColour {
	vec4 plain;
	vec4 linear;
	bool opaque = true;
};

// One qel_progress source: a bar drawn by the plug-in's own effect
// (progress-effect.hpp), the fill in the clock's phase colour and the rest in
// the background colour.
struct ProgressSource {
	obs_source_t *source = nullptr;
	uint32_t width = progressWidthDefault;
	uint32_t height = progressHeightDefault;
	ProgressDirection direction = ProgressDirection::Shrink;
	std::array<BarColour, 4> phaseColours{};
	BarColour background{};
	// Worked out at each render, on the video thread.
	ProgressFill fill;
};

void registerProgressSource();

void updateProgressSource(ProgressSource &bar, obs_data_t *settings);

// The bar for the client's current snapshot at this instant. The render does
// this and no tick does: libobs ticks every source, shown or not, and renders
// only those on screen, so a bar in no scene costs nothing.
void refreshProgressFill(ProgressSource &bar);

} // namespace qel
