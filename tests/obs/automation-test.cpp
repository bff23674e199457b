// SPDX-License-Identifier: GPL-2.0-or-later
// Following the rundown in a real libobs with real scenes, against the
// bundled simulator: the rules saved and loaded with a scene collection,
// the switches a live show makes, and the dialog. OBS's front end is not
// here; a recording switcher stands in for its two calls.
#include "obs-harness.hpp"

#include "automation/automation-dialog.hpp"
#include "automation/automation.hpp"
#include "client/client.hpp"
#include "module/module-text.hpp"
#include "hostile-server.hpp"
#include "simulator.hpp"
#include "switchers.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <obs.hpp>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <QRegularExpression>

#include <memory>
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

	// Today's rundown, each segment with its picker, then the rules it lacks, greyed.
	for (const char *id : {"s1", "s2", "s3", "s4", "s5"}) {
		auto *title = child<QLabel>(dialog, QStringLiteral("title:") + id);
		ASSERT_TRUE(title);
		EXPECT_TRUE(title->isEnabled()) << id;
	}
	EXPECT_EQ(child<QLabel>(dialog, "title:s2")->text(), "Keynote");
	auto *old = child<QLabel>(dialog, "title:s-old");
	ASSERT_TRUE(old);
	EXPECT_FALSE(old->isEnabled());
	EXPECT_TRUE(old->text().startsWith("Yesterday's panel "));
	auto *s1 = child<QComboBox>(dialog, "scene:s1");
	auto *s2 = child<QComboBox>(dialog, "scene:s2");
	auto *gone = child<QComboBox>(dialog, "scene:s-gone");
	ASSERT_TRUE(s1 && s2 && gone);
	EXPECT_EQ(s1->currentIndex(), indexOfScene(s1, "Camera"));
	EXPECT_EQ(s2->currentIndex(), 0); // no change
	EXPECT_EQ(s2->count(), 4);
	// A rule whose scene is gone still shows it, as the last choice.
	EXPECT_EQ(gone->currentIndex(), gone->count() - 1);
	EXPECT_EQ(gone->count(), 5);

	s1->setCurrentIndex(0);
	s2->setCurrentIndex(indexOfScene(s2, "Slides"));
	auto *overTime = child<QComboBox>(dialog, "overTimeScene");
	overTime->setCurrentIndex(indexOfScene(overTime, "Slate"));
	child<QComboBox>(dialog, "target")->setCurrentIndex(1);
	child<QCheckBox>(dialog, "follow")->click();

	// The rundown changes while the dialog is open, with two titles alike:
	// the rows follow, ids tell the twins apart, and the picks stay.
	sim->setSegments({{"s2", "Keynote", true}, {"i1", "Interview", false}, {"i2", "Interview", false}});
	ASSERT_TRUE(waitUntil([dialog] { return dialog->findChild<QLabel *>("title:i1") != nullptr; }, 10000));
	EXPECT_EQ(child<QLabel>(dialog, "title:i1")->text(), "Interview (i1)");
	EXPECT_EQ(child<QLabel>(dialog, "title:i2")->text(), "Interview (i2)");
	EXPECT_EQ(dialog->findChild<QLabel *>("title:s3"), nullptr);
	s2 = child<QComboBox>(dialog, "scene:s2");
	EXPECT_EQ(s2->currentIndex(), indexOfScene(s2, "Slides"));
	auto *i2 = child<QComboBox>(dialog, "scene:i2");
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

int main(int argc, char **argv)
{
	qel::test::HarnessOptions options;
	options.openQelModule = false;
	options.setUpHost = setUpHost;
	options.tearDownHost = tearDownHost;
	return qel::test::runObsTests(argc, argv, options);
}
