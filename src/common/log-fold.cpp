// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/log-fold.hpp"

#include <utility>

namespace qel {

// Folds repeated log lines into counts, comparing each line with the last one. take first brings
// out a count that is due, then either counts the line or ends the run and passes it on. countLine
// needs last to be set, which holds whenever repeats is above zero.
LogFold::Line LogFold::countLine() const
{
	return {last->level,
		last->text + " … " + std::to_string(repeats) + (repeats == 1 ? " more time" : " more times")};
}

std::optional<LogFold::Line> LogFold::flush(int64_t nowMs, bool force)
{
	if (repeats == 0 || (!force && nowMs - firstRepeatAtMs < windowMs)) {
		return std::nullopt;
	}
	Line count = countLine();
	repeats = 0;
	return count;
}

std::optional<int64_t> LogFold::dueAtMs() const
{
	if (repeats == 0) {
		return std::nullopt;
	}
	return firstRepeatAtMs + windowMs;
}

std::vector<LogFold::Line> LogFold::take(Line line, int64_t nowMs)
{
	std::vector<Line> out;
	if (auto due = flush(nowMs)) {
		out.push_back(std::move(*due));
	}
	if (last && *last == line && nowMs - lastAtMs < windowMs) {
		if (repeats++ == 0) {
			firstRepeatAtMs = nowMs;
		}
		// Each repeat renews lastAtMs, so a steady line stays folded, while firstRepeatAtMs stays
		// put and fixes when the count is due.
		lastAtMs = nowMs;
		return out;
	}
	if (auto ended = flush(nowMs, true)) {
		out.push_back(std::move(*ended));
	}
	out.push_back(line);
	last = std::move(line);
	lastAtMs = nowMs;
	return out;
}

} // namespace qel
