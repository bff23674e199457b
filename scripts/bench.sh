#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds and runs the benchmarks (Google Benchmark, with a real libobs under
# Xvfb). Results also go to artifacts/bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QEL_BUILD_DIR:-build}
scripts/build.sh | grep -vE "^\[[0-9]+/[0-9]+\]" || true
test -x "$build/bench/qel-bench"
mkdir -p artifacts/bench
if [ -z "${DISPLAY:-}" ]; then
	exec xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" "$0" "$@"
fi
"$build/bench/qel-bench" --benchmark_out=artifacts/bench/qel-bench.json --benchmark_out_format=json "$@"
"$build/bench/qel-command-latency" | tee artifacts/bench/command-latency.txt
# The user-interface thread's longest stall per poll, with a 1 MiB state.
"$build/bench/qel-poll-stall" "${QEL_STALL_SECONDS:-10}" | tee artifacts/bench/poll-stall.txt
# The automation dialog with 100 and 1,000 segments: opening, each poll, closing.
"$build/bench/qel-dialog-bench" "${QEL_DIALOG_SECONDS:-10}" | tee artifacts/bench/automation-dialog.txt
# The module's load in OBS's profiler, for each kind of credential store.
python3 bench/load_time.py "${QEL_LOAD_STARTS:-5}" | tee artifacts/bench/load-time.txt
# OBS's memory while the service floods it.
python3 bench/flood_memory.py "${QEL_FLOOD_SECONDS:-20}" | tee artifacts/bench/flood-memory.txt
# OBS against valid states built to take it apart, with obs-websocket: its
# memory, its user-interface thread's longest stall, its window and GetState.
python3 bench/hostile_states.py "${QEL_HOSTILE_SECONDS:-15}" | tee artifacts/bench/hostile-states.txt
# Other requests' waits and the time to quit OBS while an answer's head never ends.
python3 bench/endless_header.py "${QEL_FLOOD_SECONDS:-20}" | tee artifacts/bench/endless-header.txt
# OBS's own profiler: 10 timer sources against 10 plain FreeType text sources.
python3 bench/obs_profiler.py "${QEL_PROFILE_SECONDS:-30}" | tee artifacts/bench/obs-profiler.txt
# The obs-websocket vendor's events in real OBS, with and without a subscriber.
python3 bench/vendor_events.py "${QEL_PROFILE_SECONDS:-30}" | tee artifacts/bench/vendor-events.txt
# How fast OBS follows the show: the service's change to OBS's program scene.
python3 bench/automation_latency.py "${QEL_AUTOMATION_CHANGES:-20}" | tee artifacts/bench/automation-latency.txt
