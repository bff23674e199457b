# SPDX-License-Identifier: GPL-2.0-or-later
"""What the release archive's portable module needs of the system it loads
on, read from its dynamic symbols: no glibc, C++ runtime or Qt newer than the
oldest we support (Debian 12: glibc 2.36, GCC 12, Qt 6.4), no libobs or
obs-frontend-api function that OBS 31.1.1 lacks, only libraries that the
systems we name ship under these sonames, and no libcurl at all: it takes the
one in OBS's process at run time. The oldest libcurl that serves it, as the
README names it, is read from what the code uses."""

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
    "libstdc++.so.6", "libgcc_s.so.1", "libm.so.6", "libc.so.6",
}

# Every function that OBS Studio 31.1.1's libobs and obs-frontend-api export.
OBS_31_1_1_API = Path(__file__).with_name("obs-31.1.1-api.txt")

# When each of libcurl's functions, options and constants appeared.
LIBCURL_SYMBOLS = Path(__file__).with_name("libcurl-symbols.txt")
REPO = Path(__file__).resolve().parents[2]
# The module's stand-ins for libcurl's functions, in the archive's module.
CURL_AT_RUNTIME = REPO / "src" / "wire" / "curl-at-runtime.cpp"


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


def test_the_module_names_no_libcurl_and_shares_no_curl_function(module):
    # Neither a library to load nor a function to import: its curl_*
    # functions are its own, hidden, so nothing else binds to them either.
    assert [lib for lib in re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", run("readelf", "-d", module))
            if lib.startswith("libcurl")] == []
    assert sorted(name for name, *_ in dynamic_symbols(module) if name.lower().startswith("curl")) == []


def version_tuple(text):
    numbers = [int(n) for n in text.split(".")]
    return tuple(numbers + [0] * (3 - len(numbers)))


def libcurl_symbols():
    """name -> the libcurl version that brought it."""
    return {fields[0]: version_tuple(fields[1]) for fields in
            (line.split() for line in LIBCURL_SYMBOLS.read_text().splitlines() if not line.startswith("#"))
            if fields}


def code_only(text):
    """C or C++ source without its comments and the contents of its literals."""
    return re.sub(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                  lambda m: "" if m.group(0).startswith("/") else '""', text, flags=re.S)


VERSION_GUARD = re.compile(r"#\s*if\s+LIBCURL_VERSION_NUM\s*>=\s*0x([0-9a-fA-F]{6})\b")
CURL_NAME = re.compile(r"\b(curl_\w+|CURL[A-Z0-9]*_[A-Z0-9_]+)\b(\s*\()?")


def curl_uses(text):
    """(name, called, guard) of each libcurl name in a source: called when it
    is followed by a call's parenthesis, guard the version of the innermost
    `#if LIBCURL_VERSION_NUM >= ...` around it (None outside one)."""
    uses, guards = [], []
    for line in code_only(text).splitlines():
        directive = line.strip()
        if m := VERSION_GUARD.match(directive):
            value = int(m.group(1), 16)
            guards.append((value >> 16, (value >> 8) & 0xFF, value & 0xFF))
        elif re.match(r"#\s*if", directive):
            guards.append(None)
        elif re.match(r"#\s*(else|elif)", directive) and guards:
            guards[-1] = None  # what older versions get instead
        elif re.match(r"#\s*endif", directive) and guards:
            guards.pop()
        else:
            guard = next((g for g in reversed(guards) if g), None)
            uses += [(m.group(1), bool(m.group(2)), guard) for m in CURL_NAME.finditer(line)]
    return uses


def libcurl_types():
    """The type names that libcurl's headers here declare (curl_off_t, curl_slist...)."""
    header = next(Path("/usr/include").glob("**/curl/curl.h"), None)
    assert header, "no libcurl headers in /usr/include"
    text = "\n".join(code_only(h.read_text()) for h in header.parent.glob("*.h"))
    declared = r"\btypedef\b[^;{}]*?\b(curl_\w+)\s*;|\}\s*(curl_\w+)\s*;|\bstruct\s+(curl_\w+)"
    return {name for names in re.findall(declared, text) for name in names if name}


def sources():
    return sorted(p for p in (REPO / "src").rglob("*") if p.suffix in {".c", ".cpp", ".h", ".hpp"})


def forwarded_functions():
    """The functions that the archive's module takes from libcurl at run time."""
    return set(re.findall(r"^\s*X\((curl_\w+)\)", CURL_AT_RUNTIME.read_text(), flags=re.M))


def floor_of(texts, looked_up):
    """(oldest libcurl that serves, the names that need it, {option: version}
    of the options used only where the headers have them) for the sources
    (name -> text) and the functions looked up at run time."""
    known, types = libcurl_symbols(), libcurl_types()
    needed, optional, unknown = {}, {}, set()
    for source, text in texts.items():
        for name, _, guard in curl_uses(text):
            if name not in known:
                if name not in types:
                    unknown.add(name)
                continue
            # libcurl refuses an option it does not know and goes on: one set
            # only where the headers have it is used where the library has it.
            if guard and name.startswith(("CURLOPT_", "CURLMOPT_")):
                assert guard >= known[name], f"{source}: {name} is newer than its guard"
                optional[name] = known[name]
            else:
                needed[name] = known[name]
    # A function looked up at run time must be there, called or not.
    for name in looked_up:
        needed[name] = known[name]
    assert not unknown, f"not in {LIBCURL_SYMBOLS.name}: {sorted(unknown)}"
    floor = max(needed.values())
    return floor, sorted(n for n, v in needed.items() if v == floor), optional


def shown(version):
    major, minor, patch = version
    return f"{major}.{minor}" + (f".{patch}" if patch else "")


def test_the_readme_and_the_build_name_the_oldest_libcurl_the_code_needs():
    floor, newest, optional = floor_of({s.name: s.read_text() for s in sources()}, forwarded_functions())
    print(f"libcurl floor {shown(floor)}, for {', '.join(newest)}; where libcurl has them: "
          + ", ".join(f"{n} ({shown(v)})" for n, v in sorted(optional.items())))
    readme = (REPO / "README.md").read_text()
    named = re.findall(r"libcurl \(?(\d+\.\d+(?:\.\d+)?) or later", readme)
    assert named, "the README names no oldest libcurl"
    assert {version_tuple(v) for v in named} == {floor}, \
        f"the code needs libcurl {shown(floor)} ({', '.join(newest)}); the README says {named}"
    cmake = re.search(r"find_package\(CURL (\S+) REQUIRED\)", (REPO / "CMakeLists.txt").read_text())
    assert version_tuple(cmake.group(1)) == floor


def test_the_archive_module_takes_every_function_the_code_calls_from_libcurl():
    functions = set(libcurl_symbols()) - libcurl_types()
    called = {name for source in sources() if source != CURL_AT_RUNTIME
              for name, is_call, _ in curl_uses(source.read_text()) if is_call and name in functions}
    assert called, "found no call of libcurl's functions"
    # One missing would not link; one more would keep the module from a
    # libcurl that lacks a function it never calls.
    assert forwarded_functions() == called


@pytest.mark.parametrize("source, looked_up, needs, optional", [
    ("curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, \"http\");", set(), "7.85.0", {}),
    # Guarded by the version that brought it: used where the library has it.
    ("#if LIBCURL_VERSION_NUM >= 0x075700\ncurl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);\n#endif",
     set(), "7.8", {"CURLOPT_QUICK_EXIT"}),
    # What older headers get instead counts in full.
    ("#if LIBCURL_VERSION_NUM >= 0x075700\nx = 1;\n#else\ncurl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, 0);\n#endif",
     set(), "7.85.0", {}),
    # A function must be there for the module to work at all, guarded or not.
    ("#if LIBCURL_VERSION_NUM >= 0x074400\ncurl_multi_wakeup(m);\n#endif", set(), "7.68.0", {}),
    # So must one that is only looked up.
    ("", {"curl_multi_poll"}, "7.66.0", {}),
    # Comments and texts are no uses; a type is no libcurl version's.
    ("// CURLOPT_QUICK_EXIT\nlog(\"curl_multi_poll(\"); n = curl_off_t(1);", set(), "7.8", {}),
])
def test_the_floor_counts_what_the_code_uses(source, looked_up, needs, optional):
    floor, _, guarded = floor_of({"a.cpp": "curl_global_init(CURL_GLOBAL_DEFAULT);\n" + source}, looked_up)
    assert (floor, set(guarded)) == (version_tuple(needs), set(optional))


def test_the_floor_refuses_an_option_newer_than_its_guard_or_unknown_to_libcurl():
    with pytest.raises(AssertionError, match="CURLOPT_QUICK_EXIT is newer than its guard"):
        floor_of({"a.cpp": "#if LIBCURL_VERSION_NUM >= 0x075500\nCURLOPT_QUICK_EXIT\n#endif"}, set())
    with pytest.raises(AssertionError, match="CURLOPT_NO_SUCH_OPTION"):
        floor_of({"a.cpp": "curl_easy_setopt(h, CURLOPT_NO_SUCH_OPTION, 1L);"}, set())
