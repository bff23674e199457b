// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// The module's one registration with OBS's front end. It adds one event
// callback and one save callback and hands what they bring to the parts that
// asked for it, in the order they asked. On the front end's exit event, the
// last moment it still takes calls, it tells every part and then removes
// both callbacks; unload only removes what is left. All on the
// user-interface thread.

#include <obs-data.h>

#include <functional>

namespace qel::frontend {

enum class Event {
	CollectionChanging, // another collection is about to replace this one
	CollectionCleanup,  // the collection's scenes are gone (a switch or the exit)
	Exit,               // OBS is quitting; the front end takes calls for the last time
};

// Registers with the front end, once. Only where OBS's front end exists: a
// host without one (the libobs test programs) gets no front-end calls at all,
// and the handlers are simply never called.
void attach();
// Removes the callbacks and forgets every handler; safe more than once.
void detach();

// Handlers live until detach.
void onEvent(std::function<void(Event)> handler);
// saving: true when OBS saves the collection into data, false after a
// collection loaded from data.
void onSave(std::function<void(obs_data_t *data, bool saving)> handler);

} // namespace qel::frontend
