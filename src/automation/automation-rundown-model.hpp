// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "automation/automation-rules.hpp"

#include <QAbstractTableModel>
#include <QString>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qel {

// What a scene picker shows for choice among scenes: "No change", the
// scene's current name, or the name of a scene that is gone, marked missing.
QString sceneChoiceText(const SceneChoice &choice, const std::vector<SceneRef> &scenes);

// The rows of the automation dialog: today's rundown in its order, then the
// segments that the rules name and the rundown lacks (their title greyed),
// each with the scene picked for it so far, and the live segment marked. A
// rundown with the same segments in the same order changes only the rows
// whose text or mark changed, so a long rundown costs a poll next to
// nothing; the picks outlive any rundown.
class RundownModel : public QAbstractTableModel {
	Q_OBJECT

public:
	enum Column { TitleColumn = 0, SceneColumn = 1, ColumnCount = 2 };
	// On every cell: the row's segment id.
	static constexpr int SegmentIdRole = Qt::UserRole;
	// On the scene cell: the SceneChoice picked (empty: no change). Qt::EditRole
	// carries the same and takes a new one.
	static constexpr int ChoiceRole = Qt::UserRole + 1;
	// On every cell: whether the row's segment is live (bool).
	static constexpr int LiveRole = Qt::UserRole + 2;

	// The picks start as original's rules; scenes are the collection's.
	RundownModel(const AutomationRules &original, std::vector<SceneRef> scenes, QObject *parent = nullptr);

	using Rundown = std::vector<std::pair<std::string, std::string>>; // (id, title) in order

	// Today's rundown, with no id twice and none empty, and the id of the
	// segment live in it (empty: none).
	void setRundown(Rundown now, std::string liveId = {});
	const Rundown &rundown() const { return today; }
	const std::string &liveSegment() const { return live; }

	const std::vector<SceneRef> &scenes() const { return sceneList; }
	// The rules as picked: today's rundown in its order, then the original
	// rules the rundown lacks, each with a scene.
	std::vector<SegmentRule> pickedRules() const;

	int rowCount(const QModelIndex &parent = {}) const override;
	int columnCount(const QModelIndex &parent = {}) const override;
	QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
	bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
	Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
	struct Row {
		std::string id;
		QString label;
		bool absent = false; // named by a rule, not in today's rundown
		bool live = false;
		bool operator==(const Row &) const = default;
	};
	std::vector<Row> rowsFor(const Rundown &rundown) const;
	bool holds(const QModelIndex &index) const;

	AutomationRules original;
	std::vector<SceneRef> sceneList;
	Rundown today;
	std::string live;
	std::vector<Row> rows;
	// The scene picked for each segment so far; an empty choice is no change.
	std::map<std::string, SceneChoice> chosen;
};

} // namespace qel

Q_DECLARE_METATYPE(qel::SceneChoice)
