# SPDX-License-Identifier: GPL-2.0-or-later
"""The plug-in inside real OBS against a service that turns hostile: one that
drips its state a byte a second, then one that redirects to another host,
then one that answers with a router's login page, and one that echoes the
key. The dock tells the truth within seconds, and the key never leaves or
shows."""

import json

import obsharness
from obsharness import HostileService, wait_for
from test_dock import start_with_the_dock_shown, wait_until_dock_shows


def test_dripping_then_redirecting_service(obs, artifacts):
    with HostileService() as service, HostileService("127.0.0.2") as elsewhere:
        start_with_the_dock_shown(obs, service)

        stages = [
            ("connected", None, "Connected to 127.0.0.1"),
            ("dripping", "drip 1000", f"Cannot reach QEL at 127.0.0.1:{service.port}."),
            ("redirecting", f"redirect 302 {elsewhere.url('/api/state')}", "QEL answered 302."),
            ("login-page", "login-page", "This address answers, but not as QEL."),
            ("recovered", "answer", "Connected to 127.0.0.1"),
        ]
        for name, behaviour, expected in stages:
            if behaviour:
                service.behave(behaviour)
            wait_until_dock_shows(obs, artifacts / f"{name}.png", [expected])
            if name == "login-page":
                # obs-websocket's clients are told the same: no connection.
                state = obs.vendor_request("GetState")
                assert (state["connected"], state["error"], state["clock"]) == (
                    False, "This address answers, but not as QEL.", "--:--"), state

        assert elsewhere.requests() == []
        assert all(auth == f"Bearer {service.key}" for _, _, auth in service.requests())
        obs.stop()
        log = obs.log_text()
        assert "Number of memory leaks: 0" in log
        assert service.key not in log


def test_a_service_that_echoes_the_key_gets_it_shown_nowhere(obs, artifacts):
    """The service repeats the Authorization header, after a NUL, a
    right-to-left override and 500 lines, as its live title and then as the
    error of a 403: the dock, GetState and the log show one short line with
    the key masked, and OBS's window keeps its size."""
    with HostileService() as service:
        start_with_the_dock_shown(obs, service)
        size = obsharness.x_window_size(obs.display, obs.main_window())

        service.behave("echo")
        state = wait_for(lambda: (s := obs.vendor_request("GetState"))["liveTitle"].startswith("Bearer ") and s, 15,
                         what="the echoed title in GetState")
        assert state["liveTitle"].startswith("Bearer ********line line line ")
        assert len(state["liveTitle"]) == 200 and state["liveTitle"].endswith("\u2026")
        assert service.key not in json.dumps(state)
        obs.screenshot(artifacts / "echo.png")
        assert obsharness.x_window_size(obs.display, obs.main_window()) == size

        service.behave("echo-forbidden")
        state = wait_for(lambda: (s := obs.vendor_request("GetState"))["error"].startswith("denied: ") and s, 15,
                         what="the echoed refusal in GetState")
        assert state["error"].startswith("denied: Bearer ********line line ")
        assert len(state["error"]) == 300
        assert obs.vendor_request("Flash") == {"queued": True}
        line = wait_for(lambda: next((l for l in obs.log_text().splitlines() if "/api/flash: " in l), None), 15,
                        what="the refused Flash in the log")
        assert "/api/flash: denied: Bearer ********line line " in line
        obs.screenshot(artifacts / "echo-forbidden.png")
        assert obsharness.x_window_size(obs.display, obs.main_window()) == size

        obs.stop()
        log = obs.log_text()
        assert service.key not in log
        assert obsharness.memory_leaks(log) == 0
