#!/usr/bin/env bash
# Searches per second of the WebLinks client against the local stand-in, with and without
# connection reuse, blocking and asynchronous; then the stand-in's own rate under wrk.
# Loopback only; about 15 seconds in all.
#   bench/weblinks_client.sh [seconds-per-run]
set -euo pipefail
cd "$(dirname "$0")/.."
export OV8_LOCAL_IPV4=127.0.0.1
seconds=${1:-2}
cmake --preset release >/dev/null
cmake --build build --target weblinks_standin weblinks_client_bench >/dev/null

fifo=$(mktemp -u)
mkfifo "$fifo"
# The stand-in ends when its input closes; the fifo's writer stays open until we exit.
exec 3<>"$fifo"
out=$(mktemp)
build/bin/weblinks_standin --port 0 --key bench-key --data tools/data/weblinks.json <"$fifo" >"$out" 3>&- &
standin=$!
cleanup() { exec 3>&-; wait "$standin" 2>/dev/null || true; rm -f "$fifo" "$out"; }
trap cleanup EXIT
for _ in $(seq 50); do grep -q listening "$out" && break; sleep 0.1; done
port=$(sed -n 's/.*://p' "$out" | head -1)
url="http://127.0.0.1:$port"
echo "stand-in at $url; term \"volcanoes\" (4 records, about 1 KB of JSON)"

run() { build/bin/weblinks_client_bench --url "$url" --key bench-key --seconds "$seconds" "$@"; }
run --reuse 1 --threads 8
run --reuse 0 --threads 8
run --reuse 1 --threads 32 --async 1
run --reuse 0 --threads 32 --async 1

if command -v wrk >/dev/null; then
  echo "stand-in server alone, wrk with 128 connections:"
  wrk -t2 -c128 -d"${seconds}s" "$url/login/api/search?apikey=bench-key&keywords=volcanoes" |
    grep -E "Requests/sec|Latency"
fi
