#!/usr/bin/env bash
# Disk usage side by side with du -sb on a generated tree (warm cache).
#
#   bench/disk-usage.sh [FILES] [ROUNDS]     (defaults 100000 and 9)
#
# Each round runs, in turn: du -sb, zentrav-du (two threads), zentrav-du
# --threads 1, zentrav-du --owner daemon and zentrav-du --breakdown; the
# medians are compared. Targets: zentrav-du / du <= 0.60, owner-based /
# plain <= 1.10, one thread / two threads about 1.9 on two idle cores,
# measure + breakdown / plain about 1 (the breakdown reuses the walk).
# The byte totals are checked against the generator's own sums and between
# the thread counts. ZENTRAV_DU overrides the program (default build/bin).
set -euo pipefail
cd "$(dirname "$0")/.."

files=${1:-100000}
rounds=${2:-9}
du_bin=${ZENTRAV_DU:-build/bin/zentrav-du}
if [[ ! -x $du_bin ]]; then
  echo "disk-usage: $du_bin not built (cmake --build build --target zentrav-du)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zentrav-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=$work/tree

echo "generating $files files ..."
read -r expected expected_daemon < <(python3 bench/make-tree.py "$tree" "$files")

bytes_of() { "$@" | awk '$2 == "bytes" { print $1 }'; }
check() {
  local what=$1 want=$2 got=$3
  if [[ $got != "$want" ]]; then
    echo "disk-usage: $what measured $got bytes, expected $want" >&2
    exit 1
  fi
}
check "two threads" "$expected" "$(bytes_of "$du_bin" "$tree")"
check "one thread" "$expected" "$(bytes_of "$du_bin" "$tree" --threads 1)"
check "owner daemon" "$expected_daemon" "$(bytes_of "$du_bin" "$tree" --owner daemon)"
check "owner daemon, one thread" "$expected_daemon" "$(bytes_of "$du_bin" "$tree" --owner daemon --threads 1)"

# "wall cpu" seconds of one run (cpu = user + system), output discarded.
elapsed() {
  local TIMEFORMAT='%R %U %S'
  { time "$@" >/dev/null; } 2>&1 | awk '{ printf "%s %.3f\n", $1, $2 + $3 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Warm the cache.
du -sb "$tree" >/dev/null
"$du_bin" "$tree" >/dev/null

declare -A times
names=(du two one owner breakdown)
for ((r = 0; r < rounds; r++)); do
  times[du]+="$(elapsed du -sb "$tree")"$'\n'
  times[two]+="$(elapsed "$du_bin" "$tree")"$'\n'
  times[one]+="$(elapsed "$du_bin" "$tree" --threads 1)"$'\n'
  times[owner]+="$(elapsed "$du_bin" "$tree" --owner daemon)"$'\n'
  times[breakdown]+="$(elapsed "$du_bin" "$tree" --breakdown)"$'\n'
done

declare -A med cpu
for n in "${names[@]}"; do
  med[$n]=$(printf '%s' "${times[$n]}" | awk '{ print $1 }' | median)
  cpu[$n]=$(printf '%s' "${times[$n]}" | awk '{ print $2 }' | median)
done

printf 'files %d, rounds %d, cores %s, load %s\n' "$files" "$rounds" "$(nproc)" "$(cut -d' ' -f1 /proc/loadavg)"
printf 'median seconds: du -sb %s | zentrav-du %s | one thread %s | owner-based %s | with breakdown %s\n' \
  "${med[du]}" "${med[two]}" "${med[one]}" "${med[owner]}" "${med[breakdown]}"
awk -v du="${med[du]}" -v two="${med[two]}" -v one="${med[one]}" -v owner="${med[owner]}" \
    -v bd="${med[breakdown]}" 'BEGIN {
  printf "zentrav-du / du -sb        %.2f  (target <= 0.60)\n", two / du
  printf "owner-based / plain        %.2f  (target <= 1.10)\n", owner / two
  printf "one thread / two threads   %.2f  (about 1.9 on two idle cores)\n", one / two
  printf "measure+breakdown / plain  %.2f  (the breakdown reuses the walk: about 1)\n", bd / two
}'
printf 'median cpu seconds: du -sb %s | zentrav-du %s | one thread %s | owner-based %s | with breakdown %s\n' \
  "${cpu[du]}" "${cpu[two]}" "${cpu[one]}" "${cpu[owner]}" "${cpu[breakdown]}"
if awk -v l="$(cut -d' ' -f1 /proc/loadavg)" -v n="$(nproc)" 'BEGIN { exit !(l > n / 2) }'; then
  echo "note: the machine is busy (load above half the cores); wall-clock ratios, the thread"
  echo "      speed-up above all, are not meaningful now: compare the cpu seconds instead"
fi
