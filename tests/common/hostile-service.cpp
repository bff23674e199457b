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
// It stops when its standard input closes.
#include "hostile-server.hpp"

#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

using qel::test::Behaviour;

namespace {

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
	return std::nullopt;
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
