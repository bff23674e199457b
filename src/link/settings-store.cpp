// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/settings-store.hpp"

#include "common/module-text.hpp"
#include "link/credential-store.hpp"
#include "link/link-parser.hpp"

#include <obs-module.h>
#include <util/bmem.h>
#include <util/platform.h>

namespace qel {

namespace {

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

// link.json with settings' host and port (never anything that is no host)
// and the address the stored key belongs to: theirs when keyBound, else none.
void writeFile(const LinkSettings &settings, bool keyBound)
{
	if (char *folder = obs_module_get_config_path(moduleHandle(), "")) {
		os_mkdirs(folder);
		bfree(folder);
	}
	char *path = obs_module_get_config_path(moduleHandle(), "link.json");
	if (!path) {
		return;
	}
	const char *host = isServiceHost(settings.host) ? settings.host.c_str() : "";
	obs_data_t *data = obs_data_create();
	obs_data_set_string(data, "host", host);
	obs_data_set_int(data, "port", settings.port);
	obs_data_set_string(data, "keyHost", keyBound ? host : "");
	obs_data_set_int(data, "keyPort", keyBound ? settings.port : 0);
	obs_data_save_json_safe(data, path, "tmp", "bak");
	obs_data_release(data);
	// The backup is the previous file: from an earlier set-up it may still
	// hold the key in the clear.
	removeKeyHoldingCompanions(path);
	bfree(path);
}

} // namespace

SettingsStore::FileContent SettingsStore::readFile()
{
	FileContent content;
	// Without a module there is nowhere to keep settings (separate clients
	// in tests): the defaults stand.
	if (!moduleHandle()) {
		return content;
	}
	if (char *path = obs_module_get_config_path(moduleHandle(), "link.json")) {
		obs_data_t *data = obs_data_create_from_json_file_safe(path, "bak");
		bfree(path);
		if (data) {
			content.host = obs_data_get_string(data, "host");
			const long long port = obs_data_get_int(data, "port");
			content.port = port >= 1 && port <= 65535 ? static_cast<int>(port) : 7700;
			content.legacyKey = obs_data_get_string(data, "key");
			if (obs_data_has_user_value(data, "keyHost")) {
				content.storedKeyBelongs = !content.host.empty() &&
							   content.host == obs_data_get_string(data, "keyHost") &&
							   obs_data_get_int(data, "keyPort") == content.port;
			}
			obs_data_release(data);
		}
	}
	if (!content.host.empty() && !isServiceHost(content.host)) {
		content.host.clear();
		content.hostRefused = true;
		content.storedKeyBelongs = false;
	}
	return content;
}

void SettingsStore::readKey(std::function<void(std::optional<std::string>)> done)
{
	if (!moduleHandle()) {
		return;
	}
	const uint64_t writesBefore = writes;
	CredentialStore::readKey(this, [this, writesBefore, done](std::optional<std::string> key) {
		// A write started since then decides what the entry holds now.
		if (key && writes == writesBefore) {
			knownKey = *key;
		}
		done(std::move(key));
	});
}

void SettingsStore::writeKey(const std::string &key, std::function<void(bool, bool)> done)
{
	knownKey = key;
	const uint64_t write = ++writes;
	++writesOut;
	CredentialStore::writeKey(key, this, [this, write, key, done](bool ok) {
		--writesOut;
		const bool latest = write == writes;
		// After a failed write nobody knows what the entry holds.
		if (!ok && latest) {
			knownKey.reset();
		}
		// Confirmed: the key now belongs to the address it was saved with.
		if (ok && latest && !key.empty() && saved && saved->key == key) {
			writeFile(*saved, true);
		}
		if (done) {
			done(ok, latest);
		}
	});
}

void SettingsStore::save(const LinkSettings &settings, std::function<void(bool)> keyStored)
{
	if (!moduleHandle()) {
		return;
	}
	saved = settings;
	const bool unchanged = knownKey && *knownKey == settings.key;
	const bool unknownEntry = settings.key.empty() && !knownKey;
	if (!unchanged && !unknownEntry) {
		writeKey(settings.key, [keyStored, empty = settings.key.empty()](bool ok, bool latest) {
			if (latest && !empty && keyStored) {
				keyStored(ok);
			}
		});
	}
	// The store holds this very key, no write of it is still out: the
	// operator's Save binds it to this address now. Otherwise the file names
	// no address until the store has confirmed the key.
	writeFile(settings, !settings.key.empty() && unchanged && writesOut == 0);
}

void SettingsStore::moveLegacyKey(const std::string &key)
{
	writeKey(key, [](bool stored, bool) {
		if (stored) {
			dropLegacyKey();
		}
	});
}

// Rewrites link.json without its "key" member, host and port as they stand,
// and removes a backup or temporary file that still holds a key.
void SettingsStore::dropLegacyKey()
{
	if (!moduleHandle()) {
		return;
	}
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

} // namespace qel
