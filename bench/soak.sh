#!/usr/bin/env bash
# Soak: the real engine against the library server and WebLinks stand-ins on 127.0.0.1 for
# ten minutes of mixed searches (kept-alive and fresh connections), slow clients (one byte a
# second) and WebLinks answers that fail in turn (error status, garbage, slow, closed,
# hanging, cut short, huge, redirect). Each minute it prints the engine's resident memory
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

work=$(mktemp -d /tmp/ov8soak.XXXXXX)
export OV8_PROGRAM_FILES=$work/programs OV8_COMMON_DATA=$work/data XDG_CONFIG_HOME=$work/config \
  XDG_DATA_HOME=$work/data OV8_RUNTIME_DIR=$work/runtime OV8_SYSTEMD_UNIT_DIR=$work/units
mkdir -p "$OV8_RUNTIME_DIR"
pids=()
engine_pid=
cleanup() {
  if [ -n "$engine_pid" ] && kill -0 "$engine_pid" 2>/dev/null; then
    "$bin/OV8_Zantelo" /STOP /Q >/dev/null 2>&1 || true
    for _ in $(seq 50); do kill -0 "$engine_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$engine_pid" 2>/dev/null || true
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Starts a stand-in on a free loopback port below the ephemeral range; sets standin_port.
start_standin() {
  local name=$1; shift
  local port pid
  for _ in $(seq 20); do
    port=$((12000 + RANDOM % 8000))
    if [[ " ${avoid_ports:-} " == *" $port "* ]]; then continue; fi
    "$bin/$name" --address 127.0.0.1 --port "$port" --keep-running "$@" >"$work/$name.out" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
      if grep -q '^listening on ' "$work/$name.out"; then
        pids+=("$pid")
        standin_port=$port
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
  done
  echo "soak: $name found no free port" >&2
  return 1
}

start_standin library_standin
library_port=$standin_port
avoid_ports="$library_port $((library_port + 1)) $((library_port + 6))"
start_standin weblinks_standin --data "$here/../tools/data/weblinks.json" --key "$key"
weblinks_port=$standin_port

"$bin/OV8_Zantelo" /H /Q >/dev/null
base=$(echo "$OV8_COMMON_DATA"/*/v*)
printf '[OV8_ZTWLAPIservice]\r\nName=Soak\r\nAPIkey=%s\r\nAPIurl=http://127.0.0.1:%s\r\n' \
  "$key" "$weblinks_port" >"$base/Server/OV8_Addin.ini"
printf '[OVsvr]\r\nXMLport=%s\r\nSVRport=%s\r\n' "$library_port" "$((library_port + 1))" \
  >"$base/Config/OV8comms.ini"
"$bin/OV8_Zantelo" /Q </dev/null >"$work/engine.out" 2>&1 &
engine_pid=$!
for _ in $(seq 300); do
  grep -qE 'Registered OK|Registeration FAILED' "$work/engine.out" && break
  kill -0 "$engine_pid" 2>/dev/null || { cat "$work/engine.out" >&2; exit 1; }
  sleep 0.1
done
engine_port=$((library_port + 6))
for _ in $(seq 100); do
  curl -fs -o /dev/null "http://127.0.0.1:$engine_port/search?Q=ready" && break
  sleep 0.1
done
echo "engine pid $engine_pid on 127.0.0.1:$engine_port; WebLinks stand-in on :$weblinks_port;" \
  "$seconds s, ${OV8_SOAK_SEARCHERS:-8} searchers, ${OV8_SOAK_SLOW_CLIENTS:-40} slow clients"
python3 "$here/soak_load.py" "$engine_port" "$weblinks_port" "$engine_pid" "$seconds" \
  "${OV8_SOAK_SEARCHERS:-8}" "${OV8_SOAK_SLOW_CLIENTS:-40}"
