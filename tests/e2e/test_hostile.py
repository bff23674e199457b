"""The plug-in inside real OBS against a service that turns hostile: one that
drips its state a byte a second, then one that redirects to another host. The
dock tells the truth within seconds, and the key never leaves."""

from obsharness import LOADED_LINE, PLUGIN, HostileService, wait_for
from test_dock import read_screen, squeeze

KEY = "e2e-hostile-operator-key"


def test_dripping_then_redirecting_service(obs, artifacts):
    with HostileService() as service, HostileService("127.0.0.2") as elsewhere:
        obs.write_link(host="127.0.0.1", port=service.port, key=KEY)
        obs.start()
        obs.wait_for_log(LOADED_LINE)
        obs.stop()
        obs.show_dock(PLUGIN)
        obs.start()

        stages = [
            ("connected", None, "Connected to 127.0.0.1"),
            ("dripping", "drip 1000", f"Cannot reach QEL at 127.0.0.1:{service.port}."),
            ("redirecting", f"redirect 302 {elsewhere.url('/api/state')}", "QEL answered 302."),
            ("recovered", "answer", "Connected to 127.0.0.1"),
        ]
        for name, behaviour, expected in stages:
            if behaviour:
                service.behave(behaviour)
            seen = {}

            def shows_expected():
                seen["text"] = read_screen(obs, artifacts / f"{name}.png")
                return squeeze(expected) in squeeze(seen["text"])

            try:
                wait_for(shows_expected, 15, interval=0.5, what=f"the dock to show {expected!r}")
            except TimeoutError as error:
                raise AssertionError(f"{error}; OCR read: {seen.get('text')!r}") from None

        assert elsewhere.requests() == []
        assert all(auth == f"Bearer {KEY}" for _, _, auth in service.requests())
        obs.stop()
        log = obs.log_text()
        assert "Number of memory leaks: 0" in log
        assert KEY not in log
