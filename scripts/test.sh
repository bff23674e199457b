#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds and runs every test suite inside the build environment, prints one
# summary and exits non-zero when anything failed:
#   unit + libobs    GoogleTest programs through CTest (real libobs under Xvfb)
#   sanitizers       the same programs built by Clang with AddressSanitizer
#                    and UndefinedBehaviorSanitizer, and the sharing tests
#                    built by GCC with ThreadSanitizer
#   fuzz             the link parser and the text rule for service texts under
#                    libFuzzer, a bounded number of runs each
#   package          `make package` (the plug-in built alone), then its files
#                    checked: contents, same bytes from another checkout,
#                    lintian, and what the plug-in alone needs to build
#   e2e              pytest driving a real OBS Studio under Xvfb, with the
#                    build's plug-in and with each package's
#   bench            every benchmark once in its short mode (bench.sh
#                    --short), so that none of them stops working unseen;
#                    it fails when one breaks off, never on the figures
# Every tree is built with warnings as errors (see build.sh): the main and the
# ThreadSanitizer trees by GCC, the AddressSanitizer tree by Clang, so the
# product and its tests compile cleanly under both without a build of their own.
# QEL_SUITES limits the run, e.g. QEL_SUITES="ctest e2e".
set -uo pipefail
cd "$(dirname "$0")/.."
top=$PWD
build=${QEL_BUILD_DIR:-build}
suites=${QEL_SUITES:-"ctest asan tsan fuzz package e2e bench"}
# Each run keeps its results in a folder of its own, named for when it began,
# so a rerun never deletes a failure's traces; the e2e tests' artefacts go to
# artifacts/e2e/<the same name>. Only the last few runs are kept (see
# run_folder in tests/e2e/obsharness.py); test-results/latest is this one.
results=$(python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import obsharness; print(obsharness.run_folder(sys.argv[2]))' \
	"$top/tests/e2e" "$top/artifacts/test-results") || { echo "cannot make the results folder" >&2; exit 1; }
export QEL_RUN_ID=${results##*/}
jobs=${QEL_JOBS:-$(nproc)}

declare -a summary=()
status=0

note() { printf '\n=== %s\n' "$*"; }

# One Xvfb for every suite that needs a display (libobs opens X for hotkeys).
start_xvfb() {
	local fifo
	fifo=$(mktemp -u)
	mkfifo "$fifo"
	Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
	xvfb_pid=$!
	read -r -t 30 display <"$fifo" || { echo "Xvfb did not start" >&2; exit 1; }
	rm -f "$fifo"
	export DISPLAY=":$display"
}
stop_xvfb() { [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null; wait 2>/dev/null; }
trap stop_xvfb EXIT

# Records a suite's counts from its JUnit file (or a failure to run at all).
record() {
	local name=$1 junit=$2 rc=$3
	local counts
	counts=$(python3 scripts/junit-count.py "$junit" 2>/dev/null || echo "0 0 0")
	read -r passed failed skipped <<<"$counts"
	if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
	[ "$failed" -eq 0 ] || status=1
	summary+=("$(printf '%-12s %4d passed, %d failed, %d skipped' "$name" "$passed" "$failed" "$skipped")")
}

build_tree() {
	local dir=$1
	shift
	note "build $dir"
	QEL_BUILD_DIR=$dir scripts/build.sh "$@"
}

run_ctest() {
	local name=$1 dir=$2
	shift 2
	note "$name: ctest in $dir"
	ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300 \
		--output-junit "$results/$name.xml" "$@"
	record "$name" "$results/$name.xml" $?
}

# The release files, made once for the suites that use them.
export QEL_DIST_DIR=${QEL_DIST_DIR:-$top/dist}
packaged=""
make_packages() {
	if [ -z "$packaged" ]; then
		note "make package"
		if scripts/package.sh; then packaged=0; else packaged=1; fi
	fi
	return "$packaged"
}

start_xvfb
export QEL_ARTIFACTS="$top/artifacts"
# No session bus unless a test brings its own (the keyring tests do): the
# credential store then fails at once instead of waiting for a prompt.
export DBUS_SESSION_BUS_ADDRESS=disabled:

if ! build_tree "$build"; then
	echo "the build failed" >&2
	echo "0 passed, 1 failed"
	exit 1
fi

for suite in $suites; do
	case "$suite" in
	ctest)
		run_ctest ctest "$build" -LE e2e
		;;
	asan)
		# CMake drops the other options when it swaps the compiler of a tree
		# that GCC configured, so such a tree starts afresh.
		if [ -f build-asan/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++$' build-asan/CMakeCache.txt; then
			rm -rf build-asan
		fi
		if build_tree build-asan -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
			-DQEL_SANITIZE=address,undefined -DQEL_BUILD_BENCHMARKS=OFF; then
			export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
			# With LeakSanitizer where everything is ours or Qt's; the libobs
			# programs count leaks with libobs's own counter instead, since
			# fontconfig and the X libraries keep caches until exit.
			ASAN_OPTIONS=detect_leaks=1 run_ctest asan build-asan -L 'unit|client|sim'
			ASAN_OPTIONS=detect_leaks=0 run_ctest asan-libobs build-asan -LE 'unit|client|sim|tsan'
		else
			record asan /dev/null 1
		fi
		;;
	tsan)
		# Also while building: test discovery runs the programs.
		export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:report_thread_leaks=0:suppressions=$top/tests/client/tsan.supp"
		if build_tree build-tsan -DQEL_SANITIZE=thread -DQEL_BUILD_BENCHMARKS=OFF; then
			run_ctest tsan build-tsan -L tsan
		else
			record tsan /dev/null 1
		fi
		;;
	fuzz)
		note "fuzz: link parser, service texts"
		scripts/fuzz.sh 2>&1 | tail -n 5
		rc=${PIPESTATUS[0]}
		if [ "$rc" -eq 0 ]; then
			summary+=("$(printf '%-12s %4d passed, %d failed, %d skipped' fuzz 1 0 0)")
		else
			summary+=("$(printf '%-12s %4d passed, %d failed, %d skipped' fuzz 0 1 0)")
			status=1
		fi
		;;
	package)
		if make_packages; then
			note "package: pytest on the release files"
			python3 -m pytest -p no:cacheprovider -q tests/package --junitxml="$results/package.xml"
			record package "$results/package.xml" $?
		else
			record package /dev/null 1
		fi
		;;
	e2e)
		# The packages' own runs in OBS fail, as they should, without them.
		make_packages || true
		note "e2e: pytest with real OBS Studio"
		QEL_BUILD_DIR="$top/$build" python3 -m pytest -p no:cacheprovider -q tests/e2e \
			--junitxml="$results/e2e.xml"
		record e2e "$results/e2e.xml" $?
		;;
	bench)
		note "bench: every benchmark once, in short"
		QEL_BENCH_SKIP_BUILD=1 QEL_BUILD_DIR="$build" scripts/bench.sh --short 2>&1 | tee "$results/bench.log"
		rc=${PIPESTATUS[0]}
		# bench.sh's last line counts its benchmarks.
		read -r passed _ failed _ <<<"$(tail -n 1 "$results/bench.log" | tr -d ',')"
		[[ "$passed" =~ ^[0-9]+$ && "$failed" =~ ^[0-9]+$ ]] || { passed=0; failed=1; }
		if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
		[ "$failed" -eq 0 ] || status=1
		summary+=("$(printf '%-12s %4d passed, %d failed, %d skipped' bench "$passed" "$failed" 0)")
		;;
	*)
		echo "unknown suite $suite" >&2
		status=1
		;;
	esac
done

note "summary"
total_passed=0
total_failed=0
for line in "${summary[@]}"; do
	echo "$line"
	read -r _ p _ f _ <<<"$(echo "$line" | tr -d ',')"
	total_passed=$((total_passed + p))
	total_failed=$((total_failed + f))
done
echo "${total_passed} passed, ${total_failed} failed"
exit $status
