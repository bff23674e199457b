// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

namespace qel {

// Following the rundown in OBS: the Automation with the front end as its
// switcher, its rules saved with the collection through the module's
// front-end owner, the Tools menu's "QEL Automation…". Both on
// the user-interface thread: register once the client exists, unregister
// after the hotkeys and obs-websocket's requests are gone and before the
// client goes.
void registerAutomation();
void unregisterAutomation();

} // namespace qel
