#!/usr/bin/env bash
# N searches held at once: the engine (engine_bench_host) in front of a WebLinks stand-in that
# answers every search after DELAY ms. Every search has its own connection, opened before the
# first request goes. Prints the time to the last answer, the engine's peak RSS, and the
# answers by kind: with records, empty documents (a search answered "nothing found" although
# the stand-in had records), other statuses, and failures.
#
# The engine starts with the descriptor limits systemd gives a service by default (soft 1024,
# hard 524288; where this script may not raise a hard limit that far, the hard limit it has),
# and raises its soft limit itself as it does at start-up. Its listener takes as many
# connections as two descriptors a search allow: beyond, they are refused with 503.
#
#   bench/held_searches.sh N [BUILD_DIR]       (N: 1 to 20000)
# Environment: ENGINE_HOST (another engine_bench_host, to compare builds), DELAY (ms, default
# 1000), RECORDS (default 10), SIZE (bytes a record, 300),
# NOFILE ("soft:hard" for the engine, default "1024:524288"), LIMIT (s, default 120).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
count="${1:?usage: bench/held_searches.sh N [BUILD_DIR]}"
build="${2:-$here/../build}"
bin="$build/bin"
delay="${DELAY:-1000}"
records="${RECORDS:-10}"
size="${SIZE:-300}"
nofile="${NOFILE:-1024:524288}"
limit="${LIMIT:-120}"
key="bench-key"
[ "$count" -ge 1 ] && [ "$count" -le 20000 ] || { echo "N: 1 to 20000" >&2; exit 2; }
source "$here/lib.sh"
needs_programs engine_bench_host weblinks_standin
engine_host="${ENGINE_HOST:-$bin/engine_bench_host}"

# The stand-in and this script's client hold a descriptor a search each. Raising a hard limit
# needs the right to; else what there is must do.
[ "$(ulimit -Hn)" = unlimited ] || [ "$(ulimit -Hn)" -ge $((count + 4096)) ] ||
  ulimit -Hn $((count + 4096)) 2>/dev/null || true
ulimit -Sn "$(ulimit -Hn)"

start_helper standin "$bin/weblinks_standin" --port 0 --key "$key" --threads 1 \
  --max-connections $((count + 64))
standin_port=$started_port
standin_control "records=$records&size=$size"

engine_port="$(free_port)"
mkdir -p "$work/engine"
start_helper engine bash -c \
  'ulimit -Sn "$2" 2>/dev/null; ulimit -Hn "$1" 2>/dev/null || true; ulimit -Sn "$2"; shift 2; exec "$@"' \
  limits "${nofile#*:}" "${nofile%%:*}" \
  "$engine_host" --dir "$work/engine" --port "$engine_port" \
  --weblinks "http://127.0.0.1:$standin_port" --key "$key" ${ENGINE_ARGS:-}
engine_pid=$started_pid
# As the engine runs: its soft limit raised to the hard one.
engine_limit="$(awk '/Max open files/ {print $4 ":" $5}' "/proc/$engine_pid/limits")"

# One search to warm the paths; then the stand-in holds every answer.
timeout 30 python3 "$here/keepalive_gets.py" "$engine_port" "/search?Q=warm" 1 >/dev/null
standin_control "delay=$delay"

read -r seconds with_records empty kinds < <(
  timeout $((limit + 30)) python3 "$here/held_searches.py" "$engine_port" "/search?Q=Volcano" \
    "$count" "$limit")
rss="$(awk '/VmHWM/ {printf "%.1f", $2 / 1024}' "/proc/$engine_pid/status")"
refusals="$(grep -c "no descriptor left" "$work/engine/engine.log" 2>/dev/null || true)"

printf "%-8s %10s %10s %8s %10s %14s  %s\n" held "last ans s" records empty "RSS MiB" "engine nofile" "other outcomes"
printf "%-8s %10s %10s %8s %10s %14s  %s\n" "$count" "$seconds" "$with_records" "$empty" "$rss" \
  "$engine_limit" "$kinds"
echo "(stand-in answers after ${delay} ms with $records records of ~$size bytes; engine started" \
  "with soft:hard $nofile; refusal lines in the engine's log: ${refusals:-0})"
