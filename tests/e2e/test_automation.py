# SPDX-License-Identifier: GPL-2.0-or-later
"""OBS follows the show, in real OBS with the simulator: Next on the service
switches OBS's program scene, the preview in studio mode, nothing while the
switch is off or at start, and the rules survive a restart of OBS. The
dialog is opened from OBS's Tools menu and read off the screen."""

import json
import re
import threading
import time
import urllib.request

from PIL import Image, ImageChops

from obsharness import (LOADED_LINE, PLUGIN, SCREEN_TIMEOUT, VENDOR_EVENTS, HostileService, assert_clean_exit,
                        obs_themes_dir, wait_for, x_focus, x_window_area, x_window_raise, x_window_viewable,
                        x_windows)
from test_dock import squeeze, start_with_the_dock_shown
from test_dock_theme import pixels
from test_setup_dialog import CLICK_ANSWER_TIMEOUT, words_on_screen, xdotool

# obs-websocket's event subscription for scene events.
SCENE_EVENTS = 1 << 2
# The demo show's segments as the simulator starts it, Welcome live.
DEMO = ["s1", "s2", "s3", "s4", "s5"]
# Within one poll interval, the issue promises; this bound only keeps a busy
# machine from failing the test. `make bench` measures the real figure.
SWITCH_BOUND = 10


def service_command(simulator, path):
    """What the service's own operator screen does: a command with the operator key."""
    request = urllib.request.Request(simulator.url + path, data=b"{}", method="POST",
                                     headers={"Content-Type": "application/json",
                                              "Authorization": f"Bearer {simulator.key}"})
    with urllib.request.urlopen(request, timeout=10) as reply:
        assert reply.status == 200


def state_polls(simulator):
    return sum(1 for r in simulator.requests() if r["method"] == "GET" and r["path"] == "/api/state")


def await_polls(simulator, n=2):
    """Waits until the plug-in has asked for the state n more times. One poll
    is out at a time, so the answer to all but the last has been handled."""
    simulator.clear()
    wait_for(lambda: state_polls(simulator) >= n, 15, what=f"{n} state polls")


def settle_events(listener, simulator, enough, what):
    """Collects the listener's events until enough() holds, then over three
    more polls, so that an event arriving late and one event too many both
    show in what it holds (obs-websocket sends them from threads of its own)."""
    def arrived():
        listener.collect_events(0.2)
        return enough()

    wait_for(arrived, 15, what=what)
    await_polls(simulator, 3)
    listener.collect_events(0.5)


def program(obs):
    return obs.request("GetCurrentProgramScene")["currentProgramSceneName"]


def preview(obs):
    return obs.request("GetCurrentPreviewScene")["currentPreviewSceneName"]


def start_with_scenes(obs, simulator, scenes=("Camera", "Slides", "Slate")):
    obs.write_link(host="127.0.0.1", port=simulator.port, key=simulator.key)
    obs.start()
    obs.wait_for_log(LOADED_LINE)
    for name in scenes:
        obs.request("CreateScene", {"sceneName": name})
    wait_for(lambda: obs.vendor_request("GetState")["liveTitle"] == "Welcome", 15,
             what="the plug-in to see the demo show")


def set_rules(obs, **rules):
    answer = obs.vendor_request("SetAutomation", rules)
    assert answer.get("applied") is True, answer
    return answer


def fired(client):
    return [e[2] for e in client.events if len(e) == 3 and e[:2] == (PLUGIN, "AutomationFired")]


def programs_shown(client):
    """The program scenes that OBS announced, in order."""
    return [e[1]["sceneName"] for e in client.events if len(e) == 2 and e[0] == "CurrentProgramSceneChanged"]


def test_the_service_moves_on_and_obs_switches_its_program_scene(obs, simulator):
    start_with_scenes(obs, simulator)
    assert program(obs) == "Scene"
    set_rules(obs, enabled=True, segments=[{"segmentId": "s1", "scene": "Camera"},
                                           {"segmentId": "s2", "scene": "Slides"}], overTimeScene="Slate")
    # Armed while Welcome is live: that is no change seen live.
    await_polls(simulator)
    assert program(obs) == "Scene"
    listener = obs.connect(event_subscriptions=VENDOR_EVENTS | SCENE_EVENTS)

    service_command(simulator, "/api/next")
    changed_at = time.monotonic()
    wait_for(lambda: program(obs) == "Slides", SWITCH_BOUND, interval=0.05, what="the program to show Slides")
    print(f"program scene changed {time.monotonic() - changed_at:.3f} s after the service's change")

    # Over time within Keynote: the over-time scene, once.
    simulator.clock(remainingMs=1500, running=True)
    wait_for(lambda: program(obs) == "Slate", SWITCH_BOUND, what="the program to show the over-time scene")
    settle_events(listener, simulator, lambda: len(fired(listener)) >= 2 and len(programs_shown(listener)) >= 2,
                  "the events of both switches")
    assert fired(listener) == [{"reason": "segment", "segmentId": "s2", "scene": "Slides"},
                               {"reason": "overtime", "segmentId": "s2", "scene": "Slate"}]
    assert programs_shown(listener) == ["Slides", "Slate"]
    listener.close()

    obs.stop()
    assert_clean_exit(obs)
    log = obs.log_text()
    assert '[qel-for-obs] segment "Keynote" (s2) went live: switched the program to scene "Slides"' in log
    assert '[qel-for-obs] segment "Keynote" (s2) went over time: switched the program to scene "Slate"' in log
    # The automation removed its save callback at OBS's exit, while the front
    # end still had it: at most the hotkeys' own removal is left to complain.
    assert log.count("Tried to call obs_frontend_remove_save_callback") <= 1


def test_in_studio_mode_the_preview_changes_and_the_program_does_not(obs, simulator):
    start_with_scenes(obs, simulator)
    obs.request("SetStudioModeEnabled", {"studioModeEnabled": True})
    wait_for(lambda: obs.request("GetStudioModeEnabled")["studioModeEnabled"], 10, what="studio mode")
    set_rules(obs, enabled=True, target="preview", segments=[{"segmentId": "s2", "scene": "Slides"}])
    await_polls(simulator)
    before = program(obs)

    service_command(simulator, "/api/next")
    wait_for(lambda: preview(obs) == "Slides", SWITCH_BOUND, what="the preview to show Slides")
    await_polls(simulator)
    assert program(obs) == before
    obs.stop()
    assert '[qel-for-obs] segment "Keynote" (s2) went live: switched the preview to scene "Slides"' in obs.log_text()


def test_while_following_is_off_nothing_switches(obs, simulator):
    start_with_scenes(obs, simulator)
    set_rules(obs, enabled=False, segments=[{"segmentId": s, "scene": "Slides"} for s in DEMO])
    listener = obs.connect(event_subscriptions=VENDOR_EVENTS | SCENE_EVENTS)
    await_polls(simulator)

    service_command(simulator, "/api/next")
    wait_for(lambda: obs.vendor_request("GetState")["liveTitle"] == "Keynote", 15, what="Keynote live")
    await_polls(simulator, 3)
    listener.collect_events(0.5)
    assert program(obs) == "Scene"
    assert fired(listener) == []
    assert programs_shown(listener) == []
    listener.close()
    obs.stop()
    assert "switched the program" not in obs.log_text()


def times_logged(log, part):
    """How many times the plug-in logged a line with part in it, counting what
    a folded line stands for ("… 3 more times")."""
    times = 0
    for line in log.splitlines():
        if "[qel-for-obs] " in line and part in line:
            folded = re.search(r" … (\d+) more times?$", line)
            times += int(folded.group(1)) if folded else 1
    return times


def test_a_service_that_flips_on_every_poll_switches_obs_about_once_a_second(obs):
    """The live segment changes twice a second: the plug-in asks OBS for a
    switch at most once a second, to the scene of the latest change, and OBS
    keeps announcing its own scene changes."""
    window = 8
    with HostileService() as service:
        service.behave("flip")
        start_with_scenes(obs, service)
        listener = obs.connect(event_subscriptions=SCENE_EVENTS)
        polls_before = len(service.requests())
        armed_at = time.monotonic()
        set_rules(obs, enabled=True, segments=[{"segmentId": "s1", "scene": "Camera"},
                                               {"segmentId": "s2", "scene": "Slides"}])
        listener.collect_events(window)
        set_rules(obs, enabled=False)
        armed_for = time.monotonic() - armed_at
        polls = len(service.requests()) - polls_before
        shown = programs_shown(listener)
        listener.close()
        obs.stop()
    assert_clean_exit(obs)
    log = obs.log_text()
    switches = times_logged(log, "went live: switched the program to scene")
    print(f"{switches} switches and {len(shown)} program scene changes in {armed_for:.1f} s armed, {polls} polls")
    assert polls >= window, "the service was polled too rarely to flip"
    # A switch to the scene on air already changes nothing in OBS, so OBS may
    # announce fewer changes than the plug-in made switches; neither comes
    # more than once a second.
    assert 2 <= switches <= armed_for + 1, log
    assert 1 <= len(shown) <= switches, shown
    assert set(shown) <= {"Camera", "Slides"}


def collection_file(obs):
    files = sorted((obs.obs_dir / "basic" / "scenes").glob("*.json"))
    assert files, "OBS saved no scene collection"
    return files[0]


def test_rules_survive_a_restart_and_a_segment_live_at_start_switches_nothing(obs, simulator):
    start_with_scenes(obs, simulator)
    rules = {"enabled": True, "target": "program",
             "segments": [{"segmentId": "s2", "scene": "Slides"}, {"segmentId": "s3", "scene": "Camera"}],
             "overTimeScene": ""}
    set_rules(obs, **rules)
    await_polls(simulator)
    service_command(simulator, "/api/next")
    wait_for(lambda: program(obs) == "Slides", SWITCH_BOUND, what="the program to show Slides")
    # Back to the collection's own scene by hand; Keynote stays live on the service.
    obs.request("SetCurrentProgramScene", {"sceneName": "Scene"})
    obs.stop()
    assert_clean_exit(obs)
    saved = json.loads(collection_file(obs).read_text())["modules"]["qel.automation"]
    assert saved["enabled"] is True
    assert [(s["segmentId"], s["scene"]) for s in saved["segments"]] == [("s2", "Slides"), ("s3", "Camera")]
    assert all(s["sceneUuid"] for s in saved["segments"])

    # Started again with Keynote live and following on: nothing switches
    # until the show moves on.
    obs.start()
    obs.wait_for_log(LOADED_LINE)
    assert obs.vendor_request("GetAutomation") == rules
    wait_for(lambda: obs.vendor_request("GetState")["liveTitle"] == "Keynote", 15, what="Keynote live")
    await_polls(simulator, 3)
    assert program(obs) == "Scene"

    service_command(simulator, "/api/next")
    wait_for(lambda: program(obs) == "Camera", SWITCH_BOUND, what="the program to show Camera")
    obs.stop()
    assert_clean_exit(obs)


# A scene whose name is as long as a rule may name.
LONGEST_SCENE = "Stage " + "x" * 194
ID_LIMIT = "segments[0].segmentId is longer than 200 characters."


def many_rules(count, scene="Slides", id_length=0):
    return [{"segmentId": f"s{i}-".ljust(id_length, "y"), "scene": scene} for i in range(count)]


# What SetAutomation refuses, as a client sends it: each leaves the rules as
# they were. obs-websocket has converted the request before the plug-in sees
# it: a string ends at its first NUL, so an id that starts with one arrives
# empty.
REFUSED = [
    ({"segments": [{"segmentId": "\u0000s2", "scene": "Slides"}]},
     "segments[0].segmentId must be a segment's id, a string that is not empty."),
    ({"segments": [{"segmentId": "s" * 20000, "scene": "Slides"}]}, ID_LIMIT),
    ({"enabled": False, "segments": many_rules(1000, id_length=20000)}, ID_LIMIT),
    ({"segments": [{"segmentId": "s" * 201, "scene": "Slides"}]}, ID_LIMIT),
    ({"segments": many_rules(1001)}, "segments holds more than 1000 entries."),
    ({"segments": [{"segmentId": "s2", "scene": "Slides"}, {"segmentId": "s3"}]},
     "segments[1].scene must be a scene's name; leave the segment out for no change."),
    ({"segments": [{"segmentId": "s2\u0001", "scene": "Slides"}]}, "segments[0].segmentId holds a control character."),
    ({"segments": [{"segmentId": "s2", "scene": "Slides\n"}]}, "segments[0].scene holds a control character."),
    ({"segments": [{"segmentId": "s2", "scene": LONGEST_SCENE + "x"}]},
     "segments[0].scene is longer than 200 characters."),
    ({"enabled": False, "overTimeScene": "\u202eSlate"}, "overTimeScene holds a control character."),
]


def test_set_automation_refuses_what_it_cannot_keep_and_changes_nothing(obs, simulator):
    start_with_scenes(obs, simulator, scenes=("Camera", "Slides", "Slate", LONGEST_SCENE, LONGEST_SCENE + "x"))
    rules = {"enabled": True, "target": "program", "overTimeScene": "Slate",
             "segments": [{"segmentId": "s2", "scene": "Slides"}, {"segmentId": "s3", "scene": "Camera"}]}
    set_rules(obs, **rules)
    for data, error in REFUSED:
        assert obs.vendor_request("SetAutomation", data) == {"applied": False, "error": error}, str(data)[:200]
        assert obs.vendor_request("GetAutomation") == rules
    obs.stop()
    assert_clean_exit(obs)
    saved_before = collection_file(obs).stat().st_size

    # 1,000 rules as a long show's rundown has them, then the largest there
    # can be: ids and scene names at the cap. The times are printed, not
    # judged: `make bench` times the plug-in's own part.
    obs.start()
    obs.wait_for_log(LOADED_LINE)
    assert obs.vendor_request("GetAutomation") == rules
    largest = {"segments": many_rules(1000, scene=LONGEST_SCENE, id_length=200), "overTimeScene": LONGEST_SCENE}
    for what, more in (("ordinary", {"segments": many_rules(1000)}), ("at the cap", largest)):
        set_rules(obs, **more)
        began = time.monotonic()
        assert obs.vendor_request("GetAutomation") == dict(rules, **more)
        print(f"GetAutomation with 1,000 rules {what}: {1000 * (time.monotonic() - began):.1f} ms round trip")
    began = time.monotonic()
    assert obs.vendor_request("SetAutomation", {"enabled": False})["applied"] is True
    print(f"SetAutomation {{enabled}} with them: {1000 * (time.monotonic() - began):.1f} ms round trip")
    obs.stop()
    assert_clean_exit(obs)
    saved = json.loads(collection_file(obs).read_text())["modules"]["qel.automation"]
    assert len(saved["segments"]) == 1000 and saved["enabled"] is False
    growth = collection_file(obs).stat().st_size - saved_before
    print(f"the scene collection grew by {growth / 1024:.0f} KiB")
    assert growth < 1024 * 1024


def test_what_obs_websocket_hands_over_is_what_set_automation_reads(obs, simulator):
    """obs-websocket keeps only the objects of a list and cuts a string at its
    first NUL before the plug-in sees the request; the README says so."""
    start_with_scenes(obs, simulator)
    set_rules(obs, segments=[{"segmentId": "s2", "scene": "Slides"}])
    assert set_rules(obs, segments=[None, "s2", 5])["segments"] == []
    cut = set_rules(obs, segments=[None, {"segmentId": "s2\u0000 and more", "scene": "Slides\u0000 and more"}])
    assert cut["segments"] == [{"segmentId": "s2", "scene": "Slides"}]
    obs.stop()
    assert_clean_exit(obs)


def window_area(obs, title):
    """(left, top, right, bottom) of the window called title, or None."""
    for window_id, name in x_windows(obs.display):
        if name == title and (area := x_window_area(obs.display, window_id)) is not None:
            return area
    return None


def test_each_scene_collection_keeps_rules_of_its_own(obs, simulator):
    start_with_scenes(obs, simulator)
    first = obs.request("GetSceneCollectionList")["currentSceneCollectionName"]
    show = {"enabled": True, "target": "program", "segments": [{"segmentId": "s2", "scene": "Slides"}],
            "overTimeScene": "Slate"}
    set_rules(obs, **show)

    # A new collection starts with none, and off.
    obs.request("CreateSceneCollection", {"sceneCollectionName": "Rehearsal"})
    assert obs.vendor_request("GetAutomation") == {"enabled": False, "target": "program", "segments": [],
                                                   "overTimeScene": ""}
    obs.request("CreateScene", {"sceneName": "Stage"})
    rehearsal = {"enabled": False, "target": "preview", "segments": [{"segmentId": "s3", "scene": "Stage"}],
                 "overTimeScene": ""}
    set_rules(obs, **rehearsal)

    for name, rules in ((first, show), ("Rehearsal", rehearsal), (first, show)):
        obs.request("SetCurrentSceneCollection", {"sceneCollectionName": name})
        wait_for(lambda: obs.vendor_request("GetAutomation") == rules, 10, what=f"the rules of {name}")

    # And they still switch there. Last: OBS itself leaks a few allocations
    # now and then when its collection changes after a program scene change.
    await_polls(simulator)
    service_command(simulator, "/api/next")
    wait_for(lambda: program(obs) == "Slides", SWITCH_BOUND, what="the program to show Slides")
    obs.stop()
    assert_clean_exit(obs)
    log = obs.log_text()
    assert "no longer exists" not in log


def find_word(obs, shot, word, area, what, at_least=1, before=None, timeout=SCREEN_TIMEOUT):
    """Where OCR reads word in area, top to bottom as [(y, x)], once it reads
    it at least that many times; fails with what OCR read. before, if given,
    runs ahead of each look at the screen."""
    seen = {}

    def find():
        if before is not None:
            before()
        obs.screenshot(shot)
        words = words_on_screen(shot, area)
        seen["words"] = [w for w, _, _ in words]
        hits = sorted((y, x) for w, x, y in words if squeeze(w).startswith(squeeze(word)))
        return hits if len(hits) >= at_least else None

    try:
        return wait_for(find, timeout, interval=0.5, what=what)
    except TimeoutError as error:
        raise AssertionError(f"{error}; OCR read: {seen.get('words')!r}") from None


def click_word(obs, shot, word, area=(0, 0, 1920, 1080), what=None):
    """Finds word on the screen by OCR and clicks it (the topmost where it
    shows more than once); fails with what OCR read."""
    y, x = find_word(obs, shot, word, area, what or f"{word!r} on screen")[0]
    xdotool(obs, "mousemove", str(int(x)), str(int(y)), "click", "1")


def tick_the_follow_box(obs, artifacts, dialog):
    """Clicks the dialog's "Follow the rundown" box and waits until the click
    shows on the box."""
    shot = artifacts / "follow.png"
    # The hint names the switch too and the box is below it: until both are
    # painted, the lowest "Follow" may be the hint's.
    y, x = find_word(obs, shot, "Follow", dialog, "the hint and the Follow box", at_least=2)[-1]
    # The box's square is left of its word; the pointer goes out of the way
    # so that hovering does not count as a change.
    square = (dialog[0], int(y) - 12, int(x) - 12, int(y) + 12)
    before = Image.open(shot).convert("RGB").crop(square)
    xdotool(obs, "mousemove", str(int(x)), str(int(y)), "click", "1")
    xdotool(obs, "mousemove", str(dialog[0] + 2), str(dialog[1] + 2))
    after = artifacts / "follow-ticked.png"

    def box_changed():
        obs.screenshot(after)
        return ImageChops.difference(before, Image.open(after).convert("RGB").crop(square)).getbbox() is not None

    wait_for(box_changed, SCREEN_TIMEOUT, interval=0.5, what="the click to show on the Follow box")


def test_the_dialog_from_the_tools_menu_arms_following(obs, simulator, artifacts):
    # The dock on screen too: its line says whether following is on.
    start_with_the_dock_shown(obs, simulator)
    for name in ("Camera", "Slides", "Slate"):
        obs.request("CreateScene", {"sceneName": name})
    # A rule for yesterday's segment too: it stays listed, greyed.
    obs.request("CreateScene", {"sceneName": "Interview"})
    set_rules(obs, enabled=False, segments=[{"segmentId": "s1", "scene": "Camera"},
                                            {"segmentId": "s2", "scene": "Slides"},
                                            {"segmentId": "s5", "scene": "Camera"}],
              overTimeScene="Slate")
    simulator.post("/_sim/segments", [
        {"id": "s1", "title": "Welcome", "live": True},
        {"id": "s2", "title": "Keynote"},
        {"id": "s3", "title": "Panel: Live Production"},
        {"id": "s4", "title": "Q&A"},
    ])
    await_polls(simulator)

    dialog = open_from_tools_menu(obs, artifacts, "automation")

    shot = artifacts / "automation-dialog.png"
    seen = {}

    def lists_the_rundown():
        obs.screenshot(shot)
        seen["text"] = " ".join(w for w, _, _ in words_on_screen(shot, dialog))
        text = squeeze(seen["text"])
        return all(squeeze(w) in text for w in ("Welcome", "Keynote", "Follow the rundown"))

    try:
        wait_for(lists_the_rundown, SCREEN_TIMEOUT, interval=0.5, what="the dialog to list the rundown")
    except TimeoutError as error:
        raise AssertionError(f"{error}; OCR read: {seen.get('text')!r}") from None

    tick_the_follow_box(obs, artifacts, dialog)
    click_word(obs, artifacts / "save.png", "Save", area=dialog, what="the Save button")
    wait_for(lambda: window_area(obs, "QEL Automation") is None, SCREEN_TIMEOUT, what="the dialog to close")
    wait_for(lambda: obs.vendor_request("GetAutomation")["enabled"], 10, what="following to be on")
    assert obs.vendor_request("GetAutomation") == {
        "enabled": True, "target": "program", "overTimeScene": "Slate",
        "segments": [{"segmentId": "s1", "scene": "Camera"}, {"segmentId": "s2", "scene": "Slides"},
                     {"segmentId": "s5", "scene": "Camera"}]}
    obs.stop()
    assert_clean_exit(obs)
    assert "[qel-for-obs] following the rundown: on" in obs.log_text()


# What the issue names as OBS's longest answer while the dialog opens and
# while the rundown changes under it, beyond what OBS's answers take on this
# machine anyway. On a busy machine OBS's own Tools menu has held its
# user-interface thread for up to a second, with nothing of the plug-in's
# running; so the bound is added to the worst answer seen in the same run
# while the same dialog opened with the demo show's five segments.
ANSWER_BOUND_MS = 200


class RoundTrips(threading.Thread):
    """Sends one request on a connection of its own every ~100 ms and keeps
    each round trip in ms under the phase it started in, until stopped."""

    def __init__(self, obs, request, data=None):
        super().__init__(daemon=True)
        self.client = obs.connect()
        self.request, self.data = request, data
        self.phase = "before"
        self.times = {}
        self.failures = []
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            phase = self.phase
            began = time.monotonic()
            status, _ = self.client.request(self.request, self.data)
            self.times.setdefault(phase, []).append((time.monotonic() - began) * 1000)
            if not status.get("result"):
                self.failures.append(status)
            self.stopping.wait(0.1)

    def stop(self):
        self.stopping.set()
        self.join(timeout=60)
        self.client.close()
        return self.times


def change_titles(simulator, rundown, takes):
    """One title changes on every poll, takes times."""
    for take in range(takes):
        rundown[0]["title"] = f"Opening, take {take}"
        simulator.post("/_sim/segments", rundown)
        time.sleep(0.5)


def test_a_long_rundown_in_the_dialog_keeps_obs_answering(obs, simulator, artifacts):
    """1,000 segments with a rule each over 50 scenes: OBS answers while the
    dialog opens, while a title changes on every poll, and quits at once with
    the dialog open. The baseline, in the same run: the same dialog opened
    from the same menu with the demo show's five segments and no rules. The
    same changes before the dialog opens, and OBS's own Tools menu, are
    printed beside it: what OBS's answers take on this machine without the
    dialog."""
    scenes = [f"Scene {i}" for i in range(50)]
    start_with_scenes(obs, simulator, scenes)

    # GetVersion as the issue asks; obs-websocket answers it on its own
    # threads. SetCurrentProgramScene to the scene on air waits for OBS's
    # user-interface thread, where the dialog lives.
    probes = {"GetVersion": RoundTrips(obs, "GetVersion"),
              "user interface": RoundTrips(obs, "SetCurrentProgramScene", {"sceneName": program(obs)})}
    for probe in probes.values():
        probe.start()

    def phase(name):
        for probe in probes.values():
            probe.phase = name

    def open_dialog(menu, opening, first_title):
        """Opens the dialog from OBS's menu, each step under its phase, and
        waits until it lists first_title; returns the dialog's area."""
        # The screenshots on the way must not hold the X server (see the
        # harness's screenshot): OBS's user-interface thread would wait for
        # them, and the probe would count that as the dialog's.
        return open_from_tools_menu(obs, artifacts, menu.replace(" ", "-"), painted=first_title,
                                    before_menu=lambda: phase(menu), before_entry=lambda: phase(opening))

    try:
        open_dialog("baseline menu", "baseline", "Welcome")
        close_automation_dialog(obs, artifacts, "baseline")

        phase("loading")
        set_rules(obs, enabled=False,
                  segments=[{"segmentId": f"seg-{i}", "scene": scenes[i % 50]} for i in range(1000)])
        rundown = [{"id": f"seg-{i}", "title": f"Segment {i}", "live": i == 0} for i in range(1000)]
        simulator.post("/_sim/segments", rundown)
        wait_for(lambda: obs.vendor_request("GetState")["liveTitle"] == "Segment 0", 15,
                 what="the plug-in to see the long rundown")

        phase("changes")
        change_titles(simulator, rundown, 6)
        open_dialog("menu", "opening", "Segment")
        phase("open")
        change_titles(simulator, rundown, 10)
        await_polls(simulator)
    finally:
        figures = {name: probe.stop() for name, probe in probes.items()}
    for name, phases in figures.items():
        for when, times in phases.items():
            times.sort()
            print(f"{name}, {when}: {len(times)} round trips, median {times[len(times) // 2]:.1f} ms, "
                  f"max {times[-1]:.1f} ms")

    # Quitting with the dialog open: OBS's own exit, the dialog's share next to nothing.
    assert window_area(obs, "QEL Automation") is not None
    began = time.monotonic()
    obs.stop()
    print(f"OBS quit {time.monotonic() - began:.2f} s after SIGINT with the dialog open")
    assert_clean_exit(obs)
    assert not probes["GetVersion"].failures and not probes["user interface"].failures
    for name, phases in figures.items():
        assert len(phases.get("opening", [])) + len(phases.get("open", [])) >= 40, (name, phases.keys())
        assert phases.get("baseline"), (name, phases.keys())
        allowed = ANSWER_BOUND_MS + max(phases["baseline"])
        for when in ("opening", "open"):
            assert max(phases[when]) <= allowed, (name, when, phases[when][-5:], "baseline", phases["baseline"][-5:])


def selectable_themes():
    """The ids of the themes an operator can pick in OBS: every bundled theme
    and variant, less the bases that only variants extend."""
    ids, extended = [], set()
    for path in sorted(obs_themes_dir().glob("*.o[bv]t")):
        meta = re.search(r"@OBSThemeMeta\s*\{([^}]*)\}", path.read_text(encoding="utf-8"))
        if not meta:
            continue
        theme_id = re.search(r"\bid:\s*'([^']+)'", meta.group(1))
        base = re.search(r"\bextends:\s*'([^']+)'", meta.group(1))
        if theme_id:
            ids.append(theme_id.group(1))
        if base:
            extended.add(base.group(1))
    return [theme_id for theme_id in ids if theme_id not in extended]


def click_tools_menu(obs, shot):
    """Clicks OBS's Tools menu: the menu bar's entry before Help, which OCR
    reads in every theme even where it misreads "Tools" itself."""
    seen = {}

    def find():
        obs.screenshot(shot)
        words = sorted(((x, y, w) for w, x, y in words_on_screen(shot, (0, 0, 1280, 120))), key=lambda w: w[0])
        seen["words"] = [w for _, _, w in words]
        helps = [i for i, (_, y, w) in enumerate(words) if squeeze(w).startswith("help") and i > 0]
        return words[helps[0] - 1] if helps else None

    try:
        x, y, _ = wait_for(find, SCREEN_TIMEOUT, interval=0.5, what="OBS's menu bar")
    except TimeoutError as error:
        raise AssertionError(f"{error}; OCR read: {seen.get('words')!r}") from None
    xdotool(obs, "mousemove", str(int(x)), str(int(y)), "click", "1")


# How long OBS's Tools menu may take to show its entries, and a click on an
# entry to bring up its window, before the click is taken for lost. On four
# CPUs running eight busy loops, 376 of 380 clicks on Tools showed the menu
# within 3.2 s; of the other four, two popups were mapped and never painted,
# and two clicks brought no popup at all, for 20 s each. OBS does the same
# without the plug-in, and a dialog opened from the menu has stayed unpainted
# the same way. A person would close the menu and open it again.
MENU_ANSWER_TIMEOUT = 30.0


def close_windows_titled(obs, title):
    """Closes OBS's windows called title as a person would, with Escape."""
    for window, name in x_windows(obs.display):
        if name == title and x_window_viewable(obs.display, window):
            x_window_raise(obs.display, window)
            xdotool(obs, "windowfocus", window)
            xdotool(obs, "key", "Escape")


def close_automation_dialog(obs, artifacts, name):
    """Closes the automation dialog with Escape, as a person would, and waits
    until it is gone. Qt has kept a dialog that X had given the keyboard from
    ever taking it (its keys went to OBS's main window, and Escape did
    nothing): then, as a person would, a click on Cancel."""
    window = next(window_id for window_id, title in x_windows(obs.display) if title == "QEL Automation")
    focus_window(obs, window)
    xdotool(obs, "key", "Escape")
    try:
        wait_for(lambda: window_area(obs, "QEL Automation") is None, CLICK_ANSWER_TIMEOUT, interval=0.25,
                 what="the dialog to close on Escape")
        return
    except TimeoutError:
        pass
    shot = artifacts / f"{name}-closing.png"
    clicked = []

    def closed_by_cancel():
        area = window_area(obs, "QEL Automation")
        if area is None:
            return True
        if not clicked:
            x_window_raise(obs.display, window)
            obs.screenshot(shot)
            hits = [(x, y) for w, x, y in words_on_screen(shot, area) if squeeze(w).startswith(squeeze("Cancel"))]
            if hits:
                xdotool(obs, "mousemove", str(int(hits[0][0])), str(int(hits[0][1])), "click", "1")
                clicked.append(hits[0])
        return False

    wait_for(closed_by_cancel, SCREEN_TIMEOUT, interval=0.5,
             what=f"the dialog to close on Escape or Cancel (Cancel clicked at {clicked})")


def pick_from_tools_menu(obs, artifacts, name, entry, opened, what, tries=3, before_menu=None, before_entry=None):
    """Opens OBS's Tools menu and clicks its entry, as a person would, until
    opened() returns what it opened (which is returned). A try whose menu or
    window does not show in time is closed with Escape and made again.
    before_menu and before_entry, if given, run ahead of each click."""
    for attempt in range(1, tries + 1):
        try:
            if before_menu is not None:
                before_menu()
            click_tools_menu(obs, artifacts / f"{name}-menu-bar.png")
            y, x = find_word(obs, artifacts / f"{name}-tools-menu.png", entry, (0, 0, 1280, 1080),
                             f"{entry} in the menu", timeout=MENU_ANSWER_TIMEOUT)[0]
            if before_entry is not None:
                before_entry()
            xdotool(obs, "mousemove", str(int(x)), str(int(y)), "click", "1")
            return wait_for(opened, MENU_ANSWER_TIMEOUT, interval=0.5, what=what)
        except (AssertionError, TimeoutError) as error:
            if attempt == tries:
                raise AssertionError(f"no {what} after {tries} tries from the Tools menu; the last: {error}") from None
            xdotool(obs, "key", "Escape")


def open_from_tools_menu(obs, artifacts, name, painted="Follow", tries=3, before_menu=None, before_entry=None):
    """Opens the automation dialog from OBS's Tools menu until its window is
    on screen and OCR reads painted in it; returns its area. A dialog left
    unpainted is closed before the next try: opening it again would only
    raise the same window."""
    seen = {}

    def shows():
        area = window_area(obs, "QEL Automation")
        if area is None:
            return None
        shot = obs.screenshot(artifacts / f"{name}-dialog.png")
        seen["words"] = [w for w, _, _ in words_on_screen(shot, area)]
        return area if any(squeeze(w).startswith(squeeze(painted)) for w in seen["words"]) else None

    def closed_first():
        close_windows_titled(obs, "QEL Automation")
        if before_menu is not None:
            before_menu()

    try:
        return pick_from_tools_menu(obs, artifacts, name, "Automation", shows, "the automation dialog", tries,
                                    closed_first, before_entry)
    except AssertionError as error:
        raise AssertionError(f"{error}; OCR read in the dialog: {seen.get('words')!r}") from None


def has_focus(obs, window):
    """Whether X says the window has the keyboard focus."""
    return x_focus(obs.display) == int(window, 16)


def focus_window(obs, window):
    """Puts the X window on top with the keyboard focus, and waits until X
    says it has it (a window just mapped may lose it to OBS's main window at
    first)."""
    def focused():
        x_window_raise(obs.display, window)
        xdotool(obs, "windowfocus", window)
        return has_focus(obs, window)

    wait_for(focused, SCREEN_TIMEOUT, interval=0.5, what="the dialog to have the keyboard focus")


def settled_screenshot(obs, path, area):
    """A screenshot taken once area looks the same in two in a row: whatever
    the last event changed has been painted."""
    last = {}

    def settled():
        obs.screenshot(path)
        with Image.open(path) as shot:
            shot.load()
            now = shot.convert("RGB")
        same = "image" in last and ImageChops.difference(last["image"].crop(area), now.crop(area)).getbbox() is None
        last["image"] = now
        return now if same else None

    return wait_for(settled, SCREEN_TIMEOUT, interval=0.5, what="the screen to settle")


def differing_pixels(before, after, box):
    """How many pixels of box differ between two screenshots by more than a
    shade in some channel: what an eye tells apart, not a rounding."""
    a = before.convert("RGB").crop(box)
    b = after.convert("RGB").crop(box)
    return sum(1 for p, q in zip(pixels(a), pixels(b)) if max(abs(x - y) for x, y in zip(p, q)) > 48)


def tab_from_live_picker(obs, artifacts, name, theme, seen):
    """One try in a freshly opened dialog: the keyboard starts on the live
    segment's picker and Tab moves it to the over-time picker, each drawn
    apart from the screenshot before. None when it did, else what was seen."""
    dialog = open_from_tools_menu(obs, artifacts, name)
    window = next(window_id for window_id, title in x_windows(obs.display) if title == "QEL Automation")
    # The keyboard goes to the dialog, and the pointer out of its way, so
    # that hovering is no part of what is compared.
    focus_window(obs, window)
    xdotool(obs, "mousemove", str(dialog[2] + 40), str(dialog[3] + 40))

    # The live segment's row and the over-time row, by their words.
    first = artifacts / f"{name}-picker-focused.png"
    # The first row is one row above the second (its live mark can defeat
    # OCR, and some themes' pickers too).
    # Xvfb has no window manager to keep the dialog above OBS's main
    # window: on a busy machine the main window has come up over it
    # after the dialog had been raised and focused.
    def on_top():
        x_window_raise(obs.display, window)

    keynote = find_word(obs, first, "Keynote", dialog, "the second segment's title", before=on_top)[0][0]
    panel = find_word(obs, first, "Panel", dialog, "the third segment's title", before=on_top)[0][0]
    welcome = keynote - (panel - keynote)
    over_time = find_word(obs, first, "clock", dialog, "the over-time label", before=on_top)[0][0]
    middle = (dialog[0] + dialog[2]) // 2
    rows = {"live segment's picker": (middle, int(welcome) - 24, dialog[2] - 4, int(welcome) + 24),
            "over-time picker": (middle, int(over_time) - 24, dialog[2] - 4, int(over_time) + 24)}
    focus_window(obs, window)
    before = settled_screenshot(obs, first, dialog)
    failure = None
    if has_focus(obs, window):
        xdotool(obs, "key", "Tab")
    else:
        failure = "OBS's main window took the keyboard focus before Tab"
    second = artifacts / f"{name}-over-time-focused.png"

    def moved():
        obs.screenshot(second)
        with Image.open(second) as after:
            after.load()
            counts = {row: differing_pixels(before, after, box) for row, box in rows.items()}
        seen[name] = counts
        # At least a ring's top and bottom edge across the picker's width.
        return all(counts[row] >= box[2] - box[0] for row, box in rows.items())

    if failure is None:
        try:
            wait_for(moved, SCREEN_TIMEOUT, interval=0.5, what=f"focus to show on both pickers in {theme}")
        except TimeoutError as error:
            where = "the dialog" if has_focus(obs, window) else "another window"
            failure = f"{error}, the keyboard focus on {where}; pixels apart: {seen[name]}"
    close_automation_dialog(obs, artifacts, name)
    return failure


def test_keyboard_focus_shows_on_the_dialogs_pickers_in_every_bundled_theme(obs, simulator, artifacts):
    """In each of OBS's own themes: the dialog opens with the keyboard on the
    live segment's scene picker, and Tab moves it to the over-time picker.
    Each picker, read from OBS's screen, is drawn clearly apart with the
    keyboard on it and without."""
    themes = selectable_themes()
    assert len(themes) >= 7 and "com.obsproject.System" in themes, themes
    start_with_scenes(obs, simulator)
    obs.stop()
    seen = {}
    for theme in themes:
        obs.set_theme(theme)
        obs.start()
        obs.wait_for_log(LOADED_LINE)
        name = theme.rsplit(".", 1)[-1]
        # On a busy machine without a window manager, OBS's main window has
        # taken the keyboard focus from a dialog just opened, and once a
        # dialog that X said had it showed no focus at all, before Tab and
        # after. A theme that draws no ring fails every try.
        failures = []
        for _ in range(3):
            failure = tab_from_live_picker(obs, artifacts, name, theme, seen)
            if failure is None:
                break
            failures.append(failure)
        else:
            raise AssertionError(f"in {theme}, in every try: " + "; ".join(failures)
                                 + f"; the themes before: {seen}")
        obs.stop()
        assert_clean_exit(obs)
