// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/link-parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace std::string_view_literals;

namespace {

constexpr bool no = false;
constexpr bool yes = true;

} // namespace

TEST(ParseLink, Cases)
{
	// Inputs with embedded NUL bytes need the sv literals.
	const struct {
		std::string_view text;
		bool parses;
		std::string_view host;
		int port;
		std::string_view key;
	} cases[] = {
		// A complete link, without scheme, with another scheme.
		{"http://clock.example.com:8080/remote?token=abc%20def", yes, "clock.example.com", 8080, "abc def"},
		{"clock.example.com:8080/remote?token=abc%20def", yes, "clock.example.com", 8080, "abc def"},
		{"https://clock.example.com:8080/remote?token=abc%20def", yes, "clock.example.com", 8080, "abc def"},
		{"HTTP://Clock.Example:80", yes, "Clock.Example", 80, ""},
		{"://h:5", yes, "h", 5, ""},
		// No port; query right behind the host; host alone and half-typed words.
		{"http://clock.example.com/remote?token=k", yes, "clock.example.com", 7700, "k"},
		{"studio-pc?token=k1", yes, "studio-pc", 7700, "k1"},
		{"192.168.1.20", yes, "192.168.1.20", 7700, ""},
		{"clockhost", yes, "clockhost", 7700, ""},
		{"h", yes, "h", 7700, ""},
		{"ab12", yes, "ab12", 7700, ""},
		// Where the token comes from and where it ends.
		{"http://h:1/r?view=full&token=k2", yes, "h", 1, "k2"},
		{"http://h/r?token=first&token=second", yes, "h", 7700, "second"},
		{"http://h/r?token=first&token=", yes, "h", 7700, ""},
		{"h/x&token=a?token=b", yes, "h", 7700, "a?token=b"},
		{"http://h/?token=k&view=1", yes, "h", 7700, "k"},
		{"http://h/?token=k#frag&token=z", yes, "h", 7700, "z"},
		{"http://h/?token=k#frag", yes, "h", 7700, "k"},
		{"http://h/?token=", yes, "h", 7700, ""},
		{"http://h/?token", yes, "h", 7700, ""},
		// Decoding the token.
		{"h?token=%41%2b%2B%e2%82%ac", yes, "h", 7700, "A++\xE2\x82\xAC"},
		{"h?token=50%", yes, "h", 7700, "50%"},
		{"h?token=%4", yes, "h", 7700, "%4"},
		{"h?token=%zz%%41", yes, "h", 7700, "%zz%A"},
		{"h?token=a+b", yes, "h", 7700, "a+b"},
		// Blanks around a paste; a non-breaking space is not one of them.
		{" \t\r\n http://h:9/?token=k \n\t", yes, "h", 9, "k"},
		{"\v\fh\f\v", yes, "h", 7700, ""},
		{"\xC2\xA0h", no, "", 0, ""},
		{"h\xC2\xA0", no, "", 0, ""},
		// Nothing to parse, or an empty host part.
		{"", no, "", 0, ""},
		{" \t\r\n\v\f", no, "", 0, ""},
		{"/remote?token=k", no, "", 0, ""},
		{"?token=k", no, "", 0, ""},
		{"http://", no, "", 0, ""},
		{"http:///remote", no, "", 0, ""},
		// The port's form and range.
		{"h:1", yes, "h", 1, ""},
		{"h:65535", yes, "h", 65535, ""},
		{"h:07700", yes, "h", 7700, ""},
		{"h:00001", yes, "h", 1, ""},
		{"h:0", no, "", 0, ""},
		{"h:00000", no, "", 0, ""},
		{"h:65536", no, "", 0, ""},
		{"h:99999", no, "", 0, ""},
		{"h:123456", no, "", 0, ""},
		{"h:012345", no, "", 0, ""},
		{"h:+80", no, "", 0, ""},
		{"h:-80", no, "", 0, ""},
		{"h:8a", no, "", 0, ""},
		{"h: 80", no, "", 0, ""},
		{"h:", no, "", 0, ""},
		{"http://h:/x", no, "", 0, ""},
		{":8080", yes, "", 8080, ""},
		{"http://:8080/?token=k", yes, "", 8080, "k"},
		// IPv6 in brackets: the host keeps them, and a port may follow them.
		{"[::1]", yes, "[::1]", 7700, ""},
		{"http://[fe80::1]/?token=k", yes, "[fe80::1]", 7700, "k"},
		{"[::1]?token=k", yes, "[::1]", 7700, "k"},
		{"http://[fe80::1]:7700/remote.html?token=k", yes, "[fe80::1]", 7700, "k"},
		{"http://[::1]:8080/?token=k", yes, "[::1]", 8080, "k"},
		{"[2001:DB8::a]:00080", yes, "[2001:DB8::a]", 80, ""},
		{"[::ffff:192.168.1.20]:65535", yes, "[::ffff:192.168.1.20]", 65535, ""},
		// ... the port behind them follows the same rules as any other,
		{"[fe80::1]:", no, "", 0, ""},
		{"http://[fe80::1]:/x", no, "", 0, ""},
		{"[fe80::1]:0", no, "", 0, ""},
		{"[fe80::1]:65536", no, "", 0, ""},
		{"[fe80::1]:99999", no, "", 0, ""},
		{"[fe80::1]:012345", no, "", 0, ""},
		{"[fe80::1]:+80", no, "", 0, ""},
		{"[::1]:7701:7702", no, "", 0, ""},
		// ... nothing else may follow the closing bracket,
		{"[fe80::1]x", no, "", 0, ""},
		{"[fe80::1]x:80", no, "", 0, ""},
		{"[fe80::1] :80", no, "", 0, ""},
		{"[::1]]", no, "", 0, ""},
		// ... and between them stands an IPv6 address, closed.
		{"[fe80::1", no, "", 0, ""},
		{"[fe80::1:80", no, "", 0, ""},
		{"[]", no, "", 0, ""},
		{"[]:80", no, "", 0, ""},
		{"[[::1]]", no, "", 0, ""},
		{"[clockhost]", no, "", 0, ""},
		{"[192.168.1.20]", no, "", 0, ""},
		{"[fe80::1%25eth0]", no, "", 0, ""},
		// Brackets anywhere else are not part of a host.
		{"fe80::1]:80", no, "", 0, ""},
		{"h]", no, "", 0, ""},
		{"h[1]", no, "", 0, ""},
		{"h:80]", no, "", 0, ""},
		// Without brackets the last colon splits.
		{"fe80::1:8080", yes, "fe80::1", 8080, ""},
		{"::1", yes, ":", 1, ""},
		{"2001:db8::ff", no, "", 0, ""},
		// Host bytes.
		{"my_host", no, "", 0, ""},
		{"my host", no, "", 0, ""},
		{"my%20host", no, "", 0, ""},
		{"caf\xC3\xA9.local", no, "", 0, ""},
		{"user@h", no, "", 0, ""},
		// "://" in the query of a text without a scheme moves the host part there.
		{"h?next=http://other:9/&token=k", yes, "other", 9, "k"},
		// Control bytes in the key would end or add an HTTP header line.
		{"h?token=%0D%0AX-Injected:%20yes", no, "", 0, ""},
		{"h?token=a%0Db", no, "", 0, ""},
		{"h?token=a%0Ab", no, "", 0, ""},
		{"h?token=a%00b", no, "", 0, ""},
		{"h?token=a%1Fb", no, "", 0, ""},
		{"h?token=a%7Fb", no, "", 0, ""},
		{"h?token=a\x01z", no, "", 0, ""},
		{"h?token=a\x7Fz", no, "", 0, ""},
		{"h?token=a\0z"sv, no, "", 0, ""},
		{"h?token=a\r\nX-Injected: yes", no, "", 0, ""},
		{"h?token=a%09b", yes, "h", 7700, "a\tb"},
		{"h?token=a\tb", yes, "h", 7700, "a\tb"},
		{"h?token=%20%7E", yes, "h", 7700, " ~"},
		{"h?token=%80%ff\xC3\xA9", yes, "h", 7700, "\x80\xFF\xC3\xA9"},
		// Only the key that is used counts: a replaced first token may hold anything.
		{"h/?token=%0D&token=ok", yes, "h", 7700, "ok"},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
		const auto result = qel::parseLink(c.text);
		ASSERT_EQ(result.has_value(), c.parses);
		if (result) {
			EXPECT_EQ(result->host, c.host);
			EXPECT_EQ(result->port, c.port);
			EXPECT_EQ(result->key, c.key);
		}
	}
}

// A link whose port alone is out of range is told apart from text that is
// no link, so that the operator hears what to mend.
TEST(ReadLink, APortOutOfRangeIsToldApart)
{
	const struct {
		std::string_view text;
		bool portOutOfRange;
	} cases[] = {
		{"http://127.0.0.8:0/remote.html?token=k", yes},
		{"h:0", yes},
		{"h:00000", yes},
		{"h:65536", yes},
		{"h:99999", yes},
		{"h:123456", yes},
		{"h:99999999999999999999999", yes},
		{"h:-1", yes},
		{"h:-7700", yes},
		{"[fe80::1]:0", yes},
		{"http://[::1]:65536/?token=k", yes},
		{":0", yes},
		// No port, or no number where it stands: no link at all.
		{"h:", no},
		{"h:-", no},
		{"h:+80", no},
		{"h:8a", no},
		{"h: 80", no},
		{"h:7700", no},
		{"[::1]:7701:7702", no},
		// Something else is wrong too: that comes first.
		{"my host:0", no},
		{"user@h:0", no},
		{"[fe80::1]x:0", no},
		{"h:0?token=a%0Db", no},
		{"", no},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
		const qel::LinkReading reading = qel::readLink(c.text);
		EXPECT_EQ(reading.portOutOfRange, c.portOutOfRange);
		EXPECT_EQ(reading.link.has_value(), qel::parseLink(c.text).has_value());
		if (c.portOutOfRange) {
			EXPECT_FALSE(reading.link.has_value());
		}
	}
}

TEST(TrimWhitespace, Cases)
{
	const struct {
		std::string_view text;
		std::string_view trimmed;
	} cases[] = {
		{"", ""},
		{" \t\n\v\f\r", ""},
		{"a", "a"},
		{" \t a b \r\n", "a b"},
		{"\xC2\xA0"
		 "a\xC2\xA0",
		 "\xC2\xA0"
		 "a\xC2\xA0"},
		{"\0a\0"sv, "\0a\0"sv},
		{"\x1F"
		 "a ",
		 "\x1F"
		 "a"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
		EXPECT_EQ(qel::trimWhitespace(c.text), c.trimmed);
	}
}

TEST(PercentDecode, Cases)
{
	const struct {
		std::string_view text;
		std::string_view decoded;
	} cases[] = {
		{"", ""},
		{"plain", "plain"},
		{"%41%4a%4A", "AJJ"},
		{"%00", "\0"sv},
		{"%ff%FF", "\xFF\xFF"},
		{"%", "%"},
		{"%4", "%4"},
		{"abc%", "abc%"},
		{"%g1%1g", "%g1%1g"},
		{"%%41", "%A"},
		{"%4%41", "%4A"},
		{"%2541", "%41"},
		{"a+b", "a+b"},
		{"%\xC3\xA9"
		 "1",
		 "%\xC3\xA9"
		 "1"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
		EXPECT_EQ(qel::percentDecode(c.text), c.decoded);
	}
}

// What may be sent to: a whole host name or address, never a prefix of one,
// and never anything that carries more than a host.
TEST(IsServiceHost, Cases)
{
	const struct {
		std::string_view host;
		bool valid;
	} cases[] = {
		// Host names, up to the lengths DNS allows.
		{"localhost", yes},
		{"qel-show.lan", yes},
		{"Show-PC", yes},
		{"a", yes},
		{"1e100.net", yes},
		{"show.1", yes},
		{"xn--caf-dma.local", yes},
		{"-show.lan", no},
		{"show-.lan", no},
		{"show..lan", no},
		{".show.lan", no},
		{"show.lan.", no},
		{"show_pc.lan", no},
		{"caf\xC3\xA9.local", no},
		// Digits and dots are an IPv4 address, and only with four parts.
		{"127.0.0.1", yes},
		{"0.0.0.0", yes},
		{"255.255.255.255", yes},
		{"1", no},
		{"127", no},
		{"127.0", no},
		{"127.0.0", no},
		{"127.0.0.", no},
		{"127.0.0.1.", no},
		{"127.0.0.1.5", no},
		{"256.0.0.1", no},
		{"127.0.0.1000", no},
		{"010.0.0.1", no},
		{"127..0.1", no},
		// IPv6, plain or bracketed, with "::" once at most.
		{"::1", yes},
		{"[::1]", yes},
		{"::", yes},
		{"fe80::1", yes},
		{"2001:db8:0:0:0:0:0:1", yes},
		{"2001:db8::", yes},
		{"1:2:3:4:5:6:7::", yes},
		{"::ffff:192.168.1.20", yes},
		{"[::ffff:192.168.1.20]", yes},
		{"1:2:3:4:5:6:7:8:9", no},
		{"1:2:3:4:5:6:7", no},
		{"1::2::3", no},
		{"12345::1", no},
		{"fe80::1:", no},
		{":1", no},
		{"fe80::g", no},
		{"fe80::1%eth0", no},
		{"::ffff:192.168.1", no},
		{"[::1", no},
		{"[]", no},
		{"[::1]:7700", no},
		{"[127.0.0.1]", no},
		// Links and their pieces, blanks and controls.
		{"", no},
		{"127.0.0.1:7700", no},
		{"http://127.0.0.1", no},
		{"127.0.0.1/remote.html", no},
		{"127.0.0.1?token=k", no},
		{"user@127.0.0.1", no},
		{"127.0.0.1#x", no},
		{" 127.0.0.1", no},
		{"127.0.0.1 ", no},
		{"show lan", no},
		{"show\tlan", no},
		{"127.0.0.1\r\nX: y", no},
		{"show\0lan"sv, no},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(std::string(c.host)));
		EXPECT_EQ(qel::isServiceHost(c.host), c.valid);
	}
	const std::string label63(63, 'a');
	EXPECT_TRUE(qel::isServiceHost(label63 + ".lan"));
	EXPECT_FALSE(qel::isServiceHost(label63 + "a.lan"));
	std::string longest;
	while (longest.size() + 2 <= 253) {
		longest += longest.empty() ? "a" : ".a";
	}
	EXPECT_TRUE(qel::isServiceHost(longest));
	EXPECT_FALSE(qel::isServiceHost(longest + ".a"));
}

TEST(ServiceAddress, HostAndPortAsTheOperatorReadsThem)
{
	const struct {
		qel::LinkSettings settings;
		const char *address;
	} cases[] = {
		{{"127.0.0.1", 7700, "k"}, "127.0.0.1:7700"},
		{{"qel.local", 8080, ""}, "qel.local:8080"},
		{{"[fe80::1]", 7700, "k"}, "[fe80::1]:7700"},
		// Typed by hand without brackets, the port still stands apart.
		{{"fe80::1", 7701, "k"}, "[fe80::1]:7701"},
		{{"", 7700, ""}, ":7700"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(qel::serviceAddress(c.settings), c.address) << c.settings.host;
	}
}
