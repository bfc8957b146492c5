#!/usr/bin/env bash
# User-space instructions a search, counted by valgrind's callgrind: the engine (the module in
# engine_bench_host) and nginx as a one-worker keep-alive proxy of the same WebLinks stand-in,
# at 10 and at 100 records an answer. Each program runs under callgrind; after a warm-up its
# counters are zeroed, a fixed number of searches runs over one kept-alive connection, and
# the counters are dumped. Every thread of the program counts. The figure is deterministic
# up to a few hundred instructions, so a loaded machine does not disturb it.
#
#   bench/engine_instructions.sh [BUILD_DIR]
# Environment: ENGINE_HOST (another engine_bench_host, to compare builds), SEARCHES (counted,
# default 1000), WARMUP (200), RECORDS ("10 100"),
# SIZE (bytes a record, default 300: about 3 KB an answer of 10), ENGINE_ARGS (more options
# for engine_bench_host), DUMP_TO (a folder that keeps the engine's callgrind dumps).
# FILES=1: the engine alone, at RECORDS (default 10), and then the production source files
# (.cpp, outside tests/ bench/ tools/) whose own code runs for each search, one a line, and
# their count: the files of the thread that ran the searches (one kept-alive connection is
# one I/O thread, which also runs the upstream exchanges) that took at least one instruction
# a search, so that work done once a second (the clock's conversion to local time) or on
# other threads (the module's tick) is not counted. Code inlined from a header counts toward
# the header, so toward no .cpp; without debug information there are no file names
# (bench/search_path.sh builds with them).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
bin="$build/bin"
searches="${SEARCHES:-1000}"
warmup="${WARMUP:-200}"
files_mode="${FILES:-0}"
if [ "$files_mode" = 1 ]; then record_counts="${RECORDS:-10}"; else record_counts="${RECORDS:-10 100}"; fi
size="${SIZE:-300}"
key="bench-key"
[ "$searches" -ge 1 ] && [ "$searches" -le 100000 ] || { echo "SEARCHES: 1 to 100000" >&2; exit 2; }
source "$here/lib.sh"

for tool in valgrind callgrind_control; do
  command -v "$tool" >/dev/null || { echo "needs $tool (package valgrind)" >&2; exit 1; }
done
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
[ "$files_mode" = 1 ] || [ -x "$nginx_bin" ] || { echo "needs nginx" >&2; exit 1; }
needs_programs engine_bench_host weblinks_standin
engine_host="${ENGINE_HOST:-$bin/engine_bench_host}"

start_helper standin "$bin/weblinks_standin" --port 0 --key "$key" --threads 1
standin_port=$started_port

wait_port() {  # the port accepts connections (a program under valgrind starts slowly)
  for _ in $(seq 600); do
    python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$1" \
      2>/dev/null && return 0
    sleep 0.1
  done
  echo "port $1 never opened" >&2; exit 1
}

gets() {  # PORT TARGET COUNT: fails unless every answer is 200
  local out
  out="$(timeout 600 python3 "$here/keepalive_gets.py" "$@")"
  [ "$out" = "200:$3" ] || { echo "unexpected answers: $out" >&2; exit 1; }
}

# Runs the counted searches against PORT with callgrind in PID; prints instructions a search.
count_searches() {
  local pid="$1" port="$2" target="$3" out="$4"
  gets "$port" "$target" "$warmup"
  timeout 120 callgrind_control -z "$pid" >/dev/null 2>&1
  gets "$port" "$target" "$searches"
  timeout 120 callgrind_control -d "$pid" >/dev/null 2>&1
  local newest
  newest="$(ls -t "$out".* 2>/dev/null | head -1)"
  [ -n "$newest" ] || { echo "no callgrind dump for $pid" >&2; exit 1; }
  # FILES=1 separates the threads: a dump is then a file a thread, NAME.N-TT.
  local dumps=("$newest")
  [ "$files_mode" = 1 ] && dumps=("${newest%-*}"-*)
  [ -z "${DUMP_TO:-}" ] || { mkdir -p "$DUMP_TO" && cp "${dumps[@]}" "$DUMP_TO/"; }
  awk -v n="$searches" '/^(summary|totals):/ {sum += $2; nextfile} END {print int(sum / n)}' \
    "${dumps[@]}"
}

# The production .cpp files that took at least one instruction a search on the busiest
# thread of the newest dump of PREFIX, one a line. callgrind names each function's cost by
# the file its instructions come from.
source_files() {
  local newest busiest tree
  newest="$(ls -t "$1".* | head -1)"
  busiest="$(for dump in "${newest%-*}"-*; do
      awk '/^(summary|totals):/ {print $2, FILENAME; exit}' "$dump"
    done | sort -n | tail -1 | cut -d' ' -f2)"
  tree="$(cd "$here/.." && pwd)"
  # Names are shown relative to the current folder where they can be.
  (cd "$tree" && callgrind_annotate --threshold=100 --inclusive=no --auto=no "$busiest") |
    sed -n 's|^ *\([0-9,]\+\) ([^)]*) *\([^:]*\):.*|\1 \2|p' | tr -d , |
    awk '{cost[$2] += $1} END {for (file in cost) print cost[file], file}' |
    while read -r cost file; do
      case "$file" in /*) ;; *) file="$tree/$file" ;; esac
      file="$(realpath -m "$file")"
      case "$file" in "$tree"/*.cpp) ;; *) continue ;; esac
      file="${file#"$tree"/}"
      case "$file" in tests/* | bench/* | tools/* | build*/*) continue ;; esac
      echo "$cost $file"
    done |
    awk -v n="$searches" '{cost[$2] += $1} END {for (file in cost) if (cost[file] >= n) print file}' |
    sort
}

search_target="/login/api/search?apikey=$key&keywords=volcano"
results="$work/results.txt"
for records in $record_counts; do
  standin_control "records=$records&size=$size"

  engine_port="$(free_port)"
  rm -rf "$work/engine"; mkdir -p "$work/engine"
  separate=no
  [ "$files_mode" = 1 ] && separate=yes
  start_helper "engine$records" valgrind --tool=callgrind --separate-threads=$separate \
    --callgrind-out-file="$work/engine$records.cg" \
    "$engine_host" --dir "$work/engine" --port "$engine_port" \
    --weblinks "http://127.0.0.1:$standin_port" --key "$key" ${ENGINE_ARGS:-}
  engine_pid=$started_pid
  engine_ir="$(count_searches "$engine_pid" "$engine_port" "/search?Q=Volcano" "$work/engine$records.cg")"
  kill "$engine_pid"; wait "$engine_pid" 2>/dev/null || true
  if [ "$files_mode" = 1 ]; then
    files="$(source_files "$work/engine$records.cg")"
    [ -n "$files" ] || { echo "no source files named: build with debug information (-g)" >&2; exit 1; }
    echo "$files"
    echo "$(echo "$files" | wc -l) production files, $records records an answer," \
      "$engine_ir instructions a search ($searches searches counted after $warmup)"
    continue
  fi

  nginx_port="$(free_port)"
  write_nginx_conf off
  valgrind --tool=callgrind --callgrind-out-file="$work/nginx$records.cg" \
    "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" \
    >"$work/nginx$records.out" 2>&1 &
  nginx_pid=$!
  pids+=("$nginx_pid")
  wait_port "$nginx_port"
  nginx_ir="$(count_searches "$nginx_pid" "$nginx_port" "$search_target" "$work/nginx$records.cg")"
  kill "$nginx_pid"; wait "$nginx_pid" 2>/dev/null || true

  echo "$records $engine_ir $nginx_ir" >>"$results"
done

[ "$files_mode" = 1 ] && exit 0
printf "%-8s %18s %18s\n" records "engine instr/srch" "nginx instr/srch"
while read -r records engine nginx; do
  printf "%-8s %18s %18s\n" "$records" "$engine" "$nginx"
done <"$results"
awk 'NR == 1 {r = $1; e = $2; g = $3} NR > 1 && $1 != r {
  printf "each record beyond %d: engine %d, nginx %d instructions\n", r, ($2 - e) / ($1 - r), ($3 - g) / ($1 - r) }' \
  "$results"
echo "($searches searches counted after $warmup, one kept-alive connection; records of ~$size bytes)"
