# Shortcuts for people who have make; the scripts do the work.
.PHONY: build test run bench clean fuzz test-sanitize graph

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

clean:
	rm -rf build build-graph
