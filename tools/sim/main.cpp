// SPDX-License-Identifier: GPL-2.0-or-later
// qel-timer-sim: a show-clock service stand-in for trying the plug-in without a
// real service, and for driving it from end-to-end tests.

#include "simulator.hpp"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>

int main(int argc, char **argv)
{
	QCoreApplication app(argc, argv);
	QCoreApplication::setApplicationName("qel-timer-sim");

	QCommandLineParser parser;
	parser.setApplicationDescription("Serves a demo show clock over HTTP, as the show-clock service does.");
	parser.addHelpOption();
	const QCommandLineOption host("host", "Address to listen on.", "address", "127.0.0.1");
	const QCommandLineOption port("port", "Port to listen on; 0 picks a free one.", "n", "7700");
	const QCommandLineOption key("key", "Operator key.", "key", "demo-operator-key");
	const QCommandLineOption viewerKey("viewer-key", "Key that may only read the state.", "key", "demo-viewer-key");
	const QCommandLineOption portFile("port-file", "Write the port to this file once listening.", "file");
	const QCommandLineOption demo("demo", "Serve the demo show (the default).");
	const QCommandLineOption advance("advance",
					 "Run the demo by itself: each segment's clock starts at this many seconds "
					 "and, at zero, the simulator goes Next on its own (after the last segment, "
					 "back to the first).",
					 "seconds");
	const QCommandLineOption stopped("stopped", "Start with the clock stopped.");
	const QCommandLineOption quiet("quiet", "Do not log requests to standard error.");
	parser.addOptions({host, port, key, viewerKey, portFile, demo, advance, stopped, quiet});
	parser.process(app);

	QTextStream err(stderr);
	QHostAddress address;
	const QString hostText = parser.value(host);
	if (hostText == "localhost") {
		address = QHostAddress::LocalHost;
	} else if (!address.setAddress(hostText)) {
		err << "qel-timer-sim: not an IP address: " << hostText << Qt::endl;
		return 2;
	}
	bool portOk = false;
	const quint16 portNumber = parser.value(port).toUShort(&portOk, 10);
	if (!portOk) {
		err << "qel-timer-sim: not a port number: " << parser.value(port) << Qt::endl;
		return 2;
	}

	qint64 advanceMs = 0;
	if (parser.isSet(advance)) {
		bool advanceOk = false;
		const double seconds = parser.value(advance).toDouble(&advanceOk);
		// A segment shorter than a poll or two would flicker past unseen.
		if (!advanceOk || !(seconds >= 1 && seconds <= 24 * 3600)) {
			err << "qel-timer-sim: --advance takes seconds from 1 to 86400: " << parser.value(advance)
			    << Qt::endl;
			return 2;
		}
		advanceMs = qint64(seconds * 1000);
	}

	qel::sim::Simulator simulator;
	simulator.setOperatorKey(parser.value(key).toUtf8());
	simulator.setViewerKey(parser.value(viewerKey).toUtf8());
	simulator.setStartRunning(!parser.isSet(stopped));
	simulator.setAdvance(advanceMs);
	if (!simulator.listen(address, portNumber)) {
		err << "qel-timer-sim: cannot listen on " << hostText << ":" << portNumber << Qt::endl;
		return 1;
	}

	if (parser.isSet(portFile)) {
		// Written whole under its final name, so a reader never sees half a number, and before
		// the announcement, so whoever saw that finds the file.
		QSaveFile file(parser.value(portFile));
		if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(simulator.port()) + "\n") < 0 ||
		    !file.commit()) {
			err << "qel-timer-sim: cannot write " << parser.value(portFile) << Qt::endl;
			return 1;
		}
	}

	// Scripts wait for these lines, so each goes out whole and at once.
	QTextStream out(stdout);
	out << "Operator link: " << simulator.operatorLink() << Qt::endl;
	out << "Listening on " << simulator.authority() << Qt::endl;

	if (!parser.isSet(quiet)) {
		QObject::connect(&simulator, &qel::sim::Simulator::requestRecorded, &simulator, [&simulator, &err] {
			const qel::sim::Recorded last = simulator.requests().constLast();
			err << last.method << " " << last.path << " " << last.body << Qt::endl;
		});
	}
	return QCoreApplication::exec();
}
