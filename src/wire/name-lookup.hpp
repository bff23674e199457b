// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// The service's host name, looked up by the system's resolver (getaddrinfo:
// the hosts file, DNS, mDNS for .local names, as the system is set up) on a
// thread that nobody ever waits for. A name server that never answers holds
// that thread alone, for as long as the resolver's own time-out; the
// transport, the user interface and OBS's exit go on. One look-up at a time
// per transport, however many requests wait for it; an answer is kept for a
// minute, and an older one serves while a fresh one is sought.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qel {

// Whether host (as a URL holds it, without brackets) is an IPv4 or IPv6
// address, which needs no look-up.
bool isAddressLiteral(const std::string &host);

// The CURLOPT_RESOLVE line that hands libcurl the addresses of host:port, so
// that libcurl never looks a name up by itself: "host:port:a,[b]".
std::string resolveEntry(const std::string &host, int port, const std::vector<std::string> &addresses);

class NameLookups {
public:
	using Clock = std::chrono::steady_clock;
	// How long an answer counts as fresh; after that it still serves while
	// the name is looked up again.
	static constexpr std::chrono::seconds freshFor{60};

	// wake runs on a look-up's thread once its answer is in, unless this
	// object is gone by then; it must be quick and safe from any thread.
	explicit NameLookups(std::function<void()> wake);
	// Abandons a look-up still running: its thread ends by itself and wakes
	// nobody.
	~NameLookups();
	NameLookups(const NameLookups &) = delete;
	NameLookups &operator=(const NameLookups &) = delete;

	struct Found {
		enum class State {
			Known,   // addresses to use now
			Pending, // a look-up runs, or will once the one running ends
			Failed,  // a look-up that ended after `since` found nothing
		};
		State state = State::Pending;
		std::vector<std::string> addresses;
	};
	// What is known of host for a request that has waited since `since`;
	// starts a look-up when the name needs one and none is running.
	Found find(const std::string &host, Clock::time_point since);

	struct Shared;

private:
	void collect(Clock::time_point now);
	void startLookup(const std::string &host, Clock::time_point now);

	struct Known {
		std::vector<std::string> addresses;
		Clock::time_point at;
	};
	std::function<void()> wake;
	std::shared_ptr<Shared> running;
	std::string runningHost;
	std::map<std::string, Known> known;
	std::map<std::string, Clock::time_point> failedAt;
};

} // namespace qel
