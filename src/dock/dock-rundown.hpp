// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "client/snapshot.hpp"

#include <QAbstractListModel>
#include <QColor>

#include <string>
#include <vector>

namespace qel {

// The whole rundown for the dock, one row a segment in the service's order:
// the segments before the live one are done (drawn dimmed), the live one is
// marked and bold. A rundown with the same segments in the same order changes
// only the rows whose title or place changed, so a poll of a long rundown
// costs next to nothing; the view draws only the rows in sight.
class DockRundownModel : public QAbstractListModel {
	Q_OBJECT

public:
	enum class Place { Done, Live, Coming };
	// On every row: its Place, as an int.
	static constexpr int PlaceRole = Qt::UserRole;
	// On every row: the segment's id.
	static constexpr int SegmentIdRole = Qt::UserRole + 1;

	explicit DockRundownModel(QObject *parent = nullptr);

	void setSegments(const std::vector<Segment> &segments);
	// The colour of done rows; the others keep the view's text colour.
	void setDoneColour(const QColor &colour);
	// The live row, or -1.
	int liveRow() const { return live; }

	int rowCount(const QModelIndex &parent = {}) const override;
	QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
	struct Row {
		std::string id;
		std::string title;
		Place place = Place::Coming;
	};

	std::vector<Row> rows;
	int live = -1;
	QColor doneColour;
};

} // namespace qel
