// SPDX-License-Identifier: GPL-2.0-or-later
#include "hostile-server.hpp"

#include <QRandomGenerator>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

namespace qel::test {

namespace {

// Enough to fill a reader quickly without holding much here.
constexpr qint64 floodChunk = 64 * 1024;
// An endless answer still ends somewhere, so a test whose reader never stops
// cannot run forever: far past every bound the client has.
constexpr qint64 floodLimit = 512LL * 1024 * 1024;

QByteArray statusLine(int status)
{
	return "HTTP/1.1 " + QByteArray::number(status) + " Whatever\r\n";
}

// Appends whole pieces only, so the result may run past atLeast by less than one piece: the
// 25-byte "100 Continue" reply against 65536 gives 2622 copies, 65550 bytes. The piece must not be
// empty, or the loop would never end.
QByteArray repeated(const QByteArray &piece, qint64 atLeast)
{
	QByteArray out;
	out.reserve(atLeast + piece.size());
	while (out.size() < atLeast) {
		out += piece;
	}
	return out;
}

// No blank line closes the block, so the head stays open and stream() can send the same lines
// again and again.
QByteArray manyHeaders()
{
	QByteArray out;
	for (int i = 0; i < 4000; ++i) {
		out += "X-Header-" + QByteArray::number(i) + ": some value\r\n";
	}
	return out;
}

// Built on the first call and then shared by every server in the process. 1 GiB is 8192 blocks of
// 4 bytes after a 6-byte start, so only 32774 bytes are held and sent.
const QByteArray &zstdBombBody()
{
	static const QByteArray bomb = zstdBomb(1024LL * 1024 * 1024);
	return bomb;
}

const QByteArray &gzipBombBody()
{
	static const QByteArray bomb = gzipBomb(64LL * 1024 * 1024);
	return bomb;
}

// A bomb takes a moment to make: it is made when it is chosen, never while a
// reader waits for its answer.
void prepare(const Behaviour &behaviour)
{
	if (behaviour.mode == Behaviour::Mode::ZstdBomb) {
		zstdBombBody();
	} else if (behaviour.mode == Behaviour::Mode::GzipBomb) {
		gzipBombBody();
	}
}

} // namespace

// The first match wins. A missing header and an empty one both give an empty array, which serve()
// relies on to read an absent Content-Length as 0.
QByteArray HostileRequest::header(const QByteArray &name) const
{
	for (const auto &[key, value] : headers) {
		if (key.compare(name, Qt::CaseInsensitive) == 0) {
			return value;
		}
	}
	return {};
}

// The serving thread only shuts the socket down; whoever joins the thread closes the descriptor
// afterwards, so its number cannot be reused while another thread may still act on it.
struct HostileServer::Connection {
	int fd = -1;
	std::thread thread;
	std::atomic<bool> done{false};
};

HostileServer::HostileServer()
{
	sinceStart.start();
}

HostileServer::~HostileServer()
{
	// Set before the sockets are shut down, so that an accept or a pause that wakes up finds the
	// server stopping and gives up.
	stopping = true;
	if (listenFd >= 0) {
		::shutdown(listenFd, SHUT_RDWR);
	}
	// Once the acceptor is joined no connection can be added, so the list taken below is complete.
	if (acceptor.joinable()) {
		acceptor.join();
	}
	if (listenFd >= 0) {
		::close(listenFd);
	}
	std::list<std::unique_ptr<Connection>> all;
	{
		std::lock_guard<std::mutex> guard(lock);
		all.swap(connections);
		// Wakes every thread that waits on its peer or writes to it.
		for (const auto &connection : all) {
			::shutdown(connection->fd, SHUT_RDWR);
		}
	}
	// Joined without the lock, because a serving thread may need it to finish its current step.
	for (const auto &connection : all) {
		connection->thread.join();
		::close(connection->fd);
	}
}

// The port stays 0, so the kernel picks a free one and getsockname reads it back into boundPort.
// Call it once per server: assigning over a running acceptor thread would end the program.
bool HostileServer::listen(const QHostAddress &address)
{
	sockaddr_storage storage{};
	socklen_t length = 0;
	int family = AF_INET;
	if (address.protocol() == QAbstractSocket::IPv6Protocol) {
		family = AF_INET6;
		auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
		in6->sin6_family = AF_INET6;
		const Q_IPV6ADDR bytes = address.toIPv6Address();
		std::memcpy(&in6->sin6_addr, bytes.c, 16);
		length = sizeof(sockaddr_in6);
	} else {
		auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
		in4->sin_family = AF_INET;
		// Qt gives the IPv4 address in host byte order, hence the swap; the IPv6 bytes above are
		// in network order already.
		in4->sin_addr.s_addr = htonl(address.toIPv4Address());
		length = sizeof(sockaddr_in);
	}
	listenFd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (listenFd < 0) {
		return false;
	}
	const int yes = 1;
	::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
	if (::bind(listenFd, reinterpret_cast<sockaddr *>(&storage), length) != 0 || ::listen(listenFd, 128) != 0 ||
	    ::getsockname(listenFd, reinterpret_cast<sockaddr *>(&storage), &length) != 0) {
		::close(listenFd);
		// Keeps the destructor from shutting down and closing a descriptor that is already closed.
		listenFd = -1;
		return false;
	}
	boundPort = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port
					     : reinterpret_cast<sockaddr_in *>(&storage)->sin_port);
	// Started last, once the socket and the port are settled; a failed listen() leaves no thread
	// behind.
	acceptor = std::thread([this] { acceptLoop(); });
	return true;
}

void HostileServer::setBehaviour(const Behaviour &newBehaviour)
{
	// Outside the lock, since making a bomb under it would stall every connection thread that
	// records a request or counts bytes.
	prepare(newBehaviour);
	std::lock_guard<std::mutex> guard(lock);
	behaviour = newBehaviour;
}

void HostileServer::setCommandBehaviour(const Behaviour &newBehaviour)
{
	prepare(newBehaviour);
	std::lock_guard<std::mutex> guard(lock);
	commandBehaviour = newBehaviour;
	// Stays set: from here on setBehaviour() no longer affects POST requests.
	commandsApart = true;
}

void HostileServer::setRandomDelay(int maxMs)
{
	std::lock_guard<std::mutex> guard(lock);
	randomDelayMs = maxMs;
}

QList<HostileRequest> HostileServer::requests() const
{
	// A list of its own: a shared one would be detached by the reader while
	// a connection's thread appends to it.
	std::lock_guard<std::mutex> guard(lock);
	return QList<HostileRequest>(recorded.cbegin(), recorded.cend());
}

// Holds the requests whose delay ran out, whatever answer followed, even a hang or a close. One
// whose delay was cut short by the server stopping is in requests() but not here.
QList<HostileRequest> HostileServer::applied() const
{
	std::lock_guard<std::mutex> guard(lock);
	return QList<HostileRequest>(actedOn.cbegin(), actedOn.cend());
}

void HostileServer::clearRequests()
{
	std::lock_guard<std::mutex> guard(lock);
	recorded.clear();
	actedOn.clear();
}

// Counts what the kernel took, which may be more than the peer has read. Ordinary heads are left
// out, but stream() counts everything it writes, heads included.
qint64 HostileServer::bodyBytesSent() const
{
	std::lock_guard<std::mutex> guard(lock);
	return sentBytes;
}

// The callback runs on the thread of the connection that got the request, so it must cope with
// several calls at once.
void HostileServer::onRequest(std::function<void(const HostileRequest &)> newCallback)
{
	std::lock_guard<std::mutex> guard(lock);
	callback = std::move(newCallback);
}

void HostileServer::acceptLoop()
{
	while (!stopping) {
		const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
		if (fd < 0) {
			// An interrupted call or a peer that left before being accepted concerns one attempt
			// only; any other error ends the accepting for good.
			if (stopping || (errno != EINTR && errno != ECONNABORTED)) {
				return;
			}
			continue;
		}
		// Must come before the lock is taken, as it takes the same one itself.
		reapFinished();
		std::lock_guard<std::mutex> guard(lock);
		if (stopping) {
			::close(fd);
			return;
		}
		auto connection = std::make_unique<Connection>();
		connection->fd = fd;
		Connection &ref = *connection;
		// The reference stays good when the pointer moves into the list, because the Connection
		// itself stays where it is on the heap. Setting done is the thread's last act, so a later
		// join hardly waits.
		connection->thread = std::thread([this, &ref] {
			serve(ref);
			ref.done = true;
		});
		connections.push_back(std::move(connection));
	}
}

// Runs only when a new peer is accepted; connections that end after the last one wait for the
// destructor. The finished ones are moved out under the lock and joined without it.
void HostileServer::reapFinished()
{
	std::list<std::unique_ptr<Connection>> finished;
	{
		std::lock_guard<std::mutex> guard(lock);
		for (auto it = connections.begin(); it != connections.end();) {
			if ((*it)->done) {
				finished.push_back(std::move(*it));
				it = connections.erase(it);
			} else {
				++it;
			}
		}
	}
	for (const auto &connection : finished) {
		connection->thread.join();
		::close(connection->fd);
	}
}

bool HostileServer::pause(int ms) const
{
	const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
	while (!stopping && std::chrono::steady_clock::now() < until) {
		// Sleeps in slices of at most 10 ms so that stopping is noticed soon. The wait may
		// overshoot by a slice: 25 ms takes three sleeps, about 30 ms.
		std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 10)));
	}
	return !stopping;
}

bool HostileServer::send(Connection &connection, const QByteArray &bytes, bool counted)
{
	qsizetype done = 0;
	while (done < bytes.size()) {
		// MSG_NOSIGNAL turns a write to a departed peer into an error; the SIGPIPE it would
		// otherwise raise ends the process by default.
		const ssize_t n = ::send(connection.fd, bytes.constData() + done, bytes.size() - done, MSG_NOSIGNAL);
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n <= 0) {
			return false;
		}
		done += n;
		if (counted) {
			// Counted piece by piece, so the total already grows while a long answer is still
			// being written.
			std::lock_guard<std::mutex> guard(lock);
			sentBytes += n;
		}
	}
	return true;
}

// Reads whole requests (head plus Content-Length body) and answers each, for
// as long as the peer keeps the connection and the answers allow.
void HostileServer::serve(Connection &connection)
{
	// Keeps what was read beyond the current request, so one that arrives together with its
	// predecessor is served without another recv.
	QByteArray pending;
	char buffer[16 * 1024];
	const auto readMore = [&] {
		for (;;) {
			const ssize_t n = ::recv(connection.fd, buffer, sizeof(buffer), 0);
			if (n < 0 && errno == EINTR) {
				continue;
			}
			if (n <= 0) {
				return false;
			}
			pending.append(buffer, n);
			return true;
		}
	};
	for (;;) {
		qsizetype headEnd = -1;
		while ((headEnd = pending.indexOf("\r\n\r\n")) < 0) {
			if (!readMore()) {
				::shutdown(connection.fd, SHUT_RDWR);
				return;
			}
		}
		HostileRequest request;
		const QList<QByteArray> lines = pending.left(headEnd).split('\n');
		// The split leaves a carriage return on each line, which trimmed() removes. value() yields
		// an empty array for a missing word, so a malformed first line does no harm to the
		// indexing.
		const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
		request.method = first.value(0);
		request.path = first.value(1);
		for (qsizetype i = 1; i < lines.size(); ++i) {
			const qsizetype colon = lines[i].indexOf(':');
			if (colon > 0) {
				request.headers.append(
					{lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
			}
		}
		const qsizetype length = request.header("Content-Length").toLongLong();
		// The 4 is the blank line's "\r\n\r\n". With the head ending at 120 and a body of 11
		// bytes, 135 bytes must be there before the body is cut out.
		while (pending.size() < headEnd + 4 + length) {
			if (!readMore()) {
				::shutdown(connection.fd, SHUT_RDWR);
				return;
			}
		}
		request.body = pending.mid(headEnd + 4, length);
		pending.remove(0, headEnd + 4 + length);

		int delayMs = 0;
		{
			std::lock_guard<std::mutex> guard(lock);
			delayMs = randomDelayMs;
		}
		// bounded() excludes its upper limit, so the added 1 makes setRandomDelay(5) give 0 to 5
		// ms.
		if (delayMs > 0 && !pause(int(QRandomGenerator::global()->bounded(delayMs + 1)))) {
			break;
		}
		request.atMs = sinceStart.elapsed();
		std::function<void(const HostileRequest &)> tell;
		{
			std::lock_guard<std::mutex> guard(lock);
			// Recorded before the answer is sent, so a client that has its answer finds the
			// request in requests(). The callback is copied here and called without the lock,
			// which leaves it free to use the server's own methods.
			recorded.append(request);
			tell = callback;
		}
		if (tell) {
			tell(request);
		}
		if (!respond(connection, request)) {
			break;
		}
	}
	::shutdown(connection.fd, SHUT_RDWR);
}

// Answers one request; false when the connection must end after it.
bool HostileServer::respond(Connection &connection, const HostileRequest &request)
{
	// A copy, so a behaviour set meanwhile changes the next answer and not this one.
	Behaviour chosen;
	qint64 before = 0;
	{
		std::lock_guard<std::mutex> guard(lock);
		chosen = commandsApart && request.method == "POST" ? commandBehaviour : behaviour;
		// How many requests were recorded before this one: 2 for the third. Other connections'
		// requests count too, and clearRequests() starts the count again.
		before = recorded.size() - 1;
	}
	if (chosen.bodyFor) {
		chosen.body = chosen.bodyFor(request, before);
	}
	const int delayMs = chosen.delayFor ? chosen.delayFor(request) : chosen.delayMs;
	if (delayMs > 0 && !pause(delayMs)) {
		return false;
	}
	{
		std::lock_guard<std::mutex> guard(lock);
		actedOn.append(request);
	}
	// Waits until the peer goes, reading whatever else it sends.
	const auto hang = [&connection] {
		char sink[4096];
		for (;;) {
			const ssize_t n = ::recv(connection.fd, sink, sizeof(sink), 0);
			// Ends when the peer closes or the destructor shuts the socket down; the result is
			// false either way, so the connection ends too.
			if (n <= 0 && !(n < 0 && errno == EINTR)) {
				return false;
			}
		}
	};
	using Mode = Behaviour::Mode;
	const QByteArray head = statusLine(chosen.status);
	const auto withLength = [&head](const QByteArray &body, const QByteArray &more = {}) {
		return head + "Content-Type: application/json\r\n" + more +
		       "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
	};
	switch (chosen.mode) {
	case Mode::Hang:
		return hang();
	case Mode::Close:
		return false;
	case Mode::Redirect:
		return send(connection, head + "Location: " + chosen.location + "\r\nContent-Length: 0\r\n\r\n", false);
	case Mode::Answer:
		return send(connection, withLength(chosen.body), false) && send(connection, chosen.body, true);
	case Mode::HeadersThenStall:
		// Announces the whole body but sends half, such as 150 of 300 bytes. Failed sends need no
		// check, since hang() then returns as soon as its recv does.
		send(connection, withLength(chosen.body), false);
		send(connection, chosen.body.left(chosen.body.size() / 2), true);
		return hang();
	case Mode::Drip:
		if (!send(connection, withLength(chosen.body), false)) {
			return false;
		}
		for (qsizetype i = 0; i < chosen.body.size(); ++i) {
			// One byte per pause, so 300 bytes at 10 ms each take at least 3 s although data keeps
			// arriving.
			if (!pause(chosen.dripMs) || !send(connection, chosen.body.mid(i, 1), true)) {
				return false;
			}
		}
		return true;
	case Mode::Endless: {
		// The chunk size is written in hexadecimal, 10000 for 64 KiB. Spaces after the opening
		// bracket are valid JSON so far, and no zero-sized chunk ever ends the body.
		static const QByteArray chunk =
			QByteArray::number(floodChunk, 16) + "\r\n" + QByteArray(floodChunk, ' ') + "\r\n";
		return stream(connection,
			      head + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n[\r\n",
			      chunk);
	}
	case Mode::EndlessHeader:
		return stream(connection, head + "X-Endless: ", QByteArray(floodChunk, 'a'));
	case Mode::EndlessStatus:
		return stream(connection, "HTTP/1.1 200 ", QByteArray(floodChunk, 'a'));
	case Mode::ManyHeaders: {
		static const QByteArray headers = manyHeaders();
		return stream(connection, head, headers);
	}
	case Mode::InterimStorm: {
		static const QByteArray hints =
			repeated("HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n", floodChunk);
		// Each piece is a complete interim response, so the reader goes on waiting for a final one
		// that never comes.
		return stream(connection, {}, hints);
	}
	case Mode::ContinueStorm: {
		static const QByteArray continues = repeated("HTTP/1.1 100 Continue\r\n\r\n", floodChunk);
		return stream(connection, {}, continues);
	}
	case Mode::ZstdBomb:
		return send(connection, withLength(zstdBombBody(), "Content-Encoding: zstd\r\n"), false) &&
		       send(connection, zstdBombBody(), true);
	case Mode::GzipBomb:
		return send(connection, withLength(gzipBombBody(), "Content-Encoding: gzip\r\n"), false) &&
		       send(connection, gzipBombBody(), true);
	}
	return false;
}

// Writes head, then chunk after chunk for as long as the peer takes them.
bool HostileServer::stream(Connection &connection, const QByteArray &head, const QByteArray &chunk)
{
	if (!send(connection, head, true)) {
		return false;
	}
	for (qint64 flooded = 0; flooded < floodLimit && !stopping; flooded += chunk.size()) {
		if (!send(connection, chunk, true)) {
			return false;
		}
	}
	// False even when the limit is reached: the answer has no proper end, so the connection cannot
	// carry another.
	return false;
}

// The size is a minimum: whole segments are added until only the closing "]}" is lacking, and a
// small size still gets the live segment. The title goes in as it is, so it must already be
// escaped for JSON.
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

QByteArray stateWithMessages(int count)
{
	QByteArray messages;
	for (int i = 0; i < count; ++i) {
		messages += (i ? "," : "") + QByteArray(R"({"id":"m)") + QByteArray::number(i) +
			    R"(","text":"Message )" + QByteArray::number(i) + R"("})";
	}
	QByteArray state = stateOfSize(300);
	// Depends on stateOfSize() writing exactly this empty list; were its spelling to change,
	// nothing would be replaced and the state would carry no messages.
	return state.replace(R"("messages":[])", R"("messages":[)" + messages + "]");
}

// The size is rounded down to whole blocks of 128 KiB and must cover at least one, or the frame
// would lack its last block.
QByteArray zstdBomb(qint64 size)
{
	constexpr quint32 blockSize = 128 * 1024;
	// Magic number; a frame header with no content size and a 128 KiB window.
	QByteArray out("\x28\xb5\x2f\xfd\x00\x38", 6);
	const qint64 blocks = size / blockSize;
	for (qint64 i = 0; i < blocks; ++i) {
		// Block header, little-endian: last-block bit, type 1 (RLE), size.
		const quint32 header = (i + 1 == blocks ? 1u : 0u) | (1u << 1) | (blockSize << 3);
		// 131072 shifted by 3 is 0x100000, so a block starts 02 00 10 and the last one 03 00 10.
		// The single space after it stands for the whole 128 KiB.
		out += char(header & 0xff);
		out += char((header >> 8) & 0xff);
		out += char((header >> 16) & 0xff);
		out += ' ';
	}
	return out;
}

QByteArray gzipBomb(qint64 size)
{
	z_stream z{};
	// 15 window bits plus 16: a gzip wrapper rather than zlib's.
	if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
		return {};
	}
	const QByteArray input(1024 * 1024, ' ');
	QByteArray out;
	char buffer[64 * 1024];
	for (qint64 fed = 0; fed < size;) {
		const qint64 now = std::min<qint64>(input.size(), size - fed);
		fed += now;
		z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
		z.avail_in = uInt(now);
		// The last piece of input must carry Z_FINISH, or the stream would lack its end and its
		// checksum.
		const int flush = fed == size ? Z_FINISH : Z_NO_FLUSH;
		// A full output buffer may mean that more is waiting, so deflate is called again until it
		// leaves room.
		do {
			z.next_out = reinterpret_cast<Bytef *>(buffer);
			z.avail_out = sizeof(buffer);
			deflate(&z, flush);
			out.append(buffer, qsizetype(sizeof(buffer) - z.avail_out));
		} while (z.avail_out == 0);
	}
	deflateEnd(&z);
	return out;
}

} // namespace qel::test
