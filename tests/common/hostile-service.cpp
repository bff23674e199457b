// SPDX-License-Identifier: GPL-2.0-or-later
// The misbehaving server as a program of its own, for tests and benchmarks
// that run a real OBS. It prints "listening PORT", then for each request
// "request METHOD PATH AUTHORIZATION" and, when the request has a body, right
// after it "body METHOD PATH BODY". It takes its behaviour from lines on its
// standard input and confirms each with "behaviour LINE":
//   answer [DELAYMS]  a valid running state (after DELAYMS)
//   drip MS           the same state, one byte every MS milliseconds
//   endless           a 200 whose body never ends
//   redirect STATUS URL
//   hang
//   endless-header    a header line that never ends
//   endless-status    a status line that never ends
//   many-headers      thousands of headers without end
//   interim-storm     "103 Early Hints" answers without end
//   continue-storm    "100 Continue" without end
//   zstd-bomb, gzip-bomb
//   commands VERB...  any of the above, for POSTs only
//   threaded MAXMS    each request waits a random 0 to MAXMS ms before it is taken in
// and valid states within the size cap that change on every poll, each
// built to take a plug-in apart if it trusted them:
//   long-title        a live title of 500 lines of about 2,000 characters (1 MB)
//   long-overunder    an over/under of 100 KB without a blank
//   many-messages     300,000 messages
//   many-segments     100,000 segments
//   long-forbidden    a 403 whose "error" text is 1 MB
// and answers that are no state at all:
//   login-page        a router's login page, as a 200
// and a show that will not sit still:
//   flip              the live segment changes on every request, s1 "Welcome"
//                     and s2 "Keynote" in turn
// and a service that repeats the request's Authorization header, among
// controls and 500 lines, where it shows a text:
//   echo              as the live title
//   echo-forbidden    as the "error" text of a 403
// It stops when its standard input closes.
#include "hostile-server.hpp"

#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

using qel::test::Behaviour;

namespace {

// A running state whose live title is title; the rest is spliced in as given.
QByteArray state(const QByteArray &title, const QByteArray &overUnder = "+0:00", const QByteArray &moreSegments = {},
		 const QByteArray &messages = {})
{
	return R"({"live":{"status":"running","remainingMs":300000,"warningAtMs":60000,"criticalAtMs":15000},)"
	       R"("schedule":{"overUnder":")" +
	       overUnder + R"("},"segments":[{"id":"s0","title":")" + title +
	       R"(","live":true},{"id":"s1","title":"Next"})" + moreSegments + R"(],"messages":[)" + messages + "]}";
}

QByteArray stamp(qint64 n)
{
	return "#" + QByteArray::number(n) + " ";
}

// The request's Authorization value, for a JSON string, with a NUL, a
// right-to-left override and 500 lines after it.
QByteArray echoed(const qel::test::HostileRequest &request)
{
	return request.header("Authorization") + R"(\u0000\u202e)" + QByteArray("line\\n").repeated(500);
}

// Answers made anew for every request.
std::optional<Behaviour> generated(const QByteArray &verb)
{
	Behaviour b;
	if (verb == "long-title") {
		b.bodyFor = [](const qel::test::HostileRequest &, qint64 n) {
			QByteArray title = stamp(n);
			for (int line = 0; line < 500; ++line) {
				title += QByteArray(1990, char('a' + line % 26)) + "\\n";
			}
			return state(title);
		};
	} else if (verb == "long-overunder") {
		b.bodyFor = [](const qel::test::HostileRequest &, qint64 n) {
			return state("Welcome", stamp(n) + QByteArray(100 * 1024, 'o'));
		};
	} else if (verb == "many-messages") {
		b.bodyFor = [](const qel::test::HostileRequest &, qint64 n) {
			return state("Welcome", "+0:00", {},
				     R"({"id":"m0","text":")" + stamp(n) + R"("})" +
					     QByteArray(",{}").repeated(299999));
		};
	} else if (verb == "many-segments") {
		b.bodyFor = [](const qel::test::HostileRequest &, qint64 n) {
			return state(stamp(n) + "Welcome", "+0:00", QByteArray(",{}").repeated(100000));
		};
	} else if (verb == "long-forbidden") {
		b.status = 403;
		b.bodyFor = [](const qel::test::HostileRequest &, qint64 n) {
			return R"({"error":")" + stamp(n) + QByteArray(1024 * 1024 - 64, 'e') + R"("})";
		};
	} else if (verb == "flip") {
		b.bodyFor = [](const qel::test::HostileRequest &, qint64 n) {
			const bool first = n % 2 == 0;
			return R"({"live":{"status":"running","remainingMs":300000,"warningAtMs":60000,"criticalAtMs":15000},)"
			       R"("segments":[{"id":"s1","title":"Welcome","live":)" +
			       QByteArray(first ? "true" : "false") + R"(},{"id":"s2","title":"Keynote","live":)" +
			       QByteArray(first ? "false" : "true") + "}]}";
		};
	} else if (verb == "echo") {
		b.bodyFor = [](const qel::test::HostileRequest &request, qint64) {
			return state(echoed(request));
		};
	} else if (verb == "echo-forbidden") {
		b.status = 403;
		b.bodyFor = [](const qel::test::HostileRequest &request, qint64) {
			return R"({"error":"denied: )" + echoed(request) + R"("})";
		};
	} else {
		return std::nullopt;
	}
	return b;
}

std::optional<Behaviour> parse(const QList<QByteArray> &words)
{
	const QByteArray &verb = words.value(0);
	using Mode = Behaviour::Mode;
	static const std::pair<const char *, Mode> plain[] = {
		{"endless", Mode::Endless},
		{"hang", Mode::Hang},
		{"endless-header", Mode::EndlessHeader},
		{"endless-status", Mode::EndlessStatus},
		{"many-headers", Mode::ManyHeaders},
		{"interim-storm", Mode::InterimStorm},
		{"continue-storm", Mode::ContinueStorm},
		{"zstd-bomb", Mode::ZstdBomb},
		{"gzip-bomb", Mode::GzipBomb},
	};
	Behaviour b;
	b.body = qel::test::stateOfSize(2000);
	if (verb == "answer" && words.size() <= 2) {
		b.mode = Mode::Answer;
		b.delayMs = words.value(1, "0").toInt();
		return b;
	}
	if (verb == "login-page" && words.size() == 1) {
		b.body =
			"<!DOCTYPE html><html><head><title>Router</title></head><body><form>Log in</form></body></html>";
		return b;
	}
	if (verb == "drip" && words.size() <= 2) {
		b.mode = Mode::Drip;
		b.dripMs = words.value(1, "1000").toInt();
		return b;
	}
	if (verb == "redirect" && words.size() == 3) {
		b.mode = Mode::Redirect;
		b.status = words[1].toInt();
		b.location = words[2];
		return b;
	}
	for (const auto &[name, mode] : plain) {
		if (verb == name && words.size() == 1) {
			b.mode = mode;
			return b;
		}
	}
	return words.size() == 1 ? generated(verb) : std::nullopt;
}

bool take(qel::test::HostileServer &server, const std::string &line)
{
	QList<QByteArray> words = QByteArray::fromStdString(line).simplified().split(' ');
	if (words.value(0) == "threaded" && words.size() == 2) {
		server.setRandomDelay(words[1].toInt());
		return true;
	}
	const bool commands = words.value(0) == "commands";
	if (commands) {
		words.removeFirst();
	}
	const std::optional<Behaviour> behaviour = parse(words);
	if (!behaviour) {
		return false;
	}
	if (commands) {
		server.setCommandBehaviour(*behaviour);
	} else {
		server.setBehaviour(*behaviour);
	}
	return true;
}

std::mutex outputLock;

void say(const char *format, const QByteArray &a = {}, const QByteArray &b = {}, const QByteArray &c = {})
{
	std::lock_guard<std::mutex> guard(outputLock);
	std::printf(format, a.constData(), b.constData(), c.constData());
	std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
	const QString address = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("127.0.0.1");

	qel::test::HostileServer server;
	take(server, "answer");
	if (!server.listen(QHostAddress(address))) {
		std::fprintf(stderr, "cannot listen on %s\n", qPrintable(address));
		return 1;
	}
	server.onRequest([](const qel::test::HostileRequest &r) {
		std::lock_guard<std::mutex> guard(outputLock);
		std::printf("request %s %s %s\n", r.method.constData(), r.path.constData(),
			    r.header("Authorization").constData());
		if (!r.body.isEmpty()) {
			std::printf("body %s %s %s\n", r.method.constData(), r.path.constData(),
				    r.body.simplified().constData());
		}
		std::fflush(stdout);
	});
	say("listening %s\n", QByteArray::number(server.port()));

	std::string line;
	while (std::getline(std::cin, line)) {
		say(take(server, line) ? "behaviour %s\n" : "unknown %s\n", QByteArray::fromStdString(line));
	}
	return 0;
}
