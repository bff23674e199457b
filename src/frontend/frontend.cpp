// SPDX-License-Identifier: GPL-2.0-or-later
#include "frontend/frontend.hpp"

#include <obs-frontend-api.h>

#include <vector>

namespace qel::frontend {

namespace {

bool attached = false;
std::vector<std::function<void(Event)>> eventHandlers;
std::vector<std::function<void(obs_data_t *, bool)>> saveHandlers;

void dispatch(Event event)
{
	// A handler may not add handlers while they are being called.
	const auto handlers = eventHandlers;
	for (const auto &handler : handlers) {
		handler(event);
	}
}

void onFrontendSave(obs_data_t *data, bool saving, void *)
{
	const auto handlers = saveHandlers;
	for (const auto &handler : handlers) {
		handler(data, saving);
	}
}

void onFrontendEvent(enum obs_frontend_event event, void *)
{
	switch (event) {
	case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGING:
		dispatch(Event::CollectionChanging);
		break;
	case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP:
		dispatch(Event::CollectionCleanup);
		break;
	case OBS_FRONTEND_EVENT_EXIT:
		// The front end drops every callback right after this event, long
		// before the module unloads: ours go now, where they were added.
		dispatch(Event::Exit);
		detach();
		break;
	default:
		break;
	}
}

} // namespace

void attach()
{
	if (!attached) {
		obs_frontend_add_save_callback(onFrontendSave, nullptr);
		obs_frontend_add_event_callback(onFrontendEvent, nullptr);
		attached = true;
	}
}

void detach()
{
	if (attached) {
		attached = false;
		obs_frontend_remove_save_callback(onFrontendSave, nullptr);
		obs_frontend_remove_event_callback(onFrontendEvent, nullptr);
	}
	eventHandlers.clear();
	saveHandlers.clear();
}

void onEvent(std::function<void(Event)> handler)
{
	eventHandlers.push_back(std::move(handler));
}

void onSave(std::function<void(obs_data_t *, bool)> handler)
{
	saveHandlers.push_back(std::move(handler));
}

} // namespace qel::frontend
