// SPDX-License-Identifier: GPL-2.0-or-later
//
// Preloaded into the OBS Studio of the end-to-end runs: accounts for every
// allocation OBS counts as leaked at its exit.
//
// OBS's clear-up of a scene collection walks the canvas's scenes and removes
// each one as it goes. The walk reads the next scene from the one it has just
// let go of; when OBS's destruction thread has already wiped that scene (a
// busy machine is enough), the walk ends early and the rest of the scenes stay
// behind. At exit OBS then frees them after their canvas is gone, and their
// canvas reference, the canvas's name table and the weak references to them
// are counted as leaks. That is OBS's own, and no plug-in can prevent it.
//
// This library tells that case apart from every other leak: it records who
// allocated each live libobs allocation (bmalloc and friends), records the
// scenes a walk over a canvas did not reach, and when OBS asks for its leak
// count ("Number of memory leaks"), writes to $QEL_OBS_EXIT_AUDIT:
//   leaks N                  what OBS counts
//   tracked N                what this library saw allocated and not freed
//   skipped NAME             a scene a walk over its canvas did not reach
//   excused ADDRESS WHY      a leak left by a skipped scene
//   unexplained ADDRESS WHO  any other leak, with the function that made it
// It changes nothing OBS does: every call goes on to libobs unchanged.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct Source; // obs_source_t
struct Canvas; // obs_canvas_t
using EnumProc = bool (*)(void *, Source *);

// libobs's weak reference block: two counters, then the object it belongs to.
struct WeakObject {
	volatile long refs;
	volatile long weakRefs;
	void *object;
};

struct Real {
	void *(*bmalloc)(size_t) = nullptr;
	void *(*brealloc)(void *, size_t) = nullptr;
	void (*bfree)(void *) = nullptr;
	long (*bnumAllocs)() = nullptr;
	void (*canvasEnumScenes)(Canvas *, EnumProc, void *) = nullptr;
	void (*enumScenes)(EnumProc, void *) = nullptr;
	const char *(*sourceName)(const Source *) = nullptr;
	Canvas *(*mainCanvas)() = nullptr;
	void (*canvasRelease)(Canvas *) = nullptr;
};

Real &real()
{
	// Resolved once, before any other thread can allocate through libobs.
	static Real r = [] {
		Real x;
		x.bmalloc = reinterpret_cast<void *(*)(size_t)>(dlsym(RTLD_NEXT, "bmalloc"));
		x.brealloc = reinterpret_cast<void *(*)(void *, size_t)>(dlsym(RTLD_NEXT, "brealloc"));
		x.bfree = reinterpret_cast<void (*)(void *)>(dlsym(RTLD_NEXT, "bfree"));
		x.bnumAllocs = reinterpret_cast<long (*)()>(dlsym(RTLD_NEXT, "bnum_allocs"));
		x.canvasEnumScenes = reinterpret_cast<void (*)(Canvas *, EnumProc, void *)>(
			dlsym(RTLD_NEXT, "obs_canvas_enum_scenes"));
		x.enumScenes = reinterpret_cast<void (*)(EnumProc, void *)>(dlsym(RTLD_NEXT, "obs_enum_scenes"));
		x.sourceName =
			reinterpret_cast<const char *(*)(const Source *)>(dlsym(RTLD_NEXT, "obs_source_get_name"));
		x.mainCanvas = reinterpret_cast<Canvas *(*)()>(dlsym(RTLD_NEXT, "obs_get_main_canvas"));
		x.canvasRelease = reinterpret_cast<void (*)(Canvas *)>(dlsym(RTLD_NEXT, "obs_canvas_release"));
		return x;
	}();
	return r;
}

struct Skipped {
	Source *scene;
	Canvas *canvas;
	std::string name;
};

struct Ledger {
	std::mutex mutex;
	std::unordered_map<void *, void *> live; // allocation -> the code that asked for it
	std::vector<Skipped> skipped;
};

Ledger &ledger()
{
	// Never destroyed: libobs frees memory until the very end of the process.
	static Ledger *l = new Ledger;
	return *l;
}

void remember(void *block, void *caller)
{
	if (!block) {
		return;
	}
	Ledger &l = ledger();
	std::lock_guard lock(l.mutex);
	l.live[block] = caller;
}

void forget(void *block)
{
	if (!block) {
		return;
	}
	Ledger &l = ledger();
	std::lock_guard lock(l.mutex);
	l.live.erase(block);
}

// Walks of a canvas's scenes can nest (obs_enum_scenes walks the main canvas).
thread_local int walking = 0;

struct Seen {
	std::vector<std::pair<Source *, std::string>> scenes;
};

bool collect(void *param, Source *scene)
{
	const char *name = real().sourceName ? real().sourceName(scene) : nullptr;
	static_cast<Seen *>(param)->scenes.emplace_back(scene, name ? name : "");
	return true;
}

struct Walk {
	EnumProc proc;
	void *param;
	std::set<Source *> reached;
	bool stopped = false;
};

bool visit(void *param, Source *scene)
{
	auto *walk = static_cast<Walk *>(param);
	walk->reached.insert(scene);
	if (walk->proc(walk->param, scene)) {
		return true;
	}
	walk->stopped = true;
	return false;
}

// Runs a walk and records the scenes it should have reached and did not. A
// walk its callback ended on purpose is no fault.
void auditedWalk(Canvas *canvas, EnumProc proc, void *param)
{
	const auto run = real().canvasEnumScenes;
	if (walking) {
		run(canvas, proc, param);
		return;
	}
	++walking;
	Seen before;
	run(canvas, collect, &before);
	Walk walk{proc, param, {}};
	run(canvas, visit, &walk);
	--walking;
	if (walk.stopped) {
		return;
	}
	Ledger &l = ledger();
	std::lock_guard lock(l.mutex);
	for (const auto &[scene, name] : before.scenes) {
		if (!walk.reached.count(scene)) {
			l.skipped.push_back({scene, canvas, name});
		}
	}
}

std::string whoAllocated(void *caller)
{
	Dl_info info{};
	if (!dladdr(caller, &info) || !info.dli_fname) {
		return "?";
	}
	const char *file = std::strrchr(info.dli_fname, '/');
	char where[512];
	std::snprintf(where, sizeof where, "%s+0x%lx %s", file ? file + 1 : info.dli_fname,
		      static_cast<unsigned long>(static_cast<char *>(caller) - static_cast<char *>(info.dli_fbase)),
		      info.dli_sname ? info.dli_sname : "?");
	return where;
}

bool madeBy(void *caller, const char *function)
{
	Dl_info info{};
	return dladdr(caller, &info) && info.dli_sname && std::strcmp(info.dli_sname, function) == 0;
}

void writeReport(long leaks)
{
	const char *path = std::getenv("QEL_OBS_EXIT_AUDIT");
	if (!path || !*path) {
		return;
	}
	FILE *out = std::fopen(path, "w");
	if (!out) {
		return;
	}
	Ledger &l = ledger();
	std::lock_guard lock(l.mutex);
	std::fprintf(out, "leaks %ld\ntracked %zu\n", leaks, l.live.size());
	std::set<void *> scenes, canvases;
	for (const Skipped &s : l.skipped) {
		std::fprintf(out, "skipped %s\n", s.name.c_str());
		scenes.insert(s.scene);
		canvases.insert(s.canvas);
	}
	// A canvas's name table is one block and its buckets another.
	size_t nameTableBlocks = 2 * canvases.size();
	for (const auto &[block, caller] : l.live) {
		const char *why = nullptr;
		if (madeBy(caller, "obs_context_init_control")) {
			void *object = static_cast<WeakObject *>(block)->object;
			if (scenes.count(object)) {
				why = "the weak reference block of a scene the walk skipped";
			} else if (canvases.count(object)) {
				why = "the weak reference block of the canvas a scene was skipped on";
			}
		} else if (madeBy(caller, "obs_context_data_insert_name") && nameTableBlocks > 0) {
			--nameTableBlocks;
			why = "the name table of the canvas a scene was skipped on";
		}
		if (why) {
			std::fprintf(out, "excused %p %s\n", block, why);
		} else {
			std::fprintf(out, "unexplained %p %s\n", block, whoAllocated(caller).c_str());
		}
	}
	std::fclose(out);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void *bmalloc(size_t size)
{
	void *block = real().bmalloc(size);
	remember(block, __builtin_return_address(0));
	return block;
}

__attribute__((visibility("default"))) void *brealloc(void *block, size_t size)
{
	void *moved = real().brealloc(block, size);
	if (moved) {
		forget(block);
		remember(moved, __builtin_return_address(0));
	}
	return moved;
}

__attribute__((visibility("default"))) void bfree(void *block)
{
	forget(block);
	real().bfree(block);
}

__attribute__((visibility("default"))) void *bmemdup(const void *data, size_t size)
{
	void *block = real().bmalloc(size);
	remember(block, __builtin_return_address(0));
	if (size) {
		std::memcpy(block, data, size);
	}
	return block;
}

__attribute__((visibility("default"))) long bnum_allocs(void)
{
	long leaks = real().bnumAllocs();
	writeReport(leaks);
	return leaks;
}

__attribute__((visibility("default"))) void obs_canvas_enum_scenes(Canvas *canvas, EnumProc proc, void *param)
{
	auditedWalk(canvas, proc, param);
}

__attribute__((visibility("default"))) void obs_enum_scenes(EnumProc proc, void *param)
{
	// The same walk over the main canvas, named so its skips can be told.
	Canvas *main = walking ? nullptr : real().mainCanvas();
	if (!main) {
		real().enumScenes(proc, param);
		return;
	}
	auditedWalk(main, proc, param);
	real().canvasRelease(main);
}
}
