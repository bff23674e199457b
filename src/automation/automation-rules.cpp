// SPDX-License-Identifier: GPL-2.0-or-later
#include "automation/automation-rules.hpp"

#include "common/qt-text.hpp"

#include <QJsonArray>

#include <set>

namespace qel {

namespace {

std::string textOf(const QJsonObject &object, const char *key)
{
	return object.value(QLatin1String(key)).toString().toStdString();
}

} // namespace

const char *targetName(AutomationTarget target)
{
	return target == AutomationTarget::Preview ? "preview" : "program";
}

std::optional<AutomationTarget> targetFromName(std::string_view name)
{
	if (name == "program") {
		return AutomationTarget::Program;
	}
	if (name == "preview") {
		return AutomationTarget::Preview;
	}
	return std::nullopt;
}

const SegmentRule *AutomationRules::ruleFor(const std::string &segmentId) const
{
	for (const SegmentRule &rule : segments) {
		if (rule.segmentId == segmentId) {
			return &rule;
		}
	}
	return nullptr;
}

QJsonObject rulesToJson(const AutomationRules &rules)
{
	QJsonArray segments;
	for (const SegmentRule &rule : rules.segments) {
		segments.append(QJsonObject{{QStringLiteral("segmentId"), qtext(rule.segmentId)},
					    {QStringLiteral("title"), qtext(rule.title)},
					    {QStringLiteral("scene"), qtext(rule.scene.name)},
					    {QStringLiteral("sceneUuid"), qtext(rule.scene.uuid)}});
	}
	return QJsonObject{{QStringLiteral("enabled"), rules.enabled},
			   {QStringLiteral("target"), QLatin1String(targetName(rules.target))},
			   {QStringLiteral("segments"), segments},
			   {QStringLiteral("overTimeScene"), qtext(rules.overTime.name)},
			   {QStringLiteral("overTimeSceneUuid"), qtext(rules.overTime.uuid)}};
}

AutomationRules rulesFromJson(const QJsonObject &object)
{
	AutomationRules rules;
	rules.enabled = object.value(QStringLiteral("enabled")).toBool(false);
	rules.target = targetFromName(textOf(object, "target")).value_or(AutomationTarget::Program);
	std::set<std::string> seen;
	for (const QJsonValue &value : object.value(QStringLiteral("segments")).toArray()) {
		const QJsonObject entry = value.toObject();
		SegmentRule rule{textOf(entry, "segmentId"),
				 textOf(entry, "title"),
				 {textOf(entry, "scene"), textOf(entry, "sceneUuid")}};
		if (rule.segmentId.empty() || rule.scene.empty() || !seen.insert(rule.segmentId).second) {
			continue;
		}
		rules.segments.push_back(std::move(rule));
	}
	rules.overTime = {textOf(object, "overTimeScene"), textOf(object, "overTimeSceneUuid")};
	if (rules.overTime.empty()) {
		rules.overTime = {};
	}
	return rules;
}

const SceneRef *findScene(const SceneChoice &choice, const std::vector<SceneRef> &scenes)
{
	if (choice.empty()) {
		return nullptr;
	}
	if (!choice.uuid.empty()) {
		for (const SceneRef &scene : scenes) {
			if (scene.uuid == choice.uuid) {
				return &scene;
			}
		}
	}
	for (const SceneRef &scene : scenes) {
		if (scene.name == choice.name) {
			return &scene;
		}
	}
	return nullptr;
}

void resolveScenes(AutomationRules &rules, const std::vector<SceneRef> &scenes)
{
	auto resolve = [&scenes](SceneChoice &choice) {
		if (const SceneRef *scene = findScene(choice, scenes)) {
			choice = {scene->name, scene->uuid};
		}
	};
	for (SegmentRule &rule : rules.segments) {
		resolve(rule.scene);
	}
	resolve(rules.overTime);
}

} // namespace qel
