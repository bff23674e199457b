#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""OBS's memory while the service floods it.

Starts OBS Studio under Xvfb with the plug-in pointed at the build's
misbehaving server and samples OBS's resident memory once a second: first
while the server answers normally (the baseline), then while every state
reply is a body without end.
Usage: flood_memory.py [seconds per phase]
"""

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))

import obsharness  # noqa: E402


def rss_mb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


def sample(obs, seconds):
    values = []
    for _ in range(int(seconds)):
        time.sleep(1)
        values.append(rss_mb(obs.proc.pid))
    return values


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 20
    with obsharness.Xvfb() as xvfb, obsharness.HostileService() as service:
        with obsharness.ObsSession(xvfb.display, keyring=False) as obs:
            obs.write_link(host="127.0.0.1", port=service.port, key="bench-key")
            obs.start()
            time.sleep(3)  # OBS settles after its start
            normal = sample(obs, seconds)
            service.behave("endless")
            flooded = sample(obs, seconds)
            sent = len(service.requests())
            obs.stop()
    print(f"OBS resident memory (MB), sampled each second, {seconds:.0f} s per phase; {sent} state requests in all")
    for label, values in (("service answering", normal), ("service flooding", flooded)):
        print(f"  {label:18s} first {values[0]:7.1f}  max {max(values):7.1f}  last {values[-1]:7.1f}  "
              f"growth {values[-1] - values[0]:+6.1f}")
    print(f"  flood against answering: last {flooded[-1] - normal[-1]:+.1f} MB, max {max(flooded) - max(normal):+.1f} MB")


if __name__ == "__main__":
    main()
