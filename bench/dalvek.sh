#!/usr/bin/env bash
# dalvek against a ZentravService on loopback with a 10,000-row quota table:
# times the import, the export and the usage report. Each exchange has to end
# within dalvek's 3-second wait, so each whole run must stay below 1 second.
# Uses the programs in build/bin (ZENTRAV_BIN_DIR overrides); builds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${ZENTRAV_BIN_DIR:-build/bin}
rows=${DALVEK_BENCH_ROWS:-10000}
limit_ms=1000

for program in dalvek ZentravService; do
  if [[ ! -x $bin/$program ]]; then
    echo "dalvek bench: $bin/$program is not built" >&2
    exit 1
  fi
done

root=$(mktemp -d "${TMPDIR:-/tmp}/dalvek-bench-XXXXXX")
service_pid=
cleanup() {
  if [[ -n $service_pid ]]; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$root"
}
trap cleanup EXIT

mkdir -p "$root/bin" "$root/data" "$root/log" "$root/run"
cp "$bin/dalvek" "$bin/ZentravService" "$root/bin/"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[System]\nRootDir=%s/\nPort=%s\nPidFile=%s/run/ZentravService.pid\n' "$root" "$port" "$root" \
  > "$root/data/license"
# Empty tables need no protected cells: the header line is plain text.
echo '"user_name","user_alias","dir_name","dir_max","dir_keikoku","dir_now","tani","mail_addr","security_flg","keikoku_flg","over_flg","owner_flg","msg_no"' \
  > "$root/data/quota.csv"
python3 - "$root/data/in.csv" "$rows" <<'PYEOF'
import sys
path, rows = sys.argv[1], int(sys.argv[2])
with open(path, "w") as f:
    f.write("User_Name,User_Alias,Dir_Name,Dir_Max,Dir_Keikoku,Tani,Mail_Address,Flg_Security,Flg_User,Msg_No\n")
    for i in range(rows):
        f.write(f'user{i:05d},"User {i}",/home/user{i:05d},{100 + i % 900},{80 + i % 20},1,user{i:05d}@example.com,1,0,{i % 10}\n')
PYEOF

"$root/bin/ZentravService" > "$root/service.out" 2>&1 &
service_pid=$!
for _ in $(seq 1 500); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.02
done

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
status=0
# Best of three runs, so that other work on a shared machine does not decide
# the figure; every run must still succeed.
run() {  # name, dalvek arguments after the server
  local name=$1; shift
  local best=-1 start elapsed
  for _ in 1 2 3; do
    start=$(now_ms)
    if ! "$root/bin/dalvek" 127.0.0.1 "$@" > "$root/$name.out"; then
      echo "dalvek $name: failed"; iconv -f EUC-JP -t UTF-8 "$root/$name.out" || true
      status=1
      return
    fi
    elapsed=$(( $(now_ms) - start ))
    if (( best < 0 || elapsed < best )); then best=$elapsed; fi
  done
  printf 'dalvek %-7s %d rows: %d.%03d s\n' "$name" "$rows" $(( best / 1000 )) $(( best % 1000 ))
  if (( best >= limit_ms )); then
    echo "dalvek $name: slower than ${limit_ms} ms"
    status=1
  fi
}

run import -i "$root/data/in.csv"
run export -e "$root/data/out.csv"
run report -r "$root/data/report.csv"

for file in out report; do
  lines=$(wc -l < "$root/data/$file.csv" || echo 0)
  if (( lines != rows + 1 )); then
    echo "dalvek bench: $file.csv has $lines lines, expected $(( rows + 1 ))"
    status=1
  fi
done
exit $status
