// SPDX-License-Identifier: GPL-2.0-or-later
//
// An OBS module that leaks on purpose, for the end-to-end runs to show that
// the exit check (obs-exit-audit.cpp) reports what a plug-in leaves behind:
// a block it allocated and a scene it never lets go of.

#include <obs-frontend-api.h>
#include <obs-module.h>

OBS_DECLARE_MODULE()

namespace {

void holdTheScene(enum obs_frontend_event event, void *)
{
	if (event != OBS_FRONTEND_EVENT_FINISHED_LOADING) {
		return;
	}
	// A new reference, kept to the end: the scene outlives OBS's clear-up.
	obs_source_t *scene = obs_frontend_get_current_scene();
	blog(LOG_INFO, "[qel-leaky-module] holding scene \"%s\"", scene ? obs_source_get_name(scene) : "");
}

} // namespace

bool obs_module_load()
{
	// Never freed.
	void *block = bmalloc(64);
	blog(LOG_INFO, "[qel-leaky-module] allocated %p", block);
	obs_frontend_add_event_callback(holdTheScene, nullptr);
	return true;
}

void obs_module_unload()
{
	obs_frontend_remove_event_callback(holdTheScene, nullptr);
}
