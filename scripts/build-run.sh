#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the plug-in and the simulator alone (no tests, no benchmarks) in the
# tree that `make run` and `make docs` share ($1, by default build-run),
# without ninja's progress lines. Runs inside the build environment.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-run}
QEL_BUILD_DIR=$build scripts/build.sh -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCHMARKS=OFF -DQEL_BUILD_TOOLS=ON |
	grep -vE "^\[[0-9]+/[0-9]+\]"
if [ "${PIPESTATUS[0]}" -ne 0 ]; then
	echo "the build failed" >&2
	exit 1
fi
