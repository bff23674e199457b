# SPDX-License-Identifier: GPL-2.0-or-later
"""The plug-in as obs-websocket's vendor "qel-for-obs", in real OBS against the
simulator: requests and their commands, bad input, GetState against the dock,
events, and OBS without obs-websocket."""

import importlib.util
import json
import re
import subprocess
import sys
import threading
import time

import pytest
import websocket

import obsharness
from obsharness import LOADED_LINE, PLUGIN, UNLOADED_LINE, VENDOR_EVENTS, wait_for
from test_dock import start_with_the_dock_shown, wait_until_dock_shows
from test_lifecycle import assert_clean_exit

NOT_SET_UP = "Not set up yet. Paste a Second operator link from QEL's People and links."
STATE_KEYS = {"connected", "error", "status", "remainingMs", "clock", "phase", "colour", "liveTitle", "nextTitle",
              "overUnder", "messages", "host", "port"}
CLOCK_KEYS = {"clock", "remainingMs", "phase", "colour"}


def commands(simulator):
    return [(r["path"], json.loads(r["body"])) for r in simulator.requests() if r["method"] == "POST"]


def await_commands(simulator, n, what):
    wait_for(lambda: len(commands(simulator)) >= n, 10, what=what)
    return commands(simulator)


def start_connected(obs, simulator):
    obs.write_link(host="127.0.0.1", port=simulator.port, key=simulator.key)
    obs.start()
    obs.wait_for_log(LOADED_LINE)
    return wait_for(lambda: (s := obs.vendor_request("GetState"))["connected"] and s["liveTitle"] and s, 15,
                    what="GetState to report the simulator's show")


def warnings_about(obs, *words):
    """OBS's warning and error lines (from its output, which shows levels) that mention any of words."""
    lines = obs.stdout_path.read_text(encoding="utf-8", errors="replace").splitlines()
    return [line for line in lines
            if line.startswith(("warning:", "error:")) and any(w in line.lower() for w in words)]


def vendor_events(client, event_type):
    return [data for vendor, kind, data in client.events if vendor == PLUGIN and kind == event_type]


def test_every_request_posts_its_command_in_order(obs, simulator):
    start_connected(obs, simulator)
    simulator.clear()

    sent = [
        ("Toggle", None, ("/api/timer/toggle", {})),
        ("Start", None, ("/api/timer/start", {})),
        ("Pause", None, ("/api/timer/pause", {})),
        ("Next", None, ("/api/next", {})),
        ("Previous", None, ("/api/prev", {})),
        ("Flash", None, ("/api/flash", {})),
        ("AdjustTime", {"deltaMs": 60000}, ("/api/timer/adjust", {"args": {"deltaMs": 60000}})),
        ("AdjustTime", {"deltaMs": -1}, ("/api/timer/adjust", {"args": {"deltaMs": -1}})),
        ("SendMessage", {"text": "  Wrap up  "}, ("/api/message", {"args": {"text": "Wrap up"}})),
        ("SendMessage", {"text": "Two minutes"}, ("/api/message", {"args": {"text": "Two minutes"}})),
    ]
    # One at a time: commands in flight together may reach the service in
    # any order, which is the client's business, not the vendor's.
    for n, (request_type, data, _) in enumerate(sent, start=1):
        assert obs.vendor_request(request_type, data) == {"queued": True}, request_type
        await_commands(simulator, n, f"the command of {request_type}")
    assert commands(simulator) == [expected for _, _, expected in sent]

    # Clear hides exactly the messages that GetState shows, one command each.
    state = wait_for(lambda: (s := obs.vendor_request("GetState"))["messages"] and len(s["messages"]) == 2 and s, 10,
                     what="both messages in GetState")
    assert [m["text"] for m in state["messages"]] == ["Wrap up", "Two minutes"]
    simulator.clear()
    assert obs.vendor_request("ClearMessages") == {"queued": True, "count": 2}
    hidden = await_commands(simulator, 2, "the two hide commands")
    assert hidden == [("/api/message/hide", {"args": {"messageId": m["id"]}}) for m in state["messages"]]
    wait_for(lambda: obs.vendor_request("GetState")["messages"] == [], 10, what="the messages to go")
    assert obs.vendor_request("ClearMessages") == {"queued": True, "count": 0}

    obs.stop()
    assert_clean_exit(obs)
    # Registration went through without a complaint from obs-websocket.
    assert warnings_about(obs, "websocketapi", "qel") == []


BAD_INPUT = [
    ("AdjustTime", None, "deltaMs is missing: give the change in milliseconds, such as 60000 or -60000."),
    ("AdjustTime", {}, "deltaMs is missing: give the change in milliseconds, such as 60000 or -60000."),
    # obs-websocket hands a JSON null over as an object.
    ("AdjustTime", {"deltaMs": None}, "deltaMs must be a whole number of milliseconds."),
    ("AdjustTime", {"deltaMs": "60000"}, "deltaMs must be a whole number of milliseconds."),
    ("AdjustTime", {"deltaMs": True}, "deltaMs must be a whole number of milliseconds."),
    ("AdjustTime", {"deltaMs": [60000]}, "deltaMs must be a whole number of milliseconds."),
    ("AdjustTime", {"deltaMs": {"ms": 1}}, "deltaMs must be a whole number of milliseconds."),
    ("AdjustTime", {"deltaMs": 1.5}, "deltaMs must be a whole number of milliseconds."),
    ("AdjustTime", {"deltaMs": 0}, "deltaMs must be between 1 and 86400000 (24 hours) either way, and not 0."),
    ("AdjustTime", {"deltaMs": 86400001}, "deltaMs must be between 1 and 86400000 (24 hours) either way, and not 0."),
    ("AdjustTime", {"deltaMs": -86400001}, "deltaMs must be between 1 and 86400000 (24 hours) either way, and not 0."),
    ("AdjustTime", {"deltaMs": 1e30}, "deltaMs must be between 1 and 86400000 (24 hours) either way, and not 0."),
    ("SendMessage", None, "text is missing: give the message to show."),
    ("SendMessage", {"text": 42}, "text must be a string."),
    ("SendMessage", {"text": ["Wrap up"]}, "text must be a string."),
    ("SendMessage", {"text": ""}, "text is blank: give the message to show."),
    ("SendMessage", {"text": " \t\n "}, "text is blank: give the message to show."),
    ("SendMessage", {"text": "x" * 501}, "text is longer than 500 characters."),
]


def test_bad_input_answers_why_and_posts_nothing(obs, simulator):
    start_connected(obs, simulator)
    simulator.clear()
    for request_type, data, error in BAD_INPUT:
        assert obs.vendor_request(request_type, data) == {"queued": False, "error": error}, (request_type, data)
    # A good command after them: once it has arrived, anything the bad ones
    # had queued would have arrived too.
    assert obs.vendor_request("Flash") == {"queued": True}
    await_commands(simulator, 1, "the flash")
    time.sleep(1.0)
    assert commands(simulator) == [("/api/flash", {})]
    obs.stop()
    assert_clean_exit(obs)


def test_before_set_up_commands_answer_the_docks_text(obs):
    obs.start()
    obs.wait_for_log(LOADED_LINE)
    state = wait_for(lambda: (s := obs.vendor_request("GetState"))["error"] and s, 10, what="the not-set-up state")
    assert state == {"connected": False, "error": NOT_SET_UP, "status": "", "remainingMs": 0, "clock": "--:--",
                     "phase": "normal", "colour": "#9ba2aa", "liveTitle": "", "nextTitle": "", "overUnder": "",
                     "messages": [], "host": "", "port": 7700}
    for request_type, data in [("Toggle", None), ("Start", None), ("Pause", None), ("Next", None),
                               ("Previous", None), ("Flash", None), ("AdjustTime", {"deltaMs": 60000}),
                               ("SendMessage", {"text": "Hi"}), ("ClearMessages", None)]:
        assert obs.vendor_request(request_type, data) == {"queued": False, "error": NOT_SET_UP}, request_type
    obs.stop()
    assert_clean_exit(obs)


def test_get_state_matches_the_dock_and_never_holds_the_key(obs, simulator, artifacts):
    start_with_the_dock_shown(obs, simulator)

    # A paused clock, so that the dock and GetState cannot differ by a tick.
    # The two changes reach the simulator one after the other, and a poll may
    # fall between them: wait for the second, not for any over/under text.
    simulator.clock(running=False, remainingMs=754000)
    simulator.post("/_sim/overunder", {"text": "+01:20"})
    state = wait_for(lambda: (s := obs.vendor_request("GetState"))["overUnder"] == "+01:20" and s["status"] == "paused"
                     and s, 10, what="GetState to show the paused clock")
    assert set(state) == STATE_KEYS
    assert (state["connected"], state["error"], state["host"], state["port"]) == (True, "", "127.0.0.1",
                                                                                  simulator.port)
    assert (state["clock"], state["remainingMs"], state["phase"], state["colour"]) == ("12:34", 754000, "normal",
                                                                                      "#f3f4f6")
    assert simulator.key not in json.dumps(state)

    wait_until_dock_shows(obs, artifacts / "dock.png",
                          ["Connected to 127.0.0.1", state["clock"], state["liveTitle"], state["nextTitle"],
                           state["overUnder"]])

    # A refused key: the same text in both, and the clock gone from both.
    simulator.fault("status", status=401, body="")
    state = wait_for(lambda: (s := obs.vendor_request("GetState"))["error"] and s, 10, what="GetState's error")
    assert state["error"] == "The key was not accepted. Paste a Second operator link from QEL's People and links."
    assert (state["connected"], state["clock"], state["colour"]) == (False, "--:--", "#9ba2aa")
    wait_until_dock_shows(obs, artifacts / "refused.png", [state["error"], "--:--"])
    obs.stop()
    assert_clean_exit(obs)


def state_changed_with(listener, predicate, what):
    """Reads events until a StateChanged for which predicate holds; returns it."""
    def found():
        listener.collect_events(0.2)
        return next((e for e in vendor_events(listener, "StateChanged") if predicate(e)), None)

    return wait_for(found, 15, what=what)


def test_events_follow_the_running_clock_and_the_live_segment(obs, simulator):
    start_connected(obs, simulator)
    listener = obs.connect(event_subscriptions=VENDOR_EVENTS)
    try:
        # One event for every new clock text while the clock runs, however
        # long a busy machine takes to show two seconds of it.
        def counted_down():
            listener.collect_events(0.2)
            ticks = vendor_events(listener, "ClockChanged")
            return len(ticks) >= 2 and ticks[0]["remainingMs"] - ticks[-1]["remainingMs"] >= 2000

        wait_for(counted_down, 30, what="ClockChanged events over two seconds of the clock")
        ticks = vendor_events(listener, "ClockChanged")
        assert all(set(t) == CLOCK_KEYS for t in ticks)
        texts = [t["clock"] for t in ticks]
        assert all(a != b for a, b in zip(texts, texts[1:])), texts

        before = obs.vendor_request("GetState")
        listener.events.clear()
        assert obs.vendor_request("Next") == {"queued": True}
        changed = state_changed_with(listener, lambda e: e["liveTitle"] != before["liveTitle"],
                                     "a StateChanged for the next segment")
        assert set(changed) == STATE_KEYS
        assert changed["liveTitle"] == before["nextTitle"]
        assert simulator.key not in json.dumps(changed)
        # The new segment starts its own clock: a tick after the change (the
        # list may still hold the old segment's last ticks).
        def ticks_after_change():
            listener.collect_events(0.2)
            ours = [(kind, data) for vendor, kind, data in listener.events if vendor == PLUGIN]
            at = next(i for i, (_, data) in enumerate(ours) if data is changed)
            return [data for kind, data in ours[at + 1:] if kind == "ClockChanged"]

        wait_for(ticks_after_change, 15, what="a ClockChanged after the segment changed")

        # Paused: the state says so once, and the clock stays quiet. Two
        # messages mark the stretch to check: every event the plug-in sent
        # before a message's StateChanged arrives before it.
        assert obs.vendor_request("Pause") == {"queued": True}
        state_changed_with(listener, lambda e: e["status"] == "paused", "a StateChanged for the pause")
        assert obs.vendor_request("SendMessage", {"text": "Quiet from here"}) == {"queued": True}
        state_changed_with(listener, lambda e: e["messages"], "a StateChanged with the first marker")
        listener.events.clear()
        time.sleep(2.5)
        assert obs.vendor_request("ClearMessages")["queued"]
        state_changed_with(listener, lambda e: not e["messages"], "a StateChanged with the second marker")
        assert vendor_events(listener, "ClockChanged") == []
        assert [e["messages"] for e in vendor_events(listener, "StateChanged")] == [[]]
    finally:
        listener.close()
    obs.stop()
    assert_clean_exit(obs)


EXAMPLE_SCRIPT = obsharness.REPO / "tools" / "qel-clock.py"


def run_example(*args):
    return subprocess.run([sys.executable, str(EXAMPLE_SCRIPT), *args], capture_output=True, text=True, timeout=30)


def test_the_example_script_prints_the_running_clock(obs, simulator):
    state = start_connected(obs, simulator)
    port = str(obs.websocket_port)
    out = run_example("--port", port, "--password", obs.websocket_password, "--count", "4")
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert len(lines) == 4
    for text in lines:
        assert re.fullmatch(rf"\s*\d\d:\d\d  normal    {re.escape(state['liveTitle'])}", text), lines
    # A line whenever the clock text changes, counting down.
    assert all(a != b for a, b in zip(lines, lines[1:])), lines
    assert lines[0] > lines[-1], lines

    # One request, as a control surface's button would send it.
    simulator.clear()
    out = run_example("--port", port, "--password", obs.websocket_password, "--request", "Next")
    assert (out.returncode, out.stdout, out.stderr) == (0, '{"queued": true}\n', "")
    assert await_commands(simulator, 1, "the Next from the script") == [("/api/next", {})]
    out = run_example("--port", port, "--password", obs.websocket_password, "--request", "AdjustTime",
                      "--data", '{"deltaMs": 0}')
    assert out.returncode == 1
    assert out.stderr.strip() == "deltaMs must be between 1 and 86400000 (24 hours) either way, and not 0."

    # A refused password, or none, ends in one line that says so.
    for args, said in [(["--password", "not-the-password"], "obs-websocket did not accept the password"),
                       ([], "obs-websocket asks for a password")]:
        out = run_example("--port", port, *args)
        assert out.returncode == 1, out
        assert out.stderr.splitlines() == [out.stderr.strip()] and said in out.stderr, out.stderr
    obs.stop()
    assert_clean_exit(obs)


def test_the_example_script_prints_whole_lines_when_an_event_comes_before_the_state(monkeypatch, capsys):
    """A ClockChanged can reach the script before GetState's answer (it did
    on a busy machine): it holds only the clock, so a line printed from it
    lacked the live title."""
    spec = importlib.util.spec_from_file_location("qel_clock", EXAMPLE_SCRIPT)
    script = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(script)

    def clock(text):
        return {"op": 5, "d": {"eventType": "VendorEvent",
                               "eventData": {"vendorName": script.VENDOR, "eventType": "ClockChanged",
                                             "eventData": {"clock": text, "phase": "normal"}}}}

    answer = {"op": 7, "d": {"requestId": "state", "requestStatus": {"result": True},
                             "responseData": {"responseData": {"connected": True, "clock": "04:57",
                                                               "phase": "normal", "liveTitle": "Welcome"}}}}
    messages = iter([clock("04:57"), answer, clock("04:56"), clock("04:55")])
    monkeypatch.setattr(script, "receive", lambda ws: next(messages))

    class Socket:
        def send(self, text):
            pass

    script.follow(Socket(), 3)
    assert capsys.readouterr().out.splitlines() == ["    04:57  normal    Welcome", "    04:56  normal    Welcome",
                                                    "    04:55  normal    Welcome"]


def test_the_example_script_explains_a_refused_connection():
    port = obsharness.free_port()
    out = run_example("--port", str(port), "--password", "any")
    assert out.returncode == 1
    assert out.stdout == ""
    assert out.stderr.strip() == (f"Cannot reach obs-websocket at 127.0.0.1:{port} (Connection refused): is OBS "
                                  "running, with its WebSocket server enabled on that port (Tools > WebSocket "
                                  "Server Settings)?")


def test_exit_while_requests_keep_arriving_is_clean(obs, simulator):
    # Requests from other clients keep coming on obs-websocket's threads while
    # OBS unloads the plug-in; none may reach the client after it is gone.
    start_connected(obs, simulator)
    stop = threading.Event()
    answered = []

    def hammer(request_type):
        try:
            client = obs.connect()
        except (OSError, websocket.WebSocketException):
            return
        try:
            while not stop.is_set():
                status, _ = client.request("CallVendorRequest", {"vendorName": PLUGIN, "requestType": request_type})
                answered.append(status.get("result"))
        except (OSError, websocket.WebSocketException, ValueError):
            pass  # OBS closed the connection
        finally:
            client.close()

    threads = [threading.Thread(target=hammer, args=(t,)) for t in ("GetState", "GetState", "Flash", "Next")]
    for thread in threads:
        thread.start()
    wait_for(lambda: len(answered) > 200, 20, what="requests to flow")
    try:
        obs.stop()
    finally:
        stop.set()
        for thread in threads:
            thread.join(timeout=30)
    assert_clean_exit(obs)


@pytest.fixture
def obs_without_websocket(xvfb, artifacts):
    session = obsharness.ObsSession(xvfb.display, websocket=False)
    try:
        yield session
    finally:
        session.save_artifacts(artifacts)
        session.close()


def test_without_obs_websocket_obs_starts_works_and_exits_cleanly(obs_without_websocket, simulator):
    obs = obs_without_websocket
    obs.write_link(host="127.0.0.1", port=simulator.port, key=simulator.key)
    obs.start()
    obs.wait_for_log(LOADED_LINE)
    # The plug-in works as before: it polls the service.
    simulator.clear()
    wait_for(lambda: any(r["path"] == "/api/state" for r in simulator.requests()), 10, what="a state poll")
    obs.stop()

    assert_clean_exit(obs)
    log = obs.log_text()
    assert "[obs-websocket]" not in log, "obs-websocket was loaded after all"
    ours = [line.split(": ", 1)[1] for line in log.splitlines() if "[qel-for-obs]" in line]
    assert ours == [LOADED_LINE, UNLOADED_LINE]
    assert warnings_about(obs, "websocket", "qel") == []
