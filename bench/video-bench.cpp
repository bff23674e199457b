// SPDX-License-Identifier: GPL-2.0-or-later
// A write into the timer's text, timed where it costs: on libobs's own video
// thread, with a video loop running (obs_reset_video under Xvfb, software
// OpenGL). libobs defers a video source's update to that source's next
// video tick, so a write is timed from the moment the tick writes until the
// FreeType child has laid the new text out (its "update" signal), in the
// video thread's CPU time. The baseline is a plain FreeType text given a new
// text the same way, as any caller of a text source must.
//
// Allocations are counted at malloc on the video thread (malloc-count.cpp):
// operator new, libobs's bmalloc and FreeType's own alike.
#include "bench-common.hpp"
#include "clock/clock.hpp"
#include "source/timer-source.hpp"

#include <benchmark/benchmark.h>

#include <obs-module.h>
#include <obs-nix-platform.h>
#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace {

int64_t threadCpuNs()
{
	timespec now{};
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
	return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// One write at a time: the benchmark's thread arms it, the video thread's
// tick callback performs it, and the written source's update signal (also
// on the video thread) closes it.
struct WriteProbe {
	std::mutex lock;
	std::condition_variable closed;
	std::function<void()> write;
	qel::TimerSource *holdOff = nullptr;
	bool armed = false;
	bool open = false;
	bool done = false;
	int64_t startNs = 0;
	long startAllocations = 0;
	int64_t cpuNs = 0;
	long allocations = 0;
	// Writes laid out in a later frame than they were made: their time would
	// hold a frame's rendering too. libobs ticks callbacks before sources, so
	// none should be.
	uint64_t startFrame = 0;
	long laterFrames = 0;
};

WriteProbe probe;

void onTick(void *, float)
{
	// The timer's own 10 Hz refresh would write the placeholder of an
	// unconnected client between two of the benchmark's writes.
	if (probe.holdOff) {
		probe.holdOff->sinceRefresh = -1.0e9f;
	}
	std::function<void()> write;
	{
		std::lock_guard guard(probe.lock);
		if (!probe.armed || probe.open) {
			return;
		}
		probe.open = true;
		write = probe.write;
	}
	probe.startAllocations = threadAllocations();
	probe.startFrame = obs_get_video_frame_time();
	probe.startNs = threadCpuNs();
	write();
}

void onUpdate(void *, calldata_t *)
{
	const int64_t end = threadCpuNs();
	const long allocated = threadAllocations();
	std::lock_guard guard(probe.lock);
	if (!probe.open) {
		return;
	}
	probe.cpuNs = end - probe.startNs;
	probe.allocations = allocated - probe.startAllocations;
	probe.laterFrames += obs_get_video_frame_time() != probe.startFrame;
	probe.armed = false;
	probe.open = false;
	probe.done = true;
	probe.closed.notify_all();
}

bool videoRunning = false;
obs_source_t *timerSource = nullptr;
obs_source_t *textSource = nullptr;

// Hands one write to the video thread and waits until the written source has
// laid it out; false when it did not within a generous bound.
bool writeOnce(const std::function<void()> &write)
{
	std::unique_lock guard(probe.lock);
	probe.write = write;
	probe.done = false;
	probe.armed = true;
	if (!probe.closed.wait_for(guard, std::chrono::seconds(10), [] { return probe.done; })) {
		probe.armed = false;
		return false;
	}
	return true;
}

// Times each write of the benchmark's loop, after a few that load what a
// first write loads (the font's glyphs, the effect).
void timeWrites(benchmark::State &state, obs_source_t *written, const std::function<void()> &write)
{
	signal_handler_t *handler = obs_source_get_signal_handler(written);
	signal_handler_connect(handler, "update", onUpdate, nullptr);
	double allocationsTotal = 0;
	bool ok = true;
	for (int i = 0; i < 3 && ok; ++i) {
		ok = writeOnce(write);
	}
	for (auto _ : state) {
		if (!ok || !writeOnce(write)) {
			ok = false;
			break;
		}
		state.SetIterationTime(double(probe.cpuNs) / 1e9);
		allocationsTotal += double(probe.allocations);
	}
	signal_handler_disconnect(handler, "update", onUpdate, nullptr);
	state.counters["later frames"] = double(std::exchange(probe.laterFrames, 0));
	if (!ok) {
		state.SkipWithError("a write did not reach the text source within 10 s");
		return;
	}
	state.counters["allocs/iter"] = benchmark::Counter(allocationsTotal, benchmark::Counter::kAvgIterations);
}

void BM_TickRefreshWrites(benchmark::State &state)
{
	if (!videoRunning) {
		state.SkipWithError("no video loop");
		return;
	}
	auto &timer = *static_cast<qel::TimerSource *>(obs_obj_get_data(timerSource));
	const qel::Snapshot snapshot = runningSnapshot();
	int64_t now = 1'000'000;
	timeWrites(state, timer.child, [&] {
		// A second later: the clock's text changes, as it does once a second.
		now += 1000;
		qel::refreshTimerSource(timer, snapshot, now, 1'797'465'600'000 + now);
	});
}
BENCHMARK(BM_TickRefreshWrites)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);

void BM_FreeTypeTextWrites(benchmark::State &state)
{
	if (!videoRunning) {
		state.SkipWithError("no video loop");
		return;
	}
	int64_t remaining = 754'000;
	std::string text;
	timeWrites(state, textSource, [&] {
		remaining -= 1000;
		text = qel::formatClock(remaining);
		OBSDataAutoRelease settings = obs_data_create();
		obs_data_set_string(settings, "text", text.c_str());
		obs_source_update(textSource, settings);
	});
}
BENCHMARK(BM_FreeTypeTextWrites)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);

bool startVideo()
{
	obs_video_info video = {};
	video.graphics_module = "libobs-opengl";
	video.fps_num = 60;
	video.fps_den = 1;
	video.base_width = video.output_width = 640;
	video.base_height = video.output_height = 360;
	video.output_format = VIDEO_FORMAT_NV12;
	video.gpu_conversion = true;
	video.colorspace = VIDEO_CS_709;
	video.range = VIDEO_RANGE_PARTIAL;
	video.scale_type = OBS_SCALE_BICUBIC;
	const int result = obs_reset_video(&video);
	if (result != OBS_VIDEO_SUCCESS) {
		std::fprintf(stderr, "obs_reset_video failed (%d)\n", result);
		return false;
	}
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	base_set_log_handler([](int, const char *, va_list, void *) {}, nullptr);
	Display *display = XOpenDisplay(nullptr);
	if (!display) {
		std::fprintf(stderr, "no X display\n");
		return 2;
	}
	obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
	obs_set_nix_platform_display(display);
	if (!obs_startup("en-US", nullptr, nullptr)) {
		std::fprintf(stderr, "obs_startup failed\n");
		return 2;
	}
	videoRunning = startVideo();
	obs_module_t *freetype = nullptr;
	if (obs_open_module(&freetype, QEL_OBS_PLUGIN_DIR "/text-freetype2.so",
			    QEL_OBS_DATA_DIR "/obs-plugins/text-freetype2") == MODULE_SUCCESS) {
		obs_init_module(freetype);
	}
	qel::registerTimerSource();
	timerSource = obs_source_create_private("qel_timer", "bench timer", nullptr);
	// The FreeType text as the timer's child is made: the timer's font.
	{
		OBSDataAutoRelease settings = obs_data_create();
		OBSDataAutoRelease font = obs_data_create();
		obs_data_set_string(font, "face", "Arial");
		obs_data_set_int(font, "size", 96);
		obs_data_set_int(font, "flags", OBS_FONT_BOLD);
		obs_data_set_obj(settings, "font", font);
		obs_data_set_string(settings, "text", "12:34");
		textSource = obs_source_create_private("text_ft2_source_v2", "bench text", settings);
	}
	const bool ok = timerSource && textSource &&
			static_cast<qel::TimerSource *>(obs_obj_get_data(timerSource))->child;
	if (ok) {
		probe.holdOff = static_cast<qel::TimerSource *>(obs_obj_get_data(timerSource));
	}
	obs_add_tick_callback(onTick, nullptr);
	if (!ok) {
		std::fprintf(stderr, "the sources could not be made (is text-freetype2 there?)\n");
	} else {
		benchmark::RunSpecifiedBenchmarks();
	}
	obs_remove_tick_callback(onTick, nullptr);
	probe.holdOff = nullptr;
	obs_source_release(timerSource);
	obs_source_release(textSource);
	obs_shutdown();
	benchmark::Shutdown();
	XCloseDisplay(display);
	return ok ? 0 : 2;
}
