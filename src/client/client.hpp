// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "client/command-queue.hpp"
#include "client/segment-length.hpp"
#include "client/snapshot.hpp"
#include "link/link-settings.hpp"
#include "link/settings-store.hpp"
#include "wire/service-request.hpp"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qel {

// The module's one connection to the show-clock service: polls its state,
// publishes every outcome as a new Snapshot and posts commands. Lives on the
// user-interface thread; only snapshot(), instance(), queueCommand() and
// queueHideMessages() are for other threads.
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
	// What carries every request of the module, the setup dialog's checks
	// included; it lives as long as the client.
	ServiceTransport &transport() { return transport_; }

	void poll();
	ServiceRequest buildRequest(const QString &path) const;
	// Queues a command; false when it will not be sent: no host, or the
	// queue is full.
	bool postCommand(const QString &path, const QJsonObject &arguments);
	// postCommand from any thread: its place in the queue is taken at once,
	// the command itself is handed over to the client's thread, so the
	// caller never waits (the host calls hotkeys with its lock held).
	bool queueCommand(const QString &path, const QJsonObject &arguments = {});
	// Hides these messages, however many, one after the other.
	void hideMessages(const std::vector<std::string> &messageIds);
	// hideMessages from any thread.
	void queueHideMessages(std::vector<std::string> messageIds);
	void applySettings(const LinkSettings &newSettings);

	// How long the client holds back "not set up" at start while the
	// credential store has not yet said whether it holds a key.
	static constexpr int keyReadGraceMs = 3000;
	// A poll never starts sooner than this after the one before ended: however
	// many commands ask for one, the service is asked at most five times a
	// second.
	static constexpr int minPollGapMs = 200;

	// The credential store refused or failed to take the key of the last
	// Save: the key is in use, but only until OBS closes.
	bool keyNotStored() const { return keyNotStored_; }
	// link.json or its folder could not be written since the last Save (or
	// since the start): the settings in use will be gone after a restart.
	bool settingsNotSaved() const { return settingsNotSaved_; }

signals:
	void changed();
	// A command did not reach the service, or the service refused it (see
	// CommandQueue::failed); on the client's thread.
	void commandFailed(const QString &path);

private:
	void publish(std::shared_ptr<Snapshot> snapshot);
	void handleStateReply(const ServiceResult &result, const LinkSettings &sentWith);
	void loadSettings();
	void saveSettings();
	void takeStoredKey(const std::optional<std::string> &stored, const std::string &legacyKey);
	void finishPoll(std::shared_ptr<Snapshot> snapshot);
	void restartPoll();
	void tick();
	void pollAfterCommand();
	// Polls now, or once minPollGapMs have passed since the last poll ended;
	// asks that come sooner are merged into that one.
	void pollWhenDue();
	// A snapshot of nothing yet, about the service the settings name.
	std::shared_ptr<Snapshot> blankSnapshot() const;
	void keyStored(bool stored);
	void fileNotWritten();

	ServiceTransport transport_;
	QTimer pollTimer;
	LinkSettings settings_;
	bool pollInFlight = false;
	mutable std::mutex snapshotLock;
	std::shared_ptr<const Snapshot> current;

	QPointer<ServiceCall> stateCall;
	// A command's reply asked for a poll while one was out: poll again once
	// it is back, so the command's effect shows without a tick's wait.
	bool pollAgain = false;
	QTimer duePoll;
	std::chrono::steady_clock::time_point lastPollEnd;
	CommandQueue commands;
	// Counts changes of host, port or key; a command handed over from
	// another thread under earlier settings is dropped.
	std::atomic<uint64_t> settingsGeneration{0};
	SettingsStore store;
	// Only the user-interface thread's publish touches it.
	SegmentLength segmentLength;
	bool settingsApplied = false;
	// link.json held something that is no host; "not set up" says so.
	bool savedHostRefused = false;
	// link.json's port was no port; "not set up" says so.
	bool savedPortRefused = false;
	// Whether the store's key, when it comes, was saved for this address.
	bool storedKeyBelongs = true;
	bool keyNotStored_ = false;
	bool settingsNotSaved_ = false;
	// Runs while the key's first read from the store has not answered.
	QTimer keyGrace;
	// Parses state replies; replies to earlier settings are dropped by generation.
	QThread parseThread;
	QObject parser;
	uint64_t pollGeneration = 0;
};

// "Connecting to QEL at host:port…", in the module's language: what is shown
// from the moment settings are applied until their first outcome.
std::string connectingText(const LinkSettings &settings);

} // namespace qel
