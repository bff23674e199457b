// SPDX-License-Identifier: GPL-2.0-or-later
// The obs-websocket vendor's payloads, its event decisions and its request
// checks, on plain snapshots.
#include "client/client.hpp"
#include "snapshots.hpp"
#include "websocket/vendor-data.hpp"
#include "websocket/vendor-requests.hpp"
#include "websocket/vendor-state.hpp"

#include <gtest/gtest.h>

#include <obs.hpp>

#include <QJsonArray>
#include <QJsonDocument>

#include <limits>

using qel::ClockPhase;
using qel::CommandPlan;
using qel::RequestData;
using qel::RequestField;
using qel::Snapshot;
using qel::VendorLink;
using qel::VendorRequest;

namespace {

// The thresholds of a typical show: warning from one minute, critical from ten seconds.
Snapshot clockAt(const char *status, int64_t remainingMs, int64_t receivedAtMs, int64_t warningAtMs = 60000,
		 int64_t criticalAtMs = 10000)
{
	return qel::test::liveSnapshot(status, remainingMs, receivedAtMs, warningAtMs, criticalAtMs);
}

// Leaves the other fields at their defaults, so whatever the vendor state shows for it comes from
// the error text and those defaults.
Snapshot failed(const char *error)
{
	Snapshot s;
	s.error = error;
	return s;
}

// Host and port are expected back in the state payload; the event steps copy this link and change
// the host, so that nothing but the address differs.
const VendorLink serviceLink{"192.168.1.20", 7700, true};

} // namespace

// Runs a table of snapshots through vendorState at a chosen instant. The time is an argument, so
// extrapolation is tested without waiting on a real clock.
TEST(VendorState, ClockFollowsTheViewsRules)
{
	// Being connected is not enough for a clock: without live data the placeholder is expected.
	Snapshot noLive;
	noLive.connected = true;
	// The reverse case: 90 seconds of live data are present, yet they must not be shown once the
	// connection is gone.
	Snapshot liveButDisconnected = clockAt("running", 90000, 0);
	liveButDisconnected.connected = false;

	const struct {
		const char *name;
		Snapshot snapshot;
		int64_t nowMs;
		const char *clock;
		// While running, the time since the stamp is taken off: 90000 - (5000 - 1000) = 86000. An
		// instant before the stamp takes off nothing, so 500 against a stamp of 1000 still gives
		// 90000. Past zero the value goes negative: 5000 - 7000 = -2000.
		int64_t remainingMs;
		// A threshold belongs to its phase: exactly 10000 with critical at 10000 is Critical
		// already. Zero with zero thresholds is Critical too, because Over needs a value below
		// zero.
		ClockPhase phase;
		// Not a function of the phase alone: the placeholder clock and a normal running clock are
		// both Normal, but the placeholder has a grey of its own.
		const char *colour;
	} cases[] = {
		{"not set up", failed(qel::notSetUpText), 5000, "--:--", 0, ClockPhase::Normal, "#9ba2aa"},
		{"connected, no live object", noLive, 5000, "--:--", 0, ClockPhase::Normal, "#9ba2aa"},
		{"live object but not connected", liveButDisconnected, 5000, "--:--", 0, ClockPhase::Normal, "#9ba2aa"},
		{"running, extrapolated", clockAt("running", 90000, 1000), 5000, "01:26", 86000, ClockPhase::Normal,
		 "#f3f4f6"},
		{"running, instant before the stamp", clockAt("running", 90000, 1000), 500, "01:30", 90000,
		 ClockPhase::Normal, "#f3f4f6"},
		{"paused stays put", clockAt("paused", 45000, 0), 99000, "00:45", 45000, ClockPhase::Warning,
		 "#e0a43a"},
		{"critical", clockAt("running", 10000, 0), 0, "00:10", 10000, ClockPhase::Critical, "#dc5b52"},
		{"over time", clockAt("running", 5000, 0, 0, 0), 7000, "-00:02", -2000, ClockPhase::Over, "#ff3b30"},
		{"zero with no thresholds", clockAt("stopped", 0, 0, 0, 0), 0, "00:00", 0, ClockPhase::Critical,
		 "#dc5b52"},
		{"over an hour", clockAt("paused", 3600001, 0), 0, "1:00:01", 3600001, ClockPhase::Normal, "#f3f4f6"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// The clock text rounds part seconds up, so 3600001 ms reads 1:00:01, one second more than
		// the full hour. A countdown therefore reaches 00:00 only when the time is really used up.
		const qel::VendorState state = qel::vendorState(c.snapshot, c.nowMs, serviceLink);
		EXPECT_EQ(state.clock.clock, c.clock);
		EXPECT_EQ(state.clock.remainingMs, c.remainingMs);
		EXPECT_EQ(state.clock.phase, c.phase);
		EXPECT_EQ(state.clock.colour, c.colour);
		// Connection, error and status must pass through unchanged, also in the rows where the
		// clock itself falls back to the placeholder.
		EXPECT_EQ(state.connected, c.snapshot.connected);
		EXPECT_EQ(state.error, c.snapshot.error);
		EXPECT_EQ(state.status, c.snapshot.status);
	}
}

TEST(VendorState, CarriesTitlesMessagesAndWhereTheServiceIs)
{
	Snapshot s = clockAt("running", 90000, 0);
	s.overUnder = "+01:20";
	// The live segment sits in the middle, so a lookup that takes the first entry as live, or the
	// last as next, would only be half right and fail here.
	s.segments = {{"a", "Welcome", false}, {"b", "Keynote", true}, {"c", "Panel", false}};
	s.messages = {{"m1", "Wrap up"}, {"m2", "Two minutes"}};

	const qel::VendorState state = qel::vendorState(s, 0, serviceLink);
	EXPECT_EQ(state.liveTitle, "Keynote");
	EXPECT_EQ(state.nextTitle, "Panel");
	EXPECT_EQ(state.overUnder, "+01:20");
	// Stops the test here on a wrong size, since the lines below index into the list.
	ASSERT_EQ(state.messages.size(), 2u);
	EXPECT_EQ(state.messages[0].id, "m1");
	EXPECT_EQ(state.messages[0].text, "Wrap up");
	EXPECT_EQ(state.messages[1].id, "m2");
	EXPECT_EQ(state.host, "192.168.1.20");
	EXPECT_EQ(state.port, 7700);
}

TEST(VendorState, PhaseNames)
{
	EXPECT_STREQ(qel::phaseName(ClockPhase::Normal), "normal");
	EXPECT_STREQ(qel::phaseName(ClockPhase::Warning), "warning");
	EXPECT_STREQ(qel::phaseName(ClockPhase::Critical), "critical");
	EXPECT_STREQ(qel::phaseName(ClockPhase::Over), "over");
	// A number outside the enumeration must still give a usable string, because the result goes
	// out as text; it falls back to the normal phase.
	EXPECT_STREQ(qel::phaseName(static_cast<ClockPhase>(9)), "normal");
}

// One check after another, each with the snapshot and settings of its moment.
TEST(VendorEvents, EmitOnlyWhatChanged)
{
	// Same status, time and stamp as the paused steps before it in the table, so the segments are
	// the one thing that differs when they arrive. The next two snapshots build on this one in the
	// same way.
	Snapshot withSegments = clockAt("paused", 89000, 1000);
	withSegments.segments = {{"a", "Welcome", true}, {"b", "Keynote", false}};
	Snapshot nextLive = withSegments;
	nextLive.segments = {{"a", "Welcome", false}, {"b", "Keynote", true}};
	Snapshot withMessage = nextLive;
	withMessage.messages = {{"m1", "Wrap up"}};
	// Used with an unchanged snapshot, to show that a new address alone is a state change.
	VendorLink otherHost = serviceLink;
	otherHost.host = "192.168.1.21";

	const struct {
		const char *name;
		Snapshot snapshot;
		int64_t nowMs;
		VendorLink serviceLink;
		// Due when something other than the ticking time differs: status, segments, messages,
		// address, error or phase. With 60500 stamped at 40000, the check at 40400 has 60100 left
		// and is Normal; at 40600 it has 59900 and is Warning, so the state event fires although
		// the snapshot is the same.
		bool state;
		// Due when the displayed clock differs, not when the milliseconds do. From 90000, the
		// check at 400 has 89600 left, which still reads 01:30; at 1000 it has 89000 and reads
		// 01:29. Losing the connection also counts, as the text becomes the placeholder.
		bool clock;
	} steps[] = {
		{"first check", clockAt("running", 90000, 0), 0, serviceLink, true, true},
		{"same second", clockAt("running", 90000, 0), 400, serviceLink, false, false},
		{"next second", clockAt("running", 90000, 0), 1000, serviceLink, false, true},
		{"fresh but identical answer", clockAt("running", 89000, 1000), 1100, serviceLink, false, false},
		{"paused on the same second", clockAt("paused", 89000, 1000), 1200, serviceLink, true, false},
		{"paused, time passes", clockAt("paused", 89000, 1000), 30000, serviceLink, false, false},
		{"segments arrive", withSegments, 30100, serviceLink, true, false},
		{"next segment live", nextLive, 30200, serviceLink, true, false},
		{"a message", withMessage, 30300, serviceLink, true, false},
		{"same message again", withMessage, 30400, serviceLink, false, false},
		{"another host", withMessage, 30500, otherHost, true, false},
		{"running again", clockAt("running", 60500, 40000), 40400, otherHost, true, true},
		{"into the warning phase", clockAt("running", 60500, 40000), 40600, otherHost, true, true},
		{"warning, next second", clockAt("running", 60500, 40000), 41600, otherHost, false, true},
		{"connection lost", failed("Cannot reach QEL at 192.168.1.21:7700."), 41700, otherHost, true, true},
		{"still lost", failed("Cannot reach QEL at 192.168.1.21:7700."), 42200, otherHost, false, false},
		{"different failure", failed("QEL answered 500."), 42300, otherHost, true, false},
	};
	// Lives across the whole loop, because it remembers what was reported last; a new one per step
	// would report everything as changed each time.
	qel::VendorEventTracker tracker;
	for (const auto &step : steps) {
		SCOPED_TRACE(step.name);
		const auto events = tracker.check(step.snapshot, step.nowMs, step.serviceLink);
		EXPECT_EQ(events.stateChanged.has_value(), step.state);
		EXPECT_EQ(events.clockChanged.has_value(), step.clock);
		if (events.clockChanged) {
			// The event carries the values of its own instant.
			EXPECT_EQ(*events.clockChanged, qel::vendorClock(step.snapshot, step.nowMs));
		}
		// A state event brings its own clock, taken at the instant of the check, even in steps
		// where no clock event is due, such as pausing on the same second.
		if (events.stateChanged) {
			EXPECT_EQ(events.stateChanged->host, step.serviceLink.host);
			EXPECT_EQ(events.stateChanged->clock, qel::vendorClock(step.snapshot, step.nowMs));
		}
	}
}

// Checked ten times a second, as the module does: a running clock makes about
// one ClockChanged a second and nothing else; a paused one makes nothing.
TEST(VendorEvents, TenChecksASecond)
{
	for (const char *status : {"running", "paused"}) {
		SCOPED_TRACE(status);
		qel::VendorEventTracker tracker;
		const Snapshot snapshot = clockAt(status, 300000, 0);
		// The first check reports both events, having nothing to compare with. Its result is
		// dropped here so that the counts below start from a known state.
		tracker.check(snapshot, 0, serviceLink);
		int clockEvents = 0;
		int stateEvents = 0;
		// One hundred checks over ten seconds. Starting at five minutes keeps the clock far above
		// the one-minute warning, so no phase change can add a state event.
		for (int64_t now = 100; now <= 10000; now += 100) {
			const auto events = tracker.check(snapshot, now, serviceLink);
			clockEvents += events.clockChanged ? 1 : 0;
			stateEvents += events.stateChanged ? 1 : 0;
		}
		// The displayed second changes at 1000, 2000 and so on up to 10000, which makes ten: at
		// 900 there are 299100 ms left, still 05:00, and at 1000 there are 299000, which is 04:59.
		EXPECT_EQ(clockEvents, std::string(status) == "running" ? 10 : 0);
		EXPECT_EQ(stateEvents, 0);
	}
}

namespace {

RequestField integer(int64_t value)
{
	RequestField f;
	f.type = RequestField::Type::Integer;
	f.integer = value;
	return f;
}

RequestField real(double value)
{
	RequestField f;
	f.type = RequestField::Type::Real;
	f.real = value;
	return f;
}

RequestField text(std::string value)
{
	RequestField f;
	f.type = RequestField::Type::Text;
	f.text = std::move(value);
	return f;
}

// Sets the type and no value. That is enough for booleans, objects and arrays, which the request
// checks must refuse by type alone.
RequestField ofType(RequestField::Type type)
{
	RequestField f;
	f.type = type;
	return f;
}

// Turns the arguments into text without blanks, so that a table row can state the expected JSON
// literally and a failure prints it readably.
std::string compact(const QJsonObject &object)
{
	return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

Snapshot withMessages(std::vector<qel::Message> messages)
{
	Snapshot s = clockAt("running", 1000, 0);
	s.messages = std::move(messages);
	return s;
}

} // namespace

// Each row gives a request, its fields and the one command expected from it. The time limits are
// tested at both ends, 1 and 86400000 in either direction, and a whole number that arrives as a
// real is sent as an integer.
TEST(VendorRequests, CommandsPostWhatTheDockAndHotkeysPost)
{
	const struct {
		VendorRequest request;
		RequestData data;
		const char *path;
		// A string object rather than a pointer, because the rows for the longest message are put
		// together at run time.
		std::string arguments;
	} cases[] = {
		{VendorRequest::Toggle, {}, "/api/timer/toggle", "{}"},
		{VendorRequest::Start, {}, "/api/timer/start", "{}"},
		{VendorRequest::Pause, {}, "/api/timer/pause", "{}"},
		{VendorRequest::Next, {}, "/api/next", "{}"},
		{VendorRequest::Previous, {}, "/api/prev", "{}"},
		// Fields a request does not use are ignored.
		{VendorRequest::Flash, {{"deltaMs", text("x")}}, "/api/flash", "{}"},
		{VendorRequest::AdjustTime, {{"deltaMs", integer(60000)}}, "/api/timer/adjust", R"({"deltaMs":60000})"},
		{VendorRequest::AdjustTime,
		 {{"deltaMs", integer(-60000)}},
		 "/api/timer/adjust",
		 R"({"deltaMs":-60000})"},
		{VendorRequest::AdjustTime, {{"deltaMs", integer(1)}}, "/api/timer/adjust", R"({"deltaMs":1})"},
		{VendorRequest::AdjustTime, {{"deltaMs", integer(-1)}}, "/api/timer/adjust", R"({"deltaMs":-1})"},
		{VendorRequest::AdjustTime,
		 {{"deltaMs", integer(86400000)}},
		 "/api/timer/adjust",
		 R"({"deltaMs":86400000})"},
		{VendorRequest::AdjustTime,
		 {{"deltaMs", integer(-86400000)}},
		 "/api/timer/adjust",
		 R"({"deltaMs":-86400000})"},
		{VendorRequest::AdjustTime, {{"deltaMs", real(30000.0)}}, "/api/timer/adjust", R"({"deltaMs":30000})"},
		{VendorRequest::SendMessage,
		 {{"text", text(" \t Wrap up\n ")}},
		 "/api/message",
		 R"({"text":"Wrap up"})"},
		{VendorRequest::SendMessage,
		 {{"text", text(std::string(500, 'x'))}},
		 "/api/message",
		 R"({"text":")" + std::string(500, 'x') + R"("})"},
		// Controls go before sending, and before counting; line breaks become blanks.
		{VendorRequest::SendMessage,
		 {{"text", text(std::string("Cue\a the\r\nband\xE2\x80\xAE!\0", 19))}},
		 "/api/message",
		 R"({"text":"Cue the band!"})"},
		{VendorRequest::SendMessage,
		 {{"text", text(std::string(500, 'x') + "\x1b\x7f\xC2\x9B")}},
		 "/api/message",
		 R"({"text":")" + std::string(500, 'x') + R"("})"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path);
		// Planned with a message on show and the plug-in set up, so that neither can be the cause
		// of a refusal. In the row with 19 bytes the length is given explicitly, as a string built
		// from the literal alone would end before the zero byte.
		const CommandPlan plan = qel::planCommand(c.request, c.data, withMessages({{"m1", "x"}}), true);
		EXPECT_TRUE(plan.queued);
		EXPECT_EQ(plan.error, "");
		// The count belongs to clearing messages; for these requests it must be absent rather than
		// zero.
		EXPECT_FALSE(plan.count.has_value());
		ASSERT_EQ(plan.commands.size(), 1u);
		EXPECT_EQ(plan.commands[0].path.toStdString(), c.path);
		EXPECT_EQ(compact(plan.commands[0].arguments), c.arguments);
	}
}

TEST(VendorRequests, MessageLengthCountsCharactersNotBytes)
{
	// 500 characters outside the Basic Multilingual Plane: 2000 bytes of
	// UTF-8, 1000 UTF-16 units.
	std::string clock500;
	for (int i = 0; i < 500; ++i) {
		clock500 += "\xF0\x9F\x95\x90";
	}
	// Counting bytes or UTF-16 units would already refuse this text. The line after it adds one
	// plain letter, making 501 characters, to prove that the limit still holds.
	EXPECT_TRUE(qel::planCommand(VendorRequest::SendMessage, {{"text", text(clock500)}}, {}, true).queued);
	EXPECT_FALSE(qel::planCommand(VendorRequest::SendMessage, {{"text", text(clock500 + "x")}}, {}, true).queued);
}

// Each row is refused with an exact error text. Those texts are what the caller gets to read, so
// changing the wording means changing it here too.
TEST(VendorRequests, BadInputPostsNothing)
{
	using Type = RequestField::Type;
	// Also expected for a field spelt deltams: names are matched with their case, so the misspelt
	// field is ignored and the right one is missing.
	const char *deltaMissing = "deltaMs is missing: give the change in milliseconds, such as 60000 or -60000.";
	// The type is judged before the range. 1.5 and infinity are no whole numbers and get this
	// text, while 86400001.0 and 1e300 are whole and get the range text.
	const char *deltaType = "deltaMs must be a whole number of milliseconds.";
	// The smallest 64-bit integer is among the rows for this text. It has no positive counterpart,
	// so a check that first takes the absolute value would overflow; comparing with both limits
	// does not.
	const char *deltaRange = "deltaMs must be between 1 and 86400000 (24 hours) either way, and not 0.";
	const struct {
		VendorRequest request;
		RequestData data;
		const char *error;
	} cases[] = {
		{VendorRequest::AdjustTime, {}, deltaMissing},
		{VendorRequest::AdjustTime, {{"deltams", integer(60000)}}, deltaMissing},
		{VendorRequest::AdjustTime, {{"deltaMs", text("60000")}}, deltaType},
		{VendorRequest::AdjustTime, {{"deltaMs", ofType(Type::Boolean)}}, deltaType},
		{VendorRequest::AdjustTime, {{"deltaMs", ofType(Type::Object)}}, deltaType},
		{VendorRequest::AdjustTime, {{"deltaMs", ofType(Type::Array)}}, deltaType},
		{VendorRequest::AdjustTime, {{"deltaMs", real(1.5)}}, deltaType},
		{VendorRequest::AdjustTime, {{"deltaMs", real(-0.25)}}, deltaType},
		{VendorRequest::AdjustTime, {{"deltaMs", real(std::numeric_limits<double>::infinity())}}, deltaType},
		{VendorRequest::AdjustTime, {{"deltaMs", integer(0)}}, deltaRange},
		{VendorRequest::AdjustTime, {{"deltaMs", real(0.0)}}, deltaRange},
		{VendorRequest::AdjustTime, {{"deltaMs", integer(86400001)}}, deltaRange},
		{VendorRequest::AdjustTime, {{"deltaMs", integer(-86400001)}}, deltaRange},
		{VendorRequest::AdjustTime, {{"deltaMs", integer(std::numeric_limits<int64_t>::min())}}, deltaRange},
		{VendorRequest::AdjustTime, {{"deltaMs", real(86400001.0)}}, deltaRange},
		{VendorRequest::AdjustTime, {{"deltaMs", real(1e300)}}, deltaRange},
		{VendorRequest::SendMessage, {}, "text is missing: give the message to show."},
		{VendorRequest::SendMessage, {{"text", integer(5)}}, "text must be a string."},
		{VendorRequest::SendMessage, {{"text", ofType(Type::Boolean)}}, "text must be a string."},
		{VendorRequest::SendMessage, {{"text", text("")}}, "text is blank: give the message to show."},
		{VendorRequest::SendMessage, {{"text", text(" \t\r\n ")}}, "text is blank: give the message to show."},
		{VendorRequest::SendMessage,
		 {{"text", text(std::string("\x01\x1b\xE2\x80\xAE\xE2\x80\xA8\0", 9))}},
		 "text is blank: give the message to show."},
		{VendorRequest::SendMessage,
		 {{"text", text(std::string(501, 'x'))}},
		 "text is longer than 500 characters."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.error);
		// Bad input is reported as such whether or not the plug-in is set up.
		for (bool setUp : {true, false}) {
			// Both rounds expect the same text, which fixes the order inside planCommand: the
			// fields are checked first and the set-up second.
			const CommandPlan plan = qel::planCommand(c.request, c.data, withMessages({}), setUp);
			EXPECT_FALSE(plan.queued);
			EXPECT_EQ(plan.error, c.error);
			EXPECT_TRUE(plan.commands.empty());
		}
	}
}

// Clearing fills hides instead of commands, with the message ids in the order of the snapshot.
TEST(VendorRequests, ClearHidesEveryMessageShownNow)
{
	const CommandPlan plan =
		qel::planCommand(VendorRequest::ClearMessages, {}, withMessages({{"m2", "b"}, {"m1", "a"}}), true);
	EXPECT_TRUE(plan.queued);
	EXPECT_EQ(plan.count, 2);
	EXPECT_TRUE(plan.commands.empty());
	EXPECT_EQ(plan.hides, (std::vector<std::string>{"m2", "m1"}));

	// Nothing to hide is a success with a count of zero, not an error, so a caller can clear
	// without looking first.
	const CommandPlan none = qel::planCommand(VendorRequest::ClearMessages, {}, withMessages({}), true);
	EXPECT_TRUE(none.queued);
	EXPECT_EQ(none.count, 0);
	EXPECT_TRUE(none.hides.empty());
}

TEST(VendorRequests, NothingIsPostedBeforeSetUp)
{
	// Holds valid fields for the requests that need them. With the input in order, the missing
	// set-up is the one reason left to refuse.
	const RequestData good = {{"deltaMs", integer(60000)}, {"text", text("Hi")}};
	for (VendorRequest request :
	     {VendorRequest::Toggle, VendorRequest::Start, VendorRequest::Pause, VendorRequest::Next,
	      VendorRequest::Previous, VendorRequest::Flash, VendorRequest::AdjustTime, VendorRequest::SendMessage,
	      VendorRequest::ClearMessages}) {
		SCOPED_TRACE(static_cast<int>(request));
		const CommandPlan plan = qel::planCommand(request, good, failed(qel::notSetUpText), false);
		EXPECT_FALSE(plan.queued);
		EXPECT_EQ(plan.error, qel::notSetUpText);
		EXPECT_FALSE(plan.count.has_value());
		EXPECT_TRUE(plan.commands.empty());
		EXPECT_TRUE(plan.hides.empty());
	}
}

// Payloads go into obs_data and requests come out of it value by value; what
// obs-websocket then prints of it is the payload, whatever it holds.
TEST(VendorData, JsonGoesIntoObsDataAndComesBackAsItWas)
{
	// The large number is 2^53 + 1, which a double cannot hold: it would come back as
	// 9007199254740992. The row passes only if integers are carried as integers all the way.
	const char *cases[] = {
		"{}",
		R"({"applied": false, "error": "segments[0].scene: there is no scene \"Nope\" in this scene collection."})",
		R"({"enabled": true, "target": "preview", "overTimeScene": "",
		    "segments": [{"segmentId": "s1", "scene": "Caf\u00e9 \ud83c\udfac"}, {"segmentId": "s2", "scene": "x"}]})",
		R"({"segments": [], "nested": {"deeper": {"list": [{}], "n": 0}}})",
		R"({"count": 2, "negative": -86400000, "big": 9007199254740993, "half": 0.5, "no": false})",
		R"({"controls": "tab\there\nline \u001b[2J \u202e"})",
	};
	for (const char *text : cases) {
		SCOPED_TRACE(text);
		const QJsonObject payload = QJsonDocument::fromJson(text).object();
		// A row with a typing error would parse to an empty object and then pass by comparing
		// nothing with nothing; this stops it.
		ASSERT_FALSE(payload.isEmpty() && std::string(text) != "{}");
		OBSDataAutoRelease data = obs_data_create();
		qel::writeJson(data, payload);
		// Checks the writer by way of the library's own JSON text, independently of readJson.
		// Otherwise a mistake made alike in the writer and the reader would cancel out.
		EXPECT_EQ(QJsonDocument::fromJson(obs_data_get_json(data)).object(), payload);
		EXPECT_EQ(qel::readJson(data), payload);
	}

	// What obs_data cannot hold: list entries that are no objects, nulls.
	OBSDataAutoRelease data = obs_data_create();
	qel::writeJson(data,
		       QJsonDocument::fromJson(R"({"list": [1, "a", null, {"k": null}], "gone": null})").object());
	// The number, the string and the null drop out of the list and the object stays, without its
	// null member. The outer null leaves no trace at all.
	EXPECT_EQ(qel::readJson(data), QJsonDocument::fromJson(R"({"list": [{}]})").object());
	// obs-websocket's JSON null: an object item without data.
	OBSDataAutoRelease request = obs_data_create();
	obs_data_set_obj(request, "enabled", nullptr);
	// Such a null reads back as an empty object, so the member is still seen as present.
	EXPECT_EQ(qel::readJson(request), QJsonDocument::fromJson(R"({"enabled": {}})").object());
	// A null pointer is accepted and reads as an empty object.
	EXPECT_EQ(qel::readJson(nullptr), QJsonObject());
}
