#pragma once

#include "client/snapshot.hpp"

#include <cstdint>
#include <string>

namespace qel {

// The phase's colour as "#rrggbb"; never null.
const char *phaseColour(ClockPhase phase);

// "MM:SS" below an hour, "H:MM:SS" from one, with a leading "-" in overtime.
// A counting-down clock shows a second until it has fully passed; overtime
// shows a second only once it has. Beyond 999 hours either way the text
// holds at "999:59:59" or "-999:59:59".
std::string formatClock(int64_t ms);

} // namespace qel
