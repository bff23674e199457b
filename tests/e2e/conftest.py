# SPDX-License-Identifier: GPL-2.0-or-later
"""Fixtures for the end-to-end tests: one Xvfb per run, a fresh OBS per test.

Artefacts (the OBS log, OBS's own output, screenshots) go to
$QEL_ARTIFACTS/e2e/<run>/<test name>/, by default under <repo>/artifacts;
<run> is when the run began, the last few runs are kept, and e2e/latest
points at the newest.
"""

import os
import re
import shutil
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
# The harness's shared checks (assert_clean_exit) explain their failures too.
pytest.register_assert_rewrite("obsharness")

import obsharness  # noqa: E402


@pytest.hookimpl(wrapper=True)
def pytest_runtest_makereport(item, call):
    # Lets fixtures see at teardown whether the test itself failed.
    report = yield
    setattr(item, f"report_{report.when}", report)
    return report


@pytest.fixture(scope="session")
def xvfb():
    with obsharness.Xvfb() as server:
        yield server


@pytest.fixture(scope="session")
def run_artifacts():
    """This run's own artefact folder; scripts/test.sh names it (QEL_RUN_ID)
    after its run, so that its results and these share a name."""
    base = Path(os.environ.get("QEL_ARTIFACTS") or obsharness.REPO / "artifacts")
    return obsharness.run_folder(base / "e2e", os.environ.get("QEL_RUN_ID") or None)


@pytest.fixture
def artifacts(request, run_artifacts):
    folder = run_artifacts / re.sub(r"[^\w.-]+", "_", request.node.name)
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder


def _session(request, xvfb, artifacts, **options):
    session = obsharness.ObsSession(xvfb.display, **options)
    try:
        yield session
    finally:
        report = getattr(request.node, "report_call", None)
        try:
            if session.running:
                if report is not None and report.failed:
                    session.screenshot(artifacts / "failure.png")
                session.stop()
        finally:
            session.save_artifacts(artifacts)
            session.close()


@pytest.fixture
def obs(request, xvfb, artifacts):
    """An OBS session with the built plug-in installed, not yet started.

    At teardown a still-running OBS is stopped (after a screenshot when the
    test failed) and its log is kept with the artefacts.
    """
    yield from _session(request, xvfb, artifacts)


@pytest.fixture
def bare_obs(request, xvfb, artifacts):
    """Like obs, but with no plug-in installed: the test brings its own."""
    yield from _session(request, xvfb, artifacts, plugin=False)


@pytest.fixture
def simulator():
    with obsharness.Simulator() as sim:
        yield sim
