#pragma once

#include <optional>
#include <string>

namespace qel {

// The access key in the platform's credential store (Secret Service,
// Keychain, Credential Manager), one entry named after the module. Every call
// waits at most timeoutMs: a locked or prompting store must not hang OBS.
// Runs a nested event loop, so only on the user-interface thread.
class CredentialStore {
public:
	static constexpr int defaultTimeoutMs = 3000;

	// The stored key; empty when there is none; nothing when the store did
	// not answer or is not there.
	static std::optional<std::string> readKey(int timeoutMs = defaultTimeoutMs);

	// Stores key, or removes the entry for an empty key; true once the
	// store has done it.
	static bool writeKey(const std::string &key, int timeoutMs = defaultTimeoutMs);
};

} // namespace qel
