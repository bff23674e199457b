// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>

namespace qel {

// Where and how to reach the show-clock service.
struct LinkSettings {
	std::string host;
	int port = 7700;
	std::string key;

	// Without both there is nothing to ask: the plug-in is not set up.
	bool hasHostAndKey() const { return !host.empty() && !key.empty(); }

	bool operator==(const LinkSettings &) const = default;
};

// Whether a and b name the same service. A stored key belongs to the address
// it was saved for and goes nowhere else.
inline bool sameAddress(const LinkSettings &a, const LinkSettings &b)
{
	return a.host == b.host && a.port == b.port;
}

// "host:port" as the operator reads it. An IPv6 address typed without its
// brackets gets them, so the port cannot be taken for part of the address.
inline std::string serviceAddress(const LinkSettings &settings)
{
	const bool bareIpv6 = settings.host.find(':') != std::string::npos && settings.host.front() != '[';
	return (bareIpv6 ? "[" + settings.host + "]" : settings.host) + ":" + std::to_string(settings.port);
}

} // namespace qel
