#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""OBS's own profiler with 10 qel_progress bars against 10 colour sources of the same size.

Runs OBS Studio under Xvfb against the simulator's running demo show, once
with the bars and once with the colour sources, alternating (A B A B …), and
compares the tick_sources and render_video medians that OBS prints at exit.
Each bar is redrawn every frame from the running clock, with its fill and its
translucent background; each colour source draws one opaque rectangle.
Prints min / median / max over the runs and adds one row per figure to make
bench's table (bench_results.py).
Usage: progress_profiler.py [seconds per run] [runs of each]
"""

import os
import re
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))

import bench_results  # noqa: E402
import obsharness  # noqa: E402

SOURCES = 10
FIGURES = ("tick_sources", "render_video")
WIDTH, HEIGHT = 1200, 24
OURS = ("qel_progress", {"width": WIDTH, "height": HEIGHT})
BASELINE = ("color_source_v3", {"width": WIDTH, "height": HEIGHT, "color": 0xFF3AA4E0})


def profile(display, kind, settings, seconds, simulator, label):
    """One OBS with SOURCES sources of a kind for the time given: the profiler's figures at exit."""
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
    """The median of each figure in ms, from the profiler's results."""
    results = {}
    for name in FIGURES:
        match = re.search(rf"{name}: min=[\d.]+\s*ms, median=([\d.]+)\s*ms, max=[\d.]+\s*ms", log)
        if match:
            results[name] = float(match.group(1))
    return results


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 20
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    medians = {"ours": {name: [] for name in FIGURES}, "baseline": {name: [] for name in FIGURES}}
    with obsharness.Xvfb() as xvfb, obsharness.Simulator() as simulator:
        for run in range(runs):
            for side, (kind, settings) in (("ours", OURS), ("baseline", BASELINE)):
                results = profile(xvfb.display, kind, settings, seconds, simulator, f"progress-{side}-{run + 1}")
                for name in FIGURES:
                    if name not in results:
                        print(f"  {name} not found in the log of {side} run {run + 1}")
                        return 1
                    medians[side][name].append(results[name])

    print(f"OBS profiler, {SOURCES} sources of {WIDTH}x{HEIGHT} each, {seconds:.0f} s per run, "
          f"{runs} runs of each, interleaved (median of each run in ms: min / median / max)")
    for name in FIGURES:
        ours, base = medians["ours"][name], medians["baseline"][name]
        # Runs are paired in time (A B), so the ratio is taken run by run.
        ratios = [a / b for a, b in zip(ours, base) if b]
        bench_results.add_row(f"qel_progress {name}", "ms", ours, f"color_source_v3 {name}", base, ratios)
        print(f"  {name:13s} qel_progress {min(ours):.3f} / {statistics.median(ours):.3f} / {max(ours):.3f}   "
              f"colour source {min(base):.3f} / {statistics.median(base):.3f} / {max(base):.3f}   "
              f"ratio {min(ratios):.2f} / {statistics.median(ratios):.2f} / {max(ratios):.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
