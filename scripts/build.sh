#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Configures and builds the project, then stages the plug-in in the layout of
# OBS's per-user plug-in folder under <build>/plugin. Runs inside the build
# environment (see devenv.sh). Extra arguments go to CMake's configure step.
# Warnings are errors here, in make build and make test alike, so that both
# share one build tree; QEL_WARNINGS_AS_ERRORS=OFF relaxes that for a local
# experiment.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QEL_BUILD_DIR:-build}
werror=${QEL_WARNINGS_AS_ERRORS:-ON}

if ! cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DQEL_WARNINGS_AS_ERRORS="$werror" "$@" >"$build.configure.log" 2>&1; then
	cat "$build.configure.log" >&2
	exit 1
fi
rm -f "$build.configure.log"
# QEL_JOBS bounds the compilers run at once (ninja's default otherwise).
cmake --build "$build" ${QEL_JOBS:+-j "$QEL_JOBS"}
rm -rf "$build/plugin"
cmake --install "$build" --prefix "$build/plugin" >/dev/null
