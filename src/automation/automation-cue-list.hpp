// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "automation/automation-rules.hpp"

#include <QHash>
#include <QString>
#include <QWidget>

#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QPushButton;
class QStandardItemModel;
class QTableWidget;

namespace qel {

// The automation dialog's Cues: one row per cue with its When, Segment (any,
// or one of the rundown's), Do, and the scene and source it names, picked
// from the collection; rows are added and removed here and kept until the
// dialog saves. A scene or source that is gone shows as missing and stays
// picked. At most maxCues rows.
class CueList : public QWidget {
	Q_OBJECT

public:
	using Rundown = std::vector<std::pair<std::string, std::string>>; // (id, title) in order

	CueList(const std::vector<Cue> &cues, std::vector<SceneRef> scenes, std::vector<SceneRef> sources,
		Rundown rundown, QWidget *parent = nullptr);

	// The cues as the rows stand, in their order; a row that lacks what its
	// action needs (a scene to switch to, a source) is left out.
	std::vector<Cue> cues() const;

	QTableWidget *table() const { return view; }
	// Appends a row (a "show" cue at warning, for any segment); none past maxCues.
	void addRow();
	// Removes the current row, if any.
	void removeCurrentRow();

private:
	enum Column { WhenColumn = 0, SegmentColumn, ActionColumn, SceneColumn, SourceColumn, ColumnCount };
	void insertRow(const Cue &cue);
	// The scene and source pickers as far as the row's action uses them.
	void fitPickers(int row);
	QComboBox *box(int row, Column column) const;
	void updateButtons();
	// Appends a segment to the list every Segment picker shows.
	void addSegment(const QString &id, const QString &title);

	std::vector<SceneRef> sceneList;
	std::vector<SceneRef> sourceList;
	QStandardItemModel *segments;
	QHash<QString, int> segmentRows; // the row of each segment id in segments
	QTableWidget *view = nullptr;
	QPushButton *addButton = nullptr;
	QPushButton *removeButton = nullptr;
};

} // namespace qel
