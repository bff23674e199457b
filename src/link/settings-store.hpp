// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "link/link-settings.hpp"

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qel {

// Where the connection settings live between runs: host and port in
// link.json in the module's configuration folder, the key in the platform's
// credential store. The file is read and written at once; the store is never
// waited for.
//
// The stored key belongs to the address it was saved for, which link.json
// names in "keyHost" and "keyPort" once the store has confirmed the key (an
// empty "keyHost": no address). A file without them comes from a version that
// saved both together, so its key belongs to its own host and port.
class SettingsStore : public QObject {
	Q_OBJECT

public:
	struct FileContent {
		std::string host;
		int port = 7700;
		std::string legacyKey; // a key that an earlier set-up kept in the file
		// The file held something that is no host (a link, a path…): host
		// is left empty, and the value goes no further.
		bool hostRefused = false;
		// The file's port is no port from 1 to 65535 (0, 65536, -1, a string…):
		// host is left empty too, as an address without a port is none.
		bool portRefused = false;
		// Whether the key in the credential store was saved for host and port.
		bool storedKeyBelongs = true;
	};

	// link.json (or its backup), with the defaults for what is missing.
	static FileContent readFile();

	// Asks the store for the key; done gets it, empty when there is none, or
	// nothing when the store failed or is absent.
	void readKey(std::function<void(std::optional<std::string>)> done);

	// Writes host and port to link.json now. The key goes to the store only
	// when it differs from what the store is known to hold, and an empty key
	// removes the entry only when this module knows what the entry held. When
	// a key is written, keyStored learns whether the store took it (only for
	// the latest write); the file binds the key to this address once it has.
	// When link.json cannot be written the store is left as it is, so that
	// the file and the key it names still belong together.
	void save(const LinkSettings &settings, std::function<void(bool)> keyStored = {});

	// A key found in link.json moves into the store; once the store has it,
	// the file is rewritten without it.
	void moveLegacyKey(const std::string &key);
	// Rewrites link.json without its key, now; false when it could not, and
	// then the key is still where it was.
	bool dropLegacyKey();

signals:
	// link.json or its folder could not be written (by a save, a key's
	// confirmation or the removal of a legacy key): what is in force now
	// will be gone after a restart.
	void fileNotWritten();

private:
	// done learns whether the store took the key, and whether this was still
	// the latest write when it answered.
	void writeKey(const std::string &key, std::function<void(bool stored, bool latest)> done = {});

	// What the store's entry holds, as far as this module knows: nothing
	// until a read has answered or a write was made.
	std::optional<std::string> knownKey;
	uint64_t writes = 0;
	int writesOut = 0;
	// The settings of the latest save, which a confirmed key binds to.
	std::optional<LinkSettings> saved;
};

// The status text for settings that lack host or key.
extern const char *const notSetUpText;
// The same for a saved host that is no host; it never repeats the value.
extern const char *const refusedHostText;

// The same for a saved port that is no port from 1 to 65535, in the module's
// language.
std::string refusedPortText();

} // namespace qel
