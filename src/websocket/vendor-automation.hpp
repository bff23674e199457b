// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// GetAutomation, SetAutomation and AutomationFired: what obs-websocket's
// clients read and write of the rules for following the rundown. Plain
// values; the obs-websocket side only converts.

#include "automation/automation-firing.hpp"
#include "automation/automation-rules.hpp"
#include "client/snapshot.hpp"

#include <QJsonObject>

#include <string>
#include <vector>

namespace qel {

// The most segment rules a request may set.
constexpr qsizetype maxAutomationSegments = 1000;
// The longest segment id or scene name a request may give, in characters,
// as long as the rundown's own texts may be.
constexpr qsizetype maxAutomationNameLength = 200;

// {enabled, target, segments: [{segmentId, scene}], overTimeScene, cues:
// [{when, segmentId, action, scene, source}]}; an over-time scene of "" means
// none, and so does "" for a cue's segment, scene or source. cues is there
// only when there are any.
QJsonObject automationPayload(const AutomationRules &rules);

// {reason: "segment" | "overtime", segmentId, scene}; for a cue, reason
// "cue" and the cue as GetAutomation lists it.
QJsonObject automationFiredPayload(const AutomationSwitch &made);

struct AutomationPlan {
	bool applied = false;
	std::string error;
	AutomationRules rules; // the rules to apply; meaningful only when applied
};

// SetAutomation: each of enabled, target, segments (the whole new list),
// overTimeScene and cues that data holds replaces that part of current; the rest
// stays. Any bad field refuses the whole request: a rule that is not an
// object with a segmentId and a scene, an id or a name longer than
// maxAutomationNameLength or with a control character in it, more than
// maxAutomationSegments rules. A scene must be one of
// scenes, or the one the rule already names (so rules read back from
// GetAutomation can be sent again while a scene is missing). Titles come
// from the rundown, or from the rule that is replaced. cues (the whole new
// list, at most maxCues) is read cue by cue, and an error names the cue's
// index; a cue's scene and source must be one of scenes and sources, or one
// that a cue already names.
AutomationPlan planAutomation(const QJsonObject &data, const AutomationRules &current,
			      const std::vector<SceneRef> &scenes, const Snapshot &rundown,
			      const std::vector<SceneRef> &sources = {});

// SetAutomation's answer: {"applied": true} and the rules now in force, or
// {"applied": false, "error": why}.
QJsonObject automationAnswer(const AutomationPlan &plan, const AutomationRules &now);

} // namespace qel
