# SPDX-License-Identifier: GPL-2.0-or-later
"""The release packages of `make package` inside a real OBS: the archive (the
portable module, built against Debian 12's Qt 6.4 and glibc) unpacked into a
fresh per-user plug-in folder, and the .deb's files unpacked with dpkg-deb and
found through OBS_PLUGINS_PATH. Nothing else of ours is installed, so whatever
loads came from the package. OBS 32's plug-in manager lists the plug-in by the
name in its manifest. The archive's module takes OBS's own libcurl, also where
libcurl.so.4 is not installed; in a process of its own (qel-module-loader) it
takes the one libcurl there is, whichever flavour, and without a usable one
its requests fail as unreachable."""

import json
import os
import re
import subprocess
import tarfile
import threading

import pytest

from obsharness import (LOADED_LINE, PLUGIN, SCREEN_TIMEOUT, UNLOADED_LINE, assert_clean_exit, built_for_tests,
                        hiding_libraries, libcurl_copies, release_file, wait_for)
from test_automation import pick_from_tools_menu
from test_dock import ocr, squeeze
from test_setup_dialog import words_on_screen, xdotool

DISPLAY_NAME = "QEL for OBS"
MANIFEST_ID = "43c45941-6a59-4750-b462-b64007dbb621"
SCREEN = (0, 0, 1920, 1080)


def state_requests(simulator):
    return [r for r in simulator.requests() if r["path"] == "/api/state"]


def plugin_manager_record(obs):
    """What OBS's plug-in manager keeps of the plug-in (its modules.json), once written."""
    try:
        modules = json.loads((obs.obs_dir / "plugin_manager" / "modules.json").read_text())
    except (FileNotFoundError, ValueError):
        return None
    return next((m for m in modules if m.get("module_name") == PLUGIN), None)


def run_and_check(obs, simulator, libcurl=None):
    """Starts OBS, sees the plug-in load, poll, answer obs-websocket and send a
    command, stops it and checks the exit. libcurl: the one libcurl (file name
    prefix) that OBS's process may hold with the plug-in in it."""
    obs.write_link(host="127.0.0.1", port=simulator.port, key=simulator.key)
    obs.start()
    obs.wait_for_log(LOADED_LINE)
    simulator.clear()
    wait_for(lambda: len(state_requests(simulator)) >= 3, 15, what="the plug-in to poll the simulator")
    state = wait_for(lambda: (s := obs.vendor_request("GetState"))["connected"] and s, 15,
                     what="GetState to report the service")
    assert state["port"] == simulator.port
    assert obs.vendor_request("Flash") == {"queued": True}
    wait_for(lambda: any(r["method"] == "POST" and r["path"] == "/api/flash" for r in simulator.requests()), 15,
             what="the flash to reach the simulator")
    if libcurl:
        copies = libcurl_copies(obs.proc.pid)
        assert len(copies) == 1 and copies[0].startswith(libcurl), copies
    # The manifest in the package's data folder names the plug-in and its version.
    record = wait_for(lambda: plugin_manager_record(obs), 30, what="OBS's plug-in manager to list the plug-in")
    assert (record["display_name"], record["id"], record["version"]) == (DISPLAY_NAME, MANIFEST_ID, "1.0.1")
    obs.stop()
    assert_clean_exit(obs)
    # The module found its locale files where the package put them.
    assert f"text for module: '{PLUGIN}.so'" not in obs.log_text()


def test_obs_loads_the_plugin_from_the_release_archive(bare_obs, simulator):
    installed = bare_obs.install_plugin_archive(release_file("*-linux-*.tar.gz"))
    assert (installed / "bin" / "64bit" / f"{PLUGIN}.so").is_file()

    # Debian's OBS links libcurl-gnutls.so.4; the plug-in uses that one and
    # loads no other, though libcurl.so.4 is installed here too.
    run_and_check(bare_obs, simulator, libcurl="libcurl-gnutls.so.4")


def test_the_release_archive_works_where_only_obs_own_libcurl_is_installed(bare_obs, simulator):
    # A Debian or Ubuntu desktop with OBS need not have libcurl.so.4
    # (libcurl4t64), only the libcurl-gnutls.so.4 that OBS itself links.
    bare_obs.install_plugin_archive(release_file("*-linux-*.tar.gz"))
    bare_obs.hidden_libraries = ["libcurl.so*"]

    run_and_check(bare_obs, simulator, libcurl="libcurl-gnutls.so.4")


def test_obs_loads_the_plugin_from_the_deb(bare_obs, simulator):
    tree = bare_obs.root / "deb"
    subprocess.run(["dpkg-deb", "-x", str(release_file("*.deb")), str(tree)], check=True, timeout=60)
    bare_obs.use_plugin_tree(tree)

    run_and_check(bare_obs, simulator)


class ModuleLoader:
    """qel-module-loader (module-loader.cpp) with a module in it: its lines as they come."""

    def __init__(self, command, env, cwd):
        self.lines = []
        self.proc = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))

    def line(self, prefix, timeout=60):
        """What follows prefix in the first line that starts with it."""
        def find():
            if self.proc.poll() is not None and not any(line.startswith(prefix) for line in self.lines):
                raise AssertionError(f"the loader ended ({self.proc.returncode}) before {prefix!r}:\n" +
                                     "\n".join(self.lines))
            return next(([line[len(prefix):]] for line in self.lines if line.startswith(prefix)), None)
        return wait_for(find, timeout, what=f"{prefix!r} from the loader")[0]

    def module_log(self, level=None):
        """The module's own log lines (without the prefix), of one level or all."""
        found = (re.fullmatch(r"log (\d+) \[qel-for-obs\] (.*)", line) for line in self.lines)
        return [m.group(2) for m in found if m and (level is None or int(m.group(1)) == level)]

    def finish(self, timeout=60):
        self.proc.stdin.close()
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=10)
            raise

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)


LOG_ERROR = 100

# Where the archive's module runs outside Debian's OBS (which links
# libcurl-gnutls.so.4, see above): the files hidden from the process, what it
# brings itself (as Fedora's and Arch's OBS link libcurl.so.4), and the one
# libcurl it then holds, or None where there is no usable one.
LIBCURL_CASES = {
    "libcurl.so.4 in the process": (["libcurl-gnutls.so*"], "LD_PRELOAD=libcurl.so.4", "libcurl.so.4"),
    "libcurl.so.4 installed": (["libcurl-gnutls.so*"], None, "libcurl.so.4"),
    "only the GnuTLS flavour installed": (["libcurl.so*"], None, "libcurl-gnutls.so.4"),
    "no libcurl": (["libcurl.so*", "libcurl-gnutls.so*"], None, None),
    "a libcurl older than 7.66": ([], "LD_LIBRARY_PATH={old}", None),
}


@pytest.mark.parametrize("hidden, brought, uses", LIBCURL_CASES.values(), ids=LIBCURL_CASES.keys())
def test_the_archived_module_uses_the_one_libcurl_there_is(xvfb, simulator, tmp_path, hidden, brought, uses):
    with tarfile.open(release_file("*-linux-*.tar.gz")) as tar:
        tar.extractall(tmp_path / "plugins", filter="data")
    plugin = tmp_path / "plugins" / PLUGIN
    config = tmp_path / "plugin_config"
    (config / PLUGIN).mkdir(parents=True)
    (config / PLUGIN / "link.json").write_text(
        json.dumps({"host": "127.0.0.1", "port": simulator.port, "key": simulator.key}))
    (tmp_path / "home").mkdir()
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy") and not k.startswith("LD_")}
    env.update({"DISPLAY": xvfb.display, "HOME": str(tmp_path / "home"), "LIBGL_ALWAYS_SOFTWARE": "1",
                "QT_QPA_PLATFORM": "xcb", "DBUS_SESSION_BUS_ADDRESS": "disabled:"})
    command = [built_for_tests("qel-module-loader"), plugin / "bin" / "64bit" / f"{PLUGIN}.so", plugin / "data",
               config]
    if brought:
        # Set by env, the last program before the loader, so that only the loader has it.
        old = built_for_tests("old-libcurl/libcurl.so.4").parent
        command = ["env", brought.format(old=old)] + command
    if hidden:
        command = hiding_libraries(command, tmp_path / "hidden", hidden)
    loader = ModuleLoader([str(c) for c in command], env, tmp_path)
    try:
        state = json.loads(loader.line("state "))
        flash = json.loads(loader.line("flash "))
        loader.line("ready")
        copies = libcurl_copies(loader.proc.pid)
        if uses:
            assert (state["connected"], state["port"]) == (True, simulator.port), state
            assert flash == {"queued": True}
            wait_for(lambda: any(r["method"] == "POST" and r["path"] == "/api/flash" for r in simulator.requests()),
                     15, what="the flash to reach the simulator")
            assert len(copies) == 1 and copies[0].startswith(uses), copies
            said = [line for line in loader.module_log() if line.startswith("uses ")]
            assert len(said) == 1 and re.fullmatch(rf"uses /\S+/{re.escape(uses)}", said[0]), said
            assert loader.module_log(LOG_ERROR) == []
        else:
            # Every request fails as one that cannot reach the service; the
            # log says why, once.
            assert not state["connected"]
            assert state["error"] == f"Cannot reach QEL at 127.0.0.1:{simulator.port}."
            assert copies == []
            errors = loader.module_log(LOG_ERROR)
            assert len(errors) == 1 and re.fullmatch(
                r"found no libcurl \(libcurl\.so\.4 or libcurl-gnutls\.so\.4\): requests to QEL cannot be sent|"
                r"\S+/libcurl\.so\.4 has no curl_multi_(poll|wakeup): requests to QEL cannot be sent", errors[0]), errors
        assert loader.finish() == 0
    finally:
        loader.kill()
    assert loader.line("leaks ") == "0"
    assert loader.module_log()[-1] == UNLOADED_LINE.removeprefix("[qel-for-obs] ")


def find_word(obs, shot, word, area=SCREEN, timeout=SCREEN_TIMEOUT):
    """Screen position of word, read by OCR until it shows."""
    seen = {}

    def look():
        obs.screenshot(shot)
        words = words_on_screen(shot, area)
        seen["words"] = [w for w, _, _ in words]
        return next(((x, y) for w, x, y in words if squeeze(w) == squeeze(word)), None)

    try:
        return wait_for(look, timeout, interval=0.5, what=f"{word!r} on screen")
    except TimeoutError as error:
        raise AssertionError(f"{error}; OCR read: {seen.get('words')!r}") from None


def click(obs, position):
    xdotool(obs, "mousemove", str(int(position[0])), str(int(position[1])), "click", "1")


def test_obs_plugin_manager_lists_the_plugin_by_its_name(bare_obs, artifacts):
    bare_obs.install_plugin_archive(release_file("*-linux-*.tar.gz"))
    bare_obs.start()
    bare_obs.wait_for_log(LOADED_LINE)

    # Tools → Plugin Manager, clicked like a person would.
    shot = artifacts / "plugin-manager.png"

    def manager_shown():
        bare_obs.screenshot(shot)
        return next(((x, y) for w, x, y in words_on_screen(shot, SCREEN) if squeeze(w) == squeeze("Manage")), None)

    # "Manage Enabled Plugins"
    title_x, title_y = pick_from_tools_menu(bare_obs, artifacts, "plugins", "Plugin", manager_shown,
                                            "the plug-in manager")
    # The list under the title: one check box per plug-in that may be turned
    # off, OBS's own not among them.
    listed = ocr(shot, (int(title_x) - 60, int(title_y) + 12, int(title_x) + 600, int(title_y) + 45))
    # Its display name, not the file's name "qel-for-obs".
    assert squeeze(DISPLAY_NAME) in squeeze(listed) and "QEL" in listed, listed

    click(bare_obs, find_word(bare_obs, shot, "Cancel"))
    wait_for(lambda: not any(squeeze(w) == squeeze("Manage") for w, _, _ in words_on_screen(bare_obs.screenshot(
        artifacts / "closed.png"), SCREEN)), SCREEN_TIMEOUT, interval=0.5, what="the plug-in manager to close")
    bare_obs.stop()
    assert_clean_exit(bare_obs)
