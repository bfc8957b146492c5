#!/usr/bin/env bash
# The engine as a Windows service under wine: /INSTALL registers it with wine's service
# control manager, sc starts it, it registers with the library server stand-in and answers a
# search through it, sc stops it and /UNINSTALL removes it again. Everything on 127.0.0.1.
# Run by the Windows build's tests (scripts/test-windows.sh), in the build's wine prefix.
#
#   scripts/windows-service-roundtrip.sh BIN_FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$1
export WINEPREFIX=${WINEPREFIX:-$PWD/build-win/wine} WINEDEBUG=-all
export OV8_LOCAL_IPV4=127.0.0.1
# The service finds its folders where an installed one does: under C:\ProgramData.
unset OV8_PROGRAM_FILES OV8_COMMON_DATA XDG_CONFIG_HOME XDG_DATA_HOME OV8_RUNTIME_DIR
run() { cmake/wine-run.sh "$@"; }
service=OV8_ZTWLAPIservice
data=$WINEPREFIX/drive_c/ProgramData/Orvanta/v8
work=$(mktemp -d)
key=service-roundtrip-key
pids=()

cleanup() {
  run sc stop "$service" >/dev/null 2>&1 || true
  run "$bin/OV8_Zantelo.exe" /UNINSTALL /Q >/dev/null 2>&1 || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits (at most $3 seconds) until command $2... prints a line matching $1.
await() {
  local pattern=$1 seconds=$2; shift 2
  for _ in $(seq $((seconds * 2))); do
    if "$@" 2>/dev/null | grep -q -E "$pattern"; then return 0; fi
    sleep 0.5
  done
  echo "service round trip: gave up waiting for \"$pattern\" from: $*" >&2
  return 1
}

standin() {
  local name=$1; shift
  run "$bin/$name.exe" --address 127.0.0.1 --port 0 --keep-running "$@" >"$work/$name.out" 2>&1 &
  pids+=("$!")
  await '^listening on ' 60 cat "$work/$name.out"
  sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/$name.out" | head -n1
}
library_port=$(standin library_standin)
weblinks_port=$(standin weblinks_standin --data tools/data/weblinks.json --key "$key")
echo "library server stand-in on 127.0.0.1:$library_port, WebLinks API stand-in on :$weblinks_port"

# A first run makes the folders; the settings go where the service reads them.
run "$bin/OV8_Zantelo.exe" /H /Q >/dev/null
rm -f "$data/Log/OV8_Zantelo.log"
printf '[OV8_ZTWLAPIservice]\r\nName=ZanteloAPI\r\nAPIkey=%s\r\nAPIurl=http://127.0.0.1:%s\r\n' \
  "$key" "$weblinks_port" >"$data/Server/OV8_Addin.ini"
printf '[OVsvr]\r\nSVRip=127.0.0.1\r\nXMLport=%s\r\nSVRport=%s\r\n' "$library_port" \
  "$((library_port + 1))" >"$data/Config/OV8comms.ini"

run "$bin/OV8_Zantelo.exe" /INSTALL /Q
run sc query "$service" | tr -d '\r'
run sc start "$service" >/dev/null
await 'RUNNING' 60 run sc query "$service"
await 'Registered OK' 90 cat "$data/Log/OV8_Zantelo.log"
echo "--- the service's log"
tr -d '\r' <"$data/Log/OV8_Zantelo.log"
echo "--- search through the library server"
curl -fsS --get --data-urlencode "Q=volcanoes" "http://127.0.0.1:$library_port/control/search" |
  grep -m3 '<result ID='
run sc stop "$service" >/dev/null
await 'STOPPED' 60 run sc query "$service"
run sc query "$service" | tr -d '\r' | grep STATE
run "$bin/OV8_Zantelo.exe" /UNINSTALL /Q
if run sc query "$service" >/dev/null 2>&1; then
  echo "service round trip: the service is still installed" >&2
  exit 1
fi
echo "service round trip: installed, started, searched, stopped and uninstalled"
