// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QObject>

#include <functional>
#include <optional>
#include <string>

namespace qel {

// The access key in the platform's credential store (Secret Service,
// Keychain, Credential Manager), one entry named after the module. Nothing
// here waits: a locked or prompting store answers when it answers, and the
// user-interface thread goes on meanwhile. Jobs run one at a time, in the
// order they were started. Call on the user-interface thread.
class CredentialStore {
public:
	// done gets the stored key (empty when there is none), or nothing when
	// the store failed or is not there. It is dropped if context goes first.
	static void readKey(QObject *context, std::function<void(std::optional<std::string>)> done);

	// Stores key, or removes the entry for an empty key; done, if given,
	// learns whether the store has done it.
	static void writeKey(const std::string &key, QObject *context, std::function<void(bool)> done = {});
};

} // namespace qel
