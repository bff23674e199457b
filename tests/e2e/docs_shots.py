# SPDX-License-Identifier: GPL-2.0-or-later
"""Makes the README's pictures from a real OBS Studio against the simulator.

Each picture is one function registered with @shot("docs/<name>.png"). It is
handed a Stage: an OBS as `make run` starts it (the plug-in linked to the
simulator's demo show, the dock shown, a QEL Timer source in the scene), on a
private Xvfb screen and already running, and returns the picture as a PIL
image. Every picture gets an OBS and a simulator of its own, so pictures do
not depend on each other or on their order.

    python3 tests/e2e/docs_shots.py [--build DIR] [--out DIR] [PICTURE ...]

writes every picture (or those named) under --out (the work tree by default,
so docs/ itself). `make docs` runs it; it refuses to start while the README
shows a picture that no function here makes.
"""

import argparse
import base64
import io
import re
import shutil
import signal
import sys
import tempfile
import time
import traceback
from pathlib import Path

from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parent))

import obsharness as h  # noqa: E402
import run_obs  # noqa: E402
from test_automation import await_polls, open_from_tools_menu, set_rules, window_area  # noqa: E402
from test_dock import wait_until_dock_shows  # noqa: E402
from test_setup_dialog import open_setup, wait_until_screen_says  # noqa: E402
from test_source import SCENE_LAYOUT, SOURCES, add_timer_sources, wait_until_source_shows  # noqa: E402
from docs_show_graphics import show_graphics  # noqa: E402

README = h.REPO / "README.md"
# Markdown images: ![what it shows](docs/picture.png "optional title")
_README_PICTURE = re.compile(r'!\[[^\]]*\]\(\s*([^)\s]+)(?:\s+"[^"]*")?\s*\)')

SHOTS = {}


def shot(path):
    """Registers the decorated function as the maker of the picture at path
    (relative to the work tree)."""

    def register(make):
        if path in SHOTS:
            raise ValueError(f"two functions make {path}")
        SHOTS[path] = make
        return make

    return register


def readme_pictures(readme=README):
    """The pictures the README shows, as paths relative to the work tree."""
    return sorted(set(_README_PICTURE.findall(Path(readme).read_text(encoding="utf-8"))))


class Stage:
    """What a picture is taken of: OBS on its own screen, linked to the simulator."""

    def __init__(self, display, obs, simulator, scratch):
        self.display = display
        self.obs = obs
        self.simulator = simulator
        # Screenshots taken on the way (OCR), kept for a failure's post-mortem.
        self.scratch = scratch

    def screen(self, name):
        return Image.open(self.obs.screenshot(self.scratch / name)).convert("RGB")

    def main_window_area(self):
        window_id = self.obs.main_window()
        return window_area(self.obs, next(name for wid, name in h.x_windows(self.display) if wid == window_id))

    def window(self, name, *also):
        """The screen cropped to OBS's main window, widened to hold the windows
        titled in also (a dialog that reaches beyond it)."""
        boxes = [self.main_window_area()] + [window_area(self.obs, title) for title in also]
        boxes = [b for b in boxes if b]
        area = (min(b[0] for b in boxes), min(b[1] for b in boxes), max(b[2] for b in boxes),
                max(b[3] for b in boxes))
        return self.screen(name).crop(area)

    def source(self, name, width=1280):
        """A source or scene as OBS renders it (obs-websocket's GetSourceScreenshot)."""
        data = self.obs.request("GetSourceScreenshot", {"sourceName": name, "imageFormat": "png",
                                                         "imageWidth": width})["imageData"]
        return Image.open(io.BytesIO(base64.b64decode(data.split(",", 1)[1]))).convert("RGB")

    def dock_connected(self):
        """Waits until the dock shows the demo show's first segment, connected."""
        wait_until_dock_shows(self.obs, self.scratch / "dock.png", ["Connected to", "Welcome", "Next:"])


# OBS's status bar shows its frame rate and CPU use from a timer of its own,
# some seconds after the video runs; earlier it reads 0.00 FPS.
STATUS_BAR_REFRESH = 3.0


@shot("docs/obs-with-qel.png")
def obs_with_qel(stage):
    stage.dock_connected()
    h.wait_for(lambda: stage.obs.request("GetStats")["activeFps"] > 1, h.SCREEN_TIMEOUT, interval=0.5,
               what="OBS's video to run")
    time.sleep(STATUS_BAR_REFRESH)
    return stage.window("obs.png")


@shot("docs/setup-dialog.png")
def setup_dialog(stage):
    stage.dock_connected()
    open_setup(stage.obs, stage.scratch)
    # The dialog checks the link it opens with; the picture shows its answer.
    wait_until_screen_says(stage.obs, stage.scratch / "checking.png", "Works:", "the dialog to say the link works")
    return stage.window("setup-dialog.png")


@shot("docs/automation-dialog.png")
def automation_dialog(stage):
    obs, simulator = stage.obs, stage.simulator
    for name in ("Camera", "Slides", "Slate"):
        obs.request("CreateScene", {"sceneName": name})
    # A rule for a segment that today's rundown lacks: it shows greyed.
    set_rules(obs, enabled=False, segments=[{"segmentId": "s1", "scene": "Camera"},
                                            {"segmentId": "s2", "scene": "Slides"},
                                            {"segmentId": "s5", "scene": "Camera"}],
              overTimeScene="Slate")
    simulator.post("/_sim/segments", [{"id": "s1", "title": "Welcome", "live": True}, {"id": "s2", "title": "Keynote"},
                                      {"id": "s3", "title": "Panel: Live Production"},
                                      {"id": "s4", "title": "Q&A"}])
    stage.dock_connected()
    # The dock read its texts before the new rundown, too: the dialog waits
    # until the plug-in has it, so that s5's rule shows greyed.
    await_polls(simulator)
    # As the tests do: on a busy machine a click on the menu's entry has come
    # to nothing (the menu open, the entry on screen, no dialog in 60 s).
    open_from_tools_menu(obs, stage.scratch, "automation")

    # Xvfb has no window manager to keep the dialog above OBS's main window,
    # which on a busy machine has come up over it and hidden it.
    def on_top():
        for window, title in h.x_windows(obs.display):
            if title == "QEL Automation":
                h.x_window_raise(obs.display, window)

    wait_until_screen_says(obs, stage.scratch / "listing.png", "Panel: Live Production",
                           "the dialog to list the rundown", before=on_top)
    on_top()
    return stage.window("automation-dialog.png", "QEL Automation")


MODES_SCENE = "Show graphics"


@shot("docs/timer-source-modes.png")
def timer_source_modes(stage):
    obs, simulator = stage.obs, stage.simulator
    simulator.post("/_sim/segments", [{"id": "s1", "title": "Welcome", "live": True},
                                      {"id": "s2", "title": "Keynote"}, {"id": "s3", "title": "Closing"}])
    simulator.post("/_sim/overunder", {"text": "2 min behind"})
    # 1:15:30 left, held still: the clock in minutes and seconds reads 75:30.
    simulator.clock(remainingMs=4_530_000, running=False)
    obs.request("CreateScene", {"sceneName": MODES_SCENE})
    # The three sources the timer source's test lays out as a show's graphics.
    add_timer_sources(obs, MODES_SCENE, SCENE_LAYOUT)
    assert obs.vendor_request("SendMessage", {"text": "Wrap up now"})["queued"] is True
    for name in SCENE_LAYOUT:
        wait_until_source_shows(obs, name, SOURCES[name][1], stage.scratch / f"{name}.png", timeout=h.SCREEN_TIMEOUT)
    return stage.source(MODES_SCENE)


# The show graphics' picture lives in a file of its own, which also runs alone.
shot("docs/show-graphics.png")(show_graphics)


def take(path, make, display, build, scratch):
    """Runs one picture's function on a fresh OBS and simulator; returns the image."""
    shutil.rmtree(scratch, ignore_errors=True)
    scratch.mkdir(parents=True)
    # OBS's folder holds the keyring's socket, whose path may not be long
    # (108 bytes): it goes under the system's temporary folder, and only its
    # log is kept with the scratch files.
    root = Path(tempfile.mkdtemp(prefix="qel-docs-obs-"))
    try:
        with h.Simulator(binary=h.simulator_binary(build), extra_args=["--demo"]) as simulator:
            session = run_obs.prepare(build, root, simulator)
            # The pictures' own screen has no window manager: start() can wait
            # for the end of OBS's start-up before the first scene is made.
            session.display = display
            session.await_focus = True
            try:
                session.start()
                session.wait_for_log(h.LOADED_LINE)
                image = make(Stage(display, session, simulator, scratch))
                session.stop()
            finally:
                session.kill()
                session.save_artifacts(scratch)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    low, high = image.convert("L").getextrema()
    if low == high:
        raise h.HarnessError(f"{path} came out as one flat colour")
    return image


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("pictures", nargs="*", help="only these pictures (as the README names them)")
    parser.add_argument("--build", type=Path, default=h.build_dir(), help="build folder (default: %(default)s)")
    parser.add_argument("--out", type=Path, default=h.REPO, help="where docs/ is written (default: %(default)s)")
    parser.add_argument("--scratch", type=Path, help="where each picture's OBS log and screenshots on the way go "
                        "(default: a temporary folder, kept after a failure)")
    args = parser.parse_args(argv)

    unknown = [p for p in readme_pictures() if p not in SHOTS]
    if unknown:
        print(f"[docs] the README shows pictures that nothing makes: {', '.join(unknown)}; "
              f"add a @shot function to {Path(__file__).relative_to(h.REPO)}", file=sys.stderr)
        return 1
    wanted = args.pictures or sorted(SHOTS)
    unknown = [p for p in wanted if p not in SHOTS]
    if unknown:
        parser.error(f"no function makes {', '.join(unknown)}; known: {', '.join(sorted(SHOTS))}")

    # SIGTERM (a test's time running out) ends in the same orderly stop of
    # OBS, the simulator and Xvfb as Ctrl+C.
    signal.signal(signal.SIGTERM, run_obs.interrupt)
    build = args.build.resolve()
    scratch_root = (args.scratch or Path(tempfile.mkdtemp(prefix="qel-docs-"))).resolve()
    failed = []
    with h.Xvfb() as screen:
        for path in wanted:
            began = time.monotonic()
            scratch = scratch_root / Path(path).stem
            try:
                image = take(path, SHOTS[path], screen.display, build, scratch)
            except Exception:
                traceback.print_exc()
                print(f"[docs] {path} FAILED; its OBS log and screenshots: {scratch}", file=sys.stderr, flush=True)
                failed.append(path)
                continue
            target = args.out / path
            target.parent.mkdir(parents=True, exist_ok=True)
            image.save(target, optimize=True)
            print(f"[docs] {target} ({image.width}x{image.height}, {time.monotonic() - began:.0f} s)", flush=True)
    if failed:
        return 1
    if not args.scratch:
        shutil.rmtree(scratch_root, ignore_errors=True)
    print(f"[docs] {len(wanted)} pictures made")
    return 0


if __name__ == "__main__":
    sys.exit(main())
