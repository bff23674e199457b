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

struct Job {
	uint64_t id = 0;
	ServiceTransfer transfer;
	ServiceTransport::Finished finished;
	CURL *easy = nullptr;
	curl_slist *headers = nullptr;
	// The addresses of a host name, handed to libcurl; none for an address.
	curl_slist *resolve = nullptr;
	std::string host;                            // as libcurl sees it in the URL
	std::chrono::steady_clock::time_point since; // when the transport took it in
	QUrl current;                                // where it is sent now, after any redirects
	QByteArray url;
	int redirects = 0;
	qint64 headBytes = 0;
	bool headPastLimit = false;
	bool bodyPastLimit = false;
	QByteArray received;

	Job() = default;
	Job(const Job &) = delete;
	Job &operator=(const Job &) = delete;
	~Job()
	{
		if (easy) {
			curl_easy_cleanup(easy);
		}
		curl_slist_free_all(headers);
		curl_slist_free_all(resolve);
	}
};

// Keeps the body up to its cap; past it, the transfer ends.
size_t takeBody(char *data, size_t size, size_t count, void *user)
{
	auto *job = static_cast<Job *>(user);
	const size_t bytes = size * count;
	if (job->received.size() + qint64(bytes) > job->transfer.limit) {
		job->bodyPastLimit = true;
		return bytes == 0 ? 1 : 0;
	}
	job->received.append(data, qsizetype(bytes));
	return bytes;
}

// Counts every line of every head, interim ones included; past the cap, the
// transfer ends.
size_t countHead(char *, size_t size, size_t count, void *user)
{
	auto *job = static_cast<Job *>(user);
	const size_t bytes = size * count;
	job->headBytes += qint64(bytes);
	if (job->headBytes > headerLimit) {
		job->headPastLimit = true;
		return bytes == 0 ? 1 : 0;
	}
	return bytes;
}

long remainingMs(const Job &job)
{
	const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(job.transfer.deadline -
										std::chrono::steady_clock::now());
	return std::max<long>(1, long(left.count()));
}

// Points the handle at url with the job's method; false for a URL that
// cannot be sent at all.
bool aim(Job &job, const QUrl &url)
{
	if (!url.isValid() || url.host().isEmpty()) {
		return false;
	}
	job.current = url;
	job.url = url.toEncoded();
	job.received.clear();
	curl_easy_setopt(job.easy, CURLOPT_URL, job.url.constData());
	if (job.transfer.post) {
		curl_easy_setopt(job.easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(job.transfer.body.size()));
		curl_easy_setopt(job.easy, CURLOPT_COPYPOSTFIELDS, job.transfer.body.constData());
	} else {
		curl_easy_setopt(job.easy, CURLOPT_HTTPGET, 1L);
	}
	curl_easy_setopt(job.easy, CURLOPT_TIMEOUT_MS, remainingMs(job));
	return true;
}

bool begin(Job &job)
{
	job.easy = curl_easy_init();
	if (!job.easy) {
		return false;
	}
	applyServiceRules(job.easy);
	for (const auto &[name, value] : job.transfer.request.headers) {
		job.headers = curl_slist_append(job.headers, (name + ": " + value).constData());
	}
	if (job.transfer.post) {
		// A small body goes with its head; no waiting for "100 Continue".
		job.headers = curl_slist_append(job.headers, "Expect:");
		// Never on a connection kept from before: curl sends a request again
		// when such a connection closes without an answer, and a command sent
		// twice may be applied twice.
		curl_easy_setopt(job.easy, CURLOPT_FRESH_CONNECT, 1L);
	}
	curl_easy_setopt(job.easy, CURLOPT_HTTPHEADER, job.headers);
	if (job.resolve) {
		curl_easy_setopt(job.easy, CURLOPT_RESOLVE, job.resolve);
	}
	curl_easy_setopt(job.easy, CURLOPT_PRIVATE, &job);
	curl_easy_setopt(job.easy, CURLOPT_WRITEFUNCTION, takeBody);
	curl_easy_setopt(job.easy, CURLOPT_WRITEDATA, &job);
	curl_easy_setopt(job.easy, CURLOPT_HEADERFUNCTION, countHead);
	curl_easy_setopt(job.easy, CURLOPT_HEADERDATA, &job);
	// A declared length past the cap need not be waited for.
	curl_easy_setopt(job.easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(job.transfer.limit));
	return aim(job, job.transfer.request.url);
}

int statusOf(const Job &job)
{
	long status = 0;
	curl_easy_getinfo(job.easy, CURLINFO_RESPONSE_CODE, &status);
	return int(status);
}

// Aims the job at the next address when the answer is a redirect that the
// rules follow.
bool redirect(Job &job, CURLcode code)
{
	if (code != CURLE_OK || job.redirects >= maxRedirects) {
		return false;
	}
	const int status = statusOf(job);
	char *location = nullptr;
	curl_easy_getinfo(job.easy, CURLINFO_REDIRECT_URL, &location);
	const std::optional<QUrl> next = followedRedirect(job.current, status, location);
	if (!next) {
		return false;
	}
	++job.redirects;
	if (redirectDropsBody(status, job.transfer.post)) {
		job.transfer.post = false;
	}
	return aim(job, *next);
}

void deliver(Job &job, int code)
{
	TransferOutcome outcome;
	outcome.curlCode = code;
	outcome.status = job.easy ? statusOf(job) : 0;
	outcome.bodyPastLimit = job.bodyPastLimit;
	outcome.headPastLimit = job.headPastLimit;
	outcome.body = std::move(job.received);
	job.finished(resultOf(std::move(outcome)));
}

} // namespace

class ServiceTransport::Core {
public:
	void run();

	std::mutex lock; // guards what follows
	std::deque<std::unique_ptr<Job>> incoming;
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

// Without a multi handle nothing can be sent: every job fails at once, and
// the next ones try again.
void ServiceTransport::Core::failAll()
{
	std::deque<std::unique_ptr<Job>> failing;
	{
		std::lock_guard<std::mutex> guard(lock);
		failing.swap(incoming);
		cancelled.clear();
	}
	for (auto &job : failing) {
		deliver(*job, CURLE_FAILED_INIT);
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
	std::map<uint64_t, std::unique_ptr<Job>> running;
	// Jobs whose host name is being looked up, in the order they came.
	std::vector<std::unique_ptr<Job>> waiting;
	// Goes before the multi handle: a look-up that ends later wakes nothing.
	auto names = std::make_unique<NameLookups>([handles] { curl_multi_wakeup(handles); });
	const auto launch = [&](std::unique_ptr<Job> job) {
		if (begin(*job) && curl_multi_add_handle(handles, job->easy) == CURLM_OK) {
			running.emplace(job->id, std::move(job));
		} else {
			deliver(*job, CURLE_FAILED_INIT);
		}
	};
	while (true) {
		std::deque<std::unique_ptr<Job>> added;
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
			std::erase_if(added, [id](const auto &job) { return job->id == id; });
			std::erase_if(waiting, [id](const auto &job) { return job->id == id; });
			if (const auto it = running.find(id); it != running.end()) {
				curl_multi_remove_handle(handles, it->second->easy);
				running.erase(it);
			}
		}
		const Clock::time_point now = Clock::now();
		for (auto &job : added) {
			job->since = now;
			job->host = job->transfer.request.url.host(QUrl::FullyEncoded).toStdString();
			if (job->host.empty() || isAddressLiteral(job->host)) {
				launch(std::move(job));
			} else {
				waiting.push_back(std::move(job));
			}
		}
		// A job waits for its name no longer than its deadline allows.
		long waitMs = 1000;
		for (auto it = waiting.begin(); it != waiting.end();) {
			Job &job = **it;
			const NameLookups::Found found = names->find(job.host, job.since);
			if (found.state == NameLookups::Found::State::Known) {
				job.resolve = curl_slist_append(nullptr, resolveEntry(job.host,
										      job.transfer.request.url.port(80),
										      found.addresses)
										 .c_str());
				launch(std::move(*it));
			} else if (found.state == NameLookups::Found::State::Failed) {
				deliver(job, CURLE_COULDNT_RESOLVE_HOST);
			} else if (now >= job.transfer.deadline) {
				deliver(job, CURLE_OPERATION_TIMEDOUT);
			} else {
				waitMs = std::min(waitMs, remainingMs(job));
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
			Job *job = nullptr;
			curl_easy_getinfo(easy, CURLINFO_PRIVATE, &job);
			curl_multi_remove_handle(handles, easy);
			if (redirect(*job, code) && curl_multi_add_handle(handles, easy) == CURLM_OK) {
				continue;
			}
			deliver(*job, code);
			running.erase(job->id);
		}
		// Sockets, curl's own timers, answers to look-ups and wake-ups for
		// new work end the wait.
		curl_multi_poll(handles, nullptr, 0, int(waitMs), nullptr);
	}
	names.reset();
	waiting.clear();
	for (const auto &[id, job] : running) {
		curl_multi_remove_handle(handles, job->easy);
	}
	running.clear();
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

uint64_t ServiceTransport::start(ServiceTransfer transfer, Finished finished)
{
	auto job = std::make_unique<Job>();
	job->transfer = std::move(transfer);
	job->finished = std::move(finished);
	std::unique_lock<std::mutex> guard(core_->lock);
	const uint64_t id = core_->nextId++;
	job->id = id;
	// The thread starts with the first request: a transport that is never
	// used costs nothing.
	if (!core_->thread.joinable()) {
		try {
			core_->thread = std::thread([core = core_.get()] { core->run(); });
		} catch (const std::system_error &) {
			// No thread to be had now: this request fails, the next tries again.
			guard.unlock();
			deliver(*job, CURLE_FAILED_INIT);
			return id;
		}
	}
	core_->incoming.push_back(std::move(job));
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
