// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "client/snapshot.hpp"
#include "clock/clock.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

// What a qel_timer source shows, by its setting "show". A value it does not
// know shows the clock alone, as "time" does.
enum class ShowMode { Time, TimeTitle, Title, Next, OverUnder, Message, TimeNext, TimeOfDay, EndsAt, Rundown };

ShowMode showModeNamed(std::string_view name);

// The operator's text where the clock would be, kept to one line of at most
// this many characters: whatever a scene file holds, it is a label.
constexpr size_t placeholderLimit = 64;
std::string boundedPlaceholder(std::string_view text);

// The lines a "rundown" source shows at most; a scene file's number outside
// them is taken as the nearest.
constexpr int rundownLinesMin = 1;
constexpr int rundownLinesMax = 20;
constexpr int rundownLinesDefault = 5;
int boundedRundownLines(long long lines);

// The settings that decide a source's text, read once per settings change so
// that a refresh compares no names and looks up no locale text.
struct TimerTextSettings {
	ShowMode show = ShowMode::Time;
	ClockFormat format = ClockFormat::Auto;
	std::string placeholder = "--:--";
	MinutesText minutes;
	// The time of day and the end of the segment in 12-hour form.
	bool clock12h = false;
	int rundownLines = rundownLinesDefault;
};

// Replaces out with what the source shows for snapshot at nowMs (the steady
// clock of Snapshot's times) and wallMs (the same instant in milliseconds
// since the epoch, for the local time of day), and returns the phase whose
// colour the text takes: the clock's while the service reports a live clock,
// else Normal. Allocates nothing once out has room.
ClockPhase buildTimerText(const TimerTextSettings &settings, const Snapshot &snapshot, int64_t nowMs, int64_t wallMs,
			  std::string &out);

} // namespace qel
