// SPDX-License-Identifier: GPL-2.0-or-later
// The transport with the owner's thread and its own racing: a call's done
// runs once, on the owner's thread, unless the call was cancelled or deleted
// first, and never after; a transport destroyed with transfers out takes them
// along without a word. Run under ThreadSanitizer too.
#include "hostile-server.hpp"
#include "wait.hpp"
#include "wire/service-request.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <map>
#include <mutex>
#include <thread>
#include <memory>
#include <vector>

using qel::ServiceCall;
using qel::ServiceResult;
using qel::test::runFor;
using qel::test::waitUntil;

namespace {

// An answer with a small state.
qel::test::Behaviour smallState()
{
	qel::test::Behaviour answer;
	answer.body = qel::test::stateOfSize(300);
	return answer;
}

} // namespace

TEST(Transport, EveryCallEndsOnceOrNotAtAllHoweverItIsLeft)
{
	qel::test::HostileServer service;
	ASSERT_TRUE(service.listen());
	service.setBehaviour(smallState());
	// Replies come back in any order and at any moment of the owner's work.
	service.setRandomDelay(5);
	const qel::ServiceRequest request =
		qel::buildServiceRequest({"127.0.0.1", service.port(), "key"}, QStringLiteral("/api/state"));

	enum class Left { Alone, Cancelled, Deleted };
	struct Record {
		Left left = Left::Alone;
		int done = 0;
		bool succeeded = false;
		int ending = -1;
		int status = 0;
		bool onOwnerThread = true;
		bool goneBeforeDone = false;
	};
	std::map<int, Record> records;
	auto transport = std::make_unique<qel::ServiceTransport>();
	const auto start = [&](int id, QObject *parent) {
		return new ServiceCall(
			*transport, request,
			[&records, id](const ServiceResult &result) {
				Record &record = records[id];
				++record.done;
				record.succeeded = result.succeeded();
				record.ending = static_cast<int>(result.ending);
				record.status = result.status;
				record.onOwnerThread = QThread::currentThread() ==
						       QCoreApplication::instance()->thread();
			},
			parent);
	};

	int next = 0;
	for (int round = 0; round < 10; ++round) {
		std::vector<std::pair<int, QPointer<ServiceCall>>> toDelete;
		for (int i = 0; i < 30; ++i, ++next) {
			const Left left = static_cast<Left>(i % 3);
			records[next].left = left;
			ServiceCall *call = start(next, nullptr);
			if (left == Left::Cancelled) {
				call->cancel();
			} else if (left == Left::Deleted) {
				toDelete.emplace_back(next, call);
			}
		}
		runFor(2);
		for (auto &[id, call] : toDelete) {
			// A call that already ended has deleted itself.
			records[id].goneBeforeDone = !call.isNull() && records[id].done == 0;
			delete call.data();
		}
		// One round out at a time: each call keeps the product's 2 s
		// deadline, and ten rounds' worth at once on a busy machine under
		// ThreadSanitizer once kept later calls queued past it.
		ASSERT_TRUE(waitUntil(
			[&] {
				for (int id = next - 30; id < next; ++id) {
					if (records[id].left == Left::Alone && records[id].done == 0) {
						return false;
					}
				}
				return true;
			},
			20000));
	}

	// Transfers still out when the transport goes: their calls, deleted with
	// their owner as the client's are, never report.
	auto owner = std::make_unique<QObject>();
	service.setRandomDelay(0);
	qel::test::Behaviour slow = smallState();
	slow.delayMs = 300;
	service.setBehaviour(slow);
	std::vector<int> leftOut;
	for (int i = 0; i < 20; ++i, ++next) {
		start(next, owner.get());
		leftOut.push_back(next);
	}
	runFor(50);
	transport.reset();
	owner.reset();
	runFor(qel::requestDeadlineMs + 500);

	for (const auto &[id, record] : records) {
		SCOPED_TRACE(id);
		EXPECT_LE(record.done, 1);
		EXPECT_TRUE(record.onOwnerThread);
		if (record.left == Left::Alone) {
			EXPECT_EQ(record.done, 1);
			EXPECT_TRUE(record.succeeded) << "ending " << record.ending << ", status " << record.status;
		} else if (record.left == Left::Cancelled || record.goneBeforeDone) {
			EXPECT_EQ(record.done, 0);
		}
	}
	for (const int id : leftOut) {
		EXPECT_EQ(records[id].done, 0) << id;
	}
}

// The transport keeps its handles and connections from one request to the
// next: a state request may go on the connection of the one before, a
// command never does, and no request carries a header, a method or a body of
// one sent before it on the same handle. The service serves each connection
// on a thread of its own, so that thread tells the connections apart.
TEST(Transport, KeptHandlesAndConnectionsCarryNothingOver)
{
	qel::test::HostileServer service;
	ASSERT_TRUE(service.listen());
	service.setBehaviour(smallState());
	std::mutex lock;
	std::vector<std::thread::id> connectionOf;
	service.onRequest([&](const qel::test::HostileRequest &) {
		std::lock_guard<std::mutex> guard(lock);
		connectionOf.push_back(std::this_thread::get_id());
	});

	// With a key, or with no Authorization header at all.
	const auto state = [&](const char *key) {
		qel::ServiceRequest request = qel::buildServiceRequest({"127.0.0.1", service.port(), key ? key : ""},
								       QStringLiteral("/api/state"));
		if (!key) {
			request.headers.removeIf([](const auto &header) { return header.first == "Authorization"; });
		}
		return request;
	};
	const auto command = [&] {
		qel::ServiceRequest request =
			qel::buildServiceRequest({"127.0.0.1", service.port(), "key"}, QStringLiteral("/api/start"));
		request.setRawHeader("Content-Type", "application/json");
		request.method = qel::ServiceRequest::Method::Post;
		request.body = R"({"args":{}})";
		request.limit = qel::commandReplyLimit;
		return request;
	};
	// One after the other, as the client sends them.
	const std::vector<qel::ServiceRequest> sent = {state("key"), state("key"),   command(),     state(nullptr),
						       command(),    state("other"), state(nullptr)};
	qel::ServiceTransport transport;
	for (const qel::ServiceRequest &request : sent) {
		bool ended = false;
		new ServiceCall(transport, request, [&](const ServiceResult &result) {
			EXPECT_TRUE(result.succeeded());
			ended = true;
		});
		ASSERT_TRUE(waitUntil([&] { return ended; }, 10000));
	}

	const QList<qel::test::HostileRequest> received = service.requests();
	ASSERT_EQ(received.size(), qsizetype(sent.size()));
	std::lock_guard<std::mutex> guard(lock);
	for (size_t i = 0; i < sent.size(); ++i) {
		SCOPED_TRACE(i);
		const qel::test::HostileRequest &got = received[qsizetype(i)];
		const bool post = sent[i].method == qel::ServiceRequest::Method::Post;
		EXPECT_EQ(got.method, post ? "POST" : "GET");
		EXPECT_EQ(got.path, sent[i].url.path().toUtf8());
		EXPECT_EQ(got.body, post ? sent[i].body : QByteArray());
		EXPECT_EQ(got.header("Authorization"), sent[i].rawHeader("Authorization"));
		EXPECT_EQ(got.headers.size(), sent[i].headers.size() + (post ? 4 : 3))
			<< "its own, with Host, Accept, Accept-Encoding and a command's Content-Length";
		EXPECT_EQ(got.header("Content-Type"), post ? "application/json" : "");
		EXPECT_EQ(got.header("Content-Length").isEmpty(), !post);
		EXPECT_FALSE(got.header("Expect").contains("100"));
		if (post) {
			// A command opens a connection of its own: none before it had it.
			for (size_t earlier = 0; earlier < i; ++earlier) {
				EXPECT_NE(connectionOf[i], connectionOf[earlier]) << "on the connection of " << earlier;
			}
		}
	}
	// A state request after another goes on the same connection.
	EXPECT_EQ(connectionOf[1], connectionOf[0]);
}
