#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# What `make run` runs: builds the plug-in and the simulator alone (no tests,
# no benchmarks) in their own tree, then starts the simulator's demo show and
# OBS Studio with the freshly built plug-in pointed at it, in a config folder
# of its own under <build>/run-config. With $DISPLAY set OBS opens there until
# it is closed; without, it runs under Xvfb, leaves artifacts/run/obs.png and
# exits 0 only if the plug-in loaded. Runs inside the build environment.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QEL_RUN_BUILD_DIR:-build-run}
scripts/build-run.sh "$build"
exec python3 tests/e2e/run_obs.py --build "$build" --artifacts artifacts/run "$@"
