# SPDX-License-Identifier: GPL-2.0-or-later
"""The release files of `make package` and the tools that read them, shared by
the package tests."""

import io
import os
import re
import subprocess
import tarfile
from dataclasses import dataclass
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
PLUGIN = "qel-for-obs"
ARCHIVED_MODULE = f"{PLUGIN}/bin/64bit/{PLUGIN}.so"


def run(*args, timeout=600, **kwargs):
    return subprocess.run([str(a) for a in args], check=True, capture_output=True, text=True, timeout=timeout,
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


def multiarch():
    return run("dpkg-architecture", "-qDEB_HOST_MULTIARCH").strip()


def release_in(dist):
    version = project_version()
    name = f"{PLUGIN}-{version}-linux-{os.uname().machine}"
    deb = f"{PLUGIN}_{version}_{run('dpkg', '--print-architecture').strip()}.deb"
    files = [Path(dist) / f for f in (f"{name}.tar.gz", f"{name}.debug", deb)]
    missing = [f.name for f in files if not f.is_file()]
    assert not missing, f"{missing} not in {dist}: run `make package` first"
    epoch = int(run("git", "-C", REPO, "log", "-1", "--format=%ct"))
    return Release(version, epoch, *files)


def archive_files(archive):
    """name -> bytes of every regular file in a (compressed) tar archive: a path or a file object."""
    with (tarfile.open(fileobj=archive) if hasattr(archive, "read") else tarfile.open(archive)) as tar:
        return {m.name: tar.extractfile(m).read() for m in tar.getmembers() if m.isfile()}


def deb_files(deb):
    """name -> bytes of every regular file the .deb installs."""
    tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(deb)], check=True, capture_output=True).stdout
    return archive_files(io.BytesIO(tar))


def deb_module_name():
    return f"./usr/lib/{multiarch()}/obs-plugins/{PLUGIN}.so"


def write_module(blob, folder):
    """The module's bytes as a file in folder, for the ELF tools."""
    module = Path(folder) / f"{PLUGIN}.so"
    module.write_bytes(blob)
    return module


def needed(elf):
    return re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", run("readelf", "-d", elf))
