#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""How fast OBS follows the show, in real OBS with the simulator.

Following is on with a scene for each of two segments; the service is moved
on (Next, then Previous, and so on) n times, each after a pause of its own so
that the changes fall at every point of the plug-in's 500 ms poll. For each,
the time from the service's change (its answer to the command) to the
plug-in's AutomationFired (the switch asked of OBS) and to obs-websocket's
CurrentProgramSceneChanged. OBS announces a program scene only once its
transition has ended, so the run uses the Cut transition; a Fade adds its
duration. At exit OBS's profiler gives the user-interface thread's cost of
the rule check on each snapshot.
Usage: automation_latency.py [changes]
"""

import os
import random
import re
import statistics
import sys
import time
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))

import obsharness  # noqa: E402

SCENE_EVENTS = 1 << 2
CHECK = "qel-for-obs automation check"


def command(simulator, path):
    request = urllib.request.Request(simulator.url + path, data=b"{}", method="POST",
                                     headers={"Content-Type": "application/json",
                                              "Authorization": f"Bearer {simulator.key}"})
    with urllib.request.urlopen(request, timeout=10) as reply:
        reply.read()


def await_switch(listener, since, timeout=10.0):
    """Reads events until OBS announces a new program scene. Returns its name
    and the seconds after since at which AutomationFired and the program
    scene's change arrived."""
    deadline = time.monotonic() + timeout
    seen = len(listener.events)
    fired = None
    while time.monotonic() < deadline:
        listener.collect_events(0.002)
        now = time.monotonic() - since
        for event in listener.events[seen:]:
            if event[:2] == (obsharness.PLUGIN, "AutomationFired") and fired is None:
                fired = now
            if len(event) == 2 and event[0] == "CurrentProgramSceneChanged":
                return event[1]["sceneName"], fired, now
        seen = len(listener.events)
    raise obsharness.HarnessError("OBS did not change its program scene")


def profiled(log):
    match = re.search(rf"^[\d:.]+: {CHECK}: min=([\d.]+)\s*ms, median=([\d.]+)\s*ms, max=([\d.]+)\s*ms, "
                      rf"99th percentile=([\d.]+)\s*ms", log, re.M)
    return [float(x) for x in match.groups()] if match else None


def main():
    changes = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    pauses = random.Random(20).choices(range(0, 1000, 37), k=changes)
    fired_after = []
    latencies = []
    with obsharness.Xvfb() as xvfb, obsharness.Simulator() as simulator, \
            obsharness.ObsSession(xvfb.display, keyring=False) as obs:
        obs.write_link(host="127.0.0.1", port=simulator.port, key=simulator.key)
        obs.start()
        obs.wait_for_log(obsharness.LOADED_LINE)
        for name in ("Welcome scene", "Keynote scene"):
            obs.request("CreateScene", {"sceneName": name})
        obs.request("SetCurrentSceneTransition", {"transitionName": "Cut"})
        obsharness.wait_for(lambda: obs.vendor_request("GetState")["liveTitle"] == "Welcome", 15,
                            what="the demo show")
        answer = obs.vendor_request("SetAutomation", {
            "enabled": True,
            "segments": [{"segmentId": "s1", "scene": "Welcome scene"}, {"segmentId": "s2", "scene": "Keynote scene"}]})
        assert answer.get("applied"), answer
        # The first snapshot after arming only shows where the show is; one
        # poll is out at a time, so by the second request the first is in.
        simulator.clear()
        obsharness.wait_for(lambda: sum(r["path"] == "/api/state" for r in simulator.requests()) >= 2, 15,
                            what="two polls after arming")
        listener = obs.connect(event_subscriptions=SCENE_EVENTS | obsharness.VENDOR_EVENTS)
        for i, pause in enumerate(pauses):
            time.sleep(pause / 1000)
            command(simulator, "/api/next" if i % 2 == 0 else "/api/prev")
            scene, fired, shown = await_switch(listener, time.monotonic())
            if fired is None:
                raise obsharness.HarnessError(f"change {i}: no AutomationFired before the program changed")
            fired_after.append(fired * 1000)
            latencies.append(shown * 1000)
            expected = "Keynote scene" if i % 2 == 0 else "Welcome scene"
            if scene != expected:
                raise obsharness.HarnessError(f"change {i}: OBS showed {scene}, not {expected}")
        listener.close()
        obs.stop()
        log = obs.log_text()
        out = Path(os.environ.get("QEL_BENCH_DIR", obsharness.REPO / "artifacts" / "bench"))
        out.mkdir(parents=True, exist_ok=True)
        (out / "automation-latency.log").write_text(log)

    print(f"Service change -> OBS, {changes} changes, poll every 500 ms, Cut transition (ms)")
    for label, figures in (("AutomationFired", fired_after), ("program scene changed", latencies)):
        print(f"  {label:22s} median {statistics.median(figures):6.1f}  mean {statistics.mean(figures):6.1f}  "
              f"best {min(figures):6.1f}  worst {max(figures):6.1f}")
    print("  each (program): " + " ".join(f"{x:.0f}" for x in latencies))
    check = profiled(log)
    if not check:
        # The profiler's figures are what this measures: without them it measured nothing.
        print(f"{CHECK}: not in the log")
        return 1
    low, median, high, p99 = check
    print(f"Rule check per snapshot on the user-interface thread (OBS profiler, ms): "
          f"min {low:.4f}  median {median:.4f}  p99 {p99:.4f}  max {high:.4f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
