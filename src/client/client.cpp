// SPDX-License-Identifier: GPL-2.0-or-later
#include "client/client.hpp"

#include "common/module-text.hpp"
#include "link/link-parser.hpp"

#include <util/util.hpp>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <utility>

namespace qel {

std::string connectingText(const LinkSettings &settings)
{
	std::string text = moduleText("Dock.Connecting");
	if (const size_t at = text.find("%1"); at != std::string::npos) {
		text.replace(at, 2, settings.host + ":" + std::to_string(settings.port));
	}
	return text;
}

namespace {

enum class InstanceState { Open, Live, Closed };

std::atomic<Client *> instancePointer{nullptr};
std::atomic<InstanceState> instanceState{InstanceState::Open};

bool onApplicationThread()
{
	const QCoreApplication *app = QCoreApplication::instance();
	return app && QThread::currentThread() == app->thread();
}

} // namespace

Client *Client::instance()
{
	if (Client *client = instancePointer.load(std::memory_order_acquire)) {
		return client;
	}
	// Creation belongs to the module's load on the user-interface thread; a
	// video tick or hotkey that arrives before load or after unload gets
	// nothing rather than a client on the wrong thread.
	if (!onApplicationThread() || instanceState.load() != InstanceState::Open) {
		return nullptr;
	}
	auto *client = new Client();
	instancePointer.store(client, std::memory_order_release);
	instanceState.store(InstanceState::Live);
	return client;
}

void Client::destroyInstance()
{
	Client *client = instancePointer.exchange(nullptr, std::memory_order_acq_rel);
	instanceState.store(InstanceState::Closed);
	delete client;
}

Client::Client() : current(std::make_shared<Snapshot>()), commands(transport_, [this] { pollAfterCommand(); }, this)
{
	connect(&store, &SettingsStore::fileNotWritten, this, &Client::fileNotWritten);
	connect(&commands, &CommandQueue::failed, this, &Client::commandFailed);
	loadSettings();
	// Nobody reads it yet: the first picture already names the service.
	current = blankSnapshot();
	parseThread.setObjectName(QStringLiteral("qel-parse"));
	parser.moveToThread(&parseThread);
	pollTimer.setInterval(500);
	connect(&pollTimer, &QTimer::timeout, this, &Client::tick);
	pollTimer.start();
	// Precise: a coarse timer may fire a little early, and the poll would
	// only be put off again.
	duePoll.setSingleShot(true);
	duePoll.setTimerType(Qt::PreciseTimer);
	connect(&duePoll, &QTimer::timeout, this, &Client::pollWhenDue);
	// The first network use (the transport's thread, libcurl's set-up) costs
	// milliseconds that the module's load should not: the first poll goes on
	// the first turn of the event loop, still long before the first tick.
	QTimer::singleShot(0, this, &Client::poll);
}

Client::~Client()
{
	parseThread.quit();
	parseThread.wait();
}

std::shared_ptr<const Snapshot> Client::snapshot() const
{
	std::lock_guard<std::mutex> lock(snapshotLock);
	return current;
}

void Client::publish(std::shared_ptr<Snapshot> snapshot)
{
	segmentLength.observe(*snapshot);
	{
		std::lock_guard<std::mutex> lock(snapshotLock);
		current = std::move(snapshot);
	}
	emit changed();
}

std::shared_ptr<Snapshot> Client::blankSnapshot() const
{
	auto snapshot = std::make_shared<Snapshot>();
	if (isServiceHost(settings_.host)) {
		snapshot->host = settings_.host;
	}
	snapshot->port = settings_.port;
	return snapshot;
}

void Client::poll()
{
	const bool usableHost = isServiceHost(settings_.host);
	if (!usableHost || settings_.key.empty()) {
		// The store may still bring the key: saying "not set up" now would
		// only flash in the dock.
		if (keyGrace.isActive() && usableHost) {
			return;
		}
		auto notSetUp = blankSnapshot();
		const bool refused = savedHostRefused || (!settings_.host.empty() && !usableHost);
		notSetUp->error = refused ? refusedHostText : savedPortRefused ? refusedPortText() : notSetUpText;
		publish(std::move(notSetUp));
		return;
	}
	if (pollInFlight) {
		return;
	}
	pollInFlight = true;
	// This poll is sent after every command answered so far: it shows them all.
	pollAgain = false;
	duePoll.stop();
	stateCall = new ServiceCall(
		transport_, buildRequest(QStringLiteral("/api/state")),
		[this, sentWith = settings_](const ServiceResult &result) { handleStateReply(result, sentWith); },
		this);
}

void Client::handleStateReply(const ServiceResult &result, const LinkSettings &sentWith)
{
	const int64_t receivedAtMs = steadyNowMs();
	if (!result.succeeded()) {
		auto snapshot = std::make_shared<Snapshot>();
		snapshot->receivedAtMs = receivedAtMs;
		snapshot->error = describeFailure(result, sentWith);
		snapshot->host = sentWith.host;
		snapshot->port = sentWith.port;
		finishPoll(std::move(snapshot));
		return;
	}
	// A state near the cap takes tens of milliseconds to parse: that happens
	// on a thread of its own, so the dock and OBS's preview never wait on it.
	// The poll counts as out until its snapshot is published, so no later
	// outcome can overtake it.
	if (!parseThread.isRunning()) {
		parseThread.start();
	}
	QMetaObject::invokeMethod(
		&parser,
		[this, body = result.body, key = sentWith.key, receivedAtMs, host = sentWith.host, port = sentWith.port,
		 generation = pollGeneration] {
			auto snapshot = std::make_shared<Snapshot>();
			snapshot->receivedAtMs = receivedAtMs;
			snapshot->host = host;
			snapshot->port = port;
			const bool isState = parseState(body, *snapshot, key);
			// The client outlives this call: its destructor waits for the thread.
			QMetaObject::invokeMethod(
				this,
				[this, snapshot = std::move(snapshot), isState, generation]() mutable {
					if (generation != pollGeneration) {
						return;
					}
					// An answer, but no state: nothing to show and nothing
					// to follow, as when the service cannot be reached.
					if (!isState) {
						snapshot->error = notQelText();
					}
					finishPoll(std::move(snapshot));
				},
				Qt::QueuedConnection);
		},
		Qt::QueuedConnection);
}

void Client::finishPoll(std::shared_ptr<Snapshot> snapshot)
{
	pollInFlight = false;
	lastPollEnd = std::chrono::steady_clock::now();
	const bool again = std::exchange(pollAgain, false);
	publish(std::move(snapshot));
	if (again) {
		pollWhenDue();
	}
}

// The regular poll keeps its cadence, but never comes hard on the heels of
// one that a command asked for.
void Client::tick()
{
	if (!pollInFlight) {
		pollWhenDue();
	}
}

// A command's effect should show soon: poll when due, or after the poll that
// is out, whose answer may predate the command.
void Client::pollAfterCommand()
{
	pollWhenDue();
}

void Client::pollWhenDue()
{
	if (pollInFlight) {
		pollAgain = true;
		return;
	}
	const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
		lastPollEnd + std::chrono::milliseconds(minPollGapMs) - std::chrono::steady_clock::now());
	if (wait.count() > 0) {
		if (!duePoll.isActive()) {
			duePoll.start(int(wait.count()));
		}
		return;
	}
	poll();
}

// Ends the state request that is out, if any, so that no reply to earlier
// settings is published, and asks the service anew.
void Client::restartPoll()
{
	++pollGeneration;
	if (stateCall) {
		stateCall->cancel();
	}
	pollInFlight = false;
	poll();
}

ServiceRequest Client::buildRequest(const QString &path) const
{
	return buildServiceRequest(settings_, path);
}

bool Client::postCommand(const QString &path, const QJsonObject &arguments)
{
	if (!isServiceHost(settings_.host) || !commands.reserve(path)) {
		return false;
	}
	commands.push(settings_, path, arguments, steadyNowMs());
	return true;
}

bool Client::queueCommand(const QString &path, const QJsonObject &arguments)
{
	if (!commands.reserve(path)) {
		return false;
	}
	QMetaObject::invokeMethod(
		this,
		[this, path, arguments, givenAtMs = steadyNowMs(), generation = settingsGeneration.load()] {
			if (!isServiceHost(settings_.host) || generation != settingsGeneration) {
				commands.release();
				if (isServiceHost(settings_.host)) {
					logMessage(LOG_WARNING,
						   "%s: dropped, given before the connection settings changed",
						   path.toUtf8().constData());
				}
				return;
			}
			commands.push(settings_, path, arguments, givenAtMs);
		},
		Qt::QueuedConnection);
	return true;
}

void Client::hideMessages(const std::vector<std::string> &messageIds)
{
	if (isServiceHost(settings_.host)) {
		commands.hide(settings_, messageIds);
	}
}

void Client::queueHideMessages(std::vector<std::string> messageIds)
{
	QMetaObject::invokeMethod(
		this,
		[this, messageIds = std::move(messageIds), generation = settingsGeneration.load()] {
			if (generation == settingsGeneration) {
				hideMessages(messageIds);
			}
		},
		Qt::QueuedConnection);
}

void Client::applySettings(const LinkSettings &newSettings)
{
	if (&newSettings != &settings_) {
		// Commands are given for the service they were given at; none of
		// them goes to a service the operator has since left.
		if (newSettings != settings_) {
			++settingsGeneration;
			commands.dropAll();
		}
		settings_ = newSettings;
	}
	// The operator has spoken: a key that the store brings late is old news.
	settingsApplied = true;
	savedHostRefused = false;
	savedPortRefused = false;
	keyGrace.stop();
	saveSettings();
	restartPoll();
	// Nothing of the old settings may pass for live, in the dock, the
	// sources or obs-websocket, until the new ones have their first outcome.
	if (pollInFlight) {
		auto connecting = blankSnapshot();
		connecting->error = connectingText(settings_);
		publish(std::move(connecting));
	}
}

void Client::loadSettings()
{
	const SettingsStore::FileContent file = SettingsStore::readFile();
	settings_.host = file.host;
	settings_.port = file.port;
	savedHostRefused = file.hostRefused;
	savedPortRefused = file.portRefused;
	storedKeyBelongs = file.storedKeyBelongs;
	// A key from an earlier set-up serves until the store says otherwise.
	settings_.key = file.legacyKey;
	if (!moduleHandle()) {
		return;
	}

	// The store's first call may look for a session bus, or launch one.
	QTimer::singleShot(0, this, [this, legacyKey = file.legacyKey] {
		store.readKey([this, legacyKey](const std::optional<std::string> &stored) {
			takeStoredKey(stored, legacyKey);
		});
	});
	// A locked or prompting store may take its time; past the grace the
	// client says what it knows, and still takes the key when it comes.
	keyGrace.setSingleShot(true);
	keyGrace.setInterval(keyReadGraceMs);
	connect(&keyGrace, &QTimer::timeout, this, &Client::poll);
	// A stored key saved for another address is never taken: nothing to wait for.
	if (storedKeyBelongs) {
		keyGrace.start();
	}
}

void Client::takeStoredKey(const std::optional<std::string> &stored, const std::string &legacyKey)
{
	keyGrace.stop();
	// Saved settings already put their key in the store and rewrote the file.
	if (settingsApplied) {
		return;
	}
	if (stored && !stored->empty() && storedKeyBelongs) {
		if (!legacyKey.empty()) {
			store.dropLegacyKey();
		}
		if (settings_.key != *stored) {
			settings_.key = *stored;
			restartPoll();
			return;
		}
	} else if (stored && !legacyKey.empty()) {
		// Settings from earlier set-ups kept the key in link.json. Once the
		// store holds it, the file must not any more.
		store.moveLegacyKey(legacyKey);
	}
	poll();
}

void Client::saveSettings()
{
	// This Save tries the file and the store again; only its own outcome
	// counts now.
	keyNotStored_ = false;
	settingsNotSaved_ = false;
	store.save(settings_, [this](bool stored) { keyStored(stored); });
}

void Client::keyStored(bool stored)
{
	if (stored || keyNotStored_) {
		return;
	}
	keyNotStored_ = true;
	logMessage(LOG_WARNING, "the credential store did not take the key; it is used until OBS closes");
	emit changed();
}

void Client::fileNotWritten()
{
	if (settingsNotSaved_) {
		return;
	}
	settingsNotSaved_ = true;
	BPtr<char> path = obs_module_get_config_path(moduleHandle(), "link.json");
	logMessage(LOG_WARNING, "the settings could not be written to %s; they are used until OBS closes",
		   path ? path.Get() : "the configuration folder");
	emit changed();
}

} // namespace qel
