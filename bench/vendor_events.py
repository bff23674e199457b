#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The cost of the vendor events in real OBS with the real obs-websocket.

Runs OBS Studio with the plug-in against the simulator's running demo show
twice for the same time: once with no obs-websocket client subscribed to
vendor events, once with one that is; the over/under text changes every
second, so both events go out about once a second. The plug-in times its 10 Hz check and
each emission with OBS's profiler, which prints the figures to OBS's log at
exit; the subscribed client counts what arrives.
Usage: vendor_events.py [seconds]
"""

import os
import re
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))

import obsharness  # noqa: E402

SECTIONS = ("qel-for-obs vendor events", "emit ClockChanged", "emit StateChanged")


def parse(log):
    """min, median, max and 99th percentile in ms, and calls per check, of each section."""
    results = {}
    for name in SECTIONS:
        # The summary's own lines: the root at the start, the emissions one level in.
        match = re.search(rf"^[\d:.]+: (?: [┣┗])?{name}: min=([\d.]+)\s*ms, median=([\d.]+)\s*ms, max=([\d.]+)\s*ms, "
                          rf"99th percentile=([\d.]+)\s*ms(?:, ([\d.e-]+) calls per parent call)?", log, re.M)
        if match:
            figures = [float(x) for x in match.groups()[:4]]
            results[name] = figures + [float(match.group(5)) if match.group(5) else 1.0]
    return results


def run(display, simulator, seconds, subscribed, label):
    with obsharness.ObsSession(display, keyring=False) as obs:
        obs.write_link(host="127.0.0.1", port=simulator.port, key=simulator.key)
        obs.start()
        obs.wait_for_log(obsharness.LOADED_LINE)
        listener = obs.connect(event_subscriptions=obsharness.VENDOR_EVENTS if subscribed else 0)
        # The over/under text changes every second, so StateChanged goes out
        # about as often as ClockChanged does.
        began = time.monotonic()
        for second in range(int(seconds)):
            simulator.post("/_sim/overunder", {"text": f"+00:{second % 60:02d}"})
            listener.collect_events(max(0.0, began + second + 1 - time.monotonic()))
        listener.close()
        counts = {}
        for vendor, kind, _ in listener.events:
            if vendor == obsharness.PLUGIN:
                counts[kind] = counts.get(kind, 0) + 1
        obs.stop()
        log = obs.log_text()
        out = Path(os.environ.get("QEL_BENCH_DIR", obsharness.REPO / "artifacts" / "bench"))
        out.mkdir(parents=True, exist_ok=True)
        (out / f"vendor-events-{label}.log").write_text(log)
        return parse(log), counts


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 30
    with obsharness.Xvfb() as xvfb, obsharness.Simulator() as simulator:
        runs = {
            "no subscriber": run(xvfb.display, simulator, seconds, False, "unsubscribed"),
            "one subscriber": run(xvfb.display, simulator, seconds, True, "subscribed"),
        }
    print(f"Vendor events in OBS with obs-websocket, clock running, {seconds:.0f} s per run "
          "(OBS profiler, ms on the client's thread)")
    print(f"  {'':16s} {'section':26s} {'min':>7s} {'median':>7s} {'p99':>7s} {'max':>7s} {'per check':>9s}")
    missing = False
    for label, (figures, counts) in runs.items():
        for name in SECTIONS:
            if name not in figures:
                print(f"  {label:16s} {name:26s} not in the log")
                missing = True
                continue
            low, median, high, p99, per_check = figures[name]
            print(f"  {label:16s} {name:26s} {low:7.3f} {median:7.3f} {p99:7.3f} {high:7.3f} {per_check:9.4f}")
        if counts:
            rates = ", ".join(f"{kind} {n / seconds:.2f}/s" for kind, n in sorted(counts.items()))
            print(f"  {label:16s} received: {rates}")
    # A figure missing from OBS's log means nothing was measured.
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
