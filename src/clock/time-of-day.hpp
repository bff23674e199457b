// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "clock/clock.hpp"

#include <cstdint>
#include <string>

namespace qel {

// Milliseconds since the Unix epoch, from the system's wall clock.
int64_t wallNowMs();

// Appends the local time of day at epochMs to out: "14:05:09", or "14:05"
// for the Minutes and Rounded formats (the minute begun, as a wall clock
// shows it); with twelveHour "2:05:09 PM" and "2:05 PM", midnight being
// "12:00 AM" and noon "12:00 PM". The words and digits are the same in every
// language. Allocates nothing once out has room. False, with nothing
// appended, for an instant the calendar cannot hold.
bool appendTimeOfDay(std::string &out, int64_t epochMs, ClockFormat format, bool twelveHour);

} // namespace qel
