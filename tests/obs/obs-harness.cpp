// SPDX-License-Identifier: GPL-2.0-or-later
// A test process with a real libobs: a QApplication, obs_startup, the module
// opened as OBS opens it, and at the end obs_shutdown with the module's
// unload, the host's leak count and a check of the unload line.
#include "obs-harness.hpp"

#include <gtest/gtest.h>

#include <QApplication>

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace qel::test {

namespace {

// Guards lines, because libobs may log from its own threads while a test reads or clears them.
std::mutex logMutex;
std::vector<LogLine> lines;
obs_module_t *module = nullptr;

void captureLog(int level, const char *format, va_list args, void *)
{
	// Measuring consumes a va_list, so it runs on a copy and args stays fresh for the real write.
	// For "%d" with 42, n is 2, text gets two characters, and the size + 1 passed below leaves
	// room for the terminator.
	va_list copy;
	va_copy(copy, args);
	const int n = std::vsnprintf(nullptr, 0, format, copy);
	va_end(copy);
	std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
	if (n > 0) {
		std::vsnprintf(text.data(), text.size() + 1, format, args);
	}
	// Lower levels are more severe, so this echoes warnings and errors but not LOG_INFO.
	if (level <= LOG_WARNING) {
		std::fprintf(stderr, "libobs: %s\n", text.c_str());
	}
	std::lock_guard<std::mutex> lock(logMutex);
	lines.push_back({level, std::move(text)});
}

} // namespace

std::vector<LogLine> logLines()
{
	// The lock covers only the copying; callers such as logged() then walk their own snapshot
	// while new lines may arrive.
	std::lock_guard<std::mutex> lock(logMutex);
	return lines;
}

bool logged(int level, const std::string &text)
{
	for (const LogLine &line : logLines()) {
		if (line.level == level && line.text == text) {
			return true;
		}
	}
	return false;
}

void clearLog()
{
	std::lock_guard<std::mutex> lock(logMutex);
	lines.clear();
}

obs_module_t *openedModule()
{
	return module;
}

void *moduleSymbol(const char *name)
{
	// RTLD_NOLOAD yields a handle only if the module is already loaded. The dlclose below drops
	// just the reference taken here, so the symbol stays valid while the module remains loaded.
	void *handle = dlopen(QEL_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
	if (!handle) {
		return nullptr;
	}
	void *symbol = dlsym(handle, name);
	dlclose(handle);
	return symbol;
}

} // namespace qel::test

namespace qel::test {

int runObsTests(int argc, char **argv, const HarnessOptions &options)
{
	testing::InitGoogleTest(&argc, argv);
	// Installed before obs_startup so that its lines are captured too.
	base_set_log_handler(captureLog, nullptr);

	int result = 0;
	{
		// Lives in an inner scope so that it is destroyed before the leak count.
		QApplication app(argc, argv);
		const char *configPath = options.moduleConfigPath.empty() ? nullptr : options.moduleConfigPath.c_str();
		if (!obs_startup("en-US", configPath, nullptr)) {
			std::fprintf(stderr, "obs_startup failed (is there an X display?)\n");
			return 2;
		}
		if (options.openQelModule) {
			if (obs_open_module(&module, QEL_MODULE_PATH, QEL_MODULE_DATA_PATH) != MODULE_SUCCESS ||
			    !obs_init_module(module)) {
				std::fprintf(stderr, "could not open %s\n", QEL_MODULE_PATH);
				// The tests still run after a failed open; null makes openedModule() report it and
				// skips the unload check.
				module = nullptr;
			}
		}
		if (options.setUpHost) {
			options.setUpHost();
		}

		result = RUN_ALL_TESTS();

		if (options.tearDownHost) {
			options.tearDownHost();
		}
		obs_shutdown();
	}
	// Counted only after obs_shutdown has released what libobs held; any remainder fails the run
	// even if every test passed.
	const long leaks = bnum_allocs();
	if (leaks != 0) {
		std::fprintf(stderr, "[  FAILED  ] libobs counts %ld allocations still held after obs_shutdown\n",
			     leaks);
		result = 1;
	}
	if (module && !logged(LOG_INFO, "[qel-for-obs] unloaded")) {
		std::fprintf(stderr, "[  FAILED  ] obs_shutdown did not log \"[qel-for-obs] unloaded\" at level 300\n");
		result = 1;
	}
	base_set_log_handler(nullptr, nullptr);
	if (options.afterShutdown) {
		options.afterShutdown();
	}
	return result;
}

bool openHostModule(const char *name)
{
	const std::string bin = std::string(QEL_OBS_PLUGIN_DIR "/") + name + ".so";
	const std::string data = std::string(QEL_OBS_DATA_DIR "/obs-plugins/") + name;
	obs_module_t *host = nullptr;
	// Initialisation is tried only if opening succeeded, since host is otherwise not usable.
	return obs_open_module(&host, bin.c_str(), data.c_str()) == MODULE_SUCCESS && obs_init_module(host);
}

} // namespace qel::test
