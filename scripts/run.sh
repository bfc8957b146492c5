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
. scripts/engine_setup.sh

start_standins tools/data/weblinks.json
echo "WebLinks API stand-in on 127.0.0.1:$weblinks_port"
echo "library server stand-in on 127.0.0.1:$library_port"

start_engine ZanteloAPI
echo "engine started (pid $engine_pid); waiting for its registration ..."
await_line "$work/engine.out" 'Registered OK|Registeration FAILED|did NOT respond' 30
echo "--- engine log so far"
cat "$work/engine.out"
echo "--- registered engines at the library server"
curl -fsS "http://127.0.0.1:$library_port/control/engines"
$emulator "$bin/OV8_Zantelo$exe" /STATUS /Q | tail -n 2

echo "--- search \"$query\" through the library server"
curl -fsS --get --data-urlencode "Q=$query" "http://127.0.0.1:$library_port/control/search"
echo
