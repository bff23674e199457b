/*
 * Registers the hotkeys before the save callback that uses their ids, and undoes both in reverse
 * order.
 */
#include "hotkeys/hotkeys.hpp"

#include <obs-frontend-api.h>

namespace qel {

void registerHotkeys()
{
	registerHotkeyTable();
	obs_frontend_add_save_callback(onFrontendSave, nullptr);
}

void unregisterHotkeys()
{
	obs_frontend_remove_save_callback(onFrontendSave, nullptr);
	unregisterHotkeyTable();
}

} // namespace qel
