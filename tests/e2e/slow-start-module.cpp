// SPDX-License-Identifier: GPL-2.0-or-later
//
// An OBS module that stretches OBS's start-up by 3 s at a point where
// obs-websocket already answers requests, as a busy machine does, and then
// connects to libobs's "source_create" signal, as OBS's own start-up does for
// its audio mixer. A source created over obs-websocket in those 3 s holds that
// signal while OBS waits for its UI thread, which is here: OBS hangs for good.
// The end-to-end runs use it to show that the harness sends nothing before
// OBS's start-up is over.

#include <obs-frontend-api.h>
#include <obs-module.h>

#include <chrono>
#include <thread>

OBS_DECLARE_MODULE()

namespace {

bool connected = false;

void sourceCreated(void *, calldata_t *) {}

void lateStartUp(enum obs_frontend_event event, void *)
{
	if (event != OBS_FRONTEND_EVENT_FINISHED_LOADING) {
		return;
	}
	std::this_thread::sleep_for(std::chrono::seconds(3));
	signal_handler_connect(obs_get_signal_handler(), "source_create", sourceCreated, nullptr);
	connected = true;
	blog(LOG_INFO, "[qel-slow-start-module] start-up over");
}

} // namespace

bool obs_module_load()
{
	obs_frontend_add_event_callback(lateStartUp, nullptr);
	return true;
}

void obs_module_unload()
{
	obs_frontend_remove_event_callback(lateStartUp, nullptr);
	if (connected) {
		signal_handler_disconnect(obs_get_signal_handler(), "source_create", sourceCreated, nullptr);
	}
}
