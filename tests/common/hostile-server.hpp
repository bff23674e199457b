#pragma once

// A loopback HTTP server that misbehaves on demand, the way a faulty or
// hostile device on a show's network can: it drips, floods, stalls, redirects
// or answers slowly. It records every request it receives, so a test can also
// check where the key went. Runs on the thread that created it; the behaviour
// and the records may be read and set from any thread.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>

#include <functional>
#include <mutex>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace qel::test {

struct HostileRequest {
	QByteArray method;
	QByteArray path;
	QList<QPair<QByteArray, QByteArray>> headers;
	QByteArray body;
	qint64 atMs = 0; // since the server was created

	// The first header of that name, compared case-insensitively; empty when absent.
	QByteArray header(const QByteArray &name) const;
};

struct Behaviour {
	enum class Mode {
		Answer,           // status and body at once (after delayMs)
		Drip,             // headers with the body's length, then one byte every dripMs
		Endless,          // a chunked 200 whose body never ends, as fast as the reader takes it
		HeadersThenStall, // headers with the body's length, half the body, then nothing
		Redirect,         // status with "Location: location", empty body
		Hang,             // reads the request, never answers
	};
	Mode mode = Mode::Answer;
	int status = 200;
	QByteArray body;
	int delayMs = 0;
	int dripMs = 100;
	QByteArray location;
	// When set, the body of each answer, made anew from the request and the
	// number of requests received before it: a service whose state changes
	// on every poll, or that echoes what it was sent.
	std::function<QByteArray(const HostileRequest &, qint64)> bodyFor;
};

class HostileServer : public QObject {
	Q_OBJECT

public:
	explicit HostileServer(QObject *parent = nullptr);
	~HostileServer() override;

	bool listen(const QHostAddress &address = QHostAddress::LocalHost);
	quint16 port() const { return boundPort; }

	// The behaviour of every request from now on; commandBehaviour, when set,
	// applies to POSTs instead.
	void setBehaviour(const Behaviour &behaviour);
	void setCommandBehaviour(const Behaviour &behaviour);

	QList<HostileRequest> requests() const;
	void clearRequests();
	// Bytes of response bodies written so far, over all connections.
	qint64 bodyBytesSent() const;

signals:
	void received(const qel::test::HostileRequest &request);

private:
	struct Connection;
	void onNewConnection();
	void onReadyRead(Connection *connection);
	void respond(Connection *connection, const HostileRequest &request);
	void pump(Connection *connection);

	QTcpServer *server = nullptr;
	quint16 boundPort = 0;
	QElapsedTimer sinceStart;

	mutable std::mutex lock; // guards what follows
	Behaviour behaviour;
	Behaviour commandBehaviour;
	bool commandsApart = false;
	QList<HostileRequest> recorded;
	qint64 sentBytes = 0;
};

// A valid state document of about size bytes: a running clock, a live
// segment and as many further segments as it takes.
QByteArray stateOfSize(qint64 size, qint64 remainingMs = 300000, const QByteArray &liveTitle = "Welcome");

} // namespace qel::test
