// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "automation/automation-firing.hpp"
#include "automation/automation-pacing.hpp"
#include "automation/automation-rules.hpp"

#include <obs.h>

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qel {

class Client;

// How a switch reaches OBS. The module's is the front end's own calls; the
// calls come on the user-interface thread only.
class SceneSwitcher {
public:
	virtual ~SceneSwitcher() = default;
	virtual bool studioMode() = 0;
	// In studio mode the program changes through the current transition.
	virtual void showOnProgram(obs_source_t *scene) = 0;
	virtual void showOnPreview(obs_source_t *scene) = 0;
};

// The scenes of the current collection (OBS's main canvas). Any thread.
std::vector<SceneRef> collectionScenes();
// scene as a SceneRef, or nothing while it has no name or UUID (as while a
// collection is loading or going).
std::optional<SceneRef> sceneRefOf(obs_source_t *scene);

// Follows the rundown: watches every snapshot the client publishes and
// switches OBS's scene when the firing rule fires and the rules name a scene
// for it, at most once a second (see SwitchPacer). Lives on the user-interface
// thread with the client, which must outlive it. The rules may be read and
// changed from any thread (obs-websocket's requests); the switching happens on
// the user-interface thread only.
class Automation : public QObject {
	Q_OBJECT

public:
	Automation(Client *client, std::unique_ptr<SceneSwitcher> switcher);
	~Automation() override;

	// The module's automation, set by its load and cleared by its unload;
	// null outside that span. Any thread.
	static Automation *instance();
	static void setInstance(Automation *automation);

	// Any thread.
	AutomationRules rules() const;
	bool armed() const;
	// Replaces the rules with what change makes of them, atomically; nothing
	// changes when it returns nothing. Any thread.
	bool modify(const std::function<std::optional<AutomationRules>(const AutomationRules &)> &change);
	void setRules(const AutomationRules &rules);
	void setArmed(bool armed);
	void toggleArmed();

	// The front end's save callback with the scene collection's data:
	// saving writes the rules in, loading (after a collection loads) takes
	// them out, or the defaults when the collection has none. The key under
	// which the collection keeps them.
	static constexpr const char *saveKey = "qel.automation";
	void save(obs_data_t *collectionData);
	void load(obs_data_t *collectionData);
	// Cues name sources as well as scenes: both are brought up to date on
	// save and load.
	// The collection's scenes are gone (the front end cleared them, after
	// saving): back to the defaults, off, until a collection loads rules of
	// its own. A new collection loads nothing, and so starts with none.
	void clearForCollectionChange();

	// The rule check on every snapshot; public for benchmarks.
	void check();

signals:
	// Rules or arming changed, from wherever; for what shows them.
	void stateChanged();
	// Changed by the operator or a remote client (not by a collection
	// loading): the collection is worth saving.
	void edited();
	// A switch was made, or a cue carried out. User-interface thread.
	void switched(const qel::AutomationSwitch &made);

private:
	// Who changed the rules: the operator or a remote client (saved, logged
	// when following turns on or off), a collection that loaded (logged when
	// it turns following on), or the collection's going (neither).
	enum class Source { Operator, Loaded, Cleared };
	bool update(const std::function<std::optional<AutomationRules>(const AutomationRules &)> &change,
		    Source source);
	void offer(const PlannedSwitch &plan, uint64_t planPeriod);
	void makeHeldSwitch();
	void scheduleHeldSwitch();
	void perform(const PlannedSwitch &plan);
	void performCue(const Cue &cue, const Moment &moment);

	Client *client;
	std::unique_ptr<SceneSwitcher> switcher;
	mutable std::mutex lock; // guards current, period and firingRule
	AutomationRules current;
	uint64_t period = 0; // counts armings, see Arming
	FiringRule firingRule;
	// User-interface thread only: the pace of switches, and the moment a
	// held one is due.
	SwitchPacer pacer;
	QTimer heldSwitch;
};

} // namespace qel

Q_DECLARE_METATYPE(qel::AutomationSwitch)
