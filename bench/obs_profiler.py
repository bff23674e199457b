#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""OBS's own profiler with 10 qel_timer sources against 10 FreeType text sources.

Runs OBS Studio for the same time under Xvfb with each scene and compares the
tick_sources and render_video figures that OBS prints to its log at exit. The
FreeType sources show a fixed text. The timer sources run twice: against the
simulator's running demo show, where each one's text changes every second and
the host's FreeType child lays out and uploads it anew, and against a paused
clock, where the text stays and only the timer's own tick remains.
Usage: obs_profiler.py [seconds]
"""

import os
import re
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))

import obsharness  # noqa: E402

SOURCES = 10
FIGURES = ("tick_sources", "render_video")


def profile(display, kind, settings, seconds, simulator, label):
    with obsharness.ObsSession(display, keyring=False) as obs:
        obs.write_link(host="127.0.0.1", port=simulator.port, key=simulator.key)
        obs.start()
        scene = obs.request("GetCurrentProgramScene")["currentProgramSceneName"]
        for i in range(SOURCES):
            obs.request("CreateInput", {"sceneName": scene, "inputName": f"{kind} {i}", "inputKind": kind,
                                        "inputSettings": settings})
        time.sleep(seconds)
        obs.stop()
        log = obs.log_text()
        out = Path(os.environ.get("QEL_BENCH_DIR", obsharness.REPO / "artifacts" / "bench"))
        out.mkdir(parents=True, exist_ok=True)
        (out / f"obs-profiler-{label}.log").write_text(log)
        return parse(log)


def parse(log):
    """The median and 99th percentile in ms of each figure, from the profiler's results."""
    results = {}
    for name in FIGURES:
        match = re.search(rf"{name}: min=[\d.]+\s*ms, median=([\d.]+)\s*ms, max=[\d.]+\s*ms, 99th percentile=([\d.]+)\s*ms",
                          log)
        if match:
            results[name] = (float(match.group(1)), float(match.group(2)))
    return results


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 30
    runs = {}
    with obsharness.Xvfb() as xvfb, obsharness.Simulator() as simulator:
        runs["FreeType text"] = profile(xvfb.display, "text_ft2_source_v2",
                                        {"text": "12:34", "font": {"face": "Arial", "size": 96, "flags": 1}},
                                        seconds, simulator, "freetype")
        runs["qel_timer running"] = profile(xvfb.display, "qel_timer", {}, seconds, simulator, "timer-running")
        simulator.clock(running=False)
        runs["qel_timer paused"] = profile(xvfb.display, "qel_timer", {}, seconds, simulator, "timer-paused")
    print(f"OBS profiler, {SOURCES} sources each, {seconds:.0f} s per run (median / 99th percentile in ms; "
          "ratio of medians against the FreeType text)")
    missing = False
    for name in FIGURES:
        base = runs["FreeType text"].get(name)
        for label, results in runs.items():
            if name not in results or not base:
                print(f"  {name:13s} {label:18s} not found in the log")
                missing = True
                continue
            median, p99 = results[name]
            print(f"  {name:13s} {label:18s} {median:.3f} / {p99:.3f}   {median / base[0]:.2f}x")
    # A figure missing from OBS's log means nothing was measured.
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
