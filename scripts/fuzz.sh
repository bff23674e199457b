#!/usr/bin/env bash
# Builds the link parser's fuzz target with clang in build-fuzz and runs it for
# a bounded number of inputs, starting from a scratch copy of the seed corpus so
# that the corpus in the repository stays as it is. Runs inside the build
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
cmake --build "$build" --target link-parser-fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/artifacts"
cp tests/fuzz/corpus/link-parser/* "$work/corpus/"

# A crash leaves its input in artifacts/fuzz for a rerun.
if ! "$build/tests/fuzz/link-parser-fuzz" -runs="$runs" -max_len=512 \
	-artifact_prefix="$work/artifacts/" "$@" "$work/corpus"; then
	mkdir -p artifacts/fuzz
	cp "$work"/artifacts/* artifacts/fuzz/ 2>/dev/null || true
	echo "the fuzzer found a crash; its input is in artifacts/fuzz" >&2
	exit 1
fi
