// SPDX-License-Identifier: GPL-2.0-or-later
// The seven hotkeys in a real libobs: presses injected through the host's
// bindings from a thread of their own, and the bindings' save and load.
#include "obs-harness.hpp"

#include "automation/automation.hpp"
#include "client/client.hpp"
#include "hotkeys/hotkeys.hpp"
#include "sim-commands.hpp"
#include "simulator.hpp"
#include "switchers.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <obs.hpp>

#include <memory>
#include <thread>

using qel::hotkeyTable;

namespace {

// Both pointers are set in setUpHost, freed in tearDownHost and shared by the tests between, so a
// test that changes bindings or arms automation has to put things back.
qel::sim::Simulator *sim = nullptr;
qel::Automation *automation = nullptr;

QList<qel::sim::Recorded> commands()
{
	return qel::test::postedCommands(*sim);
}

// Waits (bounded) for n commands, then a little longer for any stray extra one.
QList<qel::sim::Recorded> awaitCommands(qsizetype n)
{
	// The wait's result is ignored: on a timeout the shorter list goes back and the caller's size
	// check fails. With n = 0 the condition holds at once, so only the 300 ms below can catch a
	// stray command.
	qel::test::waitUntil([n] { return commands().size() >= n; }, 5000);
	qel::test::runFor(300);
	return commands();
}

obs_key_combination_t keyFor(int index)
{
	obs_key_combination_t combo = {};
	// Relies on the function keys having consecutive values: index 0 gives F13, index 3 gives F16,
	// index 6 gives F19. No modifiers are set, which matches the bindings made in bindAll.
	combo.key = static_cast<obs_key_t>(OBS_KEY_F13 + index);
	return combo;
}

// Binds F13 to the first hotkey, F14 to the second and so on.
void bindAll()
{
	for (int i = 0; i < qel::hotkeyCount; ++i) {
		OBSDataArrayAutoRelease bindings = obs_data_array_create();
		OBSDataAutoRelease binding = obs_data_create();
		obs_data_set_string(binding, "key", obs_key_to_name(keyFor(i).key));
		obs_data_array_push_back(bindings, binding);
		// Loading replaces the bindings the hotkey had, so bindAll can be called again to restore
		// the defaults without piling up duplicates.
		obs_hotkey_load(hotkeyTable[i].id, bindings);
	}
}

// As a keyboard would, on a thread that is not the user-interface thread.
void press(std::initializer_list<int> indices, bool release = true)
{
	// Capturing by reference is sound only because the thread is joined before press returns. The
	// effects may still arrive later, so callers wait for them.
	std::thread keyboard([&] {
		for (int i : indices) {
			obs_hotkey_inject_event(keyFor(i), true);
			if (release) {
				obs_hotkey_inject_event(keyFor(i), false);
			}
		}
	});
	keyboard.join();
}

void setUpHost()
{
	sim = new qel::sim::Simulator();
	// A failed ASSERT returns from this function alone, leaving later steps undone. Listening
	// comes first because the client settings below need the simulator's port.
	ASSERT_TRUE(sim->listen());
	qel::Client *client = qel::Client::instance();
	ASSERT_NE(client, nullptr);
	client->applySettings({"127.0.0.1", sim->port(), "demo-operator-key"});
	automation = new qel::Automation(client, std::make_unique<qel::test::RecordingSwitcher>());
	qel::Automation::setInstance(automation);
	// Registration fills in the ids that bindAll passes to libobs, so it must come first.
	qel::registerHotkeyTable();
	bindAll();
}

void tearDownHost()
{
	// Taken down in reverse: hotkeys first, then the automation, whose instance pointer is cleared
	// before the delete, then the client it was built with, and last the simulator that client
	// talks to.
	qel::unregisterHotkeyTable();
	qel::Automation::setInstance(nullptr);
	delete automation;
	qel::Client::destroyInstance();
	delete sim;
}

} // namespace

TEST(Hotkeys, RegisteredUnderTheirNames)
{
	const char *names[] = {"qel.toggle",   "qel.start", "qel.pause", "qel.next",
			       "qel.previous", "qel.flash", "qel.follow"};
	const char *paths[] = {"/api/timer/toggle",
			       "/api/timer/start",
			       "/api/timer/pause",
			       "/api/next",
			       "/api/prev",
			       "/api/flash",
			       nullptr};
	for (int i = 0; i < qel::hotkeyCount; ++i) {
		EXPECT_STREQ(hotkeyTable[i].name, names[i]);
		// The last entry has no path; EXPECT_STREQ accepts two null pointers as equal.
		EXPECT_STREQ(hotkeyTable[i].path, paths[i]);
		EXPECT_NE(hotkeyTable[i].id, OBS_INVALID_HOTKEY_ID);
	}
}

TEST(Hotkeys, EachPressPostsItsCommandOnceAndReleasesPostNothing)
{
	for (int i = 0; i < qel::hotkeyCount; ++i) {
		if (!hotkeyTable[i].path) {
			continue;
		}
		SCOPED_TRACE(hotkeyTable[i].name);
		sim->clearRequests();
		press({i});
		// The extra time awaitCommands allows is what would reveal a second post, or one caused by
		// the release.
		const auto seen = awaitCommands(1);
		ASSERT_EQ(seen.size(), 1);
		EXPECT_EQ(seen[0].path, hotkeyTable[i].path);
		EXPECT_EQ(seen[0].body, "{}");
		EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
	}
	// A release alone sends nothing.
	sim->clearRequests();
	std::thread([] { obs_hotkey_inject_event(keyFor(3), false); }).join();
	EXPECT_TRUE(awaitCommands(0).isEmpty());
}

TEST(Hotkeys, PressesPostInOrder)
{
	sim->clearRequests();
	// Deliberately not in table order, so commands sorted by table position would fail.
	press({3, 5, 0});
	const auto seen = awaitCommands(3);
	ASSERT_EQ(seen.size(), 3);
	EXPECT_EQ(seen[0].path, "/api/next");
	EXPECT_EQ(seen[1].path, "/api/flash");
	EXPECT_EQ(seen[2].path, "/api/timer/toggle");
}

TEST(Hotkeys, FollowSwitchesFollowingTheRundownOnAndOff)
{
	constexpr int follow = qel::hotkeyCount - 1;
	ASSERT_STREQ(hotkeyTable[follow].name, "qel.follow");
	ASSERT_FALSE(automation->armed());
	sim->clearRequests();
	// This already includes a release, so the one injected below is an extra.
	press({follow});
	ASSERT_TRUE(qel::test::waitUntil([] { return automation->armed(); }, 5000));
	// A release alone changes nothing; the next press switches it off again.
	std::thread([] { obs_hotkey_inject_event(keyFor(follow), false); }).join();
	qel::test::runFor(300);
	EXPECT_TRUE(automation->armed());
	press({follow});
	ASSERT_TRUE(qel::test::waitUntil([] { return !automation->armed(); }, 5000));
	// And it posts nothing to the service.
	EXPECT_TRUE(awaitCommands(0).isEmpty());
}

TEST(Hotkeys, SaveWritesSevenArraysAndLoadKeepsWhatIsMissing)
{
	OBSDataAutoRelease saved = obs_data_create();
	// The second argument chooses the direction: true saves into the object, false loads from it.
	qel::onFrontendSave(saved, true, nullptr);
	for (const auto &entry : hotkeyTable) {
		OBSDataArrayAutoRelease bindings = obs_data_get_array(saved, entry.name);
		ASSERT_TRUE(bindings) << entry.name;
		ASSERT_EQ(obs_data_array_count(bindings), 1u) << entry.name;
	}

	// A collection with a new binding for "qel.next" and none for "qel.flash".
	OBSDataAutoRelease loaded = obs_data_create();
	OBSDataArrayAutoRelease nextBindings = obs_data_array_create();
	OBSDataAutoRelease binding = obs_data_create();
	obs_data_set_string(binding, "key", "OBS_KEY_F1");
	obs_data_array_push_back(nextBindings, binding);
	obs_data_set_array(loaded, "qel.next", nextBindings);
	qel::onFrontendSave(loaded, false, nullptr);

	OBSDataAutoRelease after = obs_data_create();
	qel::onFrontendSave(after, true, nullptr);
	OBSDataArrayAutoRelease next = obs_data_get_array(after, "qel.next");
	OBSDataAutoRelease nextFirst = obs_data_array_item(next, 0);
	EXPECT_STREQ(obs_data_get_string(nextFirst, "key"), "OBS_KEY_F1");
	OBSDataArrayAutoRelease flash = obs_data_get_array(after, "qel.flash");
	OBSDataAutoRelease flashFirst = obs_data_array_item(flash, 0);
	// Flash is index 5, so it must still have F18 from bindAll.
	EXPECT_STREQ(obs_data_get_string(flashFirst, "key"), obs_key_to_name(keyFor(5).key));
	// Gives qel.next its F16 back for whichever test runs next.
	bindAll();
}

TEST(Hotkeys, UnregisteringInvalidatesEveryIdAndSkipsThemAfterwards)
{
	qel::unregisterHotkeyTable();
	for (const auto &entry : hotkeyTable) {
		EXPECT_EQ(entry.id, OBS_INVALID_HOTKEY_ID);
	}
	OBSDataAutoRelease saved = obs_data_create();
	qel::onFrontendSave(saved, true, nullptr);
	EXPECT_EQ(obs_data_first(saved), nullptr); // nothing written for invalid ids
	// The new registration starts without the test keys, so they are bound again for later tests
	// and for tearDownHost to find the usual state.
	qel::registerHotkeyTable();
	bindAll();
}

qel::test::HarnessOptions qel::test::harnessOptions()
{
	return qel::test::ownHost(setUpHost, tearDownHost);
}
