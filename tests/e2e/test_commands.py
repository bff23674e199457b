# SPDX-License-Identifier: GPL-2.0-or-later
"""Commands driven through obs-websocket in real OBS, against a service that
misbehaves: they reach it in the order they were sent, however it serves its
connections, and an answer whose head never ends holds nothing else up."""

import time

from obsharness import LOADED_LINE, HostileService, assert_clean_exit, wait_for


def start_against(obs, service):
    obs.write_link(host="127.0.0.1", port=service.port, key=service.key)
    obs.start()
    obs.wait_for_log(LOADED_LINE)
    wait_for(lambda: obs.vendor_request("GetState")["connected"], 15, what="GetState to report the service")


def adjustments(service):
    return [body["args"]["deltaMs"] for body in service.bodies("/api/timer/adjust")]


def test_adjustments_reach_a_threaded_service_in_the_order_sent(obs):
    with HostileService() as service:
        # Each connection on a thread of its own, each request taking 0 to 40 ms.
        service.behave("threaded 40")
        start_against(obs, service)

        # Twenty at once: one batch, which obs-websocket runs request after
        # request, so they are given within milliseconds of each other.
        deltas = [(i + 1) * 1000 * (-1) ** i for i in range(20)]
        answers = obs.vendor_batch([("AdjustTime", {"deltaMs": delta}) for delta in deltas])
        assert answers == [{"queued": True}] * len(deltas)
        wait_for(lambda: len(adjustments(service)) >= len(deltas), 30, what="the twenty adjustments at the service")
        assert adjustments(service) == deltas

        # As a script sends them: each as soon as the one before was answered.
        more = [(i + 1) * 7 for i in range(10)]
        for delta in more:
            assert obs.vendor_request("AdjustTime", {"deltaMs": delta}) == {"queued": True}
        wait_for(lambda: len(adjustments(service)) >= len(deltas + more), 30, what="ten more adjustments")
        assert adjustments(service) == deltas + more

        obs.stop()
        assert_clean_exit(obs)


def test_a_flash_during_an_endless_header_reaches_the_service(obs):
    with HostileService() as service:
        start_against(obs, service)
        service.behave("commands answer")
        began = time.monotonic()
        service.behave("endless-header")
        cannot_reach = f"Cannot reach QEL at 127.0.0.1:{service.port}."
        wait_for(lambda: obs.vendor_request("GetState")["error"] == cannot_reach, 10,
                 what="GetState to say the service cannot be reached")

        time.sleep(max(0.0, began + 3 - time.monotonic()))
        given = time.monotonic()
        assert obs.vendor_request("Flash") == {"queued": True}
        arrived = wait_for(lambda: service.first_arrival("request POST /api/flash", given), 30,
                           what="the Flash at the service")
        # Held behind a poll that never ends, it would never arrive; behind one
        # that its 2 s deadline ends, at most that late. How long it takes is
        # make bench's (endless_header.py); here, that it is not held for long.
        print(f"the Flash reached the service {arrived - given:.2f} s after it was given")
        assert arrived - given <= 10, f"the Flash took {arrived - given:.2f} s to reach the service"
        # The state is still asked for, and still cannot be had.
        polls = len([r for r in service.requests() if r[0] == "GET"])
        wait_for(lambda: len([r for r in service.requests() if r[0] == "GET"]) >= polls + 2, 10,
                 what="two more state requests")
        assert obs.vendor_request("GetState")["error"] == cannot_reach

        # OBS quits cleanly while the peer streams.
        obs.stop()
        assert_clean_exit(obs)
        assert service.key not in obs.log_text()
