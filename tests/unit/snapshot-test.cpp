// SPDX-License-Identifier: GPL-2.0-or-later
#include "client/snapshot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

using qel::Snapshot;

namespace {

// The receive time is set before the parse, so a test can tell that parseState leaves it alone.
// The return value is dropped; the test for bodies that are no state calls parseState itself for
// that reason.
Snapshot parsed(const char *body)
{
	Snapshot snapshot;
	snapshot.receivedAtMs = 1234;
	qel::parseState(QByteArray(body), snapshot, "demo-key");
	return snapshot;
}

Snapshot parsedWithKey(const QByteArray &body, const std::string &key)
{
	Snapshot snapshot;
	qel::parseState(body, snapshot, key);
	return snapshot;
}

// A body and what its "live" member must turn into. Where hasLive is false, the status is empty
// and the three times are 0.
struct LiveCase {
	const char *body;
	bool hasLive;
	const char *status;
	// Fractions are cut towards zero, not rounded: 999.9 gives 999, -0.5 gives 0 and -15.7 gives
	// -15. A value that is not a number, such as "999" in quotes, gives 0.
	int64_t remainingMs;
	int64_t warningAtMs;
	int64_t criticalAtMs;
};

// The ends of the range that larger numbers are held to. 1e19 lies just past this one and 1e300
// far past it; converting such a double to int64_t without a range check is undefined in C++.
constexpr int64_t maxMs = std::numeric_limits<int64_t>::max();
constexpr int64_t minMs = std::numeric_limits<int64_t>::min();

// Only an object counts as a live timer. A string or an array under "live" is the same as null,
// while an empty object is a live timer with default values.
const LiveCase liveCases[] = {
	// An object is a state, an empty one too.
	{"{}", false, "", 0, 0, 0},
	{"{\"live\":null}", false, "", 0, 0, 0},
	{"{\"live\":\"running\"}", false, "", 0, 0, 0},
	{"{\"live\":[{\"status\":\"running\"}]}", false, "", 0, 0, 0},
	{"{\"live\":{}}", true, "", 0, 0, 0},
	{R"({"live":{"status":"running","remainingMs":90000,"warningAtMs":60000,"criticalAtMs":10000}})", true,
	 "running", 90000, 60000, 10000},
	{R"({"live":{"remainingMs":999.9,"warningAtMs":-999.9,"criticalAtMs":"999"}})", true, "", 999, -999, 0},
	{R"({"live":{"remainingMs":12.9,"warningAtMs":-0.5,"criticalAtMs":-15.7}})", true, "", 12, 0, -15},
	{R"({"live":{"status":7,"remainingMs":true,"warningAtMs":null,"criticalAtMs":{}}})", true, "", 0, 0, 0},
	// Beyond the 64-bit range the numbers saturate instead of overflowing.
	{R"({"live":{"remainingMs":1e300,"warningAtMs":-1e300,"criticalAtMs":9223372036854775807}})", true, "", maxMs,
	 minMs, maxMs},
	{R"({"live":{"remainingMs":1e19,"warningAtMs":-1e19,"criticalAtMs":-9223372036854775808}})", true, "", maxMs,
	 minMs, minMs},
};

} // namespace

TEST(ParseState, LiveObjectTable)
{
	for (const LiveCase &c : liveCases) {
		SCOPED_TRACE(c.body);
		const Snapshot s = parsed(c.body);
		// True in each case, even without a live timer: being connected depends on the body being
		// an object, not on what is in it.
		EXPECT_TRUE(s.connected);
		EXPECT_TRUE(s.error.empty());
		EXPECT_EQ(s.receivedAtMs, 1234);
		EXPECT_EQ(s.hasLive, c.hasLive);
		EXPECT_EQ(s.status, c.status);
		EXPECT_EQ(s.remainingMs, c.remainingMs);
		EXPECT_EQ(s.warningAtMs, c.warningAtMs);
		EXPECT_EQ(s.criticalAtMs, c.criticalAtMs);
	}
}

// "live"."durationMs" under the same number rule as the other times; the
// length falls back to the longest remaining seen unless it is positive.
TEST(ParseState, DurationAndLength)
{
	const struct {
		const char *live;
		int64_t durationMs;
		// What lengthMs() returns once longestRemainingMs is 40000. A duration of -60000 is kept
		// as it came in durationMs, yet the length is 40000.
		int64_t lengthMs;
	} cases[] = {
		{R"({"durationMs":90000})", 90000, 90000}, {R"({"durationMs":90000.9})", 90000, 90000},
		{R"({"durationMs":"90000"})", 0, 40000},   {R"({"durationMs":[]})", 0, 40000},
		{R"({"durationMs":null})", 0, 40000},      {R"({})", 0, 40000},
		{R"({"durationMs":0})", 0, 40000},         {R"({"durationMs":-60000})", -60000, 40000},
		{R"({"durationMs":1e300})", maxMs, maxMs},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.live);
		// The pointer into the temporary string is valid until the end of this full expression, so
		// it outlives the call to parsed.
		Snapshot s = parsed((std::string(R"({"live":)") + c.live + "}").c_str());
		EXPECT_EQ(s.durationMs, c.durationMs);
		// Set by hand, because one parsed body cannot know the longest time seen over several
		// polls.
		s.longestRemainingMs = 40000;
		EXPECT_EQ(s.lengthMs(), c.lengthMs);
	}
	// Without a live object there is no duration.
	EXPECT_EQ(parsed(R"({"durationMs":90000})").durationMs, 0);
}

// Only a JSON object is a QEL state: any other body leaves the snapshot
// unconnected, with every member at its default; the caller says why.
TEST(ParseState, BodiesWithoutAnObjectAreNoState)
{
	// Qt's parser refuses numbers beyond double range: that document counts as not JSON.
	for (const char *body :
	     {"", "not json", "{", "null", "\"text\"", "[]", "[1,2,3]", "42", R"({"live":{"remainingMs":1e400}})"}) {
		SCOPED_TRACE(body);
		Snapshot s;
		s.receivedAtMs = 1234;
		EXPECT_FALSE(qel::parseState(QByteArray(body), s, "demo-key"));
		EXPECT_FALSE(s.connected);
		// parseState reports the failure by its return value and the missing connection alone; the
		// message is left to the caller.
		EXPECT_TRUE(s.error.empty());
		EXPECT_EQ(s.receivedAtMs, 1234);
		EXPECT_FALSE(s.hasLive);
		EXPECT_TRUE(s.overUnder.empty());
		EXPECT_TRUE(s.segments.empty());
		EXPECT_TRUE(s.messages.empty());
	}
}

// Each member is read on its own, so a "live" of the wrong type must not cost the schedule, the
// segments or the messages.
TEST(ParseState, ABadLiveMemberStillReadsTheRest)
{
	const Snapshot s = parsed(R"({"live":"x","schedule":{"overUnder":"+01:20"},
		"segments":[{"id":"a","title":"Intro","live":true}],"messages":[{"id":"m1","text":"Wrap up"}]})");
	EXPECT_FALSE(s.hasLive);
	EXPECT_EQ(s.overUnder, "+01:20");
	ASSERT_EQ(s.segments.size(), 1u);
	EXPECT_EQ(s.segments[0].title, "Intro");
	ASSERT_EQ(s.messages.size(), 1u);
	EXPECT_EQ(s.messages[0].text, "Wrap up");
}

// An element that is no object still takes up its place as an empty segment, so seven elements
// give seven segments and the positions match the service's list. Within an object each member
// falls back alone: an id of 7 reads as empty.
TEST(ParseState, SegmentsKeepOrderAndFallBackPerElement)
{
	const Snapshot s = parsed(R"({"segments":["x", 3, {"id":"a"}, {"id":"b","title":"Ünïcode ✓","live":true},
		{"id":7,"title":null,"live":1}, {"id":"c","live":"true"}, {"id":"d","live":false}]})");
	ASSERT_EQ(s.segments.size(), 7u);
	const struct {
		const char *id, *title;
		// True only for the JSON value true; both 1 and "true" count as false.
		bool live;
	} expected[] = {{"", "", false}, {"", "", false},  {"a", "", false}, {"b", "Ünïcode ✓", true},
			{"", "", false}, {"c", "", false}, {"d", "", false}};
	for (size_t i = 0; i < s.segments.size(); ++i) {
		SCOPED_TRACE(i);
		EXPECT_EQ(s.segments[i].id, expected[i].id);
		EXPECT_EQ(s.segments[i].title, expected[i].title);
		EXPECT_EQ(s.segments[i].live, expected[i].live);
	}
}

TEST(ParseState, MessagesKeepOrderAndFallBackPerElement)
{
	const Snapshot s = parsed(R"({"messages":[{"id":"m2","text":"second"},{"id":5,"text":"number id"},null,
		{"id":"m1","text":["no"]}],"schedule":"not an object"})");
	// The null between the others is counted as well and reads as a message with an empty id and
	// text.
	ASSERT_EQ(s.messages.size(), 4u);
	EXPECT_EQ(s.messages[0].id, "m2");
	EXPECT_EQ(s.messages[0].text, "second");
	EXPECT_EQ(s.messages[1].id, "");
	EXPECT_EQ(s.messages[1].text, "number id");
	EXPECT_EQ(s.messages[2].id, "");
	EXPECT_EQ(s.messages[3].id, "m1");
	EXPECT_EQ(s.messages[3].text, "");
	EXPECT_EQ(s.overUnder, "");
}

TEST(ParseState, NonArrayListsAreEmpty)
{
	// Three wrong types at once: an object where an array belongs, a string for the messages and a
	// number for the text in the schedule.
	const Snapshot s = parsed(R"({"segments":{"0":{"id":"a"}},"messages":"m1","schedule":{"overUnder":5}})");
	EXPECT_TRUE(s.segments.empty());
	EXPECT_TRUE(s.messages.empty());
	EXPECT_EQ(s.overUnder, "");
}

// What the dock, the timer source, the log and obs-websocket all show of a
// state's texts: one line, short, free of controls and of the key.
TEST(ParseState, EveryTextIsOneShortLineWithoutTheKey)
{
	const QByteArray text = R"(A\u0000B\u202ec\r\nd\u2028e\u0007 Bearer demo-key )" + QByteArray(300, 'x');
	// The part before the x's is 24 characters long, so 175 x's fill up 199 and the ellipsis makes
	// 200, the limit for these texts.
	const std::string expected = "ABc d e Bearer ******** " + std::string(175, 'x') + "\u2026";
	const Snapshot s = parsedWithKey(R"({"live":{"status":")" + text + R"("},"schedule":{"overUnder":")" + text +
						 R"("},"segments":[{"id":")" + text + R"(","title":")" + text +
						 R"(","live":true}],"messages":[{"id":")" + text + R"(","text":")" +
						 text + R"("}]})",
					 "demo-key");
	ASSERT_EQ(s.segments.size(), 1u);
	ASSERT_EQ(s.messages.size(), 1u);
	for (const std::string *member : {&s.status, &s.overUnder, &s.segments[0].id, &s.segments[0].title,
					  &s.messages[0].id, &s.messages[0].text}) {
		EXPECT_EQ(*member, expected);
	}
}

// A state holds at most 1,000 segments and 100 messages, the first ones.
TEST(ParseState, ListsStopAtTheirCaps)
{
	// 999, 1000 and 1001 stand on either side of the segments' cap. The messages number n / 10, so
	// 1000 and 1001 give exactly 100 and only 100000 goes past their cap.
	for (const int n : {999, 1000, 1001, 100000}) {
		SCOPED_TRACE(n);
		QByteArray body = R"({"segments":[)";
		for (int i = 0; i < n; ++i) {
			body += (i ? "," : "") + QByteArray(R"({"id":"s)") + QByteArray::number(i) +
				R"(","title":"t"})";
		}
		body += R"(],"messages":[)";
		for (int i = 0; i < n / 10; ++i) {
			body += (i ? "," : "") + QByteArray(R"({"id":"m)") + QByteArray::number(i) + R"(","text":"t"})";
		}
		body += "]}";
		const Snapshot s = parsed(body.constData());
		ASSERT_EQ(s.segments.size(), size_t(std::min(n, 1000)));
		// The last id shows which end was dropped: of 1001 segments, s999 must be the last one
		// kept, not s1000.
		EXPECT_EQ(s.segments.back().id, "s" + std::to_string(s.segments.size() - 1));
		ASSERT_EQ(s.messages.size(), size_t(std::min(n / 10, 100)));
		EXPECT_EQ(s.messages.back().id, "m" + std::to_string(s.messages.size() - 1));
	}
}

TEST(SteadyNowMs, NeverStepsBack)
{
	int64_t previous = qel::steadyNowMs();
	for (int i = 0; i < 1000; ++i) {
		const int64_t now = qel::steadyNowMs();
		// Equal readings are allowed, since two calls may fall within the same millisecond.
		ASSERT_GE(now, previous);
		previous = now;
	}
}
