// SPDX-License-Identifier: GPL-2.0-or-later
// Loads a qel-for-obs module into a process of its own with a real libobs and
// nothing else of OBS, and no libcurl of its own: the package tests run it
// where the system has only one flavour of libcurl (or none), to see which
// one the release archive's module takes and that its requests work. OBS
// itself cannot run there, since it links libcurl-gnutls.so.4.
//
// obs-websocket needs OBS's front end, so its side of the vendor API is a
// stand-in: the procedures that obs-websocket-api.h calls through libobs's
// proc handlers, written from what that header promises. Requests are called
// on a thread of their own, as obs-websocket calls them.
//
//   qel-module-loader MODULE DATA_FOLDER CONFIG_FOLDER
//
// CONFIG_FOLDER is libobs's module config folder (the module's link.json is
// in CONFIG_FOLDER/qel-for-obs/). Prints every log line ("log LEVEL TEXT"),
// then "state JSON" once GetState reports the service connected or failing
// (or after 20 s, whatever it says), then "flash JSON", the answer to a
// Flash, then "ready"; once its standard input closes it shuts libobs down
// and prints "leaks N". Exits 0 when the module loaded.
#include <obs-module.h>

#include <QApplication>
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex outputLock;

void say(const std::string &line)
{
	std::lock_guard<std::mutex> lock(outputLock);
	std::fprintf(stdout, "%s\n", line.c_str());
	std::fflush(stdout);
}

void printLog(int level, const char *format, va_list args, void *)
{
	char text[4096];
	std::vsnprintf(text, sizeof text, format, args);
	say("log " + std::to_string(level) + " " + text);
}

struct RequestCallback {
	void (*callback)(obs_data_t *, obs_data_t *, void *);
	void *privData;
};

// obs-websocket's procedures, as far as a vendor uses them.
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

	// A CallVendorRequest: the callback as registered now, called on the
	// caller's thread with a fresh response; the response as compact JSON.
	std::string call(const std::string &type)
	{
		RequestCallback request{};
		{
			std::lock_guard<std::mutex> lock(mutex);
			const auto it = requests.find(type);
			if (it == requests.end()) {
				return "{\"noSuchRequest\":\"" + type + "\"}";
			}
			request = it->second;
		}
		obs_data_t *data = obs_data_create();
		obs_data_t *response = obs_data_create();
		request.callback(data, response, request.privData);
		const QByteArray json =
			QJsonDocument::fromJson(obs_data_get_json(response)).toJson(QJsonDocument::Compact);
		obs_data_release(response);
		obs_data_release(data);
		return json.toStdString();
	}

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
		calldata_set_ptr(cd, "vendor", self);
		calldata_set_bool(cd, "success", true);
	}

	static void requestRegister(void *self, calldata_t *cd)
	{
		auto *standIn = static_cast<WebsocketStandIn *>(self);
		auto *callback = static_cast<RequestCallback *>(calldata_ptr(cd, "callback"));
		std::lock_guard<std::mutex> lock(standIn->mutex);
		const bool added = calldata_ptr(cd, "vendor") == self &&
				   standIn->requests.emplace(calldata_string(cd, "type"), *callback).second;
		calldata_set_bool(cd, "success", added);
	}

	static void requestUnregister(void *self, calldata_t *cd)
	{
		auto *standIn = static_cast<WebsocketStandIn *>(self);
		std::lock_guard<std::mutex> lock(standIn->mutex);
		calldata_set_bool(cd, "success", standIn->requests.erase(calldata_string(cd, "type")) == 1);
	}

	static void eventEmit(void *, calldata_t *cd) { calldata_set_bool(cd, "success", true); }

	proc_handler_t *ph = nullptr;
	std::mutex mutex;
	std::map<std::string, RequestCallback> requests;
};

WebsocketStandIn standIn;

// What a client of obs-websocket would do: wait for the clock, press Flash.
void drive()
{
	std::string state;
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	do {
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		state = standIn.call("GetState");
		const QJsonObject fields = QJsonDocument::fromJson(QByteArray::fromStdString(state)).object();
		if (fields.value("connected").toBool() || !fields.value("error").toString().isEmpty()) {
			break;
		}
	} while (std::chrono::steady_clock::now() < until);
	say("state " + state);
	say("flash " + standIn.call("Flash"));
	say("ready");
	while (std::fgetc(stdin) != EOF) {
	}
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 4) {
		std::fprintf(stderr, "usage: %s MODULE DATA_FOLDER CONFIG_FOLDER\n", argv[0]);
		return 2;
	}
	base_set_log_handler(printLog, nullptr);
	int status = 0;
	{
		QApplication app(argc, argv);
		if (!obs_startup("en-US", argv[3], nullptr)) {
			std::fprintf(stderr, "obs_startup failed (is there an X display?)\n");
			return 2;
		}
		standIn.install();
		obs_module_t *module = nullptr;
		if (obs_open_module(&module, argv[1], argv[2]) != MODULE_SUCCESS || !obs_init_module(module)) {
			say("not loaded");
			status = 1;
		} else {
			obs_post_load_modules();
			std::thread client([&app] {
				drive();
				QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
			});
			app.exec();
			client.join();
		}
		obs_shutdown();
		standIn.uninstall();
	}
	say("leaks " + std::to_string(bnum_allocs()));
	base_set_log_handler(nullptr, nullptr);
	return status;
}
