// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/module-text.hpp"

#include "common/log-fold.hpp"

#include <util/base.h>
#include <util/text-lookup.h>

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

namespace qel {

namespace {
obs_module_t *handle = nullptr;
lookup_t *textTable = nullptr;
} // namespace

obs_module_t *moduleHandle()
{
	return handle;
}

void setModuleHandle(obs_module_t *module)
{
	handle = module;
}

const char *moduleText(const char *key)
{
	const char *out = key;
	if (textTable) {
		text_lookup_getstr(textTable, key, &out);
	}
	return out;
}

void loadModuleLocale(const char *locale)
{
	if (textTable) {
		text_lookup_destroy(textTable);
	}
	textTable = obs_module_load_locale(handle, "en-US", locale);
}

void freeModuleLocale()
{
	text_lookup_destroy(textTable);
	textTable = nullptr;
}

bool moduleGetString(const char *key, const char **out)
{
	return textTable && text_lookup_getstr(textTable, key, out);
}

namespace {

std::mutex logLock; // guards what follows
LogFold fold;
bool folding = false;
// Brings out a count that no later line does; lives on the user-interface
// thread between openLog and closeLog.
QTimer *foldTimer = nullptr;

int64_t logClockMs()
{
	using namespace std::chrono;
	return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void write(int level, const char *text)
{
	blog(level, "[%s] %s", QEL_MODULE_ID, text);
}

// With logLock held.
void scheduleFlush(int64_t nowMs)
{
	if (const std::optional<int64_t> due = fold.dueAtMs(); due && foldTimer) {
		// start() is the timer's slot: from any thread, queued to its own.
		QMetaObject::invokeMethod(foldTimer, "start", Qt::QueuedConnection,
					  Q_ARG(int, int(std::max<int64_t>(*due - nowMs, 0))));
	}
}

void flushDue()
{
	std::lock_guard<std::mutex> guard(logLock);
	const int64_t now = logClockMs();
	if (const auto count = fold.flush(now)) {
		write(count->level, count->text.c_str());
	}
	scheduleFlush(now);
}

} // namespace

void logMessage(int level, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	char small[512];
	char *text = small;
	va_list measure;
	va_copy(measure, args);
	const int length = std::vsnprintf(small, sizeof(small), format, measure);
	va_end(measure);
	// malloc rather than bmalloc: bmalloc aborts the host when memory runs
	// out. Without room for the whole line, its start goes out.
	if (length >= int(sizeof(small))) {
		if (char *large = static_cast<char *>(std::malloc(size_t(length) + 1))) {
			std::vsnprintf(large, size_t(length) + 1, format, args);
			text = large;
		}
	}
	va_end(args);
	if (length < 0) {
		small[0] = '\0';
	}

	{
		std::lock_guard<std::mutex> guard(logLock);
		bool written = false;
		if (folding) {
			try {
				const int64_t now = logClockMs();
				const std::optional<int64_t> dueBefore = fold.dueAtMs();
				for (const LogFold::Line &line : fold.take({level, text}, now)) {
					write(line.level, line.text.c_str());
				}
				if (fold.dueAtMs() != dueBefore) {
					scheduleFlush(now);
				}
				written = true;
			} catch (...) {
				// Out of memory: the line goes out as it is.
			}
		}
		if (!written) {
			write(level, text);
		}
	}
	if (text != small) {
		std::free(text);
	}
}

void openLog()
{
	std::lock_guard<std::mutex> guard(logLock);
	if (folding) {
		return;
	}
	folding = true;
	if (QCoreApplication::instance()) {
		foldTimer = new QTimer();
		foldTimer->setSingleShot(true);
		foldTimer->setTimerType(Qt::PreciseTimer);
		QObject::connect(foldTimer, &QTimer::timeout, foldTimer, flushDue);
	}
}

void closeLog()
{
	QTimer *timer = nullptr;
	{
		std::lock_guard<std::mutex> guard(logLock);
		if (const auto count = fold.flush(0, true)) {
			write(count->level, count->text.c_str());
		}
		fold = LogFold();
		folding = false;
		timer = std::exchange(foldTimer, nullptr);
	}
	// Its pending starts go with it.
	delete timer;
}

} // namespace qel
