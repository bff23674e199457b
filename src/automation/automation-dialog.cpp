// SPDX-License-Identifier: GPL-2.0-or-later
#include "automation/automation-dialog.hpp"

#include "automation/automation.hpp"
#include "client/client.hpp"
#include "common/module-text.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <set>

namespace qel {

namespace {

QString text(const char *key)
{
	return QString::fromUtf8(moduleText(key));
}

QString qtext(const std::string &value)
{
	return QString::fromStdString(value);
}

// Segment titles and scene names come from the service and the operator:
// plain text, never HTML.
QLabel *makeLabel(const QString &value, QWidget *parent)
{
	auto *label = new QLabel(value, parent);
	label->setTextFormat(Qt::PlainText);
	return label;
}

constexpr int uuidRole = Qt::UserRole;
constexpr int nameRole = Qt::UserRole + 1;

SceneChoice choiceOf(const QComboBox *box)
{
	return {box->currentData(nameRole).toString().toStdString(),
		box->currentData(uuidRole).toString().toStdString()};
}

} // namespace

AutomationDialog::AutomationDialog(Automation *automation, Client *client, std::vector<SceneRef> scenes,
				   QWidget *parent)
	: QDialog(parent),
	  automation(automation),
	  client(client),
	  scenes(std::move(scenes))
{
	setObjectName(QStringLiteral("automationDialog"));
	setWindowTitle(text("Automation.Title"));
	original = automation->rules();
	resolveScenes(original, this->scenes);
	for (const SegmentRule &rule : original.segments) {
		chosen[rule.segmentId] = rule.scene;
	}

	auto *layout = new QVBoxLayout(this);
	auto *hint = makeLabel(text("Automation.Hint"), this);
	hint->setWordWrap(true);
	layout->addWidget(hint);

	noRundownLabel = makeLabel(text("Automation.NoRundown"), this);
	noRundownLabel->setObjectName(QStringLiteral("noRundownLabel"));
	layout->addWidget(noRundownLabel);

	// A long rundown scrolls; the rest of the dialog stays in view.
	auto *scroll = new QScrollArea(this);
	scroll->setWidgetResizable(true);
	scroll->setFrameShape(QFrame::NoFrame);
	auto *rowsHolder = new QWidget(scroll);
	rows = new QGridLayout(rowsHolder);
	rows->setContentsMargins(0, 0, 0, 0);
	rows->setColumnStretch(0, 1);
	rows->setColumnStretch(1, 1);
	scroll->setWidget(rowsHolder);
	layout->addWidget(scroll, 1);

	// The same two columns as the segments' rows, so the pickers line up.
	auto *form = new QGridLayout();
	form->setColumnStretch(0, 1);
	form->setColumnStretch(1, 1);
	overTimeBox = makeScenePicker(original.overTime);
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

	takeRundown();
	resize(480, 520);
}

void AutomationDialog::takeRundown()
{
	const std::shared_ptr<const Snapshot> snapshot = client->snapshot();
	// While the service is away the rows stay as they are.
	if (!snapshot->connected) {
		if (rows->isEmpty()) {
			rebuildRows();
		}
		return;
	}
	std::vector<std::pair<std::string, std::string>> now;
	std::set<std::string> seen;
	for (const Segment &segment : snapshot->segments) {
		// A segment without an id cannot be told apart from the next rundown's.
		if (!segment.id.empty() && seen.insert(segment.id).second) {
			now.emplace_back(segment.id, segment.title);
		}
	}
	if (now != rundown || rows->isEmpty()) {
		rundown = std::move(now);
		rebuildRows();
	}
}

QComboBox *AutomationDialog::makeScenePicker(const SceneChoice &choice)
{
	auto *box = new QComboBox(this);
	box->addItem(text("Automation.NoChange"));
	int selected = 0;
	const SceneRef *current = findScene(choice, scenes);
	for (const SceneRef &scene : scenes) {
		box->addItem(qtext(scene.name));
		box->setItemData(box->count() - 1, qtext(scene.uuid), uuidRole);
		box->setItemData(box->count() - 1, qtext(scene.name), nameRole);
		if (current == &scene) {
			selected = box->count() - 1;
		}
	}
	// A scene that is gone stays visible, so the operator sees the rule.
	if (!choice.empty() && !current) {
		box->addItem(text("Automation.Missing").replace(QLatin1String("%1"), qtext(choice.name)));
		box->setItemData(box->count() - 1, qtext(choice.uuid), uuidRole);
		box->setItemData(box->count() - 1, qtext(choice.name), nameRole);
		selected = box->count() - 1;
	}
	box->setCurrentIndex(selected);
	return box;
}

void AutomationDialog::rebuildRows()
{
	while (QLayoutItem *item = rows->takeAt(0)) {
		delete item->widget();
		delete item;
	}
	noRundownLabel->setVisible(rundown.empty());

	// Today's rundown in its order, then the rules it lacks.
	std::vector<std::pair<std::string, std::string>> shown = rundown;
	std::set<std::string> inRundown;
	for (const auto &[id, title] : rundown) {
		inRundown.insert(id);
	}
	for (const auto &[id, choice] : chosen) {
		if (!inRundown.count(id) && !choice.empty()) {
			const SegmentRule *rule = original.ruleFor(id);
			shown.emplace_back(id, rule ? rule->title : std::string());
		}
	}
	std::map<std::string, int> titleCount;
	for (const auto &[id, title] : shown) {
		++titleCount[title];
	}

	int row = 0;
	for (const auto &[id, title] : shown) {
		// Repeated or empty titles carry the id, so each row is one segment.
		QString label = qtext(title);
		if (title.empty()) {
			label = qtext(id);
		} else if (titleCount[title] > 1) {
			label += QStringLiteral(" (") + qtext(id) + QLatin1Char(')');
		}
		const bool absent = !inRundown.count(id);
		if (absent) {
			label += QLatin1Char(' ') + text("Automation.NotInRundown");
		}
		auto *titleLabel = makeLabel(label, rows->parentWidget());
		titleLabel->setObjectName(QStringLiteral("title:") + qtext(id));
		titleLabel->setWordWrap(true);
		titleLabel->setEnabled(!absent);
		const auto it = chosen.find(id);
		QComboBox *picker = makeScenePicker(it == chosen.end() ? SceneChoice{} : it->second);
		picker->setParent(rows->parentWidget());
		picker->setObjectName(QStringLiteral("scene:") + qtext(id));
		connect(picker, &QComboBox::currentIndexChanged, this,
			[this, id, picker] { chosen[id] = choiceOf(picker); });
		rows->addWidget(titleLabel, row, 0);
		rows->addWidget(picker, row, 1);
		++row;
	}
	rows->setRowStretch(row, 1);
}

void AutomationDialog::save()
{
	AutomationRules rules;
	rules.enabled = followBox->isChecked();
	rules.target = targetBox->currentIndex() == 1 ? AutomationTarget::Preview : AutomationTarget::Program;
	rules.overTime = choiceOf(overTimeBox);
	std::set<std::string> done;
	auto add = [&](const std::string &id, const std::string &title) {
		const auto it = chosen.find(id);
		if (it != chosen.end() && !it->second.empty() && done.insert(id).second) {
			rules.segments.push_back({id, title, it->second});
		}
	};
	for (const auto &[id, title] : rundown) {
		add(id, title);
	}
	for (const SegmentRule &rule : original.segments) {
		add(rule.segmentId, rule.title);
	}
	automation->setRules(rules);
	accept();
}

} // namespace qel
