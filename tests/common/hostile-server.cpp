#include "hostile-server.hpp"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace qel::test {

namespace {

// Enough to fill a reader quickly without holding much here.
constexpr qint64 floodChunk = 64 * 1024;
// An endless body still ends somewhere, so a test that never reads cannot run
// forever: far past every cap the client has.
constexpr qint64 floodLimit = 512LL * 1024 * 1024;

QByteArray statusLine(int status)
{
	return "HTTP/1.1 " + QByteArray::number(status) + " Whatever\r\n";
}

} // namespace

QByteArray HostileRequest::header(const QByteArray &name) const
{
	for (const auto &[key, value] : headers) {
		if (key.compare(name, Qt::CaseInsensitive) == 0) {
			return value;
		}
	}
	return {};
}

struct HostileServer::Connection {
	QPointer<QTcpSocket> socket;
	QByteArray pending; // bytes of the request not yet complete
	Behaviour behaviour;
	qint64 flooded = 0;
	int dripped = 0;
};

HostileServer::HostileServer(QObject *parent) : QObject(parent), server(new QTcpServer(this))
{
	sinceStart.start();
	connect(server, &QTcpServer::newConnection, this, &HostileServer::onNewConnection);
}

HostileServer::~HostileServer() = default;

bool HostileServer::listen(const QHostAddress &address)
{
	if (!server->listen(address, 0)) {
		return false;
	}
	boundPort = server->serverPort();
	return true;
}

void HostileServer::setBehaviour(const Behaviour &newBehaviour)
{
	std::lock_guard<std::mutex> guard(lock);
	behaviour = newBehaviour;
}

void HostileServer::setCommandBehaviour(const Behaviour &newBehaviour)
{
	std::lock_guard<std::mutex> guard(lock);
	commandBehaviour = newBehaviour;
	commandsApart = true;
}

QList<HostileRequest> HostileServer::requests() const
{
	std::lock_guard<std::mutex> guard(lock);
	return recorded;
}

void HostileServer::clearRequests()
{
	std::lock_guard<std::mutex> guard(lock);
	recorded.clear();
}

qint64 HostileServer::bodyBytesSent() const
{
	std::lock_guard<std::mutex> guard(lock);
	return sentBytes;
}

void HostileServer::onNewConnection()
{
	while (QTcpSocket *socket = server->nextPendingConnection()) {
		auto *connection = new Connection{socket, {}, {}, 0, 0};
		connect(socket, &QTcpSocket::readyRead, this, [this, connection] { onReadyRead(connection); });
		connect(socket, &QTcpSocket::bytesWritten, this, [this, connection] { pump(connection); });
		connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
		// Its own destroyed signal still reaches the socket as context, also
		// when the server goes first and takes its sockets with it.
		connect(socket, &QObject::destroyed, socket, [connection] { delete connection; });
	}
}

// Reads whole requests (head plus Content-Length body) and answers each.
void HostileServer::onReadyRead(Connection *connection)
{
	connection->pending += connection->socket->readAll();
	for (;;) {
		const qsizetype headEnd = connection->pending.indexOf("\r\n\r\n");
		if (headEnd < 0) {
			return;
		}
		HostileRequest request;
		const QList<QByteArray> lines = connection->pending.left(headEnd).split('\n');
		const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
		request.method = first.value(0);
		request.path = first.value(1);
		qsizetype length = 0;
		for (qsizetype i = 1; i < lines.size(); ++i) {
			const qsizetype colon = lines[i].indexOf(':');
			if (colon > 0) {
				request.headers.append(
					{lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
			}
		}
		length = request.header("Content-Length").toLongLong();
		if (connection->pending.size() < headEnd + 4 + length) {
			return;
		}
		request.body = connection->pending.mid(headEnd + 4, length);
		connection->pending.remove(0, headEnd + 4 + length);
		request.atMs = sinceStart.elapsed();
		{
			std::lock_guard<std::mutex> guard(lock);
			recorded.append(request);
		}
		emit received(request);
		respond(connection, request);
	}
}

void HostileServer::respond(Connection *connection, const HostileRequest &request)
{
	Behaviour chosen;
	qint64 before = 0;
	{
		std::lock_guard<std::mutex> guard(lock);
		chosen = commandsApart && request.method == "POST" ? commandBehaviour : behaviour;
		before = recorded.size() - 1;
	}
	if (chosen.bodyFor) {
		chosen.body = chosen.bodyFor(request, before);
	}
	connection->behaviour = chosen;
	QPointer<QTcpSocket> socket = connection->socket;
	const auto send = [this, socket, connection, chosen] {
		if (!socket) {
			return;
		}
		using Mode = Behaviour::Mode;
		QByteArray head = statusLine(chosen.status);
		switch (chosen.mode) {
		case Mode::Hang:
			return;
		case Mode::Redirect:
			socket->write(head + "Location: " + chosen.location + "\r\nContent-Length: 0\r\n\r\n");
			return;
		case Mode::Endless:
			socket->write(head + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
			pump(connection);
			return;
		case Mode::Answer:
		case Mode::Drip:
		case Mode::HeadersThenStall:
			break;
		}
		head += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(chosen.body.size()) +
			"\r\n\r\n";
		if (chosen.mode == Mode::Answer) {
			socket->write(head + chosen.body);
			std::lock_guard<std::mutex> guard(lock);
			sentBytes += chosen.body.size();
			return;
		}
		if (chosen.mode == Mode::HeadersThenStall) {
			socket->write(head + chosen.body.left(chosen.body.size() / 2));
			return;
		}
		socket->write(head);
		// One byte per tick, for as long as the body lasts and the reader stays.
		auto *drip = new QTimer(socket);
		connect(drip, &QTimer::timeout, socket, [this, socket, connection, drip] {
			const Behaviour &b = connection->behaviour;
			if (connection->dripped >= b.body.size()) {
				drip->stop();
				return;
			}
			socket->write(b.body.mid(connection->dripped++, 1));
			std::lock_guard<std::mutex> guard(lock);
			++sentBytes;
		});
		drip->start(chosen.dripMs);
	};
	if (chosen.delayMs > 0) {
		QTimer::singleShot(chosen.delayMs, socket, send);
	} else {
		send();
	}
}

// Keeps an endless body flowing: a new chunk whenever the socket has drained.
void HostileServer::pump(Connection *connection)
{
	if (connection->behaviour.mode != Behaviour::Mode::Endless || !connection->socket ||
	    connection->socket->bytesToWrite() > floodChunk || connection->flooded >= floodLimit) {
		return;
	}
	static const QByteArray chunk =
		QByteArray::number(floodChunk, 16) + "\r\n" + QByteArray(floodChunk, ' ') + "\r\n";
	connection->socket->write(connection->flooded == 0 ? "1\r\n[\r\n" + chunk : chunk);
	connection->flooded += floodChunk;
	std::lock_guard<std::mutex> guard(lock);
	sentBytes += floodChunk;
}

QByteArray stateOfSize(qint64 size, qint64 remainingMs, const QByteArray &liveTitle)
{
	QByteArray out = R"({"live":{"status":"running","remainingMs":)" + QByteArray::number(remainingMs) +
			 R"(,"warningAtMs":60000,"criticalAtMs":15000},"schedule":{"overUnder":"+0:00"},"messages":[],)"
			 R"("segments":[{"id":"s0","title":")" +
			 liveTitle + R"(","live":true})";
	for (int i = 1; out.size() < size - 2; ++i) {
		out += R"(,{"id":"s)" + QByteArray::number(i) + R"(","title":"Segment number )" +
		       QByteArray::number(i) + R"( of a long rundown","live":false})";
	}
	return out + "]}";
}

} // namespace qel::test
