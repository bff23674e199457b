#include "clock/clock.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace qel {

namespace {

constexpr int64_t maxMs = std::numeric_limits<int64_t>::max();
constexpr int64_t minMs = std::numeric_limits<int64_t>::min();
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
	const bool negative = ms < 0;
	// Both forms stay clear of overflow at the ends of the 64-bit range:
	// the ceiling never adds to ms, and the quotient of a negative ms is
	// negated only after dividing.
	const long long exact = negative ? -(ms / 1000) : ms / 1000 + (ms % 1000 != 0);
	// Beyond 999 hours either way no show clock means anything; the text
	// holds at the limit rather than run to thirteen digits.
	const long long seconds = std::min(exact, maxClockSeconds);
	const long long hours = seconds / 3600;
	const long long minutes = seconds % 3600 / 60;
	const long long secs = seconds % 60;
	const char *sign = negative ? "-" : "";

	char buffer[32];
	if (hours > 0) {
		std::snprintf(buffer, sizeof(buffer), "%s%lld:%02lld:%02lld", sign, hours, minutes, secs);
	} else {
		std::snprintf(buffer, sizeof(buffer), "%s%02lld:%02lld", sign, minutes, secs);
	}
	return buffer;
}

} // namespace qel
