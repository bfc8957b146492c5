#!/usr/bin/env bash
# The main job: builds the programs and runs the engine against local stand-ins of the library
# server and the WebLinks API, all on 127.0.0.1 and in a temporary folder. It shows the engine
# registering with the library server, sends one search through the library server to the
# engine and prints the answer, then stops everything.
#
#   scripts/run.sh [SEARCH WORDS]      (default: volcanoes)
set -euo pipefail
cd "$(dirname "$0")/.."
export OV8_LOCAL_IPV4=127.0.0.1
# OV8_BIN names an existing build's program folder (the test suite runs this job that way).
if [ -z "${OV8_BIN:-}" ]; then
  bash scripts/setup.sh
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc)" --target OV8_Zantelo weblinks_standin library_standin
fi

query=${*:-volcanoes}
key=run-sh-demo-key
bin=${OV8_BIN:-$PWD/build/bin}
work=$(mktemp -d)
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

# Waits (at most $3 seconds) for a line matching $2 in file $1 and prints it.
await_line() {
  for _ in $(seq $(($3 * 10))); do
    if grep -m1 -E "$2" "$1"; then return 0; fi
    sleep 0.1
  done
  echo "run.sh: gave up waiting for \"$2\" in $1:" >&2
  cat "$1" >&2
  return 1
}

# Starts a stand-in on a free loopback port and sets standin_port. The port is picked below the
# ephemeral range (where no outgoing connection can hold it) and outside the range the engine
# tests pick from; a taken port makes the stand-in end, and the next try takes another. Ports
# in avoid_ports are skipped, for the engine listens on the library server's port + 6. (Not
# run in a subshell, so that its process id stays in pids for the clean-up.)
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
    wait "$pid" 2>/dev/null || true
  done
  echo "run.sh: $name found no free port; its last words:" >&2
  cat "$work/$name.out" >&2
  return 1
}

start_standin library_standin
library_port=$standin_port
# The engine's own port and the library server's second port must stay free for them.
avoid_ports="$library_port $((library_port + 1)) $((library_port + 6))"
start_standin weblinks_standin --data tools/data/weblinks.json --key "$key"
weblinks_port=$standin_port
echo "WebLinks API stand-in on 127.0.0.1:$weblinks_port"
echo "library server stand-in on 127.0.0.1:$library_port"

# A first run with /H makes the folders; the settings go where the engine reads them.
"$bin/OV8_Zantelo" /H /Q >/dev/null
base=$(echo "$OV8_COMMON_DATA"/*/v*)
printf '[OV8_ZTWLAPIservice]\r\nName=ZanteloAPI\r\nAPIkey=%s\r\nAPIurl=http://127.0.0.1:%s\r\n' \
  "$key" "$weblinks_port" >"$base/Server/OV8_Addin.ini"
printf '[OVsvr]\r\nXMLport=%s\r\nSVRport=%s\r\n' "$library_port" "$((library_port + 1))" \
  >"$base/Config/OV8comms.ini"

"$bin/OV8_Zantelo" /Q </dev/null >"$work/engine.out" 2>&1 &
engine_pid=$!
echo "engine started (pid $engine_pid); waiting for its registration ..."
await_line "$work/engine.out" 'Registered OK|Registeration FAILED|did NOT respond' 30
echo "--- engine log so far"
cat "$work/engine.out"
echo "--- registered engines at the library server"
curl -fsS "http://127.0.0.1:$library_port/control/engines"
"$bin/OV8_Zantelo" /STATUS /Q | tail -n 2

echo "--- search \"$query\" through the library server"
curl -fsS --get --data-urlencode "Q=$query" "http://127.0.0.1:$library_port/control/search"
echo
