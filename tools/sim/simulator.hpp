// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// A stand-in for the show-clock service: its HTTP interface with a running demo
// show, plus an admin interface under /_sim/ through which tests record what
// the plug-in sent, put the clock into a given phase and inject faults.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QHttpServerRequest;
class QHttpServerResponder;

namespace qel::sim {

// One /api/ request as it arrived, before any fault was applied to it.
struct Recorded {
	QByteArray method;
	QByteArray path;
	QByteArray query;
	QList<QPair<QByteArray, QByteArray>> headers;
	QByteArray body;
	qint64 atMs = 0; // steady milliseconds since the simulator was created

	// The first header of that name, compared case-insensitively; empty when absent.
	QByteArray header(const QByteArray &name) const;
};

// A fault takes over the /api/ requests that its paths select, before the key is
// looked at: Delay handles them normally once the time has passed, Hang never
// answers, and the fixed answers (Status, Garbage, WrongTypes) go out at once
// while the request itself takes no effect.
struct Fault {
	enum class Mode { None, Delay, Hang, Status, Garbage, WrongTypes };
	enum class Paths { All, State, Commands };

	Mode mode = Mode::None;
	Paths paths = Paths::All;
	int delayMs = 0;  // Delay: the request is handled normally after this long
	int status = 500; // Status: the fixed HTTP status ...
	QByteArray body;  // ... and its raw body

	// The admin form {"mode":...,"ms":...,"status":...,"body":...,"paths":...};
	// nothing when a member is missing, of the wrong type or out of range.
	static std::optional<Fault> fromJson(const QJsonObject &object);
};

// Any subset of the clock to overwrite; "running" maps to the status words
// "running" and "paused", an explicit status wins over it.
struct ClockChange {
	std::optional<qint64> remainingMs = std::nullopt;
	std::optional<bool> running = std::nullopt;
	std::optional<QString> status = std::nullopt;
	std::optional<qint64> warningAtMs = std::nullopt;
	std::optional<qint64> criticalAtMs = std::nullopt;

	static std::optional<ClockChange> fromJson(const QJsonObject &object);
};

struct Segment {
	QString id;
	QString title;
	bool live = false;
	qint64 durationMs = 5 * 60 * 1000;
};

class Simulator : public QObject {
	Q_OBJECT

public:
	explicit Simulator(QObject *parent = nullptr);
	~Simulator() override;

	bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
	quint16 port() const { return boundPort; }
	QHostAddress address() const { return boundAddress; }
	// "HOST:PORT" as a URL writes it, with a wildcard address shown as the loopback one.
	QString authority() const;
	// "http://HOST:PORT/remote.html?token=KEY", the link the service hands an operator.
	QString operatorLink() const;

	void setOperatorKey(const QByteArray &key) { operatorKey = key; }
	void setViewerKey(const QByteArray &key) { viewerKey = key; }

	QList<Recorded> requests() const;
	void clearRequests();

	void setFault(const Fault &fault) { currentFault = fault; }
	Fault fault() const { return currentFault; }

	void setClock(const ClockChange &change);
	void setOverUnder(const QString &text) { overUnder = text; }
	// Replaces the rundown exactly as given, live flags included; the clock is not touched.
	// The live segment's duration becomes the live timer's; its remaining time stays.
	void setSegments(const QList<Segment> &list);
	// Replaces the messages on show, as (id, text) in order.
	void setMessages(const QList<QPair<QString, QString>> &list) { messages = list; }
	// Back to the demo show, running unless started with the clock stopped; clears the fault.
	void reset();
	void setStartRunning(bool running) { startRunning = running; }
	// A demo that runs by itself: every segment's clock starts at segmentMs and,
	// when it reaches zero while running, the simulator goes Next on its own,
	// from the last segment back to the first. Paused or stopped, it waits; 0
	// turns it off. Holds through reset().
	void setAdvance(qint64 segmentMs);

	// The state document as GET /api/state would answer it now.
	QJsonObject stateDocument() const;

signals:
	void requestRecorded();

private:
	class Server;
	struct Deferred;

	void handle(const QHttpServerRequest &request, QHttpServerResponder &responder);
	void handleApi(const QHttpServerRequest &request, QHttpServerResponder &responder);
	void handleAdmin(const QHttpServerRequest &request, QHttpServerResponder &responder);
	void handleCommand(const QByteArray &path, const QJsonObject &body, QHttpServerResponder &responder);
	void record(const QHttpServerRequest &request);
	void defer(const QHttpServerRequest &request, QHttpServerResponder &responder, int delayMs);

	qint64 nowMs() const { return sinceStart.elapsed(); }
	qint64 remainingNow() const;
	void setStatus(const QString &status);
	void setRemaining(qint64 remainingMs);
	// Moves the live mark by step, stopping at either end, or with wrap going
	// round from one end to the other.
	void moveLive(int step, bool wrap = false);
	void advanceIfDue();
	int liveIndex() const;

	QElapsedTimer sinceStart;
	QHostAddress boundAddress;
	quint16 boundPort = 0;
	QByteArray operatorKey = "demo-operator-key";
	QByteArray viewerKey = "demo-viewer-key";
	bool startRunning = true;
	qint64 advanceMs = 0;
	QTimer advanceCheck;

	// The clock counts down from remainingAtAnchor since anchorMs while the status is "running".
	QString status;
	qint64 remainingAtAnchor = 0;
	qint64 anchorMs = 0;
	qint64 durationMs = 0;
	qint64 warningAtMs = 0;
	qint64 criticalAtMs = 0;
	int flashCount = 0;
	QString overUnder;
	QList<Segment> segments;
	QList<QPair<QString, QString>> messages;
	int nextMessageNumber = 1;

	QList<Recorded> recorded;
	Fault currentFault;

	// Responders refer to the server's connections, so they must go before the server does.
	std::unique_ptr<Server> server;
	std::map<quint64, std::unique_ptr<Deferred>> deferred;
	quint64 nextDeferredId = 0;
	std::vector<std::unique_ptr<QHttpServerResponder>> hung;
};

} // namespace qel::sim
