#!/usr/bin/env python3
"""Checks the locale files against the keys the code uses.

Every key used in src/ must be in en-US.ini; every key of en-US.ini must be
used; every other locale file may hold only keys of en-US.ini. Keys are the
dotted names passed to moduleText, makeButton or the hotkey table.
"""

import re
import sys
from pathlib import Path

root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[1]
KEY = re.compile(r'"((?:Dock|Setup|Source|Hotkey)\.[A-Za-z]+)"')


def locale_keys(path):
    keys = {}
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        line = line.strip()
        if not line or line.startswith(("#", ";")):
            continue
        match = re.fullmatch(r'([A-Za-z.]+)="(.*)"', line)
        if not match:
            sys.exit(f"{path}:{number}: not a KEY=\"text\" line")
        if match.group(1) in keys:
            sys.exit(f"{path}:{number}: {match.group(1)} twice")
        if not match.group(2).strip():
            sys.exit(f"{path}:{number}: {match.group(1)} has no text")
        keys[match.group(1)] = match.group(2)
    return keys


used = set()
for source in (root / "src").rglob("*.[ch]pp"):
    used |= set(KEY.findall(source.read_text(encoding="utf-8")))

english = locale_keys(root / "locale" / "en-US.ini")
problems = [f"used in the code but missing from en-US.ini: {k}" for k in sorted(used - set(english))]
problems += [f"in en-US.ini but never used: {k}" for k in sorted(set(english) - used)]
for other in sorted((root / "locale").glob("*.ini")):
    if other.name != "en-US.ini":
        problems += [f"{other.name}: unknown key {k}" for k in sorted(set(locale_keys(other)) - set(english))]

for problem in problems:
    print(problem)
print(f"{len(english)} keys in en-US.ini, {len(used)} used in the code")
sys.exit(1 if problems else 0)
