#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs a command in a mount namespace of its own whose /etc/hosts and
# /etc/resolv.conf are the test's, so that no name look-up of the command
# leaves this machine; the rest of the machine sees no change.
#
#   with-names.sh [--net] [--required] [--host 'ADDRESS NAME']... \
#       --name-server ADDRESS [--resolver-options 'OPTIONS'] -- COMMAND...
#
# The hosts file knows localhost and each --host. --net: a network namespace
# too, with loopback up and nothing else (the command may then run the name
# server itself). Without --resolver-options the resolver keeps glibc's own
# defaults (5 s a try, 2 tries). Where no such namespace can be made safely
# (no right to make one, or mounts made in it could show through to the rest
# of the system) it exits 77, skipped; with --required it fails (1) instead.
set -eu
net=""
unavailable=77
hosts='127.0.0.1 localhost
::1 localhost ip6-localhost ip6-loopback'
server=""
options=""
while [ $# -gt 0 ]; do
	case "$1" in
	--net) net="--net" ;;
	--required) unavailable=1 ;;
	--host)
		hosts="$hosts
$2"
		shift
		;;
	--name-server)
		server=$2
		shift
		;;
	--resolver-options)
		options=$2
		shift
		;;
	--)
		shift
		break
		;;
	*)
		echo "with-names: unknown option $1" >&2
		exit 2
		;;
	esac
	shift
done
if [ -z "$server" ] || [ $# -eq 0 ]; then
	echo "with-names: a --name-server and a command are needed" >&2
	exit 2
fi

user=""
if [ "$(id -u)" != 0 ]; then
	user="--user --map-root-user"
fi
# Inside a chroot (the build environment) / is no mount point, and unshare
# cannot make the mounts private; that is safe only while none is shared.
propagation=""
if ! awk '$5 == "/" { found = 1 } END { exit !found }' /proc/self/mountinfo; then
	if awk '{ for (i = 7; $i != "-"; i++) if ($i ~ /^shared:/) found = 1 } END { exit !found }' /proc/self/mountinfo; then
		echo "with-names: / is no mount point here and mounts are shared" >&2
		exit "$unavailable"
	fi
	propagation="--propagation unchanged"
fi
# shellcheck disable=SC2086
if ! unshare $user $net --mount $propagation true 2>/dev/null; then
	echo "with-names: no private namespace here" >&2
	exit "$unavailable"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf '%s\n' "$hosts" >"$scratch/hosts"
{
	echo "nameserver $server"
	if [ -n "$options" ]; then
		echo "options $options"
	fi
} >"$scratch/resolv.conf"
status=0
# shellcheck disable=SC2086
unshare $user $net --mount $propagation sh -c '
	scratch=$1
	net=$2
	shift 2
	mount --bind "$scratch/hosts" /etc/hosts
	mount --bind "$scratch/resolv.conf" /etc/resolv.conf
	# A new network namespace has its loopback down; no ip(8) is needed to raise it.
	if [ -n "$net" ]; then
		python3 -c "
import fcntl, socket, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
flags = struct.unpack(\"16sH22x\", fcntl.ioctl(s, 0x8913, struct.pack(\"16sH22x\", b\"lo\", 0)))[1]
fcntl.ioctl(s, 0x8914, struct.pack(\"16sH22x\", b\"lo\", flags | 1))
"
	fi
	exec "$@"
' with-names "$scratch" "$net" "$@" || status=$?
exit "$status"
