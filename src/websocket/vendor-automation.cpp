// SPDX-License-Identifier: GPL-2.0-or-later
#include "websocket/vendor-automation.hpp"

#include "common/qt-text.hpp"
#include "wire/service-text.hpp"

#include <QJsonArray>

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>

namespace qel {

namespace {

// Checks a request to change the automation rules and builds the complete set that would replace
// them, and writes rules, answers and fired switches as JSON. planAutomation works on a copy of
// the current rules and replaces the parts the request gives, with readSegments and readCues
// reading the two lists. Names are resolved against the current rules, not the copy, so one part
// of a request never affects how another is read. The first error ends the reading through refuse,
// and the half-changed copy is dropped. Nothing here puts rules into force; that is left to the
// caller.
AutomationPlan refuse(std::string error)
{
	AutomationPlan plan;
	plan.error = std::move(error);
	return plan;
}

// A scene the request may name: one of the collection's, or the one the
// rule already holds (kept as it is, UUID and all).
std::optional<SceneChoice> choose(const std::string &name, const std::vector<SceneRef> &scenes, const SceneChoice *held)
{
	// The collection is searched before the held choice, so a scene that was made anew under the
	// same name brings its present UUID instead of the one the rule remembers.
	for (const SceneRef &scene : scenes) {
		if (scene.name == name) {
			return SceneChoice{scene.name, scene.uuid};
		}
	}
	if (held && held->name == name) {
		return *held;
	}
	return std::nullopt;
}

// Why a segment's id or a scene's name cannot go into the rules, if it
// cannot: it is kept in the collection and repeated in every answer, so it
// stays as short as the rundown's own texts and holds nothing that would
// break a line or turn it around.
std::optional<std::string> unfitName(const QString &name, const std::string &field)
{
	const std::string tooLong =
		field + " is longer than " + std::to_string(maxAutomationNameLength) + " characters.";
	// Two UTF-16 units at most per character: longer is too long unread.
	if (name.size() > 2 * maxAutomationNameLength) {
		// 401 units hold at least 201 characters, so this exit is right without converting the
		// text, and it bounds the work spent on a huge string.
		return tooLong;
	}
	const QList<uint> characters = name.toUcs4();
	// The exact count, in code points: 201 plain letters pass the check above and fail here, while
	// 200 emoji of two units each are accepted.
	if (characters.size() > maxAutomationNameLength) {
		return tooLong;
	}
	// An empty name passes, as there is nothing to object to; callers that need a name test for
	// that themselves.
	for (uint c : characters) {
		if (!keptAsItIs(char32_t(c))) {
			return field + " holds a control character.";
		}
	}
	return std::nullopt;
}

std::string noScene(const std::string &field, const std::string &name)
{
	return field + ": there is no scene \"" + name + "\" in this scene collection.";
}

// The rules a request replaces and the rundown's titles, by segment id, so
// that reading 1,000 rules does not search 1,000 rules for each.
struct SegmentIndex {
	// Keys and pointers in both maps borrow from the rules and the rundown given to the
	// constructor. Those must outlive the index and stay unchanged while it is used.
	std::unordered_map<std::string_view, const SegmentRule *> held;
	std::unordered_map<std::string_view, const std::string *> titles;

	SegmentIndex(const AutomationRules &current, const Snapshot &rundown)
	{
		for (const SegmentRule &rule : current.segments) {
			held.emplace(rule.segmentId, &rule);
		}
		// Of two segments with one id, the first names it.
		for (const Segment &segment : rundown.segments) {
			titles.emplace(segment.id, &segment.title);
		}
	}

	const SegmentRule *ruleFor(const std::string &segmentId) const
	{
		// A null result means that the segment has no rule yet, which is no error.
		const auto found = held.find(segmentId);
		return found == held.end() ? nullptr : found->second;
	}

	// From the rundown, or from the rule that is replaced.
	std::string titleOf(const std::string &segmentId) const
	{
		// The rundown comes first so that a renamed segment gets its new title. The old rule's
		// title serves a segment that has left the rundown, and an id known to neither is accepted
		// with an empty title.
		if (const auto found = titles.find(segmentId); found != titles.end()) {
			return *found->second;
		}
		const SegmentRule *rule = ruleFor(segmentId);
		return rule ? rule->title : std::string();
	}
};

// The new list of segment rules, or why not.
std::variant<std::vector<SegmentRule>, std::string> readSegments(const QJsonValue &value,
								 const AutomationRules &current,
								 const std::vector<SceneRef> &scenes,
								 const Snapshot &rundown)
{
	// An empty list is valid and removes all segment rules.
	if (!value.isArray()) {
		return std::string("segments must be a list of {segmentId, scene}.");
	}
	const QJsonArray list = value.toArray();
	// Counted before the index is built and any entry is read, so an oversized list costs little.
	if (list.size() > maxAutomationSegments) {
		return std::string("segments holds more than 1000 entries.");
	}
	const SegmentIndex index(current, rundown);
	std::vector<SegmentRule> segments;
	std::unordered_set<std::string> seen;
	for (qsizetype i = 0; i < list.size(); ++i) {
		const std::string at = "segments[" + std::to_string(i) + "]";
		if (!list[i].isObject()) {
			return at + " must be an object {segmentId, scene}.";
		}
		const QJsonObject entry = list[i].toObject();
		const QJsonValue id = entry.value(QStringLiteral("segmentId"));
		if (!id.isString() || id.toString().isEmpty()) {
			return at + ".segmentId must be a segment's id, a string that is not empty.";
		}
		if (auto unfit = unfitName(id.toString(), at + ".segmentId")) {
			return std::move(*unfit);
		}
		const std::string segmentId = id.toString().toStdString();
		// insert reports false for an id already in the set. Two rules for one segment would leave
		// open which scene it gets, so the request is refused rather than one of them picked.
		if (!seen.insert(segmentId).second) {
			return at + ".segmentId \"" + segmentId + "\" is given twice.";
		}
		const QJsonValue sceneName = entry.value(QStringLiteral("scene"));
		if (!sceneName.isString() || sceneName.toString().isEmpty()) {
			return at + ".scene must be a scene's name; leave the segment out for no change.";
		}
		if (auto unfit = unfitName(sceneName.toString(), at + ".scene")) {
			return std::move(*unfit);
		}
		const std::string name = sceneName.toString().toStdString();
		// A missing scene is tolerated just for the segment whose rule already names it. If only
		// segment "a" holds the missing scene "Intro", sending "Intro" for "b" is refused.
		const SegmentRule *held = index.ruleFor(segmentId);
		const auto scene = choose(name, scenes, held ? &held->scene : nullptr);
		if (!scene) {
			return noScene(at + ".scene", name);
		}
		// The title is stored with the rule, so that it can still be found after the segment has
		// left the rundown.
		segments.push_back({segmentId, index.titleOf(segmentId), *scene});
	}
	return segments;
}

// A scene or source that a cue may name: one of the collection's, or one that
// a cue already names (kept as it is, UUID and all).
std::optional<SceneChoice> chooseForCue(const std::string &name, const std::vector<SceneRef> &choices,
					const std::vector<Cue> &held, SceneChoice Cue::*member)
{
	// Serves scenes and sources alike: member says which of a cue's two choices is compared and
	// returned.
	for (const SceneRef &choice : choices) {
		if (choice.name == name) {
			return SceneChoice{choice.name, choice.uuid};
		}
	}
	// Cues have no id to match old with new, so a name held by any current cue will do. A cue
	// without a scene or source has an empty name here; callers ask for non-empty names, so such a
	// cue never matches.
	for (const Cue &cue : held) {
		if ((cue.*member).name == name) {
			return cue.*member;
		}
	}
	return std::nullopt;
}

// The new list of cues, or why not.
std::variant<std::vector<Cue>, std::string> readCues(const QJsonValue &value, const AutomationRules &current,
						     const std::vector<SceneRef> &scenes,
						     const std::vector<SceneRef> &sources)
{
	// As with segments, an empty list is valid and removes all cues. Unlike segments, equal cues
	// are not refused, as several may belong to one moment.
	if (!value.isArray()) {
		return std::string("cues must be a list of {when, segmentId, action, scene, source}.");
	}
	const QJsonArray list = value.toArray();
	if (size_t(list.size()) > maxCues) {
		return "cues holds more than " + std::to_string(maxCues) + " entries.";
	}
	std::vector<Cue> cues;
	for (qsizetype i = 0; i < list.size(); ++i) {
		const std::string at = "cues[" + std::to_string(i) + "]";
		if (!list[i].isObject()) {
			return at + " must be an object {when, segmentId, action, scene, source}.";
		}
		const QJsonObject entry = list[i].toObject();
		Cue cue;
		const QJsonValue when = entry.value(QStringLiteral("when"));
		// toString gives an empty string for a value of another type, so the lookup may run before
		// the type is tested; the condition below needs both to hold.
		const auto chosenWhen = cueWhenFromName(when.toString().toStdString());
		if (!when.isString() || !chosenWhen) {
			return at + ".when must be \"live\", \"warning\", \"critical\" or \"over\".";
		}
		cue.when = *chosenWhen;
		const QJsonValue segmentId = entry.value(QStringLiteral("segmentId"));
		// A field left out reads as "", which stands for any segment. A JSON null is neither
		// undefined nor a string and is refused. The id is not looked up in the rundown, so a cue
		// may name a segment that is not there.
		if (!segmentId.isUndefined() && !segmentId.isString()) {
			return at + ".segmentId must be a segment's id, or \"\" for any segment.";
		}
		if (auto unfit = unfitName(segmentId.toString(), at + ".segmentId")) {
			return std::move(*unfit);
		}
		cue.segmentId = segmentId.toString().toStdString();
		const QJsonValue action = entry.value(QStringLiteral("action"));
		const auto chosenAction = cueActionFromName(action.toString().toStdString());
		if (!action.isString() || !chosenAction) {
			return at + ".action must be \"scene\", \"show\", \"hide\" or \"restart\".";
		}
		cue.action = *chosenAction;
		const QJsonValue scene = entry.value(QStringLiteral("scene"));
		const QJsonValue source = entry.value(QStringLiteral("source"));
		// Both fields are checked whatever the action, so a number as scene is refused even for
		// "restart", which does not use it.
		for (const auto &[field, given] : {std::pair{"scene", scene}, std::pair{"source", source}}) {
			if (!given.isUndefined() && !given.isString()) {
				return at + "." + field + " must be a name, or \"\" for none.";
			}
			if (auto unfit = unfitName(given.toString(), at + "." + field)) {
				return std::move(*unfit);
			}
		}
		const std::string sceneName = scene.toString().toStdString();
		const std::string sourceName = source.toString().toStdString();
		// The name an action cannot do without: a scene for "scene", a source for the other three.
		// For "show" and "hide" the scene may stay empty.
		if (cue.action == CueAction::Scene && sceneName.empty()) {
			return at + ".scene must be a scene's name for the action \"scene\".";
		}
		if (cue.action != CueAction::Scene && sourceName.empty()) {
			return at + ".source must be a source's name for the action \"" + cueActionName(cue.action) +
			       "\".";
		}
		// A scene only where the action uses one: where to switch, or where to show or hide.
		if (!sceneName.empty() && cue.action != CueAction::Restart) {
			// For "restart" this is skipped and a given scene is dropped without an error, so the
			// cue reads back with scene "".
			const auto chosen = chooseForCue(sceneName, scenes, current.cues, &Cue::scene);
			if (!chosen) {
				return noScene(at + ".scene", sceneName);
			}
			cue.scene = *chosen;
		}
		// A source given with the action "scene" is dropped in the same way, and is not looked up.
		if (cue.action != CueAction::Scene) {
			const auto chosen = chooseForCue(sourceName, sources, current.cues, &Cue::source);
			if (!chosen) {
				return at + ".source: there is no source \"" + sourceName +
				       "\" in this scene collection.";
			}
			cue.source = *chosen;
		}
		cues.push_back(std::move(cue));
	}
	return cues;
}

// Uses the same keys as readCues, so a listed cue can be sent back as it is. UUIDs are left out
// and found again by name.
QJsonObject cuePayload(const Cue &cue)
{
	return QJsonObject{{QStringLiteral("when"), QLatin1String(cueWhenName(cue.when))},
			   {QStringLiteral("segmentId"), qtext(cue.segmentId)},
			   {QStringLiteral("action"), QLatin1String(cueActionName(cue.action))},
			   {QStringLiteral("scene"), qtext(cue.scene.name)},
			   {QStringLiteral("source"), qtext(cue.source.name)}};
}

} // namespace

// Titles and UUIDs stay out: planAutomation works them out again from ids and names when a client
// sends these rules back.
QJsonObject automationPayload(const AutomationRules &rules)
{
	QJsonArray segments;
	for (const SegmentRule &rule : rules.segments) {
		segments.append(QJsonObject{{QStringLiteral("segmentId"), qtext(rule.segmentId)},
					    {QStringLiteral("scene"), qtext(rule.scene.name)}});
	}
	QJsonObject payload{{QStringLiteral("enabled"), rules.enabled},
			    {QStringLiteral("target"), QLatin1String(targetName(rules.target))},
			    {QStringLiteral("segments"), segments},
			    {QStringLiteral("overTimeScene"), qtext(rules.overTime.name)}};
	// Rules without cues answer as they did before cues existed.
	if (!rules.cues.empty()) {
		QJsonArray cues;
		for (const Cue &cue : rules.cues) {
			cues.append(cuePayload(cue));
		}
		payload.insert(QStringLiteral("cues"), cues);
	}
	return payload;
}

// A cue takes precedence over made.reason, which is not read when there is one.
QJsonObject automationFiredPayload(const AutomationSwitch &made)
{
	QJsonObject payload{{QStringLiteral("reason"),
			     made.cue ? QLatin1String("cue") : QLatin1String(reasonName(made.reason))},
			    {QStringLiteral("segmentId"), qtext(made.segmentId)},
			    {QStringLiteral("scene"), qtext(made.scene)}};
	if (made.cue) {
		payload.insert(QStringLiteral("cue"), cuePayload(*made.cue));
	}
	return payload;
}

AutomationPlan planAutomation(const QJsonObject &data, const AutomationRules &current,
			      const std::vector<SceneRef> &scenes, const Snapshot &rundown,
			      const std::vector<SceneRef> &sources)
{
	const QJsonValue enabled = data.value(QStringLiteral("enabled"));
	const QJsonValue target = data.value(QStringLiteral("target"));
	const QJsonValue segments = data.value(QStringLiteral("segments"));
	const QJsonValue overTime = data.value(QStringLiteral("overTimeScene"));
	const QJsonValue cues = data.value(QStringLiteral("cues"));
	// This asks whether a field is there, not whether it holds something: {"cues": []} is a valid
	// request that clears the cues.
	if (enabled.isUndefined() && target.isUndefined() && segments.isUndefined() && overTime.isUndefined() &&
	    cues.isUndefined()) {
		return refuse("Give at least one of enabled, target, segments, overTimeScene and cues.");
	}

	AutomationPlan plan;
	// Parts the request leaves out keep their values through this copy.
	plan.rules = current;
	if (!enabled.isUndefined()) {
		if (!enabled.isBool()) {
			return refuse("enabled must be true or false.");
		}
		plan.rules.enabled = enabled.toBool();
	}
	if (!target.isUndefined()) {
		const auto chosen = targetFromName(target.toString().toStdString());
		if (!target.isString() || !chosen) {
			return refuse("target must be \"program\" or \"preview\".");
		}
		plan.rules.target = *chosen;
	}
	if (!segments.isUndefined()) {
		auto read = readSegments(segments, current, scenes, rundown);
		if (auto *error = std::get_if<std::string>(&read)) {
			return refuse(std::move(*error));
		}
		plan.rules.segments = std::move(std::get<std::vector<SegmentRule>>(read));
	}
	if (!overTime.isUndefined()) {
		if (!overTime.isString()) {
			return refuse("overTimeScene must be a scene's name, or \"\" for none.");
		}
		if (auto unfit = unfitName(overTime.toString(), "overTimeScene")) {
			return refuse(std::move(*unfit));
		}
		const std::string name = overTime.toString().toStdString();
		// Here "" removes the over-time scene; leaving the field out keeps it.
		if (name.empty()) {
			plan.rules.overTime = {};
		} else if (const auto scene = choose(name, scenes, &current.overTime)) {
			plan.rules.overTime = *scene;
		} else {
			return refuse(noScene("overTimeScene", name));
		}
	}
	if (!cues.isUndefined()) {
		auto read = readCues(cues, current, scenes, sources);
		if (auto *error = std::get_if<std::string>(&read)) {
			return refuse(std::move(*error));
		}
		plan.rules.cues = std::move(std::get<std::vector<Cue>>(read));
	}
	// Set last, once every given part has been read, so a plan is applied as a whole or not at
	// all.
	plan.applied = true;
	return plan;
}

// On success the answer lists the rules passed as now, not plan.rules, so call this after the plan
// has been put into force. A refusal carries the error and no rules.
QJsonObject automationAnswer(const AutomationPlan &plan, const AutomationRules &now)
{
	if (!plan.applied) {
		return QJsonObject{{QStringLiteral("applied"), false}, {QStringLiteral("error"), qtext(plan.error)}};
	}
	QJsonObject answer = automationPayload(now);
	answer.insert(QStringLiteral("applied"), true);
	return answer;
}

} // namespace qel
