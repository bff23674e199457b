# Every target runs inside the project's build environment: natively where the
# distribution ships OBS Studio >= 31.1.1 development packages, otherwise in a
# Debian unstable root that scripts/devenv.sh builds once; entering that root
# needs root, for every target. The target's name lets it say which to rerun.
DEVENV = QEL_MAKE_TARGET=$@ scripts/devenv.sh

.PHONY: all build run test bench package env shell format clean

all: build

build:
	$(DEVENV) exec scripts/build.sh

run:
	$(DEVENV) exec scripts/run.sh

test:
	$(DEVENV) exec scripts/test.sh

bench:
	$(DEVENV) exec scripts/bench.sh

package:
	$(DEVENV) exec scripts/package.sh

env:
	$(DEVENV) ensure

shell:
	$(DEVENV) exec bash

format:
	$(DEVENV) exec bash -c 'git ls-files "*.cpp" "*.hpp" | xargs clang-format -i'

clean:
	rm -rf build build-* dist
