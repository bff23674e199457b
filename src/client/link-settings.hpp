#pragma once

#include <string>

namespace qel {

// Where and how to reach the show-clock service.
struct LinkSettings {
	std::string host;
	int port = 7700;
	std::string key;
};

// Whether a and b name the same service. A stored key belongs to the address
// it was saved for and goes nowhere else.
inline bool sameAddress(const LinkSettings &a, const LinkSettings &b)
{
	return a.host == b.host && a.port == b.port;
}

} // namespace qel
