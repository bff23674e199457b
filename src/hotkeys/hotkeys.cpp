// SPDX-License-Identifier: GPL-2.0-or-later
#include "hotkeys/hotkeys.hpp"

#include "automation/automation.hpp"
#include "client/client.hpp"
#include "common/module-text.hpp"

#include <QString>

namespace qel {

HotkeyEntry hotkeyTable[hotkeyCount] = {
	{"qel.toggle", "Hotkey.Toggle", "/api/timer/toggle", OBS_INVALID_HOTKEY_ID},
	{"qel.start", "Hotkey.Start", "/api/timer/start", OBS_INVALID_HOTKEY_ID},
	{"qel.pause", "Hotkey.Pause", "/api/timer/pause", OBS_INVALID_HOTKEY_ID},
	{"qel.next", "Hotkey.Next", "/api/next", OBS_INVALID_HOTKEY_ID},
	{"qel.previous", "Hotkey.Previous", "/api/prev", OBS_INVALID_HOTKEY_ID},
	{"qel.flash", "Hotkey.Flash", "/api/flash", OBS_INVALID_HOTKEY_ID},
	{"qel.follow", "Hotkey.Follow", nullptr, OBS_INVALID_HOTKEY_ID},
};

void registerHotkeyTable()
{
	for (HotkeyEntry &entry : hotkeyTable) {
		// The path comes back to onHotkey as data; it points to a string literal, so it outlives
		// the registration. A null path picks onFollowHotkey, which ignores its data.
		entry.id = obs_hotkey_register_frontend(entry.name, moduleText(entry.localeKey),
							entry.path ? onHotkey : onFollowHotkey,
							const_cast<char *>(entry.path));
	}
}

void unregisterHotkeyTable()
{
	for (HotkeyEntry &entry : hotkeyTable) {
		if (entry.id != OBS_INVALID_HOTKEY_ID) {
			obs_hotkey_unregister(entry.id);
		}
		// With the id reset, a second call and onFrontendSave both skip this entry.
		entry.id = OBS_INVALID_HOTKEY_ID;
	}
}

void onHotkey(void *data, obs_hotkey_id, obs_hotkey_t *, bool pressed)
{
	// The host reports the release too; without this check one keystroke would queue the command
	// twice.
	if (!pressed) {
		return;
	}
	// The host holds its hotkey lock here: queue, never wait.
	if (Client *client = Client::instance()) {
		client->queueCommand(QString::fromUtf8(static_cast<const char *>(data)));
	}
}

void onFollowHotkey(void *, obs_hotkey_id, obs_hotkey_t *, bool pressed)
{
	// Toggling on the release as well would undo the press.
	if (!pressed) {
		return;
	}
	if (Automation *automation = Automation::instance()) {
		// Queued, so toggleArmed runs later on the thread automation lives in, not inside the
		// host's callback.
		QMetaObject::invokeMethod(
			automation, [automation] { automation->toggleArmed(); }, Qt::QueuedConnection);
	}
}

void onFrontendSave(obs_data_t *saveData, bool saving, void *)
{
	for (const HotkeyEntry &entry : hotkeyTable) {
		if (entry.id == OBS_INVALID_HOTKEY_ID) {
			continue;
		}
		// On load, data without an array under this name leaves the hotkey's current bindings
		// alone.
		if (saving) {
			obs_data_array_t *bindings = obs_hotkey_save(entry.id);
			obs_data_set_array(saveData, entry.name, bindings);
			// The save data keeps its own reference to the array; this drops the one
			// obs_hotkey_save returned.
			obs_data_array_release(bindings);
		} else if (obs_data_array_t *bindings = obs_data_get_array(saveData, entry.name)) {
			obs_hotkey_load(entry.id, bindings);
			obs_data_array_release(bindings);
		}
	}
}

} // namespace qel
