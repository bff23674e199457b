// SPDX-License-Identifier: GPL-2.0-or-later
// The progress bar's fill, from the states a client receives to the fraction
// drawn at a given instant: each case runs its states through parseState and
// the client's segment-length memory, as a poll does, then asks the bar.
#include "client/segment-length.hpp"
#include "client/snapshot.hpp"
#include "source/progress-fill.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

using qel::ClockPhase;
using qel::ProgressDirection;
using qel::Snapshot;

namespace {

// One poll's outcome: a state body received at atMs from port, or (body null)
// a failed poll.
struct Poll {
	const char *body;
	int64_t atMs;
	int port = 7700;
};

struct FillCase {
	const char *name;
	std::vector<Poll> polls;
	int64_t nowMs;
	ProgressDirection direction;
	bool shown;
	float fraction;
	ClockPhase phase;
};

// A running or paused live timer in segment id, with an optional durationMs.
std::string state(const char *status, int64_t remainingMs, const char *id, const char *duration = nullptr)
{
	std::string live = std::string(R"({"status":")") + status + R"(","remainingMs":)" +
			   std::to_string(remainingMs) + R"(,"warningAtMs":20000,"criticalAtMs":5000)";
	if (duration) {
		live += std::string(R"(,"durationMs":)") + duration;
	}
	return R"({"live":)" + live + R"(},"segments":[{"id":"a","title":"Opening","live":)" +
	       (std::string(id) == "a" ? "true" : "false") + R"(},{"id":"b","title":"Interview","live":)" +
	       (std::string(id) == "b" ? "true" : "false") + "}]}";
}

// Keeps the bodies alive for the table's const char pointers.
const char *keep(std::string text)
{
	// A deque never moves what it holds.
	static std::deque<std::string> kept;
	kept.push_back(std::move(text));
	return kept.back().c_str();
}

const char *running(int64_t remainingMs, const char *id = "a", const char *duration = nullptr)
{
	return keep(state("running", remainingMs, id, duration));
}

const char *paused(int64_t remainingMs, const char *id = "a", const char *duration = nullptr)
{
	return keep(state("paused", remainingMs, id, duration));
}

Snapshot afterPolls(const std::vector<Poll> &polls)
{
	qel::SegmentLength memory;
	Snapshot last;
	for (const Poll &poll : polls) {
		Snapshot snapshot;
		snapshot.receivedAtMs = poll.atMs;
		snapshot.host = "127.0.0.1";
		snapshot.port = poll.port;
		if (poll.body) {
			qel::parseState(QByteArray(poll.body), snapshot, "key");
		} else {
			snapshot.error = "Cannot reach QEL at 127.0.0.1:7700.";
		}
		memory.observe(snapshot);
		last = snapshot;
	}
	return last;
}

} // namespace

TEST(ProgressFill, FromTheStatesReceived)
{
	constexpr auto shrink = ProgressDirection::Shrink;
	constexpr auto grow = ProgressDirection::Grow;
	const FillCase cases[] = {
		// The service's length.
		{"running with durationMs",
		 {{running(75000, "a", "100000"), 1000}},
		 1000,
		 shrink,
		 true,
		 0.75f,
		 ClockPhase::Normal},
		{"extrapolated between polls",
		 {{running(75000, "a", "100000"), 1000}},
		 26000,
		 shrink,
		 true,
		 0.5f,
		 ClockPhase::Normal},
		{"grow is the part that has run",
		 {{running(75000, "a", "100000"), 1000}},
		 26000,
		 grow,
		 true,
		 0.5f,
		 ClockPhase::Normal},
		{"grow at the start", {{running(100000, "a", "100000"), 0}}, 0, grow, true, 0.0f, ClockPhase::Normal},
		{"paused holds still",
		 {{paused(50000, "a", "100000"), 1000}},
		 61000,
		 shrink,
		 true,
		 0.5f,
		 ClockPhase::Normal},
		{"warning phase", {{running(20000, "a", "100000"), 0}}, 0, shrink, true, 0.2f, ClockPhase::Warning},
		{"critical phase, reached by extrapolation",
		 {{running(20000, "a", "100000"), 0}},
		 16000,
		 shrink,
		 true,
		 0.04f,
		 ClockPhase::Critical},
		{"zero is empty", {{running(10000, "a", "100000"), 0}}, 10000, shrink, true, 0.0f, ClockPhase::Critical},
		{"seen mid-segment with durationMs",
		 {{running(30000, "a", "120000"), 0}},
		 0,
		 shrink,
		 true,
		 0.25f,
		 ClockPhase::Normal},
		{"more left than durationMs fills the bar",
		 {{running(150000, "a", "120000"), 0}},
		 0,
		 shrink,
		 true,
		 1.0f,
		 ClockPhase::Normal},
		// Over time, the whole bar in the over-time colour, whichever the direction.
		{"over time", {{running(-5000, "a", "100000"), 0}}, 0, shrink, true, 1.0f, ClockPhase::Over},
		{"over time by extrapolation",
		 {{running(1000, "a", "100000"), 0}},
		 2000,
		 shrink,
		 true,
		 1.0f,
		 ClockPhase::Over},
		{"over time growing", {{paused(-1, "a"), 0}}, 0, grow, true, 1.0f, ClockPhase::Over},
		// Without durationMs: the longest remaining time seen.
		{"seen mid-segment starts full", {{running(30000), 0}}, 0, shrink, true, 1.0f, ClockPhase::Normal},
		{"longest seen",
		 {{running(60000), 0}, {running(30000), 30000}},
		 30000,
		 shrink,
		 true,
		 0.5f,
		 ClockPhase::Normal},
		{"+1 min lengthens the bar",
		 {{running(60000), 0}, {running(30000), 30000}, {running(90000), 30500}, {running(45000), 75500}},
		 75500,
		 shrink,
		 true,
		 0.5f,
		 ClockPhase::Normal},
		{"durationMs absent, zero, negative or a string",
		 {{running(60000, "a", "0"), 0},
		  {running(30000, "a", "-5"), 30000},
		  {running(15000, "a", "\"90000\""), 45000}},
		 45000,
		 shrink,
		 true,
		 0.25f,
		 ClockPhase::Warning},
		{"durationMs wins over the longest seen",
		 {{running(60000), 0}, {running(30000, "a", "40000"), 30000}},
		 30000,
		 shrink,
		 true,
		 0.75f,
		 ClockPhase::Normal},
		// A new segment, a new live timer or another service starts again.
		{"a segment change",
		 {{running(120000, "a"), 0}, {running(60000, "a"), 60000}, {running(30000, "b"), 61000}},
		 61000,
		 shrink,
		 true,
		 1.0f,
		 ClockPhase::Normal},
		{"the live timer ends and comes back",
		 {{running(120000, "a"), 0}, {keep(R"({"live":null})"), 60000}, {running(60000, "a"), 61000}},
		 61000,
		 shrink,
		 true,
		 1.0f,
		 ClockPhase::Normal},
		{"another service",
		 {{running(120000, "a"), 0}, {running(60000, "a"), 60000, 7701}},
		 60000,
		 shrink,
		 true,
		 1.0f,
		 ClockPhase::Normal},
		// A failed poll draws no fill, and a short outage keeps the length.
		{"not connected",
		 {{running(120000, "a"), 0}, {nullptr, 500}},
		 500,
		 shrink,
		 false,
		 0.0f,
		 ClockPhase::Normal},
		{"a reconnect to the same segment",
		 {{running(120000, "a"), 0}, {nullptr, 500}, {nullptr, 3000}, {running(60000, "a"), 60000}},
		 60000,
		 shrink,
		 true,
		 0.5f,
		 ClockPhase::Normal},
		{"connected without a live timer",
		 {{keep(R"({"segments":[{"id":"a","live":true}]})"), 0}},
		 0,
		 shrink,
		 false,
		 0.0f,
		 ClockPhase::Normal},
	};
	for (const FillCase &c : cases) {
		SCOPED_TRACE(c.name);
		const qel::ProgressFill fill = qel::progressFillAt(afterPolls(c.polls), c.nowMs, c.direction);
		EXPECT_EQ(fill.shown, c.shown);
		EXPECT_NEAR(fill.fraction, c.fraction, 1e-6);
		EXPECT_EQ(fill.phase, c.phase);
	}
}

// Before any poll, or with the default snapshot a client starts with.
TEST(ProgressFill, NothingBeforeTheFirstState)
{
	const qel::ProgressFill fill = qel::progressFillAt(Snapshot(), 0, ProgressDirection::Shrink);
	EXPECT_FALSE(fill.shown);
	EXPECT_EQ(fill.fraction, 0.0f);
}

TEST(ProgressFill, DirectionNames)
{
	EXPECT_EQ(qel::progressDirectionNamed("shrink"), ProgressDirection::Shrink);
	EXPECT_EQ(qel::progressDirectionNamed("grow"), ProgressDirection::Grow);
	// A scene file's unknown word takes the default.
	EXPECT_EQ(qel::progressDirectionNamed("sideways"), ProgressDirection::Shrink);
	EXPECT_EQ(qel::progressDirectionNamed(""), ProgressDirection::Shrink);
}
