// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

namespace qel {

// Offers the plug-in to obs-websocket's clients as the vendor "qel-for-obs":
// its requests are answered on obs-websocket's threads, its events go out
// from the client's thread. Without obs-websocket both calls do nothing.
// Both run on the user-interface thread: registerVendor once the client
// exists and obs-websocket is loaded (obs_module_post_load), unregisterVendor
// before the client is destroyed. After unregisterVendor no request reaches
// the client any more, even one already under way on another thread.
void registerVendor();
void unregisterVendor();

} // namespace qel
