#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs a command in a mount namespace of its own whose /etc/hosts names the
# show's host (qel-show.lan is 127.0.0.1) and whose resolver is a loopback
# address where nothing answers, so no name look-up of the command ever
# leaves this machine. Exits 77 (skipped) where no such namespace can be made
# safely: without the right to make one, or where a mount made in it could
# show through to the rest of the system.
set -eu
if [ -z "${QEL_OWN_HOSTS:-}" ]; then
	if unshare --mount --propagation private true 2>/dev/null; then
		exec unshare --mount --propagation private env QEL_OWN_HOSTS=1 sh "$0" "$@"
	fi
	# Inside a chroot the root is no mount point and its propagation cannot be
	# changed; with every mount private already, the namespace keeps them so.
	if unshare --mount --propagation unchanged true 2>/dev/null && ! grep -q ' shared:' /proc/self/mountinfo; then
		exec unshare --mount --propagation unchanged env QEL_OWN_HOSTS=1 sh "$0" "$@"
	fi
	echo "no private mount namespace here; skipped" >&2
	exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf '127.0.0.1 localhost\n127.0.0.1 qel-show.lan\n' >"$scratch/hosts"
printf 'nameserver 127.0.0.9\noptions timeout:1 attempts:1\n' >"$scratch/resolv.conf"
mount --bind "$scratch/hosts" /etc/hosts
if [ -e /etc/resolv.conf ]; then
	mount --bind "$scratch/resolv.conf" /etc/resolv.conf
fi
status=0
"$@" || status=$?
exit "$status"
