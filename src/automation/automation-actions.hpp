// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// What a cue does to OBS's sources through libobs: show or hide a source's
// items, restart a media source. Switching scenes is the automation's own
// (through the front end, at its pace).

#include "automation/automation-rules.hpp"

#include <string>
#include <vector>

namespace qel {

// The sources of the current collection a cue may name: its inputs and its
// scenes (a nested scene is an item too), by name. Any thread.
std::vector<SceneRef> collectionSources();

struct CueOutcome {
	bool done = false;     // OBS did what the cue asks
	std::string text;      // for the log, after the moment's words
	std::string sceneName; // where a source was shown or hidden; empty for every scene
};

// Carries out a "show", "hide" or "restart" cue: shows or hides every item of
// its source in the scene it names, groups within it included, or with no
// scene named in every scene and group of the collection; restarts a media
// source from its start. Anything else (a source or scene that is gone, a
// source with no item there, a source that plays no media) is not done, and
// says why. User-interface thread.
CueOutcome carryOutCue(const Cue &cue);

} // namespace qel
