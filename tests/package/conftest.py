# SPDX-License-Identifier: GPL-2.0-or-later
"""Fixtures of the package tests: the release files, and the project as CMake
configures the plug-in alone."""

import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from release_files import REPO, release_in, run  # noqa: E402


@pytest.fixture(scope="session")
def release():
    return release_in(os.environ.get("QEL_DIST_DIR") or REPO / "dist")


@pytest.fixture(scope="session")
def configured(tmp_path_factory):
    """(build folder, trace file) of a configure step of the plug-in alone, as
    a packager runs it, with CMake's trace of every command."""
    folder = tmp_path_factory.mktemp("configured")
    trace = folder / "trace.json"
    run("cmake", "-S", REPO, "-B", folder / "build", "-G", "Ninja", "-DQEL_BUILD_TESTS=OFF",
        "-DQEL_BUILD_TOOLS=OFF", "-DQEL_BUILD_BENCHMARKS=OFF", "--trace-expand", "--trace-format=json-v1",
        f"--trace-redirect={trace}")
    return folder / "build", trace
