#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""check-locale.py against a small tree with a slip of each kind
(tests/locale-fixture): one run fails and names every slip, so whoever adds a
language puts it right in one pass. Usage: check-locale-test.py --libobs PATH"""

import argparse
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent

EXPECTED = [
    "de-DE.ini:4: Dock.Title twice",
    "de-DE.ini:5: Dock.Pause has no text",
    'de-DE.ini:8: not a KEY="text" line',
    "used in the code but missing from en-US.ini: Dock.Forgotten",
    "in en-US.ini but never used: Dock.Unused",
    "de-DE.ini: lacks Dock.Unused",
    "de-DE.ini: unknown key Dock.Zusatz",
    "de-DE.ini: Setup.Works lacks %2",
    "de-DE.ini: Setup.Works has %3, which en-US.ini's lacks",
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--libobs", required=True)
    args = parser.parse_args()
    run = subprocess.run([sys.executable, str(HERE / "check-locale.py"), str(HERE / "locale-fixture"),
                          "--libobs", args.libobs], capture_output=True, text=True, timeout=120)
    lines = run.stdout.splitlines()
    missing = [problem for problem in EXPECTED if problem not in lines]
    failures = []
    if run.returncode != 1:
        failures.append(f"exit status {run.returncode}, not 1")
    failures += [f"not reported: {problem}" for problem in missing]
    for line in failures:
        print(line, file=sys.stderr)
    if failures:
        print("--- check-locale.py said:\n" + run.stdout + run.stderr, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
