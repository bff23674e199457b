#pragma once

#include "client/command-queue.hpp"
#include "client/link-settings.hpp"
#include "client/service-request.hpp"
#include "client/settings-store.hpp"
#include "client/snapshot.hpp"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qel {

// The module's one connection to the show-clock service: polls its state,
// publishes every outcome as a new Snapshot and posts commands. Lives on the
// user-interface thread; only snapshot(), instance() and queueCommand() are
// for other threads.
class Client : public QObject {
	Q_OBJECT

public:
	// The process-wide client. Only the first call on the application's
	// main thread creates it (the module's load makes that call); a call
	// from any other thread, or after destroyInstance, returns what exists,
	// possibly nothing.
	static Client *instance();
	static void destroyInstance();

	// Separate clients for tests; the module uses instance() only.
	Client();
	~Client() override;

	std::shared_ptr<const Snapshot> snapshot() const;
	const LinkSettings &settings() const { return settings_; }

	void poll();
	QNetworkRequest buildRequest(const QString &path) const;
	void postCommand(const QString &path, const QJsonObject &arguments);
	// postCommand from any thread: queued over to the client's thread, so
	// the caller never waits (the host calls hotkeys with its lock held).
	void queueCommand(const QString &path, const QJsonObject &arguments = {});
	void applySettings(const LinkSettings &newSettings);

	// How long the client holds back "not set up" at start while the
	// credential store has not yet said whether it holds a key.
	static constexpr int keyReadGraceMs = 3000;

signals:
	void changed();

private:
	void publish(std::shared_ptr<const Snapshot> snapshot);
	void handleStateReply(const ServiceResult &result, const LinkSettings &sentWith);
	void loadSettings();
	void saveSettings();
	void takeStoredKey(const std::optional<std::string> &stored, const std::string &legacyKey);
	void finishPoll(std::shared_ptr<const Snapshot> snapshot);
	void restartPoll();
	void pollAfterCommand();

	QNetworkAccessManager networkAccess;
	QTimer pollTimer;
	LinkSettings settings_;
	bool pollInFlight = false;
	mutable std::mutex snapshotLock;
	std::shared_ptr<const Snapshot> current;

	QPointer<ServiceCall> stateCall;
	// A command's reply asked for a poll while one was out: poll again as
	// soon as it is back, so the command's effect shows without a tick's wait.
	bool pollAgain = false;
	CommandQueue commands;
	SettingsStore store;
	bool settingsApplied = false;
	// Runs while the key's first read from the store has not answered.
	QTimer keyGrace;
	// Parses state replies; replies to earlier settings are dropped by generation.
	QThread parseThread;
	QObject parser;
	uint64_t pollGeneration = 0;
};

// The key text for settings that lack host or key.
extern const char *const notSetUpText;

} // namespace qel
