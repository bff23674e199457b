// SPDX-License-Identifier: GPL-2.0-or-later
#include "automation/automation-rundown-model.hpp"

#include "common/module-text.hpp"

#include <QFont>

#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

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

} // namespace

RundownModel::RundownModel(const AutomationRules &original, std::vector<SceneRef> scenes, QObject *parent)
	: QAbstractTableModel(parent),
	  original(original),
	  sceneList(std::move(scenes))
{
	for (const SegmentRule &rule : original.segments) {
		chosen[rule.segmentId] = rule.scene;
	}
	rows = rowsFor(today);
}

std::vector<RundownModel::Row> RundownModel::rowsFor(const Rundown &rundown) const
{
	// Today's rundown in its order, then the rules it lacks.
	std::vector<std::pair<std::string_view, std::string_view>> shown;
	shown.reserve(rundown.size());
	std::unordered_set<std::string_view> inRundown;
	inRundown.reserve(rundown.size());
	for (const auto &[id, title] : rundown) {
		shown.emplace_back(id, title);
		inRundown.insert(id);
	}
	for (const auto &[id, choice] : chosen) {
		if (!inRundown.count(id) && !choice.empty()) {
			const SegmentRule *rule = original.ruleFor(id);
			shown.emplace_back(id, rule ? std::string_view(rule->title) : std::string_view());
		}
	}
	std::unordered_map<std::string_view, int> titleCount;
	titleCount.reserve(shown.size());
	for (const auto &[id, title] : shown) {
		++titleCount[title];
	}

	std::vector<Row> out;
	out.reserve(shown.size());
	for (size_t i = 0; i < shown.size(); ++i) {
		const auto [id, title] = shown[i];
		// Repeated or empty titles carry the id, so each row is one segment.
		Row row;
		row.id = std::string(id);
		row.absent = i >= rundown.size();
		row.live = !row.absent && !live.empty() && id == live;
		row.label = QString::fromUtf8(title.data(), qsizetype(title.size()));
		if (title.empty()) {
			row.label = qtext(row.id);
		} else if (titleCount[title] > 1) {
			row.label += QStringLiteral(" (") + qtext(row.id) + QLatin1Char(')');
		}
		if (row.absent) {
			row.label += QLatin1Char(' ') + text("Automation.NotInRundown");
		}
		out.push_back(std::move(row));
	}
	return out;
}

void RundownModel::setRundown(Rundown now, std::string liveId)
{
	if (now == today && liveId == live) {
		return;
	}
	today = std::move(now);
	live = std::move(liveId);
	std::vector<Row> next = rowsFor(today);
	const bool sameSegments = next.size() == rows.size() &&
				  std::equal(next.begin(), next.end(), rows.begin(),
					     [](const Row &a, const Row &b) { return a.id == b.id; });
	if (!sameSegments) {
		// Segments came, went or moved: rare, and cheap for a view without a
		// widget per row.
		beginResetModel();
		rows = std::move(next);
		endResetModel();
		return;
	}
	// The same segments: only the rows whose text or mark changed, in runs.
	const int count = int(rows.size());
	int row = 0;
	while (row < count) {
		if (rows[size_t(row)] == next[size_t(row)]) {
			++row;
			continue;
		}
		const int first = row;
		while (row < count && !(rows[size_t(row)] == next[size_t(row)])) {
			rows[size_t(row)] = std::move(next[size_t(row)]);
			++row;
		}
		emit dataChanged(index(first, TitleColumn), index(row - 1, TitleColumn),
				 {Qt::DisplayRole, Qt::ToolTipRole, Qt::FontRole, Qt::AccessibleTextRole, LiveRole});
	}
}

std::vector<SegmentRule> RundownModel::pickedRules() const
{
	std::vector<SegmentRule> out;
	std::set<std::string> done;
	auto add = [&](const std::string &id, const std::string &title) {
		const auto it = chosen.find(id);
		if (it != chosen.end() && !it->second.empty() && done.insert(id).second) {
			out.push_back({id, title, it->second});
		}
	};
	for (const auto &[id, title] : today) {
		add(id, title);
	}
	for (const SegmentRule &rule : original.segments) {
		add(rule.segmentId, rule.title);
	}
	return out;
}

QString sceneChoiceText(const SceneChoice &choice, const std::vector<SceneRef> &scenes)
{
	if (choice.empty()) {
		return text("Automation.NoChange");
	}
	if (const SceneRef *scene = findScene(choice, scenes)) {
		return qtext(scene->name);
	}
	// A scene that is gone stays visible, so the operator sees the rule.
	return text("Automation.Missing").replace(QLatin1String("%1"), qtext(choice.name));
}

bool RundownModel::holds(const QModelIndex &index) const
{
	// Quietly: views ask about invalid indexes as a matter of course.
	return index.isValid() && index.model() == this && size_t(index.row()) < rows.size() &&
	       index.column() < ColumnCount;
}

int RundownModel::rowCount(const QModelIndex &parent) const
{
	return parent.isValid() ? 0 : int(rows.size());
}

int RundownModel::columnCount(const QModelIndex &parent) const
{
	return parent.isValid() ? 0 : ColumnCount;
}

QVariant RundownModel::data(const QModelIndex &index, int role) const
{
	if (!holds(index)) {
		return {};
	}
	const Row &row = rows[size_t(index.row())];
	if (role == SegmentIdRole) {
		return qtext(row.id);
	}
	if (role == LiveRole) {
		return row.live;
	}
	if (index.column() == TitleColumn) {
		switch (role) {
		case Qt::DisplayRole:
			return row.label;
		// A long title is cut short in its cell; the tip shows it whole. The
		// live mark is said in words too, not by its look alone.
		case Qt::ToolTipRole:
		case Qt::AccessibleTextRole:
			return row.live ? text("Automation.Live").replace(QLatin1String("%1"), row.label) : row.label;
		case Qt::FontRole:
			if (row.live) {
				QFont bold;
				bold.setBold(true);
				return bold;
			}
			return {};
		default:
			return {};
		}
	}
	const auto it = chosen.find(row.id);
	const SceneChoice choice = it == chosen.end() ? SceneChoice{} : it->second;
	switch (role) {
	case Qt::DisplayRole:
		return sceneChoiceText(choice, sceneList);
	case Qt::EditRole:
	case ChoiceRole:
		return QVariant::fromValue(choice);
	default:
		return {};
	}
}

bool RundownModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
	if (role != Qt::EditRole || index.column() != SceneColumn || !value.canConvert<SceneChoice>() ||
	    !holds(index)) {
		return false;
	}
	SceneChoice &choice = chosen[rows[size_t(index.row())].id];
	const SceneChoice picked = value.value<SceneChoice>();
	if (choice != picked) {
		choice = picked;
		emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole, ChoiceRole});
	}
	return true;
}

Qt::ItemFlags RundownModel::flags(const QModelIndex &index) const
{
	if (!holds(index)) {
		return Qt::NoItemFlags;
	}
	if (index.column() == SceneColumn) {
		return Qt::ItemIsEnabled | Qt::ItemIsEditable;
	}
	// A segment that today's rundown lacks is greyed; its scene can still be
	// set to "No change".
	return rows[size_t(index.row())].absent ? Qt::NoItemFlags : Qt::ItemIsEnabled;
}

} // namespace qel
