// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// The bundled simulator on 127.0.0.1 and clients pointed at it, for the
// tests of the client and of its commands.

#include "client/client.hpp"
#include "fixtures.hpp"
#include "simulator.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qel::test {

// How many state requests the simulator has taken.
inline int stateRequests(const qel::sim::Simulator &sim)
{
	int n = 0;
	for (const auto &r : sim.requests()) {
		n += r.path == "/api/state";
	}
	return n;
}

class SimulatorTest : public testing::Test {
protected:
	void SetUp() override { ASSERT_TRUE(sim.listen()); }

	qel::LinkSettings simSettings(const std::string &withKey = demoKey) const
	{
		return {"127.0.0.1", sim.port(), withKey};
	}

	// A client that starts unconfigured (no module handle, so nothing is
	// read from disk) and then points at settings.
	static std::unique_ptr<qel::Client> clientFor(const qel::LinkSettings &settings)
	{
		auto client = std::make_unique<qel::Client>();
		client->applySettings(settings);
		return client;
	}

	// A client pointed at the simulator that has had its first answer.
	std::unique_ptr<qel::Client> answeredClient(const std::string &withKey = demoKey) const
	{
		auto client = clientFor(simSettings(withKey));
		EXPECT_TRUE(waitUntil([&] { return client->snapshot()->receivedAtMs != 0; }, outcomeWaitMs));
		return client;
	}

	qel::sim::Simulator sim;
};

} // namespace qel::test
