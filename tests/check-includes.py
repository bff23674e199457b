#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Checks the includes of src/ against the rooms in docs/architecture.md.

A room may include its own files and the rooms on lower floors; an include
of a room on its own floor or above, or of a folder the table does not name,
is reported with its file and line. Exits 1 when anything is reported.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z0-9_-]+)/[^"]+"')
ROW = re.compile(r"^\|\s*(\d+)\s*\|\s*`([a-z0-9_-]+)`\s*\|")


def floors(doc):
    table = {}
    for line in doc.read_text(encoding="utf-8").splitlines():
        if match := ROW.match(line):
            table[match.group(2)] = int(match.group(1))
    return table


def problems(src, table):
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".h") or not path.is_file():
            continue
        room = path.relative_to(src).parts[0]
        if room not in table:
            found.append(f"{path}: the room {room}/ is not in the table")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if target == room:
                continue
            if target not in table:
                found.append(f"{path}:{number}: includes {target}/, which the table does not name")
            elif table[target] >= table[room]:
                found.append(
                    f"{path}:{number}: {room}/ (floor {table[room]}) includes {target}/ (floor {table[target]})")
    return found


def self_test(top, table):
    """The check sees an include that runs up or sideways, in a copy of src/."""
    import shutil
    import tempfile

    with tempfile.TemporaryDirectory() as scratch:
        src = pathlib.Path(scratch) / "src"
        shutil.copytree(top / "src", src)
        cases = [
            ("common/module-text.hpp", '#include "module/anything.hpp"', "common/ (floor 0) includes module/"),
            ("link/link-settings.hpp", '#include "frontend/frontend.hpp"', "link/ (floor 1) includes frontend/"),
            ("client/client.hpp", '#include "nowhere/x.hpp"', "includes nowhere/, which the table does not name"),
        ]
        failures = []
        if problems(src, table):
            failures.append("the copy of src/ should pass before it is changed")
        for name, include, expected in cases:
            path = src / name
            original = path.read_text(encoding="utf-8")
            path.write_text(original + include + "\n", encoding="utf-8")
            found = problems(src, table)
            if len(found) != 1 or expected not in found[0]:
                failures.append(f"{include} in {name}: {found}")
            path.write_text(original, encoding="utf-8")
    for line in failures:
        print(line, file=sys.stderr)
    return 1 if failures else 0


def main():
    args = [a for a in sys.argv[1:] if a != "--self-test"]
    top = pathlib.Path(args[0] if args else pathlib.Path(__file__).resolve().parents[1])
    table = floors(top / "docs" / "architecture.md")
    if not table:
        print("docs/architecture.md has no table of floors", file=sys.stderr)
        return 1
    if "--self-test" in sys.argv:
        return self_test(top, table)
    found = problems(top / "src", table)
    for line in found:
        print(line, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
