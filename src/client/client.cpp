#include "client/client.hpp"

#include "client/credential-store.hpp"
#include "module/module-text.hpp"

#include <obs-module.h>
#include <util/bmem.h>
#include <util/platform.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QThread>
#include <QUrl>

#include <atomic>

namespace qel {

const char *const notSetUpText = "Not set up yet. Paste a Second operator link from QEL's People and links.";

namespace {

enum class InstanceState { Open, Live, Closed };

std::atomic<Client *> instancePointer{nullptr};
std::atomic<InstanceState> instanceState{InstanceState::Open};

// A companion file of link.json (backup, temporary) that holds a key, or that
// cannot be read to tell, goes: the key must not stay on disk in the clear.
void removeIfItHoldsAKey(const std::string &file)
{
	if (obs_data_t *data = obs_data_create_from_json_file(file.c_str())) {
		const bool holdsKey = obs_data_has_user_value(data, "key");
		obs_data_release(data);
		if (!holdsKey) {
			return;
		}
	} else if (!os_file_exists(file.c_str())) {
		return;
	}
	os_unlink(file.c_str());
}

void removeKeyHoldingCompanions(const char *path)
{
	removeIfItHoldsAKey(std::string(path) + ".bak");
	removeIfItHoldsAKey(std::string(path) + ".tmp");
}

// A reply that never connected is not open, and reading it would make Qt
// complain into the host's log.
QByteArray readBody(QNetworkReply &reply)
{
	return reply.isOpen() ? reply.readAll() : QByteArray();
}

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

Client::Client() : current(std::make_shared<Snapshot>())
{
	loadSettings();
	pollTimer.setInterval(500);
	connect(&pollTimer, &QTimer::timeout, this, &Client::poll);
	pollTimer.start();
	poll();
}

Client::~Client() = default;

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
		auto notSetUp = std::make_shared<Snapshot>();
		notSetUp->error = notSetUpText;
		publish(std::move(notSetUp));
		return;
	}
	if (pollInFlight) {
		return;
	}
	pollInFlight = true;
	QNetworkReply *reply = networkAccess.get(buildRequest(QStringLiteral("/api/state")));
	connect(reply, &QNetworkReply::finished, this, [this, reply] { handleStateReply(reply); });
}

void Client::handleStateReply(QNetworkReply *reply)
{
	pollInFlight = false;
	reply->deleteLater();
	const QByteArray body = readBody(*reply);

	auto snapshot = std::make_shared<Snapshot>();
	snapshot->receivedAtMs = steadyNowMs();
	if (reply->error() != QNetworkReply::NoError) {
		snapshot->error = describeFailure(*reply, body, settings_);
	} else {
		parseState(body, *snapshot);
	}
	publish(std::move(snapshot));
}

QNetworkRequest Client::buildRequest(const QString &path) const
{
	QUrl url;
	url.setScheme(QStringLiteral("http"));
	url.setHost(QString::fromStdString(settings_.host), QUrl::DecodedMode);
	url.setPort(settings_.port);
	url.setPath(path, QUrl::DecodedMode);

	QNetworkRequest request(url);
	if (isHeaderSafe(settings_.key)) {
		request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(settings_.key));
	}
	request.setRawHeader("x-qel-client", QByteArrayLiteral(QEL_MODULE_ID "/" QEL_VERSION));
	request.setTransferTimeout(2000);
	return request;
}

void Client::postCommand(const QString &path, const QJsonObject &arguments)
{
	if (settings_.host.empty()) {
		return;
	}
	QNetworkRequest request = buildRequest(path);
	request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));

	QJsonObject body;
	if (!arguments.isEmpty()) {
		body.insert(QStringLiteral("args"), arguments);
	}
	QNetworkReply *reply = networkAccess.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
	connect(reply, &QNetworkReply::finished, this, [this, reply, path] {
		reply->deleteLater();
		if (reply->error() != QNetworkReply::NoError) {
			const QByteArray body = readBody(*reply);
			const std::string text = describeFailure(*reply, body, settings_);
			blog(LOG_WARNING, "[" QEL_MODULE_ID "] %s: %s", path.toUtf8().constData(), text.c_str());
		}
		poll();
	});
}

void Client::queueCommand(const QString &path, const QJsonObject &arguments)
{
	QMetaObject::invokeMethod(
		this, [this, path, arguments] { postCommand(path, arguments); }, Qt::QueuedConnection);
}

void Client::applySettings(const LinkSettings &newSettings)
{
	if (&newSettings != &settings_) {
		settings_ = newSettings;
	}
	saveSettings();
	poll();
}

void Client::loadSettings()
{
	// Without a module there is nowhere to keep settings (separate clients
	// in tests): the defaults stand.
	if (!moduleHandle()) {
		return;
	}
	std::string legacyKey;
	if (char *path = obs_module_get_config_path(moduleHandle(), "link.json")) {
		obs_data_t *data = obs_data_create_from_json_file_safe(path, "bak");
		bfree(path);
		if (data) {
			settings_.host = obs_data_get_string(data, "host");
			const long long port = obs_data_get_int(data, "port");
			settings_.port = port >= 1 && port <= 65535 ? static_cast<int>(port) : 7700;
			legacyKey = obs_data_get_string(data, "key");
			obs_data_release(data);
		}
	}

	const std::optional<std::string> stored = CredentialStore::readKey();
	settings_.key = stored && !stored->empty() ? *stored : legacyKey;

	// Settings from earlier set-ups kept the key in link.json. Once the
	// store holds it, the file (and any backup of it) must not any more.
	if (!legacyKey.empty()) {
		const bool inStore = (stored && !stored->empty()) || CredentialStore::writeKey(legacyKey);
		if (inStore) {
			dropLegacyKey();
		}
	}
}

// Rewrites link.json without its "key" member, host and port as they stand,
// and removes a backup or temporary file that still holds a key.
void Client::dropLegacyKey()
{
	char *path = obs_module_get_config_path(moduleHandle(), "link.json");
	if (!path) {
		return;
	}
	if (obs_data_t *data = obs_data_create_from_json_file(path)) {
		obs_data_erase(data, "key");
		obs_data_save_json_safe(data, path, "tmp", nullptr);
		obs_data_release(data);
	}
	removeKeyHoldingCompanions(path);
	bfree(path);
}

void Client::saveSettings()
{
	if (!moduleHandle()) {
		return;
	}
	CredentialStore::writeKey(settings_.key);

	if (char *folder = obs_module_get_config_path(moduleHandle(), "")) {
		os_mkdirs(folder);
		bfree(folder);
	}
	char *path = obs_module_get_config_path(moduleHandle(), "link.json");
	if (!path) {
		return;
	}
	obs_data_t *data = obs_data_create();
	obs_data_set_string(data, "host", settings_.host.c_str());
	obs_data_set_int(data, "port", settings_.port);
	obs_data_save_json_safe(data, path, "tmp", "bak");
	obs_data_release(data);
	// The backup is the previous file: from an earlier set-up it may still
	// hold the key in the clear.
	removeKeyHoldingCompanions(path);
	bfree(path);
}

std::string describeFailure(const QNetworkReply &reply, const QByteArray &body, const LinkSettings &settings)
{
	const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
	const QJsonObject object = QJsonDocument::fromJson(body).object();

	if (status == 403 && object.contains(QLatin1String("error"))) {
		const QJsonValue error = object.value(QLatin1String("error"));
		return error.isString() ? error.toString().toStdString() : std::string();
	}
	if (status == 401) {
		return "The key was not accepted. Paste a Second operator link from QEL's People and links.";
	}
	if (status == 403) {
		return "That key may not run the clock. Use a Second operator link.";
	}
	if (status > 0) {
		return "QEL answered " + std::to_string(status) + ".";
	}
	return "Cannot reach QEL at " + settings.host + ":" + std::to_string(settings.port) + ".";
}

bool isHeaderSafe(const std::string &value)
{
	for (const char c : value) {
		const auto byte = static_cast<unsigned char>(c);
		if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
			return false;
		}
	}
	return true;
}

} // namespace qel
