// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/settings-store.hpp"

#include "common/module-text.hpp"
#include "link/credential-store.hpp"
#include "link/link-parser.hpp"

#include <obs-module.h>
#include <util/bmem.h>
#include <util/platform.h>

#include <cstring>

namespace qel {

const char *const notSetUpText = "Not set up yet. Paste a Second operator link from QEL's People and links.";
const char *const refusedHostText =
	"Not set up yet: the saved host is not a host name or address. Paste a Second operator link from QEL's People and links.";

std::string refusedPortText()
{
	return moduleText("Dock.PortRefused");
}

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

// Whether path now holds what data says. libobs's writer does not see a
// write that failed on flushing (a full disk): it reports success and puts an
// empty file in place.
bool readsBackAs(obs_data_t *data, const char *path)
{
	obs_data_t *back = obs_data_create_from_json_file(path);
	if (!back) {
		return false;
	}
	const bool same = std::strcmp(obs_data_get_json(back), obs_data_get_json(data)) == 0;
	obs_data_release(back);
	return same;
}

// Puts data in place of the file at path, keeping the previous file as its
// backup; false when the new file is not there as written. Then the previous
// file is put back where it was (it may hold what nothing else holds: a key
// from an earlier set-up), and nothing else is touched.
bool replaceFile(obs_data_t *data, const char *path)
{
	const std::string backup = std::string(path) + ".bak";
	const std::string temporary = std::string(path) + ".tmp";
	const bool hadFile = os_file_exists(path);
	const bool saved = obs_data_save_json_safe(data, path, "tmp", "bak");
	if (saved && readsBackAs(data, path)) {
		return true;
	}
	// The previous file is the backup now when the writer put a file in place
	// that does not read back, or moved the previous one aside and then
	// failed to put its own there.
	if (hadFile && (saved || !os_file_exists(path)) && os_file_exists(backup.c_str())) {
		os_rename(backup.c_str(), path);
	}
	os_unlink(temporary.c_str());
	return false;
}

// link.json with settings' host and port (never anything that is no host)
// and the address the stored key belongs to: theirs when keyBound, else none.
// False when the folder or the file could not be written.
bool writeFile(const LinkSettings &settings, bool keyBound)
{
	char *folder = obs_module_get_config_path(moduleHandle(), "");
	if (!folder) {
		return false;
	}
	const bool folderMade = os_mkdirs(folder) != MKDIR_ERROR;
	bfree(folder);
	char *path = obs_module_get_config_path(moduleHandle(), "link.json");
	if (!folderMade || !path) {
		bfree(path);
		return false;
	}
	const char *host = isServiceHost(settings.host) ? settings.host.c_str() : "";
	obs_data_t *data = obs_data_create();
	obs_data_set_string(data, "host", host);
	obs_data_set_int(data, "port", settings.port);
	obs_data_set_string(data, "keyHost", keyBound ? host : "");
	obs_data_set_int(data, "keyPort", keyBound ? settings.port : 0);
	const bool written = replaceFile(data, path);
	obs_data_release(data);
	// The backup is the previous file: from an earlier set-up it may still
	// hold the key in the clear.
	if (written) {
		removeKeyHoldingCompanions(path);
	}
	bfree(path);
	return written;
}

// link.json's port: 7700 when the file names none, nothing when what it
// names is no whole number from 1 to 65535.
std::optional<int> storedPort(obs_data_t *data)
{
	obs_data_item_t *item = obs_data_item_byname(data, "port");
	if (!item) {
		return 7700;
	}
	std::optional<int> port;
	if (obs_data_item_gettype(item) == OBS_DATA_NUMBER && obs_data_item_numtype(item) == OBS_DATA_NUM_INT) {
		if (const long long number = obs_data_item_get_int(item); number >= 1 && number <= 65535) {
			port = static_cast<int>(number);
		}
	}
	obs_data_item_release(&item);
	return port;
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
			if (const std::optional<int> port = storedPort(data)) {
				content.port = *port;
			} else {
				content.portRefused = true;
			}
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
	// Nothing is sent to the host on a port the file does not name, nor
	// is the stored key taken for it.
	if (content.portRefused) {
		content.host.clear();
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
		if (ok && latest && !key.empty() && saved && saved->key == key && !writeFile(*saved, true)) {
			emit fileNotWritten();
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
	// The store holds this very key, no write of it is still out: the
	// operator's Save binds it to this address now. Otherwise the file names
	// no address until the store has confirmed the key.
	if (!writeFile(settings, !settings.key.empty() && unchanged && writesOut == 0)) {
		// The file still names the address the stored key was saved for: a
		// new key in the store would go there at the next start.
		emit fileNotWritten();
		return;
	}
	if (!unchanged && !unknownEntry) {
		writeKey(settings.key, [keyStored, empty = settings.key.empty()](bool ok, bool latest) {
			if (latest && !empty && keyStored) {
				keyStored(ok);
			}
		});
	}
}

void SettingsStore::moveLegacyKey(const std::string &key)
{
	writeKey(key, [this](bool stored, bool) {
		if (stored) {
			dropLegacyKey();
		}
	});
}

// Rewrites link.json without its "key" member, host and port as they stand,
// and removes a backup or temporary file that still holds a key. Until the
// rewrite has succeeded, every file stays as it was: the key may be nowhere
// else.
bool SettingsStore::dropLegacyKey()
{
	if (!moduleHandle()) {
		return true;
	}
	char *path = obs_module_get_config_path(moduleHandle(), "link.json");
	obs_data_t *data = path ? obs_data_create_from_json_file(path) : nullptr;
	bool dropped = false;
	if (data) {
		obs_data_erase(data, "key");
		dropped = replaceFile(data, path);
		obs_data_release(data);
	}
	if (dropped) {
		removeKeyHoldingCompanions(path);
	} else {
		emit fileNotWritten();
	}
	bfree(path);
	return dropped;
}

} // namespace qel
