#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The tick that writes, on libobs's video thread, against a FreeType text's own write.

Runs qel-video-bench with its two benchmarks interleaved at random for the
given number of repetitions, prints Google Benchmark's report, and writes two
rows of make bench's table: the video thread's CPU per write, from the write
until the FreeType text has laid it out, and the allocations per write
(malloc, so libobs's bmalloc and FreeType's count too). Repetition i of one
is paired with repetition i of the other.
Usage: video_tick.py BINARY REPETITIONS [OUTPUT.json]
"""

import json
import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import bench_results  # noqa: E402

OURS, BASE = "BM_TickRefreshWrites", "BM_FreeTypeTextWrites"


def main():
    binary, repetitions = sys.argv[1], int(sys.argv[2])
    out = Path(sys.argv[3]) if len(sys.argv) > 3 else Path(os.environ.get("QEL_BENCH_DIR", ".")) / "video-tick.json"
    env = dict(os.environ, LIBGL_ALWAYS_SOFTWARE="1")
    result = subprocess.run([binary, f"--benchmark_repetitions={repetitions}",
                             "--benchmark_enable_random_interleaving=true", f"--benchmark_out={out}",
                             "--benchmark_out_format=json"], env=env, check=False)
    if result.returncode != 0:
        return result.returncode
    runs = {OURS: [], BASE: []}
    for b in json.loads(out.read_text())["benchmarks"]:
        if b.get("error_occurred"):
            print(f"{b['name']}: {b.get('error_message', 'reported an error')}", file=sys.stderr)
            return 1
        name = b.get("run_name", b["name"]).split("/")[0]
        if b.get("run_type") == "iteration" and name in runs:
            runs[name].append(b)
    if not runs[OURS] or len(runs[OURS]) != len(runs[BASE]):
        print(f"expected {repetitions} runs of each, found {len(runs[OURS])} and {len(runs[BASE])}", file=sys.stderr)
        return 1
    # Google Benchmark reports manual time in the benchmark's unit (µs here).
    bench_results.add_row("tick that writes, video thread CPU per write", "us",
                          [b["real_time"] for b in runs[OURS]], "FreeType text's own write",
                          [b["real_time"] for b in runs[BASE]])
    bench_results.add_row("tick that writes, allocations per write (malloc, bmalloc included)", "allocs",
                          [b["allocs/iter"] for b in runs[OURS]], "FreeType text's own write",
                          [b["allocs/iter"] for b in runs[BASE]])
    return 0


if __name__ == "__main__":
    sys.exit(main())
