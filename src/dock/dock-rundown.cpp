// SPDX-License-Identifier: GPL-2.0-or-later
#include "dock/dock-rundown.hpp"

#include "common/qt-text.hpp"

#include <algorithm>

namespace qel {

namespace {

// Before the live segment's title, so it stands out without colour too.
const QString liveMark = QStringLiteral("\u25B6 ");

using Place = DockRundownModel::Place;

Place placeOf(int row, int live)
{
	return live < 0 || row > live ? Place::Coming : row == live ? Place::Live : Place::Done;
}

} // namespace

DockRundownModel::DockRundownModel(QObject *parent) : QAbstractListModel(parent) {}

void DockRundownModel::setSegments(const std::vector<Segment> &segments)
{
	// The first live segment is the one on air, as the dock's title says.
	const auto onAir = std::find_if(segments.begin(), segments.end(), [](const Segment &s) { return s.live; });
	const int newLive = onAir == segments.end() ? -1 : int(onAir - segments.begin());
	const bool sameSegments = segments.size() == rows.size() &&
				  std::equal(segments.begin(), segments.end(), rows.begin(),
					     [](const Segment &s, const Row &r) { return s.id == r.id; });
	if (!sameSegments) {
		// Segments came, went or moved: rare, and cheap for a list view
		// with rows of one height.
		beginResetModel();
		rows.clear();
		rows.reserve(segments.size());
		for (size_t i = 0; i < segments.size(); ++i) {
			rows.push_back({segments[i].id, segments[i].title, placeOf(int(i), newLive)});
		}
		live = newLive;
		endResetModel();
		return;
	}
	// The same segments: only the rows whose title or place changed, in runs.
	const auto changed = [&](int i) {
		const Row &old = rows[size_t(i)];
		return old.place != placeOf(i, newLive) || old.title != segments[size_t(i)].title;
	};
	const int count = int(rows.size());
	int row = 0;
	while (row < count) {
		if (!changed(row)) {
			++row;
			continue;
		}
		const int first = row;
		while (row < count && changed(row)) {
			rows[size_t(row)].title = segments[size_t(row)].title;
			rows[size_t(row)].place = placeOf(row, newLive);
			++row;
		}
		emit dataChanged(index(first), index(row - 1));
	}
	live = newLive;
}

void DockRundownModel::setDoneColour(const QColor &colour)
{
	if (colour == doneColour) {
		return;
	}
	doneColour = colour;
	if (!rows.empty()) {
		emit dataChanged(index(0), index(int(rows.size()) - 1), {Qt::ForegroundRole});
	}
}

int DockRundownModel::rowCount(const QModelIndex &parent) const
{
	return parent.isValid() ? 0 : int(rows.size());
}

QVariant DockRundownModel::data(const QModelIndex &index, int role) const
{
	if (!index.isValid() || index.row() >= int(rows.size())) {
		return {};
	}
	const Row &row = rows[size_t(index.row())];
	switch (role) {
	case Qt::DisplayRole:
		return row.place == Place::Live ? liveMark + qtext(row.title) : qtext(row.title);
	case Qt::ToolTipRole:
		return qtext(row.title);
	case Qt::ForegroundRole:
		return row.place == Place::Done && doneColour.isValid() ? QVariant(doneColour) : QVariant();
	case PlaceRole:
		return int(row.place);
	case SegmentIdRole:
		return qtext(row.id);
	default:
		return {};
	}
}

} // namespace qel
