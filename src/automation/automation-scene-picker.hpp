// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "automation/automation-rules.hpp"

#include <QStyledItemDelegate>

#include <vector>

class QComboBox;

namespace qel {

// Fills box with "No change", the collection's scenes and, when choice names
// a scene that is gone, that scene marked missing, and selects choice.
void fillScenePicker(QComboBox *box, const SceneChoice &choice, const std::vector<SceneRef> &scenes);
// The choice box shows; empty for "No change".
SceneChoice pickedScene(const QComboBox *box);

// The scene column of the automation dialog's rundown: each cell is drawn as
// a closed scene picker in the theme's look, and only the cell being edited
// has a real one, so a rundown of a thousand segments costs no thousand
// widgets. A pick is the row's pick at once (nothing is saved before Save).
class ScenePickerDelegate : public QStyledItemDelegate {
	Q_OBJECT

public:
	explicit ScenePickerDelegate(QWidget *view);
	~ScenePickerDelegate() override;

	// The height of a row that holds a picker.
	int rowHeight() const;

	void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
	QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
	QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
			      const QModelIndex &index) const override;
	void setEditorData(QWidget *editor, const QModelIndex &index) const override;
	void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
	void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
				  const QModelIndex &index) const override;

private:
	// Never shown: lends the theme's style sheet for a combo box to the
	// cells drawn as one.
	QComboBox *look;
};

} // namespace qel
