#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Checks the locale files against the keys the code uses and against OBS.

Every key used in src/ must be in en-US.ini and every key of en-US.ini must be
used; every other locale must hold exactly the keys of en-US.ini, each text
with the placeholders (%1, %2, ...) of its English one. Each line is a "#"
comment, blank, or KEY="text" with a text that is not empty, each key once.
Then libobs's own reader (the text lookup that obs_module_load_locale uses)
must read every file to the same texts: OBS quietly falls back to en-US for
what it cannot read, so a slip would otherwise go unseen.

Every problem of every file is listed in one run, so a new language is put
right in one pass.

Keys are the dotted names passed to moduleText, makeButton or the hotkey
table. Usage: check-locale.py [REPO] [--libobs PATH-TO-LIBOBS]
"""

import argparse
import ctypes
import ctypes.util
import re
import sys
from pathlib import Path

KEY = re.compile(r'"((?:Dock|Setup|Source|Hotkey|Automation)\.[A-Za-z]+)"')
LINE = re.compile(r'([A-Za-z]+(?:\.[A-Za-z]+)+)="(.*)"')
# The escapes libobs's reader turns back into characters.
ESCAPES = {"\\n": "\n", "\\t": "\t", "\\r": "\r", '\\"': '"'}


PLACEHOLDER = re.compile(r"%[0-9]")


def locale_texts(path):
    """KEY -> text of one locale file, and what is wrong with its lines. A key
    whose text is empty or that comes twice is still a key of the file (its
    first text), so it is not reported missing as well."""
    texts = {}
    problems = []
    # OBS skips a byte-order mark, so this does too.
    try:
        content = path.read_text(encoding="utf-8-sig")
    except UnicodeDecodeError as error:
        return texts, [f"{path.name}: not UTF-8 ({error.reason} at byte {error.start})"]
    for number, line in enumerate(content.splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        match = LINE.fullmatch(line)
        if not match:
            problems.append(f"{path.name}:{number}: not a KEY=\"text\" line")
            continue
        key, text = match.groups()
        if key in texts:
            problems.append(f"{path.name}:{number}: {key} twice")
            continue
        if not text.strip():
            problems.append(f"{path.name}:{number}: {key} has no text")
        texts[key] = re.sub(r'\\[ntr"]', lambda m: ESCAPES[m.group(0)], text)
    return texts, problems


def placeholder_problems(name, texts, english):
    problems = []
    for key in sorted(set(texts) & set(english)):
        wanted = set(PLACEHOLDER.findall(english[key]))
        found = set(PLACEHOLDER.findall(texts[key]))
        problems += [f"{name}: {key} lacks {p}" for p in sorted(wanted - found)]
        problems += [f"{name}: {key} has {p}, which en-US.ini's lacks" for p in sorted(found - wanted)]
    return problems


class ObsReader:
    """libobs's text lookup, loaded with ctypes."""

    def __init__(self, library):
        self.lib = ctypes.CDLL(library)
        self.lib.text_lookup_create.restype = ctypes.c_void_p
        self.lib.text_lookup_create.argtypes = [ctypes.c_char_p]
        self.lib.text_lookup_getstr.restype = ctypes.c_bool
        self.lib.text_lookup_getstr.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p)]
        self.lib.text_lookup_destroy.argtypes = [ctypes.c_void_p]

    def problems(self, path, expected):
        lookup = self.lib.text_lookup_create(str(path).encode())
        if not lookup:
            return [f"{path.name}: OBS cannot read the file"]
        try:
            found = []
            for key, text in expected.items():
                out = ctypes.c_char_p()
                if not self.lib.text_lookup_getstr(lookup, key.encode(), ctypes.byref(out)):
                    found.append(f"{path.name}: OBS does not find {key}")
                elif out.value.decode("utf-8", errors="replace") != text:
                    found.append(f"{path.name}: OBS reads {key} as {out.value.decode(errors='replace')!r}")
            return found
        finally:
            self.lib.text_lookup_destroy(lookup)


def check(root, reader):
    used = set()
    for source in (root / "src").rglob("*.[ch]pp"):
        used |= set(KEY.findall(source.read_text(encoding="utf-8")))

    problems = []
    texts = {}
    for path in sorted((root / "locale").glob("*.ini")):
        texts[path], found = locale_texts(path)
        problems += found
    english = texts.get(root / "locale" / "en-US.ini")
    if english is None:
        return problems + ["en-US.ini is missing"]

    problems += [f"used in the code but missing from en-US.ini: {k}" for k in sorted(used - set(english))]
    problems += [f"in en-US.ini but never used: {k}" for k in sorted(set(english) - used)]
    for path, keys in texts.items():
        problems += [f"{path.name}: lacks {k}" for k in sorted(set(english) - set(keys))]
        problems += [f"{path.name}: unknown key {k}" for k in sorted(set(keys) - set(english))]
        problems += placeholder_problems(path.name, keys, english)
        problems += reader.problems(path, keys)
    print(f"{len(texts)} locales, {len(english)} keys in en-US.ini, {len(used)} used in the code")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root", nargs="?", type=Path, default=Path(__file__).resolve().parents[1])
    parser.add_argument("--libobs", help="libobs's shared library (default: the system's)")
    args = parser.parse_args()
    library = args.libobs or ctypes.util.find_library("obs")
    if not library:
        sys.exit("libobs not found: pass --libobs")
    problems = check(args.root, ObsReader(library))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
