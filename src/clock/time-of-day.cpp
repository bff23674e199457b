// SPDX-License-Identifier: GPL-2.0-or-later
#include "clock/time-of-day.hpp"

#include <chrono>
#include <ctime>

namespace qel {

namespace {

// Writes an instant of the wall clock as local time of day. appendTimeOfDay splits the
// milliseconds into calendar fields with localtime_r before it appends anything; appendTwoDigits
// needs a value from 0 to 99.
void appendTwoDigits(std::string &out, int value)
{
	out += char('0' + value / 10);
	out += char('0' + value % 10);
}

} // namespace

int64_t wallNowMs()
{
	using namespace std::chrono;
	return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool appendTimeOfDay(std::string &out, int64_t epochMs, ClockFormat format, bool twelveHour)
{
	// The second begun, also before the epoch.
	int64_t seconds = epochMs / 1000;
	// Division truncates toward zero, so -1 ms would land in second 0; stepping down puts it in
	// second -1.
	if (epochMs % 1000 < 0) {
		--seconds;
	}
	const time_t at = static_cast<time_t>(seconds);
	struct tm local = {};
	if (!localtime_r(&at, &local)) {
		return false;
	}

	int hour = local.tm_hour;
	if (twelveHour) {
		// Hours 0 and 12 both read 12, and 13 reads 1.
		hour = hour % 12 == 0 ? 12 : hour % 12;
		if (hour >= 10) {
			out += char('0' + hour / 10);
		}
		out += char('0' + hour % 10);
	} else {
		appendTwoDigits(out, hour);
	}
	out += ':';
	appendTwoDigits(out, local.tm_min);
	if (format == ClockFormat::Auto || format == ClockFormat::Hms) {
		out += ':';
		// A leap second reads as the last second of its minute.
		appendTwoDigits(out, local.tm_sec < 60 ? local.tm_sec : 59);
	}
	if (twelveHour) {
		out += local.tm_hour < 12 ? " AM" : " PM";
	}
	return true;
}

} // namespace qel
