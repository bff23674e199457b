#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The stall of OBS's own user-interface thread per poll, with a 1 MB state.

Runs OBS Studio under Xvfb with the plug-in's dock shown and a QEL Timer
source (time and title), polling the build's misbehaving server. The two
cases take turns, A B A B ...: the server answers every poll with a state of
2 KB (the baseline), or with a new state of about 1 MB (a live title of 500
lines, the size cap's worth). OBS's user-interface thread is probed from
outside through obs-websocket: SetCurrentProgramScene (a cut to the current
scene, which costs next to nothing) is handed by obs-websocket to that thread
and waited for, every 20 ms, so its round trip is the longest that thread
was busy with anything else, plus the socket's own round trip. Per turn: the
longest round trip within each poll's half second, and their median. The
row of make bench's table compares the 1 MB turns with the 2 KB turns.
Usage: poll_stall.py [seconds per turn] [turns] [seconds to settle]
"""

import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import bench_results  # noqa: E402
import hostile_states  # noqa: E402
import obsharness  # noqa: E402

CASES = [("2 KB state", "answer"), ("1 MB state", "long-title")]
POLL = 0.5
SETTLE = 1.5


def per_poll(samples):
    """The longest round trip in each half second (one poll's period)."""
    if not samples:
        return []
    start = samples[0][0]
    buckets = {}
    for moment, ms in samples:
        key = int((moment - start) / POLL)
        buckets[key] = max(buckets.get(key, 0.0), ms)
    return list(buckets.values())


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10
    turns = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    settle = float(sys.argv[3]) if len(sys.argv) > 3 else SETTLE
    results = {label: [] for label, _ in CASES}
    longest = {label: 0.0 for label, _ in CASES}
    with obsharness.Xvfb() as xvfb, obsharness.HostileService() as service:
        with obsharness.ObsSession(xvfb.display, keyring=False) as obs:
            scene, _ = hostile_states.start_showing_clock(obs, service)
            probe = hostile_states.Probe(obs, "SetCurrentProgramScene", {"sceneName": scene}, 0.02)
            probe.start()
            try:
                for turn in range(turns):
                    order = CASES if turn % 2 == 0 else list(reversed(CASES))
                    for label, behaviour in order:
                        service.behave(behaviour)
                        time.sleep(settle)
                        probe.take_timed()
                        time.sleep(seconds)
                        polls = per_poll(probe.take_timed())
                        if not polls:
                            print(f"  {label}: no round trip came back in {seconds:g} s")
                            return 1
                        results[label].append(statistics.median(polls))
                        longest[label] = max(longest[label], max(polls))
            finally:
                probe.stop()
            failures = probe.failures
            obs.stop()
    if failures:
        print(f"  {failures} probe requests failed")
        return 1
    (base_label, _), (ours_label, _) = CASES
    line = bench_results.add_row("UI thread stall per poll, 1 MB state (obs-websocket round trip)", "ms",
                                 results[ours_label], "2 KB state", results[base_label])
    print(f"OBS's user-interface thread per poll, {turns} turns of {seconds:g} s per case "
          "(median over the polls of a turn of the longest SetCurrentProgramScene round trip)")
    for label, _ in CASES:
        figures = results[label]
        print(f"  {label:11s} median {statistics.median(figures):6.2f} ms (turns {min(figures):.2f}-"
              f"{max(figures):.2f}), longest {longest[label]:.2f} ms")
    print(f"  ratio {line['ratio']['median']:.2f} ({line['ratio']['min']:.2f}-{line['ratio']['max']:.2f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
