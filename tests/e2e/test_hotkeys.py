# SPDX-License-Identifier: GPL-2.0-or-later
"""The seven hotkeys inside real OBS: listed, triggered, and their bindings kept."""

import json

from obsharness import LOADED_LINE, wait_for

HOTKEYS = {
    "qel.toggle": "/api/timer/toggle",
    "qel.start": "/api/timer/start",
    "qel.pause": "/api/timer/pause",
    "qel.next": "/api/next",
    "qel.previous": "/api/prev",
    "qel.flash": "/api/flash",
}
# The seventh posts nothing: it switches following the rundown on and off.
FOLLOW = "qel.follow"


def commands(simulator):
    return [r for r in simulator.requests() if r["method"] == "POST"]


def test_each_hotkey_posts_its_command(obs, simulator):
    obs.write_link(host="127.0.0.1", port=simulator.port, key=simulator.key)
    obs.start()
    obs.wait_for_log(LOADED_LINE)
    listed = obs.request("GetHotkeyList")["hotkeys"]
    assert set(HOTKEYS) | {FOLLOW} <= set(listed)

    for name, path in HOTKEYS.items():
        simulator.clear()
        obs.request("TriggerHotkeyByName", {"hotkeyName": name})
        wait_for(lambda: commands(simulator), 5, what=f"the command of {name}")
        posted = commands(simulator)
        assert [(r["path"], r["body"]) for r in posted] == [(path, "{}")], name

    simulator.clear()
    for armed in (True, False):
        obs.request("TriggerHotkeyByName", {"hotkeyName": FOLLOW})
        wait_for(lambda: obs.vendor_request("GetAutomation")["enabled"] is armed, 5, what=f"following {armed}")
    assert commands(simulator) == []
    obs.stop()
    assert "Number of memory leaks: 0" in obs.log_text()


def scene_collection(obs):
    files = sorted((obs.obs_dir / "basic" / "scenes").glob("*.json"))
    assert files, "OBS saved no scene collection"
    return files[0]


def test_a_binding_survives_a_restart(obs):
    obs.start()
    obs.wait_for_log(LOADED_LINE)
    obs.stop()

    # Bind F7 to "qel.flash" in the saved collection, as OBS's settings would.
    # OBS keeps what plug-ins save under "modules".
    path = scene_collection(obs)
    collection = json.loads(path.read_text())
    saved = collection["modules"]
    assert {name: saved.get(name) for name in [*HOTKEYS, FOLLOW]} == {name: [] for name in [*HOTKEYS, FOLLOW]}
    saved["qel.flash"] = [{"key": "OBS_KEY_F7"}]
    path.write_text(json.dumps(collection))

    obs.start()
    obs.wait_for_log(LOADED_LINE)
    obs.stop()
    saved = json.loads(scene_collection(obs).read_text())["modules"]
    assert saved["qel.flash"] == [{"key": "OBS_KEY_F7"}]
    assert saved["qel.next"] == []
