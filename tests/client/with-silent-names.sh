#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs a command in a network and mount namespace of its own: loopback is up
# and nothing else, /etc/hosts knows localhost and qel-show.lan (127.0.0.1),
# and the only name server is 127.0.0.1, where the command itself may listen
# (a name server that never answers, say). QEL_RESOLVER_OPTIONS replaces the
# resolver's options (glibc's own defaults otherwise: 5 s a try, 2 tries).
# No name look-up leaves the namespace. Exits 77 (skipped) where no such
# namespace can be made.
set -eu
if [ -z "${QEL_SILENT_NAMES:-}" ]; then
	user=""
	if [ "$(id -u)" != 0 ]; then
		user="--user --map-root-user"
	fi
	# Inside a chroot (the build environment) / is no mount point, and unshare
	# cannot make the mounts private; that is safe only while none is shared.
	propagation=""
	if ! awk '$5 == "/" { found = 1 } END { exit !found }' /proc/self/mountinfo; then
		if awk '{ for (i = 7; $i != "-"; i++) if ($i ~ /^shared:/) found = 1 } END { exit !found }' /proc/self/mountinfo; then
			echo "with-silent-names: / is no mount point here and mounts are shared; skipped" >&2
			exit 77
		fi
		propagation="--propagation unchanged"
	fi
	# shellcheck disable=SC2086
	if ! unshare $user --net --mount $propagation true 2>/dev/null; then
		echo "with-silent-names: no network namespace here; skipped" >&2
		exit 77
	fi
	# shellcheck disable=SC2086
	exec unshare $user --net --mount $propagation env QEL_SILENT_NAMES=1 sh "$0" "$@"
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf '127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n127.0.0.1 qel-show.lan\n::1 qel-show6.lan\n' >"$scratch/hosts"
{
	echo "nameserver 127.0.0.1"
	if [ -n "${QEL_RESOLVER_OPTIONS:-}" ]; then
		echo "options $QEL_RESOLVER_OPTIONS"
	fi
} >"$scratch/resolv.conf"
mount --bind "$scratch/hosts" /etc/hosts
mount --bind "$scratch/resolv.conf" /etc/resolv.conf
# A new network namespace has its loopback down; no ip(8) is needed to raise it.
python3 -c '
import fcntl, socket, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
flags = struct.unpack("16sH22x", fcntl.ioctl(s, 0x8913, struct.pack("16sH22x", b"lo", 0)))[1]
fcntl.ioctl(s, 0x8914, struct.pack("16sH22x", b"lo", flags | 1))
'
status=0
"$@" || status=$?
exit "$status"
