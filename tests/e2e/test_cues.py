# SPDX-License-Identifier: GPL-2.0-or-later
"""Cues in real OBS with the simulator, set through SetAutomation: at the
warning phase a hidden graphic shows, at zero a chime plays from its start,
and nothing fires on arming, after an outage, while following is off, or
when OBS starts again with the clock in the cue's phase."""

import json
import struct
import wave

from obsharness import LOADED_LINE, VENDOR_EVENTS, assert_clean_exit, wait_for
from test_automation import (SWITCH_BOUND, await_polls, collection_file, fired, set_rules, settle_events,
                             start_with_scenes)

# obs-websocket's event subscription for media inputs' events.
MEDIA_EVENTS = 1 << 8

CUES = [{"when": "warning", "segmentId": "", "action": "show", "scene": "", "source": "Wrap up"},
        {"when": "over", "segmentId": "s1", "action": "restart", "scene": "", "source": "Chime"}]


def write_chime(path, seconds=0.3, rate=8000):
    """A short tone: media that OBS's own media source plays."""
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(b"".join(struct.pack("<h", 2000 if (i // 20) % 2 else -2000)
                                 for i in range(int(seconds * rate))))


def wrap_up_shown(obs, item):
    return obs.request("GetSceneItemEnabled", {"sceneName": "Camera", "sceneItemId": item})["sceneItemEnabled"]


def chime_started(listener):
    return [e for e in listener.events
            if len(e) == 2 and e[0] == "MediaInputPlaybackStarted" and e[1].get("inputName") == "Chime"]


def into_warning(simulator, remaining_ms):
    """Out of warning, then back to remaining_ms, each seen by the plug-in."""
    simulator.clock(remainingMs=120000, running=True)
    await_polls(simulator)
    simulator.clock(remainingMs=remaining_ms, running=True)


def chime_starts(listener):
    listener.collect_events(0.2)
    return len(chime_started(listener))


def test_cues_show_a_graphic_at_warning_and_restart_a_chime_at_zero(obs, simulator, tmp_path):
    start_with_scenes(obs, simulator)
    item = obs.request("CreateInput", {"sceneName": "Camera", "inputName": "Wrap up",
                                       "inputKind": "color_source_v3", "inputSettings": {}})["sceneItemId"]
    obs.request("SetSceneItemEnabled", {"sceneName": "Camera", "sceneItemId": item, "sceneItemEnabled": False})
    chime = tmp_path / "chime.wav"
    write_chime(chime)
    obs.request("CreateInput", {"sceneName": "Camera", "inputName": "Chime", "inputKind": "ffmpeg_source",
                                "inputSettings": {"is_local_file": True, "local_file": str(chime),
                                                  "restart_on_activate": False, "close_when_inactive": False}})
    # A media source plays only where it is shown: the chime is on air.
    obs.request("SetCurrentProgramScene", {"sceneName": "Camera"})
    listener = obs.connect(event_subscriptions=VENDOR_EVENTS | MEDIA_EVENTS)

    # In warning already as the cues come, armed: that is no change seen live.
    simulator.clock(remainingMs=50000, running=True)
    await_polls(simulator)
    answer = set_rules(obs, enabled=True, cues=CUES)
    assert answer["cues"] == CUES
    assert obs.vendor_request("GetAutomation")["cues"] == CUES
    await_polls(simulator, 3)
    assert not wrap_up_shown(obs, item)

    # Into warning while the service is away: the first state after it is
    # where the show is.
    simulator.clock(remainingMs=120000, running=True)
    await_polls(simulator)
    simulator.fault("status", status=503, body="")
    wait_for(lambda: not obs.vendor_request("GetState")["connected"], 15, what="the outage to show")
    simulator.clock(remainingMs=55000, running=True)
    simulator.fault("none")
    wait_for(lambda: obs.vendor_request("GetState")["connected"], 15, what="the service back")
    await_polls(simulator, 3)
    assert not wrap_up_shown(obs, item)

    # Following off: out of warning and into it again fires nothing.
    set_rules(obs, enabled=False)
    into_warning(simulator, 59000)
    await_polls(simulator, 3)
    assert not wrap_up_shown(obs, item)

    # On again, and the clock enters warning: the graphic shows, once.
    set_rules(obs, enabled=True)
    into_warning(simulator, 61000)
    wait_for(lambda: wrap_up_shown(obs, item), SWITCH_BOUND, interval=0.1, what="Wrap up to show")

    # Zero: the chime plays from its start.
    played = chime_starts(listener)
    simulator.clock(remainingMs=1500, running=True)
    wait_for(lambda: chime_starts(listener) > played, SWITCH_BOUND + 5, what="the chime to start")
    settle_events(listener, simulator, lambda: len(fired(listener)) >= 2, "the events of both cues")
    assert fired(listener) == [{"reason": "cue", "segmentId": "s1", "scene": "", "cue": CUES[0]},
                               {"reason": "cue", "segmentId": "s1", "scene": "", "cue": CUES[1]}]
    listener.close()
    obs.request("SetSceneItemEnabled", {"sceneName": "Camera", "sceneItemId": item, "sceneItemEnabled": False})

    obs.stop()
    assert_clean_exit(obs)
    log = obs.log_text()
    assert log.count('[qel-for-obs] warning in "Welcome" (s1): showed "Wrap up" in every scene') == 1
    assert log.count('[qel-for-obs] over in "Welcome" (s1): restarted "Chime"') == 1
    assert "[qel-for-obs] warning in" not in log.replace(
        '[qel-for-obs] warning in "Welcome" (s1): showed "Wrap up" in every scene', "")

    # Saved with the collection, by name and id; OBS started again while the
    # clock is in warning: nothing fires at start.
    saved = json.loads(collection_file(obs).read_text())["modules"]["qel.automation"]
    assert [(c["when"], c["source"]) for c in saved["cues"]] == [("warning", "Wrap up"), ("over", "Chime")]
    assert all(c["sourceUuid"] for c in saved["cues"])
    # Held still, so that however long OBS takes to start it finds the warning.
    simulator.clock(remainingMs=50000, running=False)
    obs.start()
    obs.wait_for_log(LOADED_LINE)
    assert obs.vendor_request("GetAutomation")["cues"] == CUES
    wait_for(lambda: obs.vendor_request("GetState")["connected"], 15, what="the service")
    await_polls(simulator, 3)
    assert not wrap_up_shown(obs, item)
    obs.stop()
    assert_clean_exit(obs)
    assert "[qel-for-obs] warning in" not in obs.log_text()
