/*
 * Keeps the module's handle and its one locale table, and builds text lookup, logging and line
 * clean-up beside them. The handle must be set before a locale is loaded, because the load goes
 * through it. Lookups read the current table, and without one moduleText gives back the key
 * itself, so a caller still has something to show.
 */
#include "module/module-text.hpp"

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
	// A second load replaces the table, so the old one is destroyed first rather than leaked.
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
		// The joined text is itself the format for args, so the prefix must hold no percent sign.
		std::snprintf(joined, n + 15, "[%s] %s", QEL_MODULE_ID, format);
		blogva(level, joined, args);
		std::free(joined);
	} else {
		// Without room for the prefix the line still goes out, unprefixed.
		blogva(level, format, args);
	}

	va_end(args);
}

std::string oneLine(const std::string &text)
{
	std::string out;
	out.reserve(text.size());
	for (size_t i = 0; i < text.size(); ++i) {
		// Works on UTF-8 bytes: C2 85 becomes one space, while CR LF becomes two. Past the end,
		// next and third read as 0, so a sequence cut short is copied as it stands.
		const auto byte = static_cast<unsigned char>(text[i]);
		const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
		const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
		if (byte < 0x20 || byte == 0x7F) {
			out += ' ';
		} else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
			out += ' '; // C1 controls, NEL among them
			++i;
		} else if (byte == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) {
			out += ' '; // line and paragraph separators
			i += 2;
		} else {
			out += static_cast<char>(byte);
		}
	}
	return out;
}

} // namespace qel
