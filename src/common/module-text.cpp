// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/module-text.hpp"

#include <util/base.h>
#include <util/text-lookup.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

void logMessage(int level, const char *format, ...)
{
	va_list args;
	va_start(args, format);

	const size_t n = std::strlen(format);
	// malloc rather than bmalloc: bmalloc aborts the host when memory runs out.
	char *joined = static_cast<char *>(std::malloc(n + 16));
	if (joined) {
		std::snprintf(joined, n + 15, "[%s] %s", QEL_MODULE_ID, format);
		blogva(level, joined, args);
		std::free(joined);
	} else {
		// Without room for the prefix the line still goes out, unprefixed.
		blogva(level, format, args);
	}

	va_end(args);
}

} // namespace qel
