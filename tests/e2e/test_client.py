# SPDX-License-Identifier: GPL-2.0-or-later
"""The plug-in's client inside real OBS: settings from link.json, the poll on the wire."""

import time

from obsharness import LOADED_LINE, wait_for


def state_requests(simulator):
    return [r for r in simulator.requests() if r["path"] == "/api/state"]


def header(request, name):
    for key, value in request["headers"]:
        if key.lower() == name.lower():
            return value
    return None


def test_keeps_polling_with_the_settings_from_an_earlier_setup(obs, simulator):
    # link.json as an earlier set-up left it: host, port and the key in the clear.
    # (How often it polls is the client tests' and the benchmarks' to measure.)
    obs.keyring = False
    obs.write_link(host="127.0.0.1", port=simulator.port, key=simulator.key)
    obs.start()
    obs.wait_for_log(LOADED_LINE)
    wait_for(lambda: state_requests(simulator), 15, what="a state request")
    simulator.clear()
    wait_for(lambda: len(state_requests(simulator)) >= 7, 30, what="seven state requests")
    polls = state_requests(simulator)
    for poll in polls:
        assert poll["method"] == "GET"
        assert poll["query"] == ""
        assert header(poll, "authorization") == f"Bearer {simulator.key}"
        assert header(poll, "x-qel-client") == "qel-for-obs/1.0.1"
        assert header(poll, "content-type") is None
        assert header(poll, "host") == f"127.0.0.1:{simulator.port}"
    obs.stop()
    # Without a credential store the key stays where it was.
    assert obs.read_link()["key"] == simulator.key
    assert "Number of memory leaks: 0" in obs.log_text()


def test_a_legacy_key_moves_into_the_keyring(obs, simulator):
    obs.write_link(host="127.0.0.1", port=simulator.port, key=simulator.key)
    obs.start()
    obs.wait_for_log(LOADED_LINE)
    wait_for(lambda: state_requests(simulator), 15, what="a state request")
    # The key serves at once; the file loses it once the store has confirmed it.
    wait_for(lambda: obs.read_link() == {"host": "127.0.0.1", "port": simulator.port}, 10,
             what="link.json without the key")
    leftovers = [p for p in obs.plugin_config_dir.iterdir() if simulator.key.encode() in p.read_bytes()]
    assert leftovers == []
    obs.stop()

    # The next start finds the key in the keyring alone.
    simulator.clear()
    obs.start()
    wait_for(lambda: state_requests(simulator), 15, what="a state request after the restart")
    assert header(state_requests(simulator)[0], "authorization") == f"Bearer {simulator.key}"
    obs.stop()
    assert simulator.key not in obs.log_text()


PORT_REFUSED = ("Not set up yet: the saved port is not a number from 1 to 65535. "
                "Paste a Second operator link from QEL's People and links.")


def test_a_saved_port_that_is_no_port_is_not_set_up_and_says_why(obs, simulator):
    # Edited by hand: the simulator's port, but as a string.
    obs.keyring = False
    obs.write_link(host="127.0.0.1", port=str(simulator.port), key=simulator.key)
    obs.start()
    obs.wait_for_log(LOADED_LINE)
    state = wait_for(lambda: (s := obs.vendor_request("GetState"))["error"] and s, 10, what="the not-set-up state")
    assert (state["connected"], state["error"], state["host"]) == (False, PORT_REFUSED, "")
    time.sleep(1.5)
    assert simulator.requests() == []
    obs.stop()
    assert "Number of memory leaks: 0" in obs.log_text()
