#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Lists the functions that libobs and obs-frontend-api export, from the
headers of an OBS Studio source tree: every declaration marked EXPORT (or
MODULE_EXPORT) in libobs/ and frontend/api/. test_floor.py checks the
portable module's calls into OBS against such a list of the oldest OBS we
support:

    list-obs-api.py OBS_SOURCE_AT_TAG 31.1.1 > tests/package/obs-31.1.1-api.txt

On OBS 32.2.2 this finds every function its libobs and obs-frontend-api
export, except a few internal ones declared only in obs-internal.h.
"""

import re
import sys
from pathlib import Path

DECLARATION = re.compile(r"\b(?:MODULE_)?EXPORT\b[^;{}()]*?\b([A-Za-z_]\w*)\s*\(")


def exported_functions(source):
    names = set()
    headers = sorted((source / "libobs").rglob("*.h")) + sorted((source / "frontend" / "api").rglob("*.h"))
    for header in headers:
        text = header.read_text(errors="replace")
        text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
        text = re.sub(r"//[^\n]*", " ", text)
        # Preprocessor lines (the EXPORT macro's own definition among them).
        text = re.sub(r"^[ \t]*#[^\n]*(?:\\\n[^\n]*)*", " ", text, flags=re.M)
        names.update(DECLARATION.findall(text))
    return sorted(names)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, version = Path(sys.argv[1]), sys.argv[2]
    print(f"# The functions that OBS Studio {version}'s libobs and obs-frontend-api export,")
    print("# declared EXPORT in their headers (made by list-obs-api.py).")
    print("\n".join(exported_functions(source)))


if __name__ == "__main__":
    main()
