#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Requests and quitting while the service's answers never end their head.

Starts OBS Studio under Xvfb with the plug-in pointed at the build's
misbehaving server, which answers every state request with a header line
that never ends while it answers commands at once. Twice a second a Flash is
sent through obs-websocket; each one's wait is the time from the request to
its arrival at the server. The state requests' arrivals give the longest gap
between two polls. At the end OBS is told to quit while the peer streams,
and the time until its process is gone is measured.
Usage: endless_header.py [seconds] [build folder of the plug-in]
"""

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))

import obsharness  # noqa: E402

# A Flash not at the service after this long is counted as this long.
GIVE_UP_S = 30.0


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 20
    plugin_build = sys.argv[2] if len(sys.argv) > 2 else None
    waits = []
    with obsharness.Xvfb() as xvfb, obsharness.HostileService() as service:
        with obsharness.ObsSession(xvfb.display, keyring=False, build=plugin_build) as obs:
            obs.write_link(host="127.0.0.1", port=service.port, key="bench-key")
            obs.start()
            obsharness.wait_for(lambda: obs.vendor_request("GetState")["connected"], 15, what="a connection")
            service.behave("commands answer")
            service.behave("endless-header")
            began = time.monotonic()
            while time.monotonic() - began < seconds:
                given = time.monotonic()
                obs.vendor_request("Flash")
                try:
                    arrived = obsharness.wait_for(lambda: service.first_arrival("request POST /api/flash", given),
                                                  GIVE_UP_S, interval=0.01)
                    waits.append(arrived - given)
                except TimeoutError:
                    waits.append(GIVE_UP_S)
                time.sleep(max(0.0, given + 0.5 - time.monotonic()))
            polls = [at for at, line in service.arrivals if at >= began and line.startswith("request GET ")]
            asked = time.monotonic()
            obs.stop(timeout=120)
            quit_s = time.monotonic() - asked
            leaks = obsharness.memory_leaks(obs.log_text())
    gaps = [b - a for a, b in zip(polls, polls[1:])]
    print(f"While every state answer's head never ends, {seconds:.0f} s, plug-in from {plugin_build or 'this build'}")
    print(f"  Flash through obs-websocket to the service: {len(waits)} sent, longest wait {max(waits):.3f} s, "
          f"median {sorted(waits)[len(waits) // 2]:.3f} s")
    if gaps:
        print(f"  state requests: {len(polls)}, longest gap between two {max(gaps):.3f} s")
    else:
        print(f"  state requests: {len(polls)}")
    print(f"  quitting OBS meanwhile (SIGINT to exit): {quit_s:.2f} s, memory leaks {leaks}")


if __name__ == "__main__":
    main()
