// SPDX-License-Identifier: GPL-2.0-or-later
#include "automation/automation-scene-picker.hpp"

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
