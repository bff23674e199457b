"""The release files of `make package` (in $QEL_DIST_DIR, by default dist/):
what each holds, that the same commit packages to the same bytes wherever it
is built, that lintian finds no error in the .deb, and that the plug-in alone
builds against nothing but OBS, Qt and QtKeychain.

Runs inside the build environment, after scripts/package.sh.
"""

import io
import json
import os
import re
import shutil
import subprocess
import tarfile
import zlib
from dataclasses import dataclass
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
PLUGIN = "qel-for-obs"


def run(*args, **kwargs):
    return subprocess.run([str(a) for a in args], check=True, capture_output=True, text=True, timeout=600,
                          **kwargs).stdout


@dataclass
class Release:
    version: str
    epoch: int
    archive: Path
    debug: Path
    deb: Path


def project_version():
    match = re.search(r"project\(qel-for-obs VERSION (\S+)", (REPO / "CMakeLists.txt").read_text())
    return match.group(1)


def release_in(dist):
    version = project_version()
    name = f"{PLUGIN}-{version}-linux-{os.uname().machine}"
    deb = f"{PLUGIN}_{version}_{run('dpkg', '--print-architecture').strip()}.deb"
    files = [Path(dist) / f for f in (f"{name}.tar.gz", f"{name}.debug", deb)]
    missing = [f.name for f in files if not f.is_file()]
    assert not missing, f"{missing} not in {dist}: run `make package` first"
    epoch = int(run("git", "-C", REPO, "log", "-1", "--format=%ct"))
    return Release(version, epoch, *files)


@pytest.fixture(scope="module")
def release():
    return release_in(os.environ.get("QEL_DIST_DIR") or REPO / "dist")


def locale_files():
    return sorted(p.name for p in (REPO / "locale").glob("*.ini"))


def archive_files(archive):
    """name -> bytes of every regular file in a (compressed) tar archive: a path or a file object."""
    with (tarfile.open(fileobj=archive) if hasattr(archive, "read") else tarfile.open(archive)) as tar:
        return {m.name: tar.extractfile(m).read() for m in tar.getmembers() if m.isfile()}


def deb_files(deb):
    """name -> bytes of every regular file the .deb installs."""
    tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(deb)], check=True, capture_output=True).stdout
    return archive_files(io.BytesIO(tar))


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


def needed(elf):
    return re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", run("readelf", "-d", elf))


def test_the_archive_holds_exactly_the_user_plugin_folder(release):
    with tarfile.open(release.archive) as tar:
        members = tar.getmembers()
    names = {m.name for m in members}
    folders = {PLUGIN, f"{PLUGIN}/bin", f"{PLUGIN}/bin/64bit", f"{PLUGIN}/data", f"{PLUGIN}/data/locale"}
    files = {f"{PLUGIN}/bin/64bit/{PLUGIN}.so"} | {f"{PLUGIN}/data/locale/{n}" for n in locale_files()}
    assert names == folders | files
    assert {m.name for m in members if m.isdir()} == folders
    # Entries in order, owned by root, all stamped with the commit's time.
    assert [m.name for m in members] == sorted(names)
    assert {(m.uid, m.gid, m.mtime) for m in members} == {(0, 0, release.epoch)}
    contents = archive_files(release.archive)
    for name in locale_files():
        assert contents[f"{PLUGIN}/data/locale/{name}"] == (REPO / "locale" / name).read_bytes()


def test_the_archived_module_is_stripped_and_points_at_its_debug_file(release, tmp_path):
    module = tmp_path / f"{PLUGIN}.so"
    module.write_bytes(archive_files(release.archive)[f"{PLUGIN}/bin/64bit/{PLUGIN}.so"])

    module_sections = sections(module)
    assert ".symtab" not in module_sections
    assert not [s for s in module_sections if s.startswith(".debug")]
    assert ".debug_info" in sections(release.debug)
    # A debugger finds the debug file by its name and checksum, or by build id.
    assert debuglink(module, tmp_path) == (release.debug.name, zlib.crc32(release.debug.read_bytes()))
    assert build_id(module) == build_id(release.debug)


def test_the_deb_uses_the_layout_of_debians_obs_plugins(release):
    multiarch = run("dpkg-architecture", "-qDEB_HOST_MULTIARCH").strip()
    files = deb_files(release.deb)
    assert set(files) == {
        f"./usr/lib/{multiarch}/obs-plugins/{PLUGIN}.so",
        f"./usr/share/doc/{PLUGIN}/copyright",
        f"./usr/share/doc/{PLUGIN}/changelog.gz",
    } | {f"./usr/share/obs/obs-plugins/{PLUGIN}/locale/{n}" for n in locale_files()}
    # The same module as in the archive.
    assert files[f"./usr/lib/{multiarch}/obs-plugins/{PLUGIN}.so"] == \
        archive_files(release.archive)[f"{PLUGIN}/bin/64bit/{PLUGIN}.so"]
    assert b"Kelvarin Studios" in files[f"./usr/share/doc/{PLUGIN}/copyright"]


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
    module = tmp_path / f"{PLUGIN}.so"
    module.write_bytes(archive_files(release.archive)[f"{PLUGIN}/bin/64bit/{PLUGIN}.so"])
    paths = dict(re.findall(r"^\s*(\S+) => (\S+)", run("ldd", module), flags=re.M))
    depended = {d.split()[0] for d in depends}
    for library in needed(module):
        owner = run("dpkg", "-S", os.path.realpath(paths[library])).split(":")[0]
        assert owner in depended, f"{library} comes from {owner}, which the .deb does not depend on"


def test_lintian_finds_no_error_in_the_deb(release):
    result = subprocess.run(["lintian", "--display-info", str(release.deb)], capture_output=True, text=True,
                            timeout=600)
    print(result.stdout)
    errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
    assert errors == []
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
    run(elsewhere / "scripts" / "package.sh", env=env, cwd=elsewhere)
    again = release_in(dist)

    for first, second in ((release.archive, again.archive), (release.debug, again.debug), (release.deb, again.deb)):
        assert first.read_bytes() == second.read_bytes(), f"{first.name} differs"
    # Neither checkout's folder appears in anything shipped.
    shipped = [release.debug.read_bytes(), *archive_files(release.archive).values(), *deb_files(release.deb).values()]
    for folder in (REPO, elsewhere):
        assert not [blob for blob in shipped if str(folder).encode() in blob], folder


ALLOWED_PACKAGES = {"libobs", "obs-frontend-api", "Qt6", "Qt6Keychain", "CURL"}
ALLOWED_QT = {"Core", "Widgets"}
# What the module may link: OBS, Qt (Widgets brings Gui), QtKeychain, libcurl, the C++ runtime.
ALLOWED_LIBRARIES = re.compile(r"lib(obs|obs-frontend-api|Qt6(Core|Gui|Widgets)|qt6keychain|curl|stdc\+\+|m|gcc_s|c)"
                               r"\.so\.\d+")
SEARCHES = {"find_package", "find_library", "find_path", "pkg_check_modules", "pkg_search_module",
            "fetchcontent_declare", "externalproject_add"}
FIND_PACKAGE_KEYWORDS = {"REQUIRED", "QUIET", "CONFIG", "MODULE", "NO_MODULE", "OPTIONAL_COMPONENTS", "COMPONENTS",
                         "EXACT", "GLOBAL"}


def test_the_plugin_alone_needs_only_obs_qt_qtkeychain_and_libcurl(release, tmp_path):
    # What the project itself looks for when it builds the plug-in alone, from
    # CMake's trace of the configure step; Qt's own look-ups are Qt's business.
    trace = tmp_path / "trace.json"
    run("cmake", "-S", REPO, "-B", tmp_path / "build", "-G", "Ninja", "-DQEL_BUILD_TESTS=OFF",
        "-DQEL_BUILD_TOOLS=OFF", "-DQEL_BUILD_BENCHMARKS=OFF", "--trace-expand", "--trace-format=json-v1",
        f"--trace-redirect={trace}")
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

    module = tmp_path / f"{PLUGIN}.so"
    module.write_bytes(archive_files(release.archive)[f"{PLUGIN}/bin/64bit/{PLUGIN}.so"])
    assert [lib for lib in needed(module) if not ALLOWED_LIBRARIES.fullmatch(lib)] == []
