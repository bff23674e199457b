#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs a command with a private D-Bus session that holds an unlocked
# gnome-keyring (a real Secret Service), in a temporary HOME. The keyring
# daemon is stopped afterwards.
#
# With --locked the keyring is locked before the command starts, and its
# unlock prompt has no display to show on: every write is refused, as when
# the operator cancels the prompt.
set -eu
locked=""
if [ "${1:-}" = --locked ]; then
	locked=1
	shift
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/runtime"
export HOME="$scratch" XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export QEL_LOCKED="$locked" QEL_DISPLAY="${DISPLAY:-}"
# What the bus starts (the keyring's prompter among them) sees its display
# only while the keyring is unlocked; the command gets it back below.
if [ -n "$locked" ]; then
	unset DISPLAY
fi
dbus-run-session -- sh -c '
	printf pass | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
	keyring=$!
	i=0
	until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
		org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
		i=$((i + 1))
		if [ "$i" -gt 100 ]; then echo "gnome-keyring did not start" >&2; kill "$keyring"; exit 1; fi
		sleep 0.1
	done
	if [ -n "$QEL_LOCKED" ]; then
		dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
			org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login \
			>/dev/null || { echo "could not lock the keyring" >&2; kill "$keyring"; exit 1; }
		export QEL_KEYRING_LOCKED=1
	else
		export QEL_KEYRING=1
	fi
	[ -n "$QEL_DISPLAY" ] && export DISPLAY="$QEL_DISPLAY"
	status=0
	"$@" || status=$?
	kill "$keyring" 2>/dev/null || true
	wait "$keyring" 2>/dev/null || true
	exit "$status"
' keyring "$@"
