# SPDX-License-Identifier: GPL-2.0-or-later
"""The qel_timer source drawn by real OBS, in the colour of each clock phase."""

import base64
import io
import re
import time
from collections import Counter

from PIL import Image

from obsharness import LOADED_LINE, HarnessError, wait_for
from test_dock import ocr, squeeze

NORMAL = (0xF3, 0xF4, 0xF6)
# remaining ms: (phase, colour of the default settings). The demo show starts
# in the normal phase, so that one comes last, after a change of colour; it
# is over an hour long so that its text is wider than the placeholder's.
PHASES = {
    30_000: ("warning", (0xE0, 0xA4, 0x3A)),
    5_000: ("critical", (0xDC, 0x5B, 0x52)),
    -5_000: ("over", (0xFF, 0x3B, 0x30)),
    4_000_000: ("normal", NORMAL),
}


def dominant_colour(obs, name):
    """The commonest colour of the source's opaque pixels (the drawn text)."""
    try:
        shot = obs.request("GetSourceScreenshot", {"sourceName": name, "imageFormat": "png"})
    except HarnessError:
        return None, None  # nothing to render yet: the text has no size before its first frame
    data = base64.b64decode(shot["imageData"].split(",", 1)[1])
    image = Image.open(io.BytesIO(data)).convert("RGBA")
    pixels = image.get_flattened_data() if hasattr(image, "get_flattened_data") else image.getdata()
    counts = Counter((r, g, b) for r, g, b, a in pixels if a > 250)
    return (counts.most_common(1)[0][0] if counts else None), image


def close(colour, expected, tolerance=6):
    return colour is not None and all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def start_with_input(obs, simulator, name, kind, settings):
    """Starts OBS linked to the simulator and adds one input of the plug-in's
    kind, which OBS must list, to the current scene."""
    obs.write_link(host="127.0.0.1", port=simulator.port, key=simulator.key)
    obs.start()
    obs.wait_for_log(LOADED_LINE)
    kinds = obs.request("GetInputKindList", {"unversioned": True})["inputKinds"]
    assert kind in kinds
    scene = obs.request("GetCurrentProgramScene")["currentProgramSceneName"]
    obs.request("CreateInput", {"sceneName": scene, "inputName": name, "inputKind": kind,
                                "inputSettings": settings})


def test_timer_source_shows_each_phase_in_its_colour(obs, simulator, artifacts):
    start_with_input(obs, simulator, "Show clock", "qel_timer", {})
    settings = obs.request("GetInputSettings", {"inputName": "Show clock"})
    assert settings["inputKind"] == "qel_timer"

    for remaining, (phase, colour) in PHASES.items():
        simulator.clock(remainingMs=remaining, running=False, warningAtMs=60_000, criticalAtMs=10_000)
        seen = {}

        def drawn_in_phase_colour():
            seen["colour"], seen["image"] = dominant_colour(obs, "Show clock")
            return close(seen["colour"], colour)

        wait_for(drawn_in_phase_colour, 10, interval=0.3, what=f"the {phase} colour, last seen {seen}")
        seen["image"].save(artifacts / f"{phase}.png")

    # The service gone: the placeholder "--:--", narrower than "1:06:40", in the normal colour.
    clock_width = seen["image"].width
    simulator.stop()
    seen = {}

    def placeholder_in_normal_colour():
        seen["colour"], seen["image"] = dominant_colour(obs, "Show clock")
        return close(seen["colour"], NORMAL) and seen["image"].width < clock_width - 40

    wait_for(placeholder_in_normal_colour, 10, interval=0.3, what=f"the placeholder, last seen {seen}")
    seen["image"].save(artifacts / "unreachable.png")
    obs.stop()
    assert "Number of memory leaks: 0" in obs.log_text()


def read_source(obs, name, path):
    """The text a source draws, by OCR of its own screenshot; None before it has a size."""
    try:
        shot = obs.request("GetSourceScreenshot", {"sourceName": name, "imageFormat": "png"})
    except HarnessError:
        return None
    data = base64.b64decode(shot["imageData"].split(",", 1)[1])
    image = Image.open(io.BytesIO(data)).convert("RGBA")
    # Light text on black with a margin, as OCR likes it.
    canvas = Image.new("RGBA", (image.width + 40, image.height + 40), (0, 0, 0, 255))
    canvas.alpha_composite(image, (20, 20))
    canvas.convert("RGB").save(path)
    return ocr(path, (0, 0, canvas.width, canvas.height), "--psm", "6").strip()


def wait_until_source_shows(obs, name, text, path, timeout=20):
    seen = {}

    def shows():
        seen["text"] = read_source(obs, name, path)
        return seen["text"] is not None and squeeze(text) in squeeze(seen["text"])

    try:
        wait_for(shows, timeout, interval=0.5, what=f"{name} to show {text!r}")
    except TimeoutError as error:
        raise AssertionError(f"{error}; OCR read: {seen.get('text')!r}") from None


# Each source: its settings, then what it shows at 1:15:30 and at 4:05 on a
# paused clock. The first three make up the scene the README shows.
SOURCES = {
    "Clock and next": ({"show": "time_next", "time_format": "minutes"}, "75:30 Keynote", "04:05 Keynote"),
    "Over under": ({"show": "over_under"}, "2 min behind", "2 min behind"),
    "Message": ({"show": "message"}, "Wrap up now", "Wrap up now"),
    "Next": ({"show": "next"}, "Keynote", "Keynote"),
    "Always hours": ({"show": "time", "time_format": "hms"}, "1:15:30", "0:04:05"),
    "Whole minutes": ({"show": "time", "time_format": "rounded"}, "76 min", "5 min"),
    "Stand by": ({"show": "time", "placeholder": "Stand by"}, "1:15:30", "04:05"),
}
SCENE_LAYOUT = {"Clock and next": (80, 60), "Over under": (1180, 90), "Message": (80, 820)}


def add_timer_sources(obs, scene, layout, names=()):
    """A dark backdrop and a QEL Timer source for each of SOURCES in layout
    (name: position), shown there, and for each further one of names, hidden."""
    video = obs.request("GetVideoSettings")
    obs.request("CreateInput", {"sceneName": scene, "inputName": "Backdrop", "inputKind": "color_source_v3",
                                "inputSettings": {"color": 0xFF3A2A1E, "width": video["baseWidth"],
                                                  "height": video["baseHeight"]}})
    for name in list(layout) + [n for n in names if n not in layout]:
        size = 110 if name == "Clock and next" else 56
        item = obs.request("CreateInput", {
            "sceneName": scene, "inputName": name, "inputKind": "qel_timer",
            "inputSettings": {**SOURCES[name][0], "font": {"face": "DejaVu Sans", "style": "Bold", "size": size,
                                                           "flags": 1}}})["sceneItemId"]
        x, y = layout.get(name, (0, 0))
        obs.request("SetSceneItemTransform", {"sceneName": scene, "sceneItemId": item,
                                              "sceneItemTransform": {"positionX": x, "positionY": y}})
        obs.request("SetSceneItemEnabled", {"sceneName": scene, "sceneItemId": item,
                                            "sceneItemEnabled": name in layout})


def test_timer_source_modes_and_formats_in_real_obs(obs, simulator, artifacts):
    obs.write_link(host="127.0.0.1", port=simulator.port, key=simulator.key)
    obs.start()
    obs.wait_for_log(LOADED_LINE)
    simulator.post("/_sim/segments", [{"id": "s1", "title": "Welcome", "live": True},
                                      {"id": "s2", "title": "Keynote"}, {"id": "s3", "title": "Closing"}])
    simulator.post("/_sim/overunder", {"text": "2 min behind"})
    simulator.clock(remainingMs=4_530_000, running=False, warningAtMs=60_000, criticalAtMs=10_000)

    scene = obs.request("GetCurrentProgramScene")["currentProgramSceneName"]
    add_timer_sources(obs, scene, SCENE_LAYOUT, SOURCES)

    # The newest message shows: the one sent last.
    assert obs.vendor_request("SendMessage", {"text": "Doors open"})["queued"] is True
    wait_until_source_shows(obs, "Message", "Doors open", artifacts / "first-message.png")
    assert obs.vendor_request("SendMessage", {"text": "Wrap up now"})["queued"] is True
    for name, (_, long_clock, _) in SOURCES.items():
        wait_until_source_shows(obs, name, long_clock, artifacts / f"{name}-long.png")
    shot = obs.request("GetSourceScreenshot", {"sourceName": scene, "imageFormat": "png", "imageWidth": 1280})
    (artifacts / "scene.png").write_bytes(base64.b64decode(shot["imageData"].split(",", 1)[1]))

    simulator.clock(remainingMs=245_000, running=False)
    for name, (_, _, short_clock) in SOURCES.items():
        wait_until_source_shows(obs, name, short_clock, artifacts / f"{name}-short.png")

    # The service gone: the clock shows its placeholder, the texts nothing.
    simulator.stop()
    wait_until_source_shows(obs, "Stand by", "Stand by", artifacts / "stand-by.png")
    for name in ("Next", "Over under", "Message"):
        wait_for(lambda: read_source(obs, name, artifacts / f"{name}-gone.png") in (None, ""), 20,
                 interval=0.5, what=f"{name} to show nothing")
    obs.stop()
    assert "Number of memory leaks: 0" in obs.log_text()


def read_source_at(obs, name, path):
    """read_source, with the wall clock just before and just after the screenshot."""
    before = time.time()
    try:
        shot = obs.request("GetSourceScreenshot", {"sourceName": name, "imageFormat": "png"})
    except HarnessError:
        return None, before, time.time()
    after = time.time()
    data = base64.b64decode(shot["imageData"].split(",", 1)[1])
    image = Image.open(io.BytesIO(data)).convert("RGBA")
    canvas = Image.new("RGBA", (image.width + 40, image.height + 40), (0, 0, 0, 255))
    canvas.alpha_composite(image, (20, 20))
    canvas.convert("RGB").save(path)
    return ocr(path, (0, 0, canvas.width, canvas.height), "--psm", "7").strip(), before, after


def seconds_of_day(epoch):
    local = time.localtime(epoch)
    return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec + (epoch % 1)


def read_time_of_day(obs, name, path):
    """The h:mm:ss a source shows as seconds of the day, with the wall clock
    around its screenshot; waits until OCR reads a time at all."""
    seen = {}

    def reads_a_time():
        seen["text"], seen["before"], seen["after"] = read_source_at(obs, name, path)
        seen["match"] = re.search(r"(\d{1,2})[:.](\d{2})[:.](\d{2})", seen["text"] or "")
        return seen["match"] is not None
    wait_for(reads_a_time, 30, interval=0.5, what=f"{name} to show a time of day, last read {seen.get('text')!r}")
    h, m, s = (int(g) for g in seen["match"].groups())
    return h * 3600 + m * 60 + s, seen["before"], seen["after"]


def off_by(shown, earliest, latest):
    """How far seconds of the day shown lie outside [earliest, latest], across midnight too."""
    def distance(a, b):
        d = abs(a - b) % 86400
        return min(d, 86400 - d)
    if earliest <= shown <= latest:
        return 0
    return min(distance(shown, earliest), distance(shown, latest))


def test_timer_source_time_of_day_ends_at_and_rundown_in_real_obs(obs, simulator, artifacts):
    simulator.post("/_sim/segments", [{"id": "s1", "title": "Welcome", "live": True},
                                      {"id": "s2", "title": "Keynote"}, {"id": "s3", "title": "Closing"},
                                      {"id": "s4", "title": "Credits"}])
    simulator.clock(remainingMs=754_000, running=True, warningAtMs=60_000, criticalAtMs=10_000)
    obs.write_link(host="127.0.0.1", port=simulator.port, key=simulator.key)
    obs.start()
    obs.wait_for_log(LOADED_LINE)
    scene = obs.request("GetCurrentProgramScene")["currentProgramSceneName"]
    font = {"face": "DejaVu Sans", "style": "Bold", "size": 56, "flags": 1}
    for name, settings in {"Time of day": {"show": "time_of_day"}, "Ends at": {"show": "ends_at"},
                           "Rundown": {"show": "rundown", "rundown_lines": 3}}.items():
        obs.request("CreateInput", {"sceneName": scene, "inputName": name, "inputKind": "qel_timer",
                                    "inputSettings": {**settings, "font": font}})

    shown, before, after = read_time_of_day(obs, "Time of day", artifacts / "time-of-day.png")
    assert off_by(shown, seconds_of_day(before), seconds_of_day(after)) <= 2, (shown, before, after)

    # Ends at: now + remaining, the same moment whenever it is read while the clock runs.
    shown, before, after = read_time_of_day(obs, "Ends at", artifacts / "ends-at.png")
    remaining = simulator.get("/_sim/state")["live"]["remainingMs"] / 1000
    end = time.time() + remaining
    assert off_by(shown, seconds_of_day(end), seconds_of_day(end)) <= 2, (shown, end)

    # The live segment and the ones after it, three lines at most.
    seen = {}

    def lists_the_rundown():
        seen["text"] = read_source(obs, "Rundown", artifacts / "rundown.png")
        return seen["text"] is not None and squeeze("Welcome Keynote Closing") in squeeze(seen["text"])
    wait_for(lists_the_rundown, 30, interval=0.5, what=f"the rundown, last read {seen}")
    assert "credits" not in seen["text"].lower()
    obs.stop()
    assert "Number of memory leaks: 0" in obs.log_text()
