// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "automation/automation-rules.hpp"

#include <QDialog>

#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QTableView;

namespace qel {

class Automation;
class Client;
class CueList;
class RundownModel;

// "QEL Automation…": a scene picker for each segment of the current rundown
// (and for each rule whose segment today's rundown lacks, greyed), the
// over-time scene, the target, the cues and the switch. Nothing changes until Save.
// The rundown follows the client while the dialog is open, row by row; the
// scenes are those of the collection when it opened.
class AutomationDialog : public QDialog {
	Q_OBJECT

public:
	AutomationDialog(Automation *automation, Client *client, std::vector<SceneRef> scenes,
			 QWidget *parent = nullptr);

	// The rundown's rows and the picks made so far (for tests).
	RundownModel *rundownModel() const { return model; }
	QTableView *rundownView() const { return view; }
	CueList *cueList() const { return cues; }

private:
	void takeRundown();
	void save();

	Automation *automation;
	Client *client;
	bool followTouched = false;

	RundownModel *model = nullptr;
	QTableView *view = nullptr;
	QLabel *noRundownLabel = nullptr;
	QComboBox *overTimeBox = nullptr;
	QComboBox *targetBox = nullptr;
	QCheckBox *followBox = nullptr;
	CueList *cues = nullptr;
};

} // namespace qel
