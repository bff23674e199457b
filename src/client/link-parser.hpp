#pragma once

#include "client/link-settings.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace qel {

// Takes an operator link apart into host, port and key, or yields nothing when
// the text is not a usable link. Runs on half-typed text on every keystroke, so
// it never throws and stays linear in the length of the text.
std::optional<LinkSettings> parseLink(std::string_view text) noexcept;

// The text without ASCII white space (space, tab, LF, VT, FF, CR) at either end.
std::string trimWhitespace(std::string_view text);

// Decodes "%XX" escapes byte by byte; a "%" without two hex digits behind it and
// "+" are kept as they are.
std::string percentDecode(std::string_view text);

} // namespace qel
