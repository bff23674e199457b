// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "simulator.hpp"

namespace qel::test {

// The commands (POSTs) that the simulator has seen since its requests were
// last cleared, in the order they arrived.
inline QList<sim::Recorded> postedCommands(const sim::Simulator &simulator)
{
	QList<sim::Recorded> out;
	for (const auto &r : simulator.requests()) {
		if (r.method == "POST") {
			out.push_back(r);
		}
	}
	return out;
}

} // namespace qel::test
