# SPDX-License-Identifier: GPL-2.0-or-later
"""The harness itself, without OBS: a process that will not stop is killed and
named, a request that is never answered ends, tesseract runs with one thread,
and each run's artefacts survive the next."""

import base64
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import obsharness
from obsharness import HarnessError

HERE = Path(__file__).resolve().parent

# A stand-in that ignores SIGINT and SIGTERM, as a hung OBS or service does,
# with a child of its own in its process group, as OBS has helpers.
_STUBBORN = """
import signal, subprocess, sys, time
signal.signal(signal.SIGINT, signal.SIG_IGN)
signal.signal(signal.SIGTERM, signal.SIG_IGN)
child = subprocess.Popen(["sleep", "600"])
print(child.pid, flush=True)
time.sleep(600)
"""


def stubborn_process():
    """The stand-in, started in a session of its own; returns it and its child's pid."""
    proc = subprocess.Popen([sys.executable, "-c", _STUBBORN], stdout=subprocess.PIPE, text=True,
                            start_new_session=True)
    # The pid comes after the handlers are set: from then on, signals are ignored.
    child = int(proc.stdout.readline())
    return proc, child


def gone(pid):
    """True once pid no longer runs (ended, or a zombie nobody reaped yet)."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] == "Z"
    except (FileNotFoundError, ProcessLookupError):
        return True


def hung_obs(tmp_path):
    session = obsharness.ObsSession(":0", root=tmp_path / "obs", plugin=False)
    logs = session.obs_dir / "logs"
    logs.mkdir(parents=True)
    (logs / "2026-12-17 17-00-00.txt").write_text("info: ==== Startup complete\ninfo: CreateScene 'Keynote'\n")
    return session, "CreateScene 'Keynote'", r"OBS hung at exit: it did not exit within 2 s of SIGINT"


def hung_simulator(tmp_path):
    sim = obsharness.Simulator(binary=tmp_path / "no-simulator")
    sim.output = ["serving the demo show", "request GET /api/v1/state"]
    return sim, "request GET /api/v1/state", r"the simulator did not exit within 2 s of SIGTERM"


def hung_hostile_service(tmp_path):
    service = obsharness.HostileService()
    service.output = ["listening 40000", "behaviour hang"]
    return service, "behaviour hang", r"the hostile service did not exit within 2 s of SIGTERM"


@pytest.mark.parametrize("make", [hung_obs, hung_simulator, hung_hostile_service])
def test_a_process_that_does_not_stop_is_killed_and_reported(make, tmp_path):
    stopper, last_words, message = make(tmp_path)
    proc, child = stubborn_process()
    stopper.proc = proc
    if isinstance(stopper, obsharness.HostileService):
        stopper.proc.stdin = open(os.devnull, "w")
    try:
        began = time.monotonic()
        with pytest.raises(HarnessError, match=message) as failure:
            stopper.stop(timeout=2)
        took = time.monotonic() - began
        assert proc.returncode == -signal.SIGKILL
        assert took < 2 + obsharness.KILL_TIMEOUT
        assert last_words in str(failure.value), "the report should show what the process said last"
        if isinstance(stopper, obsharness.ObsSession):
            # OBS's whole process group goes: no helper of a hung OBS lives on.
            obsharness.wait_for(lambda: gone(child), 10, what=f"OBS's helper {child} to be killed with it")
            assert "did not exit" in str(failure.value) and "SIGKILL" in str(failure.value)
    finally:
        for pid in (proc.pid, child):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        proc.wait(timeout=30)


def _frame(message):
    """A text frame from server to client (unmasked)."""
    data = json.dumps(message).encode()
    head = bytes([0x81, len(data)]) if len(data) < 126 else bytes([0x81, 126]) + len(data).to_bytes(2, "big")
    return head + data


class SilentObsWebSocket:
    """An obs-websocket that says Hello, identifies anyone, sends an event
    every 0.2 s and never answers a request, as an OBS whose UI thread hangs
    while obs-websocket's own threads still run."""

    def __init__(self):
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        self.server.settimeout(10)
        conn, _ = self.server.accept()
        with conn:
            head = b""
            while b"\r\n\r\n" not in head:
                head += conn.recv(4096)
            key = re.search(rb"Sec-WebSocket-Key: (\S+)", head, re.I).group(1)
            accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
            conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
            conn.sendall(_frame({"op": 0, "d": {"obsWebSocketVersion": "5.6.0", "rpcVersion": 1}}))
            conn.sendall(_frame({"op": 2, "d": {"negotiatedRpcVersion": 1}}))
            while not self.stop.wait(0.2):
                conn.sendall(_frame({"op": 5, "d": {"eventType": "CurrentProgramSceneChanged", "eventIntent": 4,
                                                    "eventData": {"sceneName": "Keynote"}}}))

    def close(self):
        self.stop.set()
        self.thread.join(timeout=10)
        self.server.close()


@pytest.mark.parametrize("call", [
    lambda ws: ws.request("CreateScene", {"sceneName": "Q&A"}, timeout=2),
    lambda ws: ws.batch([("GetVersion", None), ("CreateScene", {"sceneName": "Q&A"})], timeout=2),
], ids=["request", "batch"])
def test_a_request_obs_never_answers_fails_within_its_bound(call):
    silent = SilentObsWebSocket()
    try:
        ws = obsharness.ObsWebSocket(silent.port)
        try:
            began = time.monotonic()
            # Events keep arriving meanwhile; they must not stretch the wait.
            with pytest.raises(HarnessError, match=r"OBS did not answer .* within 2 s"):
                call(ws)
            assert time.monotonic() - began < 30
            assert ("CurrentProgramSceneChanged", {"sceneName": "Keynote"}) in ws.events
        finally:
            ws.close()
    finally:
        silent.close()


def test_tesseract_runs_with_one_thread_whatever_the_caller_set(tmp_path, monkeypatch):
    # A tesseract of the test's own on PATH tells what environment it was given.
    fake = tmp_path / "bin" / "tesseract"
    fake.parent.mkdir()
    fake.write_text('#!/bin/sh\necho "threads=${OMP_THREAD_LIMIT:-unset} args=$*"\n')
    fake.chmod(0o755)
    monkeypatch.setenv("PATH", f"{fake.parent}{os.pathsep}{os.environ['PATH']}")
    monkeypatch.setenv("OMP_THREAD_LIMIT", "8")
    assert obsharness.tesseract(tmp_path / "shot.png", "--psm", "11").strip() == \
        f"threads=1 args={tmp_path / 'shot.png'} - --psm 11"


def test_only_the_harness_runs_tesseract():
    # Every OCR goes through obsharness.tesseract, so none can forget the thread limit.
    callers = [p for p in sorted(HERE.glob("*.py")) + sorted((HERE.parents[1] / "bench").glob("*.py"))
               if p.name not in ("obsharness.py", Path(__file__).name)
               and re.search(r"""(["'])tesseract\1""", p.read_text(encoding="utf-8"))]
    assert not callers, f"these run tesseract themselves instead of through obsharness.tesseract: {callers}"


def test_each_run_keeps_its_artefacts_and_only_the_last_five_runs_stay(tmp_path):
    base = tmp_path / "e2e"
    first = obsharness.run_folder(base)
    (first / "test_dock").mkdir()
    (first / "test_dock" / "failure.png").write_bytes(b"first run")
    second = obsharness.run_folder(base)
    (second / "test_dock").mkdir()
    (second / "test_dock" / "failure.png").write_bytes(b"second run")
    assert first != second
    assert (first / "test_dock" / "failure.png").read_bytes() == b"first run"
    assert (second / "test_dock" / "failure.png").read_bytes() == b"second run"
    assert (base / "latest").resolve() == second.resolve()

    later = [obsharness.run_folder(base) for _ in range(5)]
    kept = sorted(p.name for p in base.iterdir() if p.name != "latest")
    assert kept == sorted(p.name for p in later), "the five newest runs stay, the older go"
    assert (base / "latest").resolve() == later[-1].resolve()


def test_a_named_run_shares_its_name_and_keeps_other_folders(tmp_path):
    # scripts/test.sh names the e2e run after its own results folder; a
    # folder that is no run (an older layout's, a user's) is left alone.
    base = tmp_path / "e2e"
    (base / "test_from_before").mkdir(parents=True)
    named = obsharness.run_folder(base, "20261217-173000")
    assert named == base / "20261217-173000" and named.is_dir()
    assert obsharness.run_folder(base, "20261217-173000") == named
    for _ in range(6):
        obsharness.run_folder(base)
    assert (base / "test_from_before").is_dir()
    assert not named.exists()


def test_a_process_that_crashes_leaves_its_signal_and_stacks(tmp_path):
    # As OBS dying on its way out: the signal is named, the stacks come from
    # the core file where the system leaves one beside the process (here,
    # where the kernel's core pattern is a plain file name), and the core goes.
    obsharness.allow_core_dumps()
    crashing = subprocess.run([sys.executable, "-c", "import os, signal; os.kill(os.getpid(), signal.SIGSEGV)"],
                              cwd=tmp_path, timeout=60)
    report = obsharness.record_crash(crashing.returncode, tmp_path, tmp_path / "crash.txt",
                                     binary=Path(sys.executable).name)
    text = report.read_text()
    assert text.startswith(f"{Path(sys.executable).name} died of SIGSEGV"), text[:300]
    if Path("/proc/sys/kernel/core_pattern").read_text().strip() == "core" and shutil.which("gdb"):
        assert re.search(r"^#0 ", text, flags=re.M), text[:2000]
    assert not list(tmp_path.glob("core*"))
    assert obsharness.record_crash(0, tmp_path, tmp_path / "clean.txt") is None
    assert not (tmp_path / "clean.txt").exists()
