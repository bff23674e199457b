// SPDX-License-Identifier: GPL-2.0-or-later
#include "automation/automation-rules.hpp"

#include "common/qt-text.hpp"

#include <QJsonArray>

#include <set>

namespace qel {

namespace {

// A missing member or one that is not a string reads as empty, so callers need only test for
// emptiness.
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

namespace {

// Each name stands at its enumerator's value, which cueWhenName and cueActionName use as the
// index: CueWhen::Critical is 2 and gives "critical". Reordering either side alone would change
// what saved rules mean.
constexpr const char *cueWhenNames[] = {"live", "warning", "critical", "over"};
constexpr const char *cueActionNames[] = {"scene", "show", "hide", "restart"};

template<typename Enum, size_t N> std::optional<Enum> enumFromName(const char *const (&names)[N], std::string_view name)
{
	// N comes from the array itself, so the cast yields only values that have a name. The
	// comparison is exact, case included.
	for (size_t i = 0; i < N; ++i) {
		if (name == names[i]) {
			return Enum(i);
		}
	}
	return std::nullopt;
}

} // namespace

const char *cueWhenName(CueWhen when)
{
	return cueWhenNames[size_t(when)];
}

std::optional<CueWhen> cueWhenFromName(std::string_view name)
{
	return enumFromName<CueWhen>(cueWhenNames, name);
}

const char *cueActionName(CueAction action)
{
	return cueActionNames[size_t(action)];
}

std::optional<CueAction> cueActionFromName(std::string_view name)
{
	return enumFromName<CueAction>(cueActionNames, name);
}

bool Cue::complete() const
{
	// A show or hide cue without a scene is complete, since an empty scene there stands for every
	// scene.
	return action == CueAction::Scene ? !scene.empty() : !source.empty();
}

// The pointer leads into segments, so it holds only until that vector changes.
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
	QJsonArray cues;
	for (const Cue &cue : rules.cues) {
		cues.append(QJsonObject{{QStringLiteral("when"), QLatin1String(cueWhenName(cue.when))},
					{QStringLiteral("segmentId"), qtext(cue.segmentId)},
					{QStringLiteral("action"), QLatin1String(cueActionName(cue.action))},
					{QStringLiteral("scene"), qtext(cue.scene.name)},
					{QStringLiteral("sceneUuid"), qtext(cue.scene.uuid)},
					{QStringLiteral("source"), qtext(cue.source.name)},
					{QStringLiteral("sourceUuid"), qtext(cue.source.uuid)}});
	}
	QJsonObject object{{QStringLiteral("enabled"), rules.enabled},
			   {QStringLiteral("target"), QLatin1String(targetName(rules.target))},
			   {QStringLiteral("segments"), segments},
			   {QStringLiteral("overTimeScene"), qtext(rules.overTime.name)},
			   {QStringLiteral("overTimeSceneUuid"), qtext(rules.overTime.uuid)}};
	// A collection without cues is saved as before them.
	if (!cues.isEmpty()) {
		object.insert(QStringLiteral("cues"), cues);
	}
	return object;
}

AutomationRules rulesFromJson(const QJsonObject &object)
{
	AutomationRules rules;
	rules.enabled = object.value(QStringLiteral("enabled")).toBool(false);
	// An unknown or missing name means the program.
	rules.target = targetFromName(textOf(object, "target")).value_or(AutomationTarget::Program);
	std::set<std::string> seen;
	for (const QJsonValue &value : object.value(QStringLiteral("segments")).toArray()) {
		const QJsonObject entry = value.toObject();
		SegmentRule rule{textOf(entry, "segmentId"),
				 textOf(entry, "title"),
				 {textOf(entry, "scene"), textOf(entry, "sceneUuid")}};
		// The id is recorded last, once the entry has proved usable. An entry for "a" without a
		// scene therefore doesn't block a later "a" that has one; of two usable entries the first
		// wins.
		if (rule.segmentId.empty() || rule.scene.empty() || !seen.insert(rule.segmentId).second) {
			continue;
		}
		rules.segments.push_back(std::move(rule));
	}
	rules.overTime = {textOf(object, "overTimeScene"), textOf(object, "overTimeSceneUuid")};
	// A UUID left without a name is cleared too, so the choice compares equal to an unset one.
	if (rules.overTime.empty()) {
		rules.overTime = {};
	}
	for (const QJsonValue &value : object.value(QStringLiteral("cues")).toArray()) {
		// Counts the cues kept, not the entries read, so malformed ones don't use up the limit.
		if (rules.cues.size() == maxCues) {
			break;
		}
		const QJsonObject entry = value.toObject();
		const auto when = cueWhenFromName(textOf(entry, "when"));
		const auto action = cueActionFromName(textOf(entry, "action"));
		// Falling back to a default here would turn an unknown word into a live cue or a scene
		// switch, so the entry is skipped.
		if (!when || !action) {
			continue;
		}
		Cue cue{*when,
			textOf(entry, "segmentId"),
			*action,
			{textOf(entry, "scene"), textOf(entry, "sceneUuid")},
			{textOf(entry, "source"), textOf(entry, "sourceUuid")}};
		// Only what the action uses is kept; a UUID without a name names nothing.
		if (cue.scene.empty() || cue.action == CueAction::Restart) {
			cue.scene = {};
		}
		if (cue.source.empty() || cue.action == CueAction::Scene) {
			cue.source = {};
		}
		// Checked after the clearing above: a restart cue that names only a scene has lost it by
		// now and is left out for want of a source.
		if (cue.complete()) {
			rules.cues.push_back(std::move(cue));
		}
	}
	return rules;
}

// The result points into scenes, or is null for an empty choice or no match, so it must not
// outlive that vector.
const SceneRef *findScene(const SceneChoice &choice, const std::vector<SceneRef> &scenes)
{
	if (choice.empty()) {
		return nullptr;
	}
	// A UUID that matches nothing isn't final: the search goes on by name, which finds a scene
	// that was made anew under its old name.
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
	// Name and UUID are replaced together. A choice of "Cam" whose UUID now belongs to "Wide"
	// becomes "Wide", even if another scene has since been called "Cam".
	auto resolve = [&scenes](SceneChoice &choice) {
		if (const SceneRef *scene = findScene(choice, scenes)) {
			choice = {scene->name, scene->uuid};
		}
	};
	for (SegmentRule &rule : rules.segments) {
		resolve(rule.scene);
	}
	resolve(rules.overTime);
	for (Cue &cue : rules.cues) {
		resolve(cue.scene);
	}
}

void resolveSources(AutomationRules &rules, const std::vector<SceneRef> &sources)
{
	for (Cue &cue : rules.cues) {
		// Cues that switch scenes have an empty source, for which findScene returns null, so they
		// pass through unchanged.
		if (const SceneRef *source = findScene(cue.source, sources)) {
			cue.source = {source->name, source->uuid};
		}
	}
}

} // namespace qel
