// SPDX-License-Identifier: GPL-2.0-or-later
// The transport when the machine refuses it what it needs: memory for
// libcurl's multi handle, or a thread (for the transport itself or for a
// name look-up). Every request then fails at once, as one that reached
// nobody; nothing escapes into the caller (a Qt slot, and so OBS); and the
// same transport serves again once the machine does.
#include "hostile-server.hpp"
#include "wait.hpp"
#include "wire/service-request.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <QCoreApplication>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

using qel::ServiceCall;
using qel::ServiceResult;
using qel::test::waitUntil;

namespace {

// libcurl's allocations, refused on demand: the way curl_multi_init fails.
std::atomic<bool> refuseMemory{false};

void *curlMalloc(size_t size)
{
	return refuseMemory ? nullptr : std::malloc(size);
}
void curlFree(void *block)
{
	std::free(block);
}
void *curlRealloc(void *block, size_t size)
{
	return refuseMemory ? nullptr : std::realloc(block, size);
}
char *curlStrdup(const char *text)
{
	return refuseMemory ? nullptr : strdup(text);
}
void *curlCalloc(size_t count, size_t size)
{
	return refuseMemory ? nullptr : std::calloc(count, size);
}

// New threads get a stack larger than the address space, so none can start:
// std::thread throws std::system_error, as it does when the system is out
// of threads or memory.
class RefusedThreads {
public:
	RefusedThreads()
	{
		pthread_getattr_default_np(&saved);
		pthread_attr_t huge;
		pthread_getattr_default_np(&huge);
		pthread_attr_setstacksize(&huge, size_t(1) << 48);
		pthread_setattr_default_np(&huge);
		pthread_attr_destroy(&huge);
	}
	~RefusedThreads()
	{
		pthread_setattr_default_np(&saved);
		pthread_attr_destroy(&saved);
	}

	static bool inForce()
	{
		try {
			std::thread([] {}).join();
			return false;
		} catch (const std::system_error &) {
			return true;
		}
	}

private:
	pthread_attr_t saved;
};

class TransportFaults : public testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(service.listen());
		qel::test::Behaviour answer;
		answer.body = qel::test::stateOfSize(300);
		service.setBehaviour(answer);
	}

	qel::LinkSettings settings(const char *host) const { return {host, service.port(), "key"}; }

	// Starts one state request through a ServiceCall, as the client does;
	// its result lands in results.
	void call(qel::ServiceTransport &transport, const char *host)
	{
		new ServiceCall(transport, qel::buildServiceRequest(settings(host), QStringLiteral("/api/state")),
				[this](const ServiceResult &result) { results.push_back(result); });
	}

	std::string failureText(size_t i, const char *host) const
	{
		return i < results.size() ? qel::describeFailure(results[i], settings(host)) : "(no result)";
	}

	qel::test::HostileServer service;
	std::vector<ServiceResult> results;
};

} // namespace

TEST_F(TransportFaults, NoMultiHandleFailsEveryRequestAtOnce)
{
	qel::ServiceTransport transport;
	std::mutex lock;
	std::vector<ServiceResult> ended;
	const auto start = [&] {
		transport.start(qel::buildServiceRequest(settings("127.0.0.1"), QStringLiteral("/api/state")),
				std::chrono::steady_clock::now() + std::chrono::milliseconds(qel::requestDeadlineMs),
				[&](ServiceResult &&result) {
					std::lock_guard<std::mutex> guard(lock);
					ended.push_back(std::move(result));
				});
	};
	const auto count = [&] {
		std::lock_guard<std::mutex> guard(lock);
		return ended.size();
	};

	refuseMemory = true;
	for (int i = 0; i < 3; ++i) {
		start();
	}
	// The transport itself reports each one; none waits for a deadline of
	// the caller's.
	EXPECT_TRUE(waitUntil([&] { return count() == 3; }, 10000)) << count();
	refuseMemory = false;
	{
		std::lock_guard<std::mutex> guard(lock);
		for (const ServiceResult &result : ended) {
			EXPECT_EQ(result.ending, ServiceResult::Ending::NoAnswer);
			EXPECT_EQ(qel::describeFailure(result, settings("127.0.0.1")),
				  "Cannot reach QEL at 127.0.0.1:" + std::to_string(service.port()) + ".");
		}
	}
	EXPECT_TRUE(service.requests().isEmpty());

	// Once libcurl has its memory again, the same transport serves.
	start();
	ASSERT_TRUE(waitUntil([&] { return count() == 4; }, 10000));
	std::lock_guard<std::mutex> guard(lock);
	EXPECT_TRUE(ended.back().succeeded());
}

TEST_F(TransportFaults, NoThreadFailsTheRequestAndNothingEscapes)
{
	qel::ServiceTransport transport;
	{
		RefusedThreads refused;
		if (!RefusedThreads::inForce()) {
			GTEST_SKIP() << "this build starts threads whatever their stack size";
		}
		// The transport's own thread: the caller is a Qt slot in OBS, where
		// an exception would end the program.
		EXPECT_NO_THROW(call(transport, "127.0.0.1"));
		ASSERT_TRUE(waitUntil([&] { return results.size() == 1; }, 10000));
	}
	EXPECT_EQ(failureText(0, "127.0.0.1"), "Cannot reach QEL at 127.0.0.1:" + std::to_string(service.port()) + ".");

	// Now it runs; a name's look-up is the next thread it needs.
	call(transport, "127.0.0.1");
	ASSERT_TRUE(waitUntil([&] { return results.size() == 2; }, 10000));
	EXPECT_TRUE(results[1].succeeded());
	{
		RefusedThreads refused;
		EXPECT_NO_THROW(call(transport, "localhost"));
		ASSERT_TRUE(waitUntil([&] { return results.size() == 3; }, 10000));
	}
	EXPECT_EQ(failureText(2, "localhost"), "Cannot reach QEL at localhost:" + std::to_string(service.port()) + ".");

	// Threads to be had again: the name is looked up (the hosts file knows
	// it) and the request goes through.
	call(transport, "localhost");
	ASSERT_TRUE(waitUntil([&] { return results.size() == 4; }, 10000));
	EXPECT_TRUE(results[3].succeeded()) << failureText(3, "localhost");
}

int main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	// Before any other call of libcurl's, whoever makes it.
	if (curl_global_init_mem(CURL_GLOBAL_DEFAULT, curlMalloc, curlFree, curlRealloc, curlStrdup, curlCalloc) !=
	    CURLE_OK) {
		return 2;
	}
	QCoreApplication app(argc, argv);
	return RUN_ALL_TESTS();
}
