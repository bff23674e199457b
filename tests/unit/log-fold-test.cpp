// SPDX-License-Identifier: GPL-2.0-or-later
// Repeated log lines folded into a count: the rule on plain values with a
// clock of the test's own, then the module's log helper in the host's log.
#include "common/log-fold.hpp"
#include "common/module-text.hpp"

#include "log-capture.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <string>
#include <thread>
#include <vector>

using qel::LogFold;

namespace {

struct Logged {
	int level;
	const char *text;
	int64_t atMs;
};

// What goes out for a sequence of lines, "level text" each, then what is
// still counted when the log closes after the last one.
std::vector<std::string> fold(const std::vector<Logged> &lines)
{
	LogFold folder;
	std::vector<std::string> out;
	const auto put = [&out](const LogFold::Line &line) {
		out.push_back(std::to_string(line.level) + " " + line.text);
	};
	for (const Logged &line : lines) {
		for (const LogFold::Line &written : folder.take({line.level, line.text}, line.atMs)) {
			put(written);
		}
	}
	if (const auto rest = folder.flush(lines.empty() ? 0 : lines.back().atMs, true)) {
		put(*rest);
	}
	return out;
}

constexpr int64_t window = LogFold::windowMs;

} // namespace

TEST(LogFold, RepeatsInARowBecomeOneCount)
{
	const struct {
		const char *name;
		std::vector<Logged> lines;
		std::vector<std::string> expected;
	} cases[] = {
		{"different lines", {{300, "a", 0}, {300, "b", 10}, {300, "a", 20}}, {"300 a", "300 b", "300 a"}},
		{"a repeat, then another line",
		 {{300, "a", 0}, {300, "a", 10}, {300, "a", 20}, {300, "b", 30}},
		 {"300 a", "300 a … 2 more times", "300 b"}},
		{"one repeat",
		 {{300, "a", 0}, {300, "a", 10}, {300, "b", 20}},
		 {"300 a", "300 a … 1 more time", "300 b"}},
		{"a repeat as the last line, counted when the log closes",
		 {{300, "a", 0}, {300, "a", 10}},
		 {"300 a", "300 a … 1 more time"}},
		{"the same text at another level",
		 {{300, "a", 0}, {200, "a", 10}, {200, "a", 20}},
		 {"300 a", "200 a", "200 a … 1 more time"}},
		{"a repeat after a quiet window is a line of its own",
		 {{300, "a", 0}, {300, "a", window}, {300, "a", 2 * window + 1}},
		 {"300 a", "300 a", "300 a"}},
		{"just within the window", {{300, "a", 0}, {300, "a", window - 1}}, {"300 a", "300 a … 1 more time"}},
		// A line that never stops shows once, then as a count every window.
		{"a repeat every second for twelve seconds",
		 {{200, "a", 0},
		  {200, "a", 1000},
		  {200, "a", 2000},
		  {200, "a", 3000},
		  {200, "a", 4000},
		  {200, "a", 5000},
		  {200, "a", 6000},
		  {200, "a", 7000},
		  {200, "a", 8000},
		  {200, "a", 9000},
		  {200, "a", 10000},
		  {200, "a", 11000},
		  {200, "a", 12000}},
		 {"200 a", "200 a … 5 more times", "200 a … 5 more times", "200 a … 2 more times"}},
		{"a count due comes before the next line, itself a repeat",
		 {{300, "a", 0}, {300, "a", 100}, {300, "a", 4000}, {300, "a", window + 100}, {300, "b", window + 200}},
		 {"300 a", "300 a … 2 more times", "300 a … 1 more time", "300 b"}},
		{"a count due comes before the next line, a repeat too late",
		 {{300, "a", 0}, {300, "a", 100}, {300, "a", window + 100}},
		 {"300 a", "300 a … 1 more time", "300 a"}},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(fold(c.lines), c.expected) << c.name;
	}
}

TEST(LogFold, ACountIsDueOneWindowAfterTheFirstRepeat)
{
	LogFold folder;
	EXPECT_EQ(folder.take({300, "a"}, 1000).size(), 1u);
	EXPECT_FALSE(folder.dueAtMs());
	EXPECT_TRUE(folder.take({300, "a"}, 1200).empty());
	EXPECT_TRUE(folder.take({300, "a"}, 1400).empty());
	ASSERT_TRUE(folder.dueAtMs());
	EXPECT_EQ(*folder.dueAtMs(), 1200 + window);
	EXPECT_FALSE(folder.flush(1200 + window - 1));
	EXPECT_EQ(folder.flush(1200 + window), (LogFold::Line{300, "a … 2 more times"}));
	EXPECT_FALSE(folder.dueAtMs());
	EXPECT_FALSE(folder.flush(1200 + window, true));
}

namespace {

std::vector<std::string> texts(const qel::test::LogCapture &log)
{
	std::vector<std::string> out;
	for (const auto &[level, line] : log.lines()) {
		out.push_back(line);
	}
	return out;
}

} // namespace

// The module's helper: lines are formatted before the prefix goes on, come
// out whole however long, and fold only while the log is open; a count goes
// out with the next line, once due (from whatever thread the repeats came),
// or when the log closes.
TEST(ModuleLog, FoldsRepeatsWhileOpen)
{
	int argc = 1;
	char name[] = "log-fold-test";
	char *argv[] = {name, nullptr};
	QCoreApplication app(argc, argv);
	qel::test::LogCapture log;

	for (int i = 0; i < 2; ++i) {
		qel::logMessage(LOG_INFO, "closed %s", "100%d");
	}
	const std::string longText(3000, 'x');
	qel::logMessage(LOG_INFO, "%s", longText.c_str());
	EXPECT_EQ(texts(log), (std::vector<std::string>{"[qel-for-obs] closed 100%d", "[qel-for-obs] closed 100%d",
							"[qel-for-obs] " + longText}));
	log.clear();

	qel::openLog();
	for (int i = 0; i < 3; ++i) {
		qel::logMessage(LOG_WARNING, "/api/next: %s", "Cannot reach QEL at 127.0.0.1:7700.");
	}
	qel::logMessage(LOG_INFO, "following the rundown: %s", "on");
	EXPECT_EQ(texts(log), (std::vector<std::string>{
				      "[qel-for-obs] /api/next: Cannot reach QEL at 127.0.0.1:7700.",
				      "[qel-for-obs] /api/next: Cannot reach QEL at 127.0.0.1:7700. … 2 more times",
				      "[qel-for-obs] following the rundown: on",
			      }));
	EXPECT_EQ(log.lines()[1].first, LOG_WARNING);

	// Repeats from another thread, and then nothing: the count still comes.
	log.clear();
	std::thread other([] {
		for (int i = 0; i < 4; ++i) {
			qel::logMessage(LOG_INFO, "following the rundown: %s", "on");
		}
	});
	other.join();
	EXPECT_TRUE(log.lines().empty());
	ASSERT_TRUE(qel::test::waitUntil([&] { return !log.lines().empty(); }, int(window) + 10000));
	EXPECT_EQ(texts(log), std::vector<std::string>{"[qel-for-obs] following the rundown: on … 4 more times"});

	log.clear();
	qel::logMessage(LOG_INFO, "unloading");
	qel::logMessage(LOG_INFO, "unloading");
	qel::closeLog();
	qel::logMessage(LOG_INFO, "unloaded");
	qel::logMessage(LOG_INFO, "unloaded");
	EXPECT_EQ(texts(log),
		  (std::vector<std::string>{"[qel-for-obs] unloading", "[qel-for-obs] unloading … 1 more time",
					    "[qel-for-obs] unloaded", "[qel-for-obs] unloaded"}));
}
