// SPDX-License-Identifier: GPL-2.0-or-later
// The current snapshot is shared with other threads (the video thread's
// source tick): readers copy the pointer under the lock and read the record
// without one. Built with ThreadSanitizer as well.
#include "client/client.hpp"
#include "simulator.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using qel::Client;
using qel::Snapshot;
using qel::sim::Simulator;
using qel::test::waitUntil;

TEST(Sharing, ReadersRaceWithPublishes)
{
	Client client; // not set up: every poll() publishes a new snapshot at once
	client.poll();
	std::atomic<bool> stop{false};
	std::atomic<long> reads{0};
	std::atomic<long> torn{0};
	std::vector<std::thread> readers;
	for (int i = 0; i < 4; ++i) {
		readers.emplace_back([&] {
			while (!stop.load()) {
				const std::shared_ptr<const Snapshot> s = client.snapshot();
				if (s->connected || s->error != qel::notSetUpText || s->receivedAtMs != 0) {
					++torn;
				}
				++reads;
			}
		});
	}
	// Publish while every reader is reading, however late the threads start.
	for (int i = 0; i < 5000 && reads.load() == 0; ++i) {
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	const long readsBefore = reads.load();
	for (int i = 0; i < 200000 && (i < 20000 || reads.load() - readsBefore < 20000); ++i) {
		client.poll();
	}
	stop = true;
	for (auto &reader : readers) {
		reader.join();
	}
	EXPECT_GT(reads.load(), 0);
	EXPECT_EQ(torn.load(), 0);
}

TEST(Sharing, HeldSnapshotOutlivesLaterPublishesUnchanged)
{
	Simulator sim;
	ASSERT_TRUE(sim.listen());
	Client client;
	std::vector<std::shared_ptr<const Snapshot>> seen;
	// The handler takes the snapshot again: it must get the one just
	// published, and the lock must already be free.
	QObject::connect(&client, &Client::changed, [&] { seen.push_back(client.snapshot()); });
	client.applySettings({"127.0.0.1", sim.port(), "demo-operator-key"});
	ASSERT_TRUE(waitUntil([&] { return !seen.empty() && seen.back()->connected; }, 3000));

	const std::shared_ptr<const Snapshot> held = seen.back();
	const Snapshot copy = *held;
	ASSERT_FALSE(copy.segments.empty());

	qel::sim::ClockChange change;
	change.remainingMs = 1234;
	change.running = false;
	sim.setClock(change);
	sim.setOverUnder(QStringLiteral("changed"));
	ASSERT_TRUE(waitUntil([&] { return client.snapshot()->overUnder == "changed"; }, 3000));

	EXPECT_NE(client.snapshot(), held);
	EXPECT_EQ(held->remainingMs, copy.remainingMs);
	EXPECT_EQ(held->status, copy.status);
	EXPECT_EQ(held->overUnder, copy.overUnder);
	EXPECT_EQ(held->receivedAtMs, copy.receivedAtMs);
	ASSERT_EQ(held->segments.size(), copy.segments.size());
	EXPECT_EQ(held->segments[0].title, copy.segments[0].title);
	EXPECT_EQ(client.snapshot()->remainingMs, 1234);
	// Every handler call saw the snapshot of its own publish, in order.
	for (size_t i = 1; i < seen.size(); ++i) {
		EXPECT_NE(seen[i], seen[i - 1]);
	}
	EXPECT_EQ(seen.back(), client.snapshot());
}
