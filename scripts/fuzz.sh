#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the fuzz targets (the link parser, the text rule for service texts)
# with clang in build-fuzz and runs each for a bounded number of inputs,
# starting from a scratch copy of its seed corpus so that the corpus in the
# repository stays as it is. Runs inside the build
# environment (see devenv.sh). QEL_FUZZ_RUNS sets the number of runs; extra
# arguments go to the fuzzer. Exits non-zero when the fuzzer finds a crash.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-fuzz
runs=${QEL_FUZZ_RUNS:-200000}

if ! cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	-DQEL_BUILD_TOOLS=OFF -DQEL_BUILD_BENCHMARKS=OFF -DQEL_WARNINGS_AS_ERRORS=ON >"$build.configure.log" 2>&1; then
	cat "$build.configure.log" >&2
	exit 1
fi
rm -f "$build.configure.log"
cmake --build "$build" ${QEL_JOBS:+-j "$QEL_JOBS"} --target link-parser-fuzz service-text-fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs one target over a scratch copy of its seeds. A crash leaves its input
# in artifacts/fuzz for a rerun.
fuzz() {
	local target=$1 seeds=$2 max_len=$3
	shift 3
	mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
	cp "$seeds"/* "$work/$target/corpus/"
	if ! "$build/tests/fuzz/$target" -runs="$runs" -max_len="$max_len" \
		-artifact_prefix="$work/$target/artifacts/" "$@" "$work/$target/corpus"; then
		mkdir -p artifacts/fuzz
		cp "$work/$target"/artifacts/* artifacts/fuzz/ 2>/dev/null || true
		echo "$target found a crash; its input is in artifacts/fuzz" >&2
		return 1
	fi
}

fuzz link-parser-fuzz tests/fuzz/corpus/link-parser 512 "$@"
fuzz service-text-fuzz tests/fuzz/corpus/service-text 4096 "$@"
