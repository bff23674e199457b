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
enum class ShowMode { Time, TimeTitle, Title, Next, OverUnder, Message, TimeNext };

ShowMode showModeNamed(std::string_view name);

// The operator's text where the clock would be, kept to one line of at most
// this many characters: whatever a scene file holds, it is a label.
constexpr size_t placeholderLimit = 64;
std::string boundedPlaceholder(std::string_view text);

// The settings that decide a source's text, read once per settings change so
// that a refresh compares no names and looks up no locale text.
struct TimerTextSettings {
	ShowMode show = ShowMode::Time;
	ClockFormat format = ClockFormat::Auto;
	std::string placeholder = "--:--";
	MinutesText minutes;
};

// Replaces out with what the source shows for snapshot at nowMs and returns
// the phase whose colour the text takes: the clock's while the service
// reports a live clock, else Normal. Allocates nothing once out has room.
ClockPhase buildTimerText(const TimerTextSettings &settings, const Snapshot &snapshot, int64_t nowMs, std::string &out);

} // namespace qel
