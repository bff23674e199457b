// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// The operator's rules for following the rundown, as one scene collection
// keeps them, and their JSON form in the collection's data. Plain values.

#include <QJsonObject>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// Where a switch goes: OBS's program, or in studio mode its preview.
enum class AutomationTarget { Program, Preview };

// "program" or "preview".
const char *targetName(AutomationTarget target);
std::optional<AutomationTarget> targetFromName(std::string_view name);

// A scene as a rule names it. The UUID lets a renamed scene still be found;
// an empty name means no switch.
struct SceneChoice {
	std::string name;
	std::string uuid;

	bool empty() const { return name.empty(); }
	bool operator==(const SceneChoice &) const = default;
};

struct SegmentRule {
	std::string segmentId;
	std::string title; // as the rundown last showed it, for segments not in today's rundown
	SceneChoice scene;

	bool operator==(const SegmentRule &) const = default;
};

// A source as a cue names it, kept like a scene: by name and by OBS's UUID.
using SourceChoice = SceneChoice;

// The show's moments a cue waits for: a segment went live, or within one
// live segment the clock entered its warning, critical or over-time phase.
enum class CueWhen { Live, Warning, Critical, Over };
// What a cue makes OBS do.
enum class CueAction { Scene, Show, Hide, Restart };

// "live", "warning", "critical", "over"; "scene", "show", "hide", "restart".
const char *cueWhenName(CueWhen when);
std::optional<CueWhen> cueWhenFromName(std::string_view name);
const char *cueActionName(CueAction action);
std::optional<CueAction> cueActionFromName(std::string_view name);

struct Cue {
	CueWhen when = CueWhen::Live;
	std::string segmentId; // empty: any segment
	CueAction action = CueAction::Scene;
	SceneChoice scene;   // "scene": where to switch; "show"/"hide": where (empty: every scene)
	SourceChoice source; // "show", "hide", "restart": what

	// Whether the cue names what its action needs: a scene to switch to, or a source.
	bool complete() const;
	bool operator==(const Cue &) const = default;
};

// The most cues one collection keeps; they fire in their order.
constexpr size_t maxCues = 100;

struct AutomationRules {
	bool enabled = false; // "Follow the rundown": armed by the operator, off by default
	AutomationTarget target = AutomationTarget::Program;
	std::vector<SegmentRule> segments; // one per segment id, each with a scene
	SceneChoice overTime;              // empty: going over time switches nothing
	std::vector<Cue> cues;             // at most maxCues, each complete

	const SegmentRule *ruleFor(const std::string &segmentId) const;
	bool operator==(const AutomationRules &) const = default;
};

// A scene of the current collection.
struct SceneRef {
	std::string name;
	std::string uuid;
};

// The form saved in the scene collection.
QJsonObject rulesToJson(const AutomationRules &rules);
// Reads what rulesToJson wrote, member by member: whatever is missing or
// malformed falls back to the default, a segment entry without an id or
// a scene, or with an id seen before, is left out, and so is a cue that is
// malformed or incomplete, and every cue after the first maxCues.
AutomationRules rulesFromJson(const QJsonObject &object);

// Brings the scene names up to date with the collection: a scene found by
// its UUID takes its current name (it was renamed), one found only by name
// takes that scene's UUID. Choices that match nothing stay as they are.
void resolveScenes(AutomationRules &rules, const std::vector<SceneRef> &scenes);
// The same for the sources the cues name, among sources.
void resolveSources(AutomationRules &rules, const std::vector<SceneRef> &sources);

// The scene of the collection that choice names, by UUID first, then by name.
const SceneRef *findScene(const SceneChoice &choice, const std::vector<SceneRef> &scenes);

} // namespace qel
