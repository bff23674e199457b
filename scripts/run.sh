#!/usr/bin/env bash
# What `make run` runs after the build: the simulator's demo show and OBS
# Studio with the freshly built plug-in pointed at it, in a config folder of
# its own under <build>/run-config. With $DISPLAY set OBS opens there until it
# is closed; without, it runs under Xvfb, leaves artifacts/run/obs.png and
# exits 0 only if the plug-in loaded. Runs inside the build environment.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QEL_BUILD_DIR:-build}
scripts/build.sh | grep -vE "^\[[0-9]+/[0-9]+\]" || true
test -f "$build/plugin/qel-for-obs/bin/64bit/qel-for-obs.so"
exec python3 tests/e2e/run_obs.py --build "$build" --artifacts artifacts/run "$@"
