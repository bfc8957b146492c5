# Sourced by scripts/run.sh and bench/soak.sh: a temporary home for the engine's folders,
# the clean-up at exit, the stand-ins on free loopback ports, and the engine started against
# them. Expects bin (the programs' folder) and key (the WebLinks key); sets work, pids,
# engine_pid, library_port, weblinks_port. Everything listens on 127.0.0.1.
# OV8_EMULATOR runs the programs of a cross build (the Windows build's tests set it to
# cmake/wine-run.sh and OV8_BIN to its program folder); folders are then handed to the
# programs in the form they see them: wine reaches the Unix root as drive Z:.
emulator=${OV8_EMULATOR:-}
exe=
drive=
if [ -n "$emulator" ]; then exe=.exe drive=Z:; fi
work=$(mktemp -d)
export OV8_PROGRAM_FILES=$drive$work/programs OV8_COMMON_DATA=$drive$work/data \
  XDG_CONFIG_HOME=$drive$work/config XDG_DATA_HOME=$drive$work/data \
  OV8_RUNTIME_DIR=$drive$work/runtime OV8_SYSTEMD_UNIT_DIR=$drive$work/units
mkdir -p "$work/runtime"

pids=()
engine_pid=
cleanup() {
  if [ -n "$engine_pid" ] && kill -0 "$engine_pid" 2>/dev/null; then
    $emulator "$bin/OV8_Zantelo$exe" /STOP /Q >/dev/null 2>&1 || true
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
  echo "$(basename "$0"): gave up waiting for \"$2\" in $1:" >&2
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
    $emulator "$bin/$name$exe" --address 127.0.0.1 --port "$port" --keep-running "$@" >"$work/$name.out" 2>&1 &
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
  echo "$(basename "$0"): $name found no free port; its last words:" >&2
  cat "$work/$name.out" >&2
  return 1
}

# Starts both stand-ins (the WebLinks one on the data set given in $1).
start_standins() {
  start_standin library_standin
  library_port=$standin_port
  # The engine's own port and the library server's second port must stay free for them.
  avoid_ports="$library_port $((library_port + 1)) $((library_port + 6))"
  start_standin weblinks_standin --data "$1" --key "$key"
  weblinks_port=$standin_port
}

# Writes the settings that point the engine at the stand-ins (display name $1) and starts it.
start_engine() {
  # A first run with /H makes the folders; the settings go where the engine reads them.
  $emulator "$bin/OV8_Zantelo$exe" /H /Q >/dev/null
  base=$(echo "$work"/data/*/v*)
  printf '[OV8_ZTWLAPIservice]\r\nName=%s\r\nAPIkey=%s\r\nAPIurl=http://127.0.0.1:%s\r\n' \
    "$1" "$key" "$weblinks_port" >"$base/Server/OV8_Addin.ini"
  printf '[OVsvr]\r\nXMLport=%s\r\nSVRport=%s\r\n' "$library_port" "$((library_port + 1))" \
    >"$base/Config/OV8comms.ini"

  $emulator "$bin/OV8_Zantelo$exe" /Q </dev/null >"$work/engine.out" 2>&1 &
  engine_pid=$!
}
