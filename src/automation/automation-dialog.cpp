// SPDX-License-Identifier: GPL-2.0-or-later
#include "automation/automation-dialog.hpp"

#include "automation/automation-actions.hpp"
#include "automation/automation-cue-list.hpp"
#include "automation/automation-focus-ring.hpp"
#include "automation/automation-rundown-model.hpp"
#include "automation/automation-scene-picker.hpp"
#include "automation/automation.hpp"
#include "client/client.hpp"
#include "common/module-text.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

#include <string_view>
#include <unordered_set>

namespace qel {

namespace {

QString text(const char *key)
{
	return QString::fromUtf8(moduleText(key));
}

// Segment titles and scene names come from the service and the operator:
// plain text, never HTML.
QLabel *makeLabel(const QString &value, QWidget *parent)
{
	auto *label = new QLabel(value, parent);
	label->setTextFormat(Qt::PlainText);
	return label;
}

} // namespace

AutomationDialog::AutomationDialog(Automation *automation, Client *client, std::vector<SceneRef> scenes,
				   QWidget *parent)
	: QDialog(parent),
	  automation(automation),
	  client(client)
{
	setObjectName(QStringLiteral("automationDialog"));
	setWindowTitle(text("Automation.Title"));
	AutomationRules original = automation->rules();
	resolveScenes(original, scenes);

	auto *layout = new QVBoxLayout(this);
	auto *hint = makeLabel(text("Automation.Hint"), this);
	hint->setWordWrap(true);
	layout->addWidget(hint);

	noRundownLabel = makeLabel(text("Automation.NoRundown"), this);
	noRundownLabel->setObjectName(QStringLiteral("noRundownLabel"));
	layout->addWidget(noRundownLabel);

	// A long rundown scrolls; the rest of the dialog stays in view. The rows
	// are a model's, drawn by the view: no widget per segment.
	model = new RundownModel(original, std::move(scenes), this);
	view = new QTableView(this);
	view->setObjectName(QStringLiteral("rundown"));
	auto *pickers = new ScenePickerDelegate(view);
	view->setItemDelegate(pickers);
	view->setModel(model);
	view->setFrameShape(QFrame::NoFrame);
	view->setShowGrid(false);
	view->setSelectionMode(QAbstractItemView::NoSelection);
	view->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
	// Arrows move between the rows' pickers; Tab goes on to the rest of the dialog.
	view->setTabKeyNavigation(false);
	view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
	view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
	view->setWordWrap(false);
	view->setTextElideMode(Qt::ElideRight);
	view->horizontalHeader()->hide();
	view->verticalHeader()->hide();
	// Fixed sizes: nothing measures a thousand rows.
	view->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
	view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
	view->verticalHeader()->setDefaultSectionSize(pickers->rowHeight());
	// The pickers are what the keyboard moves between: a title is no control.
	connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &current) {
		if (current.isValid() && current.column() != RundownModel::SceneColumn) {
			view->setCurrentIndex(current.siblingAtColumn(RundownModel::SceneColumn));
		}
	});
	// A click on a scene opens its picker's list, as on a picker of its own.
	connect(view, &QTableView::clicked, this, [this](const QModelIndex &index) {
		if (index.column() != RundownModel::SceneColumn) {
			return;
		}
		view->edit(index);
		if (auto *box = qobject_cast<QComboBox *>(view->indexWidget(index))) {
			box->showPopup();
		}
	});
	layout->addWidget(view, 1);

	// The same two columns as the segments' rows, so the pickers line up.
	auto *form = new QGridLayout();
	form->setColumnStretch(0, 1);
	form->setColumnStretch(1, 1);
	overTimeBox = new QComboBox(this);
	fillScenePicker(overTimeBox, original.overTime, model->scenes());
	overTimeBox->setObjectName(QStringLiteral("overTimeScene"));
	auto *overTimeLabel = makeLabel(text("Automation.OverTime"), this);
	overTimeLabel->setWordWrap(true);
	form->addWidget(overTimeLabel, 0, 0);
	form->addWidget(overTimeBox, 0, 1);
	targetBox = new QComboBox(this);
	targetBox->setObjectName(QStringLiteral("target"));
	targetBox->addItem(text("Automation.Program"), QLatin1String(targetName(AutomationTarget::Program)));
	targetBox->addItem(text("Automation.Preview"), QLatin1String(targetName(AutomationTarget::Preview)));
	targetBox->setCurrentIndex(original.target == AutomationTarget::Preview ? 1 : 0);
	form->addWidget(makeLabel(text("Automation.Target"), this), 1, 0);
	form->addWidget(targetBox, 1, 1);
	layout->addLayout(form);

	// The cues' segments are the rundown's as the dialog opens.
	CueList::Rundown segments;
	for (const Segment &segment : client->snapshot()->segments) {
		if (!segment.id.empty()) {
			segments.emplace_back(segment.id, segment.title);
		}
	}
	layout->addWidget(makeLabel(text("Automation.Cues"), this));
	cues = new CueList(original.cues, model->scenes(), collectionSources(), std::move(segments), this);
	layout->addWidget(cues, 1);

	followBox = new QCheckBox(text("Automation.Follow"), this);
	followBox->setObjectName(QStringLiteral("follow"));
	followBox->setChecked(original.enabled);
	layout->addWidget(followBox);

	auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
	layout->addWidget(buttons);
	connect(buttons, &QDialogButtonBox::accepted, this, &AutomationDialog::save);
	connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

	// A hotkey or a remote client may switch following while this is open;
	// the box shows that until the operator ticks it here.
	connect(followBox, &QCheckBox::clicked, this, [this] { followTouched = true; });
	connect(automation, &Automation::stateChanged, this, [this] {
		if (!followTouched) {
			followBox->setChecked(this->automation->armed());
		}
	});
	connect(client, &Client::changed, this, &AutomationDialog::takeRundown);

	// Keyboard focus shows on every control; the rundown's table rings its
	// current picker itself.
	auto *ring = new FocusRing(this);
	ring->leaveOut(view);
	// The keyboard starts in the rundown, on the first segment's picker.
	view->setFocus();

	takeRundown();
	resize(640, 720);
}

void AutomationDialog::takeRundown()
{
	const std::shared_ptr<const Snapshot> snapshot = client->snapshot();
	// While the service is away the rows stay as they are.
	if (snapshot->connected) {
		RundownModel::Rundown now;
		now.reserve(snapshot->segments.size());
		std::unordered_set<std::string_view> seen;
		seen.reserve(snapshot->segments.size());
		for (const Segment &segment : snapshot->segments) {
			// A segment without an id cannot be told apart from the next rundown's.
			if (!segment.id.empty() && seen.insert(segment.id).second) {
				now.emplace_back(segment.id, segment.title);
			}
		}
		const Segment *live = snapshot->liveSegment();
		model->setRundown(std::move(now), live ? live->id : std::string());
	}
	noRundownLabel->setVisible(model->rundown().empty());
}

void AutomationDialog::save()
{
	AutomationRules rules;
	rules.enabled = followBox->isChecked();
	rules.target = targetBox->currentIndex() == 1 ? AutomationTarget::Preview : AutomationTarget::Program;
	rules.overTime = pickedScene(overTimeBox);
	// A picker still open holds the last pick already: each pick is the row's at once.
	rules.segments = model->pickedRules();
	rules.cues = cues->cues();
	automation->setRules(rules);
	accept();
}

} // namespace qel
