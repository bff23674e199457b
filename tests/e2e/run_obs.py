# SPDX-License-Identifier: GPL-2.0-or-later
"""Runs OBS Studio with the built plug-in against the demo show of the simulator.

With a display ($DISPLAY) OBS opens there and runs until it is closed. Without
one it runs under Xvfb just long enough to show the plug-in at work, saves a
screenshot and exits 0 only if OBS logged that the plug-in loaded.

obs-websocket listens on every interface (it has no setting for the address),
so it takes a password made for this run; both are printed.

With QEL_DEMO=1 the demo show runs by itself: each segment's clock starts at
QEL_DEMO_SECONDS (20 unless set) and at zero the simulator goes Next on its
own, round from the last segment to the first.
"""

import argparse
import os
import shutil
import signal
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import obsharness as h  # noqa: E402

TIMER_SOURCE = "QEL Timer"


def say(text):
    print(f"[run] {text}", flush=True)


def prepare(build, root, sim):
    """A fresh config folder whose plug-in points at the simulator, with the
    dock shown and a timer source in the scene."""
    shutil.rmtree(root, ignore_errors=True)
    # OBS saves its dock layout and its scenes only at exit, so one short run
    # under a private screen leaves a layout to which the plug-in's dock can
    # be added, and a scene that holds the timer source when OBS loads it.
    with h.Xvfb() as screen:
        first = h.ObsSession(screen.display, root=root, build=build, held_walks=False)
        try:
            first.write_link(host="127.0.0.1", port=sim.port, key=sim.key)
            first.start()
            loaded = wait_for_load(first)
            if loaded:
                add_timer_source(first)
            first.stop()
        finally:
            first.kill()
    session = h.ObsSession(os.environ.get("DISPLAY", ""), root=root, build=build, held_walks=False,
                           websocket_port=first.websocket_port, websocket_password=first.websocket_password,
                           await_focus=False)
    session.write_link(host="127.0.0.1", port=sim.port, key=sim.key)
    if loaded:
        session.show_dock(h.PLUGIN)
    return session


def wait_for_load(session):
    try:
        session.wait_for_log(h.LOADED_LINE)
        return True
    except TimeoutError:
        say(f"OBS did not log {h.LOADED_LINE!r}; see {session.log_path()}")
        return False


def add_timer_source(session):
    """Puts a timer source into the current scene, for something to look at.

    Only in the preparing run: OBS finishes part of its start-up after
    obs-websocket takes requests, and a scene item added then can show twice
    in its Sources list (once from the list's reload, once from the item's
    own notice). Loaded with the scene, it shows once."""
    try:
        scene = session.request("GetCurrentProgramScene")["currentProgramSceneName"]
        names = [i["inputName"] for i in session.request("GetInputList")["inputs"]]
        if TIMER_SOURCE not in names:
            session.request("CreateInput", {"sceneName": scene, "inputName": TIMER_SOURCE,
                                            "inputKind": "qel_timer", "inputSettings": {}})
    except h.HarnessError as error:
        say(f"could not add a timer source: {error}")


def say_how_to_connect(session):
    say(f"obs-websocket: port {session.websocket_port}, password {session.websocket_password}")
    say(f"  the example script: python3 tools/qel-clock.py --port {session.websocket_port} "
        f"--password {session.websocket_password}")


def run_on_display(session):
    session.start()
    wait_for_load(session)
    say_how_to_connect(session)
    say(f"OBS is running on {session.display}; close it to end (Ctrl+C stops it too)")
    try:
        while session.running:
            time.sleep(0.5)
    except KeyboardInterrupt:
        say("stopping OBS")
    session.stop()
    return 0


def run_headless(session, artifacts, settle):
    with h.Xvfb() as screen:
        session.display = screen.display
        session.start()
        try:
            loaded = wait_for_load(session)
            if loaded:
                say_how_to_connect(session)
                time.sleep(settle)
            shot = session.screenshot(artifacts / "obs.png")
            say(f"screenshot: {shot}")
        finally:
            session.stop()
    return loaded


def interrupt(signum, frame):
    raise KeyboardInterrupt


def simulator_args():
    """The simulator's options for this run: the demo show, running by itself
    with QEL_DEMO set to anything but 0 or nothing."""
    if os.environ.get("QEL_DEMO", "0") in ("", "0"):
        return ["--demo"]
    seconds = os.environ.get("QEL_DEMO_SECONDS") or "20"
    return ["--demo", "--advance", seconds]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=Path, default=h.build_dir(), help="build folder (default: %(default)s)")
    parser.add_argument("--artifacts", type=Path, default=h.REPO / "artifacts" / "run",
                        help="where the headless run leaves its screenshot and log (default: %(default)s)")
    parser.add_argument("--settle", type=float, default=5.0,
                        help="seconds the headless run lets the plug-in work before the screenshot")
    parser.add_argument("--config", type=Path, help="OBS's config folder for this run (default: <build>/run-config)")
    args = parser.parse_args()
    build = args.build.resolve()
    root = (args.config or build / "run-config").resolve()

    # A terminal's Ctrl+C reaches only this script (OBS has a session of its
    # own) and ends in an orderly stop of OBS; so does SIGTERM. Set both
    # explicitly: a shell's background job starts with SIGINT ignored.
    signal.signal(signal.SIGINT, interrupt)
    signal.signal(signal.SIGTERM, interrupt)

    extra_args = simulator_args()
    with h.Simulator(binary=h.simulator_binary(build), extra_args=extra_args) as sim:
        say(f"simulator: {sim.link}")
        if "--advance" in extra_args:
            say(f"demo: each segment runs {extra_args[-1]} s, then the simulator goes Next by itself")
        session = prepare(build, root, sim)
        say(f"OBS config folder: {session.config_home}")
        try:
            if os.environ.get("DISPLAY"):
                return run_on_display(session)
            args.artifacts.mkdir(parents=True, exist_ok=True)
            loaded = run_headless(session, args.artifacts, args.settle)
            session.save_artifacts(args.artifacts)
            say(f"OBS log: {args.artifacts / 'obs-log.txt'}")
            if not loaded:
                return 1
            say(f"OBS logged {h.LOADED_LINE!r}")
            return 0
        finally:
            session.kill()


if __name__ == "__main__":
    sys.exit(main())
