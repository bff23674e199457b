// The misbehaving server as a program of its own, for tests and benchmarks
// that run a real OBS. It prints "listening PORT", then one line per request
// ("request METHOD PATH AUTHORIZATION"), and takes its behaviour from lines
// on its standard input:
//   answer            a valid running state at once
//   drip MS           the same state, one byte every MS milliseconds
//   endless           a 200 whose body never ends
//   redirect STATUS URL
//   hang
// and valid states within the size cap that change on every poll, each
// built to take a plug-in apart if it trusted them:
//   long-title        a live title of 500 lines of about 2,000 characters (1 MB)
//   long-overunder    an over/under of 100 KB without a blank
//   many-messages     300,000 messages
//   many-segments     100,000 segments
//   long-forbidden    a 403 whose "error" text is 1 MB
// and a service that repeats the request's Authorization header, among
// controls and 500 lines, where it shows a text:
//   echo              as the live title
//   echo-forbidden    as the "error" text of a 403
// It stops when its standard input closes.
#include "hostile-server.hpp"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMetaObject>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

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

std::optional<Behaviour> parse(const std::string &line)
{
	const QList<QByteArray> words = QByteArray::fromStdString(line).simplified().split(' ');
	const QByteArray &verb = words.value(0);
	Behaviour b;
	b.body = qel::test::stateOfSize(2000);
	if (verb == "answer") {
		b.mode = Behaviour::Mode::Answer;
	} else if (verb == "drip") {
		b.mode = Behaviour::Mode::Drip;
		b.dripMs = words.value(1, "1000").toInt();
	} else if (verb == "endless") {
		b.mode = Behaviour::Mode::Endless;
	} else if (verb == "redirect" && words.size() == 3) {
		b.mode = Behaviour::Mode::Redirect;
		b.status = words[1].toInt();
		b.location = words[2];
	} else if (verb == "hang") {
		b.mode = Behaviour::Mode::Hang;
	} else {
		return generated(verb);
	}
	return b;
}

} // namespace

int main(int argc, char **argv)
{
	QCoreApplication app(argc, argv);
	const QStringList args = app.arguments();
	const QString address = args.size() > 1 ? args[1] : QStringLiteral("127.0.0.1");

	qel::test::HostileServer server;
	server.setBehaviour(*parse("answer"));
	if (!server.listen(QHostAddress(address))) {
		std::fprintf(stderr, "cannot listen on %s\n", qPrintable(address));
		return 1;
	}
	QObject::connect(&server, &qel::test::HostileServer::received, [](const qel::test::HostileRequest &r) {
		std::printf("request %s %s %s\n", r.method.constData(), r.path.constData(),
			    r.header("Authorization").constData());
		std::fflush(stdout);
	});
	std::printf("listening %u\n", server.port());
	std::fflush(stdout);

	std::thread input([&server, &app] {
		std::string line;
		while (std::getline(std::cin, line)) {
			if (const auto behaviour = parse(line)) {
				server.setBehaviour(*behaviour);
				std::printf("behaviour %s\n", line.c_str());
			} else {
				std::printf("unknown %s\n", line.c_str());
			}
			std::fflush(stdout);
		}
		QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
	});
	const int result = app.exec();
	input.join();
	return result;
}
