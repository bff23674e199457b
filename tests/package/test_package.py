# SPDX-License-Identifier: GPL-2.0-or-later
"""The release files of `make package` (in $QEL_DIST_DIR, by default dist/):
what each holds, that the same commit packages to the same bytes wherever it
is built, that lintian finds no error or warning in the .deb, that both carry
the manifest OBS reads and the licence, and that the plug-in alone builds
against nothing but OBS, Qt and QtKeychain.

Runs inside the build environment, after scripts/package.sh.
"""

import json
import os
import re
import shutil
import subprocess
import tarfile
import zlib

from release_files import (ARCHIVED_MODULE, PLUGIN, REPO, archive_files, deb_files, deb_module_name, multiarch,
                           needed, release_in, run, write_module)


def locale_files():
    return sorted(p.name for p in (REPO / "locale").glob("*.ini"))


def sections(elf):
    out = run("readelf", "-S", "-W", elf)
    return set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", out, flags=re.M))


def build_id(elf):
    return re.search(r"Build ID: ([0-9a-f]+)", run("readelf", "-n", elf)).group(1)


def debuglink(elf, work):
    """(file name, CRC-32) that the module's .gnu_debuglink names."""
    out = work / "debuglink"
    run("objcopy", f"--dump-section=.gnu_debuglink={out}", elf, work / "unused.so")
    raw = out.read_bytes()
    name, _, _ = raw.partition(b"\0")
    return name.decode(), int.from_bytes(raw[-4:], "little")


def test_the_archive_holds_exactly_the_user_plugin_folder(release):
    with tarfile.open(release.archive) as tar:
        members = tar.getmembers()
    names = {m.name for m in members}
    folders = {PLUGIN, f"{PLUGIN}/bin", f"{PLUGIN}/bin/64bit", f"{PLUGIN}/data", f"{PLUGIN}/data/locale"}
    files = {ARCHIVED_MODULE, f"{PLUGIN}/LICENSE", f"{PLUGIN}/data/manifest.json"} | \
        {f"{PLUGIN}/data/locale/{n}" for n in locale_files()}
    assert names == folders | files
    assert {m.name for m in members if m.isdir()} == folders
    # Entries in order, owned by root, all stamped with the commit's time.
    assert [m.name for m in members] == sorted(names)
    assert {(m.uid, m.gid, m.mtime) for m in members} == {(0, 0, release.epoch)}
    contents = archive_files(release.archive)
    for name in locale_files():
        assert contents[f"{PLUGIN}/data/locale/{name}"] == (REPO / "locale" / name).read_bytes()
    assert contents[f"{PLUGIN}/LICENSE"] == (REPO / "LICENSE").read_bytes()


def test_the_archived_module_is_stripped_and_points_at_its_debug_file(release, tmp_path):
    module = write_module(archive_files(release.archive)[ARCHIVED_MODULE], tmp_path)

    module_sections = sections(module)
    assert ".symtab" not in module_sections
    assert not [s for s in module_sections if s.startswith(".debug")]
    assert ".debug_info" in sections(release.debug)
    # A debugger finds the debug file by its name and checksum, or by build id.
    assert debuglink(module, tmp_path) == (release.debug.name, zlib.crc32(release.debug.read_bytes()))
    assert build_id(module) == build_id(release.debug)


def test_the_deb_uses_the_layout_of_debians_obs_plugins(release):
    files = deb_files(release.deb)
    assert set(files) == {
        deb_module_name(),
        f"./usr/share/doc/{PLUGIN}/copyright",
        f"./usr/share/doc/{PLUGIN}/changelog.gz",
        f"./usr/share/obs/obs-plugins/{PLUGIN}/manifest.json",
    } | {f"./usr/share/obs/obs-plugins/{PLUGIN}/locale/{n}" for n in locale_files()}
    assert files[f"./usr/share/doc/{PLUGIN}/copyright"] == (REPO / "packaging" / "copyright").read_bytes()
    # Each artefact has a module of its own: the .deb's is Debian unstable's,
    # built against the libraries that dpkg-shlibdeps names.
    assert files[deb_module_name()] != archive_files(release.archive)[ARCHIVED_MODULE]


def test_the_deb_depends_on_obs_and_on_what_the_module_links(release, tmp_path):
    control = run("dpkg-deb", "-f", release.deb)
    fields = dict(re.findall(r"^(\S+): (.*)$", control, flags=re.M))
    assert fields["Package"] == PLUGIN
    assert fields["Version"] == release.version
    assert fields["Architecture"] == run("dpkg", "--print-architecture").strip()
    synopsis, _, extended = run("dpkg-deb", "-f", release.deb, "Description").partition("\n")
    assert synopsis.strip() and extended.strip()

    depends = [d.strip() for d in fields["Depends"].split(",")]
    assert "obs-studio (>= 31.1.1)" in depends
    # dpkg-shlibdeps named the package of every library the module links.
    module = write_module(deb_files(release.deb)[deb_module_name()], tmp_path)
    paths = dict(re.findall(r"^\s*(\S+) => (\S+)", run("ldd", module), flags=re.M))
    depended = {d.split()[0] for d in depends}
    for library in needed(module):
        owner = run("dpkg", "-S", os.path.realpath(paths[library])).split(":")[0]
        assert owner in depended, f"{library} comes from {owner}, which the .deb does not depend on"


DISPLAY_NAME = "QEL for OBS"
DESCRIPTION = "Kelvarin Timer's show clock, controls and hotkeys inside OBS. A product of Kelvarin Studios."
AUTHOR = "Kelvarin Studios"
# The plug-in's id in its manifest: one for good, in every release.
MANIFEST_ID = "43c45941-6a59-4750-b462-b64007dbb621"


def test_both_artefacts_carry_the_manifest_that_obs_reads(release):
    # OBS 32 reads manifest.json from the module's data folder: data/ in the
    # plug-in folder, share/obs/obs-plugins/<module>/ in Debian's layout.
    in_archive, in_deb = archive_files(release.archive), deb_files(release.deb)
    manifest = in_archive[f"{PLUGIN}/data/manifest.json"]
    assert in_deb[f"./usr/share/obs/obs-plugins/{PLUGIN}/manifest.json"] == manifest
    _, _, extended = run("dpkg-deb", "-f", release.deb, "Description").partition("\n")
    assert json.loads(manifest) == {
        "display_name": DISPLAY_NAME,
        "id": MANIFEST_ID,
        "name": PLUGIN,
        "version": release.version,
        "description": DESCRIPTION,
        "long_description": " ".join(extended.split()),
        "authors": [AUTHOR],
        "has_banner": False,
        "has_icon": False,
    }
    # What each module tells OBS itself agrees with its manifest.
    for module in (in_archive[ARCHIVED_MODULE], in_deb[deb_module_name()]):
        for text in (DISPLAY_NAME, DESCRIPTION, AUTHOR):
            assert text.encode() + b"\0" in module, text


NUMBER_WORDS = {"one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "six": 6, "seven": 7, "eight": 8,
                "nine": 9, "ten": 10, "eleven": 11, "twelve": 12}


def test_the_release_texts_count_the_hotkeys_the_plugin_ships(release):
    # Each hotkey has its name in the locale files; the .deb's description,
    # the manifest that OBS's plug-in manager shows and the changelog say how
    # many there are, and must move with them.
    files = deb_files(release.deb)
    english = files[f"./usr/share/obs/obs-plugins/{PLUGIN}/locale/en-US.ini"].decode()
    hotkeys = len(re.findall(r"^Hotkey\.\w+=", english, flags=re.M))
    assert hotkeys
    _, _, description = run("dpkg-deb", "-f", release.deb, "Description").partition("\n")
    texts = {
        "the .deb's description": description,
        "the manifest": json.loads(files[f"./usr/share/obs/obs-plugins/{PLUGIN}/manifest.json"])["long_description"],
        "the changelog": zlib.decompress(files[f"./usr/share/doc/{PLUGIN}/changelog.gz"], 16 + zlib.MAX_WBITS).decode(),
    }
    for where, text in texts.items():
        counts = re.findall(r"\b(\w+)\s+hotkeys\b", text, flags=re.I)
        assert counts, f"{where} does not say how many hotkeys there are: {text!r}"
        assert [NUMBER_WORDS.get(c.lower(), c) for c in counts] == [hotkeys] * len(counts), (where, counts, hotkeys)


def copyright_paragraphs(text):
    """The paragraphs of a machine-readable copyright file, as field -> value (continuations joined)."""
    paragraphs = []
    for block in re.split(r"\n\s*\n", text.strip()):
        fields = {}
        for field, value in re.findall(r"^(\S[^:]*):[ \t]*(.*(?:\n[ \t].*)*)", block, flags=re.M):
            fields[field] = value
        paragraphs.append(fields)
    return paragraphs


def test_the_licence_is_gpl_2_or_later(release):
    head = (REPO / "LICENSE").read_text().split()
    assert head[:6] == ["GNU", "GENERAL", "PUBLIC", "LICENSE", "Version", "2,"]
    header, files, licence = copyright_paragraphs(deb_files(release.deb)[f"./usr/share/doc/{PLUGIN}/copyright"].decode())
    assert header["Format"] == "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    assert (files["Files"], files["License"]) == ("*", "GPL-2+")
    assert files["Copyright"].endswith(AUTHOR)
    assert licence["License"].startswith("GPL-2+\n")
    assert "either version 2 of the License, or\n (at your option) any later version" in licence["License"]
    # Debian keeps the licence's text in one place; the file points there.
    assert '"/usr/share/common-licenses/GPL-2"' in licence["License"]


def test_lintian_finds_no_error_or_warning_in_the_deb(release):
    result = subprocess.run(["lintian", "--pedantic", "--display-info", str(release.deb)], capture_output=True,
                            text=True, timeout=600)
    print(result.stdout)
    found = [line for line in result.stdout.splitlines() if line.startswith(("E:", "W:"))]
    assert found == []
    assert result.returncode == 0, result.stderr


def test_the_same_commit_packages_to_the_same_bytes_elsewhere(release, tmp_path):
    # The working tree's files (what dist/ was made from) in another folder.
    elsewhere = tmp_path / "elsewhere" / PLUGIN
    listed = run("git", "-C", REPO, "ls-files", "-z", "--cached", "--others", "--exclude-standard")
    for name in filter(None, listed.split("\0")):
        source = REPO / name
        if source.is_file():
            (elsewhere / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, elsewhere / name)
    dist = tmp_path / "dist"
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(release.epoch), QEL_DIST_DIR=str(dist))
    env.pop("QEL_PACKAGE_BUILD_DIR", None)
    # Two whole builds from nothing: on two busy cores they took over the
    # 10 minutes that bound every other step.
    run(elsewhere / "scripts" / "package.sh", env=env, cwd=elsewhere, timeout=3600)
    again = release_in(dist)

    for first, second in ((release.archive, again.archive), (release.debug, again.debug), (release.deb, again.deb)):
        assert first.read_bytes() == second.read_bytes(), f"{first.name} differs"
    # Neither checkout's folder appears in anything shipped.
    shipped = [release.debug.read_bytes(), *archive_files(release.archive).values(), *deb_files(release.deb).values()]
    for folder in (REPO, elsewhere):
        assert not [blob for blob in shipped if str(folder).encode() in blob], folder


ALLOWED_PACKAGES = {"libobs", "obs-frontend-api", "Qt6", "Qt6Keychain", "CURL"}
ALLOWED_QT = {"Core", "Widgets"}
# What the archive's module may link: OBS, Qt (Widgets brings Gui), QtKeychain, the C++ runtime;
# libcurl's headers are built against, but the module takes libcurl from OBS's process.
ALLOWED_LIBRARIES = re.compile(r"lib(obs|obs-frontend-api|Qt6(Core|Gui|Widgets)|qt6keychain|stdc\+\+|m|gcc_s|c)"
                               r"\.so\.\d+")
SEARCHES = {"find_package", "find_library", "find_path", "pkg_check_modules", "pkg_search_module",
            "fetchcontent_declare", "externalproject_add"}
FIND_PACKAGE_KEYWORDS = {"REQUIRED", "QUIET", "CONFIG", "MODULE", "NO_MODULE", "OPTIONAL_COMPONENTS", "COMPONENTS",
                         "EXACT", "GLOBAL"}


def test_the_plugin_alone_needs_only_obs_qt_qtkeychain_and_libcurl(release, configured, tmp_path):
    # What the project itself looks for when it builds the plug-in alone, from
    # CMake's trace of the configure step; Qt's own look-ups are Qt's business.
    _, trace = configured
    ours = []
    for line in trace.read_text().splitlines():
        entry = json.loads(line)
        if entry.get("cmd", "").lower() in SEARCHES and entry.get("file", "").startswith(f"{REPO}/"):
            ours.append(entry)
    assert ours, "the trace shows no look-up at all"
    for entry in ours:
        where = f"{entry['file']}:{entry['line']}"
        assert entry["cmd"] == "find_package", f"{where}: {entry['cmd']}"
        name, *rest = entry["args"]
        assert name in ALLOWED_PACKAGES, f"{where}: {name}"
        if name == "Qt6":
            components = {a for a in rest if a not in FIND_PACKAGE_KEYWORDS and not re.fullmatch(r"[\d.]+", a)}
            assert components <= ALLOWED_QT, f"{where}: Qt6 {components - ALLOWED_QT}"

    module = write_module(archive_files(release.archive)[ARCHIVED_MODULE], tmp_path)
    assert [lib for lib in needed(module) if not ALLOWED_LIBRARIES.fullmatch(lib)] == []
