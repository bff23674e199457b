"""The qel_timer source drawn by real OBS, in the colour of each clock phase."""

import base64
import io
from collections import Counter

from PIL import Image

from obsharness import LOADED_LINE, HarnessError, wait_for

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


def test_timer_source_shows_each_phase_in_its_colour(obs, simulator, artifacts):
    obs.write_link(host="127.0.0.1", port=simulator.port, key=simulator.key)
    obs.start()
    obs.wait_for_log(LOADED_LINE)
    kinds = obs.request("GetInputKindList", {"unversioned": True})["inputKinds"]
    assert "qel_timer" in kinds
    scene = obs.request("GetCurrentProgramScene")["currentProgramSceneName"]
    obs.request("CreateInput", {"sceneName": scene, "inputName": "Show clock", "inputKind": "qel_timer",
                                "inputSettings": {}})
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
