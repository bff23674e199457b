#pragma once

#include <obs-module.h>

#include <string>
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

// Looks an export of the opened module up by name.
void *moduleSymbol(const char *name);

} // namespace qel::test
