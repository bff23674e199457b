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

QJsonObject json(const char *text)
{
	return QJsonDocument::fromJson(text).object();
}

const std::vector<qel::SceneRef> scenes = {{"Camera", "u1"}, {"Slides", "u2"}, {"Slate", "u3"}};

// Rules as a collection may hold them: one of them names a scene that was deleted since.
AutomationRules currentRules()
{
	AutomationRules rules;
	rules.segments = {{"s1", "Welcome", {"Camera", "u1"}}, {"s4", "Q&A", {"Gone", "u9"}}};
	return rules;
}

qel::Snapshot rundown()
{
	qel::Snapshot s;
	s.connected = true;
	s.segments = {{"s1", "Welcome", true}, {"s2", "Keynote", false}};
	return s;
}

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
	EXPECT_EQ(qel::automationPayload(rules), json(R"({"enabled": true, "target": "preview",
		"segments": [{"segmentId": "s1", "scene": "Camera"}, {"segmentId": "s4", "scene": "Gone"}],
		"overTimeScene": "Slate"})"));
	EXPECT_EQ(qel::automationPayload(AutomationRules{}),
		  json(R"({"enabled": false, "target": "program", "segments": [], "overTimeScene": ""})"));

	EXPECT_EQ(qel::automationFiredPayload({qel::FiringReason::Segment, "s2", "Slides"}),
		  json(R"({"reason": "segment", "segmentId": "s2", "scene": "Slides"})"));
	EXPECT_EQ(qel::automationFiredPayload({qel::FiringReason::OverTime, "s2", "Slate"}),
		  json(R"({"reason": "overtime", "segmentId": "s2", "scene": "Slate"})"));

	qel::AutomationPlan refused;
	refused.error = "enabled must be true or false.";
	EXPECT_EQ(qel::automationAnswer(refused, rules),
		  json(R"({"applied": false, "error": "enabled must be true or false."})"));
	qel::AutomationPlan applied;
	applied.applied = true;
	QJsonObject answer = qel::automationPayload(rules);
	answer.insert("applied", true);
	EXPECT_EQ(qel::automationAnswer(applied, rules), answer);
}

TEST(VendorAutomation, EachFieldGivenReplacesItsPartOnly)
{
	const AutomationRules before = currentRules();
	const struct {
		const char *request;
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
			 r.target = AutomationTarget::Preview;
			 return r;
		 }()},
		// The list is the new list: titles come from the rundown, or the
		// rule it replaces, and a scene that is gone may stay where it was.
		{R"({"segments": [{"segmentId": "s2", "scene": "Slides"}, {"segmentId": "s4", "scene": "Gone"},
				  {"segmentId": "s9", "scene": "Camera"}]})",
		 [&] {
			 AutomationRules r = before;
			 r.segments = {{"s2", "Keynote", {"Slides", "u2"}},
				       {"s4", "Q&A", {"Gone", "u9"}},
				       {"s9", "", {"Camera", "u1"}}};
			 return r;
		 }()},
		{R"({"segments": []})",
		 [&] {
			 AutomationRules r = before;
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
	for (const auto &c : cases) {
		const qel::AutomationPlan p = plan(c.request);
		EXPECT_TRUE(p.applied) << c.request << ": " << p.error;
		EXPECT_TRUE(p.error.empty()) << c.request;
		EXPECT_EQ(p.rules, c.expected) << c.request;
	}
	// An over-time scene that is gone may stay too.
	AutomationRules withSlate = before;
	withSlate.overTime = {"Old slate", "u8"};
	const auto kept = qel::planAutomation(json(R"({"overTimeScene": "Old slate"})"), withSlate, scenes, rundown());
	ASSERT_TRUE(kept.applied);
	EXPECT_EQ(kept.rules.overTime, (SceneChoice{"Old slate", "u8"}));
}

TEST(VendorAutomation, AnyBadFieldRefusesTheWholeRequest)
{
	const std::string many = [] {
		std::string list;
		for (int i = 0; i <= qel::maxAutomationSegments; ++i) {
			list += (i ? "," : "") + std::string(R"({"segmentId": "s)") + std::to_string(i) +
				R"(", "scene": "Camera"})";
		}
		return R"({"segments": [)" + list + "]}";
	}();
	const char *none = "Give at least one of enabled, target, segments and overTimeScene.";
	const char *notBool = "enabled must be true or false.";
	const char *notTarget = "target must be \"program\" or \"preview\".";
	const char *notList = "segments must be a list of {segmentId, scene}.";
	const char *badId = "segments[0].segmentId must be a segment's id, a string that is not empty.";
	const char *badScene = "segments[0].scene must be a scene's name; leave the segment out for no change.";
	const char *badOverTime = "overTimeScene must be a scene's name, or \"\" for none.";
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
