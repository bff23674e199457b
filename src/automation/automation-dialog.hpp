// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "automation/automation-rules.hpp"

#include <QDialog>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;

namespace qel {

class Automation;
class Client;

// "QEL Automation…": a scene picker for each segment of the current rundown
// (and for each rule whose segment today's rundown lacks, greyed), the
// over-time scene, the target and the switch. Nothing changes until Save.
// The rundown follows the client while the dialog is open; the scenes are
// those of the collection when it opened.
class AutomationDialog : public QDialog {
	Q_OBJECT

public:
	AutomationDialog(Automation *automation, Client *client, std::vector<SceneRef> scenes,
			 QWidget *parent = nullptr);

private:
	void rebuildRows();
	void takeRundown();
	QComboBox *makeScenePicker(const SceneChoice &choice);
	void save();

	Automation *automation;
	Client *client;
	std::vector<SceneRef> scenes;
	AutomationRules original;
	// The rundown as shown: (id, title) in its order.
	std::vector<std::pair<std::string, std::string>> rundown;
	// The scene picked for each segment so far; an empty choice is no change.
	std::map<std::string, SceneChoice> chosen;
	bool followTouched = false;

	QGridLayout *rows = nullptr;
	QLabel *noRundownLabel = nullptr;
	QComboBox *overTimeBox = nullptr;
	QComboBox *targetBox = nullptr;
	QCheckBox *followBox = nullptr;
};

} // namespace qel
