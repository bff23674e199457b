// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// Repeated log lines, folded: a line that comes again, the same at the same
// level, within a few seconds of its last showing is counted instead of
// written, and the count goes out as one line ("… 12 more times") with the
// next different line, or once the repeats have gone on for the window. A
// line that keeps coming thus shows once and then as a count every window,
// in the order it came among the others. Plain values; the caller brings the
// time and writes what it is given.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qel {

class LogFold {
public:
	static constexpr int64_t windowMs = 5000;

	struct Line {
		int level = 0;
		std::string text;

		bool operator==(const Line &) const = default;
	};

	// What to write for line at nowMs, in order: the count of the repeats
	// before it, when they end here or are due, then the line itself unless
	// it is a repeat.
	std::vector<Line> take(Line line, int64_t nowMs);
	// The count of the repeats, once due at nowMs, or at once with force.
	std::optional<Line> flush(int64_t nowMs, bool force = false);
	// When the count of the repeats so far is due; nothing without repeats.
	std::optional<int64_t> dueAtMs() const;

private:
	Line countLine() const;

	std::optional<Line> last;
	int64_t lastAtMs = 0;
	int64_t repeats = 0;
	int64_t firstRepeatAtMs = 0;
};

} // namespace qel
