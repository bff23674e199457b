#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""qel_timer sources against FreeType texts that change once a second, in real OBS.

One OBS Studio runs under Xvfb; for each count of sources (10 and 100) the
two cases take turns in it, A B A B ...: a scene of N qel_timer sources
against the simulator's running show (each text changes every second, and
the source's FreeType child lays it out anew), then a scene of N FreeType
text sources with the same font, each reading a clock text from a file that
this script rewrites every second (FreeType checks the file once a second
and lays out what changed). Each turn creates its scene, measures while it
settles (creation loads fonts and fills glyph caches), measures the steady
state, and removes the scene again; an uncounted turn of each goes first,
since the first FreeType text of a process reads the system's font list.
Measured from /proc: the whole process's CPU (per cent of one core) and the
graphics thread's CPU (ms per second). Each figure is written as a row of
make bench's table (min / median / max of the turns, and of the ratio of
each turn to the baseline turn beside it).
Usage: obs_profiler.py [seconds per turn] [turns] [counts, e.g. 10,100] [seconds to settle]
"""

import os
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import bench_results  # noqa: E402
import obsharness  # noqa: E402

FONT = {"face": "Arial", "size": 96, "flags": 1}
SETTLE = 2.0
TICK = os.sysconf("SC_CLK_TCK")
GRAPHICS_THREAD = "libobs: graphic"


def cpu_ticks(path):
    # The fields after the command name, which may itself hold spaces.
    fields = Path(path).read_text().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def cpu_ns(path):
    # The scheduler's own count of the time on a CPU, in nanoseconds: /stat's
    # ticks (10 ms each) can add up to nothing over a short settle.
    return int(Path(path).read_text().split()[0])


def graphics_thread(pid):
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            if (task / "comm").read_text().strip().startswith(GRAPHICS_THREAD):
                return task / "schedstat"
        except OSError:
            continue
    raise obsharness.HarnessError(f"OBS ({pid}) has no thread named {GRAPHICS_THREAD!r}")


def measure(pid, seconds):
    """The process's CPU in per cent and the graphics thread's in ms/s over seconds."""
    graphics = graphics_thread(pid)
    began, process0, graphics0 = time.monotonic(), cpu_ticks(f"/proc/{pid}/stat"), cpu_ns(graphics)
    time.sleep(seconds)
    elapsed = time.monotonic() - began
    process = (cpu_ticks(f"/proc/{pid}/stat") - process0) / TICK / elapsed * 100
    thread = (cpu_ns(graphics) - graphics0) / 1e6 / elapsed
    return process, thread


class ClockFile:
    """A file whose text is a clock counting down, rewritten every second."""

    def __init__(self, folder):
        self.path = Path(folder) / "clock.txt"
        self._stop = threading.Event()
        self._write(754)
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _write(self, seconds):
        scratch = self.path.with_suffix(".tmp")
        scratch.write_text(f"{seconds // 60:02d}:{seconds % 60:02d}")
        scratch.replace(self.path)

    def _run(self):
        seconds = 754
        while not self._stop.wait(1.0):
            seconds = seconds - 1 if seconds > 0 else 754
            self._write(seconds)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(5)


def run_turn(obs, name, kind, settings, count, seconds, settle):
    obs.request("CreateScene", {"sceneName": name})
    inputs = [f"{name} {i}" for i in range(count)]
    for status, _ in obs.ws.batch([("CreateInput", {"sceneName": name, "inputName": input_name, "inputKind": kind,
                                                     "inputSettings": settings}) for input_name in inputs]):
        if not status.get("result"):
            raise obsharness.HarnessError(f"CreateInput {kind} failed: {status}")
    obs.request("SetCurrentProgramScene", {"sceneName": name})
    # Creation loads fonts and fills glyph caches: measured on its own, and
    # kept out of the steady state's figures.
    created = measure(obs.proc.pid, settle)
    figures = measure(obs.proc.pid, seconds) + created if seconds else None
    obs.request("SetCurrentProgramScene", {"sceneName": "idle"})
    obs.ws.batch([("RemoveInput", {"inputName": input_name}) for input_name in inputs])
    obs.request("RemoveScene", {"sceneName": name})
    return figures


def compare(obs, clock, count, seconds, turns, settle):
    ours, base = [], []
    freetype = {"font": FONT, "from_file": True, "text_file": str(clock.path)}
    # The first FreeType text of a process reads the system's font list and
    # the font: whichever case came first would pay for it in its turn. One
    # uncounted turn of each goes before.
    run_turn(obs, f"warm-up {count} ft", "text_ft2_source_v2", freetype, count, 0, settle)
    run_turn(obs, f"warm-up {count} qel", "qel_timer", {}, count, 0, settle)
    for turn in range(turns):
        # Each pair starts with the other case than the last, so neither
        # always runs first after a removal.
        order = [("qel", "qel_timer", {}, ours), ("ft", "text_ft2_source_v2", freetype, base)]
        if turn % 2:
            order.reverse()
        for label, kind, settings, results in order:
            results.append(run_turn(obs, f"{label} {count} turn {turn}", kind, settings, count, seconds, settle))
    return ours, base


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10
    turns = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    counts = [int(c) for c in sys.argv[3].split(",")] if len(sys.argv) > 3 else [10, 100]
    settle = float(sys.argv[4]) if len(sys.argv) > 4 else SETTLE
    print(f"qel_timer against FreeType text changing once a second, {turns} turns of {seconds:g} s each, "
          "taken in turn in one OBS")
    compared = {}
    with tempfile.TemporaryDirectory(prefix="qel-profiler-") as folder, ClockFile(folder) as clock, \
            obsharness.Xvfb() as xvfb, obsharness.Simulator() as simulator:
        with obsharness.ObsSession(xvfb.display, keyring=False) as obs:
            obs.write_link(host="127.0.0.1", port=simulator.port, key=simulator.key)
            obs.start()
            obs.wait_for_log(obsharness.LOADED_LINE)
            # An empty scene stays the program between turns, while theirs come and go.
            obs.request("CreateScene", {"sceneName": "idle"})
            obs.request("SetCurrentProgramScene", {"sceneName": "idle"})
            for count in counts:
                compared[count] = compare(obs, clock, count, seconds, turns, settle)
            obs.stop()
            log = obs.log_text()
    out = Path(os.environ.get("QEL_BENCH_DIR", obsharness.REPO / "artifacts" / "bench"))
    out.mkdir(parents=True, exist_ok=True)
    (out / "obs-profiler.log").write_text(log)
    for count, (ours, base) in compared.items():
        for index, (what, unit) in enumerate((("process CPU", "% of a core"), ("graphics thread", "ms/s"),
                                              ("process CPU, settling after creation", "% of a core"),
                                              ("graphics thread, settling after creation", "ms/s"))):
            a = [figures[index] for figures in ours]
            b = [figures[index] for figures in base]
            if not all(b):
                print(f"  {count} sources, {what}: the baseline measured nothing ({b})")
                return 1
            line = bench_results.add_row(f"{count} qel_timer sources: {what}", unit, a, f"{count} FreeType texts", b)
            print(f"  {count:3d} sources, {what:40s} qel_timer {statistics.median(a):7.1f}  "
                  f"FreeType {statistics.median(b):7.1f}  ratio {line['ratio']['median']:.3f} "
                  f"({line['ratio']['min']:.3f}-{line['ratio']['max']:.3f}) {unit}")
            print(f"      turns: qel_timer {' '.join(f'{x:.1f}' for x in a)}; "
                  f"FreeType {' '.join(f'{x:.1f}' for x in b)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
