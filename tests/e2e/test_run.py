# SPDX-License-Identifier: GPL-2.0-or-later
"""`make run`'s OBS as a newcomer meets it: obs-websocket behind the password
the run prints, and one timer source, in OBS's own list as in its scene."""

import json
import os
import re
import signal
import subprocess
import sys
import threading
from pathlib import Path

import pytest
from PIL import Image

import obsharness
from obsharness import HarnessError, ObsWebSocket, wait_for
from test_dock import squeeze

RUN_SCRIPT = Path(__file__).resolve().parent / "run_obs.py"
# OBS's Sources dock in its default layout: left, under the Scenes dock.
SOURCES_DOCK = (0, 500, 285, 940)


def read_sources(path, display):
    """The text of OBS's Sources list, by OCR of a screenshot saved to path.
    Item names are light, whether on the list's dark background or on the
    blue of a selected item: the light pixels are the ink."""
    obsharness.screenshot(path, display)
    with Image.open(path) as shot:
        crop = shot.convert("L").crop(SOURCES_DOCK)
    scale = 3
    ink = crop.resize((crop.width * scale, crop.height * scale), Image.LANCZOS).point(lambda v: 0 if v > 160 else 255)
    prepared = path.with_suffix(".ocr.png")
    ink.save(prepared)
    return obsharness.tesseract(prepared, "--psm", "6")


class RunScript:
    """run_obs.py on the test's screen, as `make run` starts it on a display."""

    def __init__(self, display, config, artifacts):
        self.lines = []
        self.proc = subprocess.Popen(
            [sys.executable, str(RUN_SCRIPT), "--build", str(obsharness.build_dir()), "--config", str(config),
             "--artifacts", str(artifacts)],
            env=dict(os.environ, DISPLAY=display), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, text=True, start_new_session=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))

    def said(self, pattern):
        if self.proc.poll() is not None:
            raise HarnessError(f"run_obs.py ended with {self.proc.returncode}: {self.lines}")
        return next((m for m in (re.search(pattern, line) for line in list(self.lines)) if m), None)

    def stop(self):
        """Ctrl+C, as in the terminal; returns the script's exit code."""
        # The script gives its OBS the harness's own bound, then kills it.
        timeout = obsharness.OBS_STOP_TIMEOUT + obsharness.KILL_TIMEOUT + 30
        if not obsharness._stop_process(self.proc, signal.SIGINT, timeout, group=True):
            raise HarnessError(f"run_obs.py did not exit within {timeout:.0f} s of SIGINT and was killed; "
                               "its last lines:\n" + "\n".join("  " + line for line in self.lines[-15:]))
        return self.proc.returncode


@pytest.fixture
def run(xvfb, artifacts, tmp_path):
    script = RunScript(xvfb.display, tmp_path / "run-config", artifacts)
    try:
        yield script
    finally:
        script.stop()
        (artifacts / "run-output.txt").write_text("\n".join(script.lines) + "\n")


def test_make_run_asks_for_its_password_and_lists_the_timer_once(run, xvfb, artifacts, tmp_path):
    wait_for(lambda: run.said(r"OBS is running on "), obsharness.OBS_START_TIMEOUT * 2, interval=0.5,
             what="the run to say OBS is running")
    found = run.said(r"obs-websocket: port (\d+), password (\S+)")
    assert found, run.lines
    port, password = int(found.group(1)), found.group(2)
    assert run.said(rf"python3 tools/qel-clock.py --port {port} --password {re.escape(password)}$"), run.lines
    config = json.loads((tmp_path / "run-config" / "config" / "obs-studio" / "plugin_config" / "obs-websocket" /
                         "config.json").read_text())
    assert (config["auth_required"], config["server_password"], config["server_port"]) == (True, password, port)

    # Without the password obs-websocket lets no one in.
    with pytest.raises(HarnessError, match="asks for a password"):
        ObsWebSocket(port)

    client = ObsWebSocket(port, password)
    try:
        scene = client.request("GetCurrentProgramScene")[1]["currentProgramSceneName"]
        items = client.request("GetSceneItemList", {"sceneName": scene})[1]["sceneItems"]
    finally:
        client.close()
    assert [(i["sourceName"], i["inputKind"]) for i in items] == [("QEL Timer", "qel_timer")]

    # And OBS's Sources list shows it once.
    seen = {}

    def listed():
        seen["text"] = read_sources(artifacts / "sources.png", xvfb.display)
        return squeeze("QEL Timer") in squeeze(seen["text"])

    wait_for(listed, 60, interval=0.5, what="OBS's Sources list to show the timer source")
    (artifacts / "sources.txt").write_text(seen["text"])
    assert squeeze(seen["text"]).count(squeeze("QEL Timer")) == 1, seen["text"]

    assert run.stop() == 0
    log = max((tmp_path / "run-config" / "config" / "obs-studio" / "logs").glob("*.txt"),
              key=lambda p: p.stat().st_mtime).read_text(errors="replace")
    assert obsharness.memory_leaks(log) == 0
