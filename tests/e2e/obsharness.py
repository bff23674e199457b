# SPDX-License-Identifier: GPL-2.0-or-later
"""Drives a real OBS Studio and the show-clock simulator for end-to-end checks.

Everything runs on this machine: an Xvfb screen, an OBS Studio with a config
folder of its own (so a developer's real settings are never touched), the
plug-in copied in from the build, obs-websocket on a free port (behind a
password: it listens on every interface), and the simulator on loopback.
Every wait is bounded.
"""

import base64
import configparser
import fnmatch
import hashlib
import json
import os
import re
import resource
import secrets
import select
import shutil
import signal
import socket
import struct
import subprocess
import tarfile
import tempfile
import threading
import time
import urllib.parse
import urllib.request
import uuid
from pathlib import Path

import websocket

REPO = Path(__file__).resolve().parents[2]
PLUGIN = "qel-for-obs"
LOADED_LINE = "[qel-for-obs] loaded, version 1.0.1"
UNLOADED_LINE = "[qel-for-obs] unloaded"

OBS_START_TIMEOUT = 90.0
OBS_STOP_TIMEOUT = 60.0
# The simulator and the hostile service end within a second of SIGTERM; the
# rest of the bound is for a busy machine.
SERVICE_STOP_TIMEOUT = 30.0
# How long a test waits for something to show on screen: each look is a
# screenshot and an OCR pass, which take seconds on a busy machine, and OBS
# itself repaints late there.
SCREEN_TIMEOUT = 60.0
# However busy the machine, OBS answers an obs-websocket request within this;
# one it never answers fails the test instead of holding the suite up.
REQUEST_TIMEOUT = 90.0
# Port 9 (discard) on loopback: nothing listens there, so a request fails at once.
_DEAD_PROXY = "http://127.0.0.1:9"


SHUTDOWN_LINE = "==== Shutting down"


def memory_leaks(log):
    found = re.findall(r"Number of memory leaks: (\d+)", log)
    assert found, "the OBS log does not end with its memory-leak count"
    return int(found[-1])


def assert_no_leaks(obs):
    """Everything allocated through libobs was freed by OBS's exit. OBS without
    any plug-in leaves nothing in these runs (obs-held-walks.cpp keeps its
    clear-up whole; test_lifecycle.py shows the count without the plug-in),
    so whatever OBS counts is a module's."""
    assert obs.held_walks, "OBS ran without obs-held-walks.cpp, so its own clear-up may leak"
    leaks = memory_leaks(obs.log_text())
    assert leaks == 0, f"OBS counted {leaks} leaks at exit"


def assert_clean_exit(obs):
    """OBS ended by SIGINT without a crash, unloaded the plug-in once, and freed everything."""
    crash = obs.root / "obs-crash.txt"
    assert obs.returncode == 0, (f"{crash.read_text().splitlines()[0]}; the stacks of its threads are in the "
                                 f"test's obs-crash.txt" if crash.exists() else f"OBS ended with {obs.returncode}")
    log = obs.log_text()
    assert log.count(LOADED_LINE) == 1
    assert log.count(UNLOADED_LINE) == 1
    # Unload belongs to OBS's shutdown, after the load of this same run.
    assert log.index(LOADED_LINE) < log.index(SHUTDOWN_LINE) < log.index(UNLOADED_LINE)
    assert_no_leaks(obs)


class HarnessError(Exception):
    """Something around OBS went wrong: it did not start, answer or stop in time."""


def build_dir():
    return Path(os.environ.get("QEL_BUILD_DIR") or REPO / "build").resolve()


def staged_plugin(build=None):
    """The plug-in folder laid out by the build as OBS expects it (bin/64bit, data)."""
    return (Path(build) if build else build_dir()) / "plugin" / PLUGIN


def built_for_tests(name, build=None):
    """A file the build makes for these runs only, from <build>/tests."""
    path = (Path(build) if build else build_dir()) / "tests" / name
    if not path.is_file():
        raise HarnessError(f"{path} is missing; build the tests first")
    return path


def held_walks_library(build=None):
    """The library preloaded into every OBS of these runs (obs-held-walks.cpp)."""
    return built_for_tests("qel-obs-held-walks.so", build)


def leaky_module(build=None):
    """An OBS module that leaks on purpose (leaky-module.cpp)."""
    return built_for_tests("qel-leaky-module.so", build)


def slow_start_module(build=None):
    """An OBS module that holds OBS's start-up 3 s after obs-websocket
    answers (slow-start-module.cpp)."""
    return built_for_tests("qel-slow-start-module.so", build)


def simulator_binary(build=None):
    return (Path(build) if build else build_dir()) / "tools" / "sim" / "qel-timer-sim"


def dist_dir():
    return Path(os.environ.get("QEL_DIST_DIR") or REPO / "dist").resolve()


def release_file(pattern):
    """The one file in the release folder (`make package`) that matches pattern."""
    found = sorted(dist_dir().glob(pattern))
    if len(found) != 1:
        raise HarnessError(f"expected one {pattern} in {dist_dir()}, found {len(found)}; run `make package`")
    return found[0]


def wait_for(predicate, timeout, interval=0.1, what="condition"):
    """Polls predicate until it returns something truthy; returns that value.

    Raises TimeoutError naming `what` when the time runs out.
    """
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


# Runs whose artefacts are kept: enough to compare a failure with the runs
# before it, few enough that the disk does not fill.
KEPT_RUNS = 5
_RUN_NAME = re.compile(r"^\d{8}-\d{6}(-\d+)?$")


def run_folder(base, name=None, keep=KEPT_RUNS):
    """A folder of this run's own under base for its artefacts, named for the
    moment it began (UTC, e.g. 20261217-173000) unless name is given; made
    here once, so a later run never writes over it. Only the newest keep runs
    stay; base/latest points at this one."""
    base = Path(base)
    base.mkdir(parents=True, exist_ok=True)
    stem = name or time.strftime("%Y%m%d-%H%M%S", time.gmtime())
    folder = base / stem
    if name:
        folder.mkdir(exist_ok=True)
    else:
        # Runs begun within the same second count on after the highest number
        # ever taken, even once the lower ones have been removed.
        taken = [int(p.name[len(stem) + 1:] or 1) for p in base.glob(stem + "*")
                 if _RUN_NAME.match(p.name) and p.name.startswith(stem)]
        n = max(taken, default=0)
        while True:
            n += 1
            folder = base / (stem if n == 1 else f"{stem}-{n}")
            try:
                folder.mkdir()
                break
            except FileExistsError:
                continue
    runs = sorted((p for p in base.iterdir() if _RUN_NAME.match(p.name) and p.is_dir() and not p.is_symlink()),
                  key=lambda p: [int(x) for x in p.name.split("-")])
    for old in runs[:-keep]:
        if old != folder:
            shutil.rmtree(old, ignore_errors=True)
    latest = base / "latest"
    if latest.is_symlink() or not latest.exists():
        latest.unlink(missing_ok=True)
        latest.symlink_to(folder.name)
    return folder


def free_port():
    # The port is free the moment we look; OBS binds it a few seconds later,
    # which is good enough on a test machine.
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# How long a process may take to go once it was sent SIGKILL; beyond it the
# process is stuck in the kernel and no test can end it.
KILL_TIMEOUT = 30.0


def _kill(proc, group=False):
    """SIGKILL to proc (to its whole process group with group) and waits for it."""
    try:
        if group:
            os.killpg(proc.pid, signal.SIGKILL)
        else:
            proc.kill()
    except ProcessLookupError:
        pass
    try:
        proc.wait(timeout=KILL_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise HarnessError(f"process {proc.pid} ({proc.args!r}) is still there {KILL_TIMEOUT:.0f} s after SIGKILL")


def _stop_process(proc, sig, timeout, group=False, before_kill=None):
    """Sends sig, waits up to timeout; SIGKILL on overrun (after before_kill,
    if given). True if it ended in time."""
    if proc.poll() is not None:
        return True
    try:
        proc.send_signal(sig)
    except ProcessLookupError:
        pass
    try:
        proc.wait(timeout=timeout)
        return True
    except subprocess.TimeoutExpired:
        if before_kill is not None:
            before_kill()
        _kill(proc, group)
        return False


def allow_core_dumps():
    """Lets the processes started from here leave a core file when they crash
    (as far as the hard limit allows), so that OBS dying leaves its cause."""
    _, hard = resource.getrlimit(resource.RLIMIT_CORE)
    resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))


def record_crash(returncode, folder, path, binary="obs"):
    """When a process died of a signal, writes which, and the call stacks of
    every thread from its core file (if the system left one in folder and gdb
    is there), to path; the core file is removed. Returns path, or None when
    the process was not killed by a signal."""
    if returncode is None or returncode >= 0:
        return None
    try:
        name = signal.Signals(-returncode).name
    except ValueError:
        name = f"signal {-returncode}"
    cores = sorted(p for p in Path(folder).glob("core*") if p.is_file())
    gdb, program = shutil.which("gdb"), shutil.which(binary)
    with open(path, "w", encoding="utf-8") as out:
        out.write(f"{binary} died of {name}; core files: {[str(c) for c in cores] or 'none'}\n")
        out.flush()
        for core in cores:
            if gdb and program:
                try:
                    subprocess.run([gdb, "-batch", "-nx", "-ex", "set pagination off", "-ex", "thread apply all bt",
                                    program, str(core)], stdout=out, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, timeout=300, check=False)
                except subprocess.TimeoutExpired:
                    out.write("(gdb took over 300 s)\n")
            core.unlink(missing_ok=True)
    return path


def dump_stacks(proc, path, program="obs"):
    """Writes the call stacks of every thread of the processes named program
    in proc's process group to path, with gdb if the environment has it, so
    that a hang leaves its cause behind. Returns path, or None if nothing
    could be written."""
    gdb = shutil.which("gdb")
    if gdb is None or proc is None or proc.poll() is not None:
        return None
    try:
        group = os.getpgid(proc.pid)
    except ProcessLookupError:
        return None
    pids = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if (entry / "comm").read_text().strip() == program and os.getpgid(int(entry.name)) == group:
                pids.append(entry.name)
        except (OSError, ProcessLookupError):
            continue
    if not pids:
        return None
    with open(path, "w", encoding="utf-8") as out:
        for pid in pids:
            out.write(f"=== {program} {pid}\n")
            out.flush()
            try:
                subprocess.run([gdb, "-p", pid, "-batch", "-nx", "-ex", "set pagination off",
                                "-ex", "thread apply all bt"], stdout=out, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL, timeout=120, check=False)
            except subprocess.TimeoutExpired:
                out.write("(gdb did not finish within 120 s)\n")
    return path


# Frames of a thread that waits on another: a lock, a condition, or a call
# queued to another thread that blocks until it has run.
_WAITING = ("lock_wait", "futex_wait", "pthread_cond", "QSemaphore", "BlockingQueued", "QWaitCondition")


def waiting_stacks(path, limit=60):
    """From a dump_stacks file: the main thread's stack and those of the threads
    that wait on a lock or on another thread, each cut to its first limit
    frames; the threads that only wait for work are left out."""
    text = Path(path).read_text(encoding="utf-8", errors="replace") if path else ""
    blocks = re.split(r"\n(?=Thread \d+ )", text)
    chosen = []
    for block in blocks:
        if not block.startswith("Thread "):
            continue
        main = " 1 (" in block.split("\n", 1)[0] or block.startswith("Thread 1 ")
        waiting = any(word in block for word in _WAITING) and (
            "obs_" in block or "qel" in block or "OBS" in block or "signal_handler" in block)
        if main or waiting:
            chosen.append("\n".join(block.splitlines()[:limit]))
    return "\n".join(chosen)


def last_lines(path, count=15):
    """The last count lines of the text file at path, or a note that there is none."""
    if path is None or not Path(path).is_file():
        return f"  (no {path or 'file'})"
    lines = Path(path).read_text(encoding="utf-8", errors="replace").splitlines()[-count:]
    return "\n".join("  " + line for line in lines) or "  (empty)"


# tesseract's OpenMP threads each spin at full speed while they wait for
# work; on a busy machine a page then takes minutes instead of a second.
OCR_ENV = {"OMP_THREAD_LIMIT": "1"}
OCR_TIMEOUT = 180.0


def tesseract(image, *args, timeout=OCR_TIMEOUT):
    """tesseract's text output for the image file (args: its options, e.g.
    "--psm", "11", "tsv"), read with one thread. The only place that runs it."""
    try:
        return subprocess.run(["tesseract", str(image), "-", *args], capture_output=True, text=True,
                              timeout=timeout, check=True, env=dict(os.environ, **OCR_ENV)).stdout
    except subprocess.TimeoutExpired:
        raise HarnessError(f"tesseract did not read {image} within {timeout:.0f} s") from None


def obs_plugin_dir():
    """The folder of OBS's own plug-ins, the one that holds obs-websocket."""
    obs = Path(shutil.which("obs") or "/usr/bin/obs").resolve()
    for found in sorted(obs.parent.parent.glob("lib*/**/obs-plugins/obs-websocket.so")):
        return found.parent
    raise HarnessError(f"no obs-websocket.so in the plug-in folders beside {obs}")


_HIDE_WEBSOCKET = r"""
set -eu
plugins=$1 scratch=$2
shift 2
mkdir -p "$scratch/all" "$scratch/kept"
rm -f "$scratch/kept"/*
mount --bind "$plugins" "$scratch/all"
for f in "$scratch/all"/*; do
    [ "${f##*/}" = obs-websocket.so ] || ln -s "$f" "$scratch/kept/"
done
mount --bind "$scratch/kept" "$plugins"
exec "$@"
"""


def _unshare_mounts():
    """unshare's options for a mount namespace whose mounts stay in it."""
    unshare = ["unshare", "--mount"] if os.geteuid() == 0 else ["unshare", "--user", "--map-root-user", "--mount"]
    mounts = [line.split() for line in Path("/proc/self/mountinfo").read_text().splitlines()]
    if any(fields[4] == "/" for fields in mounts):
        return unshare  # unshare makes every mount private itself
    # Inside a chroot (the build environment) / is no mount point and unshare
    # cannot make it private; that is only safe when nothing is shared.
    if any(field.startswith("shared:") for fields in mounts for field in fields[6:fields.index("-")]):
        raise HarnessError("cannot hide obs-websocket: / is no mount point here and mounts are shared")
    return unshare + ["--propagation", "unchanged"]


def without_websocket(command, scratch):
    """command, run in a mount namespace of its own where OBS's plug-in folder
    lacks obs-websocket, as on a system without it; the rest of the machine
    sees no change. Needs root or unprivileged user namespaces."""
    return _unshare_mounts() + ["sh", "-c", _HIDE_WEBSOCKET, "sh", str(obs_plugin_dir()), str(scratch)] + list(command)


_HIDE_LIBRARIES = r"""
set -eu
libraries=$1 scratch=$2
shift 2
mount --bind "$libraries" "$scratch/all"
mount --bind "$scratch/kept" "$libraries"
exec "$@"
"""


def system_library_dir():
    """The folder of the system's shared libraries (the C library's, /usr/lib/<multiarch> on Debian)."""
    for line in subprocess.run(["ldconfig", "-p"], check=True, capture_output=True, text=True,
                               timeout=30).stdout.splitlines():
        name, _, path = line.strip().partition(" => ")
        if name.startswith("libc.so.6 ") and "x86-64" in name:
            return Path(path).resolve().parent
    raise HarnessError("ldconfig does not know the C library")


def hiding_libraries(command, scratch, patterns):
    """command, run in a mount namespace of its own where the system's library
    folder lacks every file whose name matches one of patterns (fnmatch), as
    on a system where they are not installed; the rest of the machine sees no
    change. The folder is replaced by links to everything else it holds."""
    libraries = system_library_dir()
    scratch = Path(scratch)
    shutil.rmtree(scratch / "kept", ignore_errors=True)
    (scratch / "kept").mkdir(parents=True)
    (scratch / "all").mkdir(exist_ok=True)
    hidden = []
    for entry in os.scandir(libraries):
        if any(fnmatch.fnmatch(entry.name, pattern) for pattern in patterns):
            hidden.append(entry.name)
        else:
            os.symlink(scratch / "all" / entry.name, scratch / "kept" / entry.name)
    if not hidden:
        raise HarnessError(f"nothing in {libraries} matches {patterns}: the test would hide nothing")
    return _unshare_mounts() + ["sh", "-c", _HIDE_LIBRARIES, "sh", str(libraries), str(scratch)] + list(command)


def mapped_files(pid):
    """The files that process pid has mapped into its memory now."""
    files = set()
    for line in Path(f"/proc/{pid}/maps").read_text().splitlines():
        fields = line.split(maxsplit=5)
        if len(fields) == 6 and fields[5].startswith("/"):
            files.add(fields[5])
    return files


def libcurl_copies(pid):
    """The file names of every libcurl that process pid has loaded."""
    return sorted({Path(f).name for f in mapped_files(pid) if Path(f).name.startswith("libcurl")})


_OWN_NAMES = r"""
set -eu
names=$1
shift
mount --bind "$names/hosts" /etc/hosts
mount --bind "$names/resolv.conf" /etc/resolv.conf
exec "$@"
"""


def with_names(command, scratch, names, name_server=None):
    """command, run in a mount namespace of its own where names (name ->
    address) are in /etc/hosts and the only name server is on loopback, so
    that a name typed in a test never becomes a look-up off this machine.

    name_server: (loopback address, resolver options) of a name server of the
    test's own, such as a SilentNameServer; by default 127.0.0.1, where nothing
    answers, so any name not in the hosts file fails at once."""
    scratch = Path(scratch)
    scratch.mkdir(parents=True, exist_ok=True)
    hosts = ["127.0.0.1 localhost", "::1 localhost ip6-localhost ip6-loopback"]
    hosts += [f"{address} {name}" for name, address in names.items()]
    (scratch / "hosts").write_text("\n".join(hosts) + "\n")
    address, options = name_server or ("127.0.0.1", "timeout:1 attempts:1")
    (scratch / "resolv.conf").write_text(f"nameserver {address}\n" + (f"options {options}\n" if options else ""))
    return _unshare_mounts() + ["sh", "-c", _OWN_NAMES, "sh", str(scratch)] + list(command)


class SilentNameServer:
    """A name server that takes every query and never answers, as a router's
    DNS that has hung does: on UDP port 53 of a loopback address of its own
    (127.53.x.y, so that no other run's resolver meets it). Needs root, as
    port 53 does."""

    def __init__(self):
        self.address = None
        self.queries = 0
        self._socket = None
        self._thread = None
        self._stop = threading.Event()

    def __enter__(self):
        for _ in range(20):
            address = f"127.53.{secrets.randbelow(254) + 1}.{secrets.randbelow(254) + 1}"
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                sock.bind((address, 53))
            except OSError:
                sock.close()
                continue
            self.address, self._socket = address, sock
            break
        else:
            raise HarnessError("no free loopback address for a name server (port 53 needs root)")
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()
        return self

    def _read(self):
        while not self._stop.is_set():
            ready, _, _ = select.select([self._socket], [], [], 0.1)
            if ready:
                self._socket.recv(1500)
                self.queries += 1

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(timeout=5)
        self._socket.close()


class Xvfb:
    """A virtual X screen; Xvfb picks a free display number itself (-displayfd)."""

    def __init__(self, width=1920, height=1080, depth=24, timeout=20.0):
        self.screen = f"{width}x{height}x{depth}"
        self.timeout = timeout
        self.proc = None
        self.display = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        rfd, wfd = os.pipe()
        try:
            self.proc = subprocess.Popen(
                ["Xvfb", "-displayfd", str(wfd), "-screen", "0", self.screen, "-nolisten", "tcp", "-noreset"],
                pass_fds=(wfd,),
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )
            os.close(wfd)
            wfd = -1
            data = b""
            deadline = time.monotonic() + self.timeout
            while not data.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([rfd], [], [], left)[0]:
                    raise HarnessError("Xvfb did not report a display number")
                chunk = os.read(rfd, 64)
                if not chunk:
                    raise HarnessError(f"Xvfb ended early (exit {self.proc.wait(timeout=5)})")
                data += chunk
            self.display = ":" + data.decode().strip()
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(rfd)
            if wfd >= 0:
                os.close(wfd)
        return self

    def stop(self):
        if self.proc is not None:
            _stop_process(self.proc, signal.SIGTERM, 10)
            self.proc = None

    def env(self):
        return {"DISPLAY": self.display}


def _grab(path, display):
    # One GetImage of the root window, as any screen recorder reads it.
    # ImageMagick's import holds the X server grabbed while it converts the
    # picture: on a busy machine every X client, OBS's user-interface thread
    # among them, then waits for it, for 0.5 s and more.
    from PIL import ImageGrab

    ImageGrab.grab(xdisplay=display or os.environ["DISPLAY"]).save(path)


def _is_blank(path):
    from PIL import Image

    with Image.open(path) as image:
        low, high = image.convert("L").getextrema()
    return low == high


def screenshot(path, display=None, timeout=10.0):
    """Saves the whole X screen as an image (the format follows the file name).

    A window that was just mapped may not have painted yet: the screen is
    grabbed again until it is no longer one flat colour, or timeout passes.
    """
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    deadline = time.monotonic() + timeout
    _grab(path, display)
    while _is_blank(path) and time.monotonic() < deadline:
        time.sleep(0.25)
        _grab(path, display)
    return path


def x_windows(display):
    """(id, name) of the named windows on the display, from xwininfo."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], env=dict(os.environ, DISPLAY=display),
                         capture_output=True, text=True, timeout=10).stdout
    return re.findall(r'^\s*(0x[0-9a-f]+) "(.*)": \(', out, flags=re.M)


def x_focus(display):
    """The id of the window with the keyboard focus, or None (no window, or
    the pointer's root)."""
    out = subprocess.run(["xdotool", "getwindowfocus"], env=dict(os.environ, DISPLAY=display),
                         capture_output=True, text=True, timeout=60).stdout.strip()
    return int(out) if out.isdigit() else None


def x_window_viewable(display, window_id):
    out = subprocess.run(["xwininfo", "-id", window_id], env=dict(os.environ, DISPLAY=display),
                         capture_output=True, text=True, timeout=10).stdout
    return "IsViewable" in out


def x_window_size(display, window_id):
    """(width, height) of a window on the display, from xwininfo."""
    out = subprocess.run(["xwininfo", "-id", window_id], env=dict(os.environ, DISPLAY=display),
                         capture_output=True, text=True, timeout=30).stdout
    return tuple(int(re.search(rf"{name}: (\d+)", out).group(1)) for name in ("Width", "Height"))


def x_window_area(display, window_id):
    """(left, top, right, bottom) of a window that is on screen, else None."""
    out = subprocess.run(["xwininfo", "-id", window_id], env=dict(os.environ, DISPLAY=display),
                         capture_output=True, text=True, timeout=30).stdout
    numbers = {key: int(value) for key, value in
               re.findall(r"(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)", out)}
    if len(numbers) != 4 or "IsViewable" not in out:
        return None
    left, top = numbers["Absolute upper-left X"], numbers["Absolute upper-left Y"]
    return left, top, left + numbers["Width"], top + numbers["Height"]


def x_window_raise(display, window_id):
    """Puts a window above the others. Xvfb runs without a window manager,
    so nothing keeps a dialog above the window it belongs to, as every
    desktop does: on a busy machine OBS's main window has come up over a
    dialog already on screen and stayed there."""
    subprocess.run(["xdotool", "windowraise", window_id], env=dict(os.environ, DISPLAY=display), check=True,
                   capture_output=True, timeout=60)


def obs_version():
    """The installed OBS Studio's version as (major, minor, patch)."""
    out = subprocess.run(["obs", "--version"], capture_output=True, text=True, timeout=30).stdout
    m = re.search(r"(\d+)\.(\d+)\.(\d+)", out)
    if not m:
        raise HarnessError(f"cannot read the OBS version from {out!r}")
    return tuple(int(x) for x in m.groups())


def obs_themes_dir():
    """The folder of the themes that the installed OBS Studio ships."""
    obs = shutil.which("obs")
    if not obs:
        raise HarnessError("no obs on PATH")
    folder = Path(obs).resolve().parent.parent / "share" / "obs" / "obs-studio" / "themes"
    if not folder.is_dir():
        raise HarnessError(f"no themes next to {obs}")
    return folder


def _read_ini(path):
    ini = configparser.RawConfigParser(strict=False, interpolation=None)
    ini.optionxform = str
    if path.exists():
        ini.read(path, encoding="utf-8-sig")
    return ini


def _write_ini(ini, path):
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        ini.write(f, space_around_delimiters=False)


def _set_ini(path, section, values):
    ini = _read_ini(path)
    if not ini.has_section(section):
        ini.add_section(section)
    for k, v in values.items():
        ini.set(section, k, str(v))
    _write_ini(ini, path)


# QMainWindow::saveState as written by Qt 6 (QDataStream, big endian). Only
# the dock-area part is decoded; it is what places and shows each dock.
_QMW_VERSION_MARKER = 0xFF
_DOCK_STATE_MARKER = 0xFD
_TAB_MARKER = 0xFA
_SEQUENCE_MARKER = 0xFC
_WIDGET_MARKER = 0xFB
_FLAG_VISIBLE = 1
_FLAG_FLOATING = 2
_QWIDGETSIZE_MAX = 0xFFFFFF
_DOCK_AREAS = {"left": 0, "right": 1, "top": 2, "bottom": 3}


class _Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise ValueError("dock state ends early")
        values = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return values if len(values) > 1 else values[0]

    def qstring(self):
        n = self.take(">I")
        if n == 0xFFFFFFFF:
            return ""
        raw = self.data[self.pos:self.pos + n]
        self.pos += n
        return raw.decode("utf-16-be")


def _qstring(text):
    raw = text.encode("utf-16-be")
    return struct.pack(">I", len(raw)) + raw


def _parse_area_info(r):
    """One QDockAreaLayoutInfo; returns a dict that _dump_area_info writes back."""
    marker = r.take(">B")
    info = {"tabbed": marker == _TAB_MARKER, "items": []}
    if info["tabbed"]:
        info["tab_index"] = r.take(">i")
    elif marker != _SEQUENCE_MARKER:
        raise ValueError(f"unexpected dock area marker {marker:#x}")
    info["orientation"], count = r.take(">Bi")
    for _ in range(count):
        kind = r.take(">B")
        if kind == _WIDGET_MARKER:
            name = r.qstring()
            flags = r.take(">B")
            # Floating: x, y, width, height; docked: position, size, minimum and
            # maximum along the area's orientation.
            numbers = list(r.take(">4i"))
            info["items"].append({"name": name, "flags": flags, "numbers": numbers})
        elif kind == _SEQUENCE_MARKER:
            numbers = list(r.take(">4i"))
            info["items"].append({"numbers": numbers, "sub": _parse_area_info(r)})
        else:
            raise ValueError(f"unexpected dock item marker {kind:#x}")
    return info


def _dump_area_info(info):
    out = bytearray()
    if info["tabbed"]:
        out += struct.pack(">Bi", _TAB_MARKER, info["tab_index"])
    else:
        out += struct.pack(">B", _SEQUENCE_MARKER)
    out += struct.pack(">Bi", info["orientation"], len(info["items"]))
    for item in info["items"]:
        if "sub" in item:
            out += struct.pack(">B4i", _SEQUENCE_MARKER, *item["numbers"])
            out += _dump_area_info(item["sub"])
        else:
            out += struct.pack(">B", _WIDGET_MARKER) + _qstring(item["name"])
            out += struct.pack(">B", item["flags"])
            out += struct.pack(">4i", *item["numbers"])
    return bytes(out)


def _remove_dock(info, name):
    kept = []
    for item in info["items"]:
        if "sub" in item:
            _remove_dock(item["sub"], name)
            if item["sub"]["items"]:
                kept.append(item)
        elif item["name"] != name:
            kept.append(item)
    if info["tabbed"] and len(kept) != len(info["items"]):
        info["tab_index"] = 0 if kept else -1
    info["items"] = kept


def dock_state_with_visible_dock(state, dock_id, area="right", width=420, height=500):
    """Returns a QMainWindow dock state (raw bytes) in which dock_id is docked and shown.

    Takes the state OBS wrote itself and adds the dock to the outer sequence
    of one dock area, so the other docks keep their places; the rest of the
    state (floating tab groups, tool bars) is kept byte for byte.
    """
    r = _Reader(state)
    if r.take(">i") != _QMW_VERSION_MARKER:
        raise ValueError("not a QMainWindow state")
    version = r.take(">i")
    if r.take(">B") != _DOCK_STATE_MARKER:
        raise ValueError("no dock areas in the state")
    areas = {}
    for _ in range(r.take(">i")):
        index, w, h = r.take(">iii")
        areas[index] = {"size": [w, h], "info": _parse_area_info(r)}
    central = r.take(">ii")
    corners = r.take(">4i")
    tail = state[r.pos:]

    for a in areas.values():
        _remove_dock(a["info"], dock_id)
    areas = {k: a for k, a in areas.items() if a["info"]["items"]}
    index = _DOCK_AREAS[area]
    vertical = index in (_DOCK_AREAS["left"], _DOCK_AREAS["right"])
    if index not in areas:
        # A new area: its orientation runs along the window's edge.
        areas[index] = {
            "size": [width, height],
            "info": {"tabbed": False, "orientation": 2 if vertical else 1, "items": []},
        }
    a = areas[index]
    if vertical:
        a["size"][0] = max(a["size"][0], width)
    else:
        a["size"][1] = max(a["size"][1], height)
    # Position and size -1 let Qt lay the dock out from its size hint.
    item = {"name": dock_id, "flags": _FLAG_VISIBLE, "numbers": [-1, -1, 0, _QWIDGETSIZE_MAX]}
    if a["info"]["tabbed"]:
        # In a tabbed area the dock could end up behind the current tab: keep
        # the old tabs together as one item of a plain sequence instead.
        a["info"] = {
            "tabbed": False,
            "orientation": 2 if vertical else 1,
            "items": [{"numbers": [-1, -1, 0, _QWIDGETSIZE_MAX], "sub": a["info"]}],
        }
    a["info"]["items"].append(item)

    out = bytearray(struct.pack(">iiB", _QMW_VERSION_MARKER, version, _DOCK_STATE_MARKER))
    out += struct.pack(">i", len(areas))
    for k in sorted(areas):
        out += struct.pack(">iii", k, *areas[k]["size"]) + _dump_area_info(areas[k]["info"])
    out += struct.pack(">ii", *central) + struct.pack(">4i", *corners) + tail
    return bytes(out)


def dock_names(state):
    """(name, flags) of every dock in a QMainWindow dock state, in stream order."""
    r = _Reader(state)
    r.take(">iiB")
    found = []

    def walk(info):
        for item in info["items"]:
            if "sub" in item:
                walk(item["sub"])
            else:
                found.append((item["name"], item["flags"]))

    for _ in range(r.take(">i")):
        r.take(">iii")
        walk(_parse_area_info(r))
    return found


class SessionBus:
    """A private D-Bus session bus, optionally with an unlocked gnome-keyring on it.

    Without a bus of its own, OBS and Qt would auto-launch one on the X
    display, which outlives OBS, and a keyring there would prompt on screen
    for a password. The keyring keeps its files in env's HOME, so they
    survive from one start of OBS to the next.
    """

    PASSWORD = "qel-e2e"

    def __init__(self, env, keyring=True, timeout=20.0):
        self.env = dict(env)
        self.keyring = keyring
        self.timeout = timeout
        self.address = None
        self._bus = None
        self._keyring = None

    def start(self):
        self._bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                                     env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        try:
            if not select.select([self._bus.stdout], [], [], self.timeout)[0]:
                raise HarnessError("dbus-daemon did not print its address")
            self.address = self._bus.stdout.readline().strip()
            if not self.address:
                raise HarnessError(f"dbus-daemon ended early (exit {self._bus.poll()})")
            self.env["DBUS_SESSION_BUS_ADDRESS"] = self.address
            if self.keyring:
                self._keyring = subprocess.Popen(
                    ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                    env=self.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self._keyring.stdin.write(self.PASSWORD.encode())
                self._keyring.stdin.close()
                wait_for(self._secrets_on_bus, self.timeout, what="gnome-keyring on the session bus")
        except BaseException:
            self.stop()
            raise
        return self

    def _secrets_on_bus(self):
        if self._keyring.poll() is not None:
            raise HarnessError(f"gnome-keyring-daemon ended early (exit {self._keyring.returncode})")
        out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                              "string:org.freedesktop.secrets"],
                             env=self.env, capture_output=True, text=True, timeout=10).stdout
        return "boolean true" in out

    def stop(self):
        for proc in (self._keyring, self._bus):
            if proc is not None:
                _stop_process(proc, signal.SIGTERM, 10)
        if self._bus is not None:
            self._bus.stdout.close()
        self._keyring = self._bus = None


def _sha256_base64(text):
    return base64.b64encode(hashlib.sha256(text.encode()).digest()).decode()


def websocket_authentication(password, challenge):
    """obs-websocket's answer to the Hello's authentication challenge."""
    secret = _sha256_base64(password + challenge["salt"])
    return _sha256_base64(secret + challenge["challenge"])


class ObsWebSocket:
    """A minimal obs-websocket 5 client: Identify, then request/response pairs.

    With event_subscriptions (a bit mask, VENDOR_EVENTS for ours) the events
    that arrive are kept in `events`, in order, as (eventType, eventData)
    pairs for general events and (vendorName, eventType, eventData) for
    vendor events.
    """

    def __init__(self, port, password=None, timeout=10.0, event_subscriptions=0):
        self.timeout = timeout
        self.events = []
        self.ws = websocket.create_connection(f"ws://127.0.0.1:{port}", timeout=timeout)
        try:
            hello = self._recv()
            if hello.get("op") != 0:
                raise HarnessError(f"expected Hello, got {hello}")
            identify = {"rpcVersion": 1, "eventSubscriptions": event_subscriptions}
            challenge = hello["d"].get("authentication")
            if challenge:
                if password is None:
                    raise HarnessError("obs-websocket asks for a password and none was given")
                identify["authentication"] = websocket_authentication(password, challenge)
            self._send({"op": 1, "d": identify})
            while True:
                identified = self._recv()
                if identified.get("op") == 2:
                    break
                if identified.get("op") != 5:
                    raise HarnessError(f"expected Identified, got {identified}")
                self._keep_event(identified)
        except BaseException:
            self.ws.close()
            raise

    def _send(self, message):
        self.ws.send(json.dumps(message))

    def _recv(self):
        return json.loads(self.ws.recv())

    def _keep_event(self, msg):
        d = msg["d"]
        data = d.get("eventData") or {}
        if d.get("eventType") == "VendorEvent":
            self.events.append((data.get("vendorName"), data.get("eventType"), data.get("eventData") or {}))
        else:
            self.events.append((d.get("eventType"), data))

    def _answer(self, what, op, request_id, timeout):
        """The message of op that answers request_id, keeping the events that
        come first; HarnessError when none came within timeout, events or not."""
        deadline = time.monotonic() + timeout
        try:
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise websocket.WebSocketTimeoutException()
                self.ws.settimeout(left)
                msg = self._recv()
                if msg.get("op") == 5:
                    self._keep_event(msg)
                elif msg.get("op") == op and msg["d"].get("requestId") == request_id:
                    return msg["d"]
        except websocket.WebSocketTimeoutException:
            raise HarnessError(f"OBS did not answer {what} within {timeout:.0f} s: is it hanging?") from None
        finally:
            self.ws.settimeout(self.timeout)

    def request(self, request_type, data=None, timeout=REQUEST_TIMEOUT):
        """Sends one request; returns (status, responseData)."""
        request_id = uuid.uuid4().hex
        d = {"requestType": request_type, "requestId": request_id}
        if data is not None:
            d["requestData"] = data
        self._send({"op": 6, "d": d})
        answer = self._answer(f"the request {request_type}", 7, request_id, timeout)
        return answer["requestStatus"], answer.get("responseData") or {}

    def batch(self, requests, execution_type=0, timeout=REQUEST_TIMEOUT):
        """Sends requests [(requestType, requestData or None)] as one RequestBatch
        (op 8; execution type 0 runs them one after the other, in order);
        returns the results' (status, responseData) in order."""
        batch_id = uuid.uuid4().hex
        items = []
        for request_type, data in requests:
            item = {"requestType": request_type}
            if data is not None:
                item["requestData"] = data
            items.append(item)
        self._send({"op": 8, "d": {"requestId": batch_id, "executionType": execution_type, "requests": items}})
        answer = self._answer(f"a batch of {len(items)} requests", 9, batch_id, timeout)
        return [(r["requestStatus"], r.get("responseData") or {}) for r in answer["results"]]

    def collect_events(self, seconds):
        """Reads for about `seconds`, keeping every event that arrives."""
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            self.ws.settimeout(left)
            try:
                msg = self._recv()
            except websocket.WebSocketTimeoutException:
                break
            if msg.get("op") == 5:
                self._keep_event(msg)
        self.ws.settimeout(self.timeout)
        return self.events

    def close(self):
        try:
            self.ws.close()
        except OSError:
            pass


# eventSubscriptions bit of vendor events.
VENDOR_EVENTS = 1 << 9


class ObsSession:
    """One OBS Studio with a config folder of its own, started and stopped on demand.

    The folder (XDG_CONFIG_HOME and HOME both live in `root`) survives stop()
    and start(), so a test can check what OBS or the plug-in kept between runs;
    so does the keyring, which lives in HOME.
    """

    def __init__(self, display, root=None, build=None, plugin=True, websocket_port=None, extra_args=(),
                 keyring=True, bus=None, websocket=True, websocket_password=None, held_walks=True,
                 await_focus=True):
        self.display = display
        # True: start() returns only once OBS's main window has the keyboard
        # focus (see start); False for a display with a window manager of its
        # own, which may give the focus elsewhere.
        self.await_focus = await_focus
        # True: obs-held-walks.cpp is preloaded, so OBS's own clear-up leaves
        # nothing at exit and its leak count is the modules' (assert_no_leaks).
        self.held_walks = held_walks
        # False: OBS runs without obs-websocket, as if it were not installed
        # (see without_websocket); start() then waits for the window instead.
        self.websocket = websocket
        # True: a private session bus with an unlocked keyring for each start;
        # False: no session bus at all, so credential-store calls fail at once.
        self.keyring = keyring
        # Finer choices, for measuring: "keyring" and "disabled" as above,
        # "bare" a private bus without a keyring, "unset" no bus address at
        # all (libdbus may then try to launch a bus of its own).
        self._bus_kind = bus
        self.bus = None
        self._own_root = root is None
        self.root = Path(root or tempfile.mkdtemp(prefix="qel-obs-"))
        self.config_home = self.root / "config"
        self.home = self.root / "home"
        self.runtime_dir = self.root / "runtime"
        self.obs_dir = self.config_home / "obs-studio"
        self.build = Path(build) if build else build_dir()
        self.websocket_port = websocket_port or free_port()
        # obs-websocket listens on every interface (it has no setting for
        # the address), so it never runs without a password.
        self.websocket_password = websocket_password or secrets.token_urlsafe(18)
        self.extra_args = list(extra_args)
        # Set for every start of OBS, after the harness's own variables.
        self.extra_env = {}
        # Names OBS resolves, and nothing else (see with_names); None: the machine's own.
        self.names = None
        # Patterns of system libraries that OBS runs without (see hiding_libraries).
        self.hidden_libraries = ()
        # With names: (address, resolver options) of the test's own name server.
        self.name_server = None
        self.proc = None
        self.ws = None
        self.returncode = None
        self.start_seconds = None
        self.stdout_path = self.root / "obs-output.txt"
        self._stdout = None
        self._prepare(plugin)

    # --- the config folder -------------------------------------------------

    def _prepare(self, plugin):
        for d in (self.obs_dir, self.home, self.runtime_dir):
            d.mkdir(parents=True, exist_ok=True)
        self.runtime_dir.chmod(0o700)
        major, minor, patch = obs_version()
        # LastVersion present and FirstRun set: no first-run wizard, no migration
        # of older settings.
        last_version = (major << 24) | (minor << 16) | patch
        _set_ini(self.obs_dir / "global.ini", "General", {"LastVersion": last_version, "EnableAutoUpdates": "false"})
        # OBS records the absolute paths it used here; dropped, they follow
        # XDG_CONFIG_HOME again, so a copied config folder stays self-contained.
        ini = _read_ini(self.obs_dir / "global.ini")
        if ini.remove_section("Locations"):
            _write_ini(ini, self.obs_dir / "global.ini")
        _set_ini(self.obs_dir / "user.ini", "General", {"FirstRun": "true", "LastVersion": last_version})
        # No tray icon under Xvfb; keep the window from being sent there.
        _set_ini(self.obs_dir / "user.ini", "BasicWindow", {"SysTrayEnabled": "false"})
        self.write_websocket_config()
        if plugin:
            self.install_plugin()

    def install_plugin(self, source=None):
        source = Path(source) if source else staged_plugin(self.build)
        if not (source / "bin" / "64bit" / f"{PLUGIN}.so").exists():
            raise HarnessError(f"no staged plug-in in {source}; build it first")
        target = self.obs_dir / "plugins" / PLUGIN
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(source, target)
        return target

    def install_module(self, binary):
        """Another OBS module, from its one file, into OBS's per-user plug-in folder."""
        binary = Path(binary)
        target = self.obs_dir / "plugins" / binary.stem / "bin" / "64bit"
        target.mkdir(parents=True, exist_ok=True)
        shutil.copy(binary, target / binary.name)
        return target.parents[1]

    def install_plugin_archive(self, archive):
        """Unpacks a release archive into OBS's per-user plug-in folder, as a user would."""
        plugins = self.obs_dir / "plugins"
        shutil.rmtree(plugins / PLUGIN, ignore_errors=True)
        plugins.mkdir(parents=True, exist_ok=True)
        with tarfile.open(archive) as tar:
            tar.extractall(plugins, filter="data")
        return plugins / PLUGIN

    def use_plugin_tree(self, prefix):
        """Makes OBS load plug-ins from a /usr-like tree too (as unpacked from a .deb).

        OBS reads both variables or neither; it appends the module's name to the data path.
        """
        self.extra_env.update({
            "OBS_PLUGINS_PATH": str(next(Path(prefix).glob("usr/lib/*/obs-plugins"))),
            "OBS_PLUGINS_DATA_PATH": str(Path(prefix) / "usr" / "share" / "obs" / "obs-plugins"),
        })

    def set_language(self, locale):
        """OBS's interface language (and so the plug-in's) from the next start on."""
        _set_ini(self.obs_dir / "user.ini", "General", {"Language": locale})

    def write_websocket_config(self):
        path = self.obs_dir / "plugin_config" / "obs-websocket" / "config.json"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(json.dumps({
            "first_load": False,
            "server_enabled": True,
            "server_port": self.websocket_port,
            "auth_required": True,
            "server_password": self.websocket_password,
            "alerts_enabled": False,
        }))

    @property
    def plugin_config_dir(self):
        return self.obs_dir / "plugin_config" / PLUGIN

    def write_link(self, host=None, port=None, key=None, **extra):
        """Writes the plug-in's link.json; None leaves a member out."""
        doc = {k: v for k, v in (("host", host), ("port", port), ("key", key)) if v is not None}
        doc.update(extra)
        self.plugin_config_dir.mkdir(parents=True, exist_ok=True)
        (self.plugin_config_dir / "link.json").write_text(json.dumps(doc))

    def read_link(self):
        path = self.plugin_config_dir / "link.json"
        return json.loads(path.read_text()) if path.exists() else None

    def show_dock(self, dock_id=PLUGIN, area="right"):
        """Makes OBS open with dock_id docked and visible.

        A dock that a plug-in adds starts hidden; OBS restores the docks'
        places from the main window state it saved in user.ini at its last
        exit ([BasicWindow] DockState), which is read after plug-ins load. So
        this needs one earlier run of OBS in this folder (OBS must be stopped).
        """
        if self.running:
            raise HarnessError("show_dock needs OBS stopped")
        path = self.obs_dir / "user.ini"
        ini = _read_ini(path)
        saved = ini.get("BasicWindow", "DockState", fallback=None)
        if not saved:
            raise HarnessError("no DockState yet: run OBS once in this folder first")
        state = dock_state_with_visible_dock(base64.b64decode(saved), dock_id, area=area)
        _set_ini(path, "BasicWindow", {"DockState": base64.b64encode(state).decode()})

    def set_theme(self, theme_id, auto_reload=False):
        """Makes OBS open in the theme theme_id ("com.obsproject.Yami.Light").

        With auto_reload, OBS applies the theme again whenever one of its
        files changes, while it runs (its Appearance setting "AutoReload").
        """
        _set_ini(self.obs_dir / "user.ini", "Appearance",
                 {"Theme": theme_id, "AutoReload": "true" if auto_reload else "false"})

    @property
    def user_themes_dir(self):
        """Where OBS looks for themes of the user's own."""
        return self.obs_dir / "themes"

    def saved_docks(self):
        """(name, flags) of the docks in the state OBS saved last; flags bit 0 is visible."""
        saved = _read_ini(self.obs_dir / "user.ini").get("BasicWindow", "DockState", fallback=None)
        return dock_names(base64.b64decode(saved)) if saved else []

    # --- running OBS -------------------------------------------------------

    @property
    def bus_kind(self):
        return self._bus_kind or ("keyring" if self.keyring else "disabled")

    @property
    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def env(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "WAYLAND_", "QT_")) and not k.lower().endswith("_proxy")}
        env.update({
            "DISPLAY": self.display,
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.config_home),
            "XDG_RUNTIME_DIR": str(self.runtime_dir),
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "QT_QPA_PLATFORM": "xcb",
            # OBS's own downloads (service lists) go to a closed loopback port
            # instead of the internet. No no_proxy: a user would not have one,
            # and the plug-in must reach its service straight all the same.
            "http_proxy": _DEAD_PROXY,
            "https_proxy": _DEAD_PROXY,
            "all_proxy": _DEAD_PROXY,
            "DBUS_SESSION_BUS_ADDRESS": self.bus.address if self.bus else "disabled:",
        })
        env.update(self.extra_env)
        if self.bus_kind == "unset":
            del env["DBUS_SESSION_BUS_ADDRESS"]
        return env

    def start(self, timeout=OBS_START_TIMEOUT):
        """Starts OBS and returns once obs-websocket answers requests."""
        if self.running:
            raise HarnessError("OBS is already running")
        # A sentinel left by an unclean exit would make OBS ask about safe mode.
        (self.obs_dir / ".sentinel").unlink(missing_ok=True)
        shutil.rmtree(self.obs_dir / ".sentinel", ignore_errors=True)
        began = time.monotonic()
        self.returncode = None
        try:
            if self.bus_kind in ("keyring", "bare"):
                self.bus = SessionBus(self.env(), keyring=self.bus_kind == "keyring").start()
            self._stdout = open(self.stdout_path, "ab")
            # Not --disable-missing-files-check: with it, OBS 32.2 leaks one
            # allocation whenever it loads an existing scene collection.
            command = ["obs", "--multi"] + self.extra_args
            if not self.websocket:
                command = without_websocket(command, self.root / "no-websocket")
            if self.names is not None:
                command = with_names(command, self.root / "names", self.names, self.name_server)
            if self.hidden_libraries:
                command = hiding_libraries(command, self.root / "hidden-libraries", self.hidden_libraries)
            env = self.env()
            allow_core_dumps()
            if self.held_walks:
                env["LD_PRELOAD"] = ":".join([str(held_walks_library(self.build))] +
                                             ([env["LD_PRELOAD"]] if env.get("LD_PRELOAD") else []))
            self.proc = subprocess.Popen(
                command,
                cwd=self.home,
                env=env,
                stdin=subprocess.DEVNULL,
                stdout=self._stdout,
                stderr=subprocess.STDOUT,
                start_new_session=True,
            )
            if self.websocket:
                self.ws = wait_for(self._try_connect, timeout, interval=0.25, what="obs-websocket")
                # Requests answer 207 (not ready) until the front end finished loading.
                wait_for(lambda: self.ws.request("GetVersion")[0].get("result"), 30, interval=0.25,
                         what="OBS to finish loading")
            window = wait_for(self.main_window, timeout, interval=0.25, what="the OBS main window on screen")
            if self.await_focus:
                # obs-websocket answers requests from the moment the scene
                # collection has loaded, while OBS's start-up goes on: a source
                # created then (CreateScene) held libobs's "source_create"
                # signal while waiting for the UI thread, which was still
                # connecting its audio mixer to that signal, and OBS hung for
                # good. Qt gives the window the focus OBS asks for at the end
                # of its start-up only when its event loop handles the map, so
                # the focus on the main window says start-up is over.
                wait_for(lambda: x_focus(self.display) == int(window, 16), timeout, interval=0.1,
                         what="OBS's main window to take the keyboard focus (the end of OBS's start-up)")
        except BaseException:
            self.kill()
            raise
        self.start_seconds = time.monotonic() - began
        return self

    def main_window(self):
        """The X id of OBS's main window once it is on screen, else None."""
        if self.proc is not None and self.proc.poll() is not None:
            raise HarnessError(f"OBS exited during start-up with code {self.proc.returncode}; "
                               f"see {self.stdout_path} and {self.log_path()}")
        for window_id, name in x_windows(self.display):
            # "OBS 32.2.2 - Profile: …" in English; the rest of the title follows OBS's language.
            if re.match(r"OBS \d+\.\d+\S* - ", name) and x_window_viewable(self.display, window_id):
                return window_id
        return None

    def _try_connect(self):
        if self.proc.poll() is not None:
            raise HarnessError(f"OBS exited during start-up with code {self.proc.returncode}; "
                               f"see {self.stdout_path} and {self.log_path()}")
        try:
            return ObsWebSocket(self.websocket_port, self.websocket_password)
        except (OSError, websocket.WebSocketException):
            return None

    def request(self, request_type, data=None):
        """One obs-websocket request; returns responseData, raises on a failed status."""
        if self.ws is None:
            raise HarnessError("OBS is not running")
        try:
            status, response = self.ws.request(request_type, data)
        except HarnessError as error:
            stacks = dump_stacks(self.proc, self.root / "obs-stacks.txt")
            if stacks is None:
                raise
            raise HarnessError(f"{error} The call stacks of its threads, all in {stacks}; "
                               f"the main one's and those that wait:\n{waiting_stacks(stacks)}") from None
        if not status.get("result"):
            raise HarnessError(f"{request_type} failed: {status}")
        return response

    def vendor_request(self, request_type, data=None, vendor=PLUGIN):
        """A CallVendorRequest to the plug-in; returns the vendor's own responseData."""
        body = {"vendorName": vendor, "requestType": request_type}
        if data is not None:
            body["requestData"] = data
        return self.request("CallVendorRequest", body)["responseData"]

    def vendor_batch(self, requests, vendor=PLUGIN):
        """Requests [(requestType, requestData or None)] to the plug-in as one
        RequestBatch, run in order; returns the vendor's responseData of each."""
        calls = []
        for request_type, data in requests:
            body = {"vendorName": vendor, "requestType": request_type}
            if data is not None:
                body["requestData"] = data
            calls.append(("CallVendorRequest", body))
        out = []
        for status, response in self.ws.batch(calls):
            if not status.get("result"):
                raise HarnessError(f"CallVendorRequest failed in a batch: {status}")
            out.append(response["responseData"])
        return out

    def connect(self, event_subscriptions=0):
        """A further obs-websocket client of this OBS, e.g. one subscribed to events."""
        return ObsWebSocket(self.websocket_port, self.websocket_password, event_subscriptions=event_subscriptions)

    def stop(self, timeout=OBS_STOP_TIMEOUT):
        """Stops OBS with SIGINT, the way a user's Ctrl+C would; returns its exit code.

        If OBS is still alive after timeout seconds it is killed and
        HarnessError raised: a hang at exit is a failure.
        """
        if self.proc is None:
            return self.returncode
        if self.ws is not None:
            self.ws.close()
            self.ws = None
        # OBS runs in a session of its own: on a hang, SIGKILL takes its
        # helpers (the namespace wrappers' children) along.
        clean = _stop_process(self.proc, signal.SIGINT, timeout, group=True,
                              before_kill=lambda: dump_stacks(self.proc, self.root / "obs-stacks.txt"))
        self.returncode = self.proc.returncode
        self.proc = None
        self._close_stdout()
        self._stop_bus()
        if clean:
            # A crash on the way out: its signal and stacks, with the log.
            record_crash(self.returncode, self.home, self.root / "obs-crash.txt")
        if not clean:
            stacks = self.root / "obs-stacks.txt"
            raise HarnessError(f"OBS hung at exit: it did not exit within {timeout:.0f} s of SIGINT and was killed "
                               f"(SIGKILL). The call stacks of its threads: "
                               f"{stacks if stacks.exists() else '(none: no gdb)'}. The last lines of its log, {self.log_path()}:\n"
                               f"{last_lines(self.log_path())}\nand of its output, {self.stdout_path}:\n"
                               f"{last_lines(self.stdout_path)}\n"
                               f"{waiting_stacks(stacks if stacks.exists() else None)}")
        return self.returncode

    def kill(self):
        if self.ws is not None:
            self.ws.close()
            self.ws = None
        if self.proc is not None:
            if self.proc.poll() is None:
                _kill(self.proc, group=True)
            self.returncode = self.proc.returncode
            self.proc = None
        self._close_stdout()
        self._stop_bus()

    def _stop_bus(self):
        if self.bus is not None:
            self.bus.stop()
            self.bus = None

    def _close_stdout(self):
        if self._stdout is not None:
            self._stdout.close()
            self._stdout = None

    def close(self):
        """Stops OBS if needed and removes a temporary folder made by this session."""
        self.kill()
        if self._own_root:
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # --- what OBS left behind ----------------------------------------------

    def _log_files(self):
        logs = self.obs_dir / "logs"
        return sorted(logs.glob("*.txt"), key=lambda p: (p.stat().st_mtime, p.name)) if logs.is_dir() else []

    def log_path(self):
        """The newest OBS log file, or None."""
        files = self._log_files()
        return files[-1] if files else None

    def log_text(self):
        path = self.log_path()
        return path.read_text(encoding="utf-8", errors="replace") if path else ""

    def wait_for_log(self, text, timeout=30.0):
        return wait_for(lambda: text in self.log_text(), timeout, what=f"{text!r} in the OBS log")

    def screenshot(self, path):
        return screenshot(path, self.display)

    def save_artifacts(self, folder):
        """Copies the newest log and OBS's own output into folder."""
        folder = Path(folder)
        folder.mkdir(parents=True, exist_ok=True)
        log = self.log_path()
        if log:
            shutil.copy(log, folder / "obs-log.txt")
        if self.stdout_path.exists():
            shutil.copy(self.stdout_path, folder / "obs-output.txt")
        for name in ("obs-stacks.txt", "obs-crash.txt"):
            if (self.root / name).exists():
                shutil.copy(self.root / name, folder / name)


class _ServiceProcess:
    """A program of the build that a test talks to over loopback: started with
    its output read line by line as it arrives, stopped with SIGTERM."""

    name = "service"

    def __init__(self, timeout):
        self.timeout = timeout
        self.proc = None
        self.port = None
        self.output = []
        # (time.monotonic(), line) of every line, as it arrived.
        self.arrivals = []

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _spawn(self, binary, args, ready, stdin=subprocess.DEVNULL):
        """Starts binary and returns what ready() returns once it is not
        None; a program that never gets there is stopped."""
        if not binary.exists():
            raise HarnessError(f"no {self.name} at {binary}; build it first")
        self.proc = subprocess.Popen([str(binary)] + args, stdin=stdin, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        threading.Thread(target=self._read_output, daemon=True).start()
        try:
            return ready()
        except BaseException:
            self.stop()
            raise

    def _read_output(self):
        for line in self.proc.stdout:
            self.arrivals.append((time.monotonic(), line.rstrip("\n")))
            self.output.append(line.rstrip("\n"))

    def _end(self, timeout):
        """SIGTERM; False when it did not go within timeout and was killed."""
        if self.proc is None:
            return True
        clean = _stop_process(self.proc, signal.SIGTERM, timeout)
        self.proc = None
        return clean

    def _killed(self, timeout):
        return HarnessError(f"the {self.name} did not exit within {timeout:.0f} s of SIGTERM and was killed; "
                            f"its last words:\n" + "\n".join("  " + l for l in self.output[-15:]))


class Simulator(_ServiceProcess):
    """The show-clock simulator from the build, on a free loopback port."""

    name = "simulator"

    def __init__(self, binary=None, key=None, extra_args=(), timeout=20.0):
        super().__init__(timeout)
        self.binary = Path(binary) if binary else simulator_binary()
        self.key = key
        self.extra_args = list(extra_args)
        self.link = None
        self._dir = None

    def start(self):
        self._dir = tempfile.mkdtemp(prefix="qel-sim-")
        port_file = Path(self._dir) / "port"
        args = ["--port", "0", "--port-file", str(port_file)]
        if self.key is not None:
            args += ["--key", self.key]

        def ready():
            self.port = wait_for(lambda: self._read_port(port_file), self.timeout, what="the simulator's port file")
            self.link = wait_for(self._find_link, self.timeout, what="the simulator's operator link")
            return wait_for(lambda: self._healthy(), self.timeout, what="the simulator's health check")

        self._spawn(self.binary, args + self.extra_args, ready)
        if self.key is None:
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.link).query)
            self.key = (query.get("token") or [""])[0]
        return self

    def _read_port(self, path):
        if self.proc.poll() is not None:
            raise HarnessError(f"the simulator exited with code {self.proc.returncode}: {self.output}")
        try:
            text = path.read_text().strip()
        except FileNotFoundError:
            return None
        if not text:
            return None
        try:
            return int(text)
        except ValueError:
            return int(json.loads(text)["port"])

    def _find_link(self):
        for line in list(self.output):
            if line.startswith("Operator link:"):
                return line.split(":", 1)[1].strip()
        return None

    def _healthy(self):
        try:
            self.get("/_sim/health")
            return True
        except OSError:
            return False

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def _call(self, method, path, body=None, timeout=10.0):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + path, data=data, method=method)
        if data is not None:
            req.add_header("Content-Type", "application/json")
        with urllib.request.urlopen(req, timeout=timeout) as resp:
            raw = resp.read().decode("utf-8", errors="replace")
        try:
            return json.loads(raw)
        except ValueError:
            return raw.strip()  # acknowledgements like "ok" are plain text

    def get(self, path):
        return self._call("GET", path)

    def post(self, path, body=None):
        return self._call("POST", path, {} if body is None else body)

    def requests(self):
        """Every request the simulator has seen since the last clear()."""
        return self._call("GET", "/_sim/requests")

    def clear(self):
        return self.post("/_sim/requests/clear")

    def fault(self, mode, **options):
        return self.post("/_sim/fault", {"mode": mode, **options})

    def clock(self, **state):
        return self.post("/_sim/clock", state)

    def stop(self, timeout=SERVICE_STOP_TIMEOUT):
        """Stops the simulator with SIGTERM; one that does not go within
        timeout is killed and reported (HarnessError)."""
        clean = self._end(timeout)
        if self._dir:
            shutil.rmtree(self._dir, ignore_errors=True)
            self._dir = None
        if not clean:
            raise self._killed(timeout)


class HostileService(_ServiceProcess):
    """The build's misbehaving server (qel-hostile-service) on a loopback address.

    It answers with a valid running state until told otherwise with behave()
    ("drip 1000", "endless", "redirect 302 URL", "hang", "answer", the endless
    heads and storms, the bombs, "commands …" for POSTs only, "threaded MS";
    see tests/common/hostile-service.cpp) and records every request it takes
    in, with the moment its line arrived here.
    """

    name = "hostile service"

    def __init__(self, address="127.0.0.1", build=None, timeout=20.0):
        super().__init__(timeout)
        self.address = address
        # It takes any key; this is the one the plug-in is given for it.
        self.key = "e2e-hostile-operator-key"
        self.binary = (Path(build) if build else build_dir()) / "tests" / "qel-hostile-service"

    def start(self):
        self.port = self._spawn(self.binary, [self.address],
                                lambda: wait_for(self._listening, self.timeout, what="the hostile service's port"),
                                stdin=subprocess.PIPE)
        return self

    def _listening(self):
        if self.proc.poll() is not None:
            raise HarnessError(f"the hostile service exited with code {self.proc.returncode}: {self.output}")
        for line in list(self.output):
            if line.startswith("listening "):
                return int(line.split()[1])
        return None

    def behave(self, line):
        count = len(self.output)
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        wait_for(lambda: any(l == f"behaviour {line}" for l in self.output[count:]), self.timeout,
                 what=f"the hostile service to take {line!r}")

    def requests(self):
        """(method, path, authorization) of every request so far."""
        out = []
        for line in list(self.output):
            if line.startswith("request "):
                parts = line.split(" ", 3)
                out.append((parts[1], parts[2], parts[3] if len(parts) > 3 else ""))
        return out

    def bodies(self, path):
        """The JSON bodies of the POSTs to path, in the order the service took them in."""
        return [json.loads(line.split(" ", 3)[3]) for line in list(self.output)
                if line.startswith(f"body POST {path} ")]

    def first_arrival(self, prefix, since):
        """When the first line starting with prefix arrived after since (time.monotonic()), or None."""
        for at, line in list(self.arrivals):
            if at >= since and line.startswith(prefix):
                return at
        return None

    def url(self, path):
        return f"http://{self.address}:{self.port}{path}"

    def stop(self, timeout=SERVICE_STOP_TIMEOUT):
        """Stops the service with SIGTERM; one that does not go within timeout
        is killed and reported (HarnessError)."""
        if self.proc is not None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
        if not self._end(timeout):
            raise self._killed(timeout)
