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
#include <memory>
#include <vector>

using qel::ServiceCall;
using qel::ServiceResult;
using qel::test::runFor;
using qel::test::waitUntil;

TEST(Transport, EveryCallEndsOnceOrNotAtAllHoweverItIsLeft)
{
	qel::test::HostileServer service;
	ASSERT_TRUE(service.listen());
	qel::test::Behaviour answer;
	answer.body = qel::test::stateOfSize(300);
	service.setBehaviour(answer);
	// Replies come back in any order and at any moment of the owner's work.
	service.setRandomDelay(5);
	const qel::ServiceRequest request =
		qel::buildServiceRequest({"127.0.0.1", service.port(), "key"}, QStringLiteral("/api/state"));

	enum class Left { Alone, Cancelled, Deleted };
	struct Record {
		Left left = Left::Alone;
		int done = 0;
		bool succeeded = false;
		bool onOwnerThread = true;
		bool goneBeforeDone = false;
	};
	std::map<int, Record> records;
	auto transport = std::make_unique<qel::ServiceTransport>();
	const auto start = [&](int id, QObject *parent) {
		return new ServiceCall(
			*transport, request, ServiceCall::Method::Get, {}, qel::stateReplyLimit,
			[&records, id](const ServiceResult &result) {
				Record &record = records[id];
				++record.done;
				record.succeeded = result.succeeded();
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
	}
	ASSERT_TRUE(waitUntil(
		[&] {
			for (const auto &[id, record] : records) {
				if (record.left == Left::Alone && record.done == 0) {
					return false;
				}
			}
			return true;
		},
		20000));

	// Transfers still out when the transport goes: their calls, deleted with
	// their owner as the client's are, never report.
	auto owner = std::make_unique<QObject>();
	service.setRandomDelay(0);
	qel::test::Behaviour slow = answer;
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
			EXPECT_TRUE(record.succeeded);
		} else if (record.left == Left::Cancelled || record.goneBeforeDone) {
			EXPECT_EQ(record.done, 0);
		}
	}
	for (const int id : leftOut) {
		EXPECT_EQ(records[id].done, 0) << id;
	}
}
