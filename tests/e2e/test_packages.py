"""The release packages of `make package` inside a real OBS: the archive
unpacked into a fresh per-user plug-in folder, and the .deb's files unpacked
with dpkg-deb and found through OBS_PLUGINS_PATH. Nothing else of ours is
installed, so whatever loads came from the package."""

import subprocess

from obsharness import LOADED_LINE, PLUGIN, assert_clean_exit, release_file, wait_for


def state_requests(simulator):
    return [r for r in simulator.requests() if r["path"] == "/api/state"]


def run_and_check(obs, simulator):
    """Starts OBS, sees the plug-in load and poll, stops it and checks the exit."""
    obs.write_link(host="127.0.0.1", port=simulator.port, key=simulator.key)
    obs.start()
    obs.wait_for_log(LOADED_LINE)
    simulator.clear()
    wait_for(lambda: len(state_requests(simulator)) >= 3, 15, what="the plug-in to poll the simulator")
    obs.stop()
    assert_clean_exit(obs)
    # The module found its locale files where the package put them.
    assert f"text for module: '{PLUGIN}.so'" not in obs.log_text()


def test_obs_loads_the_plugin_from_the_release_archive(bare_obs, simulator):
    installed = bare_obs.install_plugin_archive(release_file("*-linux-*.tar.gz"))
    assert (installed / "bin" / "64bit" / f"{PLUGIN}.so").is_file()

    run_and_check(bare_obs, simulator)


def test_obs_loads_the_plugin_from_the_deb(bare_obs, simulator):
    tree = bare_obs.root / "deb"
    subprocess.run(["dpkg-deb", "-x", str(release_file("*.deb")), str(tree)], check=True, timeout=60)
    bare_obs.use_plugin_tree(tree)

    run_and_check(bare_obs, simulator)
