// SPDX-License-Identifier: GPL-2.0-or-later
// The obs-websocket vendor in a real libobs, against a stand-in for
// obs-websocket's plug-in API: the procedures that obs-websocket-api.h calls
// through libobs's proc handlers, written from what that header and
// obs-websocket's vendor API promise. Real OBS with the real obs-websocket is
// the end-to-end suite's; here the threads can be driven exactly, and the
// sanitizers watch the unload race.
#include "obs-harness.hpp"

#include "automation/automation.hpp"
#include "client/client.hpp"
#include "sim-commands.hpp"
#include "simulator.hpp"
#include "switchers.hpp"
#include "wait.hpp"
#include "websocket-stand-in.hpp"
#include "websocket/vendor-requests.hpp"
#include "websocket/vendor.hpp"

#include <gtest/gtest.h>

#include <obs.hpp>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using qel::test::EmittedEvent;
using qel::test::RequestCallback;

qel::test::WebsocketStandIn standIn;
qel::sim::Simulator *sim = nullptr;
qel::Automation *automation = nullptr;
std::vector<obs_scene_t *> scenes;
qel::test::RecordingSwitcher *switcher = nullptr;

void dropAutomation()
{
	qel::Automation::setInstance(nullptr);
	delete automation;
	automation = nullptr;
}

QJsonObject call(const RequestCallback &request, const char *json = "{}")
{
	return qel::test::callRequest(request, json);
}

QJsonObject call(const char *type, const char *json = "{}")
{
	return standIn.call(type, json);
}

QList<qel::sim::Recorded> commands()
{
	return qel::test::postedCommands(*sim);
}

QJsonObject json(const char *text)
{
	return QJsonDocument::fromJson(text).object();
}

void setUpHost()
{
	sim = new qel::sim::Simulator();
	ASSERT_TRUE(sim->listen());
	ASSERT_NE(qel::Client::instance(), nullptr);
	for (const char *name : {"Camera", "Slides"}) {
		scenes.push_back(obs_scene_create(name));
	}
	auto recording = std::make_unique<qel::test::RecordingSwitcher>();
	switcher = recording.get();
	automation = new qel::Automation(qel::Client::instance(), std::move(recording));
	qel::Automation::setInstance(automation);
}

void tearDownHost()
{
	qel::unregisterVendor();
	dropAutomation();
	qel::Client::destroyInstance();
	for (obs_scene_t *scene : scenes) {
		obs_source_remove(obs_scene_get_source(scene));
		obs_scene_release(scene);
	}
	standIn.uninstall();
	delete sim;
}

} // namespace

TEST(Vendor, WithoutObsWebsocketNothingHappensAndNothingIsLogged)
{
	qel::test::clearLog();
	qel::registerVendor();
	qel::test::runFor(300);
	for (const auto &line : qel::test::logLines()) {
		EXPECT_GT(line.level, LOG_WARNING) << line.text;
	}
	qel::unregisterVendor();
}

TEST(Vendor, RegistersItsRequestsUnderItsName)
{
	standIn.install();
	qel::registerVendor();
	EXPECT_EQ(standIn.vendorName, "qel-for-obs");
	EXPECT_EQ(standIn.requestTypes(),
		  (std::vector<std::string>{"AdjustTime", "ClearMessages", "Flash", "GetAutomation", "GetState", "Next",
					    "Pause", "Previous", "SendMessage", "SetAutomation", "Start", "Toggle"}));
}

TEST(Vendor, RequestsConvertBothWays)
{
	// Not set up yet: a complete state, and commands turned away.
	const QJsonObject notSetUp = call("GetState");
	EXPECT_EQ(notSetUp.keys(),
		  (QStringList{"clock", "colour", "connected", "error", "host", "liveTitle", "messages", "nextTitle",
			       "overUnder", "phase", "port", "remainingMs", "status"}));
	EXPECT_EQ(notSetUp.value("error").toString().toStdString(), qel::notSetUpText);
	EXPECT_EQ(notSetUp.value("messages"), QJsonArray());
	EXPECT_EQ(call("Flash"), (QJsonObject{{"queued", false}, {"error", qel::notSetUpText}}));

	qel::Client::instance()->applySettings({"127.0.0.1", sim->port(), "demo-operator-key"});
	ASSERT_TRUE(qel::test::waitUntil([] { return call("GetState").value("connected").toBool(); }, 5000));
	sim->clearRequests();

	// Numbers arrive as integers or reals, and anything else by its type.
	// Each call's command has arrived before the next call, so the list
	// the service saw is in the order of the calls, bad ones posting nothing.
	const struct {
		const char *type;
		const char *data;
		const char *answer;
		const char *posted; // the body that reached the service, or null
	} calls[] = {
		{"AdjustTime", R"({"deltaMs": 60000})", R"({"queued": true})", R"({"args":{"deltaMs":60000}})"},
		{"AdjustTime", R"({"deltaMs": 0.5})",
		 R"({"queued": false, "error": "deltaMs must be a whole number of milliseconds."})", nullptr},
		{"AdjustTime", R"({"deltaMs": -1500.0})", R"({"queued": true})", R"({"args":{"deltaMs":-1500}})"},
		{"AdjustTime", R"({"deltaMs": {"ms": 5}})",
		 R"({"queued": false, "error": "deltaMs must be a whole number of milliseconds."})", nullptr},
		{"SendMessage", R"({"text": false})", R"({"queued": false, "error": "text must be a string."})",
		 nullptr},
		{"SendMessage", R"({"text": " Wrap up "})", R"({"queued": true})", R"({"args":{"text":"Wrap up"}})"},
	};
	QList<QByteArray> expected;
	for (const auto &c : calls) {
		SCOPED_TRACE(std::string(c.type) + " " + c.data);
		EXPECT_EQ(call(c.type, c.data), json(c.answer));
		if (c.posted) {
			expected.push_back(c.posted);
			ASSERT_TRUE(qel::test::waitUntil([&] { return commands().size() >= expected.size(); }, 5000));
		}
	}
	QList<QByteArray> bodies;
	for (const auto &command : commands()) {
		bodies.push_back(command.body);
	}
	EXPECT_EQ(bodies, expected);

	// The message is shown, and ClearMessages counts it.
	ASSERT_TRUE(qel::test::waitUntil([] { return !call("GetState").value("messages").toArray().isEmpty(); }, 5000));
	const QJsonObject message = call("GetState").value("messages").toArray().at(0).toObject();
	EXPECT_EQ(message.value("text").toString(), "Wrap up");
	EXPECT_EQ(call("ClearMessages"), json(R"({"queued": true, "count": 1})"));
}

TEST(Vendor, EventsGoOutFromTheClientsThread)
{
	sim->setClock({.remainingMs = 90000, .running = true});
	// From the new clock on, so that the jump from the demo show's clock
	// does not count as counting down.
	ASSERT_TRUE(
		qel::test::waitUntil([] { return call("GetState").value("remainingMs").toDouble() <= 90000; }, 5000));
	standIn.clearEvents();
	const auto clockEvents = [] {
		std::vector<QJsonObject> found;
		for (const EmittedEvent &event : standIn.events()) {
			if (event.type == "ClockChanged") {
				found.push_back(event.data);
			}
		}
		return found;
	};
	// The running clock brings an event for every new clock text, however
	// long that takes on a busy machine: wait until they have counted down
	// two seconds.
	const auto countedDownMs = [&] {
		const auto ticks = clockEvents();
		return ticks.size() < 2 ? 0.0
					: ticks.front().value("remainingMs").toDouble() -
						  ticks.back().value("remainingMs").toDouble();
	};
	ASSERT_TRUE(qel::test::waitUntil([&] { return countedDownMs() >= 2000; }, 10000));
	for (const EmittedEvent &event : standIn.events()) {
		EXPECT_TRUE(event.onMainThread) << event.type;
		EXPECT_TRUE(event.type == "ClockChanged" || event.type == "StateChanged") << event.type;
	}
	const std::vector<QJsonObject> ticks = clockEvents();
	for (size_t i = 0; i < ticks.size(); ++i) {
		EXPECT_EQ(ticks[i].keys(), (QStringList{"clock", "colour", "phase", "remainingMs"}));
		EXPECT_EQ(ticks[i].value("phase").toString(), "normal");
		// Only a new clock text is news.
		if (i > 0) {
			EXPECT_NE(ticks[i].value("clock"), ticks[i - 1].value("clock"));
		}
	}

	// A change of state: one StateChanged with it.
	standIn.clearEvents();
	sim->setClock({.running = false});
	ASSERT_TRUE(qel::test::waitUntil(
		[] {
			for (const auto &event : standIn.events()) {
				if (event.type == "StateChanged" && event.data.value("status").toString() == "paused") {
					return true;
				}
			}
			return false;
		},
		5000));
}

// Host and port come with the state they describe. Right after new settings
// GetState names the new service and says it is not connected yet; no answer
// and no event ever pairs one service's address with another's state, while
// requests keep coming from another thread.
TEST(Vendor, HostAndPortAlwaysBelongToTheStateTheyComeWith)
{
	qel::sim::Simulator other;
	ASSERT_TRUE(other.listen());
	sim->setSegments({{"a", "Alpha", true}});
	other.setSegments({{"b", "Bravo", true}});
	const int ports[] = {sim->port(), other.port()};
	// Only the second service ever says "Bravo"; the first may still show
	// its title from before this test.
	const auto paired = [&](const QJsonObject &state) {
		return (state.value("port").toInt() == ports[1]) == (state.value("liveTitle").toString() == "Bravo");
	};
	qel::Client *client = qel::Client::instance();
	ASSERT_NE(client, nullptr);
	standIn.clearEvents();

	std::atomic<bool> stop{false};
	std::atomic<int> connected{0};
	std::atomic<int> mismatched{0};
	std::thread reader([&] {
		while (!stop) {
			const QJsonObject state = call("GetState");
			if (state.value("connected").toBool()) {
				++connected;
				mismatched += !paired(state);
			}
		}
	});
	struct Join {
		std::atomic<bool> &stop;
		std::thread &thread;
		~Join()
		{
			stop = true;
			thread.join();
		}
	} join{stop, reader};

	for (int round = 0; round < 6; ++round) {
		SCOPED_TRACE(round);
		const qel::LinkSettings next{"127.0.0.1", ports[round % 2], "demo-operator-key"};
		client->applySettings(next);
		const QJsonObject now = call("GetState");
		EXPECT_FALSE(now.value("connected").toBool());
		EXPECT_EQ(now.value("host").toString(), "127.0.0.1");
		EXPECT_EQ(now.value("port").toInt(), next.port);
		EXPECT_EQ(now.value("error").toString().toStdString(), qel::connectingText(next));
		EXPECT_EQ(now.value("liveTitle").toString(), "");
		ASSERT_TRUE(qel::test::waitUntil(
			[&] {
				const QJsonObject state = call("GetState");
				return state.value("connected").toBool() && state.value("port").toInt() == next.port;
			},
			10000));
	}
	qel::test::runFor(300);
	stop = true;
	EXPECT_GT(connected.load(), 0);
	EXPECT_EQ(mismatched.load(), 0);
	int stateEvents = 0;
	for (const EmittedEvent &event : standIn.events()) {
		if (event.type == "StateChanged" && event.data.value("connected").toBool()) {
			++stateEvents;
			EXPECT_TRUE(paired(event.data)) << QJsonDocument(event.data).toJson().toStdString();
		}
	}
	EXPECT_GE(stateEvents, 6);
}

TEST(Vendor, AutomationRequestsReadAndWriteTheRules)
{
	EXPECT_EQ(call("GetAutomation"),
		  json(R"({"enabled": false, "target": "program", "segments": [], "overTimeScene": ""})"));
	const QJsonObject set = call("SetAutomation", R"({"enabled": true, "target": "preview",
		"segments": [{"segmentId": "s1", "scene": "Camera"}, {"segmentId": "s2", "scene": "Slides"}],
		"overTimeScene": "Slides"})");
	const QJsonObject rules = json(R"({"enabled": true, "target": "preview",
		"segments": [{"segmentId": "s1", "scene": "Camera"}, {"segmentId": "s2", "scene": "Slides"}],
		"overTimeScene": "Slides"})");
	QJsonObject applied = rules;
	applied.insert("applied", true);
	EXPECT_EQ(set, applied);
	EXPECT_EQ(call("GetAutomation"), rules);
	EXPECT_TRUE(automation->armed());
	EXPECT_EQ(automation->rules().segments[1].scene.uuid, obs_source_get_uuid(obs_scene_get_source(scenes[1])));

	// A bad field changes nothing, the good ones beside it included.
	EXPECT_EQ(call("SetAutomation", R"({"enabled": false, "segments": [{"segmentId": "s3", "scene": "Nope"}]})"),
		  (QJsonObject{{"applied", false},
			       {"error", "segments[0].scene: there is no scene \"Nope\" in this scene collection."}}));
	EXPECT_EQ(call("SetAutomation", R"({"enabled": null})"),
		  json(R"({"applied": false, "error": "enabled must be true or false."})"));
	EXPECT_EQ(call("GetAutomation"), rules);

	// Answers name scenes as the collection names them now.
	obs_source_set_name(obs_scene_get_source(scenes[1]), "Slides 2");
	EXPECT_EQ(call("GetAutomation").value("overTimeScene"), "Slides 2");
	obs_source_set_name(obs_scene_get_source(scenes[1]), "Slides");
	EXPECT_EQ(call("SetAutomation", R"({"enabled": false, "target": "program", "overTimeScene": ""})")
			  .value("applied"),
		  true);
}

TEST(Vendor, AutomationFiredFollowsEachSwitch)
{
	qel::Client *client = qel::Client::instance();
	client->applySettings({"127.0.0.1", sim->port(), "demo-operator-key"});
	sim->reset();
	ASSERT_TRUE(qel::test::waitUntil([] { return call("GetState").value("liveTitle") == "Welcome"; }, 10000));
	ASSERT_EQ(call("SetAutomation", R"({"enabled": true, "target": "program",
		"segments": [{"segmentId": "s2", "scene": "Slides"}]})")
			  .value("applied"),
		  true);
	// The first snapshot after arming only shows where the show is.
	const auto armedAt = client->snapshot();
	ASSERT_TRUE(qel::test::waitUntil([&armedAt] { return qel::Client::instance()->snapshot() != armedAt; }, 10000));
	standIn.clearEvents();
	switcher->shown.clear();

	client->postCommand("/api/next", {});
	auto fired = [] {
		std::vector<EmittedEvent> found;
		for (const EmittedEvent &event : standIn.events()) {
			if (event.type == "AutomationFired") {
				found.push_back(event);
			}
		}
		return found;
	};
	ASSERT_TRUE(qel::test::waitUntil([&fired] { return !fired().empty(); }, 10000));
	const EmittedEvent event = fired().front();
	EXPECT_TRUE(event.onMainThread);
	EXPECT_EQ(event.data, json(R"({"reason": "segment", "segmentId": "s2", "scene": "Slides"})"));
	EXPECT_EQ(switcher->shown, std::vector<std::string>{"program Slides"});
	call("SetAutomation", R"({"enabled": false, "segments": []})");
}

// A flood of command requests from obs-websocket's threads past the queue's
// room: every answer tells the truth about its command, and the log gets a
// line for the refusals, not one per refusal.
TEST(Vendor, AFullQueueAnswersQueuedFalse)
{
	qel::sim::Fault hang;
	hang.mode = qel::sim::Fault::Mode::Hang;
	hang.paths = qel::sim::Fault::Paths::Commands;
	sim->setFault(hang);
	sim->clearRequests();
	qel::test::clearLog();
	const auto flash = standIn.lookUp("Flash");
	ASSERT_TRUE(flash);
	std::mutex lock;
	std::vector<QJsonObject> answers;
	std::vector<std::thread> threads;
	// The client's thread (this one) takes nothing off the queue meanwhile.
	for (int t = 0; t < 4; ++t) {
		threads.emplace_back([&] {
			for (int i = 0; i < 50; ++i) {
				const QJsonObject answer = call(*flash);
				std::lock_guard<std::mutex> guard(lock);
				answers.push_back(answer);
			}
		});
	}
	for (std::thread &thread : threads) {
		thread.join();
	}
	int queued = 0;
	for (const QJsonObject &answer : answers) {
		if (answer.value("queued").toBool()) {
			++queued;
			EXPECT_EQ(answer, json(R"({"queued": true})"));
		} else {
			EXPECT_EQ(answer, (QJsonObject{{"queued", false}, {"error", qel::queueFullText}}));
		}
	}
	EXPECT_EQ(queued, int(qel::CommandQueue::maxWaiting));

	const auto refusals = [] {
		std::vector<std::string> out;
		for (const auto &line : qel::test::logLines()) {
			if (line.text.find("refused") != std::string::npos) {
				EXPECT_EQ(line.level, LOG_WARNING);
				out.push_back(line.text);
			}
		}
		return out;
	};
	EXPECT_EQ(refusals(), std::vector<std::string>{"[qel-for-obs] /api/flash: refused, 64 commands are already "
						       "waiting"});
	ASSERT_TRUE(qel::test::waitUntil([&] { return refusals().size() == 2; }, 10000));
	EXPECT_EQ(refusals()[1], "[qel-for-obs] 135 more commands refused in the last second, 64 commands were "
				 "already waiting");
	sim->setFault(qel::sim::Fault());
	// The hanging Flash holds the queue until its connection is closed; by
	// then the Flashes behind it have waited too long and are dropped, and
	// the queue is free for the next test.
	ASSERT_TRUE(qel::test::waitUntil(
		[] {
			for (const auto &line : qel::test::logLines()) {
				if (line.text ==
				    "[qel-for-obs] 63 commands dropped, not sent within 3 s of being given") {
					return true;
				}
			}
			return false;
		},
		qel::CommandQueue::holdMs + 10000));
}

// ClearMessages hides every message on show, however many more than the
// queue holds, and answers how many that is.
TEST(Vendor, ClearMessagesHidesEveryMessageOnShow)
{
	constexpr int shown = 100;
	// Whatever the test before left waiting goes first.
	ASSERT_TRUE(qel::test::waitUntil([] { return call("GetState").value("connected").toBool(); }, 10000));
	for (int i = 0; i < shown; ++i) {
		const QByteArray request = R"({"text": "Message )" + QByteArray::number(i) + R"("})";
		ASSERT_EQ(call("SendMessage", request.constData()), json(R"({"queued": true})"));
		ASSERT_TRUE(qel::test::waitUntil(
			[&] { return call("GetState").value("messages").toArray().size() == i + 1; }, 10000));
	}
	sim->clearRequests();
	const QJsonArray messages = call("GetState").value("messages").toArray();
	EXPECT_EQ(call("ClearMessages"), json(R"({"queued": true, "count": 100})"));
	ASSERT_TRUE(qel::test::waitUntil([] { return call("GetState").value("messages").toArray().isEmpty(); }, 60000));
	QList<QByteArray> expected;
	for (const QJsonValue &message : messages) {
		expected.push_back(R"({"args":{"messageId":")" + message.toObject().value("id").toString().toUtf8() +
				   R"("}})");
	}
	QList<QByteArray> hidden;
	for (const auto &command : commands()) {
		hidden.push_back(command.body);
	}
	EXPECT_EQ(hidden, expected);
}

// obs-websocket copies a request's callback and calls it without its lock, so
// a request may run while the module unloads, and may start after the
// callback was unregistered. The sanitizers watch this one.
TEST(Vendor, UnloadWhileRequestsArriveNeverReachesTheGoneClient)
{
	std::vector<RequestCallback> callbacks;
	for (const char *type :
	     {"GetState", "Flash", "ClearMessages", "AdjustTime", "GetAutomation", "SetAutomation"}) {
		const auto request = standIn.lookUp(type);
		ASSERT_TRUE(request) << type;
		callbacks.push_back(*request);
	}
	std::atomic<bool> stop{false};
	std::atomic<long> calls{0};
	std::vector<std::thread> threads;
	for (const RequestCallback &request : callbacks) {
		threads.emplace_back([&stop, &calls, request] {
			while (!stop) {
				call(request, R"({"deltaMs": 1000, "enabled": true})");
				++calls;
			}
		});
	}
	ASSERT_TRUE(qel::test::waitUntil([&calls] { return calls > 2000; }, 10000));

	qel::unregisterVendor();
	EXPECT_TRUE(standIn.requestTypes().empty());
	dropAutomation();
	qel::Client::destroyInstance();

	const long before = calls;
	ASSERT_TRUE(qel::test::waitUntil([&calls, before] { return calls > before + 2000; }, 10000));
	stop = true;
	for (std::thread &thread : threads) {
		thread.join();
	}
	const QJsonObject state = call(callbacks[0]);
	EXPECT_EQ(state.value("error").toString(), qel::shuttingDownText);
	EXPECT_FALSE(state.value("connected").toBool());
	EXPECT_EQ(call(callbacks[1]), (QJsonObject{{"queued", false}, {"error", qel::shuttingDownText}}));
	EXPECT_EQ(call(callbacks[4]), (QJsonObject{{"error", qel::shuttingDownText}}));
	EXPECT_EQ(call(callbacks[5], R"({"enabled": true})"),
		  (QJsonObject{{"applied", false}, {"error", qel::shuttingDownText}}));
}

qel::test::HarnessOptions qel::test::harnessOptions()
{
	return qel::test::ownHost(setUpHost, tearDownHost);
}
