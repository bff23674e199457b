// SPDX-License-Identifier: GPL-2.0-or-later
//
// An OBS module that leaks on purpose, for the end-to-end runs to show that
// their exit check (OBS's own leak count, see obs-held-walks.cpp) fails on
// what a plug-in leaves behind. $QEL_LEAKY_MODULE says what it leaks: "block"
// (a block it allocated), "scene" (a reference to a scene it never lets go
// of: the scene is OBS's, only the reference is the module's), or both when
// unset.

#include <obs-frontend-api.h>
#include <obs-module.h>

#include <cstdlib>
#include <cstring>

OBS_DECLARE_MODULE()

namespace {

bool holding = false;

bool leaks(const char *what)
{
	const char *chosen = std::getenv("QEL_LEAKY_MODULE");
	return !chosen || !*chosen || std::strcmp(chosen, what) == 0;
}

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
	if (leaks("block")) {
		// Never freed.
		void *block = bmalloc(64);
		blog(LOG_INFO, "[qel-leaky-module] allocated %p", block);
	}
	if (leaks("scene")) {
		obs_frontend_add_event_callback(holdTheScene, nullptr);
		holding = true;
	}
	blog(LOG_INFO, "[qel-leaky-module] loaded");
	return true;
}

void obs_module_unload()
{
	if (holding) {
		obs_frontend_remove_event_callback(holdTheScene, nullptr);
	}
}
