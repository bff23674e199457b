// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/link-parser.hpp"

#include <algorithm>
#include <new>

namespace qel {

namespace {

// Plain ASCII tests on single bytes: <cctype> depends on the locale and is
// undefined for the negative chars that UTF-8 bytes become.
constexpr bool isAsciiSpace(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool isDigit(char c)
{
	return c >= '0' && c <= '9';
}

constexpr bool isLetter(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr int hexValue(char c)
{
	if (isDigit(c)) {
		return c - '0';
	}
	if (c >= 'a' && c <= 'f') {
		return c - 'a' + 10;
	}
	if (c >= 'A' && c <= 'F') {
		return c - 'A' + 10;
	}
	return -1;
}

// Brackets are allowed only around an IPv6 address, which is checked apart.
constexpr bool isHostByte(char c)
{
	return isLetter(c) || isDigit(c) || c == '-' || c == '.' || c == ':';
}

// What may stand between the brackets: hexadecimal groups, colons and the
// dotted tail of an embedded IPv4 address; at least one colon.
bool isIpv6Address(std::string_view text)
{
	bool colon = false;
	for (char c : text) {
		if (c == ':') {
			colon = true;
		} else if (hexValue(c) < 0 && c != '.') {
			return false;
		}
	}
	return colon;
}

// Four decimal parts from 0 to 255. A part with a leading zero is refused:
// some resolvers read it as octal, so "010" would not name what it says.
bool isIpv4(std::string_view text)
{
	int parts = 0;
	size_t i = 0;
	while (true) {
		const size_t start = i;
		int value = 0;
		while (i < text.size() && isDigit(text[i]) && i - start < 3) {
			value = value * 10 + (text[i] - '0');
			++i;
		}
		const size_t length = i - start;
		if (length == 0 || value > 255 || (length > 1 && text[start] == '0')) {
			return false;
		}
		++parts;
		if (i == text.size()) {
			return parts == 4;
		}
		if (text[i] != '.' || parts == 4) {
			return false;
		}
		++i;
	}
}

// Eight groups of one to four hexadecimal digits, fewer where one "::"
// stands for the rest; the last two groups may be written as IPv4.
bool isIpv6(std::string_view text)
{
	int groups = 0;
	bool compressed = false;
	size_t i = 0;
	if (text.substr(0, 2) == "::") {
		compressed = true;
		i = 2;
	} else if (text.empty() || text.front() == ':') {
		return false;
	}
	while (i < text.size()) {
		const size_t start = i;
		while (i < text.size() && hexValue(text[i]) >= 0) {
			++i;
		}
		if (i < text.size() && text[i] == '.') {
			if (!isIpv4(text.substr(start))) {
				return false;
			}
			groups += 2;
			break;
		}
		if (i == start || i - start > 4) {
			return false;
		}
		++groups;
		if (i == text.size()) {
			break;
		}
		if (text[i] != ':' || ++i == text.size()) {
			return false;
		}
		if (text[i] == ':') {
			if (compressed) {
				return false;
			}
			compressed = true;
			++i;
		}
	}
	return compressed ? groups <= 7 : groups == 8;
}

// Dot-separated labels of letters, digits and hyphens, each 1 to 63 bytes
// and neither starting nor ending with a hyphen.
bool isHostName(std::string_view text)
{
	if (text.empty() || text.size() > 253) {
		return false;
	}
	size_t start = 0;
	while (true) {
		const size_t end = std::min(text.find('.', start), text.size());
		const std::string_view label = text.substr(start, end - start);
		if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
			return false;
		}
		for (char c : label) {
			if (!isLetter(c) && !isDigit(c) && c != '-') {
				return false;
			}
		}
		if (end == text.size()) {
			return true;
		}
		start = end + 1;
	}
}

// One to five decimal digits (leading zeros allowed) naming a port from 1 to
// 65535; no sign, no blanks.
std::optional<int> portNumber(std::string_view text)
{
	if (text.empty() || text.size() > 5) {
		return std::nullopt;
	}
	int port = 0;
	for (char c : text) {
		if (!isDigit(c)) {
			return std::nullopt;
		}
		port = port * 10 + (c - '0');
	}
	if (port < 1 || port > 65535) {
		return std::nullopt;
	}
	return port;
}

// A number that names no port, perhaps with a minus sign: a port typed or
// pasted out of range, where other text would be no port at all.
bool isNumberOutOfRange(std::string_view text)
{
	const std::string_view digits = text.substr(!text.empty() && text.front() == '-' ? 1 : 0);
	return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos && !portNumber(text);
}

std::string_view trimmedView(std::string_view text)
{
	size_t begin = 0;
	size_t end = text.size();
	while (begin < end && isAsciiSpace(text[begin])) {
		++begin;
	}
	while (end > begin && isAsciiSpace(text[end - 1])) {
		--end;
	}
	return text.substr(begin, end - begin);
}

// The token value behind the marker's first occurrence, or nothing without one.
std::optional<std::string_view> tokenValue(std::string_view t, std::string_view marker)
{
	const size_t at = t.find(marker);
	if (at == std::string_view::npos) {
		return std::nullopt;
	}
	std::string_view value = t.substr(at + marker.size());
	return value.substr(0, value.find_first_of("&#"));
}

// The link, or nothing; portOutOfRange tells a link whose port alone is
// wrong from text that is no link.
std::optional<LinkSettings> parse(std::string_view text, bool &portOutOfRange)
{
	portOutOfRange = false;
	const std::string_view t = trimmedView(text);
	if (t.empty()) {
		return std::nullopt;
	}

	LinkSettings result;
	// Parsing reads on past a port out of range, to tell whether that was
	// all that was wrong.
	bool badPort = false;
	auto takePort = [&result, &badPort](std::string_view port) {
		if (const auto number = portNumber(port)) {
			result.port = *number;
			return true;
		}
		badPort = isNumberOutOfRange(port);
		return badPort;
	};

	// "&token=" wins whenever both markers occur, wherever each of them stands.
	for (std::string_view marker : {std::string_view("?token="), std::string_view("&token=")}) {
		if (const auto value = tokenValue(t, marker)) {
			result.key = percentDecode(*value);
		}
	}
	if (!isHeaderSafe(result.key)) {
		return std::nullopt;
	}

	size_t start = 0;
	if (const size_t scheme = t.find("://"); scheme != std::string_view::npos) {
		start = scheme + 3;
	}
	std::string_view host = t.substr(start);
	host = host.substr(0, host.find_first_of("/?#"));
	if (host.empty()) {
		return std::nullopt;
	}

	// A bracketed IPv6 address keeps its brackets, and only a colon and a
	// port may follow them; its own colons are never split off.
	if (host.front() == '[') {
		const size_t close = host.find(']');
		if (close == std::string_view::npos || !isIpv6Address(host.substr(1, close - 1))) {
			return std::nullopt;
		}
		if (const std::string_view rest = host.substr(close + 1); !rest.empty()) {
			if (rest.front() != ':' || !takePort(rest.substr(1))) {
				return std::nullopt;
			}
		}
		result.host = std::string(host.substr(0, close + 1));
	} else {
		if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
			if (!takePort(host.substr(colon + 1))) {
				return std::nullopt;
			}
			host = host.substr(0, colon);
		}
		for (char c : host) {
			if (!isHostByte(c)) {
				return std::nullopt;
			}
		}
		result.host = std::string(host);
	}
	if (badPort) {
		portOutOfRange = true;
		return std::nullopt;
	}
	return result;
}

} // namespace

std::optional<LinkSettings> parseLink(std::string_view text) noexcept
{
	return readLink(text).link;
}

LinkReading readLink(std::string_view text) noexcept
{
	LinkReading reading;
	try {
		reading.link = parse(text, reading.portOutOfRange);
	} catch (const std::bad_alloc &) {
		reading = {};
	}
	return reading;
}

bool isServiceHost(std::string_view host) noexcept
{
	if (host.empty()) {
		return false;
	}
	if (host.front() == '[') {
		return host.size() > 2 && host.back() == ']' && isIpv6(host.substr(1, host.size() - 2));
	}
	if (host.find(':') != std::string_view::npos) {
		return isIpv6(host);
	}
	// Digits and dots alone are an address, never a name: "127.0.0." is
	// someone still typing.
	if (host.find_first_not_of("0123456789.") == std::string_view::npos) {
		return isIpv4(host);
	}
	return isHostName(host);
}

std::string trimWhitespace(std::string_view text)
{
	return std::string(trimmedView(text));
}

std::string percentDecode(std::string_view text)
{
	std::string out;
	out.reserve(text.size());
	for (size_t i = 0; i < text.size(); ++i) {
		if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
			out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
			i += 2;
		} else {
			out.push_back(text[i]);
		}
	}
	return out;
}

} // namespace qel
