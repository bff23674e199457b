#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Checks the locale files against the keys the code uses and against OBS.

Every key used in src/ must be in en-US.ini and every key of en-US.ini must be
used; every other locale must hold exactly the keys of en-US.ini. Each line is
a "#" comment, blank, or KEY="text" with a text that is not empty, each key
once. Then libobs's own reader (the text lookup that obs_module_load_locale
uses) must read every file to the same texts: OBS quietly falls back to
en-US for what it cannot read, so a slip would otherwise go unseen.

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


class LocaleError(Exception):
    pass


def locale_texts(path):
    """KEY -> text of one locale file, read strictly."""
    texts = {}
    # OBS skips a byte-order mark, so this does too.
    for number, line in enumerate(path.read_text(encoding="utf-8-sig").splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        match = LINE.fullmatch(line)
        if not match:
            raise LocaleError(f"{path.name}:{number}: not a KEY=\"text\" line")
        key, text = match.groups()
        if key in texts:
            raise LocaleError(f"{path.name}:{number}: {key} twice")
        if not text.strip():
            raise LocaleError(f"{path.name}:{number}: {key} has no text")
        texts[key] = re.sub(r'\\[ntr"]', lambda m: ESCAPES[m.group(0)], text)
    return texts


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
        try:
            texts[path] = locale_texts(path)
        except LocaleError as error:
            problems.append(str(error))
    english = texts.get(root / "locale" / "en-US.ini")
    if english is None:
        return problems or ["en-US.ini is missing"]

    problems += [f"used in the code but missing from en-US.ini: {k}" for k in sorted(used - set(english))]
    problems += [f"in en-US.ini but never used: {k}" for k in sorted(set(english) - used)]
    for path, keys in texts.items():
        problems += [f"{path.name}: lacks {k}" for k in sorted(set(english) - set(keys))]
        problems += [f"{path.name}: unknown key {k}" for k in sorted(set(keys) - set(english))]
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
