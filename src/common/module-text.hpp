// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <obs-module.h>

namespace qel {

// The module's handle, as the host gave it at load; null before that.
obs_module_t *moduleHandle();
void setModuleHandle(obs_module_t *module);

// The locale text for key, or key itself when the text table lacks it or no
// table is loaded. The result is valid until the table is replaced.
const char *moduleText(const char *key);

// Replaces the text table with the one for locale (en-US as the fallback).
void loadModuleLocale(const char *locale);
void freeModuleLocale();
bool moduleGetString(const char *key, const char **out);

// One line in the host's log, prefixed "[qel-for-obs] ". The prefix is added
// after formatting, so the caller's directives consume only the caller's
// arguments. Any thread. Between openLog and closeLog, a line repeated at once
// is folded (see LogFold): it shows once, then as "… N more times".
void logMessage(int level, const char *format, ...)
#if defined(__GNUC__)
	__attribute__((format(printf, 2, 3)))
#endif
	;

// The module's load opens the log and its unload closes it, on the
// user-interface thread: folded repeats are counted in between, and their
// count goes out within LogFold::windowMs however quiet the log is after
// them, and at the latest when the log closes.
void openLog();
void closeLog();

} // namespace qel
