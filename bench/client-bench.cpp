// SPDX-License-Identifier: GPL-2.0-or-later
#include "client/client.hpp"
#include "wire/service-text.hpp"

#include <benchmark/benchmark.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <thread>

// Made on the main thread by main(); not set up, so poll() publishes at once.
extern qel::Client *benchClient;

namespace {

// A rundown as the service sends it; with segments = 0, as many as it takes
// to fill the reply's cap.
QByteArray realisticState(int segments, int messages)
{
	QString doc = QStringLiteral(
		R"({"live":{"status":"running","remainingMs":754321,"warningAtMs":60000,)"
		R"("criticalAtMs":15000,"durationMs":900000},"schedule":{"overUnder":"+01:20"},"messages":[)");
	for (int i = 0; i < messages; ++i) {
		doc += QStringLiteral(R"(%1{"id":"m%2","text":"Message %2 to the stage: wrap up in two minutes"})")
			       .arg(i ? "," : "")
			       .arg(i);
	}
	doc += QStringLiteral(R"(],"segments":[)");
	const qsizetype limit = qel::stateReplyLimit - 256;
	for (int i = 0; segments ? i < segments : doc.size() < limit; ++i) {
		doc += QStringLiteral(
			       R"(%1{"id":"seg-%2","title":"Segment %2: a reasonably long running title","live":%3,"durationMs":300000})")
			       .arg(i ? "," : "")
			       .arg(i)
			       .arg(i == 42 ? "true" : "false");
	}
	doc += QStringLiteral("]}");
	return doc.toUtf8();
}

// Arguments: segments (0: up to the 1 MiB cap) and messages.
void BM_ParseState(benchmark::State &state)
{
	const QByteArray body = realisticState(int(state.range(0)), int(state.range(1)));
	for (auto _ : state) {
		qel::Snapshot snapshot;
		qel::parseState(body, snapshot, "bench-operator-key");
		benchmark::DoNotOptimize(snapshot.segments.data());
	}
	state.SetBytesProcessed(state.iterations() * body.size());
	state.counters["bytes"] = double(body.size());
}
BENCHMARK(BM_ParseState)->Args({100, 5})->Args({500, 20})->Args({0, 20})->Unit(benchmark::kMicrosecond);

// States within the cap that a hostile service sends: a title of 500 lines
// of 2,000 characters, and 300,000 empty messages.
void BM_ParseHostileState(benchmark::State &state)
{
	const QByteArray title = state.range(0) == 0 ? QByteArray("x").repeated(1990).append("\\n").repeated(500)
						     : QByteArray("Welcome");
	const QByteArray messages = state.range(0) == 0 ? QByteArray() : QByteArray("{},").repeated(299999) + "{}";
	const QByteArray body = R"({"live":{"status":"running","remainingMs":1000},"segments":[{"title":")" + title +
				R"(","live":true}],"messages":[)" + messages + "]}";
	for (auto _ : state) {
		qel::Snapshot snapshot;
		qel::parseState(body, snapshot, "bench-operator-key");
		benchmark::DoNotOptimize(snapshot.segments.data());
	}
	state.counters["bytes"] = double(body.size());
}
BENCHMARK(BM_ParseHostileState)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The text rule on a title as a show has them, and on a 1 MB one with the key
// in it: only the start of a long text is read.
void BM_ServiceText(benchmark::State &state)
{
	const std::string text = state.range(0) == 0 ? std::string("Segment 4: the interview, part two")
						     : std::string(1024 * 1024, 'x') + " bench-operator-key";
	for (auto _ : state) {
		std::string shown = qel::serviceText(text, qel::serviceTextLimit, "bench-operator-key");
		benchmark::DoNotOptimize(shown.data());
	}
}
BENCHMARK(BM_ServiceText)->Arg(0)->Arg(1);

// Baseline for the snapshot reads: copying a shared pointer without a lock.
void BM_SharedPointerCopy(benchmark::State &state)
{
	static const auto pointer = std::make_shared<const qel::Snapshot>();
	for (auto _ : state) {
		std::shared_ptr<const qel::Snapshot> copy = pointer;
		benchmark::DoNotOptimize(copy.get());
	}
}
BENCHMARK(BM_SharedPointerCopy)->Threads(1)->Threads(4);

// Client::snapshot() from 1 and 4 reader threads while another thread
// publishes at 2 Hz, as the poll does.
void BM_ClientSnapshot(benchmark::State &state)
{
	static std::atomic<bool> stop{false};
	static std::thread publisher;
	qel::Client *client = benchClient;
	if (state.thread_index() == 0) {
		stop = false;
		publisher = std::thread([client] {
			while (!stop) {
				client->poll();
				std::this_thread::sleep_for(std::chrono::milliseconds(500));
			}
		});
	}
	for (auto _ : state) {
		std::shared_ptr<const qel::Snapshot> snapshot = client->snapshot();
		benchmark::DoNotOptimize(snapshot.get());
	}
	if (state.thread_index() == 0) {
		stop = true;
		publisher.join();
	}
}
BENCHMARK(BM_ClientSnapshot)->Threads(1)->Threads(4)->MinTime(1.0);

} // namespace
