// SPDX-License-Identifier: GPL-2.0-or-later
#include "simulator.hpp"

#include <QAbstractHttpServer>
#include <QHttpHeaders>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qel::sim {

namespace {

using Status = QHttpServerResponder::StatusCode;

// Enough for hours of polling; the oldest go first.
constexpr qsizetype maxRecorded = 10000;

// Compared in two places: handle() uses it to decide whether a fault for state or for commands
// applies, and handleApi() to answer with the state document.
const QByteArray stateDocumentPath = "/api/state";

// The gate in front of handleCommand(): a path not listed here is answered with 404. A new command
// needs an entry here and a branch there; with the entry alone it would be answered as ok and do
// nothing.
const QList<QByteArray> commandPaths = {"/api/timer/toggle", "/api/timer/start", "/api/timer/pause",
					"/api/next",         "/api/prev",        "/api/flash",
					"/api/timer/adjust", "/api/message",     "/api/message/hide"};

void writeJson(QHttpServerResponder &responder, Status status, const QJsonDocument &document)
{
	responder.write(document.toJson(QJsonDocument::Compact), QByteArray("application/json"), status);
}

void writeJson(QHttpServerResponder &responder, Status status, const QJsonObject &object)
{
	writeJson(responder, status, QJsonDocument(object));
}

void writeOk(QHttpServerResponder &responder)
{
	writeJson(responder, Status::Ok, QJsonObject{{"ok", true}});
}

void writeError(QHttpServerResponder &responder, Status status, const QString &text)
{
	writeJson(responder, status, QJsonObject{{"error", text}});
}

QByteArray methodName(QHttpServerRequest::Method method)
{
	// The enumerator's own name in capitals, so Get is recorded as GET. A value without a name
	// gives an empty array.
	return QByteArray(QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(int(method))).toUpper();
}

std::optional<QJsonObject> parseObject(const QByteArray &body)
{
	const QJsonDocument document = QJsonDocument::fromJson(body);
	// Malformed text and an empty body parse to a null document, so they are turned away here
	// together with arrays.
	if (!document.isObject()) {
		return std::nullopt;
	}
	return document.object();
}

// Whole JSON numbers only, and only those a double holds exactly, so the conversion is defined.
std::optional<qint64> integerOf(const QJsonValue &value)
{
	// Gives 0 for anything that is no number, which is why isDouble() is still asked before the
	// result counts. 60000.0 passes as 60000; 1.5 and "60000" do not.
	const double number = value.toDouble();
	if (!value.isDouble() || std::trunc(number) != number || std::abs(number) > 9007199254740992.0) {
		return std::nullopt;
	}
	return qint64(number);
}

// Every member that a client reads, each with a JSON type other than the one it expects.
QJsonObject wrongTypesDocument()
{
	return QJsonObject{
		{"live", QJsonObject{{"status", 1},
				     {"remainingMs", "90000"},
				     {"warningAtMs", true},
				     {"criticalAtMs", QJsonValue::Null},
				     {"durationMs", QJsonArray{}}}},
		{"schedule", QJsonObject{{"overUnder", 42}}},
		{"segments", QJsonArray{"Welcome", 7, QJsonObject{{"id", 1}, {"title", false}, {"live", "yes"}}}},
		{"messages", QJsonObject{{"id", "m1"}, {"text", "not in a list"}}},
	};
}

// The first segment alone is live, which fits reset(): it takes the starting time from the first
// entry.
QList<Segment> demoSegments()
{
	constexpr qint64 minute = 60 * 1000;
	return {
		{"s1", "Welcome", true, 5 * minute},
		{"s2", "Keynote", false, 20 * minute},
		{"s3", "Panel: Live Production", false, 5 * minute},
		{"s4", "Q&A", false, 5 * minute},
		{"s5", "Closing", false, 5 * minute},
	};
}

} // namespace

// Hands every request to the simulator; routing is done there, so that recording
// and faults apply to known and unknown paths alike.
class Simulator::Server final : public QAbstractHttpServer {
public:
	// Keeps a plain reference. The simulator owns the server and destroys it in its own
	// destructor, so the reference stays valid for the server's life.
	explicit Server(Simulator &owner) : owner(owner) {}

protected:
	bool handleRequest(const QHttpServerRequest &request, QHttpServerResponder &responder) override
	{
		owner.handle(request, responder);
		// Tells the base class that the request is taken, also when handle() has moved the
		// responder away to answer later or not at all. Returning false would send the request on
		// to missingHandler().
		return true;
	}

	void missingHandler(const QHttpServerRequest &, QHttpServerResponder &responder) override
	{
		writeError(responder, Status::NotFound, "no such path");
	}

private:
	Simulator &owner;
};

// What a delayed answer needs once the handler has returned: a copy of the request, since the
// original is only lent for the call, and the responder, moved in.
struct Simulator::Deferred {
	QHttpServerRequest request;
	QHttpServerResponder responder;
};

QByteArray Recorded::header(const QByteArray &name) const
{
	// Header names are compared without case, and the first match in the order of arrival wins. A
	// missing header gives an empty array, so isEmpty() does not tell it from a header without a
	// value.
	for (const auto &[key, value] : headers) {
		if (key.compare(name, Qt::CaseInsensitive) == 0) {
			return value;
		}
	}
	return {};
}

// Reads the members that belong to the given mode and returns nothing if one of them is invalid,
// so the admin handler can refuse the request and leave the current fault in force.
std::optional<Fault> Fault::fromJson(const QJsonObject &object)
{
	Fault fault;
	const QString mode = object.value("mode").toString();
	if (mode == "none") {
		fault.mode = Mode::None;
	} else if (mode == "delay") {
		const auto ms = integerOf(object.value("ms"));
		// The limit of ten minutes, 600000 ms, also makes the conversion to int below lossless.
		if (!ms || *ms < 0 || *ms > 10 * 60 * 1000) {
			return std::nullopt;
		}
		fault.mode = Mode::Delay;
		fault.delayMs = int(*ms);
	} else if (mode == "hang") {
		fault.mode = Mode::Hang;
	} else if (mode == "status") {
		// A missing status means 500, but one that is present and not a whole number is refused
		// rather than replaced.
		const auto status = object.contains("status") ? integerOf(object.value("status")) : 500;
		const QJsonValue body = object.value("body");
		// Leaving the body out is allowed and sends an empty one. An explicit JSON null is not the
		// same as leaving it out and is refused.
		if (!status || *status < 200 || *status > 599 || !(body.isString() || body.isUndefined())) {
			return std::nullopt;
		}
		fault.mode = Mode::Status;
		fault.status = int(*status);
		fault.body = body.toString().toUtf8();
	} else if (mode == "garbage") {
		fault.mode = Mode::Garbage;
	} else if (mode == "wrong-types") {
		fault.mode = Mode::WrongTypes;
	} else {
		return std::nullopt;
	}

	// The default covers a missing member; an unknown word falls through to the refusal at the
	// end.
	const QString paths = object.value("paths").toString("all");
	if (paths == "all") {
		fault.paths = Paths::All;
	} else if (paths == "state") {
		fault.paths = Paths::State;
	} else if (paths == "commands") {
		fault.paths = Paths::Commands;
	} else {
		return std::nullopt;
	}
	return fault;
}

// Fills in just the members that were sent. The others stay empty, which setClock() takes as leave
// alone, so {"remainingMs":5000} moves the time and keeps thresholds and status.
std::optional<ClockChange> ClockChange::fromJson(const QJsonObject &object)
{
	ClockChange change;
	// Returns true for an absent member and false for one that is present but no whole number; the
	// caller needs that difference, as both leave the target empty.
	const auto readInteger = [&object](const char *name, std::optional<qint64> &into) {
		if (!object.contains(name)) {
			return true;
		}
		into = integerOf(object.value(name));
		return into.has_value();
	};
	if (!readInteger("remainingMs", change.remainingMs) || !readInteger("warningAtMs", change.warningAtMs) ||
	    !readInteger("criticalAtMs", change.criticalAtMs)) {
		return std::nullopt;
	}
	if (object.contains("running")) {
		if (!object.value("running").isBool()) {
			return std::nullopt;
		}
		change.running = object.value("running").toBool();
	}
	if (object.contains("status")) {
		if (!object.value("status").isString()) {
			return std::nullopt;
		}
		// Any string is taken, also one the real clock would not use. remainingNow() counts down
		// for "running" alone, so with other words the time stands still.
		change.status = object.value("status").toString();
	}
	return change;
}

Simulator::Simulator(QObject *parent) : QObject(parent), server(std::make_unique<Server>(*this))
{
	// Started ahead of reset(), which already takes time stamps for the clock.
	sinceStart.start();
	reset();
	// Often enough that Next follows zero within a poll of the plug-in's.
	advanceCheck.setInterval(100);
	connect(&advanceCheck, &QTimer::timeout, this, &Simulator::advanceIfDue);
}

Simulator::~Simulator()
{
	// Answers still owed write to the server's connections: drop them while those exist.
	deferred.clear();
	hung.clear();
	// Last, after the stored responders are gone.
	server.reset();
}

bool Simulator::listen(const QHostAddress &address, quint16 port)
{
	// A bound port marks a simulator that is listening, and a second call is refused. After a
	// failed attempt the port is still 0, so the caller may try again.
	if (boundPort != 0) {
		return false;
	}
	auto *tcp = new QTcpServer(server.get());
	if (!tcp->listen(address, port) || !server->bind(tcp)) {
		delete tcp;
		return false;
	}
	// Read back from the socket, because a requested port of 0 leaves the choice to the system and
	// the real number is known only now.
	boundAddress = tcp->serverAddress();
	boundPort = tcp->serverPort();
	return true;
}

QString Simulator::authority() const
{
	// A wildcard address is good for listening but not for connecting, so the loopback address
	// stands in for it. IPv6 addresses get brackets to keep their colons apart from the one before
	// the port.
	QString host = boundAddress.toString();
	if (boundAddress == QHostAddress::Any || boundAddress == QHostAddress::AnyIPv4) {
		host = "127.0.0.1";
	} else if (boundAddress == QHostAddress::AnyIPv6) {
		host = "[::1]";
	} else if (boundAddress.protocol() == QAbstractSocket::IPv6Protocol) {
		host = "[" + host + "]";
	}
	return host + ":" + QString::number(boundPort);
}

QString Simulator::operatorLink() const
{
	// The key is percent-encoded so that characters such as & or # in it do not end the query
	// early.
	return "http://" + authority() +
	       "/remote.html?token=" + QString::fromLatin1(QUrl::toPercentEncoding(operatorKey));
}

QList<Recorded> Simulator::requests() const
{
	return recorded;
}

void Simulator::clearRequests()
{
	recorded.clear();
}

// Puts the show, the messages and the fault back to the start. Recorded requests, keys and the
// advance setting stay, and answers still waiting are not dropped.
void Simulator::reset()
{
	segments = demoSegments();
	// With advance on, the given length replaces the demo durations, so the segments all last
	// equally long.
	if (advanceMs > 0) {
		for (Segment &segment : segments) {
			segment.durationMs = advanceMs;
		}
	}
	durationMs = segments.first().durationMs;
	warningAtMs = 60 * 1000;
	criticalAtMs = 15 * 1000;
	flashCount = 0;
	overUnder = "on time";
	messages.clear();
	nextMessageNumber = 1;
	currentFault = Fault{};
	// Needs the starting value set after it: setStatus() first settles the old clock's remaining
	// time, and setRemaining() then overwrites that.
	setStatus(startRunning ? "running" : "stopped");
	setRemaining(durationMs);
}

void Simulator::setClock(const ClockChange &change)
{
	// Status first, so that a remaining time given with it holds from this moment on.
	if (change.running) {
		// The plain status below is applied later and so wins if both are sent: running true with
		// status "stopped" ends up stopped.
		setStatus(*change.running ? "running" : "paused");
	}
	if (change.status) {
		setStatus(*change.status);
	}
	if (change.remainingMs) {
		setRemaining(*change.remainingMs);
	}
	if (change.warningAtMs) {
		warningAtMs = *change.warningAtMs;
	}
	if (change.criticalAtMs) {
		criticalAtMs = *change.criticalAtMs;
	}
}

// The clock is stored as a value and the moment it was true, not ticked down. With 300000 anchored
// at 1000, a call at 5000 gives 296000. It may go below zero, which is running over time.
qint64 Simulator::remainingNow() const
{
	return status == "running" ? remainingAtAnchor - (nowMs() - anchorMs) : remainingAtAnchor;
}

void Simulator::setStatus(const QString &newStatus)
{
	// Must come before the status changes, since remainingNow() looks at the status. Pausing four
	// seconds into 300000 stores 296000 here; with the order reversed the four seconds would come
	// back.
	remainingAtAnchor = remainingNow();
	anchorMs = nowMs();
	status = newStatus;
}

void Simulator::setRemaining(qint64 remainingMs)
{
	remainingAtAnchor = remainingMs;
	anchorMs = nowMs();
}

void Simulator::setSegments(const QList<Segment> &list)
{
	segments = list;
	// Takes over the live segment's length but leaves the remaining time as it is. Without a live
	// segment the earlier duration stays too.
	if (const int live = liveIndex(); live >= 0) {
		durationMs = segments[live].durationMs;
	}
}

// The first live entry counts if a list marks several; -1 means none, and callers check for it
// before indexing.
int Simulator::liveIndex() const
{
	const auto it = std::find_if(segments.cbegin(), segments.cend(), [](const Segment &s) { return s.live; });
	return it == segments.cend() ? -1 : int(it - segments.cbegin());
}

void Simulator::setAdvance(qint64 segmentMs)
{
	// Zero or less turns the automatic run off. The value has to be stored before reset(), which
	// reads it to set the segment lengths.
	advanceMs = std::max<qint64>(segmentMs, 0);
	reset();
	if (advanceMs > 0) {
		advanceCheck.start();
	} else {
		advanceCheck.stop();
	}
}

void Simulator::advanceIfDue()
{
	// A paused clock never moves on. The next segment starts with its full length, so a late check
	// does not shorten it.
	if (status == "running" && remainingNow() <= 0) {
		moveLive(+1, true);
		// A rundown of one segment starts it again.
		setRemaining(durationMs);
	}
}

// Moves the live mark by one step and starts the new segment's clock. The commands stop at either
// end of the list; the automatic run wraps around.
void Simulator::moveLive(int step, bool wrap)
{
	if (segments.isEmpty()) {
		return;
	}
	const int from = liveIndex();
	const int count = int(segments.size());
	// With no live segment the first one becomes live, whatever the step. Wrapping adds count
	// before the second remainder because % keeps the sign: from 0 one step back in a list of
	// five, (-1 % 5 + 5) % 5 is 4.
	const int to = from < 0 ? 0
		       : wrap   ? ((from + step) % count + count) % count
				: std::clamp(from + step, 0, count - 1);
	// Next on the last segment, or Previous on the first, leaves the clock as it is instead of
	// starting the segment again.
	if (to == from) {
		return;
	}
	for (int i = 0; i < segments.size(); ++i) {
		// Writes the mark on the whole list, so exactly one segment is live afterwards even if
		// several were before.
		segments[i].live = i == to;
	}
	durationMs = segments[to].durationMs;
	// The status is left alone: a paused clock shows the new segment's full time and stays paused.
	setRemaining(durationMs);
}

QJsonObject Simulator::stateDocument() const
{
	const int live = liveIndex();
	QJsonArray segmentArray;
	for (const Segment &segment : segments) {
		segmentArray.append(QJsonObject{{"id", segment.id}, {"title", segment.title}, {"live", segment.live}});
	}
	QJsonArray messageArray;
	for (const auto &[id, text] : messages) {
		messageArray.append(QJsonObject{{"id", id}, {"text", text}});
	}
	// Built afresh for each answer, so remainingMs holds for the moment of answering. Without a
	// live segment, segmentId is an empty string.
	return QJsonObject{
		{"live", QJsonObject{{"status", status},
				     {"remainingMs", remainingNow()},
				     {"durationMs", durationMs},
				     {"warningAtMs", warningAtMs},
				     {"criticalAtMs", criticalAtMs},
				     {"flashCount", flashCount},
				     {"segmentId", live < 0 ? QString() : segments[live].id}}},
		{"schedule", QJsonObject{{"overUnder", overUnder}}},
		{"segments", segmentArray},
		{"messages", messageArray},
	};
}

// Sorts requests by path prefix. Admin calls come first and are neither recorded nor hit by
// faults, so a test can still lift a fault that covers all paths.
void Simulator::handle(const QHttpServerRequest &request, QHttpServerResponder &responder)
{
	const QByteArray path = request.url().path(QUrl::FullyEncoded).toUtf8();
	if (path.startsWith("/_sim/")) {
		handleAdmin(request, responder);
		return;
	}
	if (!path.startsWith("/api/")) {
		writeError(responder, Status::NotFound, "no such path");
		return;
	}

	// Recorded before the fault is looked at, so requests that get no answer or a broken one still
	// show up in the list.
	record(request);
	const Fault fault = currentFault;
	const bool isState = path == stateDocumentPath;
	// With a fault for one side, the two comparisons must agree: state with the state path,
	// commands with anything else. An unknown path under /api/ therefore counts as a command.
	const bool applies = fault.paths == Fault::Paths::All || (fault.paths == Fault::Paths::State) == isState;
	if (!applies) {
		handleApi(request, responder);
		return;
	}
	switch (fault.mode) {
	case Fault::Mode::None:
		handleApi(request, responder);
		break;
	case Fault::Mode::Delay:
		// The request runs in full when the time is up, key check included, so a delayed command
		// also takes effect late.
		defer(request, responder, fault.delayMs);
		break;
	case Fault::Mode::Hang:
		// Keeping the responder leaves the request open without an answer; letting it go out of
		// scope here would end that.
		hung.push_back(std::make_unique<QHttpServerResponder>(std::move(responder)));
		break;
	case Fault::Mode::Status: {
		// The content type follows the body: one that parses as JSON goes out as such, anything
		// else, an empty body included, as plain text.
		const bool isJson = !QJsonDocument::fromJson(fault.body).isNull();
		responder.write(fault.body, QByteArray(isJson ? "application/json" : "text/plain"),
				Status(fault.status));
		break;
	}
	case Fault::Mode::Garbage:
		// Sent with status 200, as is the next mode, so a client has to notice the trouble in the
		// body itself. Neither mode checks the key.
		responder.write(QByteArray("<html>this is not JSON {"), QByteArray("text/plain"), Status::Ok);
		break;
	case Fault::Mode::WrongTypes:
		writeJson(responder, Status::Ok, wrongTypesDocument());
		break;
	}
}

void Simulator::record(const QHttpServerRequest &request)
{
	Recorded entry;
	entry.method = methodName(request.method());
	entry.path = request.url().path(QUrl::FullyEncoded).toUtf8();
	entry.query = request.url().query(QUrl::FullyEncoded).toUtf8();
	const QHttpHeaders &headers = request.headers();
	for (qsizetype i = 0; i < headers.size(); ++i) {
		// Kept as a list of pairs in the order of arrival, so repeated headers survive.
		entry.headers.append({QByteArray(headers.nameAt(i)), headers.valueAt(i).toByteArray()});
	}
	entry.body = request.body();
	entry.atMs = nowMs();
	// Makes room before appending, so the list stays at 10000 entries at most.
	if (recorded.size() >= maxRecorded) {
		recorded.removeFirst();
	}
	recorded.append(std::move(entry));
	// Comes after the append, so a listener finds this request as the last entry.
	emit requestRecorded();
}

void Simulator::defer(const QHttpServerRequest &request, QHttpServerResponder &responder, int delayMs)
{
	// The timer carries this number rather than the responder, which can be moved but not copied.
	const quint64 id = nextDeferredId++;
	deferred.emplace(id, std::make_unique<Deferred>(Deferred{request, std::move(responder)}));
	// A precise timer: a coarse one may fire up to 5 % early, and tests measure the delay.
	QTimer::singleShot(std::chrono::milliseconds(delayMs), Qt::PreciseTimer, this, [this, id] {
		// Taken out of the map before answering, and kept alive by the node until the answer is
		// written. If the entry was cleared in the meantime, nothing is found and nothing happens.
		const auto node = deferred.extract(id);
		if (!node.empty()) {
			handleApi(node.mapped()->request, node.mapped()->responder);
		}
	});
}

void Simulator::handleApi(const QHttpServerRequest &request, QHttpServerResponder &responder)
{
	const QByteArrayView authorization = request.headers().value(QHttpHeaders::WellKnownHeader::Authorization);
	// An empty key switches its role off; without this test a bare "Bearer " would match it.
	const bool isOperator = !operatorKey.isEmpty() && authorization == "Bearer " + operatorKey;
	const bool isViewer = !viewerKey.isEmpty() && authorization == "Bearer " + viewerKey;
	// The key comes before the path and method checks, so a caller without one gets 401 even for
	// paths that do not exist.
	if (!isOperator && !isViewer) {
		writeError(responder, Status::Unauthorized, "unknown key");
		return;
	}

	// The demo moves on when its segment ends, even when its check is late
	// (a busy machine): no answer shows a finished segment running over.
	if (advanceMs > 0) {
		advanceIfDue();
	}

	const QByteArray path = request.url().path(QUrl::FullyEncoded).toUtf8();
	const bool isGet = request.method() == QHttpServerRequest::Method::Get;
	if (path == stateDocumentPath) {
		if (isGet) {
			writeJson(responder, Status::Ok, stateDocument());
		} else {
			writeError(responder, Status::MethodNotAllowed, "use GET");
		}
		return;
	}
	if (!commandPaths.contains(path)) {
		writeError(responder, Status::NotFound, "no such path");
		return;
	}
	if (request.method() != QHttpServerRequest::Method::Post) {
		writeError(responder, Status::MethodNotAllowed, "use POST");
		return;
	}
	// Asked after path and method, so a viewer gets 403 just for a well-formed command and still
	// sees 404 or 405 otherwise.
	if (!isOperator) {
		writeError(responder, Status::Forbidden, "This key may only watch the clock.");
		return;
	}
	const auto body = parseObject(request.body());
	if (!body) {
		writeError(responder, Status::BadRequest, "the body must be a JSON object");
		return;
	}
	handleCommand(path, *body, responder);
}

void Simulator::handleCommand(const QByteArray &path, const QJsonObject &body, QHttpServerResponder &responder)
{
	// Missing arguments become an empty object. Commands that need none accept that, and the
	// others refuse it below when they find their member absent.
	const QJsonObject args = body.value("args").toObject();
	if (path == "/api/timer/toggle") {
		// Any status other than running leads to running, so this also starts a stopped clock.
		setStatus(status == "running" ? "paused" : "running");
	} else if (path == "/api/timer/start") {
		setStatus("running");
	} else if (path == "/api/timer/pause") {
		// A stopped clock stays stopped.
		if (status == "running") {
			setStatus("paused");
		}
	} else if (path == "/api/next") {
		moveLive(+1);
	} else if (path == "/api/prev") {
		moveLive(-1);
	} else if (path == "/api/flash") {
		++flashCount;
	} else if (path == "/api/timer/adjust") {
		const auto delta = integerOf(args.value("deltaMs"));
		if (!delta) {
			writeError(responder, Status::BadRequest, "args.deltaMs must be an integer");
			return;
		}
		// Works from the time left at this moment and sets a new anchor: 296000 left plus 60000
		// gives 356000. A large negative change may take it below zero.
		setRemaining(remainingNow() + *delta);
	} else if (path == "/api/message") {
		const QString text = args.value("text").toString().trimmed();
		if (text.isEmpty()) {
			writeError(responder, Status::BadRequest, "args.text must be a non-empty string");
			return;
		}
		// The number is not given back when a message is hidden, so ids stay unique until reset()
		// starts again at m1.
		messages.append({"m" + QString::number(nextMessageNumber++), text});
	} else if (path == "/api/message/hide") {
		const QJsonValue id = args.value("messageId");
		if (!id.isString()) {
			writeError(responder, Status::BadRequest, "args.messageId must be a string");
			return;
		}
		// Hiding a message that is already gone is not an error: two operators may race.
		messages.removeIf([&id](const auto &message) { return message.first == id.toString(); });
	}
	// Reached by the branches that did not refuse. Those that did have returned, as a responder
	// takes one answer.
	writeOk(responder);
}

void Simulator::handleAdmin(const QHttpServerRequest &request, QHttpServerResponder &responder)
{
	const QByteArray path = request.url().path(QUrl::FullyEncoded).toUtf8();
	const bool isGet = request.method() == QHttpServerRequest::Method::Get;
	const bool isPost = request.method() == QHttpServerRequest::Method::Post;
	// Parsed once for all paths. A malformed body gives a null document, whose object() is empty;
	// the branches below then refuse it for the members it lacks.
	const QJsonDocument body = QJsonDocument::fromJson(request.body());

	if (path == "/_sim/health" && isGet) {
		responder.write(QByteArray("ok"), QByteArray("text/plain"), Status::Ok);
	} else if (path == "/_sim/state" && isGet) {
		writeJson(responder, Status::Ok, stateDocument());
	} else if (path == "/_sim/requests" && isGet) {
		QJsonArray list;
		for (const Recorded &entry : std::as_const(recorded)) {
			QJsonArray headers;
			for (const auto &[name, value] : entry.headers) {
				// Pairs in an array, not members of an object, which would merge repeated names
				// and lose the order.
				headers.append(QJsonArray{QString::fromUtf8(name), QString::fromUtf8(value)});
			}
			list.append(QJsonObject{{"method", QString::fromUtf8(entry.method)},
						{"path", QString::fromUtf8(entry.path)},
						{"query", QString::fromUtf8(entry.query)},
						{"headers", headers},
						{"body", QString::fromUtf8(entry.body)},
						{"atMs", entry.atMs}});
		}
		writeJson(responder, Status::Ok, QJsonDocument(list));
	} else if (path == "/_sim/requests/clear" && isPost) {
		clearRequests();
		writeOk(responder);
	} else if (path == "/_sim/reset" && isPost) {
		reset();
		writeOk(responder);
	} else if (path == "/_sim/fault" && isPost) {
		const auto fault = Fault::fromJson(body.object());
		if (!fault) {
			writeError(responder, Status::BadRequest, "expected {\"mode\":...} with valid members");
			return;
		}
		setFault(*fault);
		writeOk(responder);
	} else if (path == "/_sim/clock" && isPost) {
		// The test for an object is needed here: an empty object is a valid change that changes
		// nothing, so a malformed body would otherwise pass as one.
		const auto change = body.isObject() ? ClockChange::fromJson(body.object()) : std::nullopt;
		if (!change) {
			writeError(responder, Status::BadRequest, "expected an object of clock members");
			return;
		}
		setClock(*change);
		writeOk(responder);
	} else if (path == "/_sim/overunder" && isPost) {
		if (!body.object().value("text").isString()) {
			writeError(responder, Status::BadRequest, "expected {\"text\":\"...\"}");
			return;
		}
		setOverUnder(body.object().value("text").toString());
		writeOk(responder);
	} else if (path == "/_sim/segments" && isPost) {
		if (!body.isArray()) {
			writeError(responder, Status::BadRequest, "expected an array of segments");
			return;
		}
		QList<Segment> list;
		for (const QJsonValue &value : body.array()) {
			const QJsonObject object = value.toObject();
			Segment segment{object.value("id").toString(), object.value("title").toString(),
					object.value("live").toBool()};
			// A missing or unusable duration keeps the default that Segment comes with.
			segment.durationMs = integerOf(object.value("durationMs")).value_or(segment.durationMs);
			list.append(segment);
		}
		setSegments(list);
		writeOk(responder);
	} else {
		// A known path with the wrong method ends here as well, so it gets 404 and not the 405
		// that the /api/ paths give.
		writeError(responder, Status::NotFound, "no such admin path or method");
	}
}

} // namespace qel::sim
