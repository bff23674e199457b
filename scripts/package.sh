#!/usr/bin/env bash
# What `make package` runs: builds the plug-in alone (no tests, tools or
# benchmarks) and makes the release files in dist/:
#   <name>.tar.gz    the per-user plug-in folder (qel-for-obs/bin/64bit/...,
#                    qel-for-obs/data/locale/...), the module stripped
#   <name>.debug     the module's debug information, kept apart
#   qel-for-obs_<version>_<arch>.deb   Debian's plug-in layout, made by CPack
# where <name> is qel-for-obs-<version>-linux-<arch>. The same commit gives the
# same bytes: timestamps come from the commit (or SOURCE_DATE_EPOCH), entries
# are sorted and no build path gets into a file. Runs inside the build
# environment (see devenv.sh). QEL_PACKAGE_BUILD_DIR and QEL_DIST_DIR move the
# build and the output; extra arguments go to CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QEL_PACKAGE_BUILD_DIR:-build-package}
dist=${QEL_DIST_DIR:-dist}

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
	SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
		{ echo "not a git checkout: set SOURCE_DATE_EPOCH" >&2; exit 1; }
fi
export SOURCE_DATE_EPOCH
werror=OFF
if [ -n "${CI:-}" ]; then werror=ON; fi

if ! cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DQEL_BUILD_TESTS=OFF -DQEL_BUILD_TOOLS=OFF -DQEL_BUILD_BENCHMARKS=OFF \
	-DQEL_REPRODUCIBLE=ON -DQEL_SPLIT_DEBUG=ON -DQEL_WARNINGS_AS_ERRORS="$werror" "$@" \
	>"$build.configure.log" 2>&1; then
	cat "$build.configure.log" >&2
	exit 1
fi
rm -f "$build.configure.log"
cmake --build "$build"

name=$(sed -n 's/^QEL_RELEASE_NAME:INTERNAL=//p' "$build/CMakeCache.txt")
[ -n "$name" ] || { echo "the build does not say what the release is called" >&2; exit 1; }
mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
# A failed run must not leave the files of an earlier one looking current.
rm -f "$dist/$name.tar.gz" "$dist/$name.debug" "$dist"/qel-for-obs_*.deb
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The archive: what a plain install lays out, which is the user plug-in folder.
cmake --install "$build" --prefix "$work/stage" >/dev/null
tar --create --format=gnu --sort=name --mtime="@$SOURCE_DATE_EPOCH" \
	--owner=0 --group=0 --numeric-owner --mode='u=rwX,go=rX' \
	--directory="$work/stage" qel-for-obs | gzip -9n >"$dist/$name.tar.gz"
install -m 644 "$build/src/$name.debug" "$dist/$name.debug"

# The .deb, from the install rules' "deb" component.
(cd "$build" && cpack -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1) ||
	{ cat "$work/cpack.log" >&2; exit 1; }
deb=$(find "$work/cpack" -maxdepth 1 -name '*.deb')
cp "$deb" "$dist/"

ls -l "$dist/$name.tar.gz" "$dist/$name.debug" "$dist/$(basename "$deb")"
