#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds and runs the benchmarks (Google Benchmark, with a real libobs under
# Xvfb, and real OBS Studio for the bench/*.py). Results go to artifacts/bench/.
#
#   bench.sh [ARGS]   every benchmark at full length; ARGS go to qel-bench
#   bench.sh --short  every benchmark once, a few seconds each, into
#                     artifacts/bench-short/: it shows that each one still
#                     runs to its end (make test's bench suite). It fails on
#                     a benchmark that breaks off, never on its figures.
#
# Each benchmark that compares itself with a baseline appends one JSON line
# per comparison to $QEL_BENCH_RESULTS (build/bench/results.jsonl unless
# set; bench/bench_results.py writes such a line and says what it holds).
# The file is emptied here at the start, and the rows are printed at the end
# as one table of ratios with their spread.
#
# A benchmark that fails does not stop the ones after it; the last line
# counts them ("N passed, N failed") and the exit status is non-zero when any
# failed. QEL_BENCH_SKIP_BUILD=1 takes the tree as it is (test.sh built it).
set -uo pipefail
cd "$(dirname "$0")/.."
build=${QEL_BUILD_DIR:-build}
short=""
if [ "${1:-}" = --short ]; then
	short=1
	shift
fi
if [ -z "${QEL_BENCH_SKIP_BUILD:-}" ]; then
	scripts/build.sh | grep -vE "^\[[0-9]+/[0-9]+\]"
	[ "${PIPESTATUS[0]}" -eq 0 ] || { echo "the build failed" >&2; echo "0 passed, 1 failed"; exit 1; }
fi
test -x "$build/bench/qel-bench" || { echo "no $build/bench/qel-bench" >&2; echo "0 passed, 1 failed"; exit 1; }
if [ -z "${DISPLAY:-}" ]; then
	QEL_BENCH_SKIP_BUILD=1 exec xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" "$0" ${short:+--short} "$@"
fi

if [ -n "$short" ]; then
	out=artifacts/bench-short
	# Long enough for every measurement to have something to measure.
	stall_seconds=1 dialog_seconds=2 load_starts=1 flood_seconds=2 profile_seconds=2 automation_changes=2 progress_runs=1
	turn_seconds=1 turns=2 repetitions=2 settle=0.5
	hostile=(1 --settle 1)
	transport=(5 40)
	bench_args=(--benchmark_min_time=0.01s)
	# A benchmark that hangs is a failure too; SIGINT lets the scripts stop
	# their OBS and simulators on the way out.
	limit=(timeout -s INT -k 60 300)
else
	out=artifacts/bench
	stall_seconds=${QEL_STALL_SECONDS:-10} dialog_seconds=${QEL_DIALOG_SECONDS:-10} load_starts=${QEL_LOAD_STARTS:-5} flood_seconds=${QEL_FLOOD_SECONDS:-20}
	profile_seconds=${QEL_PROFILE_SECONDS:-30} automation_changes=${QEL_AUTOMATION_CHANGES:-20}
	progress_runs=${QEL_PROGRESS_RUNS:-5}
	turn_seconds=${QEL_TURN_SECONDS:-10} turns=${QEL_TURNS:-5} repetitions=${QEL_REPETITIONS:-5} settle=2
	hostile=("${QEL_HOSTILE_SECONDS:-15}")
	transport=("${QEL_TRANSPORT_RUNS:-9}" 400)
	bench_args=()
	limit=()
fi
mkdir -p "$out" "$build/bench"
export QEL_BENCH_DIR=$PWD/$out
# The comparison benches append one JSON line per row here.
export QEL_BENCH_RESULTS=${QEL_BENCH_RESULTS:-$PWD/$build/bench/results.jsonl}
: >"$QEL_BENCH_RESULTS"

passed=0
failed=()
# run NAME COMMAND...: the command's output also goes to $out/NAME.txt.
run() {
	local name=$1 began=$SECONDS
	shift
	printf '\n--- %s\n' "$name"
	"$@" | tee "$out/$name.txt"
	local rc=${PIPESTATUS[0]}
	if [ "$rc" -eq 0 ]; then
		passed=$((passed + 1))
		printf -- '--- %s: done in %d s\n' "$name" $((SECONDS - began))
	else
		failed+=("$name")
		printf -- '--- %s: FAILED (exit %d) after %d s\n' "$name" "$rc" $((SECONDS - began))
	fi
}

# Google Benchmark goes on after a benchmark that reports an error; its JSON
# says which did.
qel_bench() {
	"${limit[@]}" "$build/bench/qel-bench" --benchmark_out="$out/qel-bench.json" --benchmark_out_format=json "$@" || return
	python3 - "$out/qel-bench.json" <<-'EOF'
		import json, sys
		broken = [b["name"] for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("error_occurred")]
		for name in broken:
		    print(f"{name}: reported an error", file=sys.stderr)
		sys.exit(1 if broken else 0)
	EOF
}

run qel-bench qel_bench "${bench_args[@]}" "$@"
# The automation's check per poll with 100 cues next to rules without cues.
run cue-check "${limit[@]}" "$build/bench/qel-cue-check-bench" ${short:+3}
# The tick that writes, on libobs's video thread, against a FreeType text's own write.
run video-tick "${limit[@]}" python3 bench/video_tick.py "$build/bench/qel-video-bench" "$repetitions"
run command-latency "${limit[@]}" "$build/bench/qel-command-latency"
# OBS's own user-interface thread per poll, 1 MB states against 2 KB, in turns.
run poll-stall "${limit[@]}" python3 bench/poll_stall.py "$stall_seconds" "$turns" "$settle"
# The client alone in a bare event loop, the same sizes (no OBS around it).
run client-stall "${limit[@]}" "$build/bench/qel-poll-stall" "$stall_seconds"
# The transport thread's CPU per poll against libcurl's own easy loop, in turn.
run transport-cost "${limit[@]}" "$build/bench/qel-transport-cost" "${transport[@]}"
# The automation dialog with 100 and 1,000 segments: opening, each poll, closing,
# and opening with 100 cues.
run automation-dialog "${limit[@]}" "$build/bench/qel-dialog-bench" "$dialog_seconds"
# The dock's lists on a poll: the rundown with 1,000 segments, 100 messages.
run dock-lists "${limit[@]}" "$build/bench/qel-dock-bench" "${bench_args[@]}"
# The module's load in OBS's profiler, for each kind of credential store.
run load-time "${limit[@]}" python3 bench/load_time.py "$load_starts"
# OBS's memory while the service floods it.
run flood-memory "${limit[@]}" python3 bench/flood_memory.py "$flood_seconds"
# OBS against valid states built to take it apart, with obs-websocket: its
# memory, its user-interface thread's longest stall, its window and GetState.
run hostile-states "${limit[@]}" python3 bench/hostile_states.py "${hostile[@]}"
# Other requests' waits and the time to quit OBS while an answer's head never ends.
run endless-header "${limit[@]}" python3 bench/endless_header.py "$flood_seconds"
# 10 and 100 timer sources against FreeType texts changing once a second, in turns.
run obs-profiler "${limit[@]}" python3 bench/obs_profiler.py "$turn_seconds" "$turns" 10,100 "$settle"
# The progress bar against a colour source of its size, in OBS's profiler, runs interleaved.
run progress-profiler "${limit[@]}" python3 bench/progress_profiler.py "$profile_seconds" "$progress_runs"
# The obs-websocket vendor's events in real OBS, with and without a subscriber.
run vendor-events "${limit[@]}" python3 bench/vendor_events.py "$profile_seconds"
# How fast OBS follows the show: the service's change to OBS's program scene.
run automation-latency "${limit[@]}" python3 bench/automation_latency.py "$automation_changes"

echo
echo "Comparisons ($QEL_BENCH_RESULTS):"
python3 bench/bench_results.py "$QEL_BENCH_RESULTS"
echo
if [ ${#failed[@]} -gt 0 ]; then
	echo "failed: ${failed[*]}"
fi
echo "$passed passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
