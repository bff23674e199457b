#pragma once

#include "client/link-settings.hpp"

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
class SettingsStore : public QObject {
	Q_OBJECT

public:
	struct FileContent {
		std::string host;
		int port = 7700;
		std::string legacyKey; // a key that an earlier set-up kept in the file
	};

	// link.json (or its backup), with the defaults for what is missing.
	static FileContent readFile();

	// Asks the store for the key; done gets it, empty when there is none, or
	// nothing when the store failed or is absent.
	void readKey(std::function<void(std::optional<std::string>)> done);

	// Writes host and port to link.json now. The key goes to the store only
	// when it differs from what the store is known to hold, and an empty key
	// removes the entry only when this module knows what the entry held.
	void save(const LinkSettings &settings);

	// A key found in link.json moves into the store; once the store has it,
	// the file is rewritten without it.
	void moveLegacyKey(const std::string &key);
	// Rewrites link.json without its key, now.
	static void dropLegacyKey();

private:
	void writeKey(const std::string &key, std::function<void()> stored = {});

	// What the store's entry holds, as far as this module knows: nothing
	// until a read has answered or a write was made.
	std::optional<std::string> knownKey;
	uint64_t writes = 0;
};

} // namespace qel
