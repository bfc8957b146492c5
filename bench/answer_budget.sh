#!/usr/bin/env bash
# The engine's memory with N searches in flight (default 512) whose WebLinks answers never
# end (chunked, 64 KiB pieces, as fast as the engine reads): every answer is cut at the
# client's cap or by the shared budget, and the peak stays bounded. Prints the engine's
# resident memory before and at its peak. Everything runs on 127.0.0.1.
#
#   bench/answer_budget.sh [BUILD_DIR] [N]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(cd "${1:-$here/../build}" && pwd)/bin"
searches="${2:-512}"
key=budget-key
export OV8_LOCAL_IPV4=127.0.0.1
. "$here/../scripts/engine_setup.sh"
start_standins "$here/../tools/data/weblinks.json"
python3 "$here/endless_answers.py" serve >"$work/endless.out" 2>&1 &
pids+=("$!")
await_line "$work/endless.out" '^listening on ' 10 >/dev/null
weblinks_port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/endless.out")
start_engine Budget
await_line "$work/engine.out" 'Registered OK|Registeration FAILED' 30 >/dev/null
engine_port=$((library_port + 6))
for _ in $(seq 100); do
  curl -fs -o /dev/null --max-time 1 "http://127.0.0.1:$engine_port/" && break
  sleep 0.1
done
python3 "$here/endless_answers.py" load "$engine_port" "$engine_pid" "$searches"
