#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# What `make package` runs: builds the plug-in alone (no tests, tools or
# benchmarks) twice and makes the release files in dist/:
#   <name>.tar.gz    the portable module, built in the baseline environment
#                    (Debian 12: Qt 6.4, glibc 2.36; see devenv.sh) for any
#                    x86_64 Linux with OBS >= 31.1.1, Qt >= 6.4 and QtKeychain,
#                    in the per-user plug-in folder's layout
#                    (qel-for-obs/bin/64bit/..., qel-for-obs/data/...), stripped
#   <name>.debug     that module's debug information, kept apart
#   qel-for-obs_<version>_<arch>.deb   Debian's package, built here (Debian
#                    unstable) in Debian's plug-in layout, made by CPack
# where <name> is qel-for-obs-<version>-linux-<arch>. The same commit gives the
# same bytes: timestamps come from the commit (or SOURCE_DATE_EPOCH), entries
# are sorted and no build path gets into a file. Runs inside the build
# environment. QEL_PACKAGE_BUILD_DIR (inside the tree: the baseline root sees
# only the tree) and QEL_DIST_DIR move the builds and the output; extra
# arguments go to CMake's configure steps.
#
#   package.sh portable [ARGS]   only builds and stages the portable module,
#                                in <build>-portable; the baseline runs this
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QEL_PACKAGE_BUILD_DIR:-build-package}
portable=$build-portable
dist=${QEL_DIST_DIR:-dist}
stage=portable-stage

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
	SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
		{ echo "cannot read the commit's time: set SOURCE_DATE_EPOCH" >&2; exit 1; }
fi
export SOURCE_DATE_EPOCH
werror=OFF
if [ -n "${CI:-}" ]; then werror=ON; fi

configure_and_build() {
	local dir=$1
	shift
	if ! cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DQEL_BUILD_TESTS=OFF -DQEL_BUILD_TOOLS=OFF -DQEL_BUILD_BENCHMARKS=OFF \
		-DQEL_REPRODUCIBLE=ON -DQEL_SPLIT_DEBUG=ON -DQEL_WARNINGS_AS_ERRORS="$werror" "$@" \
		>"$dir.configure.log" 2>&1; then
		cat "$dir.configure.log" >&2
		exit 1
	fi
	rm -f "$dir.configure.log"
	cmake --build "$dir" ${QEL_JOBS:+-j "$QEL_JOBS"}
}

if [ "${1:-}" = portable ]; then
	shift
	mkdir -p "$portable"
	# No libcurl of its own: the module uses the one in OBS's process, which
	# is libcurl-gnutls.so.4 on Debian and Ubuntu and libcurl.so.4 elsewhere
	# (see src/wire/curl-at-runtime.cpp). No run path either, not even one
	# that the install blanks: its length would stay in the module and tell
	# where it was built.
	configure_and_build "$portable" -DQEL_CURL_AT_RUNTIME=ON -DCMAKE_SKIP_RPATH=ON "$@"
	# What a plain install lays out, which is the user plug-in folder.
	rm -rf "${portable:?}/$stage"
	cmake --install "$portable" --prefix "$portable/$stage" >/dev/null
	exit 0
fi

release_name() { sed -n 's/^QEL_RELEASE_NAME:INTERNAL=//p' "$1/CMakeCache.txt"; }

mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
# A failed run must not leave the files of an earlier one looking current.
rm -f "$dist"/qel-for-obs-*.tar.gz "$dist"/qel-for-obs-*.debug "$dist"/qel-for-obs_*.deb

echo "== the portable module, in the baseline environment"
scripts/devenv.sh --baseline exec scripts/package.sh portable "$@"
echo "== the Debian package's module"
configure_and_build "$build" "$@"

name=$(release_name "$portable")
[ -n "$name" ] || { echo "the build does not say what the release is called" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tar --create --format=gnu --sort=name --mtime="@$SOURCE_DATE_EPOCH" \
	--owner=0 --group=0 --numeric-owner --mode='u=rwX,go=rX' \
	--directory="$portable/$stage" qel-for-obs | gzip -9n >"$dist/$name.tar.gz"
install -m 644 "$portable/src/$name.debug" "$dist/$name.debug"

# The .deb, from the install rules' "deb" component.
(cd "$build" && cpack -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1) ||
	{ cat "$work/cpack.log" >&2; exit 1; }
deb=$(find "$work/cpack" -maxdepth 1 -name '*.deb')
cp "$deb" "$dist/"

ls -l "$dist/$name.tar.gz" "$dist/$name.debug" "$dist/$(basename "$deb")"
