// SPDX-License-Identifier: GPL-2.0-or-later
//
// Preloaded into the OBS Studio of the end-to-end runs, so that OBS's leak
// count at exit ("Number of memory leaks") counts what the modules leave
// behind, and nothing of OBS's own.
//
// OBS's clear-up of a scene collection walks the canvas's scenes and removes
// each one as it goes. The walk lets go of the scene it has just handed out
// and then reads the next one from it; when OBS's destruction thread has
// already wiped that scene (a busy machine is enough), the walk ends early and
// the rest of the scenes stay behind, counted as leaks at exit with or without
// any plug-in. Here each walk the front end makes keeps a reference to every
// scene it hands out until the walk is over, so it always reads the next scene
// from a live one and reaches them all. The order, the lock and the callbacks
// stay OBS's own; only the last release of a removed scene comes at the end of
// the walk. The walks of modules (the plug-in's among them) run untouched.
//
// Nothing here knows libobs's insides: two public walks are wrapped, and the
// scenes are held with the public reference calls. No allocation of OBS's
// passes through here.

#include <dlfcn.h>
#include <sys/auxv.h>

#include <vector>

namespace {

struct Source; // obs_source_t
struct Canvas; // obs_canvas_t
using EnumProc = bool (*)(void *, Source *);

struct Real {
	void (*canvasEnumScenes)(Canvas *, EnumProc, void *) = nullptr;
	void (*enumScenes)(EnumProc, void *) = nullptr;
	Source *(*getRef)(Source *) = nullptr;
	void (*release)(Source *) = nullptr;
};

const Real &real()
{
	static const Real r = [] {
		Real x;
		x.canvasEnumScenes = reinterpret_cast<void (*)(Canvas *, EnumProc, void *)>(
			dlsym(RTLD_NEXT, "obs_canvas_enum_scenes"));
		x.enumScenes = reinterpret_cast<void (*)(EnumProc, void *)>(dlsym(RTLD_NEXT, "obs_enum_scenes"));
		x.getRef = reinterpret_cast<Source *(*)(Source *)>(dlsym(RTLD_NEXT, "obs_source_get_ref"));
		x.release = reinterpret_cast<void (*)(Source *)>(dlsym(RTLD_NEXT, "obs_source_release"));
		return x;
	}();
	return r;
}

// Whether the code at address belongs to the program itself (OBS's front
// end), not to a library or a module.
bool inProgram(const void *address)
{
	static const void *const program = [] {
		Dl_info info{};
		return dladdr(reinterpret_cast<void *>(getauxval(AT_ENTRY)), &info) ? info.dli_fbase : nullptr;
	}();
	Dl_info info{};
	return program && dladdr(address, &info) && info.dli_fbase == program;
}

struct Walk {
	EnumProc proc;
	void *param;
	std::vector<Source *> held;
};

bool visit(void *param, Source *scene)
{
	auto *walk = static_cast<Walk *>(param);
	if (Source *ref = real().getRef(scene)) {
		try {
			walk->held.push_back(ref);
		} catch (...) {
			// Out of memory: this one scene goes unheld, as OBS would walk it.
			real().release(ref);
		}
	}
	return walk->proc(walk->param, scene);
}

template<typename Run> void heldWalk(const void *caller, EnumProc proc, void *param, Run run)
{
	if (!inProgram(caller)) {
		run(proc, param);
		return;
	}
	Walk walk{proc, param, {}};
	run(visit, &walk);
	for (Source *scene : walk.held) {
		real().release(scene);
	}
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void obs_canvas_enum_scenes(Canvas *canvas, EnumProc proc, void *param)
{
	heldWalk(__builtin_return_address(0), proc, param,
		 [canvas](EnumProc v, void *walk) { real().canvasEnumScenes(canvas, v, walk); });
}

__attribute__((visibility("default"))) void obs_enum_scenes(EnumProc proc, void *param)
{
	heldWalk(__builtin_return_address(0), proc, param, [](EnumProc v, void *walk) { real().enumScenes(v, walk); });
}
}
