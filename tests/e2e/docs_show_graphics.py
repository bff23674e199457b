# SPDX-License-Identifier: GPL-2.0-or-later
"""The README's picture of a scene with the show graphics: the clock and its
segment, a qel_progress bar, the time of day and the rundown, drawn by real
OBS against the simulator and taken with GetSourceScreenshot of the scene.

show_graphics(stage) builds the scene in an OBS already running and linked
to the simulator (stage.obs, stage.simulator) and returns the picture as a
PIL image; `make docs` (tests/e2e/docs_shots.py) registers it.
"""

import base64
import io

from PIL import Image

import obsharness

FONT = {"face": "DejaVu Sans", "style": "Bold", "flags": 1}
RUNDOWN = [
    {"id": "s1", "title": "Welcome", "durationMs": 300_000},
    {"id": "s2", "title": "Keynote", "live": True, "durationMs": 1_200_000},
    {"id": "s3", "title": "Panel: Live Production", "durationMs": 900_000},
    {"id": "s4", "title": "Q&A", "durationMs": 600_000},
    {"id": "s5", "title": "Closing", "durationMs": 300_000},
]
SCENE = "Show graphics"
RUNDOWN_FONT = 48


def screenshot(obs, name, width=None):
    request = {"sourceName": name, "imageFormat": "png", **({"imageWidth": width} if width else {})}
    shot = obs.request("GetSourceScreenshot", request)
    return Image.open(io.BytesIO(base64.b64decode(shot["imageData"].split(",", 1)[1])))


def show_graphics(stage):
    """The scene of its own, 1280 wide, once the rundown shows its titles."""
    obs, simulator = stage.obs, stage.simulator
    simulator.post("/_sim/segments", RUNDOWN)
    simulator.clock(remainingMs=467_000, running=True, warningAtMs=120_000, criticalAtMs=30_000)
    # A poll may fall between the two changes: the picture waits for both.
    obsharness.wait_for(lambda: (s := obs.vendor_request("GetState"))["liveTitle"] == "Keynote"
                        and 400_000 < s["remainingMs"] <= 467_000, 30, interval=0.5,
                        what="the plug-in to see the live segment's clock")
    obs.request("CreateScene", {"sceneName": SCENE})
    video = obs.request("GetVideoSettings")
    width, height = video["baseWidth"], video["baseHeight"]
    inputs = [
        ("Backdrop", "color_source_v3", {"color": 0xFF3A2A1E, "width": width, "height": height}, (0, 0)),
        ("Clock", "qel_timer", {"show": "time_title", "font": {**FONT, "size": 120}}, (80, 60)),
        ("Bar", "qel_progress", {"width": width - 160, "height": 28}, (80, 400)),
        ("Time of day", "qel_timer", {"show": "time_of_day", "font": {**FONT, "size": 64}}, (width - 420, 60)),
        ("Rundown", "qel_timer", {"show": "rundown", "rundown_lines": 4, "font": {**FONT, "size": RUNDOWN_FONT}},
         (80, 500)),
    ]
    for name, kind, settings, (x, y) in inputs:
        item = obs.request("CreateInput", {"sceneName": SCENE, "inputName": name, "inputKind": kind,
                                           "inputSettings": settings})["sceneItemId"]
        obs.request("SetSceneItemTransform", {"sceneName": SCENE, "sceneItemId": item,
                                              "sceneItemTransform": {"positionX": x, "positionY": y}})

    def rundown_drawn():
        # The placeholder has a size of its own: wait for the four titles.
        try:
            return screenshot(obs, "Rundown").height > 3 * RUNDOWN_FONT
        except obsharness.HarnessError:
            return False
    obsharness.wait_for(rundown_drawn, 30, interval=0.5, what="the rundown to be drawn")
    return screenshot(obs, SCENE, 1280)

