// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/link-parser.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool isHostByte(unsigned char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
	       c == ':' || c == '[' || c == ']';
}

bool isHeaderSafe(unsigned char c)
{
	return (c >= 0x20 || c == '\t') && c != 0x7f;
}

void check(bool ok)
{
	if (!ok) {
		__builtin_trap();
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string_view text(reinterpret_cast<const char *>(data), size);
	const auto result = qel::parseLink(text);
	if (result) {
		for (char c : result->host) {
			check(isHostByte(static_cast<unsigned char>(c)));
		}
		check(result->port >= 1 && result->port <= 65535);
		for (char c : result->key) {
			check(isHeaderSafe(static_cast<unsigned char>(c)));
		}
		// Brackets only ever enclose the whole host.
		const std::string &host = result->host;
		const size_t open = host.find('['), close = host.find(']');
		if (open != std::string::npos || close != std::string::npos) {
			check(open == 0 && close == host.size() - 1 && host.find('[', 1) == std::string::npos);
		}

		// Host and port written back as an authority read the same again.
		const auto again = qel::parseLink(host + ":" + std::to_string(result->port));
		check(again && again->host == host && again->port == result->port && again->key.empty());
	}

	// A host that may be sent to holds nothing but a host, and a link built
	// around it gives it back whole.
	if (qel::isServiceHost(text)) {
		for (char c : text) {
			check(isHostByte(static_cast<unsigned char>(c)));
		}
		const auto link = qel::parseLink("http://" + std::string(text) + ":7701/remote.html?token=k");
		check(link && link->host == text && link->port == 7701 && link->key == "k");
	}

	// A port out of range is said only of what is no link, and white space
	// around it changes nothing.
	const qel::LinkReading reading = qel::readLink(text);
	check(reading.link.has_value() == result.has_value());
	check(!(reading.portOutOfRange && reading.link));
	check(qel::readLink(" \t" + std::string(text) + "\n").portOutOfRange == reading.portOutOfRange);

	// White space around a pasted link never changes what it says.
	const auto padded = qel::parseLink(" \t" + std::string(text) + "\n");
	check(result.has_value() == padded.has_value());
	if (result && padded) {
		check(result->host == padded->host && result->port == padded->port && result->key == padded->key);
	}
	return 0;
}
