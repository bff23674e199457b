#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs a command in a network and mount namespace of its own: loopback is up
# and nothing else, /etc/hosts knows localhost and qel-show.lan (127.0.0.1),
# and the only name server is 127.0.0.1, where the command itself may listen
# (a name server that never answers, say). QEL_RESOLVER_OPTIONS replaces the
# resolver's options (glibc's own defaults otherwise: 5 s a try, 2 tries).
# No name look-up leaves the namespace. Exits 77 (skipped) where no such
# namespace can be made.
# The test program runs its checks only where it finds QEL_SILENT_NAMES set.
QEL_SILENT_NAMES=1 exec sh "$(dirname "$0")/../common/with-names.sh" --net --host '127.0.0.1 qel-show.lan' --host '::1 qel-show6.lan' \
	--name-server 127.0.0.1 --resolver-options "${QEL_RESOLVER_OPTIONS:-}" -- "$@"
