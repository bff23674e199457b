// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// The one rule for every text that comes from the show-clock service, applied
// once, where a state is parsed or a failure described: whatever the dock, the
// timer source, the log and obs-websocket then show is the same short line,
// without the access key in it.

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

namespace qel {

// Characters (Unicode code points), the ellipsis included.
inline constexpr size_t serviceTextLimit = 200;
inline constexpr size_t failureTextLimit = 300;

// What stands in a text wherever the key was.
extern const char *const keyMask;

// text from the service made fit to show: control characters (NUL included)
// and bidirectional embeddings, overrides and isolates removed; line breaks and
// tabs made blanks (CR LF as one); every occurrence of key replaced by keyMask;
// and at most limit characters, the last of them an ellipsis where it was cut.
// Bytes that are not UTF-8 become U+FFFD. Only the start of a long text is
// read, so its cost does not grow with what the service sends.
std::string serviceText(std::string_view text, size_t limit, std::string_view key);

// The same rule for one key and many texts in a row (a state's titles).
class ServiceTextRule {
public:
	explicit ServiceTextRule(std::string_view key);
	std::string operator()(std::string_view text, size_t limit) const;

private:
	std::string cleanKey; // the key as it looks once cleaned
	size_t keyCharacters = 0;
};

// A message the operator sends, under the same rule without a cap: controls
// removed, line breaks made blanks, blanks at both ends trimmed.
QString operatorText(const QString &text);

// Whether the rule leaves c as it is: no control character (NUL, tab and line
// breaks included), line or paragraph separator, or text-direction control.
bool keptAsItIs(char32_t c);

// Nothing but white space, or nothing at all.
bool isBlank(std::string_view text);

} // namespace qel
