// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// Carries requests to the service with libcurl, on a thread of its own, so
// that nothing a peer does (an answer that never ends, a name server that
// never answers) holds up the thread that gives the requests; and since that
// thread only ever waits with a bound, destroying the transport returns at
// once. Host names are looked up apart (name-lookup), and libcurl is handed
// the addresses: it never starts a look-up of its own, which nothing could
// end. The rules each transfer obeys are service-request's.

#include <cstdint>
#include <functional>
#include <memory>

namespace qel {

struct ServiceTransfer;
struct ServiceResult;

class ServiceTransport {
public:
	class Core;
	// Runs on the transport's thread; on the caller's, before start
	// returns, when no thread can be started.
	using Finished = std::function<void(ServiceResult &&)>;

	ServiceTransport();
	// Ends every transfer without a word and waits for the thread, which
	// never blocks.
	~ServiceTransport();
	ServiceTransport(const ServiceTransport &) = delete;
	ServiceTransport &operator=(const ServiceTransport &) = delete;

	// Starts a transfer; finished runs once, unless it is cancelled first. A
	// transfer that cannot be made (no thread, no libcurl handle) fails as
	// one that reached nobody.
	uint64_t start(ServiceTransfer transfer, Finished finished);
	std::weak_ptr<Core> core() const { return core_; }
	// Abandons a transfer, if the transport still exists; from any thread.
	static void cancel(const std::weak_ptr<Core> &core, uint64_t id);

private:
	std::shared_ptr<Core> core_;
};

} // namespace qel
