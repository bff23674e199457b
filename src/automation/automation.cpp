// SPDX-License-Identifier: GPL-2.0-or-later
#include "automation/automation.hpp"

#include "automation/automation-actions.hpp"

#include "client/client.hpp"
#include "common/module-text.hpp"

#include <obs.hpp>
#include <util/profiler.h>

#include <QJsonDocument>

#include <algorithm>
#include <atomic>

namespace qel {

namespace {

std::atomic<Automation *> instancePointer{nullptr};

// OBS's profiler keys its sections by address.
const char *const checkProfile = "qel-for-obs automation check";

} // namespace

std::optional<SceneRef> sceneRefOf(obs_source_t *scene)
{
	// Both pointers are tested before SceneRef makes strings of them, as a string cannot be made
	// from null. An empty name also counts as no scene.
	const char *name = obs_source_get_name(scene);
	const char *uuid = obs_source_get_uuid(scene);
	if (!name || !*name || !uuid) {
		return std::nullopt;
	}
	return SceneRef{name, uuid};
}

std::vector<SceneRef> collectionScenes()
{
	std::vector<SceneRef> scenes;
	// libobs takes a plain function, so the lambda captures nothing and gets the list through the
	// data pointer. Returning true asks for the next scene, false ends the walk.
	obs_enum_scenes(
		[](void *data, obs_source_t *source) {
			// Nothing may unwind through libobs; out of memory, the list ends here.
			try {
				// Groups are scenes to libobs, but no scene of the collection's list.
				if (!obs_source_is_group(source)) {
					if (auto scene = sceneRefOf(source)) {
						static_cast<std::vector<SceneRef> *>(data)->push_back(
							std::move(*scene));
					}
				}
				return true;
			} catch (...) {
				return false;
			}
		},
		&scenes);
	return scenes;
}

Automation::Automation(Client *client, std::unique_ptr<SceneSwitcher> switcher)
	: client(client),
	  switcher(std::move(switcher))
{
	// Lets the switched signal carry its argument through a queued connection.
	qRegisterMetaType<AutomationSwitch>();
	// The client stores a snapshot before it emits, so check reads the one just published. It also
	// emits when the key or the settings file could not be written, so check can run again on a
	// snapshot it has already seen.
	connect(client, &Client::changed, this, &Automation::check);
	heldSwitch.setSingleShot(true);
	// A coarse timer may fire a little early, and makeHeldSwitch would then only have to wait
	// again.
	heldSwitch.setTimerType(Qt::PreciseTimer);
	connect(&heldSwitch, &QTimer::timeout, this, &Automation::makeHeldSwitch);
}

Automation::~Automation() = default;

Automation *Automation::instance()
{
	// Pairs with the release store in setInstance: a thread that sees the pointer also sees the
	// finished object behind it.
	return instancePointer.load(std::memory_order_acquire);
}

void Automation::setInstance(Automation *automation)
{
	instancePointer.store(automation, std::memory_order_release);
}

AutomationRules Automation::rules() const
{
	std::lock_guard<std::mutex> guard(lock);
	return current;
}

bool Automation::armed() const
{
	std::lock_guard<std::mutex> guard(lock);
	return current.enabled;
}

bool Automation::modify(const std::function<std::optional<AutomationRules>(const AutomationRules &)> &change)
{
	return update(change, Source::Operator);
}

void Automation::setRules(const AutomationRules &rules)
{
	update([&rules](const AutomationRules &) { return rules; }, Source::Operator);
}

void Automation::setArmed(bool armed)
{
	// The change is made to the rules as they stand under the lock. Calling rules() and then
	// setRules() instead could undo an edit that another thread made in between.
	update(
		[armed](const AutomationRules &rules) {
			AutomationRules next = rules;
			next.enabled = armed;
			return next;
		},
		Source::Operator);
}

void Automation::toggleArmed()
{
	update(
		[](const AutomationRules &rules) {
			AutomationRules next = rules;
			next.enabled = !rules.enabled;
			return next;
		},
		Source::Operator);
}

// Every change of the rules but the renaming in save goes through here, on the caller's thread.
// change runs with the lock held, and the mutex is not recursive, so it must not call rules(),
// armed() or anything else that takes the lock. The result is false only when change returns
// nothing; rules that come out equal still give true.
bool Automation::update(const std::function<std::optional<AutomationRules>(const AutomationRules &)> &change,
			Source source)
{
	bool wasArmed = false;
	bool nowArmed = false;
	{
		std::lock_guard<std::mutex> guard(lock);
		std::optional<AutomationRules> next = change(current);
		if (!next) {
			return false;
		}
		// An operator's change that changes nothing sends no signals, so it asks for no save. A
		// load or a clearing goes on even with equal rules, because the period must move.
		if (*next == current && source == Source::Operator) {
			return true;
		}
		wasArmed = current.enabled;
		nowArmed = next->enabled;
		// A new collection, or an arming, starts the firing rule's chain afresh.
		if (source != Source::Operator || (nowArmed && !wasArmed)) {
			// With period 3 and following on, turning it off leaves 3 and turning it on again
			// makes 4. A collection that loads then makes 5, even if following was on before and
			// stays on.
			++period;
		}
		current = std::move(*next);
	}
	if ((source == Source::Operator && wasArmed != nowArmed) || (source == Source::Loaded && nowArmed)) {
		logMessage(LOG_INFO, "following the rundown: %s", nowArmed ? "on" : "off");
	}
	// Sent after the lock is released, so a slot may call rules() or armed() directly.
	emit stateChanged();
	if (source == Source::Operator) {
		emit edited();
	}
	return true;
}

void Automation::save(obs_data_t *collectionData)
{
	if (!collectionData) {
		return;
	}
	// Both lists are gathered before the lock is taken, so the lock is not held while they are
	// built.
	const std::vector<SceneRef> scenes = collectionScenes();
	const std::vector<SceneRef> sources = collectionSources();
	AutomationRules rules;
	{
		// Renamed scenes and sources are saved under their new names.
		std::lock_guard<std::mutex> guard(lock);
		resolveScenes(current, scenes);
		resolveSources(current, sources);
		// The copy lets the JSON be built without holding the lock.
		rules = current;
	}
	const QByteArray json = QJsonDocument(rulesToJson(rules)).toJson(QJsonDocument::Compact);
	// The collection takes its own reference to the data; the one made here is released at the end
	// of the function.
	OBSDataAutoRelease data = obs_data_create_from_json(json.constData());
	obs_data_set_obj(collectionData, saveKey, data);
}

void Automation::load(obs_data_t *collectionData)
{
	AutomationRules rules;
	// Without collection data or without the key, rules keeps its defaults, and the update below
	// still puts them in place of the earlier rules.
	if (OBSDataAutoRelease data = collectionData ? obs_data_get_obj(collectionData, saveKey) : nullptr) {
		rules = rulesFromJson(QJsonDocument::fromJson(obs_data_get_json(data)).object());
	}
	resolveScenes(rules, collectionScenes());
	if (!rules.cues.empty()) {
		resolveSources(rules, collectionSources());
	}
	update([&rules](const AutomationRules &) { return rules; }, Source::Loaded);
}

void Automation::clearForCollectionChange()
{
	// Cleared sends stateChanged but not edited, so the emptied rules do not ask to be saved. The
	// period moves on as well.
	update([](const AutomationRules &) { return AutomationRules{}; }, Source::Cleared);
}

void Automation::check()
{
	profile_start(checkProfile);
	const std::shared_ptr<const Snapshot> snapshot = client->snapshot();
	// Filled under the lock and acted on after it: the switches below emit signals whose slots may
	// ask for the rules again.
	std::optional<Moment> moment;
	std::optional<PlannedSwitch> plan;
	std::vector<Cue> cues;
	AutomationTarget target = AutomationTarget::Program;
	uint64_t planPeriod = 0;
	{
		// Whether following is on, what the show did and what the rules make
		// of it: one decision under one lock. A change of the rules, following
		// turned off included, comes wholly before it or wholly after.
		std::lock_guard<std::mutex> guard(lock);
		moment = firingRule.observeMoment(*snapshot, client->settings(), {current.enabled, period});
		if (moment) {
			if (const auto firing = firingOf(*moment)) {
				plan = planSwitch(*firing, current);
			}
			cues = cuesFor(*moment, current);
			target = current.target;
			// Read together with the rules that made the plan. Another thread may start a new
			// period before the plan is offered, and the plan must still carry the one it was
			// decided in.
			planPeriod = period;
		}
	}
	profile_end(checkProfile);
	if (plan) {
		offer(*plan, planPeriod);
	}
	for (const Cue &cue : cues) {
		if (cue.action == CueAction::Scene) {
			// Cues are filled only when there is a moment, so it can be read here. A moment that
			// gives no firing is passed on as a Segment firing with its own id and title.
			const Firing firing = firingOf(*moment).value_or(
				Firing{FiringReason::Segment, moment->segmentId, moment->title});
			offer(PlannedSwitch{firing, cue.scene, target, cue, *moment}, planPeriod);
		} else {
			// Only cues that show a scene go through the pacer; the others are carried out at
			// once.
			performCue(cue, *moment);
		}
	}
}

void Automation::performCue(const Cue &cue, const Moment &moment)
{
	const CueOutcome outcome = carryOutCue(cue);
	logMessage(outcome.done ? LOG_INFO : LOG_WARNING, "%s: %s", describeMoment(moment).c_str(),
		   outcome.text.c_str());
	// A cue that failed is logged as a warning and not announced.
	if (outcome.done) {
		emit switched({firingOf(moment).value_or(Firing{}).reason, moment.segmentId, outcome.sceneName, cue});
	}
}

void Automation::offer(const PlannedSwitch &plan, uint64_t planPeriod)
{
	const SwitchPacer::Offered offered = pacer.offer(plan, planPeriod, steadyNowMs());
	if (offered.passedOver) {
		const PlannedSwitch &passed = offered.passedOver->plan;
		logMessage(LOG_INFO, "%s: no switch to \"%s\"; a later change came within the same second",
			   describePlan(passed).c_str(), logLine(passed.scene.name).c_str());
	}
	if (offered.switchNow) {
		perform(plan);
	} else {
		scheduleHeldSwitch();
	}
}

void Automation::scheduleHeldSwitch()
{
	// A timer already running is left alone, so further offers do not put off the held switch.
	// With the switch due at 5000 and the clock at 4400 the wait is 600 ms; at 5200 the difference
	// of -200 becomes 0, and the timer fires on the next turn of the event loop.
	if (const std::optional<int64_t> due = pacer.dueAtMs(); due && !heldSwitch.isActive()) {
		heldSwitch.start(int(std::clamp<int64_t>(*due - steadyNowMs(), 0, SwitchPacer::intervalMs)));
	}
}

void Automation::makeHeldSwitch()
{
	std::optional<SwitchPacer::Due> due;
	{
		// Made only if following is still on and a rule still names a scene,
		// decided under the lock as on every snapshot.
		std::lock_guard<std::mutex> guard(lock);
		due = pacer.takeDue(steadyNowMs(), current, period);
	}
	if (!due) {
		// Early by the timer's reckoning: wait for the rest of the second.
		scheduleHeldSwitch();
		return;
	}
	if (due->plan) {
		perform(*due->plan);
		return;
	}
	// No plan came out, so the switch as it was held serves only to say in the log what was
	// dropped and why.
	const PlannedSwitch &held = due->held.plan;
	if (due->dropped == SwitchPacer::Dropped::FollowingOff) {
		logMessage(LOG_INFO, "%s: no switch to \"%s\"; following the rundown was turned off meanwhile",
			   describePlan(held).c_str(), logLine(held.scene.name).c_str());
	} else {
		logMessage(LOG_INFO, "%s: no switch to \"%s\"; the rules name no scene for it any more",
			   describePlan(held).c_str(), logLine(held.scene.name).c_str());
	}
}

void Automation::perform(const PlannedSwitch &plan)
{
	const std::string what = describePlan(plan);
	// Looked up at the time of the switch, since a held plan may name a scene that was renamed or
	// removed meanwhile. The list must last to the end of the function, because scene points into
	// it.
	const std::vector<SceneRef> scenes = collectionScenes();
	const SceneRef *scene = findScene(plan.scene, scenes);
	OBSSourceAutoRelease source = scene ? obs_get_source_by_uuid(scene->uuid.c_str()) : nullptr;
	// Covers both a scene that is not in the list and one that went between the listing and the
	// lookup by UUID.
	if (!source) {
		logMessage(LOG_WARNING, "%s: scene \"%s\" no longer exists; no switch", what.c_str(),
			   logLine(plan.scene.name).c_str());
		return;
	}
	const std::string name = logLine(scene->name);
	if (plan.target == AutomationTarget::Preview) {
		// Outside studio mode the preview is the program: a switch meant to
		// wait for the operator's take must not go on air.
		if (!switcher->studioMode()) {
			logMessage(LOG_WARNING,
				   "%s: the target is the preview but studio mode is off; no switch to \"%s\"",
				   what.c_str(), name.c_str());
			return;
		}
		switcher->showOnPreview(source);
	} else {
		switcher->showOnProgram(source);
	}
	// Reached only after a switch was made: the early returns above leave the pacer untold, so a
	// refused switch does not count towards the pace.
	pacer.made(steadyNowMs());
	logMessage(LOG_INFO, "%s: switched the %s to scene \"%s\"", what.c_str(), targetName(plan.target),
		   name.c_str());
	// Carries the scene's present name, which may differ from the one in the plan.
	emit switched({plan.firing.reason, plan.firing.segmentId, scene->name, plan.cue});
}

} // namespace qel
