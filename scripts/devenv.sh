#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The build environments, each a Debian root that this script builds once with
# debootstrap and keeps outside the work tree, shared by every checkout:
#   unstable   Debian unstable (OBS 32, Qt 6.11): builds, tests, benchmarks and
#              the .deb. On a machine whose distribution already ships OBS
#              Studio >= 31.1.1 development packages it is the machine itself.
#   baseline   Debian 12 (Qt 6.4, glibc 2.36, GCC 12), the oldest libraries
#              the module supports, with the libobs and obs-frontend-api
#              development files of the unstable root: the release archive's
#              portable module is built here. Always a root.
#
#   devenv.sh [--baseline] ensure        build or update the environment, if needed
#   devenv.sh [--baseline] exec CMD...   run CMD in the environment, in the current folder
#   devenv.sh [--baseline] info          say which environment is in use
#
# QEL_ENV=native|root forces the unstable environment's choice; QEL_ENV_CACHE
# moves the folder of both roots (default /var/cache/qel-for-obs), and
# QEL_ENV_ROOT and QEL_BASELINE_ROOT each root on its own; QEL_MIRROR names a
# Debian mirror (default: the first Debian mirror in this machine's apt
# sources). Inside the unstable root, `--baseline exec` works too: the baseline
# root is mounted there at the same path.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
shared=$(cd "$top/.." && pwd)/shared
cache=${QEL_ENV_CACHE:-/var/cache/qel-for-obs}
unstable_root=${QEL_ENV_ROOT:-$cache/sid}
baseline_root=${QEL_BASELINE_ROOT:-$cache/bookworm}
lock="$cache/env.lock"
# Where the baseline root keeps the unstable root's OBS development files.
obs_dev=/opt/obs-dev

log() { printf '[devenv] %s\n' "$*" >&2; }
die() { log "$*"; exit 1; }

env_name=unstable
if [ "${1:-}" = --baseline ]; then
	env_name=baseline
	shift
fi

# The root is entered through a mount namespace and chroot, which only root
# may make; without this, unshare's "Operation not permitted" is all one sees.
need_root() {
	[ "$(id -u)" = 0 ] ||
		die "the build environment (a Debian root under $cache) needs root for every target: run it with sudo, e.g. sudo make $1"
}

native_ok() {
	command -v pkg-config >/dev/null 2>&1 &&
		pkg-config --atleast-version=31.1.1 libobs 2>/dev/null &&
		pkg-config --exists obs-frontend-api 2>/dev/null &&
		command -v cmake >/dev/null 2>&1
}

mode() {
	[ "$env_name" = baseline ] && { echo root; return; }
	case "${QEL_ENV:-}" in
	native | root) echo "$QEL_ENV" ;;
	"") if native_ok; then echo native; else echo root; fi ;;
	*) die "QEL_ENV must be native or root" ;;
	esac
}

# The first plain Debian archive named in this machine's apt sources, in
# either the one-line or the deb822 format; security and third-party
# repositories are passed over.
find_mirror() {
	if [ -n "${QEL_MIRROR:-}" ]; then
		echo "$QEL_MIRROR"
		return
	fi
	local files=() f
	for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
		[ -f "$f" ] && files+=("$f")
	done
	[ ${#files[@]} -gt 0 ] || die "no apt sources on this machine; set QEL_MIRROR"
	local uri
	uri=$(sed -e 's/#.*//' "${files[@]}" |
		grep -oE '(^deb(\s+\[[^]]*\])?\s+|^URIs:\s*)[a-z+]+://[^ ]+' |
		grep -oE '[a-z+]+://[^ ]+' |
		grep -E '/debian/?$' | head -n 1 || true)
	[ -n "$uri" ] || die "no Debian mirror in the apt sources; set QEL_MIRROR"
	echo "${uri%/}"
}

# Each environment: its Debian suite, root and package list.
suite_of() { case "$1" in unstable) echo sid ;; baseline) echo bookworm ;; esac; }
root_of() { case "$1" in unstable) echo "$unstable_root" ;; baseline) echo "$baseline_root" ;; esac; }
packages_file_of() {
	case "$1" in
	unstable) echo "$here/env-packages.txt" ;;
	baseline) echo "$here/env-packages-baseline.txt" ;;
	esac
}

# Raise when a root's set-up steps change in a way that needs a new pass.
env_revision=1
baseline_revision=1
# The baseline's stamp holds the unstable one's, since its OBS files come from
# there and change only when that root's packages do.
stamp_of() {
	case "$1" in
	unstable) { echo "$env_revision"; cat "$(packages_file_of unstable)"; } ;;
	baseline) { echo "$baseline_revision"; cat "$(packages_file_of baseline)"; stamp_of unstable; } ;;
	esac | sha256sum | cut -c1-16
}

ready() {
	local root
	root=$(root_of "$1")
	[ -x "$root/bin/bash" ] && [ "$(cat "$root/var/lib/qel-env.stamp" 2>/dev/null)" = "$(stamp_of "$1")" ]
}

packages() { sed -e 's/#.*//' "$(packages_file_of "$1")" | tr -s ' \t\n' ' '; }

# Runs a command inside a root in a private mount namespace: every mount
# below disappears with the namespace when the command ends. Inside another
# root (whose namespace is private already) / is no mount point, so the new
# namespace keeps the propagation it inherits.
in_root() {
	local name=$1
	shift
	local root cwd=${QEL_CWD:-/}
	root=$(root_of "$name")
	local xsock="" xauth=""
	if [ -n "${DISPLAY:-}" ] && [ -d /tmp/.X11-unix ]; then xsock=/tmp/.X11-unix; fi
	if [ -n "${XAUTHORITY:-}" ] && [ -f "$XAUTHORITY" ]; then xauth=$XAUTHORITY; fi
	local term=${TERM:-dumb}
	# The project's own QEL_* settings travel into the root, and the time that
	# reproducible builds stamp; nothing else of the caller's environment does.
	local pass=() name_
	for name_ in $(compgen -e | grep -E '^QEL_' | grep -vE '^QEL_(ENV|ENV_ROOT|ENV_CACHE|MIRROR|CWD|BASELINE_ROOT)$' || true); do
		pass+=("$name_=${!name_}")
	done
	if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then pass+=("SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"); fi
	# The unstable root can reach the baseline root, at the same path.
	local binds=("$top" "$shared")
	if [ "$name" = unstable ]; then
		binds+=("$baseline_root")
		pass+=("QEL_BASELINE_ROOT=$baseline_root")
	fi
	# The baseline root, which commands reach from any folder of the unstable
	# root, gets a /tmp of its own for each, so their mount points do not stay.
	local private_tmp=""
	if [ "$name" = baseline ]; then private_tmp=1; fi
	local propagation=private
	if [ -n "${QEL_IN_ROOT:-}" ]; then propagation=unchanged; fi
	unshare --mount --propagation "$propagation" -- /bin/bash -euc '
		root=$1 cwd=$2 xsock=$3 xauth=$4 term=$5 private_tmp=$6 npass=$7
		shift 7
		pass=("${@:1:npass}")
		shift "$npass"
		nbinds=$1
		shift
		binds=("${@:1:nbinds}")
		shift "$nbinds"
		mount --rbind /dev "$root/dev"
		mount -t proc proc "$root/proc"
		mount --rbind /sys "$root/sys"
		mount -t tmpfs -o size=4g tmpfs "$root/dev/shm" 2>/dev/null || true
		if [ -n "$private_tmp" ]; then mount -t tmpfs -o size=4g,mode=1777 tmpfs "$root/tmp"; fi
		for d in "${binds[@]}"; do
			if [ -d "$d" ]; then
				mkdir -p "$root$d"
				mount --bind "$d" "$root$d"
			fi
		done
		if [ -n "$xsock" ]; then mkdir -p "$root$xsock"; mount --bind "$xsock" "$root$xsock"; fi
		if [ -n "$xauth" ]; then mkdir -p "$root$(dirname "$xauth")"; touch "$root$xauth"; mount --bind "$xauth" "$root$xauth"; fi
		cp -f /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
		exec chroot "$root" /usr/bin/env -i \
			HOME=/root LANG=C.UTF-8 TERM="$term" \
			PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
			DISPLAY="${DISPLAY:-}" XAUTHORITY="$xauth" CI="${CI:-}" \
			QEL_IN_ROOT=1 QEL_ENV=native "${pass[@]}" \
			/bin/bash -c "[ ! -f /etc/qel-env.sh ] || . /etc/qel-env.sh; cd \"\$0\" && exec \"\$@\"" "$cwd" "$@"
	' devenv-ns "$root" "$cwd" "$xsock" "$xauth" "$term" "$private_tmp" "${#pass[@]}" "${pass[@]}" "${#binds[@]}" "${binds[@]}" "$@"
}

build_root() {
	local name=$1 root suite mirror
	root=$(root_of "$name")
	suite=$(suite_of "$name")
	mirror=$(find_mirror)
	command -v debootstrap >/dev/null 2>&1 || {
		log "installing debootstrap"
		apt-get update -qq && apt-get install -y -qq debootstrap >/dev/null
	}
	local partial="$root.partial" debootstrap_log="$cache/debootstrap-$suite.log"
	rm -rf "$partial"
	log "debootstrap $suite into $root (from the machine's Debian mirror)"
	debootstrap --variant=minbase "$suite" "$partial" "$mirror" >"$debootstrap_log" 2>&1 ||
		{
			tail -n 20 "$debootstrap_log" >&2
			die "debootstrap failed; see $debootstrap_log"
		}
	cat >"$partial/etc/apt/sources.list" <<SRC
deb $mirror $suite main
SRC
	# The mirror's unstable Release file may carry a Valid-Until date that
	# has passed; its signature is still checked.
	cat >"$partial/etc/apt/apt.conf.d/90qel" <<'CONF'
Acquire::Check-Valid-Until "false";
APT::Install-Recommends "false";
APT::Install-Suggests "false";
Dpkg::Use-Pty "false";
CONF
	mv "$partial" "$root"
}

# The libobs and obs-frontend-api development files of the unstable root, for
# the baseline, whose own OBS is too old: headers, link libraries (the
# runtime files that the development links name), pkg-config and CMake
# package files, as the unstable root's packages installed them.
copy_obs_dev() {
	local dest
	dest="$(root_of baseline)$obs_dev"
	rm -rf "$dest"
	mkdir -p "$dest"
	QEL_CWD=/ in_root unstable /bin/bash -euo pipefail -c '
		dev=$(dpkg-query -L libobs-dev | grep -E "^/usr/(include/obs/|lib/[^/]+/(cmake|pkgconfig)/)" || true)
		[ -n "$dev" ] || { echo "libobs-dev is not installed in the unstable root" >&2; exit 1; }
		links=()
		for lib in libobs libobs-frontend-api; do
			link=$(dpkg-query -L libobs-dev | grep -E "/$lib\.so$")
			# The development link, the soname link it names and the library.
			while [ -L "$link" ]; do
				links+=("$link")
				link=$(dirname "$link")/$(readlink "$link")
			done
			links+=("$link")
		done
		for f in $dev "${links[@]}"; do [ -d "$f" ] || echo "${f#/}"; done |
			tar -C / -cf - --files-from=-
	' | tar -C "$dest" -xf - || die "could not copy the OBS development files from the unstable root"
	# pkg-config files name their prefix; CMake's package files find theirs.
	sed -i "s|^prefix=/usr\$|prefix=$obs_dev/usr|" "$dest"/usr/lib/*/pkgconfig/*.pc
	local multiarch
	multiarch=$(basename "$(dirname "$(echo "$dest"/usr/lib/*/pkgconfig)")")
	cat >"$(root_of baseline)/etc/qel-env.sh" <<ENV
# The unstable root's OBS development files (see devenv.sh).
export CMAKE_PREFIX_PATH=$obs_dev/usr
export PKG_CONFIG_PATH=$obs_dev/usr/lib/$multiarch/pkgconfig
ENV
}

update_root() {
	local name=$1 root want
	root=$(root_of "$name")
	want=$(stamp_of "$name")
	if [ "$(cat "$root/var/lib/qel-env.stamp" 2>/dev/null)" = "$want" ]; then
		return
	fi
	log "installing the $name environment's packages (this takes a few minutes once)"
	# shellcheck disable=SC2046
	QEL_CWD=/ in_root "$name" /bin/bash -c '
		export DEBIAN_FRONTEND=noninteractive
		apt-get update -qq
		apt-get install -y -qq "$@" >/var/log/qel-env-install.log 2>&1 ||
			{ tail -n 30 /var/log/qel-env-install.log; exit 1; }
		dbus-uuidgen --ensure=/etc/machine-id 2>/dev/null || true
	' install $(packages "$name") || die "package installation failed"
	if [ "$name" = baseline ]; then copy_obs_dev; fi
	echo "$want" >"$root/var/lib/qel-env.stamp"
	log "$name environment ready: $(du -sh "$root" 2>/dev/null | cut -f1)"
}

ensure() {
	[ "$(mode)" = native ] && return 0
	if [ -n "${QEL_IN_ROOT:-}" ]; then
		# Inside the unstable root only the baseline can be reached, and not built.
		ready "$env_name" ||
			die "the $env_name environment is missing or out of date; run \`scripts/devenv.sh --$env_name ensure\` (or make package) outside the build environment"
		return 0
	fi
	# Ready and current: nothing to lock.
	if ready unstable && { [ "$env_name" = unstable ] || ready baseline; }; then
		return 0
	fi
	need_root env
	mkdir -p "$cache"
	exec 9>"$lock"
	flock 9
	# The baseline takes its OBS files from the unstable root, so that comes first.
	[ -x "$unstable_root/bin/bash" ] || build_root unstable
	update_root unstable
	if [ "$env_name" = baseline ]; then
		[ -x "$baseline_root/bin/bash" ] || build_root baseline
		update_root baseline
	fi
	flock -u 9
	exec 9>&-
}

case "${1:-}" in
ensure) ensure ;;
info)
	m=$(mode)
	if [ "$m" = native ]; then echo "native"; else echo "root $(root_of "$env_name")"; fi
	;;
exec)
	shift
	[ $# -gt 0 ] || die "exec needs a command"
	if [ "$(mode)" = native ]; then
		exec "$@"
	fi
	need_root "${QEL_MAKE_TARGET:-test}"
	ensure
	QEL_CWD=$PWD in_root "$env_name" "$@" 9>&-
	;;
*)
	# The comment at the top, less the licence line.
	awk 'NR > 1 && !/^#/ { exit } NR > 1 && !/SPDX-License-Identifier/ { sub(/^# ?/, ""); print }' "$0"
	exit 2
	;;
esac
