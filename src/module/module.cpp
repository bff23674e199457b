// SPDX-License-Identifier: GPL-2.0-or-later
// The entry points that OBS Studio calls, and the order in which the module's
// parts come up at load and go down at unload.
#include "automation/automation-frontend.hpp"
#include "client/client.hpp"
#include "common/module-text.hpp"
#include "dock/dock.hpp"
#include "frontend/frontend.hpp"
#include "hotkeys/hotkeys.hpp"
#include "source/progress-source.hpp"
#include "source/timer-source.hpp"
#include "websocket/vendor.hpp"

#include <obs-frontend-api.h>
#include <obs-module.h>

#include <QApplication>

namespace {
constexpr uint32_t apiVersion = (31u << 24) | (1u << 16) | 1u; // libobs 31.1.1: the oldest host we support
static_assert(apiVersion == 520159233u);

// Whether the front end took the dock; it is removed at the front end's exit
// event, while the front end still takes calls.
bool dockAdded = false;

void removeDock()
{
	if (dockAdded) {
		dockAdded = false;
		obs_frontend_remove_dock(QEL_MODULE_ID);
	}
}

// OBS's main window, or nothing in a host without OBS's front end.
QWidget *frontendWindow()
{
	if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
		return nullptr;
	}
	return static_cast<QWidget *>(obs_frontend_get_main_window());
}
} // namespace

extern "C" {

MODULE_EXPORT void obs_module_set_pointer(obs_module_t *module)
{
	qel::setModuleHandle(module);
}

MODULE_EXPORT uint32_t obs_module_ver(void)
{
	return apiVersion;
}

MODULE_EXPORT void obs_module_set_locale(const char *locale)
{
	qel::loadModuleLocale(locale);
}

MODULE_EXPORT void obs_module_free_locale(void)
{
	qel::freeModuleLocale();
}

MODULE_EXPORT bool obs_module_get_string(const char *key, const char **out)
{
	return qel::moduleGetString(key, out);
}

MODULE_EXPORT const char *obs_module_name(void)
{
	return QEL_DISPLAY_NAME;
}

MODULE_EXPORT const char *obs_module_description(void)
{
	return QEL_DESCRIPTION;
}

MODULE_EXPORT const char *obs_module_author(void)
{
	return QEL_AUTHOR;
}

MODULE_EXPORT bool obs_module_load(void)
{
	qel::openLog();
	// No exception may cross into the host; a part that failed to come up
	// (out of memory) is simply missing.
	try {
		// The client comes first, so everything registered after it only
		// ever finds it and never creates it on another thread.
		qel::Client::instance();
		qel::registerTimerSource();
		qel::registerProgressSource();

		QWidget *mainWindow = frontendWindow();
		if (mainWindow) {
			qel::frontend::attach();
			qel::frontend::onEvent([](qel::frontend::Event event) {
				if (event == qel::frontend::Event::Exit) {
					removeDock();
				}
			});
			qel::frontend::onSave(
				[](obs_data_t *data, bool saving) { qel::onFrontendSave(data, saving, nullptr); });
		}
		qel::registerAutomation();

		if (mainWindow) {
			auto *dock = new qel::Dock(mainWindow, qel::Dock::Build::OnFirstTurn);
			dockAdded = obs_frontend_add_dock_by_id(QEL_MODULE_ID, qel::moduleText("Dock.Title"), dock);
			if (!dockAdded) {
				delete dock;
			}
		}

		qel::registerHotkeyTable();
	} catch (...) {
	}
	qel::logMessage(LOG_INFO, "loaded, version %s", QEL_VERSION);
	return true;
}

// obs-websocket takes vendors only once every module has loaded.
MODULE_EXPORT void obs_module_post_load(void)
{
	try {
		qel::registerVendor();
	} catch (...) {
	}
}

MODULE_EXPORT void obs_module_unload(void)
{
	// Hotkeys and obs-websocket's requests first, then the automation and
	// the dock, the client last: nothing that reaches the client outlives it.
	// In OBS the dock and the front end's callbacks went at its exit event
	// already.
	qel::unregisterHotkeyTable();
	qel::unregisterVendor();
	qel::unregisterAutomation();
	removeDock();
	qel::frontend::detach();
	qel::Client::destroyInstance();
	qel::closeLog();
	qel::logMessage(LOG_INFO, "unloaded");
}

} // extern "C"
