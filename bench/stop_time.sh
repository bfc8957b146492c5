#!/bin/bash
# Measures how long the engine takes to end after a stop (SIGTERM to a console run, then /STOP
# from a second process), in two states: while it looks for a library server that is not there
# (30 passes, 30 seconds apart), and while it waits for the answer of a library server that
# takes the request and never answers (the request's own time-out is 10 s). Goal: within 1 s.
#   bench/stop_time.sh [build folder] [rounds]
# Everything runs on 127.0.0.1 in temporary folders.
set -euo pipefail
build=${1:-build}
rounds=${2:-5}
bin=$(cd "$build/bin" && pwd)
work=$(mktemp -d)
silent_pid=
trap '[ -n "$silent_pid" ] && kill "$silent_pid" 2>/dev/null; rm -rf "$work"' EXIT
export OV8_PROGRAM_FILES=$work/programs OV8_COMMON_DATA=$work/data XDG_CONFIG_HOME=$work/config \
  OV8_RUNTIME_DIR=$work/runtime OV8_LOCAL_IPV4=127.0.0.1
mkdir -p "$work/runtime"
"$bin/OV8_Zantelo" /H /Q >/dev/null
base=$(echo "$OV8_COMMON_DATA"/*/v*)
printf '[OV8_ZTWLAPIservice]\r\nAPIkey=k\r\n' >"$base/Server/OV8_Addin.ini"

# A library server that takes every request and never answers; it notes each connection.
python3 - "$work/silent" <<'PY' &
import socket, sys, os
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(16)
with open(sys.argv[1] + ".port", "w") as f:
    f.write(str(listener.getsockname()[1]))
held = []
while True:
    conn, _ = listener.accept()
    held.append(conn)
    with open(sys.argv[1] + ".seen", "a") as f:
        f.write("x\n")
PY
silent_pid=$!
for _ in $(seq 100); do [ -s "$work/silent.port" ] && break; sleep 0.05; done
silent_port=$(cat "$work/silent.port")

comms() {  # $1: the port of the library server
  printf '[OVsvr]\r\nSVRip=127.0.0.1\r\nXMLport=%s\r\nSVRport=2\r\nTestGap=30\r\nTestRetries=30\r\n' \
    "$1" >"$base/Config/OV8comms.ini"
}

measure() {  # $1: signal or stop; $2: discovering or requesting
  rm -f "$work/silent.seen"
  "$bin/OV8_Zantelo" /Q </dev/null >"$work/engine.out" 2>&1 &
  local pid=$! i
  for i in $(seq 400); do
    if [ "$2" = discovering ]; then
      grep -q 'Checking for server on port' "$work/engine.out" && break
    else
      [ -s "$work/silent.seen" ] && break
    fi
    sleep 0.05
  done
  sleep 1  # inside the first 30-second wait, or the request's 10-second time-out
  local start end
  start=$(date +%s%N)
  if [ "$1" = signal ]; then kill -TERM "$pid"; else "$bin/OV8_Zantelo" /STOP /Q >/dev/null; fi
  wait "$pid" || true
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

for state in discovering requesting; do
  if [ $state = discovering ]; then comms 1; else comms "$silent_port"; fi
  for how in signal stop; do
    times=()
    for _ in $(seq "$rounds"); do times+=("$(measure $how $state)"); done
    sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
    echo "stop by $how while $state: ms per round (sorted): $sorted"
  done
done
