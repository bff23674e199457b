# SPDX-License-Identifier: GPL-2.0-or-later
"""The qel_progress bar drawn by real OBS, read back from its own screenshots."""

import base64
import io
import time
from collections import Counter

from PIL import Image

from obsharness import HarnessError, wait_for
from test_source import start_with_input

WARNING = (0xE0, 0xA4, 0x3A)
NORMAL = (0xF3, 0xF4, 0xF6)
WIDTH, HEIGHT = 600, 20
LENGTH = 60_000


def bar_image(obs, name):
    try:
        shot = obs.request("GetSourceScreenshot", {"sourceName": name, "imageFormat": "png"})
    except HarnessError:
        return None
    return Image.open(io.BytesIO(base64.b64decode(shot["imageData"].split(",", 1)[1]))).convert("RGBA")


def close(colour, expected, tolerance=6):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def pixels_of(image):
    return list(image.get_flattened_data() if hasattr(image, "get_flattened_data") else image.getdata())


def filled(image, colour):
    """The share of the image's pixels drawn opaque in colour."""
    pixels = pixels_of(image)
    return sum(1 for r, g, b, a in pixels if a > 250 and close((r, g, b), colour)) / len(pixels)


def opaque_colours(image):
    return Counter((r, g, b) for r, g, b, a in pixels_of(image) if a > 250)


def remaining_ms(simulator):
    return simulator.get("/_sim/state")["live"]["remainingMs"]


def measured(obs, simulator, name, colour):
    """The bar's filled share and remaining ÷ length at the moment of its screenshot."""
    before = remaining_ms(simulator)
    image = bar_image(obs, name)
    after = remaining_ms(simulator)
    assert image is not None and image.size == (WIDTH, HEIGHT)
    return filled(image, colour), (before + after) / 2 / LENGTH, image


def test_progress_bar_follows_the_clock_in_real_obs(obs, simulator, artifacts):
    simulator.post("/_sim/segments", [{"id": "s1", "title": "Opening", "live": True, "durationMs": LENGTH},
                                      {"id": "s2", "title": "Interview", "durationMs": LENGTH}])
    start_with_input(obs, simulator, "Bar", "qel_progress", {"width": WIDTH, "height": HEIGHT})
    # Set once OBS is up, so that however long it took to start, the clock's
    # 30 s in the normal phase are all left for what follows.
    simulator.clock(remainingMs=50_000, running=True, warningAtMs=20_000, criticalAtMs=5_000)

    # Connected: the fill appears in the normal colour, then follows the clock.
    seen = {}

    def follows_the_clock():
        if bar_image(obs, "Bar") is None:
            return False
        seen["first"] = measured(obs, simulator, "Bar", NORMAL)
        return abs(seen["first"][0] - seen["first"][1]) <= 0.03
    wait_for(follows_the_clock, 20, interval=0.3, what="the bar's fill to match the clock")
    shares, expected_shares = [], []
    for moment in ("first", "ten seconds later"):
        share, expected, image = seen["first"] if moment == "first" else measured(obs, simulator, "Bar", NORMAL)
        image.save(artifacts / f"normal-{moment.replace(' ', '-')}.png")
        assert abs(share - expected) <= 0.03, f"{moment}: filled {share:.3f}, remaining ÷ length {expected:.3f}"
        shares.append(share)
        expected_shares.append(expected)
        if moment == "first":
            time.sleep(10)
    # Ten seconds (and whatever the screenshots took) of a sixty-second
    # segment: at least a sixth less, as much less as the clock ran down.
    assert shares[0] - shares[1] >= 0.13, shares
    assert abs((shares[0] - shares[1]) - (expected_shares[0] - expected_shares[1])) <= 0.03, (shares, expected_shares)

    # The warning phase: the fill changes colour, and the normal colour is gone.
    simulator.clock(remainingMs=15_000, running=False)
    seen = {}

    def in_warning_colour():
        seen["image"] = bar_image(obs, "Bar")
        return seen["image"] is not None and abs(filled(seen["image"], WARNING) - 0.25) <= 0.03
    wait_for(in_warning_colour, 20, interval=0.3, what="the warning colour over a quarter of the bar")
    share, expected, image = measured(obs, simulator, "Bar", WARNING)
    image.save(artifacts / "warning.png")
    assert abs(share - 0.25) <= 0.03 and abs(expected - 0.25) < 1e-9, share
    assert filled(image, NORMAL) == 0

    # The service gone: background only, no opaque pixel at all.
    simulator.stop()
    wait_for(lambda: bar_image(obs, "Bar") is not None and not opaque_colours(bar_image(obs, "Bar")), 20,
             interval=0.3, what="a bar without fill")
    image = bar_image(obs, "Bar")
    image.save(artifacts / "unreachable.png")
    # The translucent white background is still drawn over the whole width.
    assert all(a > 0 for r, g, b, a in pixels_of(image))
    obs.stop()
    assert "Number of memory leaks: 0" in obs.log_text()


def test_progress_bar_without_a_duration_uses_the_longest_remaining_seen(obs, simulator, artifacts):
    # A segment the service gives no length: seen mid-segment the bar starts
    # full, and +1 min makes it longer.
    simulator.post("/_sim/segments", [{"id": "s1", "title": "Opening", "live": True, "durationMs": 0}])
    simulator.clock(remainingMs=40_000, running=False, warningAtMs=5_000, criticalAtMs=1_000)
    start_with_input(obs, simulator, "Bar", "qel_progress",
                     {"width": WIDTH, "height": HEIGHT, "colour_background": 0})

    def share_is(expected):
        def check():
            image = bar_image(obs, "Bar")
            return image is not None and abs(filled(image, NORMAL) - expected) <= 0.03
        return check
    wait_for(share_is(1.0), 20, interval=0.3, what="a full bar")
    simulator.clock(remainingMs=20_000)
    wait_for(share_is(0.5), 20, interval=0.3, what="half of the longest remaining seen")
    assert obs.vendor_request("AdjustTime", {"deltaMs": 60_000}) is not None
    # 80 s left, more than the 40 s seen so far: full again.
    wait_for(share_is(1.0), 20, interval=0.3, what="a full bar after +1 min")
    assert remaining_ms(simulator) == 80_000
    simulator.clock(remainingMs=40_000)
    wait_for(share_is(0.5), 20, interval=0.3, what="half of the lengthened bar")
    bar_image(obs, "Bar").save(artifacts / "lengthened.png")
    obs.stop()
    assert "Number of memory leaks: 0" in obs.log_text()


def test_progress_bar_looks_as_two_colour_sources_side_by_side(obs, simulator, artifacts):
    # The bar is one sprite of its own effect; what it draws must be what OBS's
    # colour sources draw as the fill and the translucent background beside
    # it, to the pixel: the same columns, the same blending in linear light.
    simulator.post("/_sim/segments", [{"id": "s1", "title": "Opening", "live": True, "durationMs": LENGTH}])
    simulator.clock(remainingMs=15_000, running=False, warningAtMs=20_000, criticalAtMs=5_000)
    obs.write_link(host="127.0.0.1", port=simulator.port, key=simulator.key)
    obs.start()
    scene = "Look"
    obs.request("CreateScene", {"sceneName": scene})

    def add(name, kind, settings, y, x=0):
        item = obs.request("CreateInput", {"sceneName": scene, "inputName": name, "inputKind": kind,
                                           "inputSettings": settings})["sceneItemId"]
        obs.request("SetSceneItemTransform", {"sceneName": scene, "sceneItemId": item,
                                              "sceneItemTransform": {"positionX": x, "positionY": y}})
        return item

    add("Bar", "qel_progress", {"width": WIDTH, "height": HEIGHT}, 0)
    add("Fill", "color_source_v3", {"width": 150, "height": HEIGHT, "color": 0xFF3AA4E0}, 40)
    rest = add("Rest", "color_source_v3", {"width": WIDTH - 150, "height": HEIGHT, "color": 0x40FFFFFF}, 40, 150)

    def rows(image, top):
        return pixels_of(image.crop((0, top, WIDTH, top + HEIGHT)))

    # (what the bar shows, the reference's fill width and colour, whether its background shows)
    cases = [("a quarter left, in warning", 150, 0xFF3AA4E0, True),
             ("full, in the normal colour", WIDTH, 0xFFF6F4F3, False)]
    for label, width, colour, rest_shown in cases:
        obs.request("SetInputSettings", {"inputName": "Fill", "inputSettings": {"width": width, "color": colour}})
        obs.request("SetSceneItemEnabled", {"sceneName": scene, "sceneItemId": rest, "sceneItemEnabled": rest_shown})
        seen = {}

        def same_as_reference():
            image = bar_image(obs, scene)
            if image is None:
                return False
            seen["image"] = image
            bar, reference = rows(image, 0), rows(image, 40)
            seen["worst"] = max(max(abs(a - b) for a, b in zip(p, q)) for p, q in zip(bar, reference))
            return seen["worst"] <= 1

        if label.startswith("full"):
            simulator.clock(remainingMs=LENGTH, running=False)
        try:
            wait_for(same_as_reference, 20, interval=0.3, what=label)
        except TimeoutError:
            raise AssertionError(f"{label}: the bar differs from the reference by up to {seen.get('worst')} "
                                 "in a channel") from None
        finally:
            if "image" in seen:
                seen["image"].crop((0, 0, WIDTH, 40 + HEIGHT)).save(artifacts / f"look-{label.split(',')[0]}.png")
    obs.stop()
    assert "Number of memory leaks: 0" in obs.log_text()
