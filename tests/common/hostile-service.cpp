// The misbehaving server as a program of its own, for tests and benchmarks
// that run a real OBS. It prints "listening PORT", then one line per request
// ("request METHOD PATH AUTHORIZATION"), and takes its behaviour from lines
// on its standard input:
//   answer            a valid running state at once
//   drip MS           the same state, one byte every MS milliseconds
//   endless           a 200 whose body never ends
//   redirect STATUS URL
//   hang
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
		return std::nullopt;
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
