// SPDX-License-Identifier: GPL-2.0-or-later
#include "clock/clock.hpp"
#include "snapshots.hpp"

#include <gtest/gtest.h>

#include <limits>

using qel::ClockPhase;
using qel::Snapshot;
using qel::test::liveSnapshot;

namespace {

// The ends of the range, where plain subtraction or a change of sign would overflow. The tables
// use them to check that results are held at a limit instead.
constexpr int64_t maxMs = std::numeric_limits<int64_t>::max();
constexpr int64_t minMs = std::numeric_limits<int64_t>::min();

// Makes one segment for each flag, titled "Title 1", "Title 2" and so on in order, so an expected
// title tells the position it came from.
Snapshot withSegments(std::initializer_list<bool> liveFlags)
{
	Snapshot s;
	int n = 0;
	for (bool flag : liveFlags) {
		++n;
		s.segments.push_back({"s" + std::to_string(n), "Title " + std::to_string(n), flag});
	}
	return s;
}

} // namespace

TEST(FormatClock, WorkedValues)
{
	// Time left rounds up to the next whole second and overtime rounds towards zero. 1 shows 00:01
	// and 59001 shows 01:00, so 00:00 appears only at exactly zero. -999 shows -00:00 and -1000
	// shows -00:01, so the sign alone marks the first second of overtime. Hours appear once the
	// rounded value reaches 3600 seconds, which is already so at 3599001.
	const struct {
		int64_t ms;
		const char *text;
	} cases[] = {
		{0, "00:00"},
		{1, "00:01"},
		{999, "00:01"},
		{1000, "00:01"},
		{1001, "00:02"},
		{59000, "00:59"},
		{59001, "01:00"},
		{59999, "01:00"},
		{60000, "01:00"},
		{60001, "01:01"},
		{3599000, "59:59"},
		{3599001, "1:00:00"},
		{3599999, "1:00:00"},
		{3600000, "1:00:00"},
		{3600001, "1:00:01"},
		{36000000, "10:00:00"},
		{360000000, "100:00:00"},
		{-1, "-00:00"},
		{-999, "-00:00"},
		{-1000, "-00:01"},
		{-1999, "-00:01"},
		{-60000, "-01:00"},
		{-61000, "-01:01"},
		{-3599999, "-59:59"},
		{-3600000, "-1:00:00"},
		{-3601000, "-1:00:01"},
		// Beyond 999 hours either way the clock holds at what a person can
		// still read; the ends of the 64-bit range show the same.
		{3599998000, "999:59:58"},
		{3599998001, "999:59:59"},
		{3599999000, "999:59:59"},
		{3599999001, "999:59:59"},
		{3600000000, "999:59:59"},
		{maxMs, "999:59:59"},
		{-3599999999, "-999:59:59"},
		{-3600000000, "-999:59:59"},
		{minMs + 1, "-999:59:59"},
		{minMs, "-999:59:59"},
	};
	for (const auto &c : cases) {
		// The raw value is printed on failure, since several rows share the same text.
		EXPECT_EQ(qel::formatClock(c.ms), c.text) << c.ms;
	}
}

TEST(ClockFormats, EachFormatOfTheSameValue)
{
	const qel::MinutesText minutes = qel::minutesTextFrom("%1 min");
	// auto is null where it is formatClock's own business (its worked values).
	const struct {
		// Rounded minutes go away from zero on both sides, unlike the seconds in overtime: -60001
		// is -0:01:00 as hms but -2 min. Hms always shows hours, and minutes never does: 4530000
		// is 1:15:30 in one and 75:30 in the other. At the limit, 59999:59 rounds up to 60000 min.
		int64_t ms;
		const char *autoText, *hms, *minutes, *rounded;
	} cases[] = {
		{0, "00:00", "0:00:00", "00:00", "0 min"},
		{1, "00:01", "0:00:01", "00:01", "1 min"},
		{60000, "01:00", "0:01:00", "01:00", "1 min"},
		{60001, "01:01", "0:01:01", "01:01", "2 min"},
		{240001, "04:01", "0:04:01", "04:01", "5 min"},
		{300000, "05:00", "0:05:00", "05:00", "5 min"},
		{3599001, "1:00:00", "1:00:00", "60:00", "60 min"},
		{4530000, "1:15:30", "1:15:30", "75:30", "76 min"},
		{36000000, "10:00:00", "10:00:00", "600:00", "600 min"},
		// Overtime keeps its sign; the seconds count as formatClock counts
		// them, the rounded minutes count the minute begun.
		{-1, "-00:00", "-0:00:00", "-00:00", "-1 min"},
		{-999, "-00:00", "-0:00:00", "-00:00", "-1 min"},
		{-1000, "-00:01", "-0:00:01", "-00:01", "-1 min"},
		{-60000, "-01:00", "-0:01:00", "-01:00", "-1 min"},
		{-60001, "-01:00", "-0:01:00", "-01:00", "-2 min"},
		{-4530000, "-1:15:30", "-1:15:30", "-75:30", "-76 min"},
		// The fixed forms stop at 999:59:59.
		{3599999000, "999:59:59", "999:59:59", "59999:59", "60000 min"},
		{3599999001, nullptr, "999:59:59", "59999:59", "60000 min"},
		{-3600000000, nullptr, "-999:59:59", "-59999:59", "-60000 min"},
		{maxMs, nullptr, "999:59:59", "59999:59", "60000 min"},
		{minMs, nullptr, "-999:59:59", "-59999:59", "-60000 min"},
	};
	// The text starts with a character of its own, so a format that overwrote the string instead
	// of adding to it would be noticed. That character is cut off again before the comparison.
	const auto text = [&](int64_t ms, qel::ClockFormat format) {
		std::string out = "x";
		qel::appendClock(out, ms, format, minutes);
		EXPECT_EQ(out[0], 'x') << "appends";
		return out.substr(1);
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.ms);
		// A null pointer must not be compared with a std::string, so those rows skip this check.
		// The comparison with formatClock below still covers them.
		if (c.autoText) {
			EXPECT_EQ(text(c.ms, qel::ClockFormat::Auto), c.autoText);
		}
		EXPECT_EQ(text(c.ms, qel::ClockFormat::Auto), qel::formatClock(c.ms));
		EXPECT_EQ(text(c.ms, qel::ClockFormat::Hms), c.hms);
		EXPECT_EQ(text(c.ms, qel::ClockFormat::Minutes), c.minutes);
		EXPECT_EQ(text(c.ms, qel::ClockFormat::Rounded), c.rounded);
	}
}

TEST(ClockFormats, NamesAndTheMinutesText)
{
	// Names match exactly. Other capitals, a trailing blank or an empty name all give Auto instead
	// of an error.
	const struct {
		const char *name;
		qel::ClockFormat format;
	} names[] = {
		{"auto", qel::ClockFormat::Auto},       {"hms", qel::ClockFormat::Hms},
		{"minutes", qel::ClockFormat::Minutes}, {"rounded", qel::ClockFormat::Rounded},
		{"", qel::ClockFormat::Auto},           {"HMS", qel::ClockFormat::Auto},
		{"rounded ", qel::ClockFormat::Auto},
	};
	for (const auto &n : names) {
		EXPECT_EQ(qel::clockFormatNamed(n.name), n.format) << n.name;
	}

	// The locale's pattern puts the number where its language wants it.
	const struct {
		// The sign belongs to the number, not to the pattern: -61000 begins its second minute of
		// overtime and gives "-2 min". An empty pattern leaves the bare number, with no blank
		// after it.
		const char *pattern;
		int64_t ms;
		const char *text;
	} patterns[] = {
		{"%1 min", 300000, "5 min"},
		{"%1\u5206", 300000, "5\u5206"},
		{"noch %1 Min.", 300000, "noch 5 Min."},
		{"%1 min", -61000, "-2 min"},
		{"min", 300000, "5 min"}, // no %1: the word follows the number
		{"", 300000, "5"},
	};
	for (const auto &p : patterns) {
		std::string out;
		qel::appendClock(out, p.ms, qel::ClockFormat::Rounded, qel::minutesTextFrom(p.pattern));
		EXPECT_EQ(out, p.text) << p.pattern;
	}
}

TEST(ClockPhase, Thresholds)
{
	// Below zero is over whatever the thresholds say; then critical is tried before warning, each
	// including its own threshold. With warning at 5000 and critical at 10000, 7000 is therefore
	// critical, and warning is never reached. With both at 0, exactly 0 is still critical. A
	// critical threshold of -5 leaves 0 to warning.
	const struct {
		int64_t warningAtMs, criticalAtMs, ms;
		ClockPhase phase;
	} cases[] = {
		{60000, 10000, -1, ClockPhase::Over},
		{60000, 10000, 0, ClockPhase::Critical},
		{60000, 10000, 10000, ClockPhase::Critical},
		{60000, 10000, 10001, ClockPhase::Warning},
		{60000, 10000, 60000, ClockPhase::Warning},
		{60000, 10000, 60001, ClockPhase::Normal},
		{0, 0, 1, ClockPhase::Normal},
		{0, 0, 0, ClockPhase::Critical},
		{0, 0, -1, ClockPhase::Over},
		{5000, 10000, 7000, ClockPhase::Critical},
		{5000, 10000, 12000, ClockPhase::Normal},
		{5000, 10000, 4000, ClockPhase::Critical},
		{60000, 10000, minMs, ClockPhase::Over},
		{60000, 10000, maxMs, ClockPhase::Normal},
		{maxMs, -5, -1, ClockPhase::Over},
		{maxMs, -5, 0, ClockPhase::Warning},
	};
	for (const auto &c : cases) {
		// The snapshot's own remaining time and stamp are 0 and play no part: phaseOf judges the
		// time it is given and takes only the thresholds from the snapshot.
		Snapshot s = liveSnapshot("running", 0, 0, c.warningAtMs, c.criticalAtMs);
		EXPECT_EQ(s.phaseOf(c.ms), c.phase) << c.warningAtMs << " " << c.criticalAtMs << " " << c.ms;
	}
}

TEST(ClockPhase, Colours)
{
	EXPECT_STREQ(qel::phaseColour(ClockPhase::Normal), "#f3f4f6");
	EXPECT_STREQ(qel::phaseColour(ClockPhase::Warning), "#e0a43a");
	EXPECT_STREQ(qel::phaseColour(ClockPhase::Critical), "#dc5b52");
	EXPECT_STREQ(qel::phaseColour(ClockPhase::Over), "#ff3b30");
	// Numbers outside the enum, above and below it, get the normal colour, so the function has a
	// string to return for them as well.
	EXPECT_STREQ(qel::phaseColour(static_cast<ClockPhase>(7)), "#f3f4f6");
	EXPECT_STREQ(qel::phaseColour(static_cast<ClockPhase>(-1)), "#f3f4f6");
}

TEST(RemainingAt, Table)
{
	// The status and the remaining time stay filled in, so the expected 0 can only come from
	// hasLive being false.
	Snapshot noLive = liveSnapshot("running", 90000, 1000);
	noLive.hasLive = false;
	// A running clock loses the time since its stamp: 90000 - (5000 - 1000) = 86000. A stamp later
	// than now counts as no time passed. Only the exact status "running" counts down; "Running"
	// and "running " stand still. At the ends each step is limited by itself: from minMs to maxMs
	// the elapsed time is held at maxMs, so 0 becomes -maxMs, and minMs less that is held at
	// minMs.
	const struct {
		const char *name;
		Snapshot snapshot;
		int64_t nowMs;
		int64_t expected;
	} cases[] = {
		{"no live object", noLive, 5000, 0},
		{"running", liveSnapshot("running", 90000, 1000), 5000, 86000},
		{"now before the stamp", liveSnapshot("running", 90000, 1000), 500, 90000},
		{"paused", liveSnapshot("paused", 90000, 1000), 5000, 90000},
		{"empty status", liveSnapshot("", 90000, 1000), 5000, 90000},
		{"capital R", liveSnapshot("Running", 90000, 1000), 5000, 90000},
		{"trailing blank", liveSnapshot("running ", 90000, 1000), 5000, 90000},
		{"into overtime", liveSnapshot("running", 5000, 0), 7000, -2000},
		// Values no real service sends: saturate instead of overflowing.
		{"remaining near the minimum", liveSnapshot("running", minMs + 10, 0), 1000, minMs},
		{"elapsed beyond the range", liveSnapshot("running", 0, minMs), maxMs, -maxMs},
		{"both ends", liveSnapshot("running", minMs, minMs), maxMs, minMs},
		{"now far before the stamp", liveSnapshot("running", 5, maxMs), minMs, 5},
		// Right at the ends, where the true result still fits.
		{"remaining reaches the minimum", liveSnapshot("running", minMs + 1000, 0), 1000, minMs},
		{"elapsed is the maximum", liveSnapshot("running", 10, -1), maxMs - 1, 10 - maxMs},
		{"now minus stamp is the minimum", liveSnapshot("running", 5, 1), minMs + 1, 5},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(c.snapshot.remainingAt(c.nowMs), c.expected) << c.name;
	}
	// The three functions chained: 5000 left at 0, asked at 7000, gives -2000, which is over and
	// shows as -00:02.
	EXPECT_EQ(liveSnapshot("running", 5000, 0).phaseOf(liveSnapshot("running", 5000, 0).remainingAt(7000)),
		  ClockPhase::Over);
	EXPECT_EQ(qel::formatClock(liveSnapshot("running", 5000, 0).remainingAt(7000)), "-00:02");
}

TEST(SegmentTitles, LiveAndNext)
{
	// The first flagged segment is the live one, and the next is simply the one after it, even if
	// that is flagged too. With none flagged, the next is the first of the rundown. After the last
	// there is none, and the title is empty.
	const struct {
		Snapshot snapshot;
		const char *live;
		const char *next;
	} cases[] = {
		{withSegments({}), "", ""},
		{withSegments({false, false}), "", "Title 1"},
		{withSegments({true, false, false}), "Title 1", "Title 2"},
		{withSegments({false, true, false}), "Title 2", "Title 3"},
		{withSegments({false, false, true}), "Title 3", ""},
		{withSegments({false, true, true}), "Title 2", "Title 3"},
		{withSegments({true, true, false}), "Title 1", "Title 2"},
		{withSegments({true}), "Title 1", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.snapshot.segments.size());
		EXPECT_EQ(c.snapshot.liveTitle(), c.live);
		EXPECT_EQ(c.snapshot.nextTitle(), c.next);
	}
}
