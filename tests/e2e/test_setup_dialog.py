"""The setup dialog inside real OBS: opened from the dock, it checks the link
it holds against the service before anything is saved, in OBS's own texts."""

import subprocess

from obsharness import wait_for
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
                   timeout=10)


def test_dialog_checks_its_link_in_real_obs(obs, simulator, artifacts):
    start_with_the_dock_shown(obs, simulator)

    # The dock's Settings button, found by its text, and clicked like a person would.
    found = {}

    def settings_button():
        obs.screenshot(artifacts / "dock.png")
        # The button sits at the dock's foot, below the part the dock test reads.
        words = words_on_screen(artifacts / "dock.png", (DOCK_AREA[0], DOCK_AREA[1], DOCK_AREA[2], 1080))
        found["words"] = [w for w, _, _ in words]
        hits = [(x, y) for w, x, y in words if squeeze(w).startswith(squeeze("Settings"))]
        return hits[0] if hits else None

    try:
        x, y = wait_for(settings_button, 20, interval=0.5, what="the Settings button")
    except TimeoutError as error:
        raise AssertionError(f"{error}; OCR read: {found.get('words')!r}") from None
    xdotool(obs, "mousemove", str(int(x)), str(int(y)), "click", "1")

    # The dialog opens with the link in use and checks it at once.
    shot = artifacts / "setup-dialog.png"
    seen = {}

    def reports_it_works():
        obs.screenshot(shot)
        seen["text"] = " ".join(w for w, _, _ in words_on_screen(shot, (0, 0, 1920, 1080)))
        return "works:" in seen["text"].lower()

    try:
        wait_for(reports_it_works, 20, interval=0.5, what="the dialog to say the link works")
    except TimeoutError as error:
        raise AssertionError(f"{error}; OCR read: {seen.get('text')!r}") from None

    xdotool(obs, "key", "Escape")
    obs.stop()
    log = obs.log_text()
    assert "Number of memory leaks: 0" in log
    assert simulator.key not in log
