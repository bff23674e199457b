// SPDX-License-Identifier: GPL-2.0-or-later
// The transport thread's CPU per poll against libcurl's own: the same state
// requests, with the same headers and body, to the same loopback server,
// first through a ServiceCall as the client polls (the CPU of the thread
// named qel-transport, read from /proc), then through one easy handle in a
// plain curl_easy_perform loop (that thread's own CPU clock). The two run in
// turn, A B A B …, so that a machine that grows busier weighs on both alike.
// Each is measured twice: with a pause between requests, as the client polls
// (every thread then sleeps between two requests and is woken for the next),
// and back to back.
//
//   qel-transport-cost [RUNS [REQUESTS]]
//
// Prints min/median/max per request of each and of their ratio, and appends
// one JSON line per row to $QEL_BENCH_RESULTS (build/bench/results.jsonl by
// default).
#include "hostile-server.hpp"
#include "wire/service-request.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <curl/curl.h>

#include <dirent.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <list>
#include <thread>
#include <vector>

namespace {

// The state a show sends on every poll: a rundown of a few dozen segments.
constexpr qint64 stateBytes = 8 * 1024;

// A service as a show has it: keeps each connection, and answers every
// request with one write of its head and body, on a thread per connection.
class StateServer {
public:
	explicit StateServer(const QByteArray &body)
		: answer("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
			 QByteArray::number(body.size()) + "\r\n\r\n" + body)
	{
		listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in address{};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t size = sizeof(address);
		if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
		    ::listen(listener, 16) != 0 ||
		    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
			return;
		}
		port = ntohs(address.sin_port);
		acceptor = std::thread([this] {
			for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
				connections.emplace_back([this, fd] { serve(fd); });
			}
		});
	}
	~StateServer()
	{
		::shutdown(listener, SHUT_RDWR);
		if (acceptor.joinable()) {
			acceptor.join();
		}
		// Clients are gone by now: every connection has ended.
		for (auto &connection : connections) {
			connection.join();
		}
		::close(listener);
	}

	quint16 port = 0;

private:
	void serve(int fd)
	{
		QByteArray pending;
		char buffer[4096];
		for (ssize_t n; (n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;) {
			pending.append(buffer, n);
			// State requests are GETs: a head and no body.
			for (qsizetype end; (end = pending.indexOf("\r\n\r\n")) >= 0;) {
				pending.remove(0, end + 4);
				if (::send(fd, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL) !=
				    answer.size()) {
					pending.clear();
				}
			}
		}
		::close(fd);
	}

	const QByteArray answer;
	int listener = -1;
	std::thread acceptor;
	std::list<std::thread> connections;
};

// Nanoseconds on a CPU of the process's thread named name; -1 when none.
long long threadCpuNs(const char *name)
{
	DIR *tasks = opendir("/proc/self/task");
	if (!tasks) {
		return -1;
	}
	long long ns = -1;
	while (const dirent *entry = readdir(tasks)) {
		const std::string dir = std::string("/proc/self/task/") + entry->d_name;
		std::string comm;
		std::getline(std::ifstream(dir + "/comm"), comm);
		if (comm != name) {
			continue;
		}
		// schedstat's first field is the thread's run time in nanoseconds.
		std::ifstream(dir + "/schedstat") >> ns;
		break;
	}
	closedir(tasks);
	return ns;
}

long long ownCpuNs()
{
	timespec now{};
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
	return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Microseconds of the transport thread's CPU per poll, over count polls made
// one after the other as the client makes them, gapMs apart; -1 when a poll
// failed.
double transportRun(qel::ServiceTransport &transport, const qel::ServiceRequest &request, int count, int gapMs)
{
	int left = count;
	bool failed = false;
	QEventLoop loop;
	std::function<void()> next = [&] {
		new qel::ServiceCall(transport, request, [&](const qel::ServiceResult &result) {
			failed = failed || !result.succeeded();
			if (--left > 0 && !failed) {
				QTimer::singleShot(gapMs, Qt::PreciseTimer, &loop, next);
			} else {
				loop.quit();
			}
		});
	};
	// One poll first, so that the thread exists and holds its connection.
	left = 1;
	next();
	loop.exec();
	const long long before = threadCpuNs("qel-transport");
	left = count;
	next();
	loop.exec();
	const long long after = threadCpuNs("qel-transport");
	return failed || before < 0 ? -1 : (after - before) / 1e3 / count;
}

size_t keep(char *data, size_t size, size_t count, void *user)
{
	static_cast<std::string *>(user)->append(data, size * count);
	return size * count;
}

// Microseconds of CPU per request of a thread that runs libcurl's easy loop
// on one handle with the same headers, gapMs apart; -1 when a request failed.
double curlRun(const qel::ServiceRequest &request, int count, int gapMs)
{
	double perRequest = -1;
	std::thread([&] {
		CURL *easy = curl_easy_init();
		curl_slist *headers = nullptr;
		for (const auto &[name, value] : request.headers) {
			headers = curl_slist_append(headers, (name + ": " + value).constData());
		}
		const QByteArray url = request.url.toEncoded();
		std::string body;
		curl_easy_setopt(easy, CURLOPT_URL, url.constData());
		curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
		curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep);
		curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
		curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
		bool ok = curl_easy_perform(easy) == CURLE_OK;
		const long long before = ownCpuNs();
		for (int i = 0; i < count && ok; ++i) {
			if (gapMs > 0) {
				std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
			}
			body.clear();
			ok = curl_easy_perform(easy) == CURLE_OK && body.size() > 0;
		}
		const long long after = ownCpuNs();
		curl_easy_cleanup(easy);
		curl_slist_free_all(headers);
		if (ok) {
			perRequest = (after - before) / 1e3 / count;
		}
	}).join();
	return perRequest;
}

struct Spread {
	double min = 0, median = 0, max = 0;
};

Spread spreadOf(std::vector<double> values)
{
	std::sort(values.begin(), values.end());
	return {values.front(), values[values.size() / 2], values.back()};
}

std::string json(const Spread &s)
{
	char text[160];
	std::snprintf(text, sizeof(text), R"("min": %.4g, "median": %.4g, "max": %.4g)", s.min, s.median, s.max);
	return text;
}

} // namespace

int main(int argc, char **argv)
{
	QCoreApplication app(argc, argv);
	const int runs = std::max(5, argc > 1 ? std::atoi(argv[1]) : 9);
	const int requests = std::max(10, argc > 2 ? std::atoi(argv[2]) : 500);

	StateServer server(qel::test::stateOfSize(stateBytes));
	if (!server.port) {
		std::fprintf(stderr, "the loopback server did not start\n");
		return 1;
	}
	const qel::ServiceRequest request =
		qel::buildServiceRequest({"127.0.0.1", server.port, "bench-key"}, QStringLiteral("/api/state"));

	const char *path = std::getenv("QEL_BENCH_RESULTS");
	const struct {
		const char *label;
		int gapMs;
		int requests;
	} rows[] = {
		{"paced as polls, 5 ms apart", 5, std::max(10, requests / 4)},
		{"back to back", 0, requests},
	};
	std::printf("CPU per state request of %lld bytes on loopback, %d interleaved runs\n", (long long)stateBytes,
		    runs);
	qel::ServiceTransport transport;
	for (const auto &row : rows) {
		std::vector<double> ours, curl, ratio;
		for (int run = 0; run < runs; ++run) {
			const double a = transportRun(transport, request, row.requests, row.gapMs);
			const double b = curlRun(request, row.requests, row.gapMs);
			if (a <= 0 || b <= 0) {
				std::fprintf(stderr, "run %d: a request failed (transport %.1f, curl %.1f)\n", run, a,
					     b);
				return 1;
			}
			ours.push_back(a);
			curl.push_back(b);
			ratio.push_back(a / b);
		}
		const Spread o = spreadOf(ours), c = spreadOf(curl), r = spreadOf(ratio);
		std::printf(" %s, %d requests a run:\n", row.label, row.requests);
		std::printf("  %-34s min %7.1f  median %7.1f  max %7.1f us\n", "transport thread (qel-transport)",
			    o.min, o.median, o.max);
		std::printf("  %-34s min %7.1f  median %7.1f  max %7.1f us\n", "libcurl easy loop (one handle)", c.min,
			    c.median, c.max);
		std::printf("  %-34s min %7.2f  median %7.2f  max %7.2f x\n", "ratio", r.min, r.median, r.max);
		if (FILE *out = std::fopen(path && *path ? path : "build/bench/results.jsonl", "a")) {
			std::fprintf(out,
				     R"({"row": "transport CPU per poll, %s", "unit": "us", "ours": {%s}, )"
				     R"("baseline": {"name": "libcurl easy loop", %s}, "ratio": {%s}, "runs": %d})"
				     "\n",
				     row.label, json(o).c_str(), json(c).c_str(), json(r).c_str(), runs);
			std::fclose(out);
		}
	}
	return 0;
}
