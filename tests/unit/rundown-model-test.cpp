// SPDX-License-Identifier: GPL-2.0-or-later
// The automation dialog's rows as a model, without a view: which rows today's
// rundown and the rules make, what each says, which rows a new rundown
// changes, and the picks made meanwhile. Qt's own model checker watches
// every change. No locale is loaded: texts read as their keys.
#include "automation/automation-rundown-model.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QFont>
#include <QSignalSpy>

#include <set>
#include <string>
#include <vector>

using qel::AutomationRules;
using qel::RundownModel;
using qel::SceneChoice;
using qel::SceneRef;

namespace {

// The scenes handed to each model in these tests. A rule's scene is looked up here: {"Old name",
// "uuid-slides"} shows as "Slides" because the id matches, while "uuid-deleted" matches neither
// entry and shows as missing.
const std::vector<SceneRef> scenes = {{"Camera", "uuid-camera"}, {"Slides", "uuid-slides"}};
const SceneChoice camera{"Camera", "uuid-camera"};
const SceneChoice slides{"Slides", "uuid-slides"};

// One row as the view reads it: id, title cell, greyed, scene cell.
struct Shown {
	std::string id;
	std::string title;
	bool greyed = false;
	std::string scene;
	bool operator==(const Shown &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Shown.
// Without it a failed comparison would print the rows as raw bytes.
void PrintTo(const Shown &s, std::ostream *out)
{
	*out << "{" << s.id << ", \"" << s.title << "\", " << (s.greyed ? "greyed" : "") << ", " << s.scene << "}";
}

// Reads the model only through indexes, roles and flags, the way a view does, so two models
// compare equal when a user would see the same rows. Greyed means that the title cell lacks
// ItemIsEnabled; the scene cell's flags are not looked at.
std::vector<Shown> shown(const RundownModel &model)
{
	std::vector<Shown> out;
	for (int row = 0; row < model.rowCount(); ++row) {
		const QModelIndex title = model.index(row, RundownModel::TitleColumn);
		const QModelIndex scene = model.index(row, RundownModel::SceneColumn);
		out.push_back({title.data(RundownModel::SegmentIdRole).toString().toStdString(),
			       title.data().toString().toStdString(), !title.flags().testFlag(Qt::ItemIsEnabled),
			       scene.data().toString().toStdString()});
	}
	return out;
}

AutomationRules rulesOf(std::vector<qel::SegmentRule> segments)
{
	AutomationRules rules;
	rules.segments = std::move(segments);
	return rules;
}

// A model with Qt's checker attached, which aborts on any inconsistent signal.
struct Checked {
	// The rules go in with the constructor, but the rundown only once the tester is attached, so
	// that the first setRundown is watched as well. It names no live segment, so no row is marked
	// yet.
	Checked(const AutomationRules &rules, RundownModel::Rundown rundown)
		: model(rules, scenes),
		  tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal)
	{
		model.setRundown(std::move(rundown));
	}
	// Must stay declared before the tester: members are built in this order and destroyed in
	// reverse, so the tester's pointer to the model is good for the tester's whole life.
	RundownModel model;
	QAbstractItemModelTester tester;
};

// Rows come in two blocks, the rundown in its own order and then the rules whose segment it lacks,
// sorted by id: rules s9 and s2 come out as s2, s9. In the case of the twins, a, c and the rule
// "gone" share the title "Q&A", so each gets its id in brackets, while b has no title and shows
// its bare id.
TEST(RundownModel, RowsAreTodaysRundownThenTheRulesItLacks)
{
	const struct {
		const char *what;
		std::vector<qel::SegmentRule> rules;
		RundownModel::Rundown rundown;
		std::vector<Shown> rows;
	} cases[] = {
		{"no rundown: only the rules, greyed, in the order of their ids",
		 {{"s9", "Panel", camera}, {"s2", "Keynote", slides}},
		 {},
		 {{"s2", "Keynote Automation.NotInRundown", true, "Slides"},
		  {"s9", "Panel Automation.NotInRundown", true, "Camera"}}},
		{"the rundown in its order, each with its pick or no change",
		 {{"s2", "Old title", slides}},
		 {{"s3", "Panel"}, {"s2", "Keynote"}},
		 {{"s3", "Panel", false, "Automation.NoChange"}, {"s2", "Keynote", false, "Slides"}}},
		{"twins and empty titles show the id; a rule's title counts as a twin too",
		 {{"gone", "Q&A", camera}},
		 {{"a", "Q&A"}, {"b", ""}, {"c", "Q&A"}},
		 {{"a", "Q&A (a)", false, "Automation.NoChange"},
		  {"b", "b", false, "Automation.NoChange"},
		  {"c", "Q&A (c)", false, "Automation.NoChange"},
		  {"gone", "Q&A (gone) Automation.NotInRundown", true, "Camera"}}},
		{"a rule whose scene is gone still shows it; one found by its id shows its new name",
		 {{"s1", "Welcome", {"Interview", "uuid-deleted"}}, {"s2", "Keynote", {"Old name", "uuid-slides"}}},
		 {{"s1", "Welcome"}, {"s2", "Keynote"}},
		 {{"s1", "Welcome", false, "Automation.Missing"}, {"s2", "Keynote", false, "Slides"}}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Checked checked(rulesOf(c.rules), c.rundown);
		EXPECT_EQ(shown(checked.model), c.rows);
	}
}

// As long as the ids and their order stay the same, the model has to report changes row by row;
// once a segment goes or moves, it has to reset instead. Making c and d both "Panel" changes row 2
// too, although its own title is the same, because its text gains the id.
TEST(RundownModel, ANewRundownSignalsOnlyTheRowsWhoseTextChanged)
{
	const RundownModel::Rundown start = {{"a", "Welcome"}, {"b", "Keynote"}, {"c", "Panel"}, {"d", "Q&A"}};
	const struct {
		const char *what;
		RundownModel::Rundown next;
		// Empty where reset is true, since a reset is expected to stand alone, without dataChanged
		// beside it.
		std::set<int> rows; // changed in place
		bool reset;
	} cases[] = {
		{"the same rundown", start, {}, false},
		{"one title", {{"a", "Welcome"}, {"b", "Keynote, late"}, {"c", "Panel"}, {"d", "Q&A"}}, {1}, false},
		{"two titles apart", {{"a", "Hello"}, {"b", "Keynote"}, {"c", "Panel"}, {"d", "Bye"}}, {0, 3}, false},
		{"a title becomes a twin: both rows",
		 {{"a", "Welcome"}, {"b", "Keynote"}, {"c", "Panel"}, {"d", "Panel"}},
		 {2, 3},
		 false},
		{"a segment goes", {{"a", "Welcome"}, {"c", "Panel"}, {"d", "Q&A"}}, {}, true},
		{"segments trade places", {{"b", "Keynote"}, {"a", "Welcome"}, {"c", "Panel"}, {"d", "Q&A"}}, {}, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Checked checked(rulesOf({{"a", "Welcome", camera}}), start);
		// The spies start after Checked has set the first rundown, so they count only what the
		// next setRundown emits.
		QSignalSpy changed(&checked.model, &QAbstractItemModel::dataChanged);
		QSignalSpy resets(&checked.model, &QAbstractItemModel::modelReset);
		checked.model.setRundown(c.next);
		std::set<int> rows;
		// One dataChanged may span several rows, from the top left index (argument 0) to the
		// bottom right one (argument 1), so each span is spread into single rows. For {0, 3}, one
		// lazy signal over rows 0 to 3 would add 1 and 2 and fail.
		for (const QList<QVariant> &signal : changed) {
			for (int row = signal.at(0).value<QModelIndex>().row();
			     row <= signal.at(1).value<QModelIndex>().row(); ++row) {
				rows.insert(row);
			}
		}
		EXPECT_EQ(rows, c.rows);
		EXPECT_EQ(resets.count(), c.reset ? 1 : 0);
		// The same as a model made afresh for the new rundown.
		Checked fresh(rulesOf({{"a", "Welcome", camera}}), c.next);
		EXPECT_EQ(shown(checked.model), shown(fresh.model));
	}
}

// The live segment's row is marked, and only it; as the show moves on, the
// rows it left and reached change, and nothing else does.
TEST(RundownModel, TheLiveRowIsMarkedAndTheMarkMovesRowByRow)
{
	const RundownModel::Rundown rundown = {{"a", "Welcome"}, {"b", "Keynote"}, {"c", "Panel"}, {"d", "Q&A"}};
	// Gives the ids of the marked rows and checks on the way that font and tooltip agree with
	// LiveRole in each row. An unmarked row must return no font at all, and its tooltip repeats
	// its text. The checks are EXPECTs because an ASSERT needs a function that returns void.
	const auto marked = [](const RundownModel &model) {
		std::vector<std::string> ids;
		for (int row = 0; row < model.rowCount(); ++row) {
			const QModelIndex title = model.index(row, RundownModel::TitleColumn);
			if (title.data(RundownModel::LiveRole).toBool()) {
				ids.push_back(title.data(RundownModel::SegmentIdRole).toString().toStdString());
				EXPECT_TRUE(title.data(Qt::FontRole).value<QFont>().bold());
				EXPECT_EQ(title.data(Qt::ToolTipRole).toString(), "Automation.Live");
			} else {
				EXPECT_FALSE(title.data(Qt::FontRole).isValid());
				EXPECT_EQ(title.data(Qt::ToolTipRole), title.data());
			}
		}
		return ids;
	};
	const struct {
		const char *what;
		RundownModel::Rundown next;
		std::string live;
		std::vector<std::string> marked;
		std::set<int> rows; // changed in place
	} cases[] = {
		{"the same live segment", rundown, "b", {"b"}, {}},
		{"the next one", rundown, "c", {"c"}, {1, 2}},
		{"back to the first", rundown, "a", {"a"}, {0, 1}},
		{"none live", rundown, "", {}, {1}},
		{"a live id the rundown lacks", rundown, "zz", {}, {1}},
		// A rule's segment that today's rundown lacks is never live.
		{"a live id only a rule names", rundown, "gone", {}, {1}},
		{"a title and the live segment at once",
		 {{"a", "Welcome"}, {"b", "Keynote"}, {"c", "Panel"}, {"d", "Q&A, last"}},
		 "d",
		 {"d"},
		 {1, 3}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// The rule for "gone" adds a greyed fifth row, row 4, below the four of the rundown. It
		// gives the case with the live id "gone" a row that could be marked by mistake.
		Checked checked(rulesOf({{"gone", "Yesterday", camera}}), rundown);
		// Puts the mark on b, row 1, before the spies exist. That is why row 1 is among the
		// changed rows in each case where the live segment is no longer b.
		checked.model.setRundown(rundown, "b");
		ASSERT_EQ(marked(checked.model), std::vector<std::string>{"b"});
		QSignalSpy changed(&checked.model, &QAbstractItemModel::dataChanged);
		QSignalSpy resets(&checked.model, &QAbstractItemModel::modelReset);
		checked.model.setRundown(c.next, c.live);
		std::set<int> rows;
		for (const QList<QVariant> &signal : changed) {
			for (int row = signal.at(0).value<QModelIndex>().row();
			     row <= signal.at(1).value<QModelIndex>().row(); ++row) {
				rows.insert(row);
			}
			// Argument 2 lists the changed roles. An empty list, by which Qt means that anything
			// may have changed, would fail here, and so would a signal that names the text roles
			// alone.
			EXPECT_TRUE(signal.at(2).value<QList<int>>().contains(RundownModel::LiveRole));
		}
		EXPECT_EQ(rows, c.rows);
		EXPECT_EQ(resets.count(), 0);
		EXPECT_EQ(marked(checked.model), c.marked);
	}
}

TEST(RundownModel, PicksOutliveTheRundownAndMakeTheRules)
{
	// The rows are a (0), b (1) and, as the rundown lacks it, the rule for old (2). The row
	// numbers used below rest on this order.
	Checked checked(rulesOf({{"old", "Yesterday", camera}, {"b", "Keynote", camera}}),
			{{"a", "Welcome"}, {"b", "Keynote"}});
	RundownModel &model = checked.model;
	ASSERT_EQ(model.rowCount(), 3);
	EXPECT_TRUE(model.setData(model.index(0, RundownModel::SceneColumn), QVariant::fromValue(slides)));
	// Only the scene column takes a pick; the title column has to refuse the same value and say so
	// by returning false.
	EXPECT_FALSE(model.setData(model.index(0, RundownModel::TitleColumn), QVariant::fromValue(slides)));
	EXPECT_EQ(model.index(0, RundownModel::SceneColumn).data().toString(), "Slides");
	// No change for yesterday's segment: its row stays until the rundown changes.
	EXPECT_TRUE(model.setData(model.index(2, RundownModel::SceneColumn), QVariant::fromValue(SceneChoice{})));
	model.setRundown({{"a", "Welcome"}, {"b", "Keynote"}});
	EXPECT_EQ(model.rowCount(), 3);
	// The rule for old is gone from the list, because a row whose pick is the empty SceneChoice
	// makes no rule, even while the row itself is still there.
	EXPECT_EQ((std::vector<qel::SegmentRule>{{"a", "Welcome", slides}, {"b", "Keynote", camera}}),
		  model.pickedRules());

	// b leaves the rundown and becomes a greyed row with its pick; a keeps its pick.
	model.setRundown({{"z", "Late addition"}, {"a", "Welcome"}});
	// Yesterday's row for old disappears with this new rundown, since it has no pick left to keep
	// it. The row for b stays because its pick would be lost otherwise.
	EXPECT_EQ(shown(model), (std::vector<Shown>{{"z", "Late addition", false, "Automation.NoChange"},
						    {"a", "Welcome", false, "Slides"},
						    {"b", "Keynote Automation.NotInRundown", true, "Camera"}}));
	// z is a row but has no pick, so it adds no rule. The rule for b keeps the title it last had
	// in a rundown.
	EXPECT_EQ((std::vector<qel::SegmentRule>{{"a", "Welcome", slides}, {"b", "Keynote", camera}}),
		  model.pickedRules());

	// b comes back at the end, where its greyed row already is: the row turns live in place.
	QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
	QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
	model.setRundown({{"z", "Late addition"}, {"a", "Welcome"}, {"b", "Keynote, moved"}});
	EXPECT_EQ(resets.count(), 0);
	// An ASSERT, because the next line reads the first signal and there would be none to read
	// after a failure.
	ASSERT_EQ(changed.count(), 1);
	EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 2);
	EXPECT_EQ(shown(model).back(), (Shown{"b", "Keynote, moved", false, "Camera"}));
	// The pick made under the old title now goes with the title from the newest rundown: the id
	// ties them together, not the text.
	EXPECT_EQ(model.pickedRules().back(), (qel::SegmentRule{"b", "Keynote, moved", camera}));
}

} // namespace
