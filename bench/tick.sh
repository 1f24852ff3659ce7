#!/usr/bin/env bash
# A tick over 1,000 entries against one zentrav-du over the same files (warm
# cache), side by side in one run.
#
#   bench/tick.sh [FILES] [ROUNDS]     (defaults 200000 and 5)
#
# make-tree.py spreads FILES over 1,000 leaf folders; the tick (a full check
# of the service's check cycle, no mail) measures one entry per leaf, every
# other one owner-based, and zentrav-du walks the whole tree once. Target:
# tick / zentrav-du <= 1.10. As root it adds the usage index's figures: a
# check when nothing changed (<= 20 ms), one after 1,000 file changes
# (<= 100 ms) and the index's memory per million files (<= 64 MB).
# ZENTRAV_TREE names an existing tree to use
# instead of generating one (generating a million files takes minutes).
set -euo pipefail
cd "$(dirname "$0")/.."

files=${1:-200000}
rounds=${2:-5}
bench_bin=build/bench/tick-bench
if [[ ! -x $bench_bin || ! -x build/bin/zentrav-du ]]; then
  echo "tick: build tick-bench and zentrav-du first (cmake --build build --target tick-bench zentrav-du)" >&2
  exit 1
fi

tree=${ZENTRAV_TREE:-}
if [[ -z $tree ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/zentrav-tick-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  tree=$work/tree
  echo "generating $files files ..."
  python3 bench/make-tree.py "$tree" "$files" >/dev/null
fi
count=$(find "$tree" -type f | wc -l)
printf 'files %s, cores %s\n' "$count" "$(nproc)"
"$bench_bin" "$tree" "$rounds" "$count"
