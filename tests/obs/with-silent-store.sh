#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs a command with a private D-Bus session whose Secret Service takes every
# call and never answers (the first argument: the silent service's program).
set -eu
silent=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch"
dbus-run-session -- sh -c '
	silent=$1
	shift
	"$silent" >"$HOME/silent.out" 2>&1 &
	service=$!
	i=0
	until grep -q ready "$HOME/silent.out" 2>/dev/null; do
		i=$((i + 1))
		if [ "$i" -gt 100 ]; then echo "the silent store did not start" >&2; kill "$service"; exit 1; fi
		sleep 0.1
	done
	export QEL_SILENT_STORE=1
	status=0
	"$@" || status=$?
	kill "$service" 2>/dev/null || true
	wait "$service" 2>/dev/null || true
	exit "$status"
' silent "$silent" "$@"
