// SPDX-License-Identifier: GPL-2.0-or-later
// The text rule every service text goes through before anyone shows, logs or
// hands it on.
#include "wire/service-text.hpp"

#include <gtest/gtest.h>

#include <string>

using qel::serviceText;

namespace {

// Ten characters long, while the mask in the expected texts has eight asterisks, so the mask does
// not give away the key's length.
const std::string key = "K3Y-secret";

std::string repeated(const std::string &piece, size_t n)
{
	std::string out;
	for (size_t i = 0; i < n; ++i) {
		out += piece;
	}
	return out;
}

// The first n characters of valid UTF-8.
std::string firstCharacters(const std::string &text, size_t n)
{
	// Bytes of the form 10xxxxxx continue a character, so only the others count down n, and the
	// loop stops at the lead byte after the nth character. With "éé" and n = 1, byte 0 takes n to
	// 0, byte 1 is skipped and byte 2 stops the loop, which leaves two bytes. A text of n
	// characters or fewer comes back whole.
	size_t i = 0;
	for (; i < text.size(); ++i) {
		if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && n-- == 0) {
			break;
		}
	}
	return text.substr(0, i);
}

// Counts as one character of the limit, though it is three bytes long: a text cut at 200 keeps 199
// characters and this.
const std::string ellipsis = "\u2026";

} // namespace

// The cases also pin the order of the steps. Controls go before the key is looked for, or a key
// split by them would slip through, and the mask goes in before the cut: 195 letters and 8
// asterisks make 203 characters, so 195 letters, 4 asterisks and the ellipsis remain.
TEST(ServiceText, Table)
{
	const struct {
		const char *name;
		std::string text;
		// Counted in characters, not bytes: 250 emoji of four bytes each pass a limit of 300
		// uncut.
		size_t limit;
		std::string expected;
	} cases[] = {
		{"plain", "Welcome back", 200, "Welcome back"},
		{"NUL", std::string("BEFORE\0AFTER", 12), 200, "BEFOREAFTER"},
		{"other C0, DEL and C1 controls", "x\x01\x1b[31my\x7f\xC2\x9Bz\xC2\x80", 200, "x[31myz"},
		{"right-to-left override", "\u202Eevil", 200, "evil"},
		{"embeddings and isolates", "a\u202Ab\u202Bc\u202Cd\u202De\u2066f\u2067g\u2068h\u2069", 200,
		 "abcdefgh"},
		{"right-to-left text and marks stay", "\u05E9\u05DC\u05D5\u05DD\u200F \u0645\u0631\u062D\u0628\u0627",
		 200, "\u05E9\u05DC\u05D5\u05DD\u200F \u0645\u0631\u062D\u0628\u0627"},
		{"Unicode line breaks", "one\u2028two\u2029three\u0085four", 200, "one two three four"},
		{"CR LF, LF, CR, tab, VT, FF", "a\r\nb\n\nc\rd\te\vf\fg", 200, "a b  c d e f g"},
		{"exactly the limit", std::string(200, 'a'), 200, std::string(200, 'a')},
		{"one past the limit", std::string(201, 'a'), 200, std::string(199, 'a') + ellipsis},
		{"10,000 characters", std::string(10000, 'a'), 200, std::string(199, 'a') + ellipsis},
		{"controls do not count", std::string(200, 'a') + std::string(50, '\0'), 200, std::string(200, 'a')},
		{"500 lines", repeated("line\n", 500), 200, firstCharacters(repeated("line ", 500), 199) + ellipsis},
		{"two-byte characters", repeated("\u00E9", 250), 200, repeated("\u00E9", 199) + ellipsis},
		{"characters beyond the BMP", repeated("\U0001F600", 250), 300, repeated("\U0001F600", 250)},
		{"cut between characters beyond the BMP", repeated("\U0001F600", 301), 300,
		 repeated("\U0001F600", 299) + ellipsis},
		{"bytes that are not UTF-8",
		 "a\xFF"
		 "b\xC0\xAF"
		 "c\xED\xA0\x80"
		 "d\xE2\x82",
		 200, "a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFD\uFFFDd\uFFFD\uFFFD"},
		{"the key", "token=" + key + "&x=1", 200, "token=********&x=1"},
		{"the Authorization value", "denied: Authorization: Bearer " + key + ", again " + key, 300,
		 "denied: Authorization: Bearer ********, again ********"},
		{"the key split by controls", "K3Y\x07-sec\u202Eret", 200, "********"},
		{"the key across the cut", std::string(195, 'a') + key, 200, std::string(195, 'a') + "****" + ellipsis},
		{"the key ten thousand times", repeated(key, 10000), 200,
		 firstCharacters(repeated("********", 25), 199) + ellipsis},
		{"no limit left", "abc", 0, ""},
		{"room for the ellipsis only", "abc", 1, ellipsis},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string once = serviceText(c.text, c.limit, key);
		EXPECT_EQ(once, c.expected);
		// Applied twice, the rule changes nothing more.
		EXPECT_EQ(serviceText(once, c.limit, key), once);
		// Looks for the start of the key only, so that a key cut off part of the way would be
		// noticed too.
		EXPECT_EQ(once.find("K3Y"), std::string::npos);
	}
}

TEST(ServiceText, WithoutAKeyNothingIsMasked)
{
	// The blank at the end stays: serviceText does not trim the ends, unlike operatorText below.
	EXPECT_EQ(serviceText("Authorization: Bearer ", 200, ""), "Authorization: Bearer ");
	EXPECT_EQ(serviceText("K3Y-secret", 200, ""), "K3Y-secret");
	// A key of controls alone is no key to look for.
	EXPECT_EQ(serviceText("abc", 200, std::string("\0\x07", 2)), "abc");
}

// In the first case the bell vanishes without leaving a blank, CR LF becomes a single one, and the
// blanks at the end go although an override stands before them. A text of nothing but controls and
// breaks ends up empty.
TEST(OperatorText, ControlsGoAndBlanksAtTheEndsAreTrimmed)
{
	const struct {
		QString typed;
		QString sent;
	} cases[] = {
		{QStringLiteral("  cue\u0007 the\r\nband\u202E  "), QStringLiteral("cue the band")},
		{QStringLiteral("Gr\u00FC\u00DFe \U0001F44B"), QStringLiteral("Gr\u00FC\u00DFe \U0001F44B")},
		{QStringLiteral("\u0001\u202E\u2028\t"), QString()},
		{QString(), QString()},
	};
	for (const auto &c : cases) {
		// A null QString equals an empty one, so this does not tell which of the two comes back.
		EXPECT_EQ(qel::operatorText(c.typed), c.sent) << c.typed.toStdString();
	}
}

TEST(IsBlank, OnlyWhiteSpaceIsBlank)
{
	// The last entry is an ideographic space and a no-break space, both several bytes long in
	// UTF-8, so a test byte by byte for ASCII white space would not be enough.
	for (const char *blank : {"", " ", " \t ", "\u3000\u00A0"}) {
		EXPECT_TRUE(qel::isBlank(blank)) << blank;
	}
	for (const char *text : {"x", " . ", "\u2026"}) {
		EXPECT_FALSE(qel::isBlank(text)) << text;
	}
}
