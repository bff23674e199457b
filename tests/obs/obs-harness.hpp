// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <obs-module.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qel::test {

struct LogLine {
	int level;
	std::string text;
};

// Every line libobs logged so far in this process, formatted.
std::vector<LogLine> logLines();
bool logged(int level, const std::string &text);
void clearLog();

// The built qel-for-obs module, opened and initialised once per process
// (its load runs inside this call); null when that failed.
obs_module_t *openedModule();

struct HarnessOptions {
	bool openQelModule = true;
	std::string moduleConfigPath;        // where modules keep their settings; empty: none
	std::function<void()> setUpHost;     // after obs_startup, before the tests
	std::function<void()> tearDownHost;  // after the tests, before obs_shutdown
	std::function<void()> afterShutdown; // after obs_shutdown and the leak count
};

// A host the test program sets up itself, without the built module: its
// parts are made and linked in by the program.
inline HarnessOptions ownHost(std::function<void()> setUp, std::function<void()> tearDown = {})
{
	HarnessOptions options;
	options.openQelModule = false;
	options.setUpHost = std::move(setUp);
	options.tearDownHost = std::move(tearDown);
	return options;
}

// How the test program's host is set up: each libobs test program defines
// it, and the one main() they share (obs-test-main.cpp) runs the tests with it.
HarnessOptions harnessOptions();

// The body of a test program's main: QApplication, obs_startup, the tests,
// obs_shutdown, then the host's leak count (and the unload line when the
// module was opened) decide the exit code with the tests.
int runObsTests(int argc, char **argv, const HarnessOptions &options);

// Opens one of the host's own plug-ins (such as "text-freetype2").
bool openHostModule(const char *name);

// Looks an export of the opened module up by name.
void *moduleSymbol(const char *name);

} // namespace qel::test
