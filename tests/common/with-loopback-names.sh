#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs a command in a mount namespace of its own whose only name server is on
# loopback (where nothing answers) and whose hosts file knows localhost and
# qel-show.lan (127.0.0.2): whatever the command types as a host, no name
# look-up leaves this machine. The rest of the machine sees no change. Fails
# where no such namespace can be made.
exec sh "$(dirname "$0")/with-names.sh" --required --host '127.0.0.2 qel-show.lan' \
	--name-server 127.0.0.1 --resolver-options 'timeout:1 attempts:1' -- "$@"
