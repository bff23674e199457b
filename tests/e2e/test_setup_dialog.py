# SPDX-License-Identifier: GPL-2.0-or-later
"""The setup dialog inside real OBS: opened from the dock, it checks the link
it holds against the service before anything is saved, in OBS's own texts,
and it never sends the stored key to a host the operator is still typing."""

import http.server
import subprocess
import threading
import time

from obsharness import SCREEN_TIMEOUT, wait_for, x_window_area, x_window_raise, x_window_viewable, x_windows
from test_dock import DOCK_AREA, OCR_SCALE, ocr, squeeze, start_with_the_dock_shown


def words_on_screen(path, area):
    """(text, centre x, centre y) of each word that OCR finds in area of the screenshot."""
    words = []
    for line in ocr(path, area, "tsv").splitlines()[1:]:
        cols = line.split("\t")
        if len(cols) == 12 and cols[11].strip():
            left, top, width, height = (int(c) for c in cols[6:10])
            words.append((cols[11], area[0] + (left + width / 2) / OCR_SCALE,
                          area[1] + (top + height / 2) / OCR_SCALE))
    return words


def xdotool(obs, *args):
    subprocess.run(["xdotool", *args], env={"DISPLAY": obs.display, "PATH": "/usr/bin:/bin"}, check=True,
                   timeout=60)


# The setup dialog's window title in English.
SETUP_TITLE = "QEL Connection"
# How long a click on Settings may take to show the dialog before the test
# takes it for lost and clicks again; OBS's busiest moments on a loaded
# machine (its start) keep its user interface from answering for seconds.
CLICK_ANSWER_TIMEOUT = 15.0
# A word the dialog shows from its first paint (the link field's label), and
# how long after its window is mapped it may take to read it: about ten times
# the slowest first paint of a window seen on a loaded machine (3.1 s).
SETUP_PAINTED = "Operator"
PAINT_TIMEOUT = 30.0


def setup_window(obs):
    """The X id of the setup dialog's window once it is on screen, else None."""
    for window_id, name in x_windows(obs.display):
        if name == SETUP_TITLE and x_window_viewable(obs.display, window_id):
            return window_id
    return None


def open_setup(obs, artifacts, tries=3):
    """Clicks the dock's Settings button, found by its text, like a person
    would, until the dialog is on screen and painted; returns its window.

    On a busy machine a click has come to nothing (no dialog 60 s later, only
    OBS's main window on screen), and waiting longer for the dialog cannot
    mend that; clicking again can. A click that was only slow is harmless to
    repeat: the dialog is modal, so a second click goes to the main window it
    blocks. Qt has also lost the first paint of a window it had just mapped
    (seen with OBS's Tools menu and our automation dialog, with and without
    the plug-in): such a dialog stays blank however long one waits, so it is
    closed with Escape and opened again, as a person would."""
    found = {}

    def settings_button():
        obs.screenshot(artifacts / "dock.png")
        # The button sits at the dock's foot, below the part the dock test reads.
        words = words_on_screen(artifacts / "dock.png", (DOCK_AREA[0], DOCK_AREA[1], DOCK_AREA[2], 1080))
        found["words"] = [w for w, _, _ in words]
        hits = [(x, y) for w, x, y in words if squeeze(w).startswith(squeeze("Settings"))]
        return hits[0] if hits else None

    def painted(window):
        area = x_window_area(obs.display, window)
        if area is None:
            return False
        obs.screenshot(artifacts / "setup-opening.png")
        found["dialog"] = [w for w, _, _ in words_on_screen(artifacts / "setup-opening.png", area)]
        return any(squeeze(w).startswith(squeeze(SETUP_PAINTED)) for w in found["dialog"])

    deadline = time.monotonic() + SCREEN_TIMEOUT
    clicks = []
    blank = 0
    while True:
        try:
            x, y = wait_for(settings_button, max(1.0, deadline - time.monotonic()), interval=0.5,
                            what="the Settings button")
        except TimeoutError as error:
            raise AssertionError(f"{error}; OCR read: {found.get('words')!r}") from None
        xdotool(obs, "mousemove", str(int(x)), str(int(y)), "click", "1")
        clicks.append((int(x), int(y)))
        try:
            window = wait_for(lambda: setup_window(obs), CLICK_ANSWER_TIMEOUT, interval=0.25,
                              what="the setup dialog's window")
        except TimeoutError:
            if time.monotonic() > deadline:
                raise AssertionError(f"no setup dialog after clicks on Settings at {clicks}; "
                                     f"OCR read last: {found.get('words')!r}") from None
            continue
        x_window_raise(obs.display, window)
        try:
            wait_for(lambda: painted(window), PAINT_TIMEOUT, interval=0.5, what="the setup dialog to be painted")
            return window
        except TimeoutError:
            blank += 1
            if blank == tries:
                raise AssertionError(f"the setup dialog stayed blank {tries} times; OCR read in it last: "
                                     f"{found.get('dialog')!r}") from None
        # A blank dialog: closed, and opened again with a fresh deadline for the click.
        xdotool(obs, "windowfocus", window)
        xdotool(obs, "key", "Escape")
        wait_for(lambda: setup_window(obs) is None, CLICK_ANSWER_TIMEOUT, interval=0.25,
                 what="the blank setup dialog to close")
        deadline = time.monotonic() + SCREEN_TIMEOUT


def wait_until_screen_says(obs, shot, text, what, unless=lambda: False, before=lambda: None):
    """Reads the screen until it shows text, or unless() holds; before() runs
    ahead of each read."""
    seen = {}

    def says_it():
        if unless():
            return True
        before()
        obs.screenshot(shot)
        seen["text"] = " ".join(w for w, _, _ in words_on_screen(shot, (0, 0, 1920, 1080)))
        return squeeze(text) in squeeze(seen["text"])

    try:
        wait_for(says_it, SCREEN_TIMEOUT, interval=0.5, what=what)
    except TimeoutError as error:
        raise AssertionError(f"{error}; OCR read: {seen.get('text')!r}") from None


class Recorder:
    """An HTTP listener on a loopback address that answers 404 to everything
    and keeps (method, path, Authorization) of each request."""

    def __init__(self, address, port):
        requests = self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append((self.command, self.path, self.headers.get("Authorization", "")))
                self.send_error(404)

            do_POST = do_GET

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer((address, port), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


def test_dialog_checks_its_link_in_real_obs(obs, simulator, artifacts):
    start_with_the_dock_shown(obs, simulator)
    open_setup(obs, artifacts)
    # The dialog opens with the link in use and checks it at once.
    wait_until_screen_says(obs, artifacts / "setup-dialog.png", "Works:", "the dialog to say the link works")

    xdotool(obs, "key", "Escape")
    obs.stop()
    log = obs.log_text()
    assert "Number of memory leaks: 0" in log
    assert simulator.key not in log


def test_a_host_typed_letter_by_letter_never_gets_the_stored_key(obs, simulator, artifacts):
    # The name the operator types is the second loopback host's, at the port
    # the stored key was saved with; OBS resolves it from a hosts file of its
    # own, and no name it meets on the way leaves this machine.
    obs.names = {"qel-show.lan": "127.0.0.2"}
    with Recorder("127.0.0.2", simulator.port) as second:
        start_with_the_dock_shown(obs, simulator)
        open_setup(obs, artifacts)
        wait_until_screen_says(obs, artifacts / "opened.png", "Works:", "the dialog to check the stored link")

        # From the link field to the host field, whose text Tab selects; each
        # character then stands for longer than the check's pause.
        xdotool(obs, "key", "Tab")
        xdotool(obs, "type", "--delay", "700", "qel-show.lan")
        wait_until_screen_says(obs, artifacts / "typed-host.png", "key for this address",
                               "the dialog to ask for this address's key", unless=lambda: second.requests)
        assert second.requests == []

        # A key of the operator's own, typed here, goes to the host they typed.
        xdotool(obs, "key", "Tab", "Tab")
        xdotool(obs, "type", "--delay", "50", "typed-e2e-key")
        try:
            wait_for(lambda: ("GET", "/api/state", "Bearer typed-e2e-key") in second.requests, 20,
                     what="the check with the typed key at the second host")
        except TimeoutError as error:
            raise AssertionError(f"{error}; it got: {second.requests!r}") from None
        # Pauses while typing may have sent what stood then: only ever the typed key, as far as typed.
        for method, path, authorization in second.requests:
            assert authorization.startswith("Bearer "), (method, path, authorization)
            assert "typed-e2e-key".startswith(authorization[len("Bearer "):]), (method, path, authorization)

        xdotool(obs, "key", "Escape")
        obs.stop()
    log = obs.log_text()
    assert "Number of memory leaks: 0" in log
    assert simulator.key not in log
    assert "typed-e2e-key" not in log
