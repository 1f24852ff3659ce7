# Shortcuts for people who have make; the scripts do the work.
.PHONY: build test run bench clean fuzz test-sanitize

build:
	scripts/build

test:
	scripts/test

run:
	scripts/run

bench: build
	scripts/bench

# Every fuzz target for FUZZ_SECONDS (default 600) each.
fuzz:
	scripts/fuzz

# The tests under ASan+UBSan, and the threaded service tests under TSan.
test-sanitize:
	scripts/test-sanitize

clean:
	rm -rf build
