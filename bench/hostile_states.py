#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""OBS against a service whose valid states are built to take it apart.

Starts OBS Studio under Xvfb, with obs-websocket, the plug-in's dock shown
and a QEL Timer source (time and title) in the scene, pointed at the build's
misbehaving server. For each case the server answers every poll with a new
hostile state (see tests/common/hostile-service.cpp) for the given time, then
normally again. Meanwhile this measures from outside OBS:

- OBS's resident memory: its growth over the case's start, at the highest and
  a few seconds after the case;
- the longest stall of OBS's user-interface thread: the round trip of
  SetCurrentProgramScene, which obs-websocket hands to that thread and waits
  for, sent every 20 ms (the scene transition is a cut, so the call itself
  costs next to nothing);
- the main window's size, and the timer source's width;
- the round trip of the vendor's GetState, every 100 ms.

Usage: hostile_states.py [seconds per case] [--settle SECONDS] [--plugin DIR]
DIR is a staged plug-in folder (<build>/plugin/qel-for-obs) to measure
instead of this build's, for instance an older commit's.
"""

import argparse
import statistics
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))

import obsharness  # noqa: E402

CASES = [
    ("long-title", "a 1 MB title of 500 lines"),
    ("long-overunder", "a 100 KB over/under"),
    ("many-messages", "300,000 messages"),
    ("many-segments", "100,000 segments"),
    ("long-forbidden", "a 1 MB 403 text"),
]
SETTLE_SECONDS = 5
SOURCE = "Show clock"


def rss_mb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


class Probe(threading.Thread):
    """Sends one request over a connection of its own, again and again, and
    keeps each round trip in ms, with the moment it was sent, until stopped."""

    def __init__(self, obs, request, data, pause):
        super().__init__(daemon=True)
        self.ws = obsharness.ObsWebSocket(obs.websocket_port, obs.websocket_password, timeout=120)
        self.request, self.data, self.pause = request, data, pause
        self.lock = threading.Lock()
        self.samples = []
        self.failures = 0
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            began = time.monotonic()
            status, _ = self.ws.request(self.request, self.data)
            with self.lock:
                self.samples.append((began, (time.monotonic() - began) * 1000))
            self.failures += not status.get("result")
            self.stopping.wait(self.pause)

    def take_timed(self):
        """(time.monotonic() when sent, round trip in ms) of each since the last take."""
        with self.lock:
            taken, self.samples = self.samples, []
        return taken

    def take(self):
        """The round trips since the last take."""
        return [ms for _, ms in self.take_timed()]

    def stop(self):
        self.stopping.set()
        self.join(timeout=180)
        self.ws.close()


def start_showing_clock(obs, service):
    """Starts OBS polling service, with the plug-in's dock shown, a cut as the
    transition and a QEL Timer source (time and title) in the program scene;
    returns the scene's name and the source's scene item id."""
    obs.write_link(host="127.0.0.1", port=service.port, key=service.key)
    # OBS shows a plug-in's dock only from the window state of an earlier run.
    obs.start()
    obs.wait_for_log(obsharness.LOADED_LINE)
    obs.stop()
    obs.show_dock(obsharness.PLUGIN)
    obs.start()
    scene = obs.request("GetCurrentProgramScene")["currentProgramSceneName"]
    obs.request("SetCurrentSceneTransition", {"transitionName": "Cut"})
    item_id = obs.request("CreateInput", {"sceneName": scene, "inputName": SOURCE, "inputKind": "qel_timer",
                                          "inputSettings": {"show": "time_title"}})["sceneItemId"]
    return scene, item_id


def measure(obs, probes, seconds, window_id, item_id, scene):
    """Samples memory, window and source each 0.5 s for seconds; returns the figures."""
    for probe in probes.values():
        probe.take()
    start_rss = rss_mb(obs.proc.pid)
    rss, windows, widths = [], set(), []
    log_before = obs.log_text().count("glTexImage2D failed")
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        time.sleep(0.5)
        rss.append(rss_mb(obs.proc.pid))
        windows.add(obsharness.x_window_size(obs.display, window_id))
        transform = obs.request("GetSceneItemTransform", {"sceneName": scene, "sceneItemId": item_id})
        widths.append(transform["sceneItemTransform"]["sourceWidth"])
    stalls = probes["ui"].take()
    states = probes["state"].take()
    return {
        "start": start_rss,
        "peak": max(rss) - start_rss,
        "stall": max(stalls, default=float("nan")),
        "stalls": len(stalls),
        "windows": sorted(w for w in windows if w),
        "source": max(widths, default=0),
        "state_max": max(states, default=float("nan")),
        "state_median": statistics.median(states) if states else float("nan"),
        "states": len(states),
        "gl_errors": obs.log_text().count("glTexImage2D failed") - log_before,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("seconds", nargs="?", type=float, default=15)
    parser.add_argument("--plugin", help="a staged plug-in folder to measure instead of this build's")
    parser.add_argument("--settle", type=float, default=SETTLE_SECONDS,
                        help="seconds OBS is left alone before the first case and after each")
    args = parser.parse_args()

    with obsharness.Xvfb() as xvfb, obsharness.HostileService() as service:
        with obsharness.ObsSession(xvfb.display, keyring=False) as obs:
            if args.plugin:
                obs.install_plugin(args.plugin)
            scene, item_id = start_showing_clock(obs, service)
            window_id = obs.main_window()
            time.sleep(args.settle)
            probes = {
                "ui": Probe(obs, "SetCurrentProgramScene", {"sceneName": scene}, 0.02),
                "state": Probe(obs, "CallVendorRequest",
                               {"vendorName": obsharness.PLUGIN, "requestType": "GetState"}, 0.1),
            }
            for probe in probes.values():
                probe.start()
            results = [("service answering", measure(obs, probes, args.settle, window_id, item_id, scene), None)]
            for behaviour, label in CASES:
                service.behave(behaviour)
                during = measure(obs, probes, args.seconds, window_id, item_id, scene)
                service.behave("answer")
                time.sleep(args.settle)
                results.append((label, during, rss_mb(obs.proc.pid) - during["start"]))
            for probe in probes.values():
                probe.stop()
            total = rss_mb(obs.proc.pid) - results[0][1]["start"]
            polls = len(service.requests())
            obs.stop()
            leaks = obsharness.memory_leaks(obs.log_text())

    which = args.plugin or "this build's plug-in"
    print(f"OBS with {which} against hostile states, {args.seconds:.0f} s per case, each state new on every poll; "
          f"{polls} state requests in all")
    print(f"  {'case':28s} {'peak MB':>8s} {'after MB':>8s} {'UI stall ms':>11s} {'GetState ms':>16s} "
          f"{'source px':>10s}  window")
    for label, r, after in results:
        after_text = f"{after:+8.1f}" if after is not None else f"{'':8s}"
        windows = ", ".join(f"{w}x{h}" for w, h in r["windows"])
        print(f"  {label:28s} {r['peak']:+8.1f} {after_text} {r['stall']:11.1f} "
              f"{r['state_median']:7.1f} / {r['state_max']:6.1f} {r['source']:10.0f}  {windows}"
              + (f"  ({r['gl_errors']} glTexImage2D failures)" if r["gl_errors"] else ""))
    print(f"  (GetState: median / longest round trip. UI stall: the longest round trip of a request run on OBS's "
          f"user-interface thread.)")
    print(f"  OBS's memory at the end against the start: {total:+.1f} MB; memory leaks at exit: {leaks}")


if __name__ == "__main__":
    main()
