#!/usr/bin/env bash
# The engine program as seen from a second host: two network namespaces made here, joined by
# a veth pair of our own addresses (10.231.0.1 on the engine's side, 10.231.0.2 on the other;
# nothing else is ever contacted), each with its own loopback. The host's own network is not
# touched. Needs root; exits 77 (skipped) otherwise.
#
#   second_host_test.sh BIN_DIR WEBLINKS_DATA server-only
#     Searches from the second host are refused by default and the refusal is logged once
#     for a burst; other documents are answered; searches from 127.0.0.1 are answered; with
#     ServerOnly=0 the second host's searches are answered too.
#   second_host_test.sh BIN_DIR WEBLINKS_DATA keeps-server
#     The library server registered with is on the second host, and a forged one listens on
#     the engine's 127.0.0.1: the engine keeps the real one, registers there and answers its
#     searches; the forged one is never asked.
set -euo pipefail
bin=$1 data=$2 scenario=$3

skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root (network namespaces)"
for tool in ip curl timeout; do
  command -v "$tool" >/dev/null || skip "needs $tool"
done

here=ov8-$$-e   # the engine's side
peer=ov8-$$-p   # the second host
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  # Deleting a namespace takes its end of the veth pair, and the other end with it.
  ip netns del "$here" 2>/dev/null || true
  ip netns del "$peer" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ip netns add "$here" || skip "cannot make a network namespace"
ip netns add "$peer"
ip link add "ov8e$$" netns "$here" type veth peer name "ov8p$$" netns "$peer"
ip -n "$here" addr add 10.231.0.1/30 dev "ov8e$$"
ip -n "$peer" addr add 10.231.0.2/30 dev "ov8p$$"
for ns in "$here" "$peer"; do
  ip -n "$ns" link set lo up
done
ip -n "$here" link set "ov8e$$" up
ip -n "$peer" link set "ov8p$$" up

export OV8_PROGRAM_FILES=$work/programs OV8_COMMON_DATA=$work/data \
  XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data OV8_RUNTIME_DIR=$work/runtime \
  OV8_SYSTEMD_UNIT_DIR=$work/units
mkdir -p "$work/runtime"
in_here() { ip netns exec "$here" "$@"; }
in_peer() { ip netns exec "$peer" "$@"; }

fail() {
  echo "FAILED: $*" >&2
  for f in "$work"/*.out; do echo "--- $f" >&2; cat "$f" >&2; done
  exit 1
}

# Waits (at most $3 seconds) for a line matching $2 in file $1.
await_line() {
  for _ in $(seq $(($3 * 10))); do
    grep -q -E "$2" "$1" && return 0
    sleep 0.1
  done
  fail "no line \"$2\" in $1 within $3 s"
}

# Starts program $2 in namespace $1 with the rest as arguments; output to $work/$3.out.
start() {
  local ns=$1 name=$2 out=$3; shift 3
  ip netns exec "$ns" "$bin/$name" --keep-running "$@" >"$work/$out.out" 2>&1 &
  pids+=("$!")
  await_line "$work/$out.out" '^listening on ' 30
}

# The HTTP status of a GET of $2 from namespace $1 (000: no answer); the body in $work/body.
status_from() {
  ip netns exec "$1" curl -s -o "$work/body" -w '%{http_code}' --max-time 30 "$2" || true
}

key=second-host-key
engine_pid=
# Starts the engine in our namespace with the comms settings $1 and add-in settings $2
# (extra lines, CR LF each); OV8_LOCAL_IPV4 is this machine's address list as it gives it.
start_engine() {
  in_here env OV8_LOCAL_IPV4="$local_ipv4" "$bin/OV8_Zantelo" /H /Q >/dev/null
  base=$(echo "$work"/data/*/v*)
  printf '[OV8_ZTWLAPIservice]\r\nName=SecondHost\r\nAPIkey=%s\r\nAPIurl=http://127.0.0.1:16100\r\n%b' \
    "$key" "$2" >"$base/Server/OV8_Addin.ini"
  printf '[OVsvr]\r\nXMLport=16001\r\nSVRport=16002\r\n%b' "$1" >"$base/Config/OV8comms.ini"
  ip netns exec "$here" env OV8_LOCAL_IPV4="$local_ipv4" "$bin/OV8_Zantelo" /Q </dev/null \
    >"$work/engine.out" 2>&1 &
  engine_pid=$!
  pids+=("$engine_pid")
  await_line "$work/engine.out" 'Registered OK' 60
  # The listener opens right after the registration line.
  for _ in $(seq 100); do
    [ "$(status_from "$here" http://127.0.0.1:16007/info)" = 200 ] && return 0
    sleep 0.1
  done
  fail "the engine's listener did not open"
}

stop_engine() {
  kill -TERM "$engine_pid"
  for _ in $(seq 300); do kill -0 "$engine_pid" 2>/dev/null || return 0; sleep 0.1; done
  fail "the engine did not stop"
}

start "$here" weblinks_standin weblinks --address 127.0.0.1 --port 16100 --data "$data" --key "$key"
search='search?Q=volcanoes'

case $scenario in
server-only)
  local_ipv4=127.0.0.1
  start "$here" library_standin library --address 127.0.0.1 --port 16001
  start_engine '' ''
  grep -q '^ServerOnly=1' "$base/Server/OV8_Addin.ini" || fail "ServerOnly=1 not written as the default"

  [ "$(status_from "$here" "http://127.0.0.1:16007/$search")" = 200 ] || fail "loopback refused"
  grep -q '<result ID=' "$work/body" || fail "loopback's search found nothing"
  for _ in 1 2 3 4 5; do
    [ "$(status_from "$peer" "http://10.231.0.1:16007/$search")" = 403 ] ||
      fail "the second host's search was not refused"
  done
  [ "$(status_from "$peer" http://10.231.0.1:16007/info)" = 200 ] ||
    fail "a document other than search was refused"
  refusals=$(grep -c 'search from 10.231.0.2 refused' "$work/engine.out" || true)
  [ "$refusals" = 1 ] || fail "the burst of refusals gave $refusals log lines, not 1"
  stop_engine

  start_engine '' 'ServerOnly=0\r\n'
  [ "$(status_from "$peer" "http://10.231.0.1:16007/$search")" = 200 ] ||
    fail "the second host's search was refused with ServerOnly=0"
  grep -q '<result ID=' "$work/body" || fail "the second host's search found nothing"
  [ "$(status_from "$here" "http://127.0.0.1:16007/$search")" = 200 ] ||
    fail "loopback refused with ServerOnly=0"
  grep -q 'refused' "$work/engine.out" && fail "a refusal was logged with ServerOnly=0"
  echo "searches from the second host: refused by default, answered with ServerOnly=0"
  ;;
keeps-server)
  local_ipv4=10.231.0.1
  start "$peer" library_standin real --address 10.231.0.2 --port 16001 --hosts 10.231.0.2
  # A local user's forgery: answers "info" naming a host of its choice.
  start "$here" library_standin forged --address 127.0.0.1 --port 16001 --hosts 10.231.0.9
  start_engine 'SVRip=10.231.0.2\r\n' ''
  grep -q 'OV8-SVR  : 10.231.0.2' "$work/engine.out" || fail "the engine left the known server"
  in_peer curl -fsS --max-time 30 http://10.231.0.2:16001/control/engines >"$work/engines"
  grep -q 'ip=10.231.0.1 port=16007 name=SecondHost' "$work/engines" ||
    fail "not registered with the real server: $(cat "$work/engines")"
  in_here curl -fsS --max-time 30 http://127.0.0.1:16001/control/requests >"$work/forged"
  [ ! -s "$work/forged" ] || fail "the forged server was asked: $(cat "$work/forged")"
  # The real server's searches are answered (ServerOnly is on by default).
  in_peer curl -fsS --max-time 60 "http://10.231.0.2:16001/control/search?Q=volcanoes" \
    >"$work/search"
  grep -q '== SecondHost (200)' "$work/search" || fail "the real server's search: $(cat "$work/search")"
  grep -q '<result ID=' "$work/search" || fail "the real server's search found nothing"
  echo "the engine kept the library server on the second host"
  ;;
*)
  echo "unknown scenario $scenario" >&2
  exit 2
  ;;
esac
