#include "bench-common.hpp"
#include "client/client.hpp"
#include "clock/clock.hpp"
#include "source/timer-source.hpp"

#include <benchmark/benchmark.h>

#include <obs-module.h>

#include <atomic>
#include <string>

namespace {

obs_source_t *timerSource = nullptr;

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
	qel::refreshTimerSource(t, snapshot, 1'000'100);
	AllocationCounter counter(state);
	for (auto _ : state) {
		qel::refreshTimerSource(t, snapshot, 1'000'200);
	}
}
BENCHMARK(BM_TickRefreshUnchanged);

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

// A refresh that writes the FreeType child: the text changes every time.
void BM_TickRefreshWrites(benchmark::State &state)
{
	qel::TimerSource &t = timer();
	const qel::Snapshot snapshot = runningSnapshot();
	int64_t now = 1'000'000;
	for (auto _ : state) {
		now += 1000;
		qel::refreshTimerSource(t, snapshot, now);
	}
}
BENCHMARK(BM_TickRefreshWrites);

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
