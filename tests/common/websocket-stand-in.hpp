// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// obs-websocket's side of its vendor API, for programs that run a real libobs
// without OBS's front end: the procedures that obs-websocket-api.h calls
// through libobs's proc handlers, written from what that header and
// obs-websocket's vendor API promise. It keeps what a vendor registers and
// emits, and calls a request the way obs-websocket does.

#include <obs.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qel::test {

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

// A CallVendorRequest as obs-websocket makes it: the data as obs_data, a
// fresh response object, the callback called on the caller's thread.
inline QJsonObject callRequest(const RequestCallback &request, const char *json = "{}")
{
	obs_data_t *data = obs_data_create_from_json(json);
	obs_data_t *response = obs_data_create();
	request.callback(data, response, request.privData);
	QJsonObject out = QJsonDocument::fromJson(obs_data_get_json(response)).object();
	obs_data_release(response);
	obs_data_release(data);
	return out;
}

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

	// The request registered now under type, called; {"noSuchRequest": type}
	// when there is none.
	QJsonObject call(const std::string &type, const char *json = "{}")
	{
		const auto request = lookUp(type);
		return request ? callRequest(*request, json)
			       : QJsonObject{{"noSuchRequest", QString::fromStdString(type)}};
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
		const QCoreApplication *app = QCoreApplication::instance();
		EmittedEvent event{calldata_string(cd, "type"),
				   QJsonDocument::fromJson(obs_data_get_json(data)).object(),
				   app && QThread::currentThread() == app->thread()};
		std::lock_guard<std::mutex> lock(standIn->mutex);
		standIn->emitted.push_back(std::move(event));
		calldata_set_bool(cd, "success", true);
	}

	proc_handler_t *ph = nullptr;
	std::mutex mutex;
	std::map<std::string, RequestCallback> requests;
	std::vector<EmittedEvent> emitted;
};

} // namespace qel::test
