// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// A loopback HTTP server that misbehaves on demand, the way a faulty or
// hostile device on a show's network can: it drips, floods, stalls, redirects,
// answers slowly, never ends its headers, storms with interim answers or sends
// compressed bombs. Like many real services it serves each connection on a
// thread of its own, and it can wait a random time before it takes a request
// in, so requests that overlap are applied in any order. It records every
// request it takes in, so a test can check the order and where the key went.
// Everything may be set and read from any thread.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QPair>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace qel::test {

struct HostileRequest {
	QByteArray method;
	QByteArray path;
	QList<QPair<QByteArray, QByteArray>> headers;
	QByteArray body;
	qint64 atMs = 0; // when it was taken in, since the server was created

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
		Close,            // reads the request, closes the connection without a word (after delayMs)
		EndlessHeader,    // a status line, then one header line that never ends
		EndlessStatus,    // a status line that never ends
		ManyHeaders,      // a status line, then thousands of headers after thousands, without end
		InterimStorm,     // "103 Early Hints" answers without end, never the final one
		ContinueStorm,    // "100 Continue" without end
		ZstdBomb,         // a 200 whose zstd body of 32 KiB unpacks to 1 GiB
		GzipBomb,         // a 200 whose gzip body of about 64 KiB unpacks to 64 MiB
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
	// When set, the delay of each answer instead of delayMs: a service that
	// takes its time over some commands only.
	std::function<int(const HostileRequest &)> delayFor;
};

class HostileServer {
public:
	HostileServer();
	~HostileServer();
	HostileServer(const HostileServer &) = delete;
	HostileServer &operator=(const HostileServer &) = delete;

	bool listen(const QHostAddress &address = QHostAddress::LocalHost);
	quint16 port() const { return boundPort; }

	// The behaviour of every request from now on; commandBehaviour, when set,
	// applies to POSTs instead.
	void setBehaviour(const Behaviour &behaviour);
	void setCommandBehaviour(const Behaviour &behaviour);
	// From now on each request waits a random 0 to maxMs milliseconds before
	// it is taken in, as a busy service that serves connections in parallel
	// does; 0 takes requests in as they arrive.
	void setRandomDelay(int maxMs);

	QList<HostileRequest> requests() const;
	// The requests in the order the service acted on them: once its delay
	// was over, as it began to answer (or closed without a word).
	QList<HostileRequest> applied() const;
	void clearRequests();
	// Bytes written after the requests' heads so far, over all connections:
	// bodies, and the endless heads and storms.
	qint64 bodyBytesSent() const;
	// Called on the connection's thread for every request taken in.
	void onRequest(std::function<void(const HostileRequest &)> callback);

private:
	struct Connection;
	void acceptLoop();
	void serve(Connection &connection);
	bool respond(Connection &connection, const HostileRequest &request);
	bool stream(Connection &connection, const QByteArray &head, const QByteArray &chunk);
	bool send(Connection &connection, const QByteArray &bytes, bool counted);
	bool pause(int ms) const;
	void reapFinished();

	int listenFd = -1;
	quint16 boundPort = 0;
	QElapsedTimer sinceStart;
	std::atomic<bool> stopping{false};
	std::thread acceptor;

	mutable std::mutex lock; // guards what follows
	std::list<std::unique_ptr<Connection>> connections;
	Behaviour behaviour;
	Behaviour commandBehaviour;
	bool commandsApart = false;
	int randomDelayMs = 0;
	QList<HostileRequest> recorded;
	QList<HostileRequest> actedOn;
	qint64 sentBytes = 0;
	std::function<void(const HostileRequest &)> callback;
};

// A valid state document of about size bytes: a running clock, a live
// segment and as many further segments as it takes.
QByteArray stateOfSize(qint64 size, qint64 remainingMs = 300000, const QByteArray &liveTitle = "Welcome");
// A small running state with count messages on show, "m0" to "m<count-1>".
QByteArray stateWithMessages(int count);

// A zstd frame of RLE blocks that unpacks to size bytes of spaces (size a
// multiple of 128 KiB): four bytes on the wire for every 128 KiB.
QByteArray zstdBomb(qint64 size);
// A gzip member that unpacks to size bytes of spaces.
QByteArray gzipBomb(qint64 size);

} // namespace qel::test
