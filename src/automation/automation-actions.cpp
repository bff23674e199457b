// SPDX-License-Identifier: GPL-2.0-or-later
#include "automation/automation-actions.hpp"

#include "automation/automation.hpp"

#include <obs.hpp>

namespace qel {

namespace {

// By UUID first, so a renamed source is still found; then by name.
OBSSourceAutoRelease findSource(const SourceChoice &choice)
{
	if (!choice.uuid.empty()) {
		if (OBSSourceAutoRelease source = obs_get_source_by_uuid(choice.uuid.c_str())) {
			return source;
		}
	}
	return obs_get_source_by_name(choice.name.c_str());
}

struct ItemSearch {
	obs_source_t *target;
	std::vector<OBSSceneItem> items;
};

bool collectItems(obs_scene_t *, obs_sceneitem_t *item, void *data)
{
	auto *search = static_cast<ItemSearch *>(data);
	try {
		if (obs_sceneitem_get_source(item) == search->target) {
			search->items.emplace_back(item);
		}
		// Within a scene named, its groups' items are its items too.
		if (obs_sceneitem_is_group(item)) {
			obs_sceneitem_group_enum_items(item, collectItems, data);
		}
		return true;
	} catch (...) {
		return false;
	}
}

// Every scene and group of the collection: a source nested anywhere is found
// in the scene that holds it.
bool collectInEveryScene(void *data, obs_source_t *source)
{
	if (obs_scene_t *scene = obs_group_or_scene_from_source(source)) {
		obs_scene_enum_items(
			scene,
			[](obs_scene_t *, obs_sceneitem_t *item, void *data) {
				auto *search = static_cast<ItemSearch *>(data);
				try {
					if (obs_sceneitem_get_source(item) == search->target) {
						search->items.emplace_back(item);
					}
					return true;
				} catch (...) {
					return false;
				}
			},
			data);
	}
	return true;
}

std::string quoted(const std::string &text)
{
	return "\"" + logLine(text) + "\"";
}

CueOutcome setVisible(const Cue &cue, obs_source_t *source, bool visible)
{
	const std::string what = quoted(obs_source_get_name(source));
	ItemSearch search{source, {}};
	std::string where = "in every scene";
	CueOutcome outcome;
	if (!cue.scene.empty()) {
		OBSSourceAutoRelease sceneSource = findSource(cue.scene);
		obs_scene_t *scene = sceneSource ? obs_scene_from_source(sceneSource) : nullptr;
		if (!scene) {
			outcome.text = "scene " + quoted(cue.scene.name) + " no longer exists; " + what + " not " +
				       (visible ? "shown" : "hidden");
			return outcome;
		}
		outcome.sceneName = obs_source_get_name(sceneSource);
		where = "in scene " + quoted(outcome.sceneName);
		obs_scene_enum_items(scene, collectItems, &search);
	} else {
		obs_enum_scenes(collectInEveryScene, &search);
	}
	if (search.items.empty()) {
		outcome.text = "no item of " + what + " " + where + "; nothing " + (visible ? "shown" : "hidden");
		return outcome;
	}
	// Set outside the enumeration, which holds the scenes' locks.
	for (obs_sceneitem_t *item : search.items) {
		obs_sceneitem_set_visible(item, visible);
	}
	outcome.done = true;
	outcome.text = std::string(visible ? "showed " : "hid ") + what + " " + where;
	return outcome;
}

} // namespace

std::vector<SceneRef> collectionSources()
{
	std::vector<SceneRef> sources;
	// Without libobs running (the dialog shown alone, as in its benchmark)
	// there is no collection to list.
	if (!obs_initialized()) {
		return sources;
	}
	auto add = [](void *data, obs_source_t *source) {
		// Nothing may unwind through libobs; out of memory, the list ends here.
		try {
			if (auto ref = sceneRefOf(source)) {
				static_cast<std::vector<SceneRef> *>(data)->push_back(std::move(*ref));
			}
			return true;
		} catch (...) {
			return false;
		}
	};
	obs_enum_sources(add, &sources);
	obs_enum_scenes(add, &sources);
	return sources;
}

CueOutcome carryOutCue(const Cue &cue)
{
	CueOutcome outcome;
	OBSSourceAutoRelease source = findSource(cue.source);
	if (!source) {
		outcome.text = "source " + quoted(cue.source.name) + " no longer exists; nothing done";
		return outcome;
	}
	switch (cue.action) {
	case CueAction::Show:
	case CueAction::Hide:
		return setVisible(cue, source, cue.action == CueAction::Show);
	case CueAction::Restart:
		if (!(obs_source_get_output_flags(source) & OBS_SOURCE_CONTROLLABLE_MEDIA)) {
			outcome.text = quoted(obs_source_get_name(source)) + " is no media source; not restarted";
			return outcome;
		}
		obs_source_media_restart(source);
		outcome.done = true;
		outcome.text = "restarted " + quoted(obs_source_get_name(source));
		return outcome;
	case CueAction::Scene:
		break;
	}
	outcome.text = "a scene switch is no source's action";
	return outcome;
}

} // namespace qel
