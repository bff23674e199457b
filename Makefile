# SPDX-License-Identifier: GPL-2.0-or-later
# Every target runs inside the project's build environment: natively where the
# distribution ships OBS Studio >= 31.1.1 development packages, otherwise in a
# Debian unstable root that scripts/devenv.sh builds once; entering that root
# needs root, for every target (the target's name lets it say which to rerun).
# The release archive's module is built in a second, Debian 12 root, which the
# build environment cannot build itself: package, and test when it runs the
# package or e2e suites, make sure of it first.
DEVENV = QEL_MAKE_TARGET=$@ scripts/devenv.sh
NEEDS_BASELINE = case " $${QEL_SUITES:-package} " in *" package "* | *" e2e "*) $(DEVENV) --baseline ensure ;; esac

.PHONY: all build run docs test bench package env shell format clean

all: build

build:
	$(DEVENV) exec scripts/build.sh

run:
	$(DEVENV) exec scripts/run.sh

docs:
	$(DEVENV) exec scripts/docs.sh

test:
	@$(NEEDS_BASELINE)
	$(DEVENV) exec scripts/test.sh

bench:
	$(DEVENV) exec scripts/bench.sh

package:
	$(DEVENV) --baseline ensure
	$(DEVENV) exec scripts/package.sh

env:
	$(DEVENV) --baseline ensure

shell:
	$(DEVENV) exec bash

format:
	$(DEVENV) exec bash -c 'git ls-files "*.cpp" "*.hpp" | xargs clang-format -i'

clean:
	rm -rf build build-* dist
