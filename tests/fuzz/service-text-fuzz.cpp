// SPDX-License-Identifier: GPL-2.0-or-later
// The text rule on any bytes, any key and any cap: what comes out is valid
// UTF-8, within the cap, one line without controls or direction overrides,
// free of the key, and the same when the rule runs again.
#include "wire/service-text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void check(bool ok)
{
	if (!ok) {
		__builtin_trap();
	}
}

// Decodes valid UTF-8 only; traps on anything else. Calls take for each code point.
template<typename Take> void eachCodePoint(std::string_view text, Take take)
{
	for (size_t i = 0; i < text.size();) {
		const auto lead = static_cast<unsigned char>(text[i]);
		const size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
		check((lead & 0xC0) != 0x80 && lead < 0xF8 && i + length <= text.size());
		char32_t c = length == 1 ? lead : lead & (0x7F >> length);
		for (size_t k = 1; k < length; ++k) {
			const auto next = static_cast<unsigned char>(text[i + k]);
			check((next & 0xC0) == 0x80);
			c = (c << 6) | (next & 0x3F);
		}
		const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
		check(c >= smallest[length] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF));
		take(c);
		i += length;
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2) {
		return 0;
	}
	// The first byte chooses the cap, the second the key's length.
	const size_t limit = data[0] % 8 == 0 ? data[0] / 8 : 200;
	const size_t keyLength = std::min<size_t>(data[1] % 24, size - 2);
	const std::string key(reinterpret_cast<const char *>(data + 2), keyLength);
	const std::string_view text(reinterpret_cast<const char *>(data + 2 + keyLength), size - 2 - keyLength);

	const std::string out = qel::serviceText(text, limit, key);
	size_t characters = 0;
	eachCodePoint(out, [&](char32_t c) {
		++characters;
		check(c >= 0x20 && !(c >= 0x7F && c <= 0x9F) && c != 0x2028 && c != 0x2029);
		check(!(c >= 0x202A && c <= 0x202E) && !(c >= 0x2066 && c <= 0x2069));
	});
	check(characters <= limit);
	// A key made of what the rule writes itself (the mask's stars, the
	// ellipsis) can be formed anew by masking or cutting; no real key is.
	const std::string cleanKey = qel::serviceText(key, size, "");
	if (cleanKey.find('*') == std::string::npos && cleanKey.find("\u2026") == std::string::npos) {
		check(qel::serviceText(out, limit, key) == out);
		check(cleanKey.empty() || out.find(cleanKey) == std::string::npos);
	}
	return 0;
}
