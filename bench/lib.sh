# Shared by the bench scripts: a work folder removed at exit, helpers started and ended with
# the script, free loopback ports, and nginx as a one-worker keep-alive proxy of the
# WebLinks stand-in. Source it after setting $bin (the build's bin folder).
export OV8_LOCAL_IPV4=127.0.0.1

work="$(mktemp -d /tmp/ov8bench.XXXXXX)"
pids=()
bench_cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap bench_cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

needs_programs() {
  for program in "$@"; do
    [ -x "$bin/$program" ] || { echo "build $program first (cmake --build BUILD --target $program)" >&2; exit 1; }
  done
}

# Starts a helper whose first output line is "listening on ADDRESS:PORT"; sets $started_pid and
# $started_port. Its input is a FIFO held open by this script, so it ends with the script.
start_helper() {
  local name="$1"; shift
  mkfifo "$work/$name.in"
  "$@" <"$work/$name.in" >"$work/$name.out" 2>"$work/$name.err" &
  started_pid=$!
  exec {fd}>"$work/$name.in"
  pids+=("$started_pid")
  for _ in $(seq 300); do
    if grep -q "listening on" "$work/$name.out" 2>/dev/null; then break; fi
    kill -0 "$started_pid" 2>/dev/null || break
    sleep 0.1
  done
  started_port="$(sed -n 's/.*listening on [^:]*:\([0-9]*\).*/\1/p' "$work/$name.out" | head -1)"
  [ -n "$started_port" ] || { echo "$name did not start:" >&2; cat "$work/$name.err" >&2; exit 1; }
}

# Sets how the stand-in ($standin_port) answers later searches ("records=10&size=3000").
standin_control() {
  python3 - "$standin_port" "$1" <<'PY'
import sys, urllib.request
urllib.request.urlopen(f"http://127.0.0.1:{sys.argv[1]}/control?{sys.argv[2]}", timeout=10).read()
PY
}

# Writes $work/nginx/nginx.conf: one worker proxying 127.0.0.1:$nginx_port to the stand-in with
# kept-alive upstream connections. $1: "on" to run as a daemon, "off" in the foreground.
write_nginx_conf() {
  mkdir -p "$work/nginx/logs"
  cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon $1;
master_process $1;
pid $work/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  upstream weblinks { server 127.0.0.1:$standin_port; keepalive 256; }
  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      proxy_pass http://weblinks;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
    }
  }
}
CONF
}
