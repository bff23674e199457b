#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs a command in a mount namespace of its own whose only name server is on
# loopback (where nothing answers) and whose hosts file knows localhost and
# qel-show.lan (127.0.0.2): whatever the command types as a host, no name
# look-up leaves this machine. The rest of the machine sees no change.
set -eu
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf '127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n127.0.0.2 qel-show.lan\n' >"$scratch/hosts"
printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"$scratch/resolv.conf"

user=""
if [ "$(id -u)" != 0 ]; then
	user="--user --map-root-user"
fi
# Inside a chroot (the build environment) / is no mount point, and unshare
# cannot make the mounts private; that is safe only while none is shared.
propagation=""
if ! awk '$5 == "/" { found = 1 } END { exit !found }' /proc/self/mountinfo; then
	if awk '{ for (i = 7; $i != "-"; i++) if ($i ~ /^shared:/) found = 1 } END { exit !found }' /proc/self/mountinfo; then
		echo "with-loopback-names: / is no mount point here and mounts are shared" >&2
		exit 1
	fi
	propagation="--propagation unchanged"
fi
status=0
# shellcheck disable=SC2086
unshare $user --mount $propagation sh -c '
	mount --bind "$0/hosts" /etc/hosts
	mount --bind "$0/resolv.conf" /etc/resolv.conf
	exec "$@"
' "$scratch" "$@" || status=$?
exit "$status"
