# SPDX-License-Identifier: GPL-2.0-or-later
"""The dock inside real OBS, read off the screen: its status line through an
outage, a refused key, a forbidden key with the service's own text, and the
recovery; what it shows an operator during a show."""

import json
import re
import urllib.request

from PIL import Image, ImageOps

from obsharness import LOADED_LINE, PLUGIN, tesseract, wait_for


# OBS's main window opens at 0,0, 1280 wide; the harness docks ours on its right.
DOCK_AREA = (820, 30, 1300, 400)
# The whole height of the dock, down to the lists under the controls.
WHOLE_DOCK = (820, 30, 1300, 800)


OCR_SCALE = 3


def ocr(path, area, *extra):
    """tesseract's output for area of the screenshot at path."""
    with Image.open(path) as shot:
        crop = shot.convert("L").crop(area)
    # Light text on OBS's dark theme: inverted, enlarged and thresholded it
    # reads as well as print.
    crop = ImageOps.invert(crop).resize((crop.width * OCR_SCALE, crop.height * OCR_SCALE), Image.LANCZOS)
    crop = crop.point(lambda v: 255 if v > 170 else 0)
    prepared = path.with_suffix(".ocr.png")
    crop.save(prepared)
    return tesseract(prepared, "--psm", "11", *extra)


def read_screen(obs, path, area=DOCK_AREA):
    """The text in the dock's part of the screen, by OCR."""
    obs.screenshot(path)
    return ocr(path, area)


def squeeze(text):
    """text as OCR and a test can agree on: lower case, letters and digits
    only, and l, i and 1, which OCR mixes up in OBS's font, as one."""
    return re.sub(r"[^a-z0-9]", "", text.lower()).translate(str.maketrans("i1", "ll"))


def wait_until_dock_shows(obs, path, texts, timeout=60, area=DOCK_AREA):
    """Reads the dock until all of texts are on it; fails with what OCR read last."""
    seen = {}

    def shows_all():
        seen["text"] = read_screen(obs, path, area)
        return all(squeeze(text) in squeeze(seen["text"]) for text in texts)

    try:
        wait_for(shows_all, timeout, interval=0.5, what=f"the dock to show {texts}")
    except TimeoutError as error:
        raise AssertionError(f"{error}; OCR read: {seen.get('text')!r}") from None


def start_with_the_dock_shown(obs, simulator):
    """Starts OBS linked to the simulator with the dock on screen (OBS shows a
    plug-in's dock only from the window state of an earlier run)."""
    obs.write_link(host="127.0.0.1", port=simulator.port, key=simulator.key)
    obs.start()
    obs.wait_for_log(LOADED_LINE)
    obs.stop()
    obs.show_dock(PLUGIN)
    obs.start()


def test_status_line_follows_the_service(obs, simulator, artifacts):
    start_with_the_dock_shown(obs, simulator)

    stages = [
        ("connected", None, f"Connected to 127.0.0.1:{simulator.port}"),
        ("outage", {"mode": "hang"}, f"Cannot reach QEL at 127.0.0.1:{simulator.port}."),
        ("refused", {"mode": "status", "status": 401, "body": ""}, "The key was not accepted."),
        ("forbidden", {"mode": "status", "status": 403, "body": '{"error":"Viewers may only watch."}'},
         "Viewers may only watch."),
        ("recovered", {"mode": "none"}, f"Connected to 127.0.0.1:{simulator.port}"),
    ]
    for name, fault, expected in stages:
        if fault:
            simulator.fault(**fault)
        wait_until_dock_shows(obs, artifacts / f"{name}.png", [expected])
    obs.stop()
    assert "Number of memory leaks: 0" in obs.log_text()


def test_dock_speaks_german_when_obs_does(obs, simulator, artifacts):
    obs.set_language("de-DE")
    start_with_the_dock_shown(obs, simulator)

    # The status line and buttons that only our dock shows (OBS's own
    # controls say "Einstellungen" too); words without umlauts, which the
    # English OCR model reads reliably.
    german = ["Verbunden mit 127.0.0.1", "Weiter", "Blinken", "Senden", "Ausblenden"]
    english = ["Connected to", "Previous", "Flash", "Clear", "Settings"]
    seen = {}

    def shows_german():
        seen["text"] = read_screen(obs, artifacts / "german.png")
        return all(squeeze(word) in squeeze(seen["text"]) for word in german)

    try:
        wait_for(shows_german, 15, interval=0.5, what="the dock to show its German texts")
    except TimeoutError as error:
        raise AssertionError(f"{error}; OCR read: {seen.get('text')!r}") from None
    assert [word for word in english if squeeze(word) in squeeze(seen["text"])] == []
    obs.stop()
    assert "Number of memory leaks: 0" in obs.log_text()


def put_on_stage(simulator, text):
    """Shows a message on stage as the service's own operator page would."""
    request = urllib.request.Request(f"{simulator.url}/api/message", data=json.dumps({"args": {"text": text}}).encode(),
                                     method="POST", headers={"Content-Type": "application/json",
                                                             "Authorization": f"Bearer {simulator.key}"})
    with urllib.request.urlopen(request, timeout=10) as reply:
        assert reply.status == 200


# A refusal in the service's own words, long enough to wrap over several
# lines of the status at the dock's first width.
LONG_REFUSAL = ["Viewers may only watch.", "Ask the producer of this show", "for a second operator link",
                "and paste it into Settings", "to take the controls from here."]


def test_the_dock_tells_an_operator_what_is_on(obs, simulator, artifacts):
    obs.write_link(host="127.0.0.1", port=simulator.port, key=simulator.key)
    obs.start()
    obs.wait_for_log(LOADED_LINE)
    obs.stop()
    obs.show_dock(PLUGIN)
    simulator.fault(mode="status", status=403, body=json.dumps({"error": " ".join(LONG_REFUSAL)}))
    obs.start()

    # Freshly shown, the whole status reads, every line of it, and the
    # controls under it are still in sight.
    wait_until_dock_shows(obs, artifacts / "status.png", LONG_REFUSAL + ["Previous", "Flash"])
    simulator.fault(mode="none")
    wait_until_dock_shows(obs, artifacts / "connected.png", [f"Connected to 127.0.0.1:{simulator.port}"])

    # A held clock says so under its digits.
    simulator.clock(remainingMs=90_000, running=False)
    wait_until_dock_shows(obs, artifacts / "paused.png", ["01:30", "Paused"])

    # A message on stage is listed, with its own Hide.
    put_on_stage(simulator, "Wrap up please")
    wait_until_dock_shows(obs, artifacts / "message.png", ["On stage (1)", "Wrap up please", "Hide"],
                          area=WHOLE_DOCK)
    obs.stop()
    assert "Number of memory leaks: 0" in obs.log_text()
