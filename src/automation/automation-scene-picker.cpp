// SPDX-License-Identifier: GPL-2.0-or-later
#include "automation/automation-scene-picker.hpp"

#include "automation/automation-focus-ring.hpp"
#include "automation/automation-rundown-model.hpp"
#include "common/module-text.hpp"

#include <QComboBox>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionComboBox>

namespace qel {

namespace {

constexpr int uuidRole = Qt::UserRole;
constexpr int nameRole = Qt::UserRole + 1;

QString qtext(const std::string &value)
{
	return QString::fromStdString(value);
}

void addChoice(QComboBox *box, const QString &label, const SceneChoice &choice)
{
	box->addItem(label);
	box->setItemData(box->count() - 1, qtext(choice.uuid), uuidRole);
	box->setItemData(box->count() - 1, qtext(choice.name), nameRole);
}

// The item of box that stands for choice, or -1.
int itemOf(const QComboBox *box, const SceneChoice &choice)
{
	for (int i = 0; i < box->count(); ++i) {
		if (box->itemData(i, nameRole).toString().toStdString() == choice.name &&
		    box->itemData(i, uuidRole).toString().toStdString() == choice.uuid) {
			return i;
		}
	}
	return -1;
}

} // namespace

void fillScenePicker(QComboBox *box, const SceneChoice &choice, const std::vector<SceneRef> &scenes)
{
	box->clear();
	addChoice(box, sceneChoiceText({}, scenes), {});
	int selected = 0;
	const SceneRef *current = findScene(choice, scenes);
	for (const SceneRef &scene : scenes) {
		addChoice(box, qtext(scene.name), {scene.name, scene.uuid});
		if (current == &scene) {
			selected = box->count() - 1;
		}
	}
	// A scene that is gone stays visible, so the operator sees the rule.
	if (!choice.empty() && !current) {
		addChoice(box, sceneChoiceText(choice, scenes), choice);
		selected = box->count() - 1;
	}
	box->setCurrentIndex(selected);
}

SceneChoice pickedScene(const QComboBox *box)
{
	return {box->currentData(nameRole).toString().toStdString(),
		box->currentData(uuidRole).toString().toStdString()};
}

ScenePickerDelegate::ScenePickerDelegate(QWidget *view) : QStyledItemDelegate(view), look(new QComboBox(view))
{
	look->setObjectName(QStringLiteral("scenePickerLook"));
	look->setVisible(false);
	look->setFocusPolicy(Qt::NoFocus);
	look->addItem(QString::fromUtf8(moduleText("Automation.NoChange")));
}

ScenePickerDelegate::~ScenePickerDelegate() = default;

int ScenePickerDelegate::rowHeight() const
{
	return look->sizeHint().height() + 2;
}

void ScenePickerDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
	if (index.column() != RundownModel::SceneColumn) {
		if (index.data(RundownModel::LiveRole).toBool()) {
			// The live segment: a tint across its title and a bar at its
			// start in the colour that marks focus, bold text on top. The
			// tint stays faint, so the title keeps its contrast.
			const QColor mark = focusColour(option.palette);
			QColor tint = mark;
			tint.setAlphaF(0.15f);
			painter->fillRect(option.rect, tint);
			const int bar = focusRingWidth * 2;
			painter->fillRect(option.direction == Qt::RightToLeft
						  ? QRect(option.rect.right() - bar + 1, option.rect.top(), bar,
							  option.rect.height())
						  : QRect(option.rect.left(), option.rect.top(), bar,
							  option.rect.height()),
					  mark);
			QStyleOptionViewItem shifted = option;
			shifted.rect.adjust(option.direction == Qt::RightToLeft ? 0 : bar + 2, 0,
					    option.direction == Qt::RightToLeft ? -(bar + 2) : 0, 0);
			QStyledItemDelegate::paint(painter, shifted, index);
			return;
		}
		QStyledItemDelegate::paint(painter, option, index);
		return;
	}
	QStyleOptionComboBox box;
	box.initFrom(look);
	box.rect = option.rect.adjusted(1, 1, -1, -1);
	box.state = option.state &
		    (QStyle::State_Enabled | QStyle::State_MouseOver | QStyle::State_HasFocus | QStyle::State_Active);
	box.palette = option.palette;
	box.direction = option.direction;
	box.frame = true;
	box.editable = false;
	QStyle *style = look->style();
	const QRect field = style->subControlRect(QStyle::CC_ComboBox, &box, QStyle::SC_ComboBoxEditField, look);
	box.currentText =
		option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, field.width());
	painter->save();
	style->drawComplexControl(QStyle::CC_ComboBox, &box, painter, look);
	style->drawControl(QStyle::CE_ComboBoxLabel, &box, painter, look);
	// The theme's own sign of focus on a picker may be a shade; the
	// keyboard's place in the rundown must show in any theme.
	if (option.state.testFlag(QStyle::State_HasFocus)) {
		drawFocusRing(painter, option.rect, focusColour(option.palette));
	}
	painter->restore();
}

QSize ScenePickerDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
	QSize size = QStyledItemDelegate::sizeHint(option, index);
	size.setHeight(std::max(size.height(), rowHeight()));
	return size;
}

QWidget *ScenePickerDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
					   const QModelIndex &index) const
{
	const auto *model = qobject_cast<const RundownModel *>(index.model());
	if (!model || index.column() != RundownModel::SceneColumn) {
		return nullptr;
	}
	auto *box = new QComboBox(parent);
	box->setObjectName(QStringLiteral("scene:") + index.data(RundownModel::SegmentIdRole).toString());
	fillScenePicker(box, index.data(RundownModel::ChoiceRole).value<SceneChoice>(), model->scenes());
	auto *self = const_cast<ScenePickerDelegate *>(this);
	connect(box, &QComboBox::currentIndexChanged, self, [self, box](int item) {
		// -1 only while the list is emptied, which is no pick.
		if (item >= 0) {
			emit self->commitData(box);
		}
	});
	// A pick from the open list is done with: the cell goes back to its look.
	connect(box, &QComboBox::activated, self, [self, box] { emit self->closeEditor(box); });
	return box;
}

void ScenePickerDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
	auto *box = qobject_cast<QComboBox *>(editor);
	const auto *model = qobject_cast<const RundownModel *>(index.model());
	if (!box || !model) {
		return;
	}
	// Called again for every change of the row, the editor's own pick
	// included: the list is made anew only when it lacks the choice.
	const SceneChoice choice = index.data(RundownModel::ChoiceRole).value<SceneChoice>();
	if (pickedScene(box) == choice) {
		return;
	}
	const QSignalBlocker quiet(box);
	const int item = itemOf(box, choice);
	if (item >= 0) {
		box->setCurrentIndex(item);
	} else {
		fillScenePicker(box, choice, model->scenes());
	}
}

void ScenePickerDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
	if (auto *box = qobject_cast<QComboBox *>(editor)) {
		model->setData(index, QVariant::fromValue(pickedScene(box)), Qt::EditRole);
	}
}

void ScenePickerDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
					       const QModelIndex &) const
{
	editor->setGeometry(option.rect);
}

} // namespace qel
