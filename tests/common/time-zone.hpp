// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace qel::test {

// Sets the process's time zone (a POSIX TZ rule such as "UTC0" or
// "XST-2", which needs no zone files) for its lifetime, then puts the
// previous one back.
class ScopedTimeZone {
public:
	explicit ScopedTimeZone(const char *rule)
	{
		if (const char *old = std::getenv("TZ")) {
			previous = old;
		}
		setenv("TZ", rule, 1);
		tzset();
	}
	~ScopedTimeZone()
	{
		if (previous) {
			setenv("TZ", previous->c_str(), 1);
		} else {
			unsetenv("TZ");
		}
		tzset();
	}
	ScopedTimeZone(const ScopedTimeZone &) = delete;
	ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
	std::optional<std::string> previous;
};

} // namespace qel::test
