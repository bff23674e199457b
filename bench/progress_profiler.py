#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""OBS's own profiler with 10 qel_progress bars against 10 colour sources of the same size.

Runs OBS Studio under Xvfb against the simulator's running demo show, once
with the bars and once with the colour sources, alternating (A B A B …), and
compares the tick_sources and render_video medians that OBS prints at exit.
Each bar is redrawn every frame from the running clock, with its fill and its
translucent background; each colour source draws one opaque rectangle.
Prints min / median / max over the runs and appends one JSON line per figure
to $QEL_BENCH_RESULTS (default build/bench/results.jsonl).
Usage: progress_profiler.py [seconds per run] [runs of each]
"""

import json
import os
import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))

import obs_profiler  # noqa: E402
import obsharness  # noqa: E402

WIDTH, HEIGHT = 1200, 24
OURS = ("qel_progress", {"width": WIDTH, "height": HEIGHT})
BASELINE = ("color_source_v3", {"width": WIDTH, "height": HEIGHT, "color": 0xFF3AA4E0})


def spread(values):
    return {"min": min(values), "median": statistics.median(values), "max": max(values)}


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 20
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    medians = {"ours": {name: [] for name in obs_profiler.FIGURES},
               "baseline": {name: [] for name in obs_profiler.FIGURES}}
    with obsharness.Xvfb() as xvfb, obsharness.Simulator() as simulator:
        for run in range(runs):
            for side, (kind, settings) in (("ours", OURS), ("baseline", BASELINE)):
                results = obs_profiler.profile(xvfb.display, kind, settings, seconds, simulator,
                                               f"progress-{side}-{run + 1}")
                for name in obs_profiler.FIGURES:
                    if name not in results:
                        print(f"  {name} not found in the log of {side} run {run + 1}")
                        return 1
                    medians[side][name].append(results[name][0])

    path = Path(os.environ.get("QEL_BENCH_RESULTS", obsharness.REPO / "build" / "bench" / "results.jsonl"))
    path.parent.mkdir(parents=True, exist_ok=True)
    print(f"OBS profiler, {obs_profiler.SOURCES} sources of {WIDTH}x{HEIGHT} each, {seconds:.0f} s per run, "
          f"{runs} runs of each, interleaved (median of each run in ms: min / median / max)")
    with path.open("a") as out:
        for name in obs_profiler.FIGURES:
            ours, base = medians["ours"][name], medians["baseline"][name]
            # Runs are paired in time (A B), so the ratio is taken run by run.
            ratios = [a / b if b else float("inf") for a, b in zip(ours, base)]
            row = {"row": f"qel_progress {name}", "unit": "ms",
                   "ours": spread(ours), "baseline": {"name": f"color_source_v3 {name}", **spread(base)},
                   "ratio": spread(ratios), "runs": runs}
            out.write(json.dumps(row) + "\n")
            print(f"  {name:13s} qel_progress {ours and min(ours):.3f} / {statistics.median(ours):.3f} / "
                  f"{max(ours):.3f}   colour source {min(base):.3f} / {statistics.median(base):.3f} / "
                  f"{max(base):.3f}   ratio {min(ratios):.2f} / {statistics.median(ratios):.2f} / "
                  f"{max(ratios):.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
