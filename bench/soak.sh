#!/usr/bin/env bash
# Soak: the real engine against the library server and WebLinks stand-ins on 127.0.0.1 for
# ten minutes of mixed searches (kept-alive and fresh connections), slow clients (one byte a
# second) and WebLinks answers that fail in turn (error status, garbage, slow, closed,
# hanging, cut short, huge, redirect). Searches come from 127.0.0.1, as the library server's
# would; slow clients from other loopback addresses. Each minute it prints the engine's resident memory
# and open descriptors, which should stay flat, and the searches answered so far.
#
#   bench/soak.sh [BUILD_DIR]
# Environment: OV8_SOAK_SECONDS (default 600), OV8_SOAK_SEARCHERS (8),
# OV8_SOAK_SLOW_CLIENTS (40).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(cd "${1:-$here/../build}" && pwd)/bin"
seconds="${OV8_SOAK_SECONDS:-600}"
key=soak-key
export OV8_LOCAL_IPV4=127.0.0.1
for program in OV8_Zantelo weblinks_standin library_standin; do
  [ -x "$bin/$program" ] || { echo "build $program first" >&2; exit 1; }
done

. "$here/../scripts/engine_setup.sh"
start_standins "$here/../tools/data/weblinks.json"
start_engine Soak
await_line "$work/engine.out" 'Registered OK|Registeration FAILED' 30 >/dev/null
engine_port=$((library_port + 6))
for _ in $(seq 100); do
  curl -fs -o /dev/null "http://127.0.0.1:$engine_port/search?Q=ready" && break
  sleep 0.1
done
echo "engine pid $engine_pid on 127.0.0.1:$engine_port; WebLinks stand-in on :$weblinks_port;" \
  "$seconds s, ${OV8_SOAK_SEARCHERS:-8} searchers, ${OV8_SOAK_SLOW_CLIENTS:-40} slow clients"
python3 "$here/soak_load.py" "$engine_port" "$weblinks_port" "$engine_pid" "$seconds" \
  "${OV8_SOAK_SEARCHERS:-8}" "${OV8_SOAK_SLOW_CLIENTS:-40}"
