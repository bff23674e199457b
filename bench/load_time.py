#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The module's load time in OBS, from OBS's own profiler.

Starts OBS Studio under Xvfb with the plug-in set up for the simulator and
reads obs_init_module(qel-for-obs.so) from the profiler's figures that OBS
logs at exit, next to obs-websocket's own load, for each kind of credential
store a user may have: a session bus with a keyring, a bus without one, no
bus address at all, and a bus that cannot be reached.
Usage: load_time.py [starts per case]
"""

import os
import re
import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))

import obsharness  # noqa: E402

CASES = (("keyring", "a session bus with a keyring"), ("bare", "a session bus without a keyring"),
         ("unset", "no session bus address"), ("disabled", "a bus that fails at once"))


def load_ms(log, module):
    match = re.search(rf"obs_init_module\({re.escape(module)}\): ([\d.]+)\s*ms", log)
    return float(match.group(1)) if match else None


def main():
    starts = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    out = Path(os.environ.get("QEL_BENCH_DIR", obsharness.REPO / "artifacts" / "bench"))
    out.mkdir(parents=True, exist_ok=True)
    rows = []
    with obsharness.Xvfb() as xvfb, obsharness.Simulator() as simulator:
        for kind, label in CASES:
            ours, websocket = [], []
            for i in range(starts):
                with obsharness.ObsSession(xvfb.display, bus=kind) as obs:
                    obs.write_link(host="127.0.0.1", port=simulator.port, key=simulator.key)
                    obs.start()
                    obs.stop()
                    log = obs.log_text()
                    (out / f"load-time-{kind}-{i}.log").write_text(log)
                for values, module in ((ours, "qel-for-obs.so"), (websocket, "obs-websocket.so")):
                    ms = load_ms(log, module)
                    if ms is not None:
                        values.append(ms)
            rows.append((label, ours, websocket))
    print(f"Module load in OBS's profiler, median of {starts} starts (all starts in ms)")
    for label, ours, websocket in rows:
        def show(values):
            return f"{statistics.median(values):6.2f} ms {values}" if values else "not in the log"
        print(f"  {label:34s} qel-for-obs {show(ours)}   obs-websocket {show(websocket)}")
    # A load time missing from OBS's log means nothing was measured.
    return 0 if all(ours and websocket for _, ours, websocket in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
