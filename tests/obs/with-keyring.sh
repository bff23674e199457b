#!/bin/sh
# Runs a command with a private D-Bus session that holds an unlocked
# gnome-keyring (a real Secret Service), in a temporary HOME. The keyring
# daemon is stopped afterwards.
set -eu
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/runtime"
export HOME="$scratch" XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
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
	export QEL_KEYRING=1
	status=0
	"$@" || status=$?
	kill "$keyring" 2>/dev/null || true
	wait "$keyring" 2>/dev/null || true
	exit "$status"
' keyring "$@"
