#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# What `make docs` runs: builds the plug-in and the simulator in make run's
# tree, then remakes every picture the README shows (docs/*.png) from a real
# OBS Studio under a private Xvfb, against the simulator's demo show (see
# tests/e2e/docs_shots.py; arguments go to it, e.g. docs/setup-dialog.png to
# make one picture). Runs inside the build environment.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QEL_RUN_BUILD_DIR:-build-run}
scripts/build-run.sh "$build"
exec python3 tests/e2e/docs_shots.py --build "$build" "$@"
