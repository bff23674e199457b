// SPDX-License-Identifier: GPL-2.0-or-later
#include "clock/clock.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <limits>

namespace qel {

namespace {

// Beyond 999 hours either way no show clock means anything: every form
// holds at 999:59:59 rather than run to thirteen digits.
constexpr long long maxClockSeconds = 999LL * 3600 + 59 * 60 + 59;

// Whole seconds as the clock shows them: a countdown rounds up, overtime
// down. Neither form can overflow at the ends of the 64-bit range: the
// ceiling never adds to ms, and a negative quotient is negated only after
// dividing.
long long wholeSeconds(int64_t ms)
{
	return ms < 0 ? -(ms / 1000) : ms / 1000 + (ms % 1000 != 0);
}

// Minutes begun, counted away from zero in both directions.
long long minutesBegun(int64_t ms)
{
	return ms < 0 ? -(ms / 60000) + (ms % 60000 != 0) : ms / 60000 + (ms % 60000 != 0);
}

// The clock's sign and digits, without the Rounded form's words, written by
// hand: the views rebuild it ten times a second. Returns the length; held
// at the limit, no text is longer than 10 characters.
size_t writeClock(char (&buffer)[32], int64_t ms, ClockFormat format)
{
	char *p = buffer;
	char *const end = buffer + sizeof(buffer) - 1;
	const auto number = [&](long long n, bool twoDigits) {
		if (twoDigits && n < 10) {
			*p++ = '0';
		}
		p = std::to_chars(p, end, n).ptr;
	};
	if (ms < 0) {
		*p++ = '-';
	}
	if (format == ClockFormat::Rounded) {
		number(std::min(minutesBegun(ms), (maxClockSeconds + 59) / 60), false);
	} else {
		const long long seconds = std::min(wholeSeconds(ms), maxClockSeconds);
		const long long hours = seconds / 3600;
		if (format == ClockFormat::Minutes) {
			number(seconds / 60, true);
		} else {
			if (format == ClockFormat::Hms || hours > 0) {
				number(hours, false);
				*p++ = ':';
			}
			number(seconds % 3600 / 60, true);
		}
		*p++ = ':';
		number(seconds % 60, true);
	}
	*p = '\0';
	return static_cast<size_t>(p - buffer);
}

} // namespace

const char *phaseColour(ClockPhase phase)
{
	static const auto texts = [] {
		std::array<std::array<char, 8>, phaseRgb.size()> out{};
		for (size_t i = 0; i < phaseRgb.size(); ++i) {
			std::snprintf(out[i].data(), out[i].size(), "#%06x", static_cast<unsigned>(phaseRgb[i]));
		}
		return out;
	}();
	const auto index = static_cast<size_t>(phase);
	return texts[index < texts.size() ? index : 0].data();
}

std::string formatClock(int64_t ms)
{
	char buffer[32];
	writeClock(buffer, ms, ClockFormat::Auto);
	return buffer;
}

ClockFormat clockFormatNamed(std::string_view name)
{
	if (name == "hms") {
		return ClockFormat::Hms;
	}
	if (name == "minutes") {
		return ClockFormat::Minutes;
	}
	if (name == "rounded") {
		return ClockFormat::Rounded;
	}
	return ClockFormat::Auto;
}

MinutesText minutesTextFrom(std::string_view pattern)
{
	const size_t at = pattern.find("%1");
	if (at == std::string_view::npos) {
		return {std::string(), pattern.empty() ? std::string() : " " + std::string(pattern)};
	}
	return {std::string(pattern.substr(0, at)), std::string(pattern.substr(at + 2))};
}

void appendClock(std::string &out, int64_t ms, ClockFormat format, const MinutesText &minutes)
{
	char buffer[32];
	const size_t length = writeClock(buffer, ms, format);
	if (format == ClockFormat::Rounded) {
		out += minutes.before;
		out.append(buffer, length);
		out += minutes.after;
	} else {
		out.append(buffer, length);
	}
}

} // namespace qel
