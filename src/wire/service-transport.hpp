// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// Carries requests to the service with libcurl on the transport's thread
// (docs/architecture.md, "Threads" and "Roads"), so that nothing a peer does
// holds up the thread that gives the requests. The rules each transfer obeys
// are service-request's.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace qel {

struct ServiceRequest;
struct ServiceResult;

class ServiceTransport {
public:
	class Core;
	// Runs on the transport's thread; on the caller's, before start
	// returns, when no thread can be started.
	using Finished = std::function<void(ServiceResult &&)>;

	ServiceTransport();
	// Ends every transfer without a word and waits for the thread.
	~ServiceTransport();
	ServiceTransport(const ServiceTransport &) = delete;
	ServiceTransport &operator=(const ServiceTransport &) = delete;

	// Starts a transfer of request, given up at deadline; finished runs
	// once, unless it is cancelled first. A transfer that cannot be made (no
	// thread, no libcurl handle) fails as one that reached nobody.
	uint64_t start(ServiceRequest request, std::chrono::steady_clock::time_point deadline, Finished finished);
	std::weak_ptr<Core> core() const { return core_; }
	// Abandons a transfer, if the transport still exists; from any thread.
	static void cancel(const std::weak_ptr<Core> &core, uint64_t id);

private:
	std::shared_ptr<Core> core_;
};

} // namespace qel
