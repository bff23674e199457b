// SPDX-License-Identifier: GPL-2.0-or-later
// The automation's side of OBS's front end: switching with the front end's
// own calls, the rules saved with each scene collection, the Tools menu's
// "QEL Automation…" and its dialog.
#include "automation/automation-frontend.hpp"

#include "automation/automation-dialog.hpp"
#include "automation/automation.hpp"
#include "client/client.hpp"
#include "common/module-text.hpp"
#include "frontend/frontend.hpp"

#include <obs-frontend-api.h>

#include <QAction>
#include <QApplication>
#include <QPointer>

namespace qel {

namespace {

class FrontendSwitcher : public SceneSwitcher {
public:
	bool studioMode() override { return obs_frontend_preview_program_mode_active(); }
	void showOnProgram(obs_source_t *scene) override { obs_frontend_set_current_scene(scene); }
	void showOnPreview(obs_source_t *scene) override { obs_frontend_set_current_preview_scene(scene); }
};

Automation *automation = nullptr;
QPointer<AutomationDialog> dialog;

// The collection's scenes in the order of OBS's Scenes list.
std::vector<SceneRef> frontendScenes()
{
	obs_frontend_source_list list = {};
	obs_frontend_get_scenes(&list);
	std::vector<SceneRef> scenes;
	for (size_t i = 0; i < list.sources.num; ++i) {
		if (auto scene = sceneRefOf(list.sources.array[i])) {
			scenes.push_back(std::move(*scene));
		}
	}
	obs_frontend_source_list_free(&list);
	return scenes;
}

void openDialog()
{
	Client *client = Client::instance();
	if (!automation || !client) {
		return;
	}
	if (!dialog) {
		dialog = new AutomationDialog(automation, client, frontendScenes(),
					      static_cast<QWidget *>(obs_frontend_get_main_window()));
		dialog->setAttribute(Qt::WA_DeleteOnClose);
	}
	dialog->show();
	dialog->raise();
	dialog->activateWindow();
}

} // namespace

void registerAutomation()
{
	Client *client = Client::instance();
	if (!client || automation) {
		return;
	}
	automation = new Automation(client, std::make_unique<FrontendSwitcher>());
	Automation::setInstance(automation);
	// An operator's or a remote client's change is saved with the collection
	// (deferred by the front end), not only at the next save of OBS's own.
	QObject::connect(automation, &Automation::edited, automation, [] { obs_frontend_save(); });
	frontend::onSave([](obs_data_t *collectionData, bool saving) {
		if (!automation) {
			return;
		}
		if (saving) {
			automation->save(collectionData);
		} else {
			automation->load(collectionData);
		}
	});
	frontend::onEvent([](frontend::Event event) {
		// The dialog's pickers name scenes that are about to go, or gone.
		delete dialog;
		if (event == frontend::Event::CollectionCleanup && automation) {
			// The front end has saved the collection and taken its scenes
			// down, for another collection or for its exit. A collection
			// that loads brings its own rules; a new one loads nothing and
			// starts with none.
			automation->clearForCollectionChange();
		}
	});
	if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
		if (auto *action = static_cast<QAction *>(
			    obs_frontend_add_tools_menu_qaction(moduleText("Automation.Menu")))) {
			QObject::connect(action, &QAction::triggered, automation, openDialog);
		}
	}
}

void unregisterAutomation()
{
	delete dialog;
	Automation::setInstance(nullptr);
	delete automation;
	automation = nullptr;
}

} // namespace qel
