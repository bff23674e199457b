# SPDX-License-Identifier: GPL-2.0-or-later
"""What the release archive's portable module needs of the system it loads
on, read from its dynamic symbols: no glibc, C++ runtime or Qt newer than the
oldest we support (Debian 12: glibc 2.36, GCC 12, Qt 6.4), no libobs or
obs-frontend-api function that OBS 31.1.1 lacks, and only libraries that the
systems we name ship under these sonames."""

import re
from collections import defaultdict
from pathlib import Path

import pytest

from release_files import ARCHIVED_MODULE, archive_files, run, write_module

# The newest version of each versioned library's interface the module may need.
FLOOR = {
    "GLIBC": (2, 36),  # Debian 12
    "GLIBCXX": (3, 4, 30),  # GCC 12's libstdc++
    "CXXABI": (1, 3, 13),
    "GCC": (12, 0, 0),  # GCC 12's libgcc_s
    "Qt": (6, 4),  # Qt's version tags, Qt_6.0 to Qt_6.4 (and the plain Qt_6)
}

# Each is shipped under this name by Ubuntu 24.04 (OBS from the official PPA),
# Fedora 41 and Debian unstable. libobs and obs-frontend-api install a
# compatibility name ending in .so.0 beside their real one (OBS's own install
# rules; on Debian it is the soname itself).
SONAMES = {
    "libobs.so.0", "libobs-frontend-api.so.0",
    "libQt6Core.so.6", "libQt6Gui.so.6", "libQt6Network.so.6", "libQt6Widgets.so.6",
    "libqt6keychain.so.1",
    "libcurl.so.4",
    "libstdc++.so.6", "libgcc_s.so.1", "libm.so.6", "libc.so.6",
}

# Every function that OBS Studio 31.1.1's libobs and obs-frontend-api export.
OBS_31_1_1_API = Path(__file__).with_name("obs-31.1.1-api.txt")


def version_needs(elf):
    """(library, version) of every symbol version the file needs."""
    needs, library = [], None
    for line in run("readelf", "--version-info", "-W", elf).splitlines():
        if m := re.search(r"\bFile: (\S+)", line):
            library = m.group(1)
        elif library and (m := re.search(r"\bName: (\S+)", line)):
            needs.append((library, m.group(1)))
    return needs


def dynamic_symbols(elf):
    """(name, version or None, binding, defined) of each dynamic symbol."""
    out = []
    for line in run("readelf", "--dyn-syms", "-W", elf).splitlines():
        cols = line.split()
        if len(cols) >= 8 and cols[0].endswith(":") and cols[0][:-1].isdigit():
            name, _, version = cols[7].partition("@")
            out.append((name, version.lstrip("@") or None, cols[4], cols[6] != "UND"))
    return out


def within_floor(version):
    """Whether a version node is one the floor allows."""
    if version == "Qt_6":
        return True
    m = re.fullmatch(r"(GLIBC|GLIBCXX|CXXABI|GCC|Qt)_(\d+(?:\.\d+)*)", version)
    if not m:
        return False  # Qt_6_PRIVATE_API and the like tie the module to one exact build
    return tuple(int(n) for n in m.group(2).split(".")) <= FLOOR[m.group(1)]


def obs_libraries(elf):
    """Paths of the libobs and obs-frontend-api that the module resolves to here."""
    paths = dict(re.findall(r"^\s*(\S+) => (\S+)", run("ldd", elf), flags=re.M))
    return [paths[name] for name in ("libobs.so.0", "libobs-frontend-api.so.0")]


@pytest.fixture(scope="module")
def module(release, tmp_path_factory):
    return write_module(archive_files(release.archive)[ARCHIVED_MODULE], tmp_path_factory.mktemp("portable"))


def test_needs_no_newer_glibc_cxx_runtime_or_qt_than_the_baseline(module):
    users = defaultdict(list)
    for name, version, _, defined in dynamic_symbols(module):
        if version and not defined:
            users[version].append(name)
    needs = version_needs(module)
    print("needed versions:", ", ".join(f"{lib} {v}" for lib, v in needs))
    beyond = [f"{library}: {version} ({', '.join(sorted(users[version])[:3])})"
              for library, version in needs if not within_floor(version)]
    assert not beyond, "needs more than the baseline has:\n" + "\n".join(beyond)


def test_needs_only_libraries_every_named_system_ships(module):
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", run("readelf", "-d", module))
    print("needed libraries:", ", ".join(needed))
    assert set(needed) - SONAMES == set()


def test_calls_only_obs_functions_that_obs_31_1_1_has(module):
    older = {line.strip() for line in OBS_31_1_1_API.read_text().splitlines() if line.strip()
             and not line.startswith("#")}
    exported_here = set()
    for library in obs_libraries(module):
        exported_here |= {name for name, _, _, defined in dynamic_symbols(library) if defined}
    imported = {name for name, version, _, defined in dynamic_symbols(module) if not defined and not version}
    from_obs = imported & exported_here
    # The module does call into OBS: an empty set would mean the look-up failed.
    assert {"blog", "obs_register_source_s", "obs_frontend_add_dock_by_id"} <= from_obs
    assert sorted(from_obs - older) == []


@pytest.mark.parametrize("version, allowed", [
    ("GLIBC_2.2.5", True), ("GLIBC_2.36", True), ("GLIBC_2.38", False),
    ("GLIBCXX_3.4.30", True), ("GLIBCXX_3.4.31", False),
    ("CXXABI_1.3.13", True), ("CXXABI_1.3.15", False),
    ("Qt_6", True), ("Qt_6.4", True), ("Qt_6.11", False), ("Qt_6_PRIVATE_API", False),
    ("GCC_3.0", True), ("GCC_14.0", False), ("SOMETHING_1.0", False),
])
def test_the_floor_compares_versions_as_numbers(version, allowed):
    # Qt_6.11 sorts before Qt_6.4 as text.
    assert within_floor(version) == allowed
