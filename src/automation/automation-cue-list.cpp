// SPDX-License-Identifier: GPL-2.0-or-later
#include "automation/automation-cue-list.hpp"

#include "automation/automation-scene-picker.hpp"
#include "common/qt-text.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace qel {

namespace {

const char *const whenKeys[] = {"Automation.CueLive", "Automation.CueWarning", "Automation.CueCritical",
				"Automation.CueOver"};
const char *const actionKeys[] = {"Automation.CueScene", "Automation.CueShow", "Automation.CueHide",
				  "Automation.CueRestart"};

// A picker of fixed choices, by their locale keys, at choice.
template<size_t N> QComboBox *fixedPicker(const char *const (&keys)[N], int choice, QWidget *parent)
{
	auto *box = new QComboBox(parent);
	for (const char *key : keys) {
		box->addItem(text(key));
	}
	box->setCurrentIndex(choice);
	return box;
}

// What a picker holds, or nothing while the row's action does not use it.
SceneChoice picked(const QComboBox *box)
{
	return box->isEnabled() ? pickedScene(box) : SceneChoice{};
}

} // namespace

CueList::CueList(const std::vector<Cue> &cues, std::vector<SceneRef> scenes, std::vector<SceneRef> sources,
		 Rundown rundown, QWidget *parent)
	: QWidget(parent),
	  sceneList(std::move(scenes)),
	  sourceList(std::move(sources)),
	  segments(new QStandardItemModel(this))
{
	// One list of segments serves every cue's picker: a hundred cues over a
	// rundown of a thousand would otherwise fill and measure a hundred
	// thousand entries as the dialog opens.
	addSegment(QString(), text("Automation.AnySegment"));
	for (const auto &[id, title] : rundown) {
		addSegment(qtext(id), qtext(title));
	}

	auto *layout = new QVBoxLayout(this);
	layout->setContentsMargins(0, 0, 0, 0);
	view = new QTableWidget(0, ColumnCount, this);
	view->setObjectName(QStringLiteral("cues"));
	view->setHorizontalHeaderLabels({text("Automation.CueWhen"), text("Automation.CueSegment"),
					 text("Automation.CueDo"), text("Automation.CueInScene"),
					 text("Automation.CueSource")});
	view->verticalHeader()->hide();
	// Rows as tall as their pickers; there are a hundred at most.
	view->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
	view->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
	view->setSelectionBehavior(QAbstractItemView::SelectRows);
	view->setSelectionMode(QAbstractItemView::SingleSelection);
	layout->addWidget(view, 1);

	auto *buttons = new QHBoxLayout();
	addButton = new QPushButton(text("Automation.AddCue"), this);
	addButton->setObjectName(QStringLiteral("addCue"));
	removeButton = new QPushButton(text("Automation.RemoveCue"), this);
	removeButton->setObjectName(QStringLiteral("removeCue"));
	buttons->addWidget(addButton);
	buttons->addWidget(removeButton);
	buttons->addStretch(1);
	layout->addLayout(buttons);
	connect(addButton, &QPushButton::clicked, this, &CueList::addRow);
	connect(removeButton, &QPushButton::clicked, this, &CueList::removeCurrentRow);
	connect(view, &QTableWidget::currentCellChanged, this, &CueList::updateButtons);

	for (const Cue &cue : cues) {
		insertRow(cue);
	}
	updateButtons();
}

void CueList::addSegment(const QString &id, const QString &title)
{
	auto *item = new QStandardItem(title);
	item->setData(id, Qt::UserRole);
	// A cue names a segment by id: the first with that id is the one picked.
	if (!segmentRows.contains(id)) {
		segmentRows.insert(id, segments->rowCount());
	}
	segments->appendRow(item);
}

QComboBox *CueList::box(int row, Column column) const
{
	return qobject_cast<QComboBox *>(view->cellWidget(row, column));
}

void CueList::insertRow(const Cue &cue)
{
	const int row = view->rowCount();
	view->insertRow(row);
	auto *when = fixedPicker(whenKeys, int(cue.when), view);
	auto *segment = new QComboBox(view);
	segment->setModel(segments);
	// Sized by the column, not by measuring every title in the rundown.
	segment->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
	segment->setMinimumContentsLength(12);
	const QString segmentId = qtext(cue.segmentId);
	int segmentIndex = segmentRows.value(segmentId, -1);
	if (segmentIndex < 0) {
		// A segment not in today's rundown stays the cue's, and any cue may pick it.
		segmentIndex = segments->rowCount();
		addSegment(segmentId, segmentId + QLatin1Char(' ') + text("Automation.NotInRundown"));
	}
	segment->setCurrentIndex(segmentIndex);
	auto *action = fixedPicker(actionKeys, int(cue.action), view);
	auto *scene = new QComboBox(view);
	auto *source = new QComboBox(view);
	// The collection's scenes and sources, and what the cue names if it is gone.
	fillScenePicker(scene, cue.scene, sceneList);
	fillScenePicker(source, cue.source, sourceList);
	source->setItemText(0, text("Automation.NoSource"));
	view->setCellWidget(row, WhenColumn, when);
	view->setCellWidget(row, SegmentColumn, segment);
	view->setCellWidget(row, ActionColumn, action);
	view->setCellWidget(row, SceneColumn, scene);
	view->setCellWidget(row, SourceColumn, source);
	fitPickers(row);
	connect(action, &QComboBox::currentIndexChanged, this, [this, action] {
		for (int r = 0; r < view->rowCount(); ++r) {
			if (box(r, ActionColumn) == action) {
				fitPickers(r);
			}
		}
	});
	updateButtons();
}

void CueList::fitPickers(int row)
{
	const auto action = CueAction(box(row, ActionColumn)->currentIndex());
	QComboBox *scene = box(row, SceneColumn);
	// For a switch the first entry is no scene; for show and hide, every scene.
	scene->setItemText(0, text(action == CueAction::Scene ? "Automation.NoChange" : "Automation.EveryScene"));
	scene->setEnabled(action != CueAction::Restart);
	box(row, SourceColumn)->setEnabled(action != CueAction::Scene);
}

void CueList::addRow()
{
	if (size_t(view->rowCount()) >= maxCues) {
		return;
	}
	insertRow({CueWhen::Warning, "", CueAction::Show, {}, {}});
	view->setCurrentCell(view->rowCount() - 1, WhenColumn);
}

void CueList::removeCurrentRow()
{
	const int row = view->currentRow();
	if (row >= 0) {
		view->removeRow(row);
	}
	updateButtons();
}

void CueList::updateButtons()
{
	addButton->setEnabled(size_t(view->rowCount()) < maxCues);
	removeButton->setEnabled(view->currentRow() >= 0);
}

std::vector<Cue> CueList::cues() const
{
	std::vector<Cue> out;
	for (int row = 0; row < view->rowCount(); ++row) {
		Cue cue;
		cue.when = CueWhen(box(row, WhenColumn)->currentIndex());
		cue.segmentId = box(row, SegmentColumn)->currentData().toString().toStdString();
		cue.action = CueAction(box(row, ActionColumn)->currentIndex());
		cue.scene = picked(box(row, SceneColumn));
		cue.source = picked(box(row, SourceColumn));
		if (cue.scene.empty()) {
			cue.scene = {};
		}
		if (cue.source.empty()) {
			cue.source = {};
		}
		if (cue.complete()) {
			out.push_back(std::move(cue));
		}
	}
	return out;
}

} // namespace qel
