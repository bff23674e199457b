// SPDX-License-Identifier: GPL-2.0-or-later
// Following the rundown in a real libobs with real scenes, against the
// bundled simulator: the rules saved and loaded with a scene collection,
// the switches a live show makes, and the dialog. OBS's front end is not
// here; a recording switcher stands in for its two calls.
#include "obs-harness.hpp"

#include "automation/automation-actions.hpp"
#include "automation/automation-cue-list.hpp"
#include "automation/automation-dialog.hpp"
#include "automation/automation-focus-ring.hpp"
#include "automation/automation-rundown-model.hpp"
#include "automation/automation.hpp"
#include "client/client.hpp"
#include "common/module-text.hpp"
#include "hostile-server.hpp"
#include "simulator.hpp"
#include "switchers.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <obs-nix-platform.h>
#include <obs.hpp>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

using qel::Automation;
using qel::AutomationRules;
using qel::AutomationTarget;
using qel::SceneChoice;
using qel::test::runFor;
using qel::test::waitUntil;

namespace {

qel::sim::Simulator *sim = nullptr;
qel::Client *client = nullptr;
Automation *automation = nullptr;
qel::test::RecordingSwitcher *switcher = nullptr;
std::vector<obs_scene_t *> scenes;

obs_source_t *scene(const char *name)
{
	for (obs_scene_t *s : scenes) {
		if (std::string(obs_source_get_name(obs_scene_get_source(s))) == name) {
			return obs_scene_get_source(s);
		}
	}
	return nullptr;
}

SceneChoice choice(const char *name)
{
	obs_source_t *source = scene(name);
	return {name, source ? obs_source_get_uuid(source) : ""};
}

std::string liveId()
{
	for (const qel::Segment &segment : client->snapshot()->segments) {
		if (segment.live) {
			return segment.id;
		}
	}
	return {};
}

// Moves the show on through the client, as the dock's Next does, and waits
// (bounded) until a snapshot shows the new segment live.
void press(const char *path, const char *expectLive)
{
	client->postCommand(QString::fromLatin1(path), {});
	ASSERT_TRUE(waitUntil([expectLive] { return liveId() == expectLive; }, 10000)) << "still " << liveId();
}

// Two more polls: whatever a snapshot could still fire has fired.
void settle()
{
	const auto seen = client->snapshot();
	ASSERT_TRUE(waitUntil([&seen] { return client->snapshot() != seen; }, 10000));
	const auto next = client->snapshot();
	ASSERT_TRUE(waitUntil([&next] { return client->snapshot() != next; }, 10000));
}

std::vector<std::string> ourLines(int level)
{
	std::vector<std::string> out;
	for (const auto &line : qel::test::logLines()) {
		if (line.level == level && line.text.rfind("[qel-for-obs] ", 0) == 0) {
			out.push_back(line.text);
		}
	}
	return out;
}

AutomationRules armedRules()
{
	AutomationRules rules;
	rules.enabled = true;
	rules.segments = {{"s1", "Welcome", choice("Camera")}, {"s2", "Keynote", choice("Slides")}};
	return rules;
}

// A fresh start for each test: the demo show with Welcome live, the rules
// off, nothing shown yet, the log empty.
class AutomationInObs : public testing::Test {
protected:
	void SetUp() override
	{
		automation->setRules({});
		sim->reset();
		ASSERT_TRUE(waitUntil([] { return client->snapshot()->connected && liveId() == "s1"; }, 10000));
		switcher->shown.clear();
		switcher->shownAtMs.clear();
		switcher->studio = false;
		qel::test::clearLog();
	}
};

void setUpHost()
{
	// As the module's load does: repeated lines fold from here on.
	qel::openLog();
	sim = new qel::sim::Simulator();
	ASSERT_TRUE(sim->listen());
	client = qel::Client::instance();
	ASSERT_NE(client, nullptr);
	client->applySettings({"127.0.0.1", sim->port(), "demo-operator-key"});
	for (const char *name : {"Camera", "Slides", "Slate"}) {
		scenes.push_back(obs_scene_create(name));
	}
	// The media source that cues restart.
	ASSERT_TRUE(qel::test::openHostModule("obs-ffmpeg"));
	auto recording = std::make_unique<qel::test::RecordingSwitcher>();
	switcher = recording.get();
	automation = new Automation(client, std::move(recording));
	Automation::setInstance(automation);
}

void tearDownHost()
{
	Automation::setInstance(nullptr);
	delete automation;
	qel::Client::destroyInstance();
	for (obs_scene_t *s : scenes) {
		obs_source_remove(obs_scene_get_source(s));
		obs_scene_release(s);
	}
	delete sim;
	qel::closeLog();
}

} // namespace

TEST_F(AutomationInObs, RulesSaveAndLoadWithTheSceneCollection)
{
	AutomationRules rules = armedRules();
	rules.target = AutomationTarget::Preview;
	rules.overTime = choice("Slate");
	automation->setRules(rules);

	// As the front end saves a collection: the modules' data, in the file.
	QTemporaryDir folder;
	ASSERT_TRUE(folder.isValid());
	const std::string path = folder.filePath(QStringLiteral("Show.json")).toStdString();
	{
		OBSDataAutoRelease collection = obs_data_create();
		obs_data_set_string(collection, "name", "Show");
		OBSDataAutoRelease modules = obs_data_create();
		automation->save(modules);
		obs_data_set_obj(collection, "modules", modules);
		ASSERT_TRUE(obs_data_save_json_safe(collection, path.c_str(), "tmp", "bak"));
	}
	OBSDataAutoRelease written = obs_data_create_from_json_file(path.c_str());
	ASSERT_TRUE(written);
	const QJsonObject saved = QJsonDocument::fromJson(obs_data_get_json(written))
					  .object()
					  .value("modules")
					  .toObject()
					  .value(Automation::saveKey)
					  .toObject();
	EXPECT_EQ(saved.value("enabled"), true);
	EXPECT_EQ(saved.value("target"), "preview");
	EXPECT_EQ(saved.value("overTimeSceneUuid").toString().toStdString(), choice("Slate").uuid);
	EXPECT_EQ(saved.value("segments").toArray().size(), 2);

	// Another collection, then this one again, with a scene renamed meanwhile:
	// found by its UUID, it answers to its new name.
	int edits = 0;
	int changes = 0;
	QObject::connect(automation, &Automation::edited, automation, [&edits] { ++edits; });
	QObject::connect(automation, &Automation::stateChanged, automation, [&changes] { ++changes; });
	OBSDataAutoRelease other = obs_data_create();
	automation->load(other);
	EXPECT_EQ(automation->rules(), AutomationRules{});
	automation->load(nullptr);
	EXPECT_EQ(automation->rules(), AutomationRules{});

	obs_source_set_name(scene("Slides"), "Slides (new)");
	{
		OBSDataAutoRelease collection = obs_data_create_from_json_file_safe(path.c_str(), "bak");
		ASSERT_TRUE(collection);
		OBSDataAutoRelease modules = obs_data_get_obj(collection, "modules");
		automation->load(modules);
	}
	AutomationRules expected = rules;
	expected.segments[1].scene = {"Slides (new)", rules.segments[1].scene.uuid};
	EXPECT_EQ(automation->rules(), expected);
	// Loading is no edit: it asks for no save of its own.
	EXPECT_EQ(edits, 0);
	EXPECT_EQ(changes, 3);

	OBSDataAutoRelease again = obs_data_create();
	automation->save(again);
	OBSDataAutoRelease savedAgain = obs_data_get_obj(again, Automation::saveKey);
	EXPECT_NE(std::string(obs_data_get_json(savedAgain)).find("\"Slides (new)\""), std::string::npos);
	obs_source_set_name(scene("Slides (new)"), "Slides");
	QObject::disconnect(automation, &Automation::edited, automation, nullptr);
	QObject::disconnect(automation, &Automation::stateChanged, automation, nullptr);
}

TEST_F(AutomationInObs, NextAndPreviousSwitchTheProgramOnceEach)
{
	std::vector<qel::AutomationSwitch> switches;
	const auto connection =
		QObject::connect(automation, &Automation::switched, automation,
				 [&switches](const qel::AutomationSwitch &made) { switches.push_back(made); });
	// Armed while Welcome is live: that is no change seen live.
	automation->setRules(armedRules());
	settle();
	EXPECT_TRUE(switcher->shown.empty());

	press("/api/next", "s2");
	settle();
	press("/api/prev", "s1");
	settle();
	QObject::disconnect(connection);

	EXPECT_EQ(switcher->shown, (std::vector<std::string>{"program Slides", "program Camera"}));
	ASSERT_EQ(switches.size(), 2u);
	EXPECT_EQ(switches[0].reason, qel::FiringReason::Segment);
	EXPECT_EQ(switches[0].segmentId, "s2");
	EXPECT_EQ(switches[0].scene, "Slides");
	EXPECT_EQ(
		ourLines(LOG_INFO),
		(std::vector<std::string>{
			"[qel-for-obs] following the rundown: on",
			"[qel-for-obs] segment \"Keynote\" (s2) went live: switched the program to scene \"Slides\"",
			"[qel-for-obs] segment \"Welcome\" (s1) went live: switched the program to scene \"Camera\""}));
	EXPECT_TRUE(ourLines(LOG_WARNING).empty());
}

TEST_F(AutomationInObs, DisarmedNothingSwitchesAndArmingWaitsForTheNextChange)
{
	AutomationRules rules = armedRules();
	rules.enabled = false;
	rules.segments.push_back({"s3", "Panel: Live Production", choice("Slate")});
	automation->setRules(rules);
	press("/api/next", "s2");
	settle();
	EXPECT_TRUE(switcher->shown.empty());

	// Keynote is live when following comes on: it switches nothing now, the
	// next segment does.
	automation->toggleArmed();
	settle();
	EXPECT_TRUE(switcher->shown.empty());
	press("/api/next", "s3");
	settle();
	EXPECT_EQ(switcher->shown, std::vector<std::string>{"program Slate"});
}

TEST_F(AutomationInObs, GoingOverTimeSwitchesOnce)
{
	AutomationRules rules = armedRules();
	rules.overTime = choice("Slate");
	automation->setRules(rules);
	settle();
	sim->setClock({.remainingMs = 1200, .running = true});
	ASSERT_TRUE(waitUntil([] { return !switcher->shown.empty(); }, 10000));
	settle();
	EXPECT_EQ(switcher->shown, std::vector<std::string>{"program Slate"});
	EXPECT_EQ(ourLines(LOG_INFO).back(),
		  "[qel-for-obs] segment \"Welcome\" (s1) went over time: switched the program to scene \"Slate\"");
}

TEST_F(AutomationInObs, ThePreviewIsTheTargetOnlyInStudioMode)
{
	AutomationRules rules = armedRules();
	rules.target = AutomationTarget::Preview;
	rules.segments.push_back({"s3", "", choice("Slate")});
	automation->setRules(rules);
	// The first snapshot after arming only shows where the show is.
	settle();
	switcher->studio = true;
	press("/api/next", "s2");
	settle();
	EXPECT_EQ(switcher->shown, std::vector<std::string>{"preview Slides"});

	// Outside studio mode the preview would be the program: nothing goes on air.
	switcher->studio = false;
	press("/api/next", "s3");
	settle();
	EXPECT_EQ(switcher->shown, std::vector<std::string>{"preview Slides"});
	EXPECT_EQ(ourLines(LOG_WARNING),
		  std::vector<std::string>{
			  "[qel-for-obs] segment \"Panel: Live Production\" (s3) went live: the target "
			  "is the preview but studio mode is off; no switch to \"Slate\""});
}

TEST_F(AutomationInObs, ARuleWhoseSceneIsGoneWarnsOnceAndSwitchesNothing)
{
	obs_scene_t *temporary = obs_scene_create("Interview");
	AutomationRules rules = armedRules();
	rules.segments[1].scene = {"Interview", obs_source_get_uuid(obs_scene_get_source(temporary))};
	automation->setRules(rules);
	obs_source_remove(obs_scene_get_source(temporary));
	obs_scene_release(temporary);
	settle();

	press("/api/next", "s2");
	settle();
	EXPECT_TRUE(switcher->shown.empty());
	EXPECT_EQ(
		ourLines(LOG_WARNING),
		std::vector<std::string>{
			"[qel-for-obs] segment \"Keynote\" (s2) went live: scene \"Interview\" no longer exists; no switch"});
	// The rule stays, so the operator sees it, and the others still work.
	EXPECT_EQ(automation->rules().segments[1].scene.name, "Interview");
	// A scene without a name (as while a collection loads) is no scene to look up.
	obs_scene_t *unnamed = obs_scene_create_private(nullptr);
	EXPECT_FALSE(qel::sceneRefOf(obs_scene_get_source(unnamed)));
	obs_scene_release(unnamed);
	press("/api/prev", "s1");
	settle();
	EXPECT_EQ(switcher->shown, std::vector<std::string>{"program Camera"});
}

TEST_F(AutomationInObs, NothingFiresWhileTheCollectionChanges)
{
	automation->setRules(armedRules());
	settle();
	OBSDataAutoRelease modules = obs_data_create();
	automation->save(modules);
	qel::test::clearLog();
	// The front end saved the collection and took its scenes down.
	automation->clearForCollectionChange();
	EXPECT_EQ(automation->rules(), AutomationRules{});
	press("/api/next", "s2");
	settle();
	EXPECT_TRUE(switcher->shown.empty());
	EXPECT_TRUE(ourLines(LOG_WARNING).empty());

	// The same collection again, as loaded: its first snapshot only shows
	// where the show is, the next change switches.
	automation->load(modules);
	EXPECT_EQ(automation->rules(), armedRules());
	settle();
	EXPECT_TRUE(switcher->shown.empty());
	press("/api/prev", "s1");
	settle();
	EXPECT_EQ(switcher->shown, std::vector<std::string>{"program Camera"});
	// Loading says that following is on; going said nothing. It is the
	// arming's line again within seconds, so the log folds it into a count.
	EXPECT_EQ(
		ourLines(LOG_INFO),
		(std::vector<std::string>{
			"[qel-for-obs] following the rundown: on … 1 more time",
			"[qel-for-obs] segment \"Welcome\" (s1) went live: switched the program to scene \"Camera\""}));
}

namespace {

// A state of the demo rundown's first two segments with liveId on air.
QByteArray twoSegmentState(const char *liveId)
{
	const bool first = std::string(liveId) == "s1";
	return QByteArray(
		       R"({"live":{"status":"running","remainingMs":90000,"warningAtMs":60000,"criticalAtMs":15000},)"
		       R"("segments":[{"id":"s1","title":"Welcome","live":)") +
	       (first ? "true" : "false") + R"(},{"id":"s2","title":"Keynote","live":)" + (first ? "false" : "true") +
	       "}]}";
}

// The automation follows a misbehaving service on the loopback instead of
// the simulator, and comes back to the simulator afterwards.
class AutomationAgainstHostile : public AutomationInObs {
protected:
	void SetUp() override
	{
		AutomationInObs::SetUp();
		ASSERT_TRUE(service.listen());
	}
	void TearDown() override
	{
		automation->setRules({});
		client->applySettings({"127.0.0.1", sim->port(), "demo-operator-key"});
	}
	void follow(qel::test::Behaviour behaviour)
	{
		service.setBehaviour(std::move(behaviour));
		client->applySettings({"127.0.0.1", service.port(), "demo-operator-key"});
	}
	// Waits (bounded) until the service has been asked for its state n more times.
	void polls(int n)
	{
		const qsizetype before = service.requests().size();
		ASSERT_TRUE(waitUntil([&] { return service.requests().size() >= before + n; }, 30000));
	}

	qel::test::HostileServer service;
};

// How many times each of our lines with part in it was logged, counting what
// a folded line stands for ("… 3 more times").
int timesLogged(const std::string &part)
{
	static const QRegularExpression more(QStringLiteral(" … (\\d+) more times?$"));
	int times = 0;
	for (const std::string &line : ourLines(LOG_INFO)) {
		if (line.find(part) == std::string::npos) {
			continue;
		}
		const QRegularExpressionMatch folded = more.match(QString::fromStdString(line));
		times += folded.hasMatch() ? folded.captured(1).toInt() : 1;
	}
	return times;
}

} // namespace

// The same segment stays live, while one answer in four is no state: a
// router's login page, nothing, a list, JSON cut short, or a state without a
// rundown. None of them is a change of segment, so nothing switches, however
// the operator has cut meanwhile.
TEST_F(AutomationAgainstHostile, AnswersThatAreNoStateSwitchNothing)
{
	const QByteArray s2 = twoSegmentState("s2");
	const struct {
		const char *name;
		QByteArray body;
	} cases[] = {
		{"a login page", "<html><body><form>Router login</form></body></html>"},
		{"an empty body", ""},
		{"a list", "[]"},
		{"JSON cut short", s2.left(40)},
		{"an empty object", "{}"},
	};
	automation->setRules(armedRules());
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		switcher->shown.clear();
		qel::test::Behaviour oneInFour;
		oneInFour.bodyFor = [&s2, junk = c.body](const qel::test::HostileRequest &, qint64 n) {
			return n % 4 == 3 ? junk : s2;
		};
		follow(oneInFour);
		polls(9);
		EXPECT_EQ(switcher->shown, std::vector<std::string>{});
	}
	EXPECT_EQ(timesLogged("went live"), 0);
}

// A service whose live segment flips on every poll: OBS switches at most once
// a second, each time to the scene of the segment live last, and every change
// the automation saw is logged once, as a switch or as passed over.
TEST_F(AutomationAgainstHostile, AFlippingServiceSwitchesAtMostOnceASecond)
{
	const QByteArray states[] = {twoSegmentState("s1"), twoSegmentState("s2")};
	qel::test::Behaviour flipping;
	flipping.bodyFor = [&states](const qel::test::HostileRequest &, qint64 n) {
		return states[n % 2];
	};

	int switched = 0;
	const auto onSwitch = QObject::connect(automation, &Automation::switched, automation,
					       [&](const qel::AutomationSwitch &) { ++switched; });
	// The changes the automation sees: between two states in a row, as its
	// firing rule counts them.
	int changes = 0;
	std::string lastLive;
	const auto onState = QObject::connect(client, &qel::Client::changed, automation, [&] {
		const auto snapshot = client->snapshot();
		if (!snapshot->connected) {
			lastLive.clear();
			return;
		}
		changes += !lastLive.empty() && liveId() != lastLive;
		lastLive = liveId();
	});
	automation->setRules(armedRules());
	follow(flipping);
	constexpr int windowMs = 6000;
	runFor(windowMs);
	QObject::disconnect(onState);
	// A switch still held back is dropped when following goes off, and says so.
	automation->setArmed(false);
	runFor(1500);
	QObject::disconnect(onSwitch);

	ASSERT_GE(changes, 4) << "the service was polled too rarely to flip";
	// Stamped as each call reached the switcher, on the automation's own
	// clock: a second apart at least, however busy the machine.
	const std::vector<int64_t> &at = switcher->shownAtMs;
	EXPECT_GE(at.size(), 2u);
	EXPECT_LE(at.size(), size_t(windowMs / 1000 + 1));
	for (size_t i = 1; i < at.size(); ++i) {
		EXPECT_GE(at[i] - at[i - 1], qel::SwitchPacer::intervalMs) << "switch " << i;
	}
	EXPECT_EQ(size_t(switched), at.size());
	EXPECT_EQ(timesLogged("went live"), changes);
	EXPECT_EQ(timesLogged("went live: switched the program"), switched);
}

namespace {

template<typename T> T *child(QWidget *dialog, const QString &name)
{
	T *found = dialog->findChild<T *>(name);
	EXPECT_NE(found, nullptr) << name.toStdString();
	return found;
}

int indexOfScene(QComboBox *box, const char *name)
{
	for (int i = 0; i < box->count(); ++i) {
		if (box->itemData(i, Qt::UserRole + 1).toString() == QLatin1String(name)) {
			return i;
		}
	}
	return -1;
}

std::vector<qel::SceneRef> sceneList()
{
	std::vector<qel::SceneRef> list;
	for (const char *name : {"Camera", "Slides", "Slate"}) {
		list.push_back({name, choice(name).uuid});
	}
	return list;
}

// The row of segment id in the dialog's rundown, or -1.
int rowOf(const qel::RundownModel *model, const QString &id)
{
	for (int row = 0; row < model->rowCount(); ++row) {
		if (model->index(row, 0).data(qel::RundownModel::SegmentIdRole).toString() == id) {
			return row;
		}
	}
	return -1;
}

QModelIndex cellOf(const qel::RundownModel *model, const QString &id, int column)
{
	return model->index(rowOf(model, id), column);
}

QString titleOf(const qel::RundownModel *model, const QString &id)
{
	return cellOf(model, id, qel::RundownModel::TitleColumn).data().toString();
}

bool greyed(const qel::RundownModel *model, const QString &id)
{
	return !cellOf(model, id, qel::RundownModel::TitleColumn).flags().testFlag(Qt::ItemIsEnabled);
}

SceneChoice pickOf(const qel::RundownModel *model, const QString &id)
{
	return cellOf(model, id, qel::RundownModel::SceneColumn)
		.data(qel::RundownModel::ChoiceRole)
		.value<SceneChoice>();
}

// Opens the scene picker of id's row as the operator's click does, list and
// all, closes the list and hands the picker over.
QComboBox *openPicker(qel::AutomationDialog *dialog, const QString &id)
{
	QTableView *view = dialog->rundownView();
	const QModelIndex cell = cellOf(dialog->rundownModel(), id, qel::RundownModel::SceneColumn);
	view->scrollTo(cell);
	QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cell).center());
	// Closed pickers linger until deleted later: the row's own is the one.
	auto *box = qobject_cast<QComboBox *>(view->indexWidget(cell));
	EXPECT_NE(box, nullptr) << id.toStdString();
	if (box) {
		EXPECT_EQ(box->objectName(), QStringLiteral("scene:") + id);
		EXPECT_TRUE(waitUntil([box] { return box->view()->isVisible(); }, 5000))
			<< "no list for " << id.toStdString();
		box->hidePopup();
	}
	return box;
}

} // namespace

TEST_F(AutomationInObs, TheDialogListsTheRundownAndSavesWhatIsPicked)
{
	AutomationRules rules;
	rules.segments = {{"s1", "Welcome", choice("Camera")},
			  {"s-old", "Yesterday's panel", choice("Slides")},
			  {"s-gone", "Gone scene", {"Interview", "uuid-of-a-deleted-scene"}}};
	automation->setRules(rules);
	auto *dialog = new qel::AutomationDialog(automation, client, sceneList());
	dialog->setAttribute(Qt::WA_DeleteOnClose);
	QPointer<QDialog> guard(dialog);
	dialog->show();
	const qel::RundownModel *model = dialog->rundownModel();

	// Today's rundown, each segment with its picker, then the rules it lacks, greyed.
	for (const char *id : {"s1", "s2", "s3", "s4", "s5"}) {
		ASSERT_GE(rowOf(model, id), 0) << id;
		EXPECT_FALSE(greyed(model, id)) << id;
	}
	EXPECT_EQ(titleOf(model, "s2"), "Keynote");
	ASSERT_GE(rowOf(model, "s-old"), 0);
	EXPECT_TRUE(greyed(model, "s-old"));
	EXPECT_TRUE(titleOf(model, "s-old").startsWith("Yesterday's panel "));
	EXPECT_GT(rowOf(model, "s-old"), rowOf(model, "s5"));
	// Closed, each picker says what it holds; a rule whose scene is gone still shows it.
	EXPECT_EQ(cellOf(model, "s1", 1).data().toString(), "Camera");
	EXPECT_EQ(cellOf(model, "s2", 1).data().toString(), "Automation.NoChange");
	EXPECT_EQ(cellOf(model, "s-gone", 1).data().toString(), "Automation.Missing");
	// The keyboard moves between the pickers, never onto a title, and opens them.
	QTableView *view = dialog->rundownView();
	view->setFocus();
	view->setCurrentIndex(cellOf(model, "s1", qel::RundownModel::TitleColumn));
	EXPECT_EQ(view->currentIndex(), cellOf(model, "s1", qel::RundownModel::SceneColumn));
	QTest::keyClick(view, Qt::Key_Down);
	QTest::keyClick(view, Qt::Key_Left);
	EXPECT_EQ(view->currentIndex(), cellOf(model, "s2", qel::RundownModel::SceneColumn));
	QTest::keyClick(view, Qt::Key_F2);
	auto *keyed = qobject_cast<QComboBox *>(view->indexWidget(view->currentIndex()));
	ASSERT_TRUE(keyed);
	EXPECT_EQ(keyed->objectName(), "scene:s2");

	auto *s1 = openPicker(dialog, "s1");
	ASSERT_TRUE(s1);
	EXPECT_EQ(s1->currentIndex(), indexOfScene(s1, "Camera"));
	auto *s2 = openPicker(dialog, "s2");
	ASSERT_TRUE(s2);
	EXPECT_EQ(s2->currentIndex(), 0); // no change
	EXPECT_EQ(s2->count(), 4);
	auto *gone = openPicker(dialog, "s-gone");
	ASSERT_TRUE(gone);
	// ... as the last choice.
	EXPECT_EQ(gone->currentIndex(), gone->count() - 1);
	EXPECT_EQ(gone->count(), 5);
	EXPECT_EQ(gone->currentText(), "Automation.Missing");

	s1 = openPicker(dialog, "s1");
	ASSERT_TRUE(s1);
	s1->setCurrentIndex(0);
	s2 = openPicker(dialog, "s2");
	ASSERT_TRUE(s2);
	s2->setCurrentIndex(indexOfScene(s2, "Slides"));
	auto *overTime = child<QComboBox>(dialog, "overTimeScene");
	overTime->setCurrentIndex(indexOfScene(overTime, "Slate"));
	child<QComboBox>(dialog, "target")->setCurrentIndex(1);
	child<QCheckBox>(dialog, "follow")->click();
	// Picks are the dialog's until Save.
	EXPECT_EQ(automation->rules(), rules);

	// The rundown changes while the dialog is open, with two titles alike:
	// the rows follow, ids tell the twins apart, and the picks stay.
	sim->setSegments({{"s2", "Keynote", true}, {"i1", "Interview", false}, {"i2", "Interview", false}});
	ASSERT_TRUE(waitUntil([model] { return rowOf(model, "i1") >= 0; }, 10000));
	EXPECT_EQ(titleOf(model, "i1"), "Interview (i1)");
	EXPECT_EQ(titleOf(model, "i2"), "Interview (i2)");
	EXPECT_EQ(rowOf(model, "s3"), -1);
	EXPECT_EQ(pickOf(model, "s2"), choice("Slides"));
	s2 = openPicker(dialog, "s2");
	ASSERT_TRUE(s2);
	EXPECT_EQ(s2->currentIndex(), indexOfScene(s2, "Slides"));
	auto *i2 = openPicker(dialog, "i2");
	ASSERT_TRUE(i2);
	i2->setCurrentIndex(indexOfScene(i2, "Camera"));

	dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save)->click();
	ASSERT_TRUE(waitUntil([&guard] { return guard.isNull(); }, 5000));

	AutomationRules expected;
	expected.enabled = true;
	expected.target = AutomationTarget::Preview;
	expected.overTime = choice("Slate");
	expected.segments = {{"s2", "Keynote", choice("Slides")},
			     {"i2", "Interview", choice("Camera")},
			     {"s-old", "Yesterday's panel", choice("Slides")},
			     {"s-gone", "Gone scene", {"Interview", "uuid-of-a-deleted-scene"}}};
	EXPECT_EQ(automation->rules(), expected);
}

namespace {

// The ids of the rows marked live.
std::vector<std::string> liveRows(const qel::RundownModel *model)
{
	std::vector<std::string> out;
	for (int row = 0; row < model->rowCount(); ++row) {
		if (model->index(row, qel::RundownModel::TitleColumn).data(qel::RundownModel::LiveRole).toBool()) {
			out.push_back(
				model->index(row, 0).data(qel::RundownModel::SegmentIdRole).toString().toStdString());
		}
	}
	return out;
}

// The colour drawn at the start of id's title cell, where the live mark's
// bar is.
QColor markOf(qel::AutomationDialog *dialog, const QString &id)
{
	QTableView *view = dialog->rundownView();
	const QRect cell = view->visualRect(cellOf(dialog->rundownModel(), id, qel::RundownModel::TitleColumn));
	const QImage drawn = view->viewport()->grab().toImage();
	const qreal scale = drawn.devicePixelRatio();
	return drawn.pixelColor(QPoint(int((cell.left() + 1) * scale), int(cell.center().y() * scale)));
}

// How many pixels of two grabs of the same area differ by more than a
// shade, channel by channel.
int differingPixels(const QImage &a, const QImage &b)
{
	if (a.size() != b.size()) {
		return std::max(a.width() * a.height(), b.width() * b.height());
	}
	int count = 0;
	for (int y = 0; y < a.height(); ++y) {
		for (int x = 0; x < a.width(); ++x) {
			const QColor p = a.pixelColor(x, y);
			const QColor q = b.pixelColor(x, y);
			count += std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
					   std::abs(p.blue() - q.blue())}) > 48;
		}
	}
	return count;
}

} // namespace

// The dialog marks the segment on stage, in words and on screen, and the
// mark moves with the show while the dialog stays open.
TEST_F(AutomationInObs, TheDialogMarksTheLiveSegmentAsTheShowMovesOn)
{
	auto *dialog = new qel::AutomationDialog(automation, client, sceneList());
	dialog->setAttribute(Qt::WA_DeleteOnClose);
	QPointer<QDialog> guard(dialog);
	dialog->show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
	const qel::RundownModel *model = dialog->rundownModel();
	const QColor mark = qel::focusColour(dialog->rundownView()->palette());

	const struct {
		const char *command; // what moves the show on to live; none: as it starts
		const char *live;
	} steps[] = {{nullptr, "s1"}, {"/api/next", "s2"}, {"/api/next", "s3"}, {"/api/prev", "s2"}};
	for (const auto &step : steps) {
		SCOPED_TRACE(step.live);
		if (step.command) {
			press(step.command, step.live);
		}
		ASSERT_TRUE(waitUntil([&] { return liveRows(model) == std::vector<std::string>{step.live}; }, 10000));
		const QModelIndex title = cellOf(model, step.live, qel::RundownModel::TitleColumn);
		// Said in words, for the tip and for a screen reader, not by its look alone.
		EXPECT_NE(title.data(Qt::ToolTipRole).toString(), title.data().toString());
		EXPECT_EQ(title.data(Qt::AccessibleTextRole), title.data(Qt::ToolTipRole));
		EXPECT_TRUE(title.data(Qt::FontRole).value<QFont>().bold());
		for (const char *other : {"s1", "s2", "s3", "s4"}) {
			if (std::string(other) != step.live) {
				const QModelIndex plain = cellOf(model, other, qel::RundownModel::TitleColumn);
				EXPECT_EQ(plain.data(Qt::ToolTipRole).toString(), plain.data().toString()) << other;
				EXPECT_NE(markOf(dialog, other), mark) << other;
			}
		}
		EXPECT_EQ(markOf(dialog, step.live), mark);
	}

	// A rundown without a live segment marks none.
	sim->setSegments({{"s1", "Welcome", false}, {"s2", "Keynote", false}});
	ASSERT_TRUE(waitUntil([&] { return rowOf(model, "s3") < 0; }, 10000));
	EXPECT_TRUE(liveRows(model).empty());
	EXPECT_NE(markOf(dialog, "s2"), mark);
	dialog->close();
	ASSERT_TRUE(waitUntil([&guard] { return guard.isNull(); }, 10000));
}

// Keyboard focus shows on whichever control has it, on a dark palette and on
// a light one: a picker in the rundown with focus is drawn apart from itself
// without, and so is every other control of the dialog. (OBS's own themes:
// tests/e2e/test_automation.py.)
TEST_F(AutomationInObs, KeyboardFocusShowsOnEveryControlOfTheDialog)
{
	const QPalette before = QApplication::palette();
	const struct {
		const char *name;
		QColor window, text, highlight;
		QColor ring; // the highlight where it stands out, else the text
	} palettes[] = {
		{"dark", QColor(0x1d, 0x1f, 0x26), QColor(0xf3, 0xf4, 0xf6), QColor(0x4f, 0x8c, 0xff),
		 QColor(0x4f, 0x8c, 0xff)},
		{"light", QColor(0xd3, 0xd3, 0xd3), QColor(0x0a, 0x0a, 0x0a), QColor(0xc8, 0xd0, 0xe8),
		 QColor(0x0a, 0x0a, 0x0a)},
	};
	for (const auto &p : palettes) {
		SCOPED_TRACE(p.name);
		QPalette palette;
		palette.setColor(QPalette::Window, p.window);
		palette.setColor(QPalette::WindowText, p.text);
		palette.setColor(QPalette::Highlight, p.highlight);
		QApplication::setPalette(palette);
		auto *dialog = new qel::AutomationDialog(automation, client, sceneList());
		dialog->setAttribute(Qt::WA_DeleteOnClose);
		QPointer<QDialog> guard(dialog);
		dialog->show();
		dialog->activateWindow();
		ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
		QTableView *view = dialog->rundownView();
		const QRect picker =
			view->visualRect(cellOf(dialog->rundownModel(), "s1", qel::RundownModel::SceneColumn));
		const auto drawnPicker = [&] {
			return view->viewport()->grab(picker).toImage();
		};

		view->setFocus(Qt::TabFocusReason);
		view->setCurrentIndex(cellOf(dialog->rundownModel(), "s1", qel::RundownModel::SceneColumn));
		ASSERT_TRUE(waitUntil([view] { return view->hasFocus(); }, 5000));
		const QImage focused = drawnPicker();
		// The ring around the picker stands out from the window it is on.
		EXPECT_EQ(qel::focusColour(palette), p.ring);
		QTest::keyClick(view, Qt::Key_Tab);
		auto *overTime = child<QComboBox>(dialog, "overTimeScene");
		ASSERT_TRUE(waitUntil([overTime] { return overTime->hasFocus(); }, 5000));
		const QImage unfocused = drawnPicker();
		// At least the ring: two edges' worth of pixels.
		EXPECT_GE(differingPixels(focused, unfocused), 2 * picker.width());

		// Every other control, one Tab at a time, wears the ring while it has focus.
		auto *ring = dialog->findChild<qel::FocusRing *>("focusRing");
		ASSERT_NE(ring, nullptr);
		std::set<QWidget *> ringed;
		for (int tab = 0; tab < 8 && QApplication::focusWidget() != view; ++tab) {
			QWidget *now = QApplication::focusWidget();
			ASSERT_TRUE(now && dialog->isAncestorOf(now));
			EXPECT_EQ(ring->target(), now);
			EXPECT_TRUE(ring->isVisible());
			EXPECT_TRUE(ring->geometry().contains(QRect(now->mapTo(dialog, QPoint(0, 0)), now->size())));
			const QImage drawn = dialog->grab(ring->geometry()).toImage();
			const qreal scale = drawn.devicePixelRatio();
			EXPECT_EQ(drawn.pixelColor(QPoint(int(scale), int(drawn.height() / 2))), p.ring)
				<< now->metaObject()->className();
			ringed.insert(now);
			QTest::keyClick(now, Qt::Key_Tab);
		}
		// The over-time picker, the target, the follow box, the cue list with
		// its Add (Remove waits for a row) and both buttons.
		auto *buttons = dialog->findChild<QDialogButtonBox *>();
		ASSERT_NE(buttons, nullptr);
		const std::set<QWidget *> controls = {overTime,
						      child<QComboBox>(dialog, "target"),
						      child<QCheckBox>(dialog, "follow"),
						      child<QTableWidget>(dialog, "cues"),
						      child<QPushButton>(dialog, "addCue"),
						      buttons->button(QDialogButtonBox::Save),
						      buttons->button(QDialogButtonBox::Cancel)};
		EXPECT_EQ(ringed, controls);
		dialog->close();
		ASSERT_TRUE(waitUntil([&guard] { return guard.isNull(); }, 10000));
	}
	QApplication::setPalette(before);
}

namespace {

// Whether the client's latest snapshot shows rundown as it is.
bool snapshotShows(const QList<qel::sim::Segment> &rundown)
{
	const auto snapshot = client->snapshot();
	if (!snapshot->connected || snapshot->segments.size() != size_t(rundown.size())) {
		return false;
	}
	for (qsizetype i = 0; i < rundown.size(); ++i) {
		const qel::Segment &seen = snapshot->segments[size_t(i)];
		if (seen.id != rundown[i].id.toStdString() || seen.title != rundown[i].title.toStdString() ||
		    seen.live != rundown[i].live) {
			return false;
		}
	}
	return true;
}

// The service serves rundown; returns once the dialog has had a snapshot of
// it and one more.
void serve(const QList<qel::sim::Segment> &rundown)
{
	sim->setSegments(rundown);
	ASSERT_TRUE(waitUntil([&rundown] { return snapshotShows(rundown); }, 10000));
	const auto seen = client->snapshot();
	ASSERT_TRUE(waitUntil([&seen] { return client->snapshot() != seen; }, 10000));
}

// The longest gap between two firings of a 1 ms timer on this thread, the
// user-interface thread: what everything else there waited at most.
class UiProbe {
public:
	UiProbe()
	{
		timer.setTimerType(Qt::PreciseTimer);
		timer.setInterval(1);
		QObject::connect(&timer, &QTimer::timeout, [this] {
			longestMs = std::max(longestMs, sinceLast.nsecsElapsed() / 1e6);
			sinceLast.restart();
		});
		sinceLast.start();
		timer.start();
	}
	double take()
	{
		const double out = longestMs;
		longestMs = 0;
		return out;
	}

private:
	QTimer timer;
	QElapsedTimer sinceLast;
	double longestMs = 0;
};

} // namespace

TEST_F(AutomationInObs, ALongRundownChangesOnlyTheRowsThatChanged)
{
	// A conference's rundown: 1,000 segments, each with a rule, over 50 scenes.
	constexpr int segments = 1000;
	std::vector<qel::SceneRef> manyScenes;
	for (int i = 0; i < 50; ++i) {
		manyScenes.push_back({"Scene " + std::to_string(i), "uuid-of-scene-" + std::to_string(i)});
	}
	AutomationRules rules;
	QList<qel::sim::Segment> rundown;
	for (int i = 0; i < segments; ++i) {
		const std::string id = "seg-" + std::to_string(i);
		const std::string title = "Segment " + std::to_string(i);
		const qel::SceneRef &scene = manyScenes[size_t(i) % manyScenes.size()];
		rules.segments.push_back({id, title, {scene.name, scene.uuid}});
		rundown.push_back({QString::fromStdString(id), QString::fromStdString(title), i == 0});
	}
	automation->setRules(rules);
	serve(rundown);

	UiProbe probe;
	QElapsedTimer clock;
	clock.start();
	auto *dialog = new qel::AutomationDialog(automation, client, manyScenes);
	dialog->setAttribute(Qt::WA_DeleteOnClose);
	QPointer<QDialog> guard(dialog);
	dialog->show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
	const qint64 showMs = clock.elapsed();
	const double openStallMs = probe.take();
	const qel::RundownModel *model = dialog->rundownModel();
	ASSERT_EQ(model->rowCount(), segments);
	EXPECT_EQ(cellOf(model, "seg-7", 1).data().toString(), "Scene 7");

	QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
	QSignalSpy resets(model, &QAbstractItemModel::modelAboutToBeReset);
	QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
	QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
	QSignalSpy moved(model, &QAbstractItemModel::layoutChanged);
	// An open picker stays open and in its row through every change below.
	auto *picker = openPicker(dialog, "seg-700");
	ASSERT_TRUE(picker);
	const QPersistentModelIndex kept = cellOf(model, "seg-700", 1);

	const struct {
		const char *what;
		std::function<void(QList<qel::sim::Segment> &)> change;
		std::set<int> rows;
	} cases[] = {
		{"one title changes", [](auto &r) { r[500].title = "Segment 500: moved to the afternoon"; }, {500}},
		{"a title becomes another's twin: both show their ids",
		 [](auto &r) { r[10].title = r[11].title; },
		 {10, 11}},
		{"the live segment moves on: the rows it left and reached",
		 [](auto &r) { r[0].live = false, r[1].live = true; },
		 {0, 1}},
		{"the twins are told apart again", [](auto &r) { r[10].title = "Segment 10"; }, {10, 11}},
		{"the first and the last title change",
		 [](auto &r) { r.front().title += "!", r.back().title += "!"; },
		 {0, segments - 1}},
	};
	std::vector<double> stallsMs;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		changed.clear();
		c.change(rundown);
		probe.take();
		serve(rundown);
		stallsMs.push_back(probe.take());
		std::set<int> rows;
		for (const QList<QVariant> &signal : changed) {
			const auto from = signal.at(0).value<QModelIndex>();
			const auto to = signal.at(1).value<QModelIndex>();
			EXPECT_EQ(from.column(), qel::RundownModel::TitleColumn);
			EXPECT_EQ(to.column(), qel::RundownModel::TitleColumn);
			for (int row = from.row(); row <= to.row(); ++row) {
				rows.insert(row);
			}
		}
		EXPECT_EQ(rows, c.rows);
		for (int row : c.rows) {
			const QString id = model->index(row, 0).data(qel::RundownModel::SegmentIdRole).toString();
			const QString title = rundown[row].title;
			EXPECT_TRUE(titleOf(model, id) == title || titleOf(model, id) == title + " (" + id + ")")
				<< titleOf(model, id).toStdString();
		}
	}
	EXPECT_EQ(titleOf(model, "seg-500"), "Segment 500: moved to the afternoon");
	EXPECT_EQ(resets.count(), 0);
	EXPECT_EQ(inserted.count(), 0);
	EXPECT_EQ(removed.count(), 0);
	EXPECT_EQ(moved.count(), 0);
	EXPECT_TRUE(kept.isValid());
	EXPECT_EQ(dialog->rundownView()->indexWidget(kept), picker);

	probe.take();
	clock.restart();
	dialog->close();
	ASSERT_TRUE(waitUntil([&guard] { return guard.isNull(); }, 10000));
	const qint64 closeMs = clock.elapsed();
	// The figures, for the record; `make bench` measures them on their own.
	std::printf(
		"1,000 segments: shown after %lld ms (UI stalled %.1f ms at most), longest UI stall per changed "
		"state %.1f ms (the simulator's work in this thread included), closed after %lld ms (UI stalled %.1f ms)\n",
		static_cast<long long>(showMs), openStallMs, *std::max_element(stallsMs.begin(), stallsMs.end()),
		static_cast<long long>(closeMs), probe.take());
	// Nothing was saved.
	EXPECT_EQ(automation->rules(), rules);
}

namespace {

// Scenes and items made for one test and taken down after it, so that the
// other tests see the collection's three scenes only.
class Stage {
public:
	~Stage()
	{
		for (obs_source_t *source : made) {
			obs_source_remove(source);
			obs_source_release(source);
		}
	}
	obs_scene_t *scene(const char *name)
	{
		obs_scene_t *scene = obs_scene_create(name);
		made.push_back(obs_scene_get_source(scene));
		return scene;
	}
	obs_source_t *input(const char *id, const char *name, obs_data_t *settings = nullptr)
	{
		obs_source_t *source = obs_source_create(id, name, settings, nullptr);
		made.push_back(source);
		return source;
	}

private:
	std::vector<obs_source_t *> made;
};

qel::Cue cueOf(qel::CueAction action, const char *source, obs_source_t *in = nullptr)
{
	obs_source_t *found = obs_get_source_by_name(source);
	qel::Cue cue{qel::CueWhen::Warning, "", action, {}, {source, found ? obs_source_get_uuid(found) : ""}};
	obs_source_release(found);
	if (in) {
		cue.scene = {obs_source_get_name(in), obs_source_get_uuid(in)};
	}
	return cue;
}

} // namespace

// A graphic in a scene, in a group of that scene, and in a scene nested in
// it: a named scene shows or hides its own items and its groups' items;
// every scene reaches them all.
TEST_F(AutomationInObs, CuesShowAndHideInTheSceneNamedOrInEveryScene)
{
	Stage stage;
	obs_scene_t *graphic = stage.scene("Wrap up");
	obs_scene_t *main = stage.scene("Main");
	obs_scene_t *lower = stage.scene("Lower thirds");
	obs_sceneitem_t *direct = obs_scene_add(main, obs_scene_get_source(graphic));
	obs_sceneitem_t *grouped = obs_scene_add(main, obs_scene_get_source(graphic));
	obs_sceneitem_t *group = obs_scene_add_group(main, "Corner");
	obs_sceneitem_group_add_item(group, grouped);
	obs_scene_add(main, obs_scene_get_source(lower));
	obs_sceneitem_t *nested = obs_scene_add(lower, obs_scene_get_source(graphic));
	const std::vector<obs_sceneitem_t *> items = {direct, grouped, nested};
	for (obs_sceneitem_t *item : items) {
		obs_sceneitem_set_visible(item, false);
	}
	const auto visible = [&items] {
		std::vector<bool> out;
		for (obs_sceneitem_t *item : items) {
			out.push_back(obs_sceneitem_visible(item));
		}
		return out;
	};
	obs_source_t *mainSource = obs_scene_get_source(main);
	obs_source_t *lowerSource = obs_scene_get_source(lower);
	qel::Cue renamed = cueOf(qel::CueAction::Hide, "Wrap up", lowerSource);
	renamed.source.name = "Wrap up (before)";
	qel::Cue goneScene = cueOf(qel::CueAction::Show, "Wrap up", mainSource);
	goneScene.scene = {"Old stage", "uuid-of-no-scene"};
	using qel::CueAction;
	const struct {
		const char *what;
		qel::Cue cue;
		bool done;
		std::string text;
		std::vector<bool> visible; // direct, grouped, nested
	} cases[] = {
		{"show in the scene named, its group included",
		 cueOf(CueAction::Show, "Wrap up", mainSource),
		 true,
		 "showed \"Wrap up\" in scene \"Main\"",
		 {true, true, false}},
		{"show in every scene, the nested one included",
		 cueOf(CueAction::Show, "Wrap up"),
		 true,
		 "showed \"Wrap up\" in every scene",
		 {true, true, true}},
		{"hide in the nested scene named",
		 cueOf(CueAction::Hide, "Wrap up", lowerSource),
		 true,
		 "hid \"Wrap up\" in scene \"Lower thirds\"",
		 {true, true, false}},
		{"hide in a scene without it",
		 cueOf(CueAction::Hide, "Wrap up", scene("Camera")),
		 false,
		 "no item of \"Wrap up\" in scene \"Camera\"; nothing hidden",
		 {true, true, false}},
		{"hide in every scene",
		 cueOf(CueAction::Hide, "Wrap up"),
		 true,
		 "hid \"Wrap up\" in every scene",
		 {false, false, false}},
		{"a source found by its UUID after a rename",
		 renamed,
		 true,
		 "hid \"Wrap up\" in scene \"Lower thirds\"",
		 {false, false, false}},
		{"a scene that is gone",
		 goneScene,
		 false,
		 "scene \"Old stage\" no longer exists; \"Wrap up\" not shown",
		 {false, false, false}},
		{"a source that is gone",
		 cueOf(CueAction::Show, "Gone graphic"),
		 false,
		 "source \"Gone graphic\" no longer exists; nothing done",
		 {false, false, false}},
		{"a restart of what plays no media",
		 cueOf(CueAction::Restart, "Wrap up"),
		 false,
		 "\"Wrap up\" is no media source; not restarted",
		 {false, false, false}},
	};
	for (const auto &c : cases) {
		const qel::CueOutcome outcome = qel::carryOutCue(c.cue);
		EXPECT_EQ(outcome.done, c.done) << c.what;
		EXPECT_EQ(outcome.text, c.text) << c.what;
		EXPECT_EQ(visible(), c.visible) << c.what;
	}
}

namespace {

// A short WAV file of silence: media that OBS's own media source plays.
void writeWav(const std::string &path, int milliseconds)
{
	const uint32_t rate = 8000;
	const uint32_t samples = rate * uint32_t(milliseconds) / 1000;
	QByteArray wav;
	const auto u32 = [&wav](uint32_t v) {
		for (int i = 0; i < 4; ++i) {
			wav.append(char((v >> (8 * i)) & 0xff));
		}
	};
	const auto u16 = [&wav](uint16_t v) {
		wav.append(char(v & 0xff));
		wav.append(char(v >> 8));
	};
	wav.append("RIFF");
	u32(36 + samples * 2);
	wav.append("WAVEfmt ");
	u32(16);
	u16(1); // PCM
	u16(1); // mono
	u32(rate);
	u32(rate * 2);
	u16(2);
	u16(16);
	wav.append("data");
	u32(samples * 2);
	wav.append(QByteArray(int(samples * 2), '\0'));
	FILE *file = std::fopen(path.c_str(), "wb");
	ASSERT_NE(file, nullptr);
	std::fwrite(wav.constData(), 1, size_t(wav.size()), file);
	std::fclose(file);
}

} // namespace

// A chime: OBS's media source on a short file, played from its start again.
// Its media actions run on OBS's video thread, and it plays into OBS's
// audio: this test starts both.
TEST_F(AutomationInObs, ARestartCuePlaysAMediaSourceFromItsStart)
{
	QTemporaryDir folder;
	ASSERT_TRUE(folder.isValid());
	const std::string path = folder.filePath(QStringLiteral("chime.wav")).toStdString();
	writeWav(path, 200);
	Stage stage;
	OBSDataAutoRelease settings = obs_data_create();
	obs_data_set_bool(settings, "is_local_file", true);
	obs_data_set_string(settings, "local_file", path.c_str());
	obs_data_set_bool(settings, "restart_on_activate", false);
	obs_data_set_bool(settings, "close_when_inactive", false);
	// As OBS itself does before its video starts: the display to draw with.
	auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
	ASSERT_NE(x11, nullptr) << "no X display";
	obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
	obs_set_nix_platform_display(x11->display());
	obs_video_info video = {};
	video.graphics_module = "libobs-opengl";
	video.fps_num = 30;
	video.fps_den = 1;
	video.base_width = video.output_width = 320;
	video.base_height = video.output_height = 180;
	video.output_format = VIDEO_FORMAT_NV12;
	video.adapter = 0;
	video.gpu_conversion = true;
	video.colorspace = VIDEO_CS_709;
	video.range = VIDEO_RANGE_PARTIAL;
	video.scale_type = OBS_SCALE_BICUBIC;
	ASSERT_EQ(obs_reset_video(&video), OBS_VIDEO_SUCCESS);
	const obs_audio_info audio = {48000, SPEAKERS_STEREO};
	ASSERT_TRUE(obs_reset_audio(&audio));
	obs_source_t *chime = stage.input("ffmpeg_source", "Chime", settings);
	ASSERT_NE(chime, nullptr);
	obs_source_inc_showing(chime);
	std::atomic<int> started{0};
	std::atomic<int> ended{0};
	signal_handler_t *handler = obs_source_get_signal_handler(chime);
	const auto count = [](void *data, calldata_t *) {
		++*static_cast<std::atomic<int> *>(data);
	};
	signal_handler_connect(handler, "media_started", count, &started);
	signal_handler_connect(handler, "media_ended", count, &ended);
	// It plays once as it opens; the cue waits for its end.
	EXPECT_TRUE(waitUntil([&] { return ended > 0; }, 20000)) << "started " << started << " ended " << ended;
	const int before = started;

	const qel::CueOutcome outcome = qel::carryOutCue(cueOf(qel::CueAction::Restart, "Chime"));
	EXPECT_TRUE(outcome.done);
	EXPECT_EQ(outcome.text, "restarted \"Chime\"");
	EXPECT_TRUE(waitUntil([&] { return started > before; }, 20000)) << "started " << started;

	signal_handler_disconnect(handler, "media_started", count, &started);
	signal_handler_disconnect(handler, "media_ended", count, &ended);
	obs_source_dec_showing(chime);
}

// Through the client and the firing rule: a cue waits for the clock to enter
// its phase while following is on, fires once, and is heard of as a cue.
TEST_F(AutomationInObs, AWarningCueShowsItsGraphicOnceAndNeverAtFirstSight)
{
	Stage stage;
	obs_scene_t *graphic = stage.scene("Wrap up");
	obs_sceneitem_t *item = obs_scene_add(stage.scene("Main"), obs_scene_get_source(graphic));
	obs_sceneitem_set_visible(item, false);
	std::vector<qel::AutomationSwitch> heard;
	const auto connection =
		QObject::connect(automation, &Automation::switched, automation,
				 [&heard](const qel::AutomationSwitch &made) { heard.push_back(made); });

	// In warning already when following comes on: nothing.
	sim->setClock({.remainingMs = 50000, .running = true});
	settle();
	AutomationRules rules;
	rules.enabled = true;
	rules.cues = {cueOf(qel::CueAction::Show, "Wrap up")};
	automation->setRules(rules);
	settle();
	EXPECT_FALSE(obs_sceneitem_visible(item));

	// Out of it and in again: shown once.
	sim->setClock({.remainingMs = 120000, .running = true});
	settle();
	EXPECT_FALSE(obs_sceneitem_visible(item));
	sim->setClock({.remainingMs = 60500, .running = true});
	ASSERT_TRUE(waitUntil([item] { return obs_sceneitem_visible(item); }, 10000));
	EXPECT_EQ(ourLines(LOG_INFO).back(),
		  "[qel-for-obs] warning in \"Welcome\" (s1): showed \"Wrap up\" in every scene");
	ASSERT_EQ(heard.size(), 1u);
	EXPECT_EQ(heard[0].cue, rules.cues[0]);
	EXPECT_EQ(heard[0].segmentId, "s1");
	obs_sceneitem_set_visible(item, false);
	settle();
	EXPECT_FALSE(obs_sceneitem_visible(item));

	// Following off: the next entry fires nothing.
	automation->setArmed(false);
	sim->setClock({.remainingMs = 120000, .running = true});
	settle();
	sim->setClock({.remainingMs = 59000, .running = true});
	settle();
	settle();
	EXPECT_FALSE(obs_sceneitem_visible(item));
	EXPECT_EQ(heard.size(), 1u);
	QObject::disconnect(connection);
}

// The Cues list: the cues as saved, a source that is gone shown missing and
// kept, rows added and removed, pickers that follow the action, and nothing
// applied before Save.
TEST_F(AutomationInObs, TheDialogsCuesListEditsCuesUntilSave)
{
	Stage stage;
	stage.scene("Wrap up");
	AutomationRules rules;
	rules.cues = {cueOf(qel::CueAction::Show, "Wrap up"),
		      {qel::CueWhen::Over, "s9", qel::CueAction::Restart, {}, {"Chime", "uuid-of-a-deleted-source"}}};
	automation->setRules(rules);
	auto *dialog = new qel::AutomationDialog(automation, client, sceneList());
	dialog->setAttribute(Qt::WA_DeleteOnClose);
	QPointer<QDialog> guard(dialog);
	dialog->show();
	qel::CueList *list = dialog->cueList();
	QTableWidget *table = list->table();
	ASSERT_EQ(table->rowCount(), 2);
	const auto cell = [table](int row, int column) {
		return qobject_cast<QComboBox *>(table->cellWidget(row, column));
	};
	EXPECT_EQ(cell(0, 0)->currentText(), "Automation.CueWarning");
	EXPECT_EQ(cell(0, 1)->currentText(), "Automation.AnySegment");
	EXPECT_EQ(cell(0, 2)->currentText(), "Automation.CueShow");
	EXPECT_EQ(cell(0, 3)->currentText(), "Automation.EveryScene");
	EXPECT_EQ(cell(0, 4)->currentText(), "Wrap up");
	// A segment not in today's rundown and a source that is gone stay the cue's.
	EXPECT_EQ(cell(1, 1)->currentText(), "s9 Automation.NotInRundown");
	EXPECT_EQ(cell(1, 4)->currentText(), "Automation.Missing");
	EXPECT_FALSE(cell(1, 3)->isEnabled());
	// The segments are the rundown's titles.
	EXPECT_GE(cell(0, 1)->findText("Keynote"), 0);

	// A new row: switch to Slides when Keynote goes live.
	child<QPushButton>(dialog, "addCue")->click();
	ASSERT_EQ(table->rowCount(), 3);
	cell(2, 0)->setCurrentIndex(int(qel::CueWhen::Live));
	cell(2, 1)->setCurrentIndex(cell(2, 1)->findText("Keynote"));
	cell(2, 2)->setCurrentIndex(int(qel::CueAction::Scene));
	EXPECT_FALSE(cell(2, 4)->isEnabled());
	// The segment a cue names out of the rundown is offered to every cue.
	EXPECT_GE(cell(2, 1)->findText("s9 Automation.NotInRundown"), 0);
	EXPECT_EQ(cell(2, 3)->itemText(0), "Automation.NoChange");
	cell(2, 3)->setCurrentIndex(indexOfScene(cell(2, 3), "Slides"));
	// The first row goes.
	table->setCurrentCell(0, 0);
	child<QPushButton>(dialog, "removeCue")->click();
	ASSERT_EQ(table->rowCount(), 2);
	EXPECT_EQ(automation->rules(), rules);

	dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save)->click();
	ASSERT_TRUE(waitUntil([&guard] { return guard.isNull(); }, 5000));
	const std::vector<qel::Cue> expected = {
		rules.cues[1],
		{qel::CueWhen::Live, "s2", qel::CueAction::Scene, choice("Slides"), {}}};
	EXPECT_EQ(automation->rules().cues, expected);
}

qel::test::HarnessOptions qel::test::harnessOptions()
{
	return qel::test::ownHost(setUpHost, tearDownHost);
}
