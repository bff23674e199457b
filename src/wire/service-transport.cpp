// SPDX-License-Identifier: GPL-2.0-or-later
#include "wire/service-transport.hpp"

#include "wire/name-lookup.hpp"
#include "wire/service-request.hpp"

#include <curl/curl.h>

#if defined(__linux__)
#include <pthread.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace qel {

namespace {

// What a request's address and headers come to for libcurl, made once for
// each distinct request and shared by every transfer of it: the poll sends
// the same request twice a second.
struct Target {
	QUrl url;
	QList<QPair<QByteArray, QByteArray>> headers;
	bool post = false;
	QByteArray encodedUrl;
	std::string host; // as libcurl sees it in the URL
	int port = 80;
	curl_slist *headerList = nullptr;

	Target() = default;
	Target(const Target &) = delete;
	Target &operator=(const Target &) = delete;
	~Target() { curl_slist_free_all(headerList); }

	bool serves(const ServiceRequest &request, bool forPost) const
	{
		return post == forPost && url == request.url && headers == request.headers;
	}
};

std::shared_ptr<const Target> makeTarget(const ServiceRequest &request, bool post)
{
	auto target = std::make_shared<Target>();
	target->url = request.url;
	target->headers = request.headers;
	target->post = post;
	target->encodedUrl = request.url.toEncoded();
	target->host = request.url.host(QUrl::FullyEncoded).toStdString();
	target->port = request.url.port(80);
	for (const auto &[name, value] : request.headers) {
		target->headerList = curl_slist_append(target->headerList, (name + ": " + value).constData());
	}
	if (post) {
		// A small body goes with its head; no waiting for "100 Continue".
		target->headerList = curl_slist_append(target->headerList, "Expect:");
	}
	return target;
}

// The addresses of a host name, handed to libcurl, kept while they stay the same.
struct Resolve {
	std::string entry;
	curl_slist *list = nullptr;

	explicit Resolve(std::string line) : entry(std::move(line))
	{
		list = curl_slist_append(nullptr, entry.c_str());
	}
	Resolve(const Resolve &) = delete;
	Resolve &operator=(const Resolve &) = delete;
	~Resolve() { curl_slist_free_all(list); }
};

// One request in flight on the transport's thread.
struct Transfer {
	uint64_t id = 0;
	ServiceRequest request;
	std::chrono::steady_clock::time_point deadline;
	ServiceTransport::Finished finished;
	bool post = false;
	std::shared_ptr<const Target> target;
	std::shared_ptr<const Resolve> resolve;      // none for an address
	CURL *easy = nullptr;                        // while it runs; the transport's to keep or free
	std::chrono::steady_clock::time_point since; // when the transport took it in
	QUrl current;                                // where it is sent now, after any redirects
	QByteArray redirectedUrl;
	int redirects = 0;
	qint64 headBytes = 0;
	bool headPastLimit = false;
	bool bodyPastLimit = false;
	QByteArray received;

	Transfer() = default;
	Transfer(const Transfer &) = delete;
	Transfer &operator=(const Transfer &) = delete;
	~Transfer()
	{
		if (easy) {
			curl_easy_cleanup(easy);
		}
	}

	// How the transfer ended, as the rules read it; takes the body.
	ServiceResult result(int curlCode);
};

ServiceResult Transfer::result(int curlCode)
{
	using Ending = ServiceResult::Ending;
	ServiceResult result;
	long status = 0;
	if (easy) {
		curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
	}
	result.status = int(status);
	if (bodyPastLimit || curlCode == CURLE_FILESIZE_EXCEEDED) {
		result.ending = Ending::TooLarge;
		return result;
	}
	const bool complete = curlCode == CURLE_OK;
	// Without a final head there is no answer; a 2xx whose body broke off
	// brought no state. A refusal whose text broke off is still a refusal.
	if (headPastLimit || status < 200 || (!complete && (curlCode == CURLE_OPERATION_TIMEDOUT || status < 300))) {
		result.ending = Ending::NoAnswer;
		return result;
	}
	result.ending = Ending::Answered;
	result.body = std::move(received);
	return result;
}

// Keeps the body up to its cap; past it, the transfer ends.
size_t takeBody(char *data, size_t size, size_t count, void *user)
{
	auto *transfer = static_cast<Transfer *>(user);
	const size_t bytes = size * count;
	if (transfer->received.size() + qint64(bytes) > transfer->request.limit) {
		transfer->bodyPastLimit = true;
		return bytes == 0 ? 1 : 0;
	}
	transfer->received.append(data, qsizetype(bytes));
	return bytes;
}

// Counts every line of every head, interim ones included; past the cap, the
// transfer ends.
size_t countHead(char *, size_t size, size_t count, void *user)
{
	auto *transfer = static_cast<Transfer *>(user);
	const size_t bytes = size * count;
	transfer->headBytes += qint64(bytes);
	if (transfer->headBytes > headerLimit) {
		transfer->headPastLimit = true;
		return bytes == 0 ? 1 : 0;
	}
	return bytes;
}

long remainingMs(const Transfer &transfer)
{
	const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(transfer.deadline -
										std::chrono::steady_clock::now());
	return std::max<long>(1, long(left.count()));
}

// Points the handle at url (the target's own when redirected is null) with
// the transfer's method; false for a URL that cannot be sent at all.
bool aim(Transfer &transfer, const QUrl &url, const QByteArray *redirected)
{
	if (!url.isValid() || url.host().isEmpty()) {
		return false;
	}
	transfer.current = url;
	transfer.received.clear();
	if (redirected) {
		transfer.redirectedUrl = *redirected;
	}
	curl_easy_setopt(transfer.easy, CURLOPT_URL,
			 redirected ? transfer.redirectedUrl.constData() : transfer.target->encodedUrl.constData());
	if (transfer.post) {
		curl_easy_setopt(transfer.easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(transfer.request.body.size()));
		curl_easy_setopt(transfer.easy, CURLOPT_COPYPOSTFIELDS, transfer.request.body.constData());
	} else {
		curl_easy_setopt(transfer.easy, CURLOPT_HTTPGET, 1L);
	}
	curl_easy_setopt(transfer.easy, CURLOPT_TIMEOUT_MS, remainingMs(transfer));
	return true;
}

// A handle with the rules that hold for every transfer; a kept one has them already.
CURL *newHandle()
{
	CURL *easy = curl_easy_init();
	if (easy) {
		applyServiceRules(easy);
		curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, takeBody);
		curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, countHead);
	}
	return easy;
}

// Sets everything that belongs to this one transfer, so that a kept handle
// carries nothing of the transfer before: its headers, its addresses, its
// connection rule, its caps and its URL.
bool begin(Transfer &transfer, CURL *easy)
{
	transfer.easy = easy;
	curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.target->headerList);
	curl_easy_setopt(easy, CURLOPT_RESOLVE, transfer.resolve ? transfer.resolve->list : nullptr);
	// A command never goes on a connection kept from before: curl sends a
	// request again when such a connection closes without an answer, and a
	// command sent twice may be applied twice. A state request may.
	curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, transfer.post ? 1L : 0L);
	curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
	curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
	curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
	// A declared length past the cap need not be waited for.
	curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(transfer.request.limit));
	return aim(transfer, transfer.request.url, nullptr);
}

int statusOf(const Transfer &transfer)
{
	long status = 0;
	curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
	return int(status);
}

// Aims the transfer at the next address when the answer is a redirect that
// the rules follow.
bool redirect(Transfer &transfer, CURLcode code)
{
	if (code != CURLE_OK || transfer.redirects >= maxRedirects) {
		return false;
	}
	const int status = statusOf(transfer);
	char *location = nullptr;
	curl_easy_getinfo(transfer.easy, CURLINFO_REDIRECT_URL, &location);
	const std::optional<QUrl> next = followedRedirect(transfer.current, status, location);
	if (!next) {
		return false;
	}
	++transfer.redirects;
	if (redirectDropsBody(status, transfer.post)) {
		transfer.post = false;
	}
	const QByteArray encoded = next->toEncoded();
	return aim(transfer, *next, &encoded);
}

void deliver(Transfer &transfer, int code)
{
	transfer.finished(transfer.result(code));
}

// Handles kept for the next transfers: a poll then needs no new handle, and
// its connection stays with the multi handle's pool as before.
constexpr size_t keptHandles = 4;

} // namespace

class ServiceTransport::Core {
public:
	void run();

	std::mutex lock; // guards what follows
	std::deque<std::unique_ptr<Transfer>> incoming;
	std::vector<uint64_t> cancelled;
	bool stopping = false;
	CURLM *multi = nullptr; // while the thread serves with it
	// Wakes the thread while it has no multi handle to wait on.
	std::condition_variable work;
	std::thread thread;
	uint64_t nextId = 1;

private:
	void serve(CURLM *handles);
	void failAll();
};

// Without a multi handle nothing can be sent: every transfer fails at once,
// and the next ones try again.
void ServiceTransport::Core::failAll()
{
	std::deque<std::unique_ptr<Transfer>> failing;
	{
		std::lock_guard<std::mutex> guard(lock);
		failing.swap(incoming);
		cancelled.clear();
	}
	for (auto &transfer : failing) {
		deliver(*transfer, CURLE_FAILED_INIT);
	}
}

void ServiceTransport::Core::run()
{
#if defined(__linux__)
	pthread_setname_np(pthread_self(), "qel-transport");
#endif
	// Once per process, whichever transport comes first.
	static const bool curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
	(void)curlReady;
	while (true) {
		if (CURLM *const handles = curl_multi_init()) {
			serve(handles);
			curl_multi_cleanup(handles);
			return;
		}
		failAll();
		std::unique_lock<std::mutex> guard(lock);
		work.wait(guard, [this] { return stopping || !incoming.empty(); });
		if (stopping) {
			return;
		}
	}
}

void ServiceTransport::Core::serve(CURLM *handles)
{
	{
		std::lock_guard<std::mutex> guard(lock);
		multi = handles;
	}
	using Clock = std::chrono::steady_clock;
	std::map<uint64_t, std::unique_ptr<Transfer>> running;
	// Transfers whose host name is being looked up, in the order they came.
	std::vector<std::unique_ptr<Transfer>> waiting;
	// Handles of ended state requests, with the rules applied, for the next
	// transfers. One that carried a command is not kept: none of its body
	// or method can then reach a later request.
	std::vector<CURL *> idle;
	// The most recent distinct requests first.
	std::vector<std::shared_ptr<const Target>> targets;
	std::shared_ptr<const Resolve> lastResolve;
	// Goes before the multi handle: a look-up that ends later wakes nothing.
	auto names = std::make_unique<NameLookups>([handles] { curl_multi_wakeup(handles); });
	const auto targetFor = [&targets](const ServiceRequest &request, bool post) {
		const auto found = std::find_if(targets.begin(), targets.end(),
						[&](const auto &target) { return target->serves(request, post); });
		std::shared_ptr<const Target> target = found != targets.end() ? *found : makeTarget(request, post);
		if (found != targets.end()) {
			targets.erase(found);
		}
		targets.insert(targets.begin(), target);
		if (targets.size() > 8) {
			targets.pop_back();
		}
		return target;
	};
	const auto launch = [&](std::unique_ptr<Transfer> transfer) {
		CURL *easy = nullptr;
		if (!idle.empty()) {
			easy = idle.back();
			idle.pop_back();
		} else {
			easy = newHandle();
		}
		if (easy && begin(*transfer, easy) && curl_multi_add_handle(handles, easy) == CURLM_OK) {
			running.emplace(transfer->id, std::move(transfer));
		} else {
			deliver(*transfer, CURLE_FAILED_INIT);
		}
	};
	// The transfer's handle, once it has ended on the wire, for the next one.
	const auto keep = [&idle](Transfer &transfer) {
		if (!transfer.easy || transfer.request.method == ServiceRequest::Method::Post ||
		    idle.size() >= keptHandles) {
			return;
		}
		curl_easy_setopt(transfer.easy, CURLOPT_HTTPHEADER, nullptr);
		curl_easy_setopt(transfer.easy, CURLOPT_RESOLVE, nullptr);
		curl_easy_setopt(transfer.easy, CURLOPT_PRIVATE, nullptr);
		curl_easy_setopt(transfer.easy, CURLOPT_WRITEDATA, nullptr);
		curl_easy_setopt(transfer.easy, CURLOPT_HEADERDATA, nullptr);
		idle.push_back(transfer.easy);
		transfer.easy = nullptr;
	};
	while (true) {
		std::deque<std::unique_ptr<Transfer>> added;
		std::vector<uint64_t> gone;
		{
			std::lock_guard<std::mutex> guard(lock);
			if (stopping) {
				break;
			}
			added.swap(incoming);
			gone.swap(cancelled);
		}
		for (const uint64_t id : gone) {
			std::erase_if(added, [id](const auto &transfer) { return transfer->id == id; });
			std::erase_if(waiting, [id](const auto &transfer) { return transfer->id == id; });
			if (const auto it = running.find(id); it != running.end()) {
				// Broken off on the wire: its handle goes, with the connection.
				curl_multi_remove_handle(handles, it->second->easy);
				running.erase(it);
			}
		}
		const Clock::time_point now = Clock::now();
		for (auto &transfer : added) {
			transfer->since = now;
			transfer->post = transfer->request.method == ServiceRequest::Method::Post;
			transfer->target = targetFor(transfer->request, transfer->post);
			const std::string &host = transfer->target->host;
			if (host.empty() || isAddressLiteral(host)) {
				launch(std::move(transfer));
			} else {
				waiting.push_back(std::move(transfer));
			}
		}
		// A transfer waits for its name no longer than its deadline allows.
		long waitMs = 1000;
		for (auto it = waiting.begin(); it != waiting.end();) {
			Transfer &transfer = **it;
			const Target &target = *transfer.target;
			const NameLookups::Found found = names->find(target.host, transfer.since);
			if (found.state == NameLookups::Found::State::Known) {
				std::string entry = resolveEntry(target.host, target.port, found.addresses);
				if (!lastResolve || lastResolve->entry != entry) {
					lastResolve = std::make_shared<const Resolve>(std::move(entry));
				}
				transfer.resolve = lastResolve;
				launch(std::move(*it));
			} else if (found.state == NameLookups::Found::State::Failed) {
				deliver(transfer, CURLE_COULDNT_RESOLVE_HOST);
			} else if (now >= transfer.deadline) {
				deliver(transfer, CURLE_OPERATION_TIMEDOUT);
			} else {
				waitMs = std::min(waitMs, remainingMs(transfer));
				++it;
				continue;
			}
			it = waiting.erase(it);
		}

		int active = 0;
		curl_multi_perform(handles, &active);
		int left = 0;
		while (CURLMsg *message = curl_multi_info_read(handles, &left)) {
			if (message->msg != CURLMSG_DONE) {
				continue;
			}
			const CURLcode code = message->data.result;
			CURL *easy = message->easy_handle;
			Transfer *transfer = nullptr;
			curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
			curl_multi_remove_handle(handles, easy);
			if (redirect(*transfer, code) && curl_multi_add_handle(handles, easy) == CURLM_OK) {
				continue;
			}
			deliver(*transfer, code);
			keep(*transfer);
			running.erase(transfer->id);
		}
		// Sockets, curl's own timers, answers to look-ups and wake-ups for
		// new work end the wait.
		curl_multi_poll(handles, nullptr, 0, int(waitMs), nullptr);
	}
	names.reset();
	waiting.clear();
	for (const auto &[id, transfer] : running) {
		curl_multi_remove_handle(handles, transfer->easy);
	}
	running.clear();
	for (CURL *easy : idle) {
		curl_easy_cleanup(easy);
	}
	std::lock_guard<std::mutex> guard(lock);
	multi = nullptr;
}

ServiceTransport::ServiceTransport() : core_(std::make_shared<Core>()) {}

ServiceTransport::~ServiceTransport()
{
	{
		std::lock_guard<std::mutex> guard(core_->lock);
		core_->stopping = true;
		if (core_->multi) {
			curl_multi_wakeup(core_->multi);
		}
		core_->work.notify_all();
	}
	if (core_->thread.joinable()) {
		core_->thread.join();
	}
}

uint64_t ServiceTransport::start(ServiceRequest request, std::chrono::steady_clock::time_point deadline,
				 Finished finished)
{
	auto transfer = std::make_unique<Transfer>();
	transfer->request = std::move(request);
	transfer->deadline = deadline;
	transfer->finished = std::move(finished);
	std::unique_lock<std::mutex> guard(core_->lock);
	const uint64_t id = core_->nextId++;
	transfer->id = id;
	// The thread starts with the first request: a transport that is never
	// used costs nothing.
	if (!core_->thread.joinable()) {
		try {
			core_->thread = std::thread([core = core_.get()] { core->run(); });
		} catch (const std::system_error &) {
			// No thread to be had now: this request fails, the next tries again.
			guard.unlock();
			deliver(*transfer, CURLE_FAILED_INIT);
			return id;
		}
	}
	core_->incoming.push_back(std::move(transfer));
	if (core_->multi) {
		curl_multi_wakeup(core_->multi);
	}
	core_->work.notify_all();
	return id;
}

void ServiceTransport::cancel(const std::weak_ptr<Core> &weak, uint64_t id)
{
	const std::shared_ptr<Core> core = weak.lock();
	if (!core) {
		return;
	}
	std::lock_guard<std::mutex> guard(core->lock);
	core->cancelled.push_back(id);
	if (core->multi) {
		curl_multi_wakeup(core->multi);
	}
}

} // namespace qel
