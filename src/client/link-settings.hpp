#pragma once

#include <string>

namespace qel {

// Where and how to reach the show-clock service.
struct LinkSettings {
	std::string host;
	int port = 7700;
	std::string key;
};

} // namespace qel
