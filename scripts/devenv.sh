#!/usr/bin/env bash
# The build environment: on a machine whose distribution already ships OBS
# Studio >= 31.1.1 development packages, commands run natively; anywhere else
# they run inside a Debian unstable root that this script builds once with
# debootstrap and keeps outside the work tree, shared by every checkout.
#
#   devenv.sh ensure        build or update the environment, if needed
#   devenv.sh exec CMD...   run CMD in the environment, in the current folder
#   devenv.sh info          say which environment is in use
#
# QEL_ENV=native|root forces a choice; QEL_ENV_ROOT moves the root
# (default /var/cache/qel-for-obs/sid); QEL_MIRROR names a Debian mirror
# (default: the first Debian mirror in this machine's apt sources).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
shared=$(cd "$top/.." && pwd)/shared
packages_file="$here/env-packages.txt"
cache=${QEL_ENV_CACHE:-/var/cache/qel-for-obs}
root=${QEL_ENV_ROOT:-$cache/sid}
lock="$cache/env.lock"
suite=sid

log() { printf '[devenv] %s\n' "$*" >&2; }
die() { log "$*"; exit 1; }

# The root is entered through a mount namespace and chroot, which only root
# may make; without this, unshare's "Operation not permitted" is all one sees.
need_root() {
	[ "$(id -u)" = 0 ] ||
		die "the build environment (a Debian root in $root) needs root for every target: run it with sudo, e.g. sudo make $1"
}

native_ok() {
	command -v pkg-config >/dev/null 2>&1 &&
		pkg-config --atleast-version=31.1.1 libobs 2>/dev/null &&
		pkg-config --exists obs-frontend-api 2>/dev/null &&
		command -v cmake >/dev/null 2>&1
}

mode() {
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

# Raise when the root's set-up steps change in a way that needs a new pass.
env_revision=1
stamp_of() { { echo "$env_revision"; cat "$packages_file"; } | sha256sum | cut -c1-16; }

packages() { sed -e 's/#.*//' "$packages_file" | tr -s ' \t\n' ' '; }

# Runs a command inside the root in a private mount namespace: every mount
# below disappears with the namespace when the command ends.
in_root() {
	local cwd=${QEL_CWD:-/}
	local xsock="" xauth=""
	if [ -n "${DISPLAY:-}" ] && [ -d /tmp/.X11-unix ]; then xsock=/tmp/.X11-unix; fi
	if [ -n "${XAUTHORITY:-}" ] && [ -f "$XAUTHORITY" ]; then xauth=$XAUTHORITY; fi
	local term=${TERM:-dumb}
	# The project's own QEL_* settings travel into the root; nothing else of
	# the caller's environment does.
	local pass=() name
	for name in $(compgen -e | grep -E '^QEL_' | grep -vE '^QEL_(ENV|ENV_ROOT|ENV_CACHE|MIRROR|CWD)$' || true); do
		pass+=("$name=${!name}")
	done
	unshare --mount --propagation private -- /bin/bash -euc '
		root=$1 top=$2 shared=$3 cwd=$4 xsock=$5 xauth=$6 term=$7 npass=$8
		shift 8
		pass=("${@:1:npass}")
		shift "$npass"
		mount --rbind /dev "$root/dev"
		mount -t proc proc "$root/proc"
		mount --rbind /sys "$root/sys"
		mount -t tmpfs -o size=4g tmpfs "$root/dev/shm" 2>/dev/null || true
		for d in "$top" "$shared"; do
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
			/bin/bash -c "cd \"\$0\" && exec \"\$@\"" "$cwd" "$@"
	' devenv-ns "$root" "$top" "$shared" "$cwd" "$xsock" "$xauth" "$term" "${#pass[@]}" "${pass[@]}" "$@"
}

build_root() {
	local mirror
	mirror=$(find_mirror)
	command -v debootstrap >/dev/null 2>&1 || {
		log "installing debootstrap"
		apt-get update -qq && apt-get install -y -qq debootstrap >/dev/null
	}
	local partial="$root.partial"
	rm -rf "$partial"
	log "debootstrap $suite into $root (from the machine's Debian mirror)"
	debootstrap --variant=minbase "$suite" "$partial" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
		{
			tail -n 20 "$cache/debootstrap.log" >&2
			die "debootstrap failed; see $cache/debootstrap.log"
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

update_root() {
	local want
	want=$(stamp_of)
	if [ "$(cat "$root/var/lib/qel-env.stamp" 2>/dev/null)" = "$want" ]; then
		return
	fi
	log "installing the environment's packages (this takes a few minutes once)"
	# shellcheck disable=SC2046
	QEL_CWD=/ in_root /bin/bash -c '
		export DEBIAN_FRONTEND=noninteractive
		apt-get update -qq
		apt-get install -y -qq "$@" >/var/log/qel-env-install.log 2>&1 ||
			{ tail -n 30 /var/log/qel-env-install.log; exit 1; }
		dbus-uuidgen --ensure=/etc/machine-id 2>/dev/null || true
	' install $(packages) || die "package installation failed"
	echo "$want" >"$root/var/lib/qel-env.stamp"
	log "environment ready: $(du -sh "$root" 2>/dev/null | cut -f1)"
}

ensure() {
	[ "$(mode)" = native ] && return 0
	# Ready and current: nothing to lock.
	if [ -x "$root/bin/bash" ] && [ "$(cat "$root/var/lib/qel-env.stamp" 2>/dev/null)" = "$(stamp_of)" ]; then
		return 0
	fi
	need_root env
	mkdir -p "$cache"
	exec 9>"$lock"
	flock 9
	[ -x "$root/bin/bash" ] || build_root
	update_root
	flock -u 9
	exec 9>&-
}

case "${1:-}" in
ensure) ensure ;;
info)
	m=$(mode)
	if [ "$m" = native ]; then echo "native"; else echo "root $root"; fi
	;;
exec)
	shift
	[ $# -gt 0 ] || die "exec needs a command"
	if [ "$(mode)" = native ]; then
		exec "$@"
	fi
	need_root "${QEL_MAKE_TARGET:-test}"
	ensure
	QEL_CWD=$PWD in_root "$@" 9>&-
	;;
*)
	sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
	exit 2
	;;
esac
