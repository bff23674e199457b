// SPDX-License-Identifier: GPL-2.0-or-later
#include "clock/clock.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace qel {

namespace {

constexpr int64_t maxMs = std::numeric_limits<int64_t>::max();
constexpr int64_t minMs = std::numeric_limits<int64_t>::min();
// Beyond 999 hours either way no show clock means anything: every form
// holds at 999:59:59 rather than run to thirteen digits.
constexpr long long maxClockSeconds = 999LL * 3600 + 59 * 60 + 59;

// a - b, held at the ends of the 64-bit range instead of overflowing.
constexpr int64_t saturatingSub(int64_t a, int64_t b)
{
	if (b < 0 && a > maxMs + b) {
		return maxMs;
	}
	if (b > 0 && a < minMs + b) {
		return minMs;
	}
	return a - b;
}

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

bool Snapshot::isRunning() const
{
	return status == "running";
}

int64_t Snapshot::remainingAt(int64_t nowMs) const
{
	if (!hasLive) {
		return 0;
	}
	if (!isRunning()) {
		return remainingMs;
	}
	// Times the service never sends could overflow here; they saturate.
	const int64_t elapsed = std::max<int64_t>(saturatingSub(nowMs, receivedAtMs), 0);
	return saturatingSub(remainingMs, elapsed);
}

ClockPhase Snapshot::phaseOf(int64_t ms) const
{
	if (ms < 0) {
		return ClockPhase::Over;
	}
	if (ms <= criticalAtMs) {
		return ClockPhase::Critical;
	}
	if (ms <= warningAtMs) {
		return ClockPhase::Warning;
	}
	return ClockPhase::Normal;
}

const Segment *Snapshot::liveSegment() const
{
	for (const Segment &segment : segments) {
		if (segment.live) {
			return &segment;
		}
	}
	return nullptr;
}

const Segment *Snapshot::nextSegment() const
{
	const Segment *live = liveSegment();
	if (!live) {
		return segments.empty() ? nullptr : &segments.front();
	}
	const Segment *next = live + 1;
	return next != segments.data() + segments.size() ? next : nullptr;
}

std::string Snapshot::liveTitle() const
{
	const Segment *live = liveSegment();
	return live ? live->title : std::string();
}

std::string Snapshot::nextTitle() const
{
	const Segment *next = nextSegment();
	return next ? next->title : std::string();
}

const char *phaseColour(ClockPhase phase)
{
	switch (phase) {
	case ClockPhase::Warning:
		return "#e0a43a";
	case ClockPhase::Critical:
		return "#dc5b52";
	case ClockPhase::Over:
		return "#ff3b30";
	default:
		return "#f3f4f6";
	}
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
