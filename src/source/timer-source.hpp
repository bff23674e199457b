// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "client/snapshot.hpp"
#include "source/timer-text.hpp"

#include <obs.hpp>

#include <cstdint>
#include <string>

namespace qel {

// One qel_timer source: it draws nothing itself but keeps the text and colour
// of a private child text source of the host up to date.
struct TimerSource {
	obs_source_t *source = nullptr;
	OBSSourceAutoRelease child;
	bool childIsFreetype = false;
	std::string show;
	// The settings that decide the text, parsed from "show", "time_format",
	// "placeholder", "clock_12h" and "rundown_lines", with the locale's
	// minutes text taken at creation.
	TimerTextSettings textSettings;
	uint32_t colourNormal = 0;
	uint32_t colourWarning = 0;
	uint32_t colourCritical = 0;
	uint32_t colourOver = 0;
	std::string lastText;
	// Where a refresh builds its text; swapped with lastText on a change, so
	// that neither string allocates once both have grown to the texts shown.
	std::string builtText;
	uint32_t lastColour = 0;
	// Set by creation and every settings change: the next refresh writes the
	// child even when text and colour equal the last ones written.
	bool writePending = true;
	float sinceRefresh = 1.0f;
};

void registerTimerSource();

// The first of the host's text source types that the host knows, or null.
const char *chooseTextSourceId(bool &childIsFreetype);

// The update callback: copies the settings into the record and font and
// outline into the child, and makes the next tick write the child again.
void updateTimerSource(TimerSource &timer, obs_data_t *settings);

// The video tick: paces refreshes by summed frame time (about ten a second)
// and refreshes from the client's current snapshot.
void tickTimerSource(TimerSource &timer, float seconds);

// One refresh from a given snapshot at a given instant (nowMs on the steady
// clock, wallMs the same instant since the epoch): computes text and colour
// and writes them into the child when either changed.
void refreshTimerSource(TimerSource &timer, const Snapshot &snapshot, int64_t nowMs, int64_t wallMs);

void setChildText(TimerSource &timer, const std::string &text, uint32_t colour);

} // namespace qel
