// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "client/snapshot.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

// The phase's colour as "#rrggbb"; never null.
const char *phaseColour(ClockPhase phase);

// "MM:SS" below an hour, "H:MM:SS" from one, with a leading "-" in overtime.
// A counting-down clock shows a second until it has fully passed; overtime
// shows a second only once it has. Beyond 999 hours either way the text
// holds at "999:59:59" or "-999:59:59".
std::string formatClock(int64_t ms);

// The ways a view can write the clock. Auto is formatClock's. Hms always
// writes the hours ("0:05:00"), Minutes counts whole minutes past the hour
// ("75:00"), both rounding seconds as formatClock does. Rounded shows the
// minutes begun, away from zero: "5 min" from 4:00.001 to 5:00, "0 min" only
// at exactly zero, "-1 min" in the first minute of overtime. The fixed forms
// stop at 999:59:59 ("59999:59", "60000 min") either way.
enum class ClockFormat { Auto, Hms, Minutes, Rounded };

// The setting's word ("auto", "hms", "minutes", "rounded"); anything else is Auto.
ClockFormat clockFormatNamed(std::string_view name);

// The locale's text around the number of the Rounded form, from a pattern
// such as "%1 min"; a pattern without "%1" follows the number after a blank.
struct MinutesText {
	std::string before;
	std::string after = " min";
};
MinutesText minutesTextFrom(std::string_view pattern);

// Appends the clock text of ms to out. Allocates nothing once out has room,
// so a view can rebuild its text every refresh.
void appendClock(std::string &out, int64_t ms, ClockFormat format, const MinutesText &minutes);

} // namespace qel
