#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Lists when each public name of libcurl appeared, from the manual pages of
a libcurl documentation package (Debian's libcurl4-doc): the header names
(options, information codes, error codes, constants) from libcurl-symbols(3),
which curl generates from its docs/libcurl/symbols-in-versions, and the
functions from the AVAILABILITY section of each function's own page
("Added in curl 7.66.0"). test_floor.py checks the portable module's libcurl
floor against such a list:

    apt-get download libcurl4-doc
    dpkg-deb -x libcurl4-doc_*.deb doc
    list-libcurl-symbols.py doc/usr/share/man/man3 libcurl4-doc_8.23.0-1 > tests/package/libcurl-symbols.txt

Each line is "name introduced deprecated last", as in symbols-in-versions,
with "-" for a version that does not apply.
"""

import gzip
import re
import sys
from pathlib import Path

VERSION = r"(\d+(?:\.\d+)+)"


def read_page(path):
    raw = path.read_bytes()
    return (gzip.decompress(raw) if path.suffix == ".gz" else raw).decode()


def header_names(man3):
    """name -> (introduced, deprecated, last) from libcurl-symbols(3)."""
    page = next(man3.glob("libcurl-symbols.3*"))
    names = {}
    for name, text in re.findall(r"^\.IP (\S+)\n(.*)$", read_page(page), flags=re.M):
        introduced = re.match(rf"Introduced in {VERSION}\.", text)
        if not introduced:
            raise SystemExit(f"{name}: no version in {text!r}")
        deprecated = re.search(rf"Deprecated since {VERSION}\.", text)
        last = re.search(rf"Last used in {VERSION}\.", text)
        names[name] = (introduced.group(1), deprecated.group(1) if deprecated else "-",
                       last.group(1) if last else "-")
    return names


def functions(man3):
    """name -> (introduced, "-", "-") of every function with a page of its own."""
    names = {}
    for page in sorted(man3.glob("curl_*.3*")):
        name = page.name.split(".3")[0]
        available = re.search(rf"^\.SH AVAILABILITY\nAdded in curl {VERSION}\b", read_page(page), flags=re.M)
        # Pages of types and of the other names a page documents say nothing.
        if available:
            names[name] = (available.group(1), "-", "-")
    return names


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    man3, source = Path(sys.argv[1]), sys.argv[2]
    names = header_names(man3)
    names.update(functions(man3))
    print(f"# When each public name of libcurl appeared, from the manual pages of {source}")
    print("# (made by list-libcurl-symbols.py): name introduced deprecated last")
    for name in sorted(names):
        print(name, *names[name])


if __name__ == "__main__":
    main()
