#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Every source file of the project starts with its licence's SPDX line:

    spdx.py           adds the line to each source file that lacks it
    spdx.py --check   lists those files and fails, changing nothing

Source files are C and C++ (also the Windows resource script), CMake, Python,
shell (by name or by a #! line naming a shell), Makefiles and the locale
files, whose reader in libobs takes a "#" line as a comment. The line goes
first, or right after a #! line. Files are those git knows of, committed or
not (outside a git checkout: the tree, less build output).
"""

import re
import subprocess
import sys
from pathlib import Path

LICENCE = "GPL-2.0-or-later"
TAG = "SPDX-License-Identifier:"
ROOT = Path(__file__).resolve().parents[1]
SLASHES = "//"
HASH = "#"

BY_SUFFIX = {
    ".c": SLASHES, ".h": SLASHES, ".cc": SLASHES, ".cpp": SLASHES, ".hpp": SLASHES, ".rc.in": SLASHES,
    ".cmake": HASH, ".py": HASH, ".sh": HASH, ".ini": HASH,
}
BY_NAME = {"CMakeLists.txt": HASH, "Makefile": HASH}
SHELLS = re.compile(r"^#!.*\b(ba|da|z)?sh\b")
LEFT_OUT = ("build", "dist", "artifacts", ".git")


def tree_files():
    try:
        out = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                             check=True, capture_output=True, text=True).stdout
        names = [n for n in out.split("\0") if n]
    except (OSError, subprocess.CalledProcessError):
        names = [str(p.relative_to(ROOT)) for p in ROOT.rglob("*")
                 if p.is_file() and not p.relative_to(ROOT).parts[0].startswith(LEFT_OUT)]
    return sorted(ROOT / n for n in names if (ROOT / n).is_file())


def comment_of(path, first_line):
    """The comment marker of a source file, or None for anything else."""
    if path.name in BY_NAME:
        return BY_NAME[path.name]
    for suffix, marker in BY_SUFFIX.items():
        if path.name.endswith(suffix):
            return marker
    if not path.suffix and SHELLS.match(first_line):
        return HASH
    return None


def read(path):
    try:
        with path.open(encoding="utf-8", newline="") as f:
            return f.read()
    except (UnicodeDecodeError, OSError):
        return None


def lacking(path):
    """(text, marker) of a source file without the line, else None."""
    text = read(path)
    if text is None:
        return None
    lines = text.splitlines()
    marker = comment_of(path, lines[0] if lines else "")
    if marker is None:
        return None
    head = lines[1:2] if lines and lines[0].startswith("#!") else lines[:1]
    if any(TAG in line for line in head):
        return None
    return text, marker


def with_line(text, marker):
    line = f"{marker} {TAG} {LICENCE}\n"
    if text.startswith("#!"):
        shebang, _, rest = text.partition("\n")
        return f"{shebang}\n{line}{rest}"
    return line + text


def main():
    check = sys.argv[1:] == ["--check"]
    if sys.argv[1:] not in ([], ["--check"]):
        sys.exit(__doc__)
    missing = []
    for path in tree_files():
        found = lacking(path)
        if found is None:
            continue
        missing.append(path.relative_to(ROOT))
        if not check:
            with path.open("w", encoding="utf-8", newline="") as f:
                f.write(with_line(*found))
    for name in missing:
        print(f"{'lacks' if check else 'added to'} {name}")
    if check and missing:
        print(f"{len(missing)} source files lack the line '{TAG} {LICENCE}'; run scripts/spdx.py")
        sys.exit(1)


if __name__ == "__main__":
    main()
