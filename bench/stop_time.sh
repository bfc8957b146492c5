#!/bin/bash
# Measures how long the engine takes to end after a stop while it looks for a library server
# that is not there (30 passes, 30 seconds apart): SIGTERM to a console run, then /STOP from a
# second process. Goal: within 1 second.
#   bench/stop_time.sh [build folder] [rounds]
# Everything runs on 127.0.0.1 in temporary folders.
set -euo pipefail
build=${1:-build}
rounds=${2:-5}
bin=$(cd "$build/bin" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export OV8_PROGRAM_FILES=$work/programs OV8_COMMON_DATA=$work/data XDG_CONFIG_HOME=$work/config \
  OV8_RUNTIME_DIR=$work/runtime OV8_LOCAL_IPV4=127.0.0.1
mkdir -p "$work/runtime"
"$bin/OV8_Zantelo" /H /Q >/dev/null
base=$(echo "$OV8_COMMON_DATA"/*/v*)
printf '[OV8_ZTWLAPIservice]\r\nAPIkey=k\r\n' >"$base/Server/OV8_Addin.ini"
printf '[OVsvr]\r\nXMLport=1\r\nSVRport=2\r\nTestGap=30\r\nTestRetries=30\r\n' \
  >"$base/Config/OV8comms.ini"

measure() {  # $1: signal or stop
  "$bin/OV8_Zantelo" /Q </dev/null >"$work/engine.out" 2>&1 &
  local pid=$! i
  for i in $(seq 200); do
    grep -q 'Checking for server on port' "$work/engine.out" && break
    sleep 0.05
  done
  sleep 1  # inside the first 30-second wait
  local start end
  start=$(date +%s%N)
  if [ "$1" = signal ]; then kill -TERM "$pid"; else "$bin/OV8_Zantelo" /STOP /Q >/dev/null; fi
  wait "$pid" || true
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

for how in signal stop; do
  times=()
  for _ in $(seq "$rounds"); do times+=("$(measure $how)"); done
  sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
  echo "stop by $how while discovering: ms per round (sorted): $sorted"
done
