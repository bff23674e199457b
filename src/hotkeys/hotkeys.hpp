// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <obs.h>

namespace qel {

struct HotkeyEntry {
	const char *name;      // the hotkey's name with the host and its key in the save data
	const char *localeKey; // description shown in OBS's hotkey settings
	const char *path;      // command posted on a press, also the callback's data; null: follow on/off
	obs_hotkey_id id;
};

// Six that post commands, then the switch for following the rundown.
constexpr int hotkeyCount = 7;
extern HotkeyEntry hotkeyTable[hotkeyCount];

// The hotkeys with the host. The module adds onFrontendSave to OBS's front
// end next to them.
void registerHotkeyTable();
void unregisterHotkeyTable();

// The host's hotkey callback, on whatever thread the host calls it: a press
// queues the command over to the client's thread and returns at once.
void onHotkey(void *data, obs_hotkey_id id, obs_hotkey_t *hotkey, bool pressed);
// The same for following the rundown: a press switches it on or off.
void onFollowHotkey(void *data, obs_hotkey_id id, obs_hotkey_t *hotkey, bool pressed);

// The front end's save and load callback for the bindings.
void onFrontendSave(obs_data_t *saveData, bool saving, void *privateData);

} // namespace qel
