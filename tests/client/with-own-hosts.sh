#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs a command in a mount namespace of its own whose /etc/hosts names the
# show's host (qel-show.lan is 127.0.0.1) and whose resolver is a loopback
# address where nothing answers, so no name look-up of the command ever
# leaves this machine. Exits 77 (skipped) where no such namespace can be made
# safely: without the right to make one, or where a mount made in it could
# show through to the rest of the system.
# The test program runs its checks only where it finds QEL_OWN_HOSTS set.
QEL_OWN_HOSTS=1 exec sh "$(dirname "$0")/../common/with-names.sh" --host '127.0.0.1 qel-show.lan' \
	--name-server 127.0.0.9 --resolver-options 'timeout:1 attempts:1' -- "$@"
