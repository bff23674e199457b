// SPDX-License-Identifier: GPL-2.0-or-later
// The show-clock simulator, driven over real HTTP on 127.0.0.1 as the plug-in and
// its end-to-end tests drive it.

#include "simulator.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

using qel::sim::ClockChange;
using qel::sim::Simulator;

namespace {

// Upper bound for every wait that gives no limit of its own. A wait ends as soon as its condition
// holds, so the ten seconds are spent in full just when something fails.
constexpr int waitLimitMs = 10000;
// The value carries the scheme word too. A key sent without "Bearer " in front is answered 401, as
// the keys test shows.
const QByteArray operatorAuth = "Bearer demo-operator-key";
const QByteArray viewerAuth = "Bearer demo-viewer-key";
const QByteArray noAuth; // null: no Authorization header at all

// Runs the event loop until the condition holds or the limit passes; returns the condition.
bool spinUntil(const std::function<bool()> &done, int limitMs = waitLimitMs)
{
	// Asked first, so a condition that already holds costs neither a loop nor a 5 ms tick.
	if (done()) {
		return true;
	}
	// Network replies, timers and process output are delivered by the event loop, so a plain sleep
	// here would let nothing progress.
	QEventLoop loop;
	QTimer check;
	// The condition may send a request and so enter spinUntil again, as the rundown test does. If
	// the outer limit passes during such an inner wait, quit() is remembered and this loop ends
	// once the inner one has returned, so the limit can be overrun by that much.
	QObject::connect(&check, &QTimer::timeout, &loop, [&] {
		if (done()) {
			loop.quit();
		}
	});
	check.start(5);
	// The loop is the context object, so when the condition ends the wait early, this timer does
	// not fire into a loop that is gone.
	QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
	loop.exec();
	// The loop may have ended by the limit instead of the condition, so the condition is asked
	// once more. It is therefore run at least twice when it did not hold at once, and must bear
	// being repeated.
	return done();
}

void spinFor(int ms)
{
	// A condition that cannot hold turns the limit into the duration, with events still handled
	// meanwhile.
	spinUntil([] { return false; }, ms);
}

// A plain copy of what a reply held, usable after collect() has deleted the reply itself.
struct Answer {
	bool finished = false;
	int status = 0; // 0: no HTTP answer
	QNetworkReply::NetworkError error = QNetworkReply::NoError;
	QByteArray body;

	// A body that is not JSON, or is JSON but no object, gives an empty object. Lookups in it then
	// yield undefined values, so a failed request shows as a failed comparison.
	QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

class Http {
public:
	explicit Http(quint16 port) : port(port) {}

	// Returns at once with the request under way. The reply is meant to be handed to collect(),
	// which deletes it; between the two calls a test can look at the unfinished reply or send
	// others.
	QNetworkReply *send(const QByteArray &method, const QString &path, const QByteArray &body = {},
			    const QByteArray &authorization = operatorAuth, int transferTimeoutMs = 0)
	{
		QNetworkRequest request(QUrl(QString("http://127.0.0.1:%1%2").arg(port).arg(path)));
		// Null and empty differ here: a null array sends no header, while an empty but non-null
		// one would still send the header with an empty value.
		if (!authorization.isNull()) {
			request.setRawHeader("Authorization", authorization);
		}
		request.setRawHeader("x-qel-client", "qel-for-obs/1.0.1");
		if (method == "POST") {
			request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
		}
		// Zero switches Qt's transfer timeout off, so the wait in collect() is then the one bound.
		// A value such as 50 makes the client itself give up with TimeoutError.
		request.setTransferTimeout(transferTimeoutMs);
		// The method is sent as given and any method may carry a body, which lets the case tables
		// use one call for GET and POST alike.
		return network.sendCustomRequest(request, method, body);
	}

	// Waits a bounded time for the reply; one still open then is aborted.
	static Answer collect(QNetworkReply *raw, int limitMs = waitLimitMs)
	{
		// Takes ownership: the reply is deleted on return, so the caller's pointer must not be
		// used afterwards.
		std::unique_ptr<QNetworkReply> reply(raw);
		Answer answer;
		answer.finished = spinUntil([&reply] { return reply->isFinished(); }, limitMs);
		if (!answer.finished) {
			// Aborting marks the reply as finished, but answer.finished was stored before and
			// stays false. That is how a test tells an answer or a client timeout from a wait that
			// ran out.
			reply->abort();
		}
		// Without an HTTP answer the attribute is an invalid QVariant, which toInt() turns into 0.
		answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
		answer.error = reply->error();
		// An aborted reply is closed, and reading a closed device gives nothing but a warning, so
		// the body is left empty.
		answer.body = reply->isOpen() ? reply->readAll() : QByteArray();
		return answer;
	}

	Answer get(const QString &path, const QByteArray &authorization = operatorAuth)
	{
		return collect(send("GET", path, {}, authorization));
	}

	Answer post(const QString &path, const QByteArray &body, const QByteArray &authorization = operatorAuth)
	{
		return collect(send("POST", path, body, authorization));
	}

	QJsonObject state() { return get("/api/state").json(); }
	// Each call is a request of its own, so two calls see a running clock at two moments. Where
	// several values must belong together, the tests keep one result.
	QJsonObject live() { return state().value("live").toObject(); }

private:
	quint16 port;
	QNetworkAccessManager network;
};

class SimTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Each test gets a new simulator and client. The port is known after listen(), so the
		// client is made last; a failed assertion here keeps the test body from running.
		sim = std::make_unique<Simulator>();
		ASSERT_TRUE(sim->listen());
		http = std::make_unique<Http>(sim->port());
	}

	// Members are destroyed in reverse order, so the client goes before the simulator it talks to
	// unless a test destroys the simulator itself.
	std::unique_ptr<Simulator> sim;
	std::unique_ptr<Http> http;
};

TEST_F(SimTest, ClockCountsDownInRealTimeOnlyWhileRunning)
{
	QElapsedTimer span;
	span.start();
	const qint64 first = http->live().value("remainingMs").toInteger();
	spinFor(300);
	const qint64 second = http->live().value("remainingMs").toInteger();
	const qint64 spanMs = span.elapsed();
	// The server read its clock at least 300 ms apart and within the span of both requests.
	EXPECT_GE(first - second, 300);
	EXPECT_LE(first - second, spanMs);

	// Paused, the clock does not depend on how long a request takes, so the value can be compared
	// exactly after any wait.
	sim->setClock(ClockChange{.remainingMs = 42000, .running = false});
	spinFor(100);
	EXPECT_EQ(http->live().value("remainingMs").toInteger(), 42000);
	EXPECT_EQ(http->live().value("status").toString(), "paused");

	// Past zero the clock keeps counting, into negative numbers.
	sim->setClock(ClockChange{.remainingMs = 50, .running = true});
	spinFor(150);
	const QJsonObject over = http->live();
	// 50 ms left and at least 150 ms of waiting give -100 or lower, hence the limit of -99.
	EXPECT_LT(over.value("remainingMs").toInteger(), -99);
	EXPECT_EQ(over.value("status").toString(), "running");
}

TEST_F(SimTest, DemoShowMatchesTheStateDocument)
{
	const QJsonObject state = http->state();
	const QJsonObject live = state.value("live").toObject();
	EXPECT_EQ(live.value("status").toString(), "running");
	EXPECT_EQ(live.value("warningAtMs").toInteger(), 60000);
	EXPECT_EQ(live.value("criticalAtMs").toInteger(), 15000);
	EXPECT_EQ(live.value("durationMs").toInteger(), 300000);
	EXPECT_TRUE(state.value("schedule").toObject().value("overUnder").isString());
	EXPECT_TRUE(state.value("messages").isArray());

	const QJsonArray segments = state.value("segments").toArray();
	// An assertion and not an expectation, because segments[0] is read below.
	ASSERT_EQ(segments.size(), 5);
	QStringList titles;
	int liveCount = 0;
	for (const QJsonValue &segment : segments) {
		titles << segment["title"].toString();
		EXPECT_TRUE(segment["id"].isString());
		liveCount += segment["live"].toBool() ? 1 : 0;
	}
	EXPECT_EQ(titles, QStringList({"Welcome", "Keynote", "Panel: Live Production", "Q&A", "Closing"}));
	EXPECT_EQ(liveCount, 1);
	EXPECT_TRUE(segments[0]["live"].toBool());
}

// Reads the flag in the segment list, not the segmentId in the live object. With no segment live
// the result is a null string, which equals none of the ids the tests compare with.
QString liveSegmentId(const QJsonObject &state)
{
	for (const QJsonValue &segment : state.value("segments").toArray()) {
		if (segment["live"].toBool()) {
			return segment["id"].toString();
		}
	}
	return {};
}

// Each case starts from the demo show, applies its clock change, posts its commands in order and
// checks the state that results. Cases do not build on one another.
TEST_F(SimTest, EachCommandShowsInTheNextState)
{
	struct Command {
		QString path;
		QByteArray body;
	};
	struct Case {
		const char *name;
		// An empty change leaves the demo clock as reset() set it, running; the toggle and pause
		// cases rely on that.
		ClockChange clock;
		QList<Command> commands;
		std::function<void(const QJsonObject &state)> check;
	};
	const auto status = [](const QJsonObject &state) {
		return state["live"]["status"].toString();
	};
	const auto remaining = [](const QJsonObject &state) {
		return state.value("live")["remainingMs"].toInteger();
	};
	// Stands still at 100000 ms, so a change is visible to the millisecond: plus a minute must
	// give exactly 160000.
	const ClockChange paused{.remainingMs = 100000, .running = false};

	// Five commands are used for the end of the rundown: from s1 the fourth reaches s5, and the
	// fifth has nowhere to go yet is still answered with ok.
	const QList<Case> cases = {
		{"toggle pauses a running clock",
		 {},
		 {{"/api/timer/toggle", "{}"}},
		 [&](const QJsonObject &s) { EXPECT_EQ(status(s), "paused"); }},
		{"toggle runs a paused clock",
		 paused,
		 {{"/api/timer/toggle", "{}"}},
		 [&](const QJsonObject &s) { EXPECT_EQ(status(s), "running"); }},
		{"start runs a stopped clock",
		 {.status = "stopped"},
		 {{"/api/timer/start", "{}"}},
		 [&](const QJsonObject &s) { EXPECT_EQ(status(s), "running"); }},
		{"pause pauses a running clock",
		 {},
		 {{"/api/timer/pause", "{}"}},
		 [&](const QJsonObject &s) { EXPECT_EQ(status(s), "paused"); }},
		{"pause leaves a stopped clock stopped",
		 {.status = "stopped"},
		 {{"/api/timer/pause", "{}"}},
		 [&](const QJsonObject &s) { EXPECT_EQ(status(s), "stopped"); }},
		{"next moves on air and restarts the clock with that segment's duration",
		 {},
		 {{"/api/next", "{}"}},
		 [&](const QJsonObject &s) {
			 EXPECT_EQ(liveSegmentId(s), "s2");
			 EXPECT_EQ(status(s), "running");
			 EXPECT_EQ(s["live"]["durationMs"].toInteger(), 20 * 60000);
			 // The clock has run since the command, so the value lies just below 1200000 ms. The
			 // minute of slack allows for a slow machine and still rules out the 300000 ms of the
			 // first segment.
			 EXPECT_LE(remaining(s), 20 * 60000);
			 EXPECT_GT(remaining(s), 19 * 60000);
		 }},
		{"next keeps a paused clock paused",
		 paused,
		 {{"/api/next", "{}"}},
		 [&](const QJsonObject &s) {
			 // The clock takes over the new segment's length without starting, so here the full
			 // 1200000 ms can be compared exactly.
			 EXPECT_EQ(status(s), "paused");
			 EXPECT_EQ(remaining(s), 20 * 60000);
		 }},
		{"prev goes back one segment",
		 paused,
		 {{"/api/next", "{}"}, {"/api/next", "{}"}, {"/api/prev", "{}"}},
		 [&](const QJsonObject &s) {
			 // From s1, two steps forward reach s3 and one back ends on s2.
			 EXPECT_EQ(liveSegmentId(s), "s2");
			 EXPECT_EQ(remaining(s), 20 * 60000);
		 }},
		{"prev on the first segment changes nothing",
		 paused,
		 {{"/api/prev", "{}"}},
		 [&](const QJsonObject &s) {
			 EXPECT_EQ(liveSegmentId(s), "s1");
			 EXPECT_EQ(remaining(s), 100000);
		 }},
		{"next on the last segment changes nothing", paused, QList<Command>(5, {"/api/next", "{}"}),
		 [&](const QJsonObject &s) { EXPECT_EQ(liveSegmentId(s), "s5"); }},
		{"flash counts",
		 {},
		 {{"/api/flash", "{}"}, {"/api/flash", "{}"}},
		 [&](const QJsonObject &s) { EXPECT_EQ(s["live"]["flashCount"].toInt(), 2); }},
		{"plus a minute",
		 paused,
		 {{"/api/timer/adjust", R"({"args":{"deltaMs":60000}})"}},
		 [&](const QJsonObject &s) { EXPECT_EQ(remaining(s), 160000); }},
		{"minus a minute, past zero",
		 {.remainingMs = 30000, .running = false},
		 {{"/api/timer/adjust", R"({"args":{"deltaMs":-60000}})"}},
		 [&](const QJsonObject &s) { EXPECT_EQ(remaining(s), -30000); }},
		{"messages get new ids and trimmed text",
		 {},
		 {{"/api/message", R"({"args":{"text":"  Wrap up  "}})"},
		  {"/api/message", R"({"args":{"text":"Mic 2"}})"}},
		 [&](const QJsonObject &s) {
			 // Comparing the whole array also pins the order of the messages and rules out further
			 // fields.
			 EXPECT_EQ(s["messages"].toArray(), QJsonArray({QJsonObject{{"id", "m1"}, {"text", "Wrap up"}},
									QJsonObject{{"id", "m2"}, {"text", "Mic 2"}}}));
		 }},
		{"hide removes only that message",
		 {},
		 {{"/api/message", R"({"args":{"text":"one"}})"},
		  {"/api/message", R"({"args":{"text":"two"}})"},
		  {"/api/message/hide", R"({"args":{"messageId":"m1"}})"},
		  {"/api/message/hide", R"({"args":{"messageId":"m9"}})"}},
		 [&](const QJsonObject &s) {
			 // The second hide names m9, which does not exist. It must still answer 200, because
			 // the loop below expects that of every command, and it must leave m2 alone.
			 EXPECT_EQ(s["messages"].toArray(), QJsonArray({QJsonObject{{"id", "m2"}, {"text", "two"}}}));
		 }},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Clears counters, messages and the segment on air as well as the clock. Without it the
		// flash count would carry over and a case could not expect its first message to be m1.
		sim->reset();
		sim->setClock(c.clock);
		for (const Command &command : c.commands) {
			const Answer answer = http->post(command.path, command.body);
			EXPECT_EQ(answer.status, 200) << command.path.toStdString();
			EXPECT_EQ(answer.body, R"({"ok":true})");
		}
		c.check(http->state());
	}
}

// An unusable body gets 400, an unknown path 404 and a known path with the wrong method 405. A
// refusal carries a JSON object with a non-empty error text.
TEST_F(SimTest, MalformedCommandsAreRefusedWithoutEffect)
{
	struct Case {
		QByteArray method;
		QString path;
		QByteArray body;
		int status;
	};
	// The adjust cases pin the type of deltaMs: missing, a string and a fraction such as 1.5 are
	// all refused. A text of nothing but spaces counts as no message.
	const QList<Case> cases = {
		{"POST", "/api/flash", "", 400},
		{"POST", "/api/flash", "not json", 400},
		{"POST", "/api/flash", "[]", 400},
		{"POST", "/api/timer/adjust", "{}", 400},
		{"POST", "/api/timer/adjust", R"({"args":{"deltaMs":"60000"}})", 400},
		{"POST", "/api/timer/adjust", R"({"args":{"deltaMs":1.5}})", 400},
		{"POST", "/api/message", R"({"args":{"text":"   "}})", 400},
		{"POST", "/api/message", R"({"args":{"text":7}})", 400},
		{"POST", "/api/message/hide", R"({"args":{"messageId":1}})", 400},
		{"POST", "/api/bogus", "{}", 404},
		{"GET", "/api/next", "", 405},
		{"POST", "/api/state", "{}", 405},
	};
	// With a running clock, remainingMs would differ between two states; paused, the whole
	// documents can be compared at the end.
	sim->setClock(ClockChange{.remainingMs = 100000, .running = false});
	const QJsonObject before = http->state();
	for (const Case &c : cases) {
		SCOPED_TRACE((c.method + " " + c.path.toUtf8() + " " + c.body).toStdString());
		const Answer answer = Http::collect(http->send(c.method, c.path, c.body));
		EXPECT_EQ(answer.status, c.status);
		EXPECT_FALSE(answer.json().value("error").toString().isEmpty()) << answer.body.toStdString();
	}
	// One comparison covers all the cases: a single flash, message or step that got through would
	// change the document.
	EXPECT_EQ(http->state(), before);
}

TEST_F(SimTest, KeysDecideWhoMayWatchAndWhoMayRunTheClock)
{
	struct Case {
		const char *name;
		QByteArray method;
		QString path;
		QByteArray authorization;
		int status;
		// An empty array here means the body is not compared, not that it must be empty.
		QByteArray body; // exact, when given
	};
	const QList<Case> cases = {
		{"no key", "GET", "/api/state", noAuth, 401, R"({"error":"unknown key"})"},
		{"unknown key", "GET", "/api/state", "Bearer nope", 401, R"({"error":"unknown key"})"},
		{"key without the scheme", "GET", "/api/state", "demo-operator-key", 401, R"({"error":"unknown key"})"},
		{"empty bearer", "POST", "/api/flash", "Bearer ", 401, R"({"error":"unknown key"})"},
		{"viewer watches", "GET", "/api/state", viewerAuth, 200, {}},
		{"viewer may not run", "POST", "/api/flash", viewerAuth, 403,
		 R"({"error":"This key may only watch the clock."})"},
		{"viewer may not message", "POST", "/api/message", viewerAuth, 403,
		 R"({"error":"This key may only watch the clock."})"},
		{"operator runs", "POST", "/api/flash", operatorAuth, 200, R"({"ok":true})"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// All posts carry a valid message text, so the 403 for a viewer comes from the key and not
		// from a malformed body. Flash accepts the surplus argument.
		const QByteArray body = c.method == "POST" ? R"({"args":{"text":"x"}})" : "";
		const Answer answer = Http::collect(http->send(c.method, c.path, body, c.authorization));
		EXPECT_EQ(answer.status, c.status);
		if (!c.body.isEmpty()) {
			EXPECT_EQ(answer.body, c.body);
		}
	}
	// Only the operator's flash and no message got through.
	const QJsonObject state = http->state();
	// Exactly one: the refused flashes for the empty bearer and for the viewer must not have
	// counted.
	EXPECT_EQ(state["live"]["flashCount"].toInt(), 1);
	EXPECT_TRUE(state["messages"].toArray().isEmpty());

	// The new key replaces the old one at once. It holds a space and an ampersand because both
	// must be escaped in the link, where a bare ampersand would end the token.
	sim->setOperatorKey("k 1&x");
	EXPECT_EQ(http->get("/api/state").status, 401);
	EXPECT_EQ(http->get("/api/state", "Bearer k 1&x").status, 200);
	EXPECT_EQ(sim->operatorLink(), QString("http://127.0.0.1:%1/remote.html?token=k%201%26x").arg(sim->port()));
}

TEST_F(SimTest, RecordsEveryApiRequestAsItArrived)
{
	EXPECT_EQ(http->get("/_sim/health", noAuth).body, "ok");
	EXPECT_EQ(http->post("/api/message?draft=1", R"({"args":{"text":"hi"}})").status, 200);
	EXPECT_EQ(http->get("/api/state", "Bearer wrong").status, 401);

	// Two of the three requests so far: the health check went to the admin interface, while the
	// wrong key was recorded although it was refused.
	const QList<qel::sim::Recorded> recorded = sim->requests();
	ASSERT_EQ(recorded.size(), 2) << "admin requests are not recorded, refused ones are";
	const qel::sim::Recorded &post = recorded[0];
	EXPECT_EQ(post.method, "POST");
	EXPECT_EQ(post.path, "/api/message");
	EXPECT_EQ(post.query, "draft=1");
	EXPECT_EQ(post.body, R"({"args":{"text":"hi"}})");
	// Asked for in another case than it was sent, since header names do not depend on case.
	EXPECT_EQ(post.header("AUTHORIZATION"), operatorAuth);
	EXPECT_EQ(post.header("X-Qel-Client"), "qel-for-obs/1.0.1");
	EXPECT_EQ(post.header("content-type"), "application/json");
	EXPECT_TRUE(post.header("x-absent").isEmpty());
	EXPECT_EQ(recorded[1].method, "GET");
	EXPECT_EQ(recorded[1].header("authorization"), "Bearer wrong");
	// Equal times are allowed, because both requests can arrive within the same millisecond.
	EXPECT_LE(post.atMs, recorded[1].atMs);

	// The admin view of the same log, as scripts read it.
	const QJsonArray list = QJsonDocument::fromJson(http->get("/_sim/requests", noAuth).body).array();
	ASSERT_EQ(list.size(), 2);
	const QJsonObject first = list[0].toObject();
	EXPECT_EQ(first["method"].toString(), "POST");
	EXPECT_EQ(first["path"].toString(), "/api/message");
	EXPECT_EQ(first["query"].toString(), "draft=1");
	EXPECT_EQ(first["body"].toString(), R"({"args":{"text":"hi"}})");
	EXPECT_EQ(first["atMs"].toInteger(), post.atMs);
	bool sawClient = false;
	// Headers come as name and value pairs. The name is compared without regard to case, as it
	// need not arrive in the spelling the client used.
	for (const QJsonValue &header : first["headers"].toArray()) {
		ASSERT_EQ(header.toArray().size(), 2);
		if (header[0].toString().compare("x-qel-client", Qt::CaseInsensitive) == 0) {
			sawClient = header[1].toString() == "qel-for-obs/1.0.1";
		}
	}
	EXPECT_TRUE(sawClient);

	EXPECT_EQ(http->post("/_sim/requests/clear", "", noAuth).status, 200);
	EXPECT_TRUE(sim->requests().isEmpty());
}

// Each case sets one fault through the admin interface, sends one request and checks the status
// and body that come back.
TEST_F(SimTest, FixedAnswerFaultsReplaceTheAnswer)
{
	struct Case {
		const char *name;
		QByteArray fault;
		QByteArray method;
		QString path;
		int status;
		std::function<void(const QByteArray &body)> check;
		// Defaulted so that a case need give a key just when it departs from the operator's.
		QByteArray authorization = operatorAuth;
	};
	// Requires the parser to report an error; an empty object from the parser alone would not tell
	// garbage from a valid "{}".
	const auto isNotJson = [](const QByteArray &body) {
		QJsonParseError error;
		QJsonDocument::fromJson(body, &error);
		EXPECT_NE(error.error, QJsonParseError::NoError) << body.toStdString();
	};
	// Five segments mean that the ordinary demo state came through the fault untouched.
	const auto isDemoState = [](const QByteArray &body) {
		EXPECT_EQ(QJsonDocument::fromJson(body)["segments"].toArray().size(), 5);
	};
	const auto isOk = [](const QByteArray &body) {
		EXPECT_EQ(body, R"({"ok":true})");
	};
	const QList<Case> cases = {
		{"status with a raw body", R"({"mode":"status","status":500,"body":"boom"})", "GET", "/api/state", 500,
		 [](const QByteArray &body) { EXPECT_EQ(body, "boom"); }},
		{"status 403 with a JSON body", R"({"mode":"status","status":403,"body":"{\"error\":\"Custom.\"}"})",
		 "POST", "/api/flash", 403, [](const QByteArray &body) { EXPECT_EQ(body, R"({"error":"Custom."})"); }},
		{"garbage", R"({"mode":"garbage"})", "GET", "/api/state", 200, isNotJson},
		{"wrong types", R"({"mode":"wrong-types"})", "GET", "/api/state", 200,
		 [](const QByteArray &body) {
			 const QJsonDocument document = QJsonDocument::fromJson(body);
			 // The assertion leaves just this lambda; the other cases still run.
			 ASSERT_TRUE(document.isObject());
			 const QJsonValue live = document["live"];
			 // A missing value would pass these checks too. What matters is that no field the
			 // client reads has the type it expects.
			 EXPECT_FALSE(live["status"].isString());
			 EXPECT_FALSE(live["remainingMs"].isDouble());
			 EXPECT_FALSE(live["warningAtMs"].isDouble());
			 EXPECT_FALSE(live["criticalAtMs"].isDouble());
			 EXPECT_FALSE(document["schedule"]["overUnder"].isString());
			 EXPECT_FALSE(document["messages"].isArray());
			 for (const QJsonValue &segment : document["segments"].toArray()) {
				 // It is enough that one of the three fields has the wrong type in each segment.
				 EXPECT_FALSE(segment["id"].isString() && segment["title"].isString() &&
					      segment["live"].isBool());
			 }
		 }},
		{"a fault answers before the key is looked at", R"({"mode":"garbage"})", "GET", "/api/state", 200,
		 isNotJson, noAuth},
		{"state-only fault spares commands", R"({"mode":"garbage","paths":"state"})", "POST", "/api/flash", 200,
		 isOk},
		{"command-only fault spares the state", R"({"mode":"status","status":502,"paths":"commands"})", "GET",
		 "/api/state", 200, isDemoState},
		{"command-only fault hits commands", R"({"mode":"status","status":502,"paths":"commands"})", "POST",
		 "/api/next", 502, [](const QByteArray &) {}},
		{"none clears it", R"({"mode":"none"})", "GET", "/api/state", 200, isDemoState},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		sim->reset();
		// Sent without a key: the admin interface asks for none, and a fault does not hinder it.
		ASSERT_EQ(http->post("/_sim/fault", c.fault, noAuth).status, 200);
		const Answer answer = Http::collect(http->send(c.method, c.path, "{}", c.authorization));
		EXPECT_EQ(answer.status, c.status);
		c.check(answer.body);
	}
	// A faulted command did not happen.
	EXPECT_EQ(liveSegmentId(http->state()), "s1");

	// What a fault needs: an object with a known mode, a delay with a length that is not negative,
	// a status in range (99 is not) and, if paths are given, a known name for them.
	for (const QByteArray bad : {R"({"mode":"explode"})", R"({"mode":"delay"})", R"({"mode":"delay","ms":-1})",
				     R"({"mode":"status","status":99})", R"({"mode":"hang","paths":"some"})", "[]"}) {
		EXPECT_EQ(http->post("/_sim/fault", bad, noAuth).status, 400) << bad.toStdString();
	}
}

TEST_F(SimTest, DelayedAnswerComesLaterWithoutHoldingOthersUp)
{
	// Limited to the state, so the flash below is answered at once while the state waits. Two
	// seconds leave room for that even on a slow machine.
	ASSERT_EQ(http->post("/_sim/fault", R"({"mode":"delay","ms":2000,"paths":"state"})", noAuth).status, 200);

	QElapsedTimer waited;
	waited.start();
	QNetworkReply *delayed = http->send("GET", "/api/state");
	// Makes sure the state request has arrived before the flash is sent; otherwise the order of
	// the two would be open. The fault command is not counted, being an admin request.
	ASSERT_TRUE(spinUntil([&] { return sim->requests().size() == 1; })) << "recorded when it arrives";
	EXPECT_FALSE(delayed->isFinished());

	// A command sent afterwards is answered first, and its effect shows in the delayed state.
	EXPECT_EQ(http->post("/api/flash", "{}").status, 200);
	EXPECT_FALSE(delayed->isFinished());

	const Answer answer = Http::collect(delayed);
	EXPECT_GE(waited.elapsed(), 2000);
	EXPECT_EQ(answer.status, 200);
	// The flash came after the request but before its answer, so a count of 1 shows that the state
	// is built when the delay ends, not when the request arrives.
	EXPECT_EQ(answer.json().value("live")["flashCount"].toInt(), 1);

	// A client that gave up before the delayed answer leaves the simulator serving.
	ASSERT_EQ(http->post("/_sim/fault", R"({"mode":"delay","ms":300})", noAuth).status, 200);
	EXPECT_EQ(Http::collect(http->send("GET", "/api/state", {}, operatorAuth, 50)).error,
		  QNetworkReply::TimeoutError);
	// The client left after 50 ms, so 400 ms more take the test past the 300 ms at which the
	// simulator turns to a request whose client is gone.
	spinFor(400);
	// The delay is still set, so this answer too takes its 300 ms, well within the limit of
	// collect().
	EXPECT_EQ(http->get("/api/state").status, 200);
}

TEST_F(SimTest, HungRequestIsNeverAnsweredAndEndsWithTheSimulator)
{
	ASSERT_EQ(http->post("/_sim/fault", R"({"mode":"hang","paths":"state"})", noAuth).status, 200);

	// The client gives up on its own; meanwhile everything else is served.
	QNetworkReply *hung = http->send("GET", "/api/state", {}, operatorAuth, 300);
	ASSERT_TRUE(spinUntil([&] { return sim->requests().size() == 1; }));
	EXPECT_EQ(http->get("/_sim/health", noAuth).body, "ok");
	EXPECT_EQ(http->post("/api/flash", "{}").status, 200);
	const Answer timedOut = Http::collect(hung);
	// True because the client's own 300 ms timeout ended the request, long before collect() would
	// have aborted it.
	EXPECT_TRUE(timedOut.finished);
	EXPECT_EQ(timedOut.status, 0);
	EXPECT_EQ(timedOut.error, QNetworkReply::TimeoutError);

	// Destroying the simulator with a request still hanging closes the connection.
	QNetworkReply *pending = http->send("GET", "/api/state");
	// The third record: the first state request, the flash and this one. The health check does not
	// count.
	ASSERT_TRUE(spinUntil([&] { return sim->requests().size() == 3; }));
	// Gives an unwanted answer time to show before the reply is checked as still open.
	spinFor(50);
	EXPECT_FALSE(pending->isFinished());
	// This is the smart pointer's reset(), which destroys the simulator; sim->reset() would merely
	// bring back the demo show.
	sim.reset();
	const Answer closed = Http::collect(pending);
	EXPECT_TRUE(closed.finished);
	EXPECT_EQ(closed.status, 0);
	// Which error it is stays open. It has to be one, so that a closed connection is not taken for
	// an answer.
	EXPECT_NE(closed.error, QNetworkReply::NoError);
}

TEST_F(SimTest, AdminInterfacePutsTheShowIntoAGivenState)
{
	const auto admin = [this](const QString &path, const QByteArray &body) {
		return http->post(path, body, noAuth).status;
	};

	EXPECT_EQ(admin("/_sim/clock",
			R"({"remainingMs":12000,"running":false,"warningAtMs":30000,"criticalAtMs":5000})"),
		  200);
	// Compares the whole object, so it also shows that what the request left out, such as the
	// duration and the segment on air, was kept.
	EXPECT_EQ(http->live(), (QJsonObject{{"status", "paused"},
					     {"remainingMs", 12000},
					     {"durationMs", 300000},
					     {"warningAtMs", 30000},
					     {"criticalAtMs", 5000},
					     {"flashCount", 0},
					     {"segmentId", "s1"}}));
	// A status on its own leaves the remaining time alone, as the 12000 below confirms.
	EXPECT_EQ(admin("/_sim/clock", R"({"status":"stopped"})"), 200);
	EXPECT_EQ(http->live().value("status").toString(), "stopped");
	EXPECT_EQ(http->live().value("remainingMs").toInteger(), 12000);
	EXPECT_EQ(admin("/_sim/clock", R"({"remainingMs":"12000"})"), 400);
	EXPECT_EQ(admin("/_sim/clock", R"({"running":1})"), 400);

	EXPECT_EQ(admin("/_sim/overunder", R"({"text":"+01:20"})"), 200);
	EXPECT_EQ(http->state().value("schedule")["overUnder"].toString(), "+01:20");
	EXPECT_EQ(admin("/_sim/overunder", R"({"text":5})"), 400);

	EXPECT_EQ(
		admin("/_sim/segments",
		      R"([{"id":"a","title":"A","live":false},{"id":"b","title":"B","live":true,"durationMs":90000}])"),
		200);
	// The duration given for b is not part of the state's segment list; it shows in the live
	// object instead.
	EXPECT_EQ(http->state().value("segments").toArray(),
		  QJsonArray({QJsonObject{{"id", "a"}, {"title", "A"}, {"live", false}},
			      QJsonObject{{"id", "b"}, {"title", "B"}, {"live", true}}}));
	EXPECT_EQ(http->live().value("durationMs").toInteger(), 90000) << "the live segment's duration";
	// Goes from b back to a. The clock was stopped above, so the full length can be compared
	// exactly.
	EXPECT_EQ(http->post("/api/prev", "{}").status, 200);
	EXPECT_EQ(http->live().value("remainingMs").toInteger(), 300000)
		<< "a segment without a duration gets five minutes";
	EXPECT_EQ(http->post("/api/next", "{}").status, 200);
	EXPECT_EQ(http->live().value("remainingMs").toInteger(), 90000);
	EXPECT_EQ(admin("/_sim/segments", R"({"id":"a"})"), 400);
	// An empty list is a valid rundown, unlike the bare object before it.
	EXPECT_EQ(admin("/_sim/segments", "[]"), 200);
	EXPECT_EQ(http->post("/api/next", "{}").status, 200) << "an empty rundown is not an error";
	EXPECT_TRUE(http->state().value("segments").toArray().isEmpty());

	ASSERT_EQ(admin("/_sim/fault", R"({"mode":"garbage"})"), 200);
	EXPECT_EQ(admin("/_sim/reset", ""), 200);
	const QJsonObject state = http->state();
	EXPECT_EQ(state["segments"].toArray().size(), 5) << "reset brings back the demo show and clears the fault";
	EXPECT_EQ(state["live"]["status"].toString(), "running");
	EXPECT_EQ(state["schedule"]["overUnder"].toString(), "on time");

	EXPECT_EQ(admin("/_sim/nothing", ""), 404);
	// The wrong method on an admin path gives 404, where the same mistake under /api gives 405.
	EXPECT_EQ(http->get("/_sim/reset", noAuth).status, 404);
}

// The demo that runs by itself: each segment's clock starts at the length
// given and, at zero, the simulator goes Next on its own, round from the last
// segment to the first; a paused clock holds the show where it is; an
// operator's Next and a reset keep the demo's length.
TEST_F(SimTest, TheDemoMovesThroughItsRundownByItself)
{
	constexpr qint64 segmentMs = 1500;
	// The client's first request pays for its own start-up: made before the
	// demo starts, it does not eat into the first segment.
	http->state();
	sim->setAdvance(segmentMs);
	QElapsedTimer answered;
	answered.start();
	QJsonObject state = http->state();
	// A busy machine may answer after the first segment has ended; the show
	// has then rightly moved on.
	if (answered.elapsed() < segmentMs / 2) {
		EXPECT_EQ(liveSegmentId(state), "s1");
	}
	// Holds whichever segment is on air by now, since the demo gives all of them the same length.
	EXPECT_LE(state.value("live")["remainingMs"].toInteger(), segmentMs);
	EXPECT_GT(state.value("live")["remainingMs"].toInteger(), 0);

	// Each in its turn, never one skipped: the state is read far more often
	// than a segment lasts. The last is followed by the first, and no answer
	// shows a segment running over: the demo moves on when it ends.
	QStringList seen{"s1"};
	qint64 leastRemaining = segmentMs;
	// Seven entries take six moves, about 9000 ms. The limit of 20500 ms leaves the rest for a
	// slow machine.
	ASSERT_TRUE(spinUntil(
		[&] {
			const QJsonObject now = http->state();
			leastRemaining = std::min(leastRemaining, now.value("live")["remainingMs"].toInteger());
			const QString live = liveSegmentId(now);
			// Many reads fall within one segment, so an id is added just when it differs from the
			// last. Seven entries cover the full round of five and the step from s5 back to s1.
			if (live != seen.constLast()) {
				seen << live;
			}
			return seen.size() == 7;
		},
		7 * segmentMs + waitLimitMs))
		<< seen.join(' ').toStdString();
	EXPECT_EQ(seen, QStringList({"s1", "s2", "s3", "s4", "s5", "s1", "s2"}));
	EXPECT_GE(leastRemaining, 0);
	state = http->state();
	EXPECT_LE(state.value("live")["remainingMs"].toInteger(), segmentMs);

	// Paused, the show waits past the segment's length; running again, it goes on.
	ASSERT_EQ(http->post("/api/timer/pause", "{}").status, 200);
	// Read after the pause has been answered, so it is the segment the show stopped on, whichever
	// that is.
	const QString paused = liveSegmentId(http->state());
	// 2000 ms, longer than a whole segment, so a show that was not held would have moved on by
	// now.
	spinFor(int(segmentMs) + 500);
	EXPECT_EQ(liveSegmentId(http->state()), paused);
	ASSERT_EQ(http->post("/api/timer/start", "{}").status, 200);
	ASSERT_TRUE(spinUntil([&] { return liveSegmentId(http->state()) != paused; }, int(segmentMs) + waitLimitMs));

	// The operator's Next starts the next segment at the demo's length, and
	// a reset keeps the demo running.
	ASSERT_EQ(http->post("/api/next", "{}").status, 200);
	// The segment's own length in the demo rundown does not apply here: the length given to
	// setAdvance() takes its place.
	EXPECT_LE(http->live()["remainingMs"].toInteger(), segmentMs);
	sim->reset();
	EXPECT_EQ(liveSegmentId(http->state()), "s1");
	ASSERT_TRUE(spinUntil([&] { return liveSegmentId(http->state()) == "s2"; }, int(segmentMs) + waitLimitMs));

	// Off, the clock runs on past zero and the show stays where it is.
	sim->setAdvance(0);
	// Only the time is set, and the clock keeps running from the reset. After 600 ms it stands
	// near -500, where with advance on the show would have moved to s2.
	sim->setClock(ClockChange{.remainingMs = 100});
	spinFor(600);
	state = http->state();
	EXPECT_EQ(liveSegmentId(state), "s1");
	EXPECT_LT(state.value("live")["remainingMs"].toInteger(), 0);
}

// The executable as scripts start it: two lines on standard output, then it serves.
class SimProcess {
public:
	explicit SimProcess(const QStringList &arguments)
	{
		process.setProgram(QStringLiteral(QEL_SIM_BINARY));
		process.setArguments(arguments);
		// Does not wait for the start. A program that cannot be started shows up in readLines() as
		// a process that is not running.
		process.start();
	}
	// The simulator serves until it is stopped, so it is killed here, also when an assertion
	// leaves the test early. Waiting for its end keeps QProcess from being destroyed with a live
	// child.
	~SimProcess()
	{
		if (process.state() != QProcess::NotRunning) {
			process.kill();
			process.waitForFinished(waitLimitMs);
		}
	}

	// Can return fewer lines than asked for, when the process ends or the limit passes first, and
	// more if they came together. Callers check the size before they index.
	QStringList readLines(int count)
	{
		QStringList lines;
		spinUntil([&] {
			// Takes whole lines only; a half-written one stays in the buffer for the next tick.
			while (process.canReadLine()) {
				lines << QString::fromUtf8(process.readLine()).chopped(1);
			}
			// A process that has ended will print nothing further, so the wait need not run to its
			// limit.
			return lines.size() >= count || process.state() == QProcess::NotRunning;
		});
		return lines;
	}

	QProcess process;
};

TEST(SimExecutable, AnnouncesItsLinkAndServes)
{
	QTemporaryDir dir;
	ASSERT_TRUE(dir.isValid());
	const QString portFile = dir.filePath("port");
	// Port 0 lets the system choose a free port, so runs do not collide. The real number then has
	// to be read from the output.
	SimProcess sim({"--port", "0", "--port-file", portFile, "--key", "sesame", "--stopped", "--quiet"});
	const QStringList lines = sim.readLines(2);
	ASSERT_EQ(lines.size(), 2) << sim.process.readAllStandardError().toStdString();

	const QRegularExpressionMatch link =
		QRegularExpression(R"(^Operator link: http://127\.0\.0\.1:(\d+)/remote\.html\?token=sesame$)")
			.match(lines[0]);
	ASSERT_TRUE(link.hasMatch()) << lines[0].toStdString();
	const QString port = link.captured(1);
	EXPECT_EQ(lines[1], "Listening on 127.0.0.1:" + port);
	// Read without waiting once both lines have come, so the port file must be complete before the
	// program announces itself.
	QFile file(portFile);
	ASSERT_TRUE(file.open(QIODevice::ReadOnly));
	EXPECT_EQ(file.readAll(), port.toUtf8() + "\n");

	Http http(port.toUShort());
	const Answer state = http.get("/api/state", "Bearer sesame");
	EXPECT_EQ(state.status, 200);
	EXPECT_EQ(state.json().value("live")["status"].toString(), "stopped");
	// --key replaces the operator's key alone; the viewer's default key keeps working.
	EXPECT_EQ(http.get("/api/state", "Bearer demo-viewer-key").status, 200);

	// A second one on the same port says why it cannot start.
	SimProcess clash({"--port", port, "--quiet"});
	ASSERT_TRUE(clash.process.waitForFinished(waitLimitMs));
	EXPECT_EQ(clash.process.exitCode(), 1);
	EXPECT_TRUE(clash.process.readAllStandardOutput().isEmpty());
	EXPECT_TRUE(clash.process.readAllStandardError().contains("cannot listen"));

	// Above 65535, the highest port number. Exit code 2 marks a bad argument, while 1 above marks
	// a failure to listen.
	SimProcess badPort({"--port", "70000"});
	ASSERT_TRUE(badPort.process.waitForFinished(waitLimitMs));
	EXPECT_EQ(badPort.process.exitCode(), 2);
}

// `--advance SECONDS` runs the demo by itself; what is no length is refused.
TEST(SimExecutable, AdvanceRunsTheDemoByItself)
{
	// The option counts in seconds and the clock in milliseconds, so 1 must give segments of at
	// most 1000 ms.
	SimProcess sim({"--port", "0", "--advance", "1", "--quiet"});
	const QStringList lines = sim.readLines(2);
	ASSERT_EQ(lines.size(), 2) << sim.process.readAllStandardError().toStdString();
	const QRegularExpressionMatch listening =
		QRegularExpression(R"(^Listening on 127\.0\.0\.1:(\d+)$)").match(lines[1]);
	ASSERT_TRUE(listening.hasMatch()) << lines[1].toStdString();
	Http http(listening.captured(1).toUShort());
	EXPECT_LE(http.live()["remainingMs"].toInteger(), 1000);
	EXPECT_TRUE(spinUntil([&] { return liveSegmentId(http.state()) == "s2"; }, 1000 + waitLimitMs));

	// Zero, a negative number, a word and a number beyond the accepted range. Zero is refused here
	// although setAdvance(0) is how the tests above switch the demo off.
	for (const char *bad : {"0", "-5", "soon", "100000"}) {
		SimProcess refused({"--port", "0", "--advance", bad, "--quiet"});
		ASSERT_TRUE(refused.process.waitForFinished(waitLimitMs)) << bad;
		EXPECT_EQ(refused.process.exitCode(), 2) << bad;
		EXPECT_TRUE(refused.process.readAllStandardError().contains("--advance")) << bad;
	}
}

} // namespace

// A main of its own, because event loops, networking and QProcess need a QCoreApplication that
// exists before the first test and outlives the last.
int main(int argc, char **argv)
{
	QCoreApplication app(argc, argv);
	::testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
