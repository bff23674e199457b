// SPDX-License-Identifier: GPL-2.0-or-later
#include "source/timer-text.hpp"

#include "clock/time-of-day.hpp"
#include "wire/service-text.hpp"

#include <algorithm>

namespace qel {

namespace {

// Turns a snapshot of the service into the text a timer source shows and the phase that picks its
// colour. Raw settings (a mode name, a label, a line count) are first brought into bounds by the
// small functions here; buildTimerText then switches on the parsed mode. It clears the caller's
// string once and the helpers append to it, adding nothing when there is no segment to name.
void appendTitle(std::string &out, const Segment *segment)
{
	if (segment) {
		out += segment->title;
	}
}

// The live segment and those after it, or from the first while none is live;
// one title a line.
void appendRundown(std::string &out, const Snapshot &snapshot, int lines)
{
	// With the third of ten segments live and 5 lines, this gives titles three to seven. An empty
	// list makes from equal end, so nothing is appended.
	const Segment *live = snapshot.liveSegment();
	const Segment *from = live ? live : snapshot.segments.data();
	const Segment *end = snapshot.segments.data() + snapshot.segments.size();
	for (const Segment *segment = from; segment != end && lines > 0; ++segment, --lines) {
		if (segment != from) {
			out += '\n';
		}
		out += segment->title;
	}
}

} // namespace

ShowMode showModeNamed(std::string_view name)
{
	static const struct {
		std::string_view name;
		ShowMode mode;
	} modes[] = {
		{"time_title", ShowMode::TimeTitle},  {"title", ShowMode::Title},     {"next", ShowMode::Next},
		{"over_under", ShowMode::OverUnder},  {"message", ShowMode::Message}, {"time_next", ShowMode::TimeNext},
		{"time_of_day", ShowMode::TimeOfDay}, {"ends_at", ShowMode::EndsAt},  {"rundown", ShowMode::Rundown},
	};
	for (const auto &entry : modes) {
		if (entry.name == name) {
			return entry.mode;
		}
	}
	return ShowMode::Time;
}

std::string boundedPlaceholder(std::string_view text)
{
	// The operator's text keeps to the rule of every text the source shows.
	return serviceText(text, placeholderLimit, {});
}

int boundedRundownLines(long long lines)
{
	// Clamped before it is narrowed to int: 4294967301 becomes 20 here, while a cast first could
	// wrap it to 5.
	return int(std::clamp<long long>(lines, rundownLinesMin, rundownLinesMax));
}

ClockPhase buildTimerText(const TimerTextSettings &settings, const Snapshot &snapshot, int64_t nowMs, int64_t wallMs,
			  std::string &out)
{
	out.clear();
	const bool liveClock = snapshot.connected && snapshot.hasLive;
	const int64_t remaining = liveClock ? snapshot.remainingAt(nowMs) : 0;

	switch (settings.show) {
	case ShowMode::Title:
		appendTitle(out, snapshot.liveSegment());
		break;
	case ShowMode::Next:
		if (snapshot.connected) {
			appendTitle(out, snapshot.nextSegment());
		}
		break;
	case ShowMode::OverUnder:
		if (snapshot.connected) {
			out += snapshot.overUnder;
		}
		break;
	case ShowMode::Message:
		// The service lists messages in the order they were sent.
		if (snapshot.connected && !snapshot.messages.empty()) {
			out += snapshot.messages.back().text;
		}
		break;
	case ShowMode::TimeOfDay:
		if (!appendTimeOfDay(out, wallMs, settings.format, settings.clock12h)) {
			out += settings.placeholder;
		}
		break;
	case ShowMode::EndsAt: {
		// A held clock has no end yet; a time beyond the calendar has none either.
		int64_t endsAtMs = 0;
		// The order matters: the sum is checked for overflow before endsAtMs is used. The
		// placeholder is appended right after a failed appendTimeOfDay, so this relies on that
		// call leaving out unchanged when it returns false.
		if (!liveClock || !snapshot.isRunning() || __builtin_add_overflow(wallMs, remaining, &endsAtMs) ||
		    !appendTimeOfDay(out, endsAtMs, settings.format, settings.clock12h)) {
			out += settings.placeholder;
		}
		break;
	}
	case ShowMode::Rundown:
		if (snapshot.connected) {
			appendRundown(out, snapshot, settings.rundownLines);
		}
		break;
	case ShowMode::Time:
	case ShowMode::TimeTitle:
	case ShowMode::TimeNext:
		if (!liveClock) {
			out += settings.placeholder;
			break;
		}
		appendClock(out, remaining, settings.format, settings.minutes);
		if (settings.show == ShowMode::TimeTitle) {
			// The line break goes in even when no title follows it, so the text keeps its two
			// lines.
			out += '\n';
			appendTitle(out, snapshot.liveSegment());
		} else if (settings.show == ShowMode::TimeNext) {
			out += '\n';
			appendTitle(out, snapshot.nextSegment());
		}
		break;
	}
	// The phase does not depend on the mode, so a title or a message takes the clock's colour too.
	return liveClock ? snapshot.phaseOf(remaining) : ClockPhase::Normal;
}

} // namespace qel
