// SPDX-License-Identifier: GPL-2.0-or-later
#include "wire/name-lookup.hpp"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace qel {

namespace {

// More addresses than a service on a show's network ever has.
constexpr size_t maxAddresses = 8;
// Names kept at once: the dialog's check asks for every name the operator
// completes, and none of them should push the service's own name out.
constexpr size_t maxNames = 16;

bool curlTakesIpv6()
{
	const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
	return info && (info->features & CURL_VERSION_IPV6);
}

template<typename Map> void keepNewest(Map &map, size_t most, auto timeOf)
{
	while (map.size() > most) {
		map.erase(std::min_element(map.begin(), map.end(), [&](const auto &a, const auto &b) {
			return timeOf(a.second) < timeOf(b.second);
		}));
	}
}

} // namespace

// What a look-up's thread shares with the transport, and nothing else: the
// thread may outlive the transport, the client and the module's unload.
struct NameLookups::Shared {
	std::mutex lock;
	std::function<void()> wake; // cleared when the transport goes
	bool done = false;
	bool nameUnknown = false; // the resolver says there is no such name
	std::vector<std::string> addresses;
};

bool isAddressLiteral(const std::string &host)
{
	unsigned char address[sizeof(in6_addr)];
	return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

std::string resolveEntry(const std::string &host, int port, const std::vector<std::string> &addresses)
{
	std::string entry = host + ":" + std::to_string(port) + ":";
	for (size_t i = 0; i < addresses.size(); ++i) {
		const bool six = addresses[i].find(':') != std::string::npos;
		entry += (i ? "," : "") + (six ? "[" + addresses[i] + "]" : addresses[i]);
	}
	return entry;
}

NameLookups::NameLookups(std::function<void()> wake) : wake(std::move(wake)) {}

NameLookups::~NameLookups()
{
	if (running) {
		std::lock_guard<std::mutex> guard(running->lock);
		running->wake = nullptr;
	}
}

void NameLookups::collect(Clock::time_point now)
{
	if (!running) {
		return;
	}
	std::vector<std::string> addresses;
	bool nameUnknown = false;
	{
		std::lock_guard<std::mutex> guard(running->lock);
		if (!running->done) {
			return;
		}
		addresses = std::move(running->addresses);
		nameUnknown = running->nameUnknown;
	}
	// Let go only once unlocked: this may be the last hold on the state.
	running.reset();
	if (!addresses.empty()) {
		known[runningHost] = {std::move(addresses), now};
		failedAt.erase(runningHost);
		keepNewest(known, maxNames, [](const Known &k) { return k.at; });
	} else {
		failedAt[runningHost] = now;
		// A name server that is down says nothing about the name: the last
		// answer goes on serving. One that says the name is gone is believed.
		if (nameUnknown) {
			known.erase(runningHost);
		}
		keepNewest(failedAt, maxNames, [](Clock::time_point at) { return at; });
	}
}

void NameLookups::startLookup(const std::string &host, Clock::time_point now)
{
	auto shared = std::make_shared<Shared>();
	shared->wake = wake;
	const bool ipv6 = curlTakesIpv6();
	try {
		std::thread([shared, host, ipv6] {
			addrinfo hints{};
			hints.ai_family = ipv6 ? AF_UNSPEC : AF_INET;
			hints.ai_socktype = SOCK_STREAM;
			addrinfo *found = nullptr;
			const int error = getaddrinfo(host.c_str(), nullptr, &hints, &found);
			std::vector<std::string> addresses;
			for (const addrinfo *a = error == 0 ? found : nullptr; a && addresses.size() < maxAddresses;
			     a = a->ai_next) {
				char text[INET6_ADDRSTRLEN] = {};
				if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof(text), nullptr, 0,
						NI_NUMERICHOST) == 0 &&
				    std::find(addresses.begin(), addresses.end(), text) == addresses.end() &&
				    // A scoped IPv6 address ("fe80::1%eth0") has no place in libcurl's list.
				    !std::strchr(text, '%')) {
					addresses.emplace_back(text);
				}
			}
			if (found) {
				freeaddrinfo(found);
			}
			std::lock_guard<std::mutex> guard(shared->lock);
			shared->addresses = std::move(addresses);
			shared->nameUnknown = error == EAI_NONAME;
			shared->done = true;
			if (shared->wake) {
				shared->wake();
			}
		}).detach();
	} catch (const std::system_error &) {
		// No thread to be had: the name stays unknown for the requests that
		// wait for it now; the next one tries again.
		failedAt[host] = now;
		return;
	}
	running = std::move(shared);
	runningHost = host;
}

NameLookups::Found NameLookups::find(const std::string &host, Clock::time_point since)
{
	const Clock::time_point now = Clock::now();
	collect(now);
	Found out;
	if (const auto it = known.find(host); it != known.end()) {
		if (now - it->second.at > freshFor && !running) {
			startLookup(host, now);
		}
		out.state = Found::State::Known;
		out.addresses = it->second.addresses;
		return out;
	}
	if (const auto it = failedAt.find(host); it != failedAt.end() && it->second >= since) {
		out.state = Found::State::Failed;
		return out;
	}
	if (!running) {
		startLookup(host, now);
		if (!running) {
			out.state = Found::State::Failed;
			return out;
		}
	}
	out.state = Found::State::Pending;
	return out;
}

} // namespace qel
