// SPDX-License-Identifier: GPL-2.0-or-later
// What a qel_timer source shows: every mode, in every clock format, against a
// connected clock, the same clock over time, no connection and no live clock.
#include "snapshots.hpp"
#include "source/timer-text.hpp"

#include <gtest/gtest.h>

#include <string>

using qel::ClockFormat;
using qel::ClockPhase;
using qel::Snapshot;

namespace {

constexpr int64_t now = 5'000'000;

Snapshot show(int64_t remainingMs, bool connected = true, bool hasLive = true)
{
	return qel::test::showSnapshot(remainingMs, now, connected, hasLive);
}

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

TEST(TimerText, EveryModeFormatAndState)
{
	const struct {
		const char *name;
		Snapshot snapshot;
		ClockPhase phase;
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
				ASSERT_EQ(settings.format, formats[f].format);
				settings.placeholder = placeholder;
				for (size_t s = 0; s < std::size(states); ++s) {
					const auto &state = states[s];
					SCOPED_TRACE(std::string(mode.show) + ", " + formats[f].name + ", " +
						     state.name + ", placeholder '" + placeholder + "'");
					std::string out = "stale";
					const ClockPhase phase =
						qel::buildTimerText(settings, state.snapshot, now, out);
					const std::string clock = state.clock[f] ? state.clock[f] : "";
					EXPECT_EQ(out, fill(mode.text[s], clock, placeholder));
					// Every mode takes the clock's colour, the titles too.
					EXPECT_EQ(phase, state.phase);
				}
			}
		}
	}
}

TEST(TimerText, WhatIsMissingIsEmpty)
{
	Snapshot lastLive = show(300000);
	lastLive.segments = {{"s1", "Welcome", false}, {"s2", "Closing", true}};
	Snapshot noneLive = show(300000);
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
		qel::TimerTextSettings settings;
		settings.show = qel::showModeNamed(c.show);
		std::string out;
		qel::buildTimerText(settings, c.snapshot, now, out);
		EXPECT_EQ(out, c.text) << c.name << ", " << c.show;
	}
}

TEST(TimerText, PlaceholderIsOneBoundedLine)
{
	const std::string sixtyFour(64, 'x');
	std::string kanji;
	for (int i = 0; i < 70; ++i) {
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
