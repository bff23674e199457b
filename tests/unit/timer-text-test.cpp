// SPDX-License-Identifier: GPL-2.0-or-later
// What a qel_timer source shows: every mode, in every clock format, against a
// connected clock, the same clock over time, no connection and no live clock;
// the time of day and the segment's end in the time zone the test sets; the
// rundown from wherever the show stands.
#include "snapshots.hpp"
#include "time-zone.hpp"

#include "source/timer-text.hpp"

#include <QByteArray>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using qel::ClockFormat;
using qel::ClockPhase;
using qel::Snapshot;

namespace {

// The steady clock's reading, which the countdown runs on. It is far from wallNow, so code that
// mixed up the two clocks would give visibly wrong texts.
constexpr int64_t now = 5'000'000;
// The same instant on the wall clock: 17 December 2026, 14:05:09.250 UTC.
constexpr int64_t day = 1'797'465'600'000;
// 14:05:09 is 50,709 seconds into the day, so this is day plus 50,709,250 ms.
constexpr int64_t wallNow = day + ((14 * 60 + 5) * 60 + 9) * 1000 + 250;

// A snapshot with remainingMs left at the instant now. Tests that read it at now see that very
// number, with nothing to extrapolate.
Snapshot show(int64_t remainingMs, bool connected = true, bool hasLive = true)
{
	return qel::test::showSnapshot(remainingMs, now, connected, hasLive);
}

// Puts the clock in for {C} and then the placeholder for {P}, as often as they occur. Neither
// value may contain its own mark, or the loop would find it again and never end.
std::string fill(std::string pattern, const std::string &clock, const std::string &placeholder)
{
	for (size_t at; (at = pattern.find("{C}")) != std::string::npos;) {
		pattern.replace(at, 3, clock);
	}
	for (size_t at; (at = pattern.find("{P}")) != std::string::npos;) {
		pattern.replace(at, 3, placeholder);
	}
	return pattern;
}

} // namespace

// Runs each mode against each format, state and placeholder. The expected text is put together
// from two tables: a mode's pattern for the state, and the state's clock for the format.
TEST(TimerText, EveryModeFormatAndState)
{
	const struct {
		const char *name;
		Snapshot snapshot;
		ClockPhase phase;
		// A countdown rounds up: 240,001 ms shows as 04:01, and as 5 min when rounded. Over time
		// it rounds away from zero, so 75 minutes and 30 seconds over become -76 min. The {} of
		// the states without a clock leaves four null pointers.
		const char *clock[4]; // auto, hms, minutes, rounded
	} states[] = {
		{"connected", show(240001), ClockPhase::Normal, {"04:01", "0:04:01", "04:01", "5 min"}},
		{"over time", show(-4530000), ClockPhase::Over, {"-1:15:30", "-1:15:30", "-75:30", "-76 min"}},
		{"not connected", show(240001, false), ClockPhase::Normal, {}},
		{"no live clock", show(240001, true, false), ClockPhase::Normal, {}},
	};
	// Per state, in the order above: {C} is the clock, {P} the placeholder.
	const struct {
		const char *show;
		// Read with the index of the state, as clock is with the index of the format, so a new
		// state or format has to be added at the same place in each table.
		const char *text[4];
	} modes[] = {
		{"time", {"{C}", "{C}", "{P}", "{P}"}},
		{"time_title", {"{C}\nKeynote", "{C}\nKeynote", "{P}", "{P}"}},
		// The live title even without a connection, as it always was.
		{"title", {"Keynote", "Keynote", "Keynote", "Keynote"}},
		{"next", {"Panel", "Panel", "", "Panel"}},
		{"over_under", {"2 min over", "2 min over", "", "2 min over"}},
		{"message", {"Wrap up", "Wrap up", "", "Wrap up"}},
		{"time_next", {"{C}\nPanel", "{C}\nPanel", "{P}", "{P}"}},
		// Values the list does not offer count as "time".
		{"", {"{C}", "{C}", "{P}", "{P}"}},
		{"Title", {"{C}", "{C}", "{P}", "{P}"}},
	};
	const struct {
		const char *name;
		ClockFormat format;
	} formats[] = {{"auto", ClockFormat::Auto},
		       {"hms", ClockFormat::Hms},
		       {"minutes", ClockFormat::Minutes},
		       {"rounded", ClockFormat::Rounded}};

	for (const char *placeholder : {"--:--", "", "Stand by"}) {
		for (const auto &mode : modes) {
			for (size_t f = 0; f < std::size(formats); ++f) {
				qel::TimerTextSettings settings;
				settings.show = qel::showModeNamed(mode.show);
				settings.format = qel::clockFormatNamed(formats[f].name);
				// Checks the name as well as the format. If a name were misread, the texts below
				// would fail in many places without showing why.
				ASSERT_EQ(settings.format, formats[f].format);
				settings.placeholder = placeholder;
				for (size_t s = 0; s < std::size(states); ++s) {
					const auto &state = states[s];
					SCOPED_TRACE(std::string(mode.show) + ", " + formats[f].name + ", " +
						     state.name + ", placeholder '" + placeholder + "'");
					// Old content, to show that buildTimerText replaces what is in the string and
					// does not add to it, in the cases with an empty result too.
					std::string out = "stale";
					const ClockPhase phase =
						qel::buildTimerText(settings, state.snapshot, now, wallNow, out);
					// Building a std::string from a null pointer is undefined, so a state without
					// a clock gives an empty string here.
					const std::string clock = state.clock[f] ? state.clock[f] : "";
					EXPECT_EQ(out, fill(mode.text[s], clock, placeholder));
					// Every mode takes the clock's colour, the titles too.
					EXPECT_EQ(phase, state.phase);
				}
			}
		}
	}
}

// A mode of two lines keeps its line break when the title is missing, so the clock stays on the
// first of two lines: "05:00\n". A mode of one line becomes empty.
TEST(TimerText, WhatIsMissingIsEmpty)
{
	Snapshot lastLive = show(300000);
	lastLive.segments = {{"s1", "Welcome", false}, {"s2", "Closing", true}};
	Snapshot noneLive = show(300000);
	// Index 1 is the segment the helper marks as live. With the mark taken away no segment is, and
	// "next" then falls back to the first one.
	noneLive.segments[1].live = false;
	Snapshot bare = show(300000);
	bare.segments.clear();
	bare.messages.clear();
	bare.overUnder.clear();
	const struct {
		const char *name;
		Snapshot snapshot;
		const char *show;
		const char *text;
	} cases[] = {
		{"the live segment is the last", lastLive, "next", ""},
		{"the live segment is the last", lastLive, "time_next", "05:00\n"},
		{"no segment live: the first is next", noneLive, "next", "Welcome"},
		{"no segment live", noneLive, "time_title", "05:00\n"},
		{"no messages", bare, "message", ""},
		{"no schedule", bare, "over_under", ""},
		{"no segments", bare, "time_next", "05:00\n"},
		{"a fresh snapshot", Snapshot(), "title", ""},
		{"a fresh snapshot", Snapshot(), "time_next", "--:--"},
	};
	for (const auto &c : cases) {
		// Only the mode is set below, so the last case also shows that the default placeholder is
		// --:--.
		qel::TimerTextSettings settings;
		settings.show = qel::showModeNamed(c.show);
		std::string out;
		qel::buildTimerText(settings, c.snapshot, now, wallNow, out);
		EXPECT_EQ(out, c.text) << c.name << ", " << c.show;
	}
}

// The limit is 64 characters, the ellipsis included. 64 x's pass unchanged; with one more, 63 and
// the ellipsis remain.
TEST(TimerText, PlaceholderIsOneBoundedLine)
{
	const std::string sixtyFour(64, 'x');
	std::string kanji;
	for (int i = 0; i < 70; ++i) {
		// One character of three bytes. The 70 of them take up 210 bytes, and the expected cut is
		// after 63 characters, which is byte 189; a limit in bytes would cut far earlier.
		kanji += "\u5206";
	}
	const struct {
		std::string in, out;
	} cases[] = {
		{"Stand by", "Stand by"},
		{"", ""},
		{"Back\nsoon", "Back soon"},
		{"a\tb\rc", "a b c"},
		{std::string("a\0b", 3), "ab"},
		{"one\u2028two", "one two"},
		{sixtyFour, sixtyFour},
		{sixtyFour + "y", std::string(63, 'x') + "\u2026"},
		// The cut never splits a character.
		{std::string(62, 'x') + "\u00e9zz", std::string(62, 'x') + "\u00e9\u2026"},
		{kanji, kanji.substr(0, 63 * 3) + "\u2026"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(qel::boundedPlaceholder(c.in), c.out) << c.in;
	}
}

namespace {

// An instant on the test day, with the time given in UTC. What a text shows for it depends on the
// time zone set at that moment, so at(23, 30, 0) reads 01:30 two hours further east.
constexpr int64_t at(int hours, int minutes, int seconds, int ms = 0)
{
	return day + ((hours * 60 + minutes) * 60 + seconds) * 1000 + ms;
}

// The texts expected for one instant in both clock styles. The index is the one of allFormats, so
// the two orders must stay the same.
struct Written {
	const char *h24[4]; // auto, hms, minutes, rounded
	const char *h12[4];
};

// Builds one text with a placeholder of its own, so that a test can tell it from the default.
// steadyMs decides how much of the countdown is left and wallMs what time it is; a caller that
// lets time pass has to move both by the same amount.
std::string textOf(const char *show, const Snapshot &snapshot, int64_t steadyMs, int64_t wallMs, ClockFormat format,
		   bool clock12h, ClockPhase *phase = nullptr)
{
	qel::TimerTextSettings settings;
	settings.show = qel::showModeNamed(show);
	settings.format = format;
	settings.clock12h = clock12h;
	settings.placeholder = "Stand by";
	std::string out = "stale";
	const ClockPhase p = qel::buildTimerText(settings, snapshot, steadyMs, wallMs, out);
	// The phase is optional: a caller that compares the text alone leaves the pointer null.
	if (phase) {
		*phase = p;
	}
	return out;
}

const ClockFormat allFormats[] = {ClockFormat::Auto, ClockFormat::Hms, ClockFormat::Minutes, ClockFormat::Rounded};

} // namespace

// Minutes and Rounded leave out the seconds, and Auto writes the same as Hms. The 12-hour clock
// drops the leading zero of the hour and calls both midnight and noon 12, so 00:59 is 12:59 AM and
// 13:00 is 1:00 PM.
TEST(TimerText, TimeOfDayInEveryFormatAroundMidnightAndNoon)
{
	// Has to be a named object: an unnamed temporary would be gone at the end of this line, before
	// the first text is built.
	const qel::test::ScopedTimeZone utc("UTC0");
	const struct {
		const char *name;
		int64_t wallMs;
		Written text;
	} cases[] = {
		{"afternoon",
		 at(14, 5, 9, 250),
		 {{"14:05:09", "14:05:09", "14:05", "14:05"}, {"2:05:09 PM", "2:05:09 PM", "2:05 PM", "2:05 PM"}}},
		{"midnight",
		 at(0, 0, 0),
		 {{"00:00:00", "00:00:00", "00:00", "00:00"}, {"12:00:00 AM", "12:00:00 AM", "12:00 AM", "12:00 AM"}}},
		// The second and the minute begun, never rounded up to the next.
		{"the last instant of the first hour",
		 at(0, 59, 59, 999),
		 {{"00:59:59", "00:59:59", "00:59", "00:59"}, {"12:59:59 AM", "12:59:59 AM", "12:59 AM", "12:59 AM"}}},
		{"the last instant before noon",
		 at(11, 59, 59, 999),
		 {{"11:59:59", "11:59:59", "11:59", "11:59"}, {"11:59:59 AM", "11:59:59 AM", "11:59 AM", "11:59 AM"}}},
		{"noon",
		 at(12, 0, 0),
		 {{"12:00:00", "12:00:00", "12:00", "12:00"}, {"12:00:00 PM", "12:00:00 PM", "12:00 PM", "12:00 PM"}}},
		{"one in the afternoon",
		 at(13, 0, 0),
		 {{"13:00:00", "13:00:00", "13:00", "13:00"}, {"1:00:00 PM", "1:00:00 PM", "1:00 PM", "1:00 PM"}}},
		{"a morning hour of one digit",
		 at(9, 5, 0),
		 {{"09:05:00", "09:05:00", "09:05", "09:05"}, {"9:05:00 AM", "9:05:00 AM", "9:05 AM", "9:05 AM"}}},
		{"a morning hour of two digits",
		 at(10, 30, 0),
		 {{"10:30:00", "10:30:00", "10:30", "10:30"}, {"10:30:00 AM", "10:30:00 AM", "10:30 AM", "10:30 AM"}}},
		{"the last instant of the day",
		 at(23, 59, 59, 999),
		 {{"23:59:59", "23:59:59", "23:59", "23:59"}, {"11:59:59 PM", "11:59:59 PM", "11:59 PM", "11:59 PM"}}},
		// Before the epoch the second begun is still the earlier one.
		{"the last millisecond before the epoch",
		 -1,
		 {{"23:59:59", "23:59:59", "23:59", "23:59"}, {"11:59:59 PM", "11:59:59 PM", "11:59 PM", "11:59 PM"}}},
	};
	// The time of day needs no service: every state shows it, in the clock's
	// colour while one is live.
	Snapshot paused = show(-3000);
	// Pausing does not hide that the time is over: with -3000 ms left the phase is still Over.
	paused.status = "paused";
	const struct {
		const char *name;
		Snapshot snapshot;
		ClockPhase phase;
	} states[] = {
		{"running", show(240001), ClockPhase::Normal},
		{"paused over time", paused, ClockPhase::Over},
		{"not connected", show(5000, false), ClockPhase::Normal},
		{"no live clock", show(5000, true, false), ClockPhase::Normal},
		{"a fresh snapshot", Snapshot(), ClockPhase::Normal},
	};
	// Each instant is tried with each state, and the text may not differ between them; only the
	// phase does.
	for (const auto &c : cases) {
		for (size_t f = 0; f < std::size(allFormats); ++f) {
			for (const auto &state : states) {
				SCOPED_TRACE(std::string(c.name) + ", format " + std::to_string(f) + ", " + state.name);
				ClockPhase phase;
				EXPECT_EQ(textOf("time_of_day", state.snapshot, now, c.wallMs, allFormats[f], false,
						 &phase),
					  c.text.h24[f]);
				EXPECT_EQ(phase, state.phase);
				EXPECT_EQ(textOf("time_of_day", state.snapshot, now, c.wallMs, allFormats[f], true),
					  c.text.h12[f]);
			}
		}
	}
}

TEST(TimerText, TimeOfDayIsTheLocalOne)
{
	const struct {
		// A POSIX zone counts the hours to be added to reach UTC, so the signs look reversed:
		// XST-2 is two hours ahead of UTC and XST5 five hours behind it. So 23:30 UTC is 01:30 on
		// the next day in XST-2, and 03:00 UTC is 22:00 on the day before in XST5.
		const char *zone;
		int64_t wallMs;
		const char *h24, *h12;
	} cases[] = {
		{"UTC0", at(14, 5, 9), "14:05:09", "2:05:09 PM"},
		{"XST-2", at(14, 5, 9), "16:05:09", "4:05:09 PM"},
		{"XST-2", at(23, 30, 0), "01:30:00", "1:30:00 AM"},
		{"XST5", at(3, 0, 0), "22:00:00", "10:00:00 PM"},
		{"XST-5:30", at(6, 29, 59), "11:59:59", "11:59:59 AM"},
		{"XST-5:30", at(6, 30, 0), "12:00:00", "12:00:00 PM"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.zone) + " " + c.h24);
		// Set anew in each round and before any text is built, since the same instant has to read
		// differently from zone to zone.
		const qel::test::ScopedTimeZone zone(c.zone);
		EXPECT_EQ(textOf("time_of_day", show(5000), now, c.wallMs, ClockFormat::Auto, false), c.h24);
		EXPECT_EQ(textOf("time_of_day", show(5000), now, c.wallMs, ClockFormat::Auto, true), c.h12);
		// The end of the segment is read in the same zone.
		EXPECT_EQ(textOf("ends_at", show(0), now, c.wallMs, ClockFormat::Auto, false), c.h24);
	}
}

// The end is the wall time plus what is left of the countdown at that moment. When both clocks
// move on by 7,300 ms, the wall time gains what the countdown loses, and the sum stays the same.
TEST(TimerText, EndsAtInEveryFormatAcrossMidnightAndNoon)
{
	const qel::test::ScopedTimeZone utc("UTC0");
	const struct {
		const char *name;
		// The sum is cut down to the second begun, where the countdown itself rounds up. 240,001
		// ms after 23:58:00 is 00:02:00.001 and shows as 00:02:00; 29,999 ms after 23:59:30 is
		// still 23:59:59. With -65,000 ms at 00:00:30, the end lies in the day before, at
		// 23:59:25.
		int64_t remainingMs;
		int64_t wallMs;
		Written text;
		ClockPhase phase;
	} cases[] = {
		{"this afternoon",
		 1'500'000,
		 at(14, 5, 9, 250),
		 {{"14:30:09", "14:30:09", "14:30", "14:30"}, {"2:30:09 PM", "2:30:09 PM", "2:30 PM", "2:30 PM"}},
		 ClockPhase::Normal},
		// Four minutes and a millisecond before midnight's second minute.
		{"after midnight",
		 240'001,
		 at(23, 58, 0),
		 {{"00:02:00", "00:02:00", "00:02", "00:02"}, {"12:02:00 AM", "12:02:00 AM", "12:02 AM", "12:02 AM"}},
		 ClockPhase::Normal},
		{"at midnight",
		 30'000,
		 at(23, 59, 30),
		 {{"00:00:00", "00:00:00", "00:00", "00:00"}, {"12:00:00 AM", "12:00:00 AM", "12:00 AM", "12:00 AM"}},
		 ClockPhase::Warning},
		{"just before midnight",
		 29'999,
		 at(23, 59, 30),
		 {{"23:59:59", "23:59:59", "23:59", "23:59"}, {"11:59:59 PM", "11:59:59 PM", "11:59 PM", "11:59 PM"}},
		 ClockPhase::Warning},
		{"at noon",
		 5'000,
		 at(11, 59, 55),
		 {{"12:00:00", "12:00:00", "12:00", "12:00"}, {"12:00:00 PM", "12:00:00 PM", "12:00 PM", "12:00 PM"}},
		 ClockPhase::Critical},
		{"over an hour ahead",
		 4'530'000,
		 at(10, 50, 0),
		 {{"12:05:30", "12:05:30", "12:05", "12:05"}, {"12:05:30 PM", "12:05:30 PM", "12:05 PM", "12:05 PM"}},
		 ClockPhase::Normal},
		// Over time the segment reached zero in the past.
		{"over time, before midnight",
		 -65'000,
		 at(0, 0, 30),
		 {{"23:59:25", "23:59:25", "23:59", "23:59"}, {"11:59:25 PM", "11:59:25 PM", "11:59 PM", "11:59 PM"}},
		 ClockPhase::Over},
	};
	for (const auto &c : cases) {
		for (size_t f = 0; f < std::size(allFormats); ++f) {
			SCOPED_TRACE(std::string(c.name) + ", format " + std::to_string(f));
			ClockPhase phase;
			EXPECT_EQ(textOf("ends_at", show(c.remainingMs), now, c.wallMs, allFormats[f], false, &phase),
				  c.text.h24[f]);
			EXPECT_EQ(phase, c.phase);
			EXPECT_EQ(textOf("ends_at", show(c.remainingMs), now, c.wallMs, allFormats[f], true),
				  c.text.h12[f]);
			// A running clock's end stays put as time passes.
			EXPECT_EQ(textOf("ends_at", show(c.remainingMs), now + 7'300, c.wallMs + 7'300, allFormats[f],
					 false),
				  c.text.h24[f]);
		}
	}
}

// Only a running countdown has a fixed end. While it is paused or stopped the end moves on with
// the wall clock, so a time shown for it would be wrong a second later. The phase is still that of
// the clock: paused over time stays Over.
TEST(TimerText, EndsAtWithoutARunningClockIsThePlaceholder)
{
	const qel::test::ScopedTimeZone utc("UTC0");
	Snapshot paused = show(240'000);
	paused.status = "paused";
	Snapshot pausedOver = show(-5'000);
	pausedOver.status = "paused";
	Snapshot stopped = show(240'000);
	// Any status but "running" needs to be treated like a pause here, not "paused" alone.
	stopped.status = "stopped";
	const struct {
		const char *name;
		Snapshot snapshot;
		ClockPhase phase;
	} cases[] = {
		{"paused", paused, ClockPhase::Normal},
		{"paused over time", pausedOver, ClockPhase::Over},
		{"stopped", stopped, ClockPhase::Normal},
		{"no live timer", show(240'000, true, false), ClockPhase::Normal},
		{"not connected", show(240'000, false), ClockPhase::Normal},
		{"a fresh snapshot", Snapshot(), ClockPhase::Normal},
		// An end the calendar cannot write is none either.
		{"a time no calendar holds", show(LLONG_MAX), ClockPhase::Normal},
	};
	// With LLONG_MAX left, a plain sum with the wall time would overflow int64_t, which is
	// undefined in C++. This case also keeps the phase Normal.
	for (const auto &c : cases) {
		for (bool clock12h : {false, true}) {
			SCOPED_TRACE(std::string(c.name) + (clock12h ? ", 12 h" : ", 24 h"));
			ClockPhase phase;
			EXPECT_EQ(textOf("ends_at", c.snapshot, now, at(14, 5, 9), ClockFormat::Auto, clock12h, &phase),
				  "Stand by");
			EXPECT_EQ(phase, c.phase);
		}
	}
}

namespace {

// A show of count segments named by their index, of which the one at live is marked. With live =
// -1 no index matches, so none is live.
Snapshot rundown(int live, int count, bool connected = true)
{
	Snapshot s = show(300'000, connected);
	// The helper brings segments of its own, which would otherwise stand before the ones added
	// here.
	s.segments.clear();
	for (int i = 0; i < count; ++i) {
		s.segments.push_back({"s" + std::to_string(i), "Segment " + std::to_string(i), i == live});
	}
	return s;
}

// Gives lines to the settings as it is, so the callers stay within 1 to 20; how the setting is
// bounded has its own test.
std::string rundownText(const Snapshot &snapshot, int lines, ClockPhase *phase = nullptr)
{
	qel::TimerTextSettings settings;
	settings.show = qel::ShowMode::Rundown;
	settings.rundownLines = lines;
	std::string out = "stale";
	const ClockPhase p = qel::buildTimerText(settings, snapshot, now, wallNow, out);
	if (phase) {
		*phase = p;
	}
	return out;
}

} // namespace

// The list starts with the live segment, not after it, and what came before is left out: with
// segment 3 of 6 live, five lines allowed give only 3, 4 and 5. The lines end where the segments
// do, without blank ones to fill up.
TEST(TimerText, RundownFromWhereTheShowStands)
{
	Snapshot withBlank = rundown(1, 4);
	// The segment right after the live one loses its title, which puts the empty line in the
	// middle of the expected text.
	withBlank.segments[2].title.clear();
	std::string twenty;
	// Segments 3 to 22 make the twenty lines allowed. 27 of the 30 are left from the live one on,
	// so it is the limit that ends the list here.
	for (int i = 3; i < 23; ++i) {
		twenty += (i > 3 ? "\n" : "") + std::string("Segment ") + std::to_string(i);
	}
	const struct {
		const char *name;
		Snapshot snapshot;
		int lines;
		std::string text;
	} cases[] = {
		{"at the start", rundown(0, 6), 5, "Segment 0\nSegment 1\nSegment 2\nSegment 3\nSegment 4"},
		{"at the start, two lines", rundown(0, 6), 2, "Segment 0\nSegment 1"},
		{"in the middle", rundown(3, 6), 5, "Segment 3\nSegment 4\nSegment 5"},
		{"in the middle, one line", rundown(3, 6), 1, "Segment 3"},
		{"in the middle, exactly the rest", rundown(3, 6), 3, "Segment 3\nSegment 4\nSegment 5"},
		{"at the end", rundown(5, 6), 5, "Segment 5"},
		{"none live: the first ones", rundown(-1, 6), 3, "Segment 0\nSegment 1\nSegment 2"},
		{"none live, fewer than the lines", rundown(-1, 2), 5, "Segment 0\nSegment 1"},
		{"the most lines", rundown(3, 30), 20, twenty},
		// A segment without a title keeps its line, so the lines stay in step.
		{"an empty title", withBlank, 5, "Segment 1\n\nSegment 3"},
		{"no segments", rundown(-1, 0), 5, ""},
		// Without a connection the list may be long out of date.
		{"not connected", rundown(0, 6, false), 5, ""},
		{"a fresh snapshot", Snapshot(), 5, ""},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(rundownText(c.snapshot, c.lines), c.text) << c.name;
	}

	// The list takes the clock's colour, as every mode does.
	ClockPhase phase;
	Snapshot over = rundown(1, 3);
	// One millisecond past zero is enough for the phase to be Over.
	over.remainingMs = -1;
	rundownText(over, 5, &phase);
	EXPECT_EQ(phase, ClockPhase::Over);
}

// Goes through parseState, because that is where a title becomes one line. If a break inside a
// title survived it, the rundown would show more lines than segments. Segment b is live, so
// Welcome is left out and three of the four titles remain.
TEST(TimerText, RundownLinesOfAParsedStateAreOneBoundedLineEach)
{
	// Titles as a service may send them: breaks, tabs and a very long one.
	const std::string longTitle(500, 'x');
	// The breaks and tabs are JSON escapes within raw strings, so the body is valid JSON and they
	// become real characters only when it is parsed.
	const QByteArray body = QByteArray(R"({"live":{"status":"running","remainingMs":300000},"segments":[)") +
				R"({"id":"a","title":"Welcome","live":false},)" +
				R"({"id":"b","title":"Key\nnote\r\nday","live":true},)" +
				R"({"id":"c","title":"Q\tand\u2028A","live":false},)" + R"({"id":"d","title":")" +
				QByteArray::fromStdString(longTitle) + R"(","live":false}]})";
	Snapshot s;
	ASSERT_TRUE(qel::parseState(body, s, "demo-key"));
	ASSERT_EQ(s.segments.size(), 4u);
	const std::string text = rundownText(s, 5);
	std::vector<std::string> lines;
	// Splits at each line break and keeps empty pieces, so a stray blank line would be counted as
	// well. For the last piece end is npos, and substr stops at the end of the text whatever the
	// length asked for.
	for (size_t from = 0;;) {
		const size_t end = text.find('\n', from);
		lines.push_back(text.substr(from, end - from));
		if (end == std::string::npos) {
			break;
		}
		from = end + 1;
	}
	ASSERT_EQ(lines.size(), 3u) << text;
	EXPECT_EQ(lines[0], "Key note day");
	EXPECT_EQ(lines[1], "Q and A");
	// The title is cut to 200 characters, the limit for a service's texts, not to the 64 of a
	// placeholder.
	EXPECT_EQ(lines[2], std::string(199, 'x') + "\u2026");
}

// The value has to be bounded before it is narrowed to int. With a 32-bit int, LLONG_MAX would
// typically narrow to -1 and end up as 1 line instead of 20.
TEST(TimerText, RundownLinesSettingIsBounded)
{
	const struct {
		long long in;
		int out;
	} cases[] = {{LLONG_MIN, 1}, {-3, 1}, {0, 1}, {1, 1}, {5, 5}, {20, 20}, {21, 20}, {LLONG_MAX, 20}};
	for (const auto &c : cases) {
		EXPECT_EQ(qel::boundedRundownLines(c.in), c.out) << c.in;
	}
}
