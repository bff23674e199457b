#include "client/client.hpp"

#include "module/module-text.hpp"

#include <QCoreApplication>
#include <QThread>

#include <atomic>

namespace qel {

const char *const notSetUpText = "Not set up yet. Paste a Second operator link from QEL's People and links.";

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

Client::Client() : current(std::make_shared<Snapshot>()), commands(transport, [this] { pollAfterCommand(); }, this)
{
	loadSettings();
	parseThread.setObjectName(QStringLiteral("qel-parse"));
	parser.moveToThread(&parseThread);
	pollTimer.setInterval(500);
	connect(&pollTimer, &QTimer::timeout, this, &Client::poll);
	pollTimer.start();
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

void Client::publish(std::shared_ptr<const Snapshot> snapshot)
{
	{
		std::lock_guard<std::mutex> lock(snapshotLock);
		current = std::move(snapshot);
	}
	emit changed();
}

void Client::poll()
{
	if (settings_.host.empty() || settings_.key.empty()) {
		// The store may still bring the key: saying "not set up" now would
		// only flash in the dock.
		if (keyGrace.isActive() && !settings_.host.empty()) {
			return;
		}
		auto notSetUp = std::make_shared<Snapshot>();
		notSetUp->error = notSetUpText;
		publish(std::move(notSetUp));
		return;
	}
	if (pollInFlight) {
		return;
	}
	pollInFlight = true;
	pollAgain = false;
	stateCall = new ServiceCall(
		transport, buildRequest(QStringLiteral("/api/state")), ServiceCall::Method::Get, {}, stateReplyLimit,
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
		[this, body = result.body, receivedAtMs, generation = pollGeneration] {
			auto snapshot = std::make_shared<Snapshot>();
			snapshot->receivedAtMs = receivedAtMs;
			parseState(body, *snapshot);
			// The client outlives this call: its destructor waits for the thread.
			QMetaObject::invokeMethod(
				this,
				[this, snapshot = std::move(snapshot), generation]() mutable {
					if (generation == pollGeneration) {
						finishPoll(std::move(snapshot));
					}
				},
				Qt::QueuedConnection);
		},
		Qt::QueuedConnection);
}

void Client::finishPoll(std::shared_ptr<const Snapshot> snapshot)
{
	pollInFlight = false;
	publish(std::move(snapshot));
	if (pollAgain) {
		poll();
	}
}

// A command's effect should show at once: poll now, or right after the poll
// that is out, whose answer may predate the command.
void Client::pollAfterCommand()
{
	if (pollInFlight) {
		pollAgain = true;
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
	if (settings_.host.empty() || !commands.reserve(path)) {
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
			if (settings_.host.empty() || generation != settingsGeneration) {
				commands.release();
				if (!settings_.host.empty()) {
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
	if (!settings_.host.empty()) {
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
		if (newSettings.host != settings_.host || newSettings.port != settings_.port ||
		    newSettings.key != settings_.key) {
			++settingsGeneration;
			commands.dropAll();
		}
		settings_ = newSettings;
	}
	// The operator has spoken: a key that the store brings late is old news.
	settingsApplied = true;
	keyGrace.stop();
	saveSettings();
	restartPoll();
}

void Client::loadSettings()
{
	const SettingsStore::FileContent file = SettingsStore::readFile();
	settings_.host = file.host;
	settings_.port = file.port;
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
	keyGrace.start();
}

void Client::takeStoredKey(const std::optional<std::string> &stored, const std::string &legacyKey)
{
	keyGrace.stop();
	// Saved settings already put their key in the store and rewrote the file.
	if (settingsApplied) {
		return;
	}
	if (stored && !stored->empty()) {
		if (!legacyKey.empty()) {
			SettingsStore::dropLegacyKey();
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
	store.save(settings_);
}

} // namespace qel
