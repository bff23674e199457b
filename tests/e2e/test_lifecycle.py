# SPDX-License-Identifier: GPL-2.0-or-later
"""The plug-in inside a real OBS Studio: load, dock, unload, and a clean exit."""

import time

import pytest

from obsharness import (LOADED_LINE, PLUGIN, SilentNameServer, assert_clean_exit, assert_no_leaks, leaky_module,
                        memory_leaks, slow_start_module, wait_for)


def test_obs_loads_the_plugin_and_unloads_it_on_exit(obs, artifacts):
    obs.start()
    obs.wait_for_log(LOADED_LINE)
    kinds = obs.request("GetInputKindList", {"unversioned": True})["inputKinds"]
    assert "qel_timer" in kinds
    obs.screenshot(artifacts / "obs.png")

    obs.stop()

    assert_clean_exit(obs)


def test_dock_is_registered_under_the_module_id_and_can_be_shown(obs, artifacts):
    obs.start()
    obs.wait_for_log(LOADED_LINE)
    obs.stop()
    assert_clean_exit(obs)
    # OBS saved its window state at exit, the plug-in's dock in it under our id.
    assert PLUGIN in dict(obs.saved_docks())

    obs.show_dock(PLUGIN)
    obs.start()
    obs.wait_for_log(LOADED_LINE)
    obs.screenshot(artifacts / "dock.png")
    obs.stop()

    # Exit with the dock on screen is just as clean, and it stayed shown.
    assert_clean_exit(obs)
    assert dict(obs.saved_docks())[PLUGIN] & 1


def test_exit_while_a_state_request_hangs_is_clean(obs, simulator):
    # The service accepts the poll and never answers: unload must abandon the
    # request rather than wait for it or leak it.
    simulator.fault("hang")
    obs.write_link(host="127.0.0.1", port=simulator.port, key=simulator.key)
    obs.start()
    obs.wait_for_log(LOADED_LINE)
    # A request seen just now is still far from the client's own time-out, so
    # it is certainly outstanding when OBS is told to stop.
    simulator.clear()
    wait_for(lambda: any(r["path"] == "/api/state" for r in simulator.requests()), 15,
             what="a state request from the plug-in")

    obs.stop()

    assert_clean_exit(obs)


def tried_to_call(log):
    """OBS's "Tried to call …" complaints in log, without their time stamps."""
    return sorted(line.split(": ", 1)[1] for line in log.splitlines() if ": Tried to call " in line)


def test_exit_logs_no_complaint_of_the_plugins_own(bare_obs):
    # Some of OBS's own modules make the front end complain at exit; the
    # plug-in removes what it added to the front end while the front end is
    # still there, so with it the exit says exactly what it says without it.
    # The same run without the plug-in also shows that OBS alone leaks
    # nothing here, so every leak the exit check counts is a module's.
    obs = bare_obs
    obs.start()
    obs.stop()
    assert obs.returncode == 0
    assert memory_leaks(obs.log_text()) == 0
    without = tried_to_call(obs.log_text())

    obs.install_plugin()
    obs.start()
    obs.wait_for_log(LOADED_LINE)
    obs.stop()
    assert_clean_exit(obs)
    assert tried_to_call(obs.log_text()) == without


@pytest.mark.parametrize("leak", ["block", "scene"])
def test_the_exit_check_fails_on_what_a_module_leaks(bare_obs, leak):
    # A block the module allocated, and a reference it keeps to a scene OBS
    # made: each alone fails the exit check.
    bare_obs.install_module(leaky_module())
    bare_obs.extra_env["QEL_LEAKY_MODULE"] = leak
    bare_obs.start()
    bare_obs.wait_for_log("[qel-leaky-module] loaded")
    if leak == "scene":
        bare_obs.wait_for_log("[qel-leaky-module] holding scene")
    bare_obs.stop()
    assert bare_obs.returncode == 0
    with pytest.raises(AssertionError, match="leaks at exit"):
        assert_no_leaks(bare_obs)


def test_start_returns_once_obs_start_up_is_over(bare_obs):
    # obs-websocket answers as soon as the scene collection has loaded, and
    # OBS's start-up goes on after that: here a module holds it 3 s longer and
    # then connects to "source_create", as OBS's audio mixer does. A scene
    # created in those 3 s hung OBS for good, so start() waits them out.
    bare_obs.install_module(slow_start_module())
    bare_obs.start()
    assert "[qel-slow-start-module] start-up over" in bare_obs.log_text()
    bare_obs.request("CreateScene", {"sceneName": "Made at once"})
    assert bare_obs.stop() == 0
    assert_no_leaks(bare_obs)


def test_quits_without_waiting_for_a_name_server_that_never_answers(obs):
    # The service is named by a host name, and the network's name server
    # takes every query and never answers, for as long as the resolver is
    # willing to wait (30 s a try, five tries): OBS's exit waits for none of it.
    # Idle, OBS is gone in well under a second (printed below); the bound is
    # half of one try, so that an exit that waits for the look-up fails it.
    with SilentNameServer() as dns:
        obs.names = {}
        obs.name_server = (dns.address, "timeout:30 attempts:5")
        obs.write_link(host="qel-silent.lan", port=7700, key="demo-operator-key")
        obs.start()
        obs.wait_for_log(LOADED_LINE)
        wait_for(lambda: dns.queries, 30, what="a look-up of the service's name")
        # The polls meanwhile end within their deadline, as ones that reached nobody.
        wait_for(lambda: obs.vendor_request("GetState")["error"] == "Cannot reach QEL at qel-silent.lan:7700.", 15,
                 what="GetState to say the service cannot be reached")

        began = time.monotonic()
        obs.stop()
        took = time.monotonic() - began
    print(f"OBS quit {took:.2f} s after SIGINT")
    assert took < 15.0, f"OBS took {took:.2f} s to quit"
    assert_clean_exit(obs)
