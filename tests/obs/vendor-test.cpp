// The obs-websocket vendor in a real libobs, against a stand-in for
// obs-websocket's plug-in API: the procedures that obs-websocket-api.h calls
// through libobs's proc handlers, written from what that header and
// obs-websocket's vendor API promise. Real OBS with the real obs-websocket is
// the end-to-end suite's; here the threads can be driven exactly, and the
// sanitizers watch the unload race.
#include "obs-harness.hpp"

#include "client/client.hpp"
#include "sim-commands.hpp"
#include "simulator.hpp"
#include "wait.hpp"
#include "websocket/vendor-requests.hpp"
#include "websocket/vendor.hpp"

#include <gtest/gtest.h>

#include <obs.hpp>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// What obs-websocket keeps of a registered request.
struct RequestCallback {
	void (*callback)(obs_data_t *, obs_data_t *, void *);
	void *privData;
};

struct EmittedEvent {
	std::string type;
	QJsonObject data;
	bool onMainThread;
};

class WebsocketStandIn {
public:
	void install()
	{
		ph = proc_handler_create();
		proc_handler_add(ph, "bool get_api_version(out int version)", &getApiVersion, this);
		proc_handler_add(ph, "bool vendor_register(in string name, out ptr vendor)", &vendorRegister, this);
		proc_handler_add(ph, "bool vendor_request_register(in ptr vendor, in string type, in ptr callback)",
				 &requestRegister, this);
		proc_handler_add(ph, "bool vendor_request_unregister(in ptr vendor, in string type)",
				 &requestUnregister, this);
		proc_handler_add(ph, "bool vendor_event_emit(in ptr vendor, in string type, in ptr data)", &eventEmit,
				 this);
		proc_handler_add(obs_get_proc_handler(), "bool obs_websocket_api_get_ph(out ptr ph)", &getPh, this);
	}

	void uninstall()
	{
		proc_handler_destroy(ph);
		ph = nullptr;
	}

	// The callback of a request as registered now, copied out the way
	// obs-websocket does before it calls it.
	std::optional<RequestCallback> lookUp(const std::string &type)
	{
		std::lock_guard<std::mutex> lock(mutex);
		const auto it = requests.find(type);
		return it == requests.end() ? std::nullopt : std::optional(it->second);
	}

	std::vector<std::string> requestTypes()
	{
		std::lock_guard<std::mutex> lock(mutex);
		std::vector<std::string> types;
		for (const auto &entry : requests) {
			types.push_back(entry.first);
		}
		return types;
	}

	std::vector<EmittedEvent> events()
	{
		std::lock_guard<std::mutex> lock(mutex);
		return emitted;
	}

	void clearEvents()
	{
		std::lock_guard<std::mutex> lock(mutex);
		emitted.clear();
	}

	std::string vendorName;

private:
	static void getPh(void *self, calldata_t *cd)
	{
		calldata_set_ptr(cd, "ph", static_cast<WebsocketStandIn *>(self)->ph);
	}

	static void getApiVersion(void *, calldata_t *cd)
	{
		calldata_set_int(cd, "version", 3);
		calldata_set_bool(cd, "success", true);
	}

	static void vendorRegister(void *self, calldata_t *cd)
	{
		auto *standIn = static_cast<WebsocketStandIn *>(self);
		standIn->vendorName = calldata_string(cd, "name");
		calldata_set_ptr(cd, "vendor", standIn);
		calldata_set_bool(cd, "success", true);
	}

	static void requestRegister(void *self, calldata_t *cd)
	{
		auto *standIn = static_cast<WebsocketStandIn *>(self);
		auto *callback = static_cast<RequestCallback *>(calldata_ptr(cd, "callback"));
		std::lock_guard<std::mutex> lock(standIn->mutex);
		const bool added = calldata_ptr(cd, "vendor") == standIn &&
				   standIn->requests.emplace(calldata_string(cd, "type"), *callback).second;
		calldata_set_bool(cd, "success", added);
	}

	static void requestUnregister(void *self, calldata_t *cd)
	{
		auto *standIn = static_cast<WebsocketStandIn *>(self);
		std::lock_guard<std::mutex> lock(standIn->mutex);
		calldata_set_bool(cd, "success", standIn->requests.erase(calldata_string(cd, "type")) == 1);
	}

	static void eventEmit(void *self, calldata_t *cd)
	{
		auto *standIn = static_cast<WebsocketStandIn *>(self);
		auto *data = static_cast<obs_data_t *>(calldata_ptr(cd, "data"));
		EmittedEvent event{calldata_string(cd, "type"),
				   QJsonDocument::fromJson(obs_data_get_json(data)).object(),
				   QThread::currentThread() == QCoreApplication::instance()->thread()};
		std::lock_guard<std::mutex> lock(standIn->mutex);
		standIn->emitted.push_back(std::move(event));
		calldata_set_bool(cd, "success", true);
	}

	proc_handler_t *ph = nullptr;
	std::mutex mutex;
	std::map<std::string, RequestCallback> requests;
	std::vector<EmittedEvent> emitted;
};

WebsocketStandIn standIn;
qel::sim::Simulator *sim = nullptr;

// A CallVendorRequest as obs-websocket makes it: the data as obs_data, a
// fresh response object, the callback called on the caller's thread.
QJsonObject call(const RequestCallback &request, const char *json = "{}")
{
	OBSDataAutoRelease data = obs_data_create_from_json(json);
	OBSDataAutoRelease response = obs_data_create();
	request.callback(data, response, request.privData);
	return QJsonDocument::fromJson(obs_data_get_json(response)).object();
}

QJsonObject call(const char *type, const char *json = "{}")
{
	const auto request = standIn.lookUp(type);
	return request ? call(*request, json) : QJsonObject{{"noSuchRequest", type}};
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
}

void tearDownHost()
{
	qel::unregisterVendor();
	qel::Client::destroyInstance();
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
		  (std::vector<std::string>{"AdjustTime", "ClearMessages", "Flash", "GetState", "Next", "Pause",
					    "Previous", "SendMessage", "Start", "Toggle"}));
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
	EXPECT_EQ(call("AdjustTime", R"({"deltaMs": 60000})"), json(R"({"queued": true})"));
	EXPECT_EQ(call("AdjustTime", R"({"deltaMs": -1500.0})"), json(R"({"queued": true})"));
	EXPECT_EQ(call("AdjustTime", R"({"deltaMs": 0.5})"),
		  json(R"({"queued": false, "error": "deltaMs must be a whole number of milliseconds."})"));
	EXPECT_EQ(call("AdjustTime", R"({"deltaMs": {"ms": 5}})"),
		  json(R"({"queued": false, "error": "deltaMs must be a whole number of milliseconds."})"));
	EXPECT_EQ(call("SendMessage", R"({"text": " Wrap up "})"), json(R"({"queued": true})"));
	EXPECT_EQ(call("SendMessage", R"({"text": false})"),
		  json(R"({"queued": false, "error": "text must be a string."})"));

	// Only the three good ones posted. Commands in flight together may reach
	// the service in any order; their order is the client's business.
	ASSERT_TRUE(qel::test::waitUntil([] { return commands().size() >= 3; }, 5000));
	qel::test::runFor(300);
	QList<QByteArray> bodies;
	for (const auto &command : commands()) {
		bodies.push_back(command.body);
	}
	std::sort(bodies.begin(), bodies.end());
	EXPECT_EQ(bodies, (QList<QByteArray>{R"({"args":{"deltaMs":-1500}})", R"({"args":{"deltaMs":60000}})",
					     R"({"args":{"text":"Wrap up"}})"}));

	// The message is shown, and ClearMessages counts it.
	ASSERT_TRUE(qel::test::waitUntil([] { return !call("GetState").value("messages").toArray().isEmpty(); }, 5000));
	const QJsonObject message = call("GetState").value("messages").toArray().at(0).toObject();
	EXPECT_EQ(message.value("text").toString(), "Wrap up");
	EXPECT_EQ(call("ClearMessages"), json(R"({"queued": true, "count": 1})"));
}

TEST(Vendor, EventsGoOutFromTheClientsThread)
{
	sim->setClock({.remainingMs = 90000, .running = true});
	standIn.clearEvents();
	qel::test::runFor(2500);
	const auto events = standIn.events();
	int clockEvents = 0;
	for (const EmittedEvent &event : events) {
		EXPECT_TRUE(event.onMainThread) << event.type;
		if (event.type == "ClockChanged") {
			++clockEvents;
			EXPECT_EQ(event.data.keys(), (QStringList{"clock", "colour", "phase", "remainingMs"}));
			EXPECT_EQ(event.data.value("phase").toString(), "normal");
		} else {
			EXPECT_EQ(event.type, "StateChanged");
		}
	}
	EXPECT_GE(clockEvents, 2);
	EXPECT_LE(clockEvents, 4);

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
	for (const char *type : {"GetState", "Flash", "ClearMessages", "AdjustTime"}) {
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
				call(request, R"({"deltaMs": 1000})");
				++calls;
			}
		});
	}
	ASSERT_TRUE(qel::test::waitUntil([&calls] { return calls > 2000; }, 10000));

	qel::unregisterVendor();
	EXPECT_TRUE(standIn.requestTypes().empty());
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
}

int main(int argc, char **argv)
{
	qel::test::HarnessOptions options;
	options.openQelModule = false;
	options.setUpHost = setUpHost;
	options.tearDownHost = tearDownHost;
	return qel::test::runObsTests(argc, argv, options);
}
