# Shortcuts for people who have make; the scripts do the work.
.PHONY: build test run bench clean fuzz test-sanitize graph install package package-test

build:
	scripts/build

test:
	scripts/test

run:
	scripts/run

bench: build
	scripts/bench

# Builds the fuzz targets with clang (build-fuzz/) and runs each from its
# corpus for FUZZ_SECONDS (default 600) each.
fuzz:
	scripts/fuzz

# The tests under ASan+UBSan, and the threaded service tests under TSan.
test-sanitize:
	scripts/test-sanitize

# The CMake target graph as build-graph/targets.svg and .png.
graph:
	scripts/graph

# The installation root (default /opt/zentrav): programs, default settings
# and tables, manual pages. make install PREFIX=/srv/zentrav for another root.
PREFIX ?= /opt/zentrav
install:
	cmake -S . -B build >/dev/null
	cmake --build build -j "$$(nproc)" --target zentrav_installed_programs
	cmake --install build --prefix "$(PREFIX)" --component root
	cmake --install build --prefix "$(PREFIX)" --component setup

# The Debian package build/package/zentrav_*.deb, checked with lintian.
package:
	scripts/package

# Installs the package into a Debian 12 root and runs it there (minutes).
package-test:
	scripts/package-test

clean:
	rm -rf build build-graph
