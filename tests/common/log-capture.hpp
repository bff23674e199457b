// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <util/base.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qel::test {

// Captures what libobs would log, formatted, for as long as it lives.
class LogCapture {
public:
	LogCapture()
	{
		// Saved before the next call replaces it, so the destructor can put it back; captures that
		// overlap must therefore end in reverse order.
		base_get_log_handler(&previous, &previousParam);
		base_set_log_handler(&LogCapture::handle, this);
	}
	~LogCapture() { base_set_log_handler(previous, previousParam); }
	// libobs holds this object's address as the handler's parameter, so it must stay in place.
	LogCapture(const LogCapture &) = delete;
	LogCapture &operator=(const LogCapture &) = delete;

	// Returns a copy, so the caller can walk it while other threads go on logging.
	std::vector<std::pair<int, std::string>> lines() const
	{
		std::lock_guard<std::mutex> guard(lock);
		return captured;
	}
	void clear()
	{
		std::lock_guard<std::mutex> guard(lock);
		captured.clear();
	}

private:
	static void handle(int level, const char *format, va_list args, void *param)
	{
		auto *self = static_cast<LogCapture *>(param);
		// Longer messages are cut to 8191 characters plus the terminating NUL.
		char line[8192];
		std::vsnprintf(line, sizeof(line), format, args);
		std::lock_guard<std::mutex> guard(self->lock);
		self->captured.emplace_back(level, line);
	}

	mutable std::mutex lock;
	std::vector<std::pair<int, std::string>> captured;
	log_handler_t previous = nullptr;
	void *previousParam = nullptr;
};

} // namespace qel::test
