// SPDX-License-Identifier: GPL-2.0-or-later
// Following the rundown on plain values: the firing rule over sequences of
// snapshots, the plan a firing makes of the rules, and the rules' saved form.
#include "automation/automation-firing.hpp"
#include "automation/automation-rules.hpp"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <string>
#include <vector>

using qel::AutomationRules;
using qel::AutomationTarget;
using qel::Firing;
using qel::FiringReason;
using qel::SceneChoice;
using qel::SceneRef;
using qel::Snapshot;

namespace {

// One snapshot as the client publishes it, and the arming at its check.
struct Step {
	bool connected = true;
	// In run, 'A' gives the first host and another value the second, with port and key unchanged,
	// so a step with 'B' differs from its neighbours only in the host of its settings.
	char service = 'A';          // which settings it was polled with
	const char *live = "s1";     // the live segment's id; null: none is live
	int64_t remainingMs = 90000; // as the service reported it
	bool hasLive = true;         // a live clock at all
	// Handed to the rule together with period as the arming at this step's check. A change counts
	// only when the snapshot before it was observed armed as well.
	bool armed = true;
	// Numbers the armings. A step with a higher period than the one before means that following
	// went off and on again between the two snapshots, which armed alone cannot show, as it is
	// true at both.
	uint64_t period = 1;
	const char *status = "running";
};

Snapshot snapshotOf(const Step &step, int64_t receivedAtMs)
{
	Snapshot s;
	// A failed poll carries an error and no clock, segments or thresholds, so the rule has nothing
	// to compare the next snapshot with.
	if (!step.connected) {
		s.error = "Cannot reach QEL at 127.0.0.1:7700.";
		return s;
	}
	s.connected = true;
	s.hasLive = step.hasLive;
	s.status = step.status;
	s.remainingMs = step.remainingMs;
	s.receivedAtMs = receivedAtMs;
	// With these thresholds the clock is in warning from 60000 down to 15001, critical from 15000
	// down to 0, and over below 0. The moment cases below pick their remaining times around these
	// edges.
	s.warningAtMs = 60000;
	s.criticalAtMs = 15000;
	// The last segment has an empty id so that live("") can put a segment without an id on air.
	// That differs from live(nullptr), where no segment is flagged live.
	const char *titles[][2] = {{"s1", "Welcome"}, {"s2", "Keynote"}, {"s3", "Panel"}, {"", "Untitled"}};
	for (const auto &[id, title] : titles) {
		// The null check has to come first, since a std::string must not be built from a null
		// pointer. With a null live every flag is false.
		s.segments.push_back({id, title, step.live && std::string(step.live) == id});
	}
	return s;
}

// An empty id or title leaves its blank in place: a live segment without an id reads "segment
// Untitled" with two blanks, and over time with nothing live reads "overtime  ".
std::string shown(const Firing &firing)
{
	return std::string(qel::reasonName(firing.reason)) + " " + firing.segmentId + " " + firing.title;
}

// The same shape as for a firing, but with the moment's own words, so going below zero reads "over
// s1 Welcome" here and "overtime s1 Welcome" there.
std::string shown(const qel::Moment &moment)
{
	return std::string(qel::cueWhenName(moment.when)) + " " + moment.segmentId + " " + moment.title;
}

// What a whole sequence fires: the switches' firings, or with moments the
// moments that cues wait for.
std::vector<std::string> run(const std::vector<Step> &steps, bool moments = false)
{
	// One rule sees the whole sequence, because what fires depends on what it observed before. A
	// rule made anew for each step would take every snapshot as its first and fire nothing.
	qel::FiringRule rule;
	std::vector<std::string> fired;
	int64_t now = 1000;
	for (const Step &step : steps) {
		// Snapshots come half a second apart, the first at 1500. The remaining time is not worked
		// out from this clock: each step states its own, so a case can jump from 70000 to -5000 in
		// one step.
		now += 500;
		const qel::LinkSettings settings{step.service == 'A' ? "10.0.0.5" : "10.0.0.6", 7700, "key"};
		const Snapshot snapshot = snapshotOf(step, now);
		// A sequence goes through observeMoment or through observe, not both, so a run never mixes
		// the two kinds of observation on one rule.
		if (moments) {
			if (const auto moment = rule.observeMoment(snapshot, settings, {step.armed, step.period})) {
				fired.push_back(shown(*moment));
			}
		} else if (const auto firing = rule.observe(snapshot, settings, {step.armed, step.period})) {
			fired.push_back(shown(*firing));
		}
	}
	return fired;
}

using Fired = std::vector<std::string>;

const Step offline{.connected = false};

// Leaves the other fields at their defaults: connected, first settings, armed in period 1, clock
// running. Two such steps in a row therefore form an unbroken chain, and only the segment or the
// time can make something fire.
Step live(const char *id, int64_t remainingMs = 90000)
{
	return {.live = id, .remainingMs = remainingMs};
}

} // namespace

TEST(FiringRule, FiresOnlyOnChangesSeenLive)
{
	// A firing needs two snapshots in a row that are both connected, with the same settings and
	// under the same arming. In s1, offline, s2, s3 the step to s2 only sets the new starting
	// point, and s3 fires. Over time fires on the step from zero or more to below zero within one
	// segment: 1, 0, -1 fires once, at -1. A segment that is already over when it goes live gives
	// the segment firing alone, and its next snapshot at -600 adds nothing.
	const struct {
		const char *name;
		std::vector<Step> steps;
		Fired expected;
	} cases[] = {
		{"start with a segment live", {live("s2"), live("s2")}, {}},
		{"next", {live("s1"), live("s2")}, {"segment s2 Keynote"}},
		{"the same segment twice", {live("s1"), live("s2"), live("s2"), live("s2")}, {"segment s2 Keynote"}},
		{"next, then previous",
		 {live("s1"), live("s2"), live("s1")},
		 {"segment s2 Keynote", "segment s1 Welcome"}},
		{"nothing live, then a segment", {live(nullptr), live("s1")}, {"segment s1 Welcome"}},
		{"a segment, then nothing live", {live("s1"), live(nullptr), live(nullptr)}, {}},
		{"a live segment without an id", {live("s1"), live("")}, {"segment  Untitled"}},
		{"a change across a reconnection", {live("s1"), offline, live("s2")}, {}},
		{"after a reconnection, the next change",
		 {live("s1"), offline, live("s2"), live("s3")},
		 {"segment s3 Panel"}},
		{"flapping connection",
		 {live("s1"), offline, live("s1"), offline, live("s2"), offline, live("s3"), offline},
		 {}},
		{"a settings change",
		 {live("s1"), {.service = 'B', .live = "s2"}, {.service = 'B', .live = "s3"}},
		 {"segment s3 Panel"}},
		{"back to the first settings",
		 {live("s1"), {.service = 'B', .live = "s1"}, {.service = 'A', .live = "s2"}},
		 {}},
		{"disarmed throughout", {{.armed = false}, {.live = "s2", .armed = false}}, {}},
		{"a change that arming saw", {{.armed = false}, {.live = "s2", .period = 1}}, {}},
		{"after arming, the next change", {{.armed = false}, live("s2"), live("s3")}, {"segment s3 Panel"}},
		{"disarmed and armed again between two snapshots",
		 {{.live = "s1", .period = 1}, {.live = "s2", .period = 2}},
		 {}},
		{"over time", {live("s1", 1000), live("s1", -100)}, {"overtime s1 Welcome"}},
		{"exactly zero is not over yet",
		 {live("s1", 1), live("s1", 0), live("s1", -1)},
		 {"overtime s1 Welcome"}},
		{"over time stays over",
		 {live("s1", 1000), live("s1", -100), live("s1", -600), live("s1", -1100)},
		 {"overtime s1 Welcome"}},
		{"over and back, and over again",
		 {live("s1", 1000), live("s1", -100), live("s1", 59000), live("s1", 500), live("s1", -50)},
		 {"overtime s1 Welcome", "overtime s1 Welcome"}},
		{"over at first sight", {live("s1", -100), live("s1", -600)}, {}},
		{"over at the change of segment",
		 {live("s1", 1000), live("s2", -100), live("s2", -600)},
		 {"segment s2 Keynote"}},
		{"over across a reconnection", {live("s1", 1000), offline, live("s1", -100)}, {}},
		{"over across an arming", {{.remainingMs = 1000, .armed = false}, live("s1", -100)}, {}},
		{"over with nothing live", {live(nullptr, 1000), live(nullptr, -100)}, {"overtime  "}},
		{"no live clock is never over",
		 {{.remainingMs = 1000, .hasLive = false}, {.remainingMs = -100, .hasLive = false}},
		 {}},
	};
	for (const auto &c : cases) {
		// A sequence that fires nothing gives an empty list, so the comparison catches firings too
		// many as well as too few, and their order. The name tells which row failed.
		EXPECT_EQ(run(c.steps), c.expected) << c.name;
	}
}

namespace {

// The remaining time is given as for a running clock, and a paused snapshot still carries the
// chain: paused at 61000 and then running at 59500 enters warning.
Step paused(const char *id, int64_t remainingMs)
{
	return {.live = id, .remainingMs = remainingMs, .status = "paused"};
}

} // namespace

// Cues wait for more moments than the switches do: the clock entering the
// warning and critical phases too (thresholds 60 s and 15 s), under the same
// rules of what counts as seen live.
TEST(FiringRule, MomentsAreSegmentsGoingLiveAndPhasesEntered)
{
	// A moment comes when the phase gets more urgent, and only for the phase landed in: 70000 to
	// 10000 gives critical without warning. Going back gives none, but it lets the phase be
	// entered again: 14000, 59000, 14500 gives critical twice. When the segment changes, only
	// "live" comes, even if the new one starts at 45000 in warning; its critical follows at 14000.
	const struct {
		const char *name;
		std::vector<Step> steps;
		Fired expected;
	} cases[] = {
		{"start in warning", {live("s1", 50000), live("s1", 49500)}, {}},
		{"into warning", {live("s1", 60500), live("s1", 60000)}, {"warning s1 Welcome"}},
		{"every phase in turn",
		 {live("s1", 61000), live("s1", 59000), live("s1", 16000), live("s1", 15000), live("s1", 0),
		  live("s1", -1), live("s1", -600)},
		 {"warning s1 Welcome", "critical s1 Welcome", "over s1 Welcome"}},
		{"a jump over warning lands in critical only",
		 {live("s1", 70000), live("s1", 10000)},
		 {"critical s1 Welcome"}},
		{"a jump to over time", {live("s1", 70000), live("s1", -5000)}, {"over s1 Welcome"}},
		{"+1 min out of warning, and into it again",
		 {live("s1", 61000), live("s1", 59000), live("s1", 119000), live("s1", 61000), live("s1", 59500)},
		 {"warning s1 Welcome", "warning s1 Welcome"}},
		{"+1 min from critical back to warning is no moment",
		 {live("s1", 16000), live("s1", 14000), live("s1", 59000), live("s1", 14500)},
		 {"critical s1 Welcome", "critical s1 Welcome"}},
		{"a pause in warning, and the clock going on",
		 {live("s1", 59000), paused("s1", 58000), paused("s1", 58000), live("s1", 57500)},
		 {}},
		{"a pause just before warning, resumed into it",
		 {paused("s1", 61000), paused("s1", 61000), live("s1", 59500)},
		 {"warning s1 Welcome"}},
		{"next segment while in warning",
		 {live("s1", 61000), live("s1", 59000), live("s2", 300000), live("s2", 299500)},
		 {"warning s1 Welcome", "live s2 Keynote"}},
		{"next segment that starts in warning",
		 {live("s1", 61000), live("s1", 59000), live("s2", 45000), live("s2", 44500), live("s2", 14000)},
		 {"warning s1 Welcome", "live s2 Keynote", "critical s2 Keynote"}},
		{"a phase entered across a reconnection",
		 {live("s1", 61000), offline, live("s1", 59000), live("s1", 14000)},
		 {"critical s1 Welcome"}},
		{"a phase entered across new settings",
		 {live("s1", 61000), {.service = 'B', .live = "s1", .remainingMs = 59000}},
		 {}},
		{"a phase entered that arming saw",
		 {{.remainingMs = 61000, .armed = false}, {.remainingMs = 59000, .period = 1}},
		 {}},
		{"disarmed throughout",
		 {{.remainingMs = 61000, .armed = false}, {.remainingMs = 59000, .armed = false}},
		 {}},
		{"no live clock enters no phase",
		 {{.remainingMs = 61000, .hasLive = false}, {.remainingMs = -100, .hasLive = false}},
		 {}},
	};
	for (const auto &c : cases) {
		// The second argument sends the steps through observeMoment, which reports the warning and
		// critical phases that observe leaves out.
		EXPECT_EQ(run(c.steps, true), c.expected) << c.name;
	}
}

TEST(CuesFor, MatchWhenAndSegmentInTheirOrderWhileFollowing)
{
	using qel::Cue;
	using qel::CueAction;
	using qel::CueWhen;
	AutomationRules rules;
	rules.enabled = true;
	// An empty segment id matches whichever segment the moment names, so this cue answers to
	// warning in s1 and in s2, while the next one answers in s2 only.
	const Cue wrapUp{CueWhen::Warning, "", CueAction::Show, {}, {"Wrap up", "u-wrap"}};
	const Cue keynoteOnly{CueWhen::Warning, "s2", CueAction::Restart, {}, {"Chime", "u-chime"}};
	const Cue atZero{CueWhen::Over, "", CueAction::Restart, {}, {"Chime", "u-chime"}};
	const Cue sting{CueWhen::Live, "s2", CueAction::Scene, {"Sting", "u-sting"}, {}};
	// The cue for one segment stands before the general one, so the expected order for s2 can only
	// come from the list's own order, not from a sort that puts general cues first.
	rules.cues = {keynoteOnly, wrapUp, atZero, sting};
	// Captures the rules by reference, so that turning enabled off further down takes effect in
	// the last call. A copy would still hold them enabled.
	const auto fired = [&rules](CueWhen when, const char *segment) {
		return qel::cuesFor({when, segment, "title"}, rules);
	};
	EXPECT_EQ(fired(CueWhen::Warning, "s2"), (std::vector<Cue>{keynoteOnly, wrapUp}));
	EXPECT_EQ(fired(CueWhen::Warning, "s1"), (std::vector<Cue>{wrapUp}));
	// With no segment live the moment's id is empty. A cue for any segment still matches it.
	EXPECT_EQ(fired(CueWhen::Over, ""), (std::vector<Cue>{atZero}));
	EXPECT_EQ(fired(CueWhen::Live, "s2"), (std::vector<Cue>{sting}));
	// The one Live cue names s2, so s3 going live finds nothing; the Critical check after it finds
	// nothing because no cue waits for that phase.
	EXPECT_EQ(fired(CueWhen::Live, "s3"), (std::vector<Cue>{}));
	EXPECT_EQ(fired(CueWhen::Critical, "s2"), (std::vector<Cue>{}));
	// The same moment gave two cues above, so the empty result now comes from enabled alone.
	rules.enabled = false;
	EXPECT_EQ(fired(CueWhen::Warning, "s2"), (std::vector<Cue>{}));

	// Only Live and Over ask the rules for a switch, as before cues.
	EXPECT_EQ(qel::firingOf({CueWhen::Live, "s2", "Keynote"}), (Firing{FiringReason::Segment, "s2", "Keynote"}));
	EXPECT_EQ(qel::firingOf({CueWhen::Over, "s2", "Keynote"}), (Firing{FiringReason::OverTime, "s2", "Keynote"}));
	EXPECT_FALSE(qel::firingOf({CueWhen::Warning, "s2", "Keynote"}));
	EXPECT_FALSE(qel::firingOf({CueWhen::Critical, "s2", "Keynote"}));

	EXPECT_EQ(qel::describeMoment({CueWhen::Warning, "s2", "Keynote"}), "warning in \"Keynote\" (s2)");
	EXPECT_EQ(qel::describeMoment({CueWhen::Over, "", ""}), "over with no segment live");
	// Line breaks in an id or title become blanks, which keeps the description on one line
	// whatever text the rundown holds.
	EXPECT_EQ(qel::describeMoment({CueWhen::Live, "s\n9", "Two\nlines"}), "live in \"Two lines\" (s 9)");
}

namespace {

// The body of a state with the demo rundown and liveId on air.
QByteArray stateBody(const char *liveId)
{
	QByteArray segments;
	const char *titles[][2] = {{"s1", "Welcome"}, {"s2", "Keynote"}, {"s3", "Panel"}};
	for (const auto &[id, title] : titles) {
		// The comma goes before each segment but the first. Ids and titles are put into the JSON
		// as they are, without escaping, so the table above must hold no quotes or backslashes.
		segments += QByteArray(segments.isEmpty() ? "" : ",") + R"({"id":")" + id + R"(","title":")" + title +
			    R"(","live":)" + (std::string(id) == liveId ? "true" : "false") + "}";
	}
	// The clock says 90000 in every body, well above the warning threshold, so a sequence of these
	// bodies can fire on a change of segment and on nothing else.
	return R"({"live":{"status":"running","remainingMs":90000,"warningAtMs":60000,"criticalAtMs":15000},)"
	       R"("segments":[)" +
	       segments + "]}";
}

// The firings of a sequence of reply bodies, each parsed as the client does.
std::vector<std::string> runBodies(const std::vector<QByteArray> &bodies)
{
	qel::FiringRule rule;
	const qel::LinkSettings settings{"10.0.0.5", 7700, "key"};
	std::vector<std::string> fired;
	int64_t now = 1000;
	for (const QByteArray &body : bodies) {
		// A new snapshot for each body, so nothing parsed from the last reply can remain when this
		// one turns out to be no state.
		Snapshot s;
		// Moves the clock on and stamps the snapshot in one go: the first body is received at
		// 1500, the second at 2000.
		s.receivedAtMs = now += 500;
		// The outcome is not looked at here: whatever the parser leaves in the snapshot goes to
		// the rule, also for a body that is no state. That is what lets such a body break the
		// chain.
		qel::parseState(body, s, settings.key);
		// Armed in the same period throughout and with the same settings, so only the bodies
		// themselves can interrupt the chain.
		if (const auto firing = rule.observe(s, settings, {true, 1})) {
			fired.push_back(shown(*firing));
		}
	}
	return fired;
}

} // namespace

// Only a QEL state carries the chain from one change to the next: an answer
// that is none (a router's login page, nothing, a list, JSON cut short), or a
// state without any rundown, breaks it as a lost connection does. The state
// after it is where the show is, not a change.
TEST(FiringRule, OnlyAStateWithARundownCarriesTheChain)
{
	const QByteArray s1 = stateBody("s1");
	const QByteArray s2 = stateBody("s2");
	const QByteArray s3 = stateBody("s3");
	const QByteArray login = "<html><head><title>Router</title></head><body>Log in</body></html>";
	// Half of a real state: it begins as one and ends in the middle, so it is not valid JSON.
	const QByteArray truncated = s2.left(s2.size() / 2);
	// Rows with s2 on both sides catch an answer wrongly taken for a state with nothing live.
	// Nothing live followed by a segment does fire, so s2 would then be switched to again although
	// the show never moved. Rows that go from s1 to s2 across such an answer show that the change
	// is lost on purpose, and those with s3 at the end that the chain picks up again after one
	// state.
	const struct {
		const char *name;
		std::vector<QByteArray> bodies;
		Fired expected;
	} cases[] = {
		{"a change between two states", {s1, s2}, {"segment s2 Keynote"}},
		{"a login page, same segment either side", {s2, login, s2, s2}, {}},
		{"an empty body", {s2, "", s2}, {}},
		{"a list", {s2, "[]", s2}, {}},
		{"JSON cut short", {s2, truncated, s2}, {}},
		{"null", {s2, "null", s2}, {}},
		{"an empty object", {s2, "{}", s2}, {}},
		{"a rundown emptied", {s2, R"({"segments":[]})", s2}, {}},
		{"a clock without a rundown", {s2, R"({"live":{"status":"running","remainingMs":5000}})", s2}, {}},
		{"one answer in four a login page", {s2, s2, s2, login, s2, s2, s2, login, s2}, {}},
		{"a change across a login page", {s1, login, s2}, {}},
		{"after a login page, the next change", {s1, login, s2, s3}, {"segment s3 Panel"}},
		{"after an empty object, the next change", {s1, "{}", s2, s3}, {"segment s3 Panel"}},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(runBodies(c.bodies), c.expected) << c.name;
	}
}

TEST(PlanSwitch, TakesTheSceneThatTheRulesName)
{
	AutomationRules rules;
	rules.enabled = true;
	// The plan has to carry the target from the rules, which is checked below along with the scene
	// and the firing.
	rules.target = AutomationTarget::Preview;
	rules.segments = {{"s2", "Keynote", {"Slides", "uuid-slides"}}};
	const Firing next{FiringReason::Segment, "s2", "Keynote"};
	const Firing unruled{FiringReason::Segment, "s3", "Panel"};
	const Firing over{FiringReason::OverTime, "s2", "Keynote"};

	const auto plan = qel::planSwitch(next, rules);
	// Stops the test here if there is no plan, as the lines below read through it.
	ASSERT_TRUE(plan);
	EXPECT_EQ(plan->scene, (SceneChoice{"Slides", "uuid-slides"}));
	EXPECT_EQ(plan->target, AutomationTarget::Preview);
	EXPECT_EQ(plan->firing, next);
	// No rule names s3, so there is no plan at all, rather than one with an empty scene.
	EXPECT_FALSE(qel::planSwitch(unruled, rules));
	// Going over time switches only with an over-time scene, whichever segment.
	EXPECT_FALSE(qel::planSwitch(over, rules));
	// From here the same firing gives a plan. Its scene is Slate although s2 has a rule for
	// Slides: the segment rules play no part in going over time.
	rules.overTime = {"Slate", "uuid-slate"};
	ASSERT_TRUE(qel::planSwitch(over, rules));
	EXPECT_EQ(qel::planSwitch(over, rules)->scene.name, "Slate");
}

// The plan is made from the rules as they are when it is made, "armed"
// included: rules read after following went off plan no switch, whatever
// the firing was seen under.
TEST(PlanSwitch, RulesWithFollowingOffPlanNothing)
{
	// Enabled stays at its default, off. Both kinds of firing have a scene in these rules, so
	// nothing but that flag can be what holds back the plan.
	AutomationRules rules;
	rules.segments = {{"s2", "Keynote", {"Slides", "uuid-slides"}}};
	rules.overTime = {"Slate", "uuid-slate"};
	for (const Firing &firing :
	     {Firing{FiringReason::Segment, "s2", "Keynote"}, Firing{FiringReason::OverTime, "s2", "Keynote"}}) {
		EXPECT_FALSE(qel::planSwitch(firing, rules)) << shown(firing);
	}
}

TEST(PlanSwitch, DescribesFiringsOnOneLine)
{
	EXPECT_EQ(qel::describeFiring({FiringReason::Segment, "s2", "Keynote"}), "segment \"Keynote\" (s2) went live");
	EXPECT_EQ(qel::describeFiring({FiringReason::OverTime, "s2", "Keynote"}),
		  "segment \"Keynote\" (s2) went over time");
	// Without a segment there is no title or id to quote, so the sentence speaks of the clock
	// instead.
	EXPECT_EQ(qel::describeFiring({FiringReason::OverTime, "", ""}), "the clock went over time");
	EXPECT_EQ(qel::describeFiring({FiringReason::Segment, "s\n9", "Two\nlines"}),
		  "segment \"Two lines\" (s 9) went live");
}

TEST(AutomationRules, SavedFormReadsBackTheSame)
{
	AutomationRules rules;
	rules.enabled = true;
	rules.target = AutomationTarget::Preview;
	rules.segments = {{"s1", "Welcome", {"Camera", "uuid-camera"}}, {"s2", "Keynote", {"Slides", "uuid-slides"}}};
	rules.overTime = {"Slate", "uuid-slate"};
	EXPECT_EQ(qel::rulesFromJson(qel::rulesToJson(rules)), rules);
	// Rules with nothing set must survive the round trip too, without empty entries turning up in
	// the lists.
	EXPECT_EQ(qel::rulesFromJson(qel::rulesToJson(AutomationRules{})), AutomationRules{});
	// Pins the word in the saved form. The round trip alone would still pass if writing and
	// reading both moved to another word, yet collections saved earlier would then lose their
	// target.
	EXPECT_EQ(qel::rulesToJson(rules).value("target").toString(), "preview");
}

TEST(AutomationRules, MalformedDataFallsBackPieceByPiece)
{
	// Of the seven segment entries two survive. The second s1 loses to the first, and the others
	// fall to an empty id, an empty scene, an id that is a number, and an entry that is no object.
	// "yes" is a string, not a boolean, so following stays off.
	const QJsonObject saved = QJsonDocument::fromJson(R"({
		"enabled": "yes",
		"target": "multiview",
		"segments": [
			{"segmentId": "s1", "title": "Welcome", "scene": "Camera", "sceneUuid": "u1"},
			{"segmentId": "s1", "scene": "Slides"},
			{"segmentId": "", "scene": "Slides"},
			{"segmentId": "s3", "scene": ""},
			{"segmentId": 4, "scene": "Slides"},
			"s5",
			{"segmentId": "s6", "scene": "Slides"}
		],
		"overTimeScene": 7,
		"overTimeSceneUuid": "u9"
	})")
					  .object();
	const AutomationRules rules = qel::rulesFromJson(saved);
	EXPECT_FALSE(rules.enabled);
	EXPECT_EQ(rules.target, AutomationTarget::Program);
	// Has to stop the test on another count, since the next lines index both entries.
	ASSERT_EQ(rules.segments.size(), 2u);
	EXPECT_EQ(rules.segments[0], (qel::SegmentRule{"s1", "Welcome", {"Camera", "u1"}}));
	// Title and UUID are optional: s6 has neither and is kept with both empty.
	EXPECT_EQ(rules.segments[1], (qel::SegmentRule{"s6", "", {"Slides", ""}}));
	// A UUID without a name names no scene.
	EXPECT_TRUE(rules.overTime.empty());
	EXPECT_TRUE(rules.overTime.uuid.empty());
	// A list that is a number counts as no list, and the result equals rules with nothing set.
	EXPECT_EQ(qel::rulesFromJson(QJsonObject{{"segments", 3}}), AutomationRules{});
}

TEST(AutomationRules, CuesSaveAndLoadAndOldCollectionsLoadUnchanged)
{
	using qel::Cue;
	using qel::CueAction;
	using qel::CueWhen;
	AutomationRules rules;
	rules.enabled = true;
	// The four moments and the four actions each occur, with and without a segment, and the last
	// source has a name but no UUID, so a field lost in saving shows up as a difference.
	rules.cues = {{CueWhen::Warning, "", CueAction::Show, {}, {"Wrap up", "u-wrap"}},
		      {CueWhen::Warning, "s2", CueAction::Hide, {"Main", "u-main"}, {"Logo", "u-logo"}},
		      {CueWhen::Over, "", CueAction::Restart, {}, {"Chime", "u-chime"}},
		      {CueWhen::Live, "s3", CueAction::Scene, {"Panel", "u-panel"}, {}},
		      {CueWhen::Critical, "s1", CueAction::Show, {}, {"Timer", ""}}};
	EXPECT_EQ(qel::rulesFromJson(qel::rulesToJson(rules)), rules);
	// Rules without cues save exactly as before cues, and such a save loads
	// with none.
	rules.cues.clear();
	// The key is left out altogether rather than written as an empty list.
	EXPECT_FALSE(qel::rulesToJson(rules).contains("cues"));
	EXPECT_EQ(qel::rulesFromJson(qel::rulesToJson(rules)), rules);

	// Nine entries, of which four are kept. Dropped are an unknown moment, an unknown action, a
	// restart with an empty source, a scene switch that names no scene, and a plain string. One
	// bad entry does not cost the entries after it.
	const QJsonObject saved = QJsonDocument::fromJson(R"({"enabled": true, "cues": [
		{"when": "warning", "action": "show", "source": "Wrap up", "sourceUuid": "u1"},
		{"when": "soon", "action": "show", "source": "Wrap up"},
		{"when": "over", "action": "dance", "source": "Wrap up"},
		{"when": "over", "action": "restart", "source": ""},
		{"when": "live", "action": "scene", "source": "Wrap up"},
		{"when": "over", "action": "restart", "source": "Chime", "scene": "Main", "sceneUuid": "u2"},
		{"when": "live", "action": "scene", "scene": "Panel", "source": "Chime", "segmentId": "s3"},
		"show",
		{"when": "critical", "action": "hide", "sceneUuid": "u3", "source": "Logo"}
	]})")
					  .object();
	const std::vector<Cue> expected = {
		{CueWhen::Warning, "", CueAction::Show, {}, {"Wrap up", "u1"}},
		// What the action does not use is not kept.
		{CueWhen::Over, "", CueAction::Restart, {}, {"Chime", ""}},
		{CueWhen::Live, "s3", CueAction::Scene, {"Panel", ""}, {}},
		// A scene's UUID without its name names no scene: every scene.
		{CueWhen::Critical, "", CueAction::Hide, {}, {"Logo", ""}},
	};
	EXPECT_EQ(qel::rulesFromJson(saved).cues, expected);

	// The first hundred are kept, in their order.
	QJsonArray many;
	// Each source is named after its index, so the names at the two ends show which cues were
	// kept: "0" to "99" out of "0" to "149".
	for (int i = 0; i < 150; ++i) {
		many.append(QJsonObject{{"when", "live"}, {"action", "restart"}, {"source", QString::number(i)}});
	}
	const AutomationRules capped = qel::rulesFromJson(QJsonObject{{"cues", many}});
	ASSERT_EQ(capped.cues.size(), qel::maxCues);
	EXPECT_EQ(capped.cues.front().source.name, "0");
	EXPECT_EQ(capped.cues.back().source.name, "99");
}

TEST(AutomationRules, CuesKeepTheirScenesAndSourcesThroughRenames)
{
	AutomationRules rules;
	// One cue for each outcome: found by UUID under a new name, found by name and given its UUID,
	// and not found at all.
	rules.cues = {{qel::CueWhen::Warning, "", qel::CueAction::Hide, {"Main", "u1"}, {"Wrap up", "u7"}},
		      {qel::CueWhen::Over, "", qel::CueAction::Restart, {}, {"Chime", ""}},
		      {qel::CueWhen::Over, "", qel::CueAction::Restart, {}, {"Gone", "u9"}}};
	// Scenes and sources are looked up in separate lists by separate calls, so both are needed
	// before the first cue is up to date in its scene and its source.
	qel::resolveScenes(rules, {{"Main (renamed)", "u1"}});
	qel::resolveSources(rules, {{"Wrap-up graphic", "u7"}, {"Chime", "u8"}});
	EXPECT_EQ(rules.cues[0].scene, (SceneChoice{"Main (renamed)", "u1"}));
	EXPECT_EQ(rules.cues[0].source, (SceneChoice{"Wrap-up graphic", "u7"}));
	EXPECT_EQ(rules.cues[1].source, (SceneChoice{"Chime", "u8"}));
	// A source that is not in the list keeps its name and UUID; it is not cleared.
	EXPECT_EQ(rules.cues[2].source, (SceneChoice{"Gone", "u9"}));
}

TEST(AutomationRules, ScenesAreFoundByUuidFirstThenByName)
{
	const std::vector<SceneRef> scenes = {{"Camera", "u1"}, {"Slides (new)", "u2"}, {"Slate", "u3"}};
	AutomationRules rules;
	rules.segments = {
		{"s1", "", {"Camera", "u1"}},      // unchanged
		{"s2", "", {"Slides", "u2"}},      // renamed since
		{"s3", "", {"Slate", ""}},         // named only: takes the UUID
		{"s4", "", {"Gone", "u9"}},        // deleted
		{"s5", "", {"Camera", "u-other"}}, // recreated under the same name
	};
	// Found through its UUID although no scene has the old name any more, so the over-time scene
	// follows a rename just as the segments' scenes do.
	rules.overTime = {"Old slate", "u3"};
	qel::resolveScenes(rules, scenes);
	EXPECT_EQ(rules.segments[0].scene, (SceneChoice{"Camera", "u1"}));
	EXPECT_EQ(rules.segments[1].scene, (SceneChoice{"Slides (new)", "u2"}));
	EXPECT_EQ(rules.segments[2].scene, (SceneChoice{"Slate", "u3"}));
	EXPECT_EQ(rules.segments[3].scene, (SceneChoice{"Gone", "u9"}));
	// No scene has the UUID u-other, so the name decides and the rule takes over u1, the UUID of
	// the scene that now bears that name.
	EXPECT_EQ(rules.segments[4].scene, (SceneChoice{"Camera", "u1"}));
	EXPECT_EQ(rules.overTime, (SceneChoice{"Slate", "u3"}));
	EXPECT_EQ(qel::findScene({"Gone", "u9"}, scenes), nullptr);
	// An empty choice finds nothing, just like a deleted scene, so a caller has to expect null in
	// both cases.
	EXPECT_EQ(qel::findScene({}, scenes), nullptr);
}
