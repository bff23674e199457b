// SPDX-License-Identifier: GPL-2.0-or-later
// A module's texts as check-locale.py finds them: never built, only read.
const char *texts[] = {moduleText("Dock.Title"), moduleText("Dock.Pause"), moduleText("Setup.Works"),
		       moduleText("Dock.Forgotten")};
