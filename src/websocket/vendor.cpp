// SPDX-License-Identifier: GPL-2.0-or-later
// The obs-websocket side of the vendor: registration, the requests' entry
// from obs-websocket's threads and the events from the client's thread.
#include "websocket/vendor.hpp"

#include "automation/automation-actions.hpp"
#include "automation/automation.hpp"
#include "client/client.hpp"
#include "websocket/vendor-automation.hpp"
#include "websocket/vendor-data.hpp"
#include "websocket/vendor-requests.hpp"
#include "websocket/vendor-state.hpp"

#include <obs-websocket-api.h>
#include <obs.hpp>
#include <util/profiler.h>

#include <QObject>
#include <QTimer>

#include <mutex>

namespace qel {

namespace {

// What obs-websocket's threads share with the client's thread. A request
// holds the lock for everything it does with the client, so once
// unregisterVendor has cleared `client` under it, no request touches the
// client again and none is still doing so. It lives as long as the process:
// obs-websocket may call a callback it copied just before unregistering.
struct Bridge {
	std::mutex lock;
	Client *client = nullptr;
	Automation *automation = nullptr; // goes before the client does
	bool setUp = false;               // written on the client's thread only, under the lock
};

Bridge bridge;

obs_websocket_vendor vendor = nullptr;
// Whether obs-websocket was a module we could see at registration; see
// unregisterVendor.
bool websocketModuleKnown = false;

// Names for OBS's profiler, which keys them by address.
const char *const checkProfile = "qel-for-obs vendor events";
const char *const stateChangedProfile = "emit StateChanged";
const char *const clockChangedProfile = "emit ClockChanged";
const char *const automationFiredProfile = "emit AutomationFired";

// The service a state is about comes with the snapshot itself, so host and
// port always belong to the state they are reported with.
VendorLink describedBy(const Snapshot &snapshot, bool setUp)
{
	return {snapshot.host, snapshot.port, setUp};
}

void answerGetState(obs_data_t *response)
{
	std::shared_ptr<const Snapshot> snapshot;
	bool setUp = false;
	{
		std::lock_guard<std::mutex> lock(bridge.lock);
		if (bridge.client) {
			snapshot = bridge.client->snapshot();
		}
		setUp = bridge.setUp;
	}
	if (!snapshot) {
		auto goingDown = std::make_shared<Snapshot>();
		goingDown->error = shuttingDownText;
		snapshot = std::move(goingDown);
	}
	// The snapshot is immutable and ours to hold: the work happens unlocked.
	writeState(response, vendorState(*snapshot, steadyNowMs(), describedBy(*snapshot, setUp)));
}

void answerCommand(VendorRequest request, obs_data_t *requestData, obs_data_t *response)
{
	const RequestData data = readRequestData(requestData);
	CommandPlan plan;
	{
		std::lock_guard<std::mutex> lock(bridge.lock);
		if (bridge.client) {
			plan = planCommand(request, data, *bridge.client->snapshot(), bridge.setUp);
			// Queued over to the client's thread: nothing here waits for the
			// service, and only what the queue took is answered as queued.
			if (!plan.hides.empty()) {
				bridge.client->queueHideMessages(plan.hides);
			}
			for (const PlannedCommand &command : plan.commands) {
				if (!bridge.client->queueCommand(command.path, command.arguments)) {
					refuseAsFull(plan);
					break;
				}
			}
		} else {
			plan.error = shuttingDownText;
		}
	}
	writePlan(response, plan);
}

void answerGetAutomation(obs_data_t *response)
{
	std::optional<AutomationRules> rules;
	{
		std::lock_guard<std::mutex> lock(bridge.lock);
		if (bridge.automation) {
			rules = bridge.automation->rules();
		}
	}
	if (!rules) {
		obs_data_set_string(response, "error", shuttingDownText);
		return;
	}
	// Renamed scenes and sources answer under their names of now.
	resolveScenes(*rules, collectionScenes());
	resolveSources(*rules, collectionSources());
	writeJson(response, automationPayload(*rules));
}

void answerSetAutomation(obs_data_t *requestData, obs_data_t *response)
{
	const QJsonObject data = readJson(requestData);
	// Looked up before any lock is taken; libobs takes its own.
	const std::vector<SceneRef> scenes = collectionScenes();
	const std::vector<SceneRef> sources = collectionSources();
	AutomationPlan plan;
	AutomationRules now;
	{
		std::lock_guard<std::mutex> lock(bridge.lock);
		if (!bridge.automation || !bridge.client) {
			plan.error = shuttingDownText;
		} else {
			const std::shared_ptr<const Snapshot> rundown = bridge.client->snapshot();
			bridge.automation->modify(
				[&](const AutomationRules &current) -> std::optional<AutomationRules> {
					AutomationRules resolved = current;
					resolveScenes(resolved, scenes);
					resolveSources(resolved, sources);
					plan = planAutomation(data, resolved, scenes, *rundown, sources);
					return plan.applied ? std::optional(plan.rules) : std::nullopt;
				});
			now = bridge.automation->rules();
		}
	}
	resolveScenes(now, scenes);
	resolveSources(now, sources);
	writeJson(response, automationAnswer(plan, now));
}

// obs-websocket's callback for every request of ours, on one of its threads.
void onRequest(obs_data_t *requestData, obs_data_t *response, void *privData)
{
	const auto *type = static_cast<const VendorRequestType *>(privData);
	// Nothing may unwind into obs-websocket; out of memory, the answer is
	// whatever was written so far.
	try {
		switch (type->request) {
		case VendorRequest::GetState:
			answerGetState(response);
			break;
		case VendorRequest::GetAutomation:
			answerGetAutomation(response);
			break;
		case VendorRequest::SetAutomation:
			answerSetAutomation(requestData, response);
			break;
		default:
			answerCommand(type->request, requestData, response);
			break;
		}
	} catch (...) {
	}
}

// The 10 Hz check on the client's thread that turns changes into events. It
// also keeps the bridge's word on whether the plug-in is set up current for
// the requests.
class VendorEvents : public QObject {
public:
	VendorEvents(Client *client, Automation *automation) : client(client)
	{
		timer.setInterval(100);
		connect(&timer, &QTimer::timeout, this, &VendorEvents::check);
		// A new snapshot need not wait for the next tick.
		connect(client, &Client::changed, this, &VendorEvents::check);
		if (automation) {
			connect(automation, &Automation::switched, this, [](const AutomationSwitch &made) {
				emitEvent(automationFiredProfile, "AutomationFired", automationFiredPayload(made),
					  writeJson);
			});
		}
		timer.start();
	}

private:
	void check()
	{
		profile_start(checkProfile);
		const bool setUp = client->settings().hasHostAndKey();
		// Only this thread writes it, so it may read it unlocked.
		if (bridge.setUp != setUp) {
			std::lock_guard<std::mutex> lock(bridge.lock);
			bridge.setUp = setUp;
		}
		const std::shared_ptr<const Snapshot> snapshot = client->snapshot();
		const auto events = tracker.check(*snapshot, steadyNowMs(), describedBy(*snapshot, setUp));
		if (events.stateChanged) {
			emitEvent(stateChangedProfile, "StateChanged", *events.stateChanged, writeState);
		}
		if (events.clockChanged) {
			emitEvent(clockChangedProfile, "ClockChanged", *events.clockChanged, writeClock);
		}
		profile_end(checkProfile);
	}

	template<typename Payload>
	static void emitEvent(const char *profile, const char *type, const Payload &payload,
			      void (*write)(obs_data_t *, const Payload &))
	{
		profile_start(profile);
		OBSDataAutoRelease data = obs_data_create();
		write(data, payload);
		obs_websocket_vendor_emit_event(vendor, type, data);
		profile_end(profile);
	}

	Client *client;
	QTimer timer;
	VendorEventTracker tracker;
};

VendorEvents *events = nullptr;

} // namespace

void registerVendor()
{
	Client *client = Client::instance();
	if (!client || vendor) {
		return;
	}
	// Every call used here exists since the first version of the API; 0 means
	// there is no obs-websocket (not installed, or too old to have the API).
	if (obs_websocket_get_api_version() < 1) {
		return;
	}
	vendor = obs_websocket_register_vendor(QEL_MODULE_ID);
	if (!vendor) {
		return;
	}
	websocketModuleKnown = obs_get_module("obs-websocket") != nullptr;
	Automation *automation = Automation::instance();
	{
		std::lock_guard<std::mutex> lock(bridge.lock);
		bridge.client = client;
		bridge.automation = automation;
		bridge.setUp = client->settings().hasHostAndKey();
	}
	for (const VendorRequestType &type : vendorRequestTypes) {
		obs_websocket_vendor_register_request(vendor, type.name, onRequest,
						      const_cast<VendorRequestType *>(&type));
	}
	events = new VendorEvents(client, automation);
}

void unregisterVendor()
{
	delete events;
	events = nullptr;
	if (!vendor) {
		return;
	}
	// OBS unloads modules one after the other; if obs-websocket went first,
	// its handles are gone and must not be called. Its threads are gone too
	// then, so there is nothing left to unregister from.
	if (!websocketModuleKnown || obs_get_module("obs-websocket")) {
		for (const VendorRequestType &type : vendorRequestTypes) {
			obs_websocket_vendor_unregister_request(vendor, type.name);
		}
	}
	// obs-websocket may still run a request it looked up before; this waits
	// for it and turns away any later one.
	std::lock_guard<std::mutex> lock(bridge.lock);
	bridge.client = nullptr;
	bridge.automation = nullptr;
}

} // namespace qel
