#!/usr/bin/env bash
# CPU time of the real ZentravService per tick over 1,000 entries while the
# host mounts and makes hard links outside every entry (service-tick.py says
# what happens in each minute). About 5.5 minutes per build.
#
#   ZENTRAV_TREE=/path/to/tree bench/service-tick.sh [BIN_DIR ...]
#
# BIN_DIRs default to build/bin; name another build's bin folder first to get
# its figures side by side with this one's (e.g. /work/main/build/bin
# build/bin). TREE is made by make-tree.py (a million files: FILES=1000000);
# keep it on a file system of its own (a tmpfs) so other processes' changes
# do not reach the services' change reports. Needs root (fanotify, mounts,
# network namespaces); skipped otherwise, and without ZENTRAV_TREE.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $EUID -ne 0 || -z ${ZENTRAV_TREE:-} ]]; then
  echo "service-tick: skipped (needs root and ZENTRAV_TREE naming a tree made by bench/make-tree.py)"
  exit 0
fi
dirs=("$@")
(( ${#dirs[@]} )) || dirs=(build/bin)
for dir in "${dirs[@]}"; do
  for program in ZentravService dalvek; do
    if [[ ! -x $dir/$program ]]; then
      echo "service-tick: $dir/$program is not built" >&2
      exit 1
    fi
  done
done
# A mount namespace of its own: the mounts made between ticks stay inside.
exec unshare --mount --propagation private python3 bench/service-tick.py "$ZENTRAV_TREE" "${dirs[@]}"
