// SPDX-License-Identifier: GPL-2.0-or-later
#include "bench-common.hpp"
#include "client/client.hpp"
#include "clock/clock.hpp"
#include "source/timer-source.hpp"

#include <benchmark/benchmark.h>

#include <obs-module.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace {

obs_source_t *timerSource = nullptr;

// The wall clock at a steady instant: whole seconds apart, so that two
// instants share a second on both clocks.
int64_t wallAt(int64_t steadyMs)
{
	return 1'797'465'600'000 + steadyMs;
}

qel::TimerSource &timer()
{
	return *static_cast<qel::TimerSource *>(obs_obj_get_data(timerSource));
}

// Baseline: a video_tick callback that does nothing, called the way libobs
// calls callbacks (through a function pointer).
void emptyTick(void *, float) {}
void (*volatile tickCallback)(void *, float) = emptyTick;

void BM_EmptyCallback(benchmark::State &state)
{
	for (auto _ : state) {
		tickCallback(&timer(), 1.0f / 60.0f);
	}
}
BENCHMARK(BM_EmptyCallback);

void BM_FormatClock(benchmark::State &state)
{
	AllocationCounter counter(state);
	int64_t ms = 754321;
	for (auto _ : state) {
		std::string text = qel::formatClock(ms);
		benchmark::DoNotOptimize(text.data());
		ms -= 17;
	}
}
BENCHMARK(BM_FormatClock);

// A frame that does not refresh: only the summed frame time moves.
void BM_TickWithoutRefresh(benchmark::State &state)
{
	qel::TimerSource &t = timer();
	for (auto _ : state) {
		t.sinceRefresh = 0.0f;
		qel::tickTimerSource(t, 1.0f / 60.0f);
	}
}
BENCHMARK(BM_TickWithoutRefresh);

// A refresh whose text and colour did not change: the client's snapshot,
// the clock arithmetic and the comparison, no write.
void BM_TickRefreshUnchanged(benchmark::State &state)
{
	qel::TimerSource &t = timer();
	const qel::Snapshot snapshot = runningSnapshot();
	qel::refreshTimerSource(t, snapshot, 1'000'100, wallAt(1'000'100));
	AllocationCounter counter(state);
	for (auto _ : state) {
		qel::refreshTimerSource(t, snapshot, 1'000'200, wallAt(1'000'200));
	}
}
BENCHMARK(BM_TickRefreshUnchanged);

// A refresh that changes nothing, for each thing the source can show and
// each clock format, with titles and a message too long for a string's
// inline buffer. BM_RefreshUnchangedBefore is the baseline beside it.
const struct {
	const char *show;
	const char *format;
} showModes[] = {
	{"time", "auto"},       {"time", "hms"},     {"time", "minutes"},      {"time", "rounded"},
	{"time_title", "auto"}, {"title", "auto"},   {"time_next", "auto"},    {"next", "auto"},
	{"over_under", "auto"}, {"message", "auto"}, {"time_next", "rounded"}, {"time_of_day", "auto"},
	{"ends_at", "auto"},    {"rundown", "auto"},
};

qel::Snapshot showSnapshot()
{
	qel::Snapshot s = runningSnapshot();
	s.segments = {{"a", "Welcome and introductions", false},
		      {"b", "Keynote: the road ahead", true},
		      {"c", "Panel: questions from the floor", false}};
	s.overUnder = "01:30 over schedule";
	s.messages = {{"m1", "Please keep it short"}, {"m2", "Wrap up in two minutes"}};
	return s;
}

// Sets "show" and "time_format" as the host's update would.
void applyShow(const char *show, const char *format)
{
	OBSDataAutoRelease settings = obs_source_get_settings(timerSource);
	obs_data_set_string(settings, "show", show);
	obs_data_set_string(settings, "time_format", format);
	qel::updateTimerSource(timer(), settings);
}

void BM_RefreshUnchangedByMode(benchmark::State &state)
{
	qel::TimerSource &t = timer();
	const auto &mode = showModes[state.range(0)];
	applyShow(mode.show, mode.format);
	state.SetLabel(std::string(mode.show) + "/" + mode.format);
	const qel::Snapshot snapshot = showSnapshot();
	qel::refreshTimerSource(t, snapshot, 1'000'100, wallAt(1'000'100));
	{
		AllocationCounter counter(state);
		for (auto _ : state) {
			qel::refreshTimerSource(t, snapshot, 1'000'200, wallAt(1'000'200));
		}
	}
	applyShow("time", "auto");
}
BENCHMARK(BM_RefreshUnchangedByMode)->DenseRange(0, std::size(showModes) - 1);

// The clock text as it was formatted before the clock formats: printf into
// a local buffer, returned as a new string.
std::string formatClockBefore(int64_t ms)
{
	const bool negative = ms < 0;
	const long long seconds = negative ? -(ms / 1000) : ms / 1000 + (ms % 1000 != 0);
	const long long hours = seconds / 3600;
	const char *sign = negative ? "-" : "";
	char buffer[32];
	if (hours > 0) {
		std::snprintf(buffer, sizeof(buffer), "%s%lld:%02lld:%02lld", sign, hours, seconds % 3600 / 60,
			      seconds % 60);
	} else {
		std::snprintf(buffer, sizeof(buffer), "%s%02lld:%02lld", sign, seconds % 3600 / 60, seconds % 60);
	}
	return buffer;
}

// The refresh of the three first modes as it was before the clock formats,
// kept as the baseline in the same run: the text built afresh into a new
// string, titles copied out of the snapshot, then compared with the last.
struct RefreshBefore {
	std::string lastText;
	uint32_t lastColour = 0;
	int writes = 0;

	void refresh(const std::string &show, const qel::Snapshot &snapshot, int64_t nowMs)
	{
		static const uint32_t colours[] = {0xFFF6F4F3, 0xFF3AA4E0, 0xFF525BDC, 0xFF303BFF};
		const bool titleOnly = show == "title";
		uint32_t colour = colours[0];
		std::string text;
		if (snapshot.connected && snapshot.hasLive) {
			const int64_t remaining = snapshot.remainingAt(nowMs);
			colour = colours[static_cast<int>(snapshot.phaseOf(remaining))];
			if (titleOnly) {
				text = snapshot.liveTitle();
			} else if (show == "time_title") {
				text = formatClockBefore(remaining);
				text += '\n';
				text += snapshot.liveTitle();
			} else {
				text = formatClockBefore(remaining);
			}
		} else {
			text = titleOnly ? snapshot.liveTitle() : std::string("--:--");
		}
		if (text != lastText || colour != lastColour) {
			lastText = text;
			lastColour = colour;
			++writes;
		}
	}
};

void BM_RefreshUnchangedBefore(benchmark::State &state)
{
	static const char *const modes[] = {"time", "time_title", "title"};
	const std::string show = modes[state.range(0)];
	state.SetLabel(show);
	const qel::Snapshot snapshot = showSnapshot();
	RefreshBefore before;
	before.refresh(show, snapshot, 1'000'100);
	{
		AllocationCounter counter(state);
		for (auto _ : state) {
			before.refresh(show, snapshot, 1'000'200);
		}
	}
	if (before.writes != 1) {
		state.SkipWithError("the baseline wrote on an unchanged refresh");
	}
}
BENCHMARK(BM_RefreshUnchangedBefore)->DenseRange(0, 2);

// The whole tick on a refresh frame, snapshot taken from the client.
void BM_TickRefreshFromClient(benchmark::State &state)
{
	qel::TimerSource &t = timer();
	AllocationCounter counter(state);
	for (auto _ : state) {
		qel::tickTimerSource(t, 0.1f);
	}
}
BENCHMARK(BM_TickRefreshFromClient);

// The refresh that writes is timed in video-bench.cpp, on libobs's video
// thread, where the child's new text is laid out.

} // namespace

void setUpSourceHost()
{
	obs_module_t *freetype = nullptr;
	if (obs_open_module(&freetype, QEL_OBS_PLUGIN_DIR "/text-freetype2.so",
			    QEL_OBS_DATA_DIR "/obs-plugins/text-freetype2") == MODULE_SUCCESS) {
		obs_init_module(freetype);
	}
	qel::registerTimerSource();
	timerSource = obs_source_create("qel_timer", "bench", nullptr, nullptr);
}

void tearDownSourceHost()
{
	obs_source_release(timerSource);
}
