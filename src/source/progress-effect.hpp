// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <obs.h>

namespace qel {

// The bar's own effect: one sprite whose pixels left of "split" (a share of
// the width) take "fill_colour" and the others "rest_colour". One draw a
// frame, as a colour source makes, instead of one per rectangle: a second
// draw made the bar's render about a quarter dearer than a colour source's.
struct ProgressEffect {
	gs_effect_t *effect = nullptr;
	gs_technique_t *technique = nullptr;
	gs_eparam_t *fillColour = nullptr;
	gs_eparam_t *restColour = nullptr;
	gs_eparam_t *split = nullptr;
};

// Inside the graphics context: the effect every bar shares, made at the first
// call. Null when the graphics system would not build it; it is not tried
// again, and the bar draws its rectangles with OBS's solid effect instead.
const ProgressEffect *progressEffect();

// Each bar holds the effect from its creation to its destruction; the last
// release destroys it (entering the graphics context), so that nothing of it
// outlives the bars, whoever shuts libobs down.
void holdProgressEffect();
void releaseProgressEffect();

} // namespace qel
