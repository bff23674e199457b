// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>
#include <string_view>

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

// The key goes byte for byte into an HTTP header, where CR, LF and the other
// controls could end the line or smuggle in a header of their own: a key with
// them is no key.
constexpr bool isHeaderSafe(std::string_view value)
{
	for (const char c : value) {
		const auto byte = static_cast<unsigned char>(c);
		if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
			return false;
		}
	}
	return true;
}

// "host:port" as the operator reads it. An IPv6 address typed without its
// brackets gets them, so the port cannot be taken for part of the address.
inline std::string serviceAddress(const LinkSettings &settings)
{
	const bool bareIpv6 = settings.host.find(':') != std::string::npos && settings.host.front() != '[';
	return (bareIpv6 ? "[" + settings.host + "]" : settings.host) + ":" + std::to_string(settings.port);
}

} // namespace qel
