#pragma once

#include "client/link-settings.hpp"
#include "client/snapshot.hpp"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QTimer>

#include <memory>
#include <mutex>
#include <string>

class QNetworkReply;

namespace qel {

// The module's one connection to the show-clock service: polls its state,
// publishes every outcome as a new Snapshot and posts commands. Lives on the
// user-interface thread; only snapshot() and instance() are for other threads.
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

signals:
	void changed();

private:
	void publish(std::shared_ptr<const Snapshot> snapshot);
	void handleStateReply(QNetworkReply *reply);
	void loadSettings();
	void saveSettings();
	void dropLegacyKey();

	QNetworkAccessManager networkAccess;
	QTimer pollTimer;
	LinkSettings settings_;
	bool pollInFlight = false;
	mutable std::mutex snapshotLock;
	std::shared_ptr<const Snapshot> current;
};

// The operator's text for a failed reply (its status, its body, the settings).
std::string describeFailure(const QNetworkReply &reply, const QByteArray &body, const LinkSettings &settings);

// A key with control bytes must never reach a header: older Qt sends CR/LF on
// the wire as they stand, newer Qt drops the header silently.
bool isHeaderSafe(const std::string &value);

extern const char *const notSetUpText;

} // namespace qel
