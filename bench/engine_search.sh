#!/usr/bin/env bash
# Search throughput of the engine against the WebLinks stand-in, beside two references:
#   engine  wrk -> engine_bench_host (the engine module) -> weblinks_standin
#   direct  wrk -> weblinks_standin (the ceiling)
#   nginx   wrk -> nginx (plain reverse proxy, one worker, keep-alive upstream) -> weblinks_standin
# The stand-in answers every search with RECORDS records of about SIZE bytes. Everything runs
# on 127.0.0.1. Runs are interleaved and repeated; the medians are printed.
#
#   bench/engine_search.sh [BUILD_DIR]
# Environment: DURATION (s, default 5), ROUNDS (default 5), CONNECTIONS ("1 16 128"),
# THREADS (wrk threads, default 2), RECORDS (10), SIZE (3000), ENGINE_ARGS (more options for
# engine_bench_host, e.g. "--server-threads 1" to compare with one listener thread, or
# "--thread-fill 0" with connections dealt to the listener's threads in turn).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
bin="$build/bin"
duration="${DURATION:-5}"
rounds="${ROUNDS:-5}"
connections="${CONNECTIONS:-1 16 128}"
threads="${THREADS:-2}"
records="${RECORDS:-10}"
size="${SIZE:-3000}"
key="bench-key"
source "$here/lib.sh"

for tool in wrk nginx; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "needs $tool" >&2; exit 1; }
done
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
needs_programs engine_bench_host weblinks_standin

start_helper standin "$bin/weblinks_standin" --port 0 --key "$key" --threads 1
standin_pid=$started_pid
standin_port=$started_port
# Every search gets the same generated answer.
standin_control "records=$records&size=$size"

engine_port="$(free_port)"
mkdir -p "$work/engine"
start_helper engine "$bin/engine_bench_host" --dir "$work/engine" --port "$engine_port" \
  --weblinks "http://127.0.0.1:$standin_port" --key "$key" ${ENGINE_ARGS:-}
engine_pid=$started_pid

nginx_port="$(free_port)"
write_nginx_conf on
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log"
for _ in $(seq 50); do [ -s "$work/nginx.pid" ] && break; sleep 0.1; done
nginx_master="$(cat "$work/nginx.pid")"

search_target="/login/api/search?apikey=$key&keywords=volcano"
declare -A url=(
  [engine]="http://127.0.0.1:$engine_port/search?Q=Volcano"
  [direct]="http://127.0.0.1:$standin_port$search_target"
  [nginx]="http://127.0.0.1:$nginx_port$search_target"
)

# The processes whose CPU and memory count for a configuration.
measured_pids() {
  case "$1" in
    engine) echo "$engine_pid" ;;
    direct) echo "$standin_pid" ;;
    nginx) echo "$nginx_master $(pgrep -P "$nginx_master" | tr '\n' ' ')" ;;
  esac
}
cpu_ticks() {
  local total=0
  for pid in $1; do
    read -r -a f <"/proc/$pid/stat"
    total=$((total + f[13] + f[14]))
  done
  echo "$total"
}
peak_rss_kib() {
  local total=0
  for pid in $1; do
    total=$((total + $(awk '/VmHWM/ {print $2}' "/proc/$pid/status")))
  done
  echo "$total"
}
to_us() {  # wrk latency text (e.g. 812.00us, 1.20ms, 1.01s) in microseconds
  awk -v v="$1" 'BEGIN {
    n = v + 0; u = v; sub(/^[0-9.]+/, "", u);
    if (u == "us") print n; else if (u == "ms") print n * 1000; else if (u == "s") print n * 1000000; else print n }'
}

# Warm up every path once.
for name in engine direct nginx; do wrk -t1 -c4 -d1s "${url[$name]}" >/dev/null; done

hz="$(getconf CLK_TCK)"
results="$work/results.txt"
for c in $connections; do
  t=$threads
  [ "$c" -lt "$t" ] && t=$c
  for round in $(seq "$rounds"); do
    for name in engine direct nginx; do
      pidlist="$(measured_pids "$name")"
      before="$(cpu_ticks "$pidlist")"
      out="$(wrk -t"$t" -c"$c" -d"${duration}s" --latency "${url[$name]}")"
      after="$(cpu_ticks "$pidlist")"
      requests="$(echo "$out" | awk '/requests in/ {print $1}')"
      rps="$(echo "$out" | awk '/Requests\/sec/ {print $2}')"
      p50="$(to_us "$(echo "$out" | awk '$1 == "50%" {print $2}')")"
      p99="$(to_us "$(echo "$out" | awk '$1 == "99%" {print $2}')")"
      errors="$(echo "$out" | awk '/Non-2xx/ {n += $NF} /Socket errors/ {gsub(",", ""); n += $4 + $6 + $8 + $10} END {print n + 0}')"
      cpu_us="$(awk -v a="$after" -v b="$before" -v hz="$hz" -v r="$requests" \
        'BEGIN { if (r > 0) printf "%.1f", (a - b) * 1000000 / hz / r; else print "nan" }')"
      rss="$(peak_rss_kib "$pidlist")"
      echo "$c $name $round $rps $p50 $p99 $cpu_us $rss $errors" >>"$results"
    done
  done
done

median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
printf "%-5s %-7s %12s %10s %10s %12s %10s %7s\n" conns config "searches/s" "p50 us" "p99 us" "CPU us/srch" "RSS MiB" errors
for c in $connections; do
  for name in engine direct nginx; do
    col() { awk -v c="$c" -v n="$name" -v k="$1" '$1 == c && $2 == n {print $k}' "$results" | median; }
    errs="$(awk -v c="$c" -v n="$name" '$1 == c && $2 == n {s += $9} END {print s + 0}' "$results")"
    rss_max="$(awk -v c="$c" -v n="$name" '$1 == c && $2 == n && $8 > m {m = $8} END {printf "%.1f", m / 1024}' "$results")"
    printf "%-5s %-7s %12.0f %10.0f %10.0f %12s %10s %7s\n" "$c" "$name" "$(col 4)" "$(col 5)" "$(col 6)" "$(col 7)" "$rss_max" "$errs"
  done
done
echo "($rounds rounds of ${duration}s each, interleaved; medians; $records records of ~$size bytes upstream)"
