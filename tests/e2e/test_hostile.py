"""The plug-in inside real OBS against a service that turns hostile: one that
drips its state a byte a second, then one that redirects to another host. The
dock tells the truth within seconds, and the key never leaves."""

from obsharness import HostileService
from test_dock import start_with_the_dock_shown, wait_until_dock_shows


def test_dripping_then_redirecting_service(obs, artifacts):
    with HostileService() as service, HostileService("127.0.0.2") as elsewhere:
        start_with_the_dock_shown(obs, service)

        stages = [
            ("connected", None, "Connected to 127.0.0.1"),
            ("dripping", "drip 1000", f"Cannot reach QEL at 127.0.0.1:{service.port}."),
            ("redirecting", f"redirect 302 {elsewhere.url('/api/state')}", "QEL answered 302."),
            ("recovered", "answer", "Connected to 127.0.0.1"),
        ]
        for name, behaviour, expected in stages:
            if behaviour:
                service.behave(behaviour)
            wait_until_dock_shows(obs, artifacts / f"{name}.png", [expected])

        assert elsewhere.requests() == []
        assert all(auth == f"Bearer {service.key}" for _, _, auth in service.requests())
        obs.stop()
        log = obs.log_text()
        assert "Number of memory leaks: 0" in log
        assert service.key not in log
