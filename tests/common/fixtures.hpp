// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// What the client, command, hostile and dock tests share about the service
// they talk to.

namespace qel::test {

// The bundled simulator's operator key, which every test service takes.
inline constexpr const char *demoKey = "demo-operator-key";

// Long enough for any outcome on a busy machine; the tests wait for what they
// check and never rely on how fast it comes.
inline constexpr int outcomeWaitMs = 10000;

} // namespace qel::test
