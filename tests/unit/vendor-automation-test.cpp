// SPDX-License-Identifier: GPL-2.0-or-later
// GetAutomation, SetAutomation and AutomationFired on plain values.
#include "websocket/vendor-automation.hpp"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

using qel::AutomationRules;
using qel::AutomationTarget;
using qel::SceneChoice;
using qel::SegmentRule;

namespace {

// Parsing never fails loudly here: text that is not valid JSON, or whose root is an array, comes
// back as an empty object. A typo in a test literal is therefore compared or planned as {}, and an
// array has to be wrapped in an object before it can pass through.
QJsonObject json(const char *text)
{
	return QJsonDocument::fromJson(text).object();
}

// Each entry pairs a name with an id. Requests give the name only, so the ids expected in the
// plans below come from this list. "Gone" and "Nope" are absent on purpose; adding either would
// turn refusals into accepted requests.
const std::vector<qel::SceneRef> scenes = {{"Camera", "u1"}, {"Slides", "u2"}, {"Slate", "u3"}};

// Rules as a collection may hold them: one of them names a scene that was deleted since.
AutomationRules currentRules()
{
	AutomationRules rules;
	// The s1 rule matches both the scene list and the rundown. The s4 rule matches neither, so its
	// title and the id u9 can only come from here. The fields left alone keep their defaults:
	// disabled, target program, no over-time scene and no cues.
	rules.segments = {{"s1", "Welcome", {"Camera", "u1"}}, {"s4", "Q&A", {"Gone", "u9"}}};
	return rules;
}

qel::Snapshot rundown()
{
	qel::Snapshot s;
	s.connected = true;
	// Only s1 and s2 are known to the rundown. The tests rely on s4, s9 and s3 missing from it: a
	// rule or cue may name a segment that is not there.
	s.segments = {{"s1", "Welcome", true}, {"s2", "Keynote", false}};
	return s;
}

std::string repeat(const char *text, int times)
{
	std::string out;
	for (int i = 0; i < times; ++i) {
		out += text;
	}
	return out;
}

// Plans against fresh fixtures on each call, so no case sees the result of an earlier one. No
// source list is passed, so requests with cues go through planCues instead.
qel::AutomationPlan plan(const char *request)
{
	return qel::planAutomation(json(request), currentRules(), scenes, rundown());
}

} // namespace

TEST(VendorAutomation, PayloadsNameScenesAndSegments)
{
	AutomationRules rules = currentRules();
	rules.enabled = true;
	rules.target = AutomationTarget::Preview;
	rules.overTime = {"Slate", "u3"};
	// The whole object is compared, so this also pins what is left out: titles, ids, and a "cues"
	// key when there are no cues. "Gone" is still reported, since the payload is built from the
	// rules alone and is not checked against the scene list.
	EXPECT_EQ(qel::automationPayload(rules), json(R"({"enabled": true, "target": "preview",
		"segments": [{"segmentId": "s1", "scene": "Camera"}, {"segmentId": "s4", "scene": "Gone"}],
		"overTimeScene": "Slate"})"));
	// Default rules still write all four keys, with an empty list and an empty name rather than
	// missing ones.
	EXPECT_EQ(qel::automationPayload(AutomationRules{}),
		  json(R"({"enabled": false, "target": "program", "segments": [], "overTimeScene": ""})"));

	EXPECT_EQ(qel::automationFiredPayload({qel::FiringReason::Segment, "s2", "Slides"}),
		  json(R"({"reason": "segment", "segmentId": "s2", "scene": "Slides"})"));
	EXPECT_EQ(qel::automationFiredPayload({qel::FiringReason::OverTime, "s2", "Slate"}),
		  json(R"({"reason": "overtime", "segmentId": "s2", "scene": "Slate"})"));

	qel::AutomationPlan refused;
	refused.error = "enabled must be true or false.";
	// A refusal answers with the error alone. The rules are passed in but must not show up in the
	// answer.
	EXPECT_EQ(qel::automationAnswer(refused, rules),
		  json(R"({"applied": false, "error": "enabled must be true or false."})"));
	qel::AutomationPlan applied;
	applied.applied = true;
	// The expected answer is built from automationPayload, so a successful request must report the
	// full rules as GetAutomation would, plus "applied". A field added to the payload is then
	// expected here as well.
	QJsonObject answer = qel::automationPayload(rules);
	answer.insert("applied", true);
	EXPECT_EQ(qel::automationAnswer(applied, rules), answer);
}

TEST(VendorAutomation, EachFieldGivenReplacesItsPartOnly)
{
	const AutomationRules before = currentRules();
	const struct {
		const char *request;
		// Each expectation is a copy of the starting rules with one part changed, made by a lambda
		// called on the spot. Because whole rule sets are compared, a request that disturbs a
		// field it did not mention fails too.
		AutomationRules expected;
	} cases[] = {
		{R"({"enabled": true})",
		 [&] {
			 AutomationRules r = before;
			 r.enabled = true;
			 return r;
		 }()},
		{R"({"target": "preview", "unknown": 1})",
		 [&] {
			 AutomationRules r = before;
			 // The unknown key beside a known one is ignored. On its own it would leave nothing to
			 // apply, which is refused with the "Give at least one" message.
			 r.target = AutomationTarget::Preview;
			 return r;
		 }()},
		// The list is the new list: titles come from the rundown, or the
		// rule it replaces, and a scene that is gone may stay where it was.
		{R"({"segments": [{"segmentId": "s2", "scene": "Slides"}, {"segmentId": "s4", "scene": "Gone"},
				  {"segmentId": "s9", "scene": "Camera"}]})",
		 [&] {
			 AutomationRules r = before;
			 // Three sources of a title: s2 takes "Keynote" from the rundown, s4 is not in the
			 // rundown and keeps "Q&A" from its current rule, and s9 is in neither and gets an
			 // empty one. s4 also keeps u9, which no scene lookup could supply. s1 is dropped
			 // because the new list omits it.
			 r.segments = {{"s2", "Keynote", {"Slides", "u2"}},
				       {"s4", "Q&A", {"Gone", "u9"}},
				       {"s9", "", {"Camera", "u1"}}};
			 return r;
		 }()},
		{R"({"segments": []})",
		 [&] {
			 AutomationRules r = before;
			 // An empty list clears the rules, whereas leaving the key out keeps them.
			 r.segments.clear();
			 return r;
		 }()},
		{R"({"overTimeScene": "Slate"})",
		 [&] {
			 AutomationRules r = before;
			 r.overTime = {"Slate", "u3"};
			 return r;
		 }()},
		{R"({"enabled": false, "target": "program", "overTimeScene": ""})", before},
	};
	// The last case sends values equal to the current ones: it must count as applied and leave the
	// rules as they were.
	for (const auto &c : cases) {
		const qel::AutomationPlan p = plan(c.request);
		EXPECT_TRUE(p.applied) << c.request << ": " << p.error;
		EXPECT_TRUE(p.error.empty()) << c.request;
		EXPECT_EQ(p.rules, c.expected) << c.request;
	}
	// An over-time scene that is gone may stay too.
	AutomationRules withSlate = before;
	// Neither this name nor u8 is in the scene list, so the id in the result can only have been
	// carried over from the current rules.
	withSlate.overTime = {"Old slate", "u8"};
	const auto kept = qel::planAutomation(json(R"({"overTimeScene": "Old slate"})"), withSlate, scenes, rundown());
	ASSERT_TRUE(kept.applied);
	EXPECT_EQ(kept.rules.overTime, (SceneChoice{"Old slate", "u8"}));
}

TEST(VendorAutomation, AnyBadFieldRefusesTheWholeRequest)
{
	const std::string many = [] {
		std::string list;
		// The bound is inclusive, giving one entry more than the limit: s0 to s1000, 1001 in all.
		// The ids differ and the scene exists, so the count is the only thing to refuse.
		for (int i = 0; i <= qel::maxAutomationSegments; ++i) {
			// The std::string in the middle is needed: without it two const char pointers would be
			// added, which does not compile.
			list += (i ? "," : "") + std::string(R"({"segmentId": "s)") + std::to_string(i) +
				R"(", "scene": "Camera"})";
		}
		return R"({"segments": [)" + list + "]}";
	}();
	const char *none = "Give at least one of enabled, target, segments, overTimeScene and cues.";
	const char *notBool = "enabled must be true or false.";
	const char *notTarget = "target must be \"program\" or \"preview\".";
	const char *notList = "segments must be a list of {segmentId, scene}.";
	const char *badId = "segments[0].segmentId must be a segment's id, a string that is not empty.";
	const char *badScene = "segments[0].scene must be a scene's name; leave the segment out for no change.";
	const char *badOverTime = "overTimeScene must be a scene's name, or \"\" for none.";
	// The request is a std::string here, not a char pointer, because one case is built at run
	// time. Error texts are compared in full, so a change of wording in the planner has to be
	// repeated here.
	const struct {
		std::string request;
		std::string error;
	} cases[] = {
		{"{}", none},
		{R"({"enable": true})", none},
		{R"({"enabled": "yes"})", notBool},
		{R"({"enabled": 1})", notBool},
		// obs-websocket hands a JSON null over as an object.
		{R"({"enabled": {}})", notBool},
		{R"({"target": "multiview"})", notTarget},
		{R"({"target": 1})", notTarget},
		{R"({"target": "Preview"})", notTarget},
		{R"({"segments": {}})", notList},
		{R"({"segments": "s1"})", notList},
		{R"({"segments": ["s1"]})", "segments[0] must be an object {segmentId, scene}."},
		{R"({"segments": [{"scene": "Camera"}]})", badId},
		{R"({"segments": [{"segmentId": "", "scene": "Camera"}]})", badId},
		{R"({"segments": [{"segmentId": 7, "scene": "Camera"}]})", badId},
		{R"({"segments": [{"segmentId": "s1"}]})", badScene},
		{R"({"segments": [{"segmentId": "s1", "scene": ""}]})", badScene},
		{R"({"segments": [{"segmentId": "s1", "scene": ["Camera"]}]})", badScene},
		{R"({"segments": [{"segmentId": "s1", "scene": "Camera"}, {"segmentId": "s1", "scene": "Slides"}]})",
		 "segments[1].segmentId \"s1\" is given twice."},
		{R"({"segments": [{"segmentId": "s2", "scene": "Slides"}, {"segmentId": "s1", "scene": "Nope"}]})",
		 "segments[1].scene: there is no scene \"Nope\" in this scene collection."},
		// Gone is s4's scene: it may stay there, not spread.
		{R"({"segments": [{"segmentId": "s1", "scene": "Gone"}]})",
		 "segments[0].scene: there is no scene \"Gone\" in this scene collection."},
		{R"({"segments": [{"segmentId": "s1", "scene": "camera"}]})",
		 "segments[0].scene: there is no scene \"camera\" in this scene collection."},
		{R"({"overTimeScene": 5})", badOverTime},
		{R"({"overTimeScene": {}})", badOverTime},
		{R"({"overTimeScene": "Nope"})", "overTimeScene: there is no scene \"Nope\" in this scene collection."},
		{many, "segments holds more than 1000 entries."},
		// One bad field and the good ones go too.
		{R"({"enabled": true, "target": "program", "overTimeScene": "Nope"})",
		 "overTimeScene: there is no scene \"Nope\" in this scene collection."},
		{R"({"enabled": true, "segments": [{"segmentId": "s2", "scene": "Slides"}], "target": 0})", notTarget},
	};
	for (const auto &c : cases) {
		const qel::AutomationPlan p = plan(c.request.c_str());
		EXPECT_FALSE(p.applied) << c.request;
		EXPECT_EQ(p.error, c.error) << c.request;
	}
}

// Ids and scene names are what a rule stores, the collection saves and every
// GetAutomation repeats: at most 200 characters each, none of them a control
// character, or the whole request goes and nothing changes.
TEST(VendorAutomation, NamesThatCannotBeKeptRefuseTheWholeRequest)
{
	// The two sides of the limit: 200 characters is accepted further down, 201 is refused.
	const std::string longest(200, 'x');
	const std::string tooLong(201, 'x');
	const std::string huge(20000, 'x');
	// Requests are built as objects rather than parsed from text, so raw control characters and
	// embedded NULs reach the planner without having to be escaped as JSON. The conversion to
	// QString goes by the string's length and does not stop at a NUL.
	auto segment = [](const std::string &id, const std::string &scene) {
		return QJsonObject{{"segmentId", QString::fromStdString(id)}, {"scene", QString::fromStdString(scene)}};
	};
	auto segments = [](std::initializer_list<QJsonObject> entries) {
		QJsonArray list;
		for (const QJsonObject &entry : entries) {
			list.append(entry);
		}
		// The valid "enabled" gives every one of these requests a good field that has to be
		// refused along with the bad one.
		return QJsonObject{{"enabled", true}, {"segments", list}};
	};
	auto overTime = [](const std::string &scene) {
		return QJsonObject{{"enabled", true}, {"overTimeScene", QString::fromStdString(scene)}};
	};
	// The NUL cases pass an explicit length because a std::string made from a plain literal ends
	// at the first NUL: "s1\0x" would shrink to the acceptable id "s1". The label stands in for
	// the request in failure messages, as some requests are huge or unprintable.
	const struct {
		const char *what;
		QJsonObject request;
		std::string error;
	} cases[] = {
		{"201-character id", segments({segment(tooLong, "Camera")}),
		 "segments[0].segmentId is longer than 200 characters."},
		{"20,000-character id, second entry", segments({segment("s1", "Camera"), segment(huge, "Camera")}),
		 "segments[1].segmentId is longer than 200 characters."},
		{"201 characters of two bytes each", segments({segment(repeat("\u00e9", 201), "Camera")}),
		 "segments[0].segmentId is longer than 200 characters."},
		{"201-character scene", segments({segment("s1", tooLong)}),
		 "segments[0].scene is longer than 200 characters."},
		{"201-character over-time scene", overTime(tooLong), "overTimeScene is longer than 200 characters."},
		{"NUL in an id", segments({segment(std::string("s1\0x", 4), "Camera")}),
		 "segments[0].segmentId holds a control character."},
		{"NUL first in an id", segments({segment(std::string("\0s1", 3), "Camera")}),
		 "segments[0].segmentId holds a control character."},
		{"line feed in an id", segments({segment("s1", "Camera"), segment("s\n2", "Slides")}),
		 "segments[1].segmentId holds a control character."},
		{"tab in an id", segments({segment("s\t1", "Camera")}),
		 "segments[0].segmentId holds a control character."},
		{"DEL in an id", segments({segment("s1\x7f", "Camera")}),
		 "segments[0].segmentId holds a control character."},
		{"C1 control in an id", segments({segment("s1\u0085", "Camera")}),
		 "segments[0].segmentId holds a control character."},
		{"direction override in an id", segments({segment("\u202es1", "Camera")}),
		 "segments[0].segmentId holds a control character."},
		{"escape in a scene", segments({segment("s1", "Cam\x1b[2Jera")}),
		 "segments[0].scene holds a control character."},
		{"line separator in an over-time scene", overTime("Sla\u2028te"),
		 "overTimeScene holds a control character."},
	};
	for (const auto &c : cases) {
		const qel::AutomationPlan p = qel::planAutomation(c.request, currentRules(), scenes, rundown());
		EXPECT_FALSE(p.applied) << c.what;
		EXPECT_EQ(p.error, c.error) << c.what;
	}
	// The answer stays small whatever the request held.
	EXPECT_EQ(qel::automationAnswer(qel::planAutomation(segments({segment(huge, huge)}), currentRules(), scenes,
							    rundown()),
					currentRules()),
		  json(R"({"applied": false, "error": "segments[0].segmentId is longer than 200 characters."})"));

	// Up to the limit, in characters, not bytes; any text the rundown can
	// show is an id a rule can name.
	const std::string accented = repeat("\u00e9", 200);
	// The last character lies outside the basic plane. The string is 200 characters, but 201
	// UTF-16 units in a QString and 203 bytes in UTF-8, so counting either of those would wrongly
	// refuse it. The accented string makes the same point with 400 bytes.
	const std::string emoji = std::string(199, 'x') + "\U0001f3ac";
	// The long names must exist as scenes here, or the request would be refused for an unknown
	// scene instead of showing that the length is accepted.
	const std::vector<qel::SceneRef> longScenes = {{longest, "u5"}, {accented, "u6"}, {emoji, "u7"}};
	const qel::AutomationPlan kept = qel::planAutomation(
		QJsonObject{{"segments",
			     QJsonArray{segment(longest, longest), segment(accented, accented), segment(emoji, emoji)}},
			    {"overTimeScene", QString::fromStdString(accented)}},
		currentRules(), longScenes, rundown());
	ASSERT_TRUE(kept.applied) << kept.error;
	// Stops the test on a wrong size, since indexing past the end of the vector below would be
	// undefined.
	ASSERT_EQ(kept.rules.segments.size(), 3u);
	EXPECT_EQ(kept.rules.segments[0].segmentId, longest);
	EXPECT_EQ(kept.rules.segments[1].scene, (SceneChoice{accented, "u6"}));
	EXPECT_EQ(kept.rules.segments[2].segmentId, emoji);
	EXPECT_EQ(kept.rules.overTime, (SceneChoice{accented, "u6"}));
}

namespace {

// "Camera" is listed as a source and as a scene under the same id, so a cue can name it in either
// role. "Wrap up" and "Chime" are sources only.
const std::vector<qel::SceneRef> sources = {{"Wrap up", "v1"}, {"Chime", "v2"}, {"Camera", "u1"}};

// The cues text is pasted in as it stands, so a case can also pass something that is not a list.
// This helper supplies the source list; without it the names in the cues could not be looked up.
qel::AutomationPlan planCues(const std::string &cues, const AutomationRules &current = currentRules())
{
	return qel::planAutomation(json(("{\"cues\": " + cues + "}").c_str()), current, scenes, rundown(), sources);
}

} // namespace

TEST(VendorAutomation, CuesAreReadWholeAndAnsweredAsGiven)
{
	using qel::Cue;
	using qel::CueAction;
	using qel::CueWhen;
	// The entries vary what is left out and what is given as "". Both must read the same: the
	// first omits segmentId and scene, the third gives an empty segmentId, the fourth an empty
	// source.
	const std::string list = R"([
		{"when": "warning", "action": "show", "source": "Wrap up"},
		{"when": "warning", "segmentId": "s2", "action": "hide", "scene": "Slides", "source": "Camera"},
		{"when": "over", "segmentId": "", "action": "restart", "source": "Chime", "scene": "Slides"},
		{"when": "live", "segmentId": "s3", "action": "scene", "scene": "Slate", "source": ""}
	])";
	const qel::AutomationPlan p = planCues(list);
	ASSERT_TRUE(p.applied) << p.error;
	// Names are resolved to ids from two lists: scenes for the fourth field, sources for the
	// fifth. s3 is not in the rundown and is accepted all the same.
	const std::vector<Cue> expected = {
		{CueWhen::Warning, "", CueAction::Show, {}, {"Wrap up", "v1"}},
		{CueWhen::Warning, "s2", CueAction::Hide, {"Slides", "u2"}, {"Camera", "u1"}},
		// A restart has no scene to keep.
		{CueWhen::Over, "", CueAction::Restart, {}, {"Chime", "v2"}},
		{CueWhen::Live, "s3", CueAction::Scene, {"Slate", "u3"}, {}},
	};
	EXPECT_EQ(p.rules.cues, expected);
	// The rest of the rules stay.
	EXPECT_EQ(p.rules.segments, currentRules().segments);
	// Every cue is written with all five keys, even those the request omitted, and the restart's
	// dropped scene comes back as "". The expected list sits inside an object because json()
	// returns an empty object for an array root.
	EXPECT_EQ(qel::automationPayload(p.rules).value("cues"), json(R"({"cues": [
		{"when": "warning", "segmentId": "", "action": "show", "scene": "", "source": "Wrap up"},
		{"when": "warning", "segmentId": "s2", "action": "hide", "scene": "Slides", "source": "Camera"},
		{"when": "over", "segmentId": "", "action": "restart", "scene": "", "source": "Chime"},
		{"when": "live", "segmentId": "s3", "action": "scene", "scene": "Slate", "source": ""}
	]})")
									 .value("cues"));
	// What GetAutomation answers can be sent back while a source is gone.
	AutomationRules held = currentRules();
	// "Old chime" is not in the source list, so v9 can only survive by being taken over from the
	// cue already held.
	held.cues = {{CueWhen::Over, "", CueAction::Restart, {}, {"Old chime", "v9"}}};
	const qel::AutomationPlan again =
		planCues(R"([{"when": "over", "action": "restart", "source": "Old chime"}])", held);
	ASSERT_TRUE(again.applied) << again.error;
	EXPECT_EQ(again.rules.cues, held.cues);
	// As with segments, an empty list removes what was there.
	EXPECT_TRUE(planCues("[]", held).rules.cues.empty());

	// The cue in the fourth field decides the reported reason: "cue", although the reason passed
	// in is Segment. The outer segmentId is the segment it fired for, s2, while the cue's own
	// stays "" because it applies to any segment.
	EXPECT_EQ(qel::automationFiredPayload({qel::FiringReason::Segment, "s2", "", expected[0]}),
		  json(R"({"reason": "cue", "segmentId": "s2", "scene": "",
			"cue": {"when": "warning", "segmentId": "", "action": "show", "scene": "", "source": "Wrap up"}})"));
}

TEST(VendorAutomation, ABadCueRefusesTheWholeRequestAndNamesItsIndex)
{
	// A valid cue comes first in each list, so the bad one sits at index 1. An error that always
	// named index 0 would not pass.
	const char *good = R"({"when": "warning", "action": "show", "source": "Wrap up"})";
	const auto after = [good](const std::string &bad) {
		return "[" + std::string(good) + ", " + bad + "]";
	};
	const std::string hundredAndOne = [good] {
		std::string list;
		// Inclusive again: 101 copies for a limit of 100. The copies are identical, which is
		// allowed for cues, unlike segment ids, so only the count is refused.
		for (size_t i = 0; i <= qel::maxCues; ++i) {
			list += (i ? ", " : "") + std::string(good);
		}
		return "[" + list + "]";
	}();
	const char *badWhen = "cues[1].when must be \"live\", \"warning\", \"critical\" or \"over\".";
	const char *badAction = "cues[1].action must be \"scene\", \"show\", \"hide\" or \"restart\".";
	// A scene is required for the action "scene" and optional for "hide", but once given it must
	// exist. The "hide" case with a valid source and the scene "Nope" covers that.
	const struct {
		std::string cues;
		std::string error;
	} cases[] = {
		{"{}", "cues must be a list of {when, segmentId, action, scene, source}."},
		{"\"show\"", "cues must be a list of {when, segmentId, action, scene, source}."},
		{after("\"show\""), "cues[1] must be an object {when, segmentId, action, scene, source}."},
		{after(R"({"action": "show", "source": "Wrap up"})"), badWhen},
		{after(R"({"when": "Warning", "action": "show", "source": "Wrap up"})"), badWhen},
		{after(R"({"when": 1, "action": "show", "source": "Wrap up"})"), badWhen},
		{after(R"({"when": "over", "source": "Wrap up"})"), badAction},
		{after(R"({"when": "over", "action": "play", "source": "Wrap up"})"), badAction},
		{after(R"({"when": "over", "segmentId": 2, "action": "show", "source": "Wrap up"})"),
		 "cues[1].segmentId must be a segment's id, or \"\" for any segment."},
		{after(R"({"when": "over", "action": "scene"})"),
		 "cues[1].scene must be a scene's name for the action \"scene\"."},
		{after(R"({"when": "over", "action": "scene", "scene": "Nope"})"),
		 "cues[1].scene: there is no scene \"Nope\" in this scene collection."},
		{after(R"({"when": "over", "action": "restart", "source": ""})"),
		 "cues[1].source must be a source's name for the action \"restart\"."},
		{after(R"({"when": "over", "action": "hide"})"),
		 "cues[1].source must be a source's name for the action \"hide\"."},
		{after(R"({"when": "over", "action": "hide", "source": "Nope"})"),
		 "cues[1].source: there is no source \"Nope\" in this scene collection."},
		{after(R"({"when": "over", "action": "hide", "source": "Wrap up", "scene": "Nope"})"),
		 "cues[1].scene: there is no scene \"Nope\" in this scene collection."},
		{after(R"({"when": "over", "action": "hide", "source": ["Wrap up"]})"),
		 "cues[1].source must be a name, or \"\" for none."},
		{after(R"({"when": "over", "action": "hide", "source": "Wrap\nup"})"),
		 "cues[1].source holds a control character."},
		{after(R"({"when": "over", "action": "hide", "source": "Wrap up", "segmentId": ")" + repeat("x", 201) +
		       "\"}"),
		 "cues[1].segmentId is longer than 200 characters."},
		{hundredAndOne, "cues holds more than 100 entries."},
	};
	for (const auto &c : cases) {
		const qel::AutomationPlan p = planCues(c.cues);
		EXPECT_FALSE(p.applied) << c.cues;
		EXPECT_EQ(p.error, c.error) << c.cues;
	}
	// A hundred is the most, and is kept whole.
	const std::string hundred = hundredAndOne.substr(0, hundredAndOne.rfind(", {")) + "]";
	// The list is the 101-cue text cut at its last ", {" and closed again. Inside a cue each comma
	// is followed by a quote, so that pattern matches only between entries and exactly one cue is
	// removed.
	const qel::AutomationPlan p = planCues(hundred);
	ASSERT_TRUE(p.applied) << p.error;
	EXPECT_EQ(p.rules.cues.size(), qel::maxCues);
}
