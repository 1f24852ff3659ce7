# Shortcuts for people who have make; the scripts do the work.
.PHONY: build test run bench clean

build:
	scripts/build

test:
	scripts/test

run:
	scripts/run

bench: build
	scripts/bench

clean:
	rm -rf build
