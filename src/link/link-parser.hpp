// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "link/link-settings.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace qel {

// Takes an operator link apart into host, port and key, or yields nothing when
// the text is not a usable link. Runs on half-typed text on every keystroke, so
// it never throws and stays linear in the length of the text.
std::optional<LinkSettings> parseLink(std::string_view text) noexcept;

struct LinkReading {
	std::optional<LinkSettings> link;
	// No link only because of its port: a number outside 1 to 65535 (such as
	// 0, 65536 or -1) where a port belongs, everything else as in a link.
	bool portOutOfRange = false;
};

// parseLink, and for text that is no link, whether its port is all that is
// wrong with it, for the operator to be told.
LinkReading readLink(std::string_view text) noexcept;

// Whether host names the service by itself, and completely: a host name
// (letters, digits and hyphens in dot-separated labels), an IPv4 address of
// four decimal parts, or an IPv6 address, plain or in brackets. Anything else
// (a scheme, a path, a query, userinfo, a port, blanks, controls, or a prefix
// such as "127.0.0.") is not a host, and nothing may be sent to it.
bool isServiceHost(std::string_view host) noexcept;

// The text without ASCII white space (space, tab, LF, VT, FF, CR) at either end.
std::string trimWhitespace(std::string_view text);

// Decodes "%XX" escapes byte by byte; a "%" without two hex digits behind it and
// "+" are kept as they are.
std::string percentDecode(std::string_view text);

} // namespace qel
