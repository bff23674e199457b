// SPDX-License-Identifier: GPL-2.0-or-later
#include "wire/service-text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace qel {

const char *const keyMask = "********";

namespace {

constexpr size_t unbounded = std::numeric_limits<size_t>::max();
constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";
constexpr std::string_view ellipsis = "\xE2\x80\xA6";

struct CodePoint {
	char32_t value;
	size_t length; // bytes taken from the input
	bool valid;
};

// The code point at i. A byte that does not start a well-formed UTF-8 sequence
// (overlong forms and surrogates included) is taken alone, as U+FFFD.
CodePoint decode(std::string_view text, size_t i)
{
	const auto lead = static_cast<unsigned char>(text[i]);
	if (lead < 0x80) {
		return {lead, 1, true};
	}
	struct Form {
		unsigned char mask, lead;
		size_t length;
		char32_t smallest;
	};
	static constexpr Form forms[] = {{0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};
	const Form *form = nullptr;
	for (const Form &f : forms) {
		if ((lead & f.mask) == f.lead) {
			form = &f;
			break;
		}
	}
	if (!form) {
		return {0xFFFD, 1, false};
	}
	const size_t length = form->length;
	const char32_t smallest = form->smallest;
	char32_t value = lead & static_cast<unsigned char>(~form->mask);
	if (text.size() - i < length) {
		return {0xFFFD, 1, false};
	}
	for (size_t k = 1; k < length; ++k) {
		const auto next = static_cast<unsigned char>(text[i + k]);
		if ((next & 0xC0) != 0x80) {
			return {0xFFFD, 1, false};
		}
		value = (value << 6) | (next & 0x3F);
	}
	if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
		return {0xFFFD, 1, false};
	}
	return {value, length, true};
}

enum class Kind { Keep, Blank, Drop };

Kind kindOf(char32_t c)
{
	switch (c) {
	case U'\t':
	case U'\n':
	case U'\v':
	case U'\f':
	case U'\r':
	case U'\u0085': // next line
	case U'\u2028': // line separator
	case U'\u2029': // paragraph separator
		return Kind::Blank;
	default:
		break;
	}
	if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
		return Kind::Drop;
	}
	// Embeddings, overrides and isolates would turn the text, or whatever
	// follows it on the same line, around.
	if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) {
		return Kind::Drop;
	}
	return Kind::Keep;
}

struct Cleaned {
	std::string text;
	size_t characters = 0;
	bool complete = true; // false: the input went on past the budget
};

// Cleans text until budget characters are written.
Cleaned clean(std::string_view text, size_t budget)
{
	Cleaned out;
	out.text.reserve(std::min(text.size(), budget < unbounded / 4 ? budget * 4 : text.size()));
	bool afterReturn = false;
	for (size_t i = 0; i < text.size();) {
		if (out.characters >= budget) {
			out.complete = false;
			break;
		}
		const CodePoint c = decode(text, i);
		const bool lineFeedOfCrLf = afterReturn && c.value == U'\n';
		afterReturn = c.value == U'\r';
		if (!lineFeedOfCrLf) {
			switch (kindOf(c.value)) {
			case Kind::Keep:
				out.text += c.valid ? text.substr(i, c.length) : replacementCharacter;
				++out.characters;
				break;
			case Kind::Blank:
				out.text += ' ';
				++out.characters;
				break;
			case Kind::Drop:
				break;
			}
		}
		i += c.length;
	}
	return out;
}

size_t countCharacters(std::string_view utf8)
{
	size_t n = 0;
	for (const char byte : utf8) {
		n += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
	}
	return n;
}

// The byte offset after the first n characters of valid UTF-8.
size_t offsetOfCharacter(std::string_view utf8, size_t n)
{
	size_t i = 0;
	for (; i < utf8.size(); ++i) {
		if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && n-- == 0) {
			break;
		}
	}
	return i;
}

std::string masked(std::string text, const std::string &key)
{
	size_t at = key.empty() ? std::string::npos : text.find(key);
	if (at == std::string::npos) {
		return text;
	}
	std::string out;
	out.reserve(text.size());
	size_t from = 0;
	for (; at != std::string::npos; at = text.find(key, from)) {
		out.append(text, from, at - from);
		out += keyMask;
		from = at + key.size();
	}
	out.append(text, from, std::string::npos);
	return out;
}

} // namespace

// The key as it would look once cleaned, so that controls slipped into it
// cannot smuggle it past the mask.
ServiceTextRule::ServiceTextRule(std::string_view key)
{
	Cleaned cleaned = clean(key, unbounded);
	cleanKey = std::move(cleaned.text);
	keyCharacters = cleaned.characters;
}

std::string ServiceTextRule::operator()(std::string_view text, size_t limit) const
{
	// Masking shortens a text by at most the key's length per key: reading
	// this far settles the first limit characters whatever the text holds.
	size_t budget = limit + 1;
	if (keyCharacters > 0) {
		budget = keyCharacters > (unbounded - keyCharacters) / (limit + 2) ? unbounded
										   : (limit + 2) * keyCharacters;
	}
	Cleaned cleaned = clean(text, budget);
	std::string out = masked(std::move(cleaned.text), cleanKey);
	if (cleaned.complete && countCharacters(out) <= limit) {
		return out;
	}
	if (limit == 0) {
		return {};
	}
	out.resize(offsetOfCharacter(out, limit - 1));
	out += ellipsis;
	return out;
}

std::string serviceText(std::string_view text, size_t limit, std::string_view key)
{
	return ServiceTextRule(key)(text, limit);
}

QString operatorText(const QString &text)
{
	const QByteArray utf8 = text.toUtf8();
	const Cleaned cleaned = clean(std::string_view(utf8.constData(), size_t(utf8.size())), unbounded);
	return QString::fromStdString(cleaned.text).trimmed();
}

bool keptAsItIs(char32_t c)
{
	return kindOf(c) == Kind::Keep;
}

bool isBlank(std::string_view text)
{
	return QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed().isEmpty();
}

} // namespace qel
