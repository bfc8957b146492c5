#!/usr/bin/env python3
"""The load of bench/soak.sh: mixed searches, slow clients and failing WebLinks answers
against the engine, for a bounded time, with one report line a minute.

  soak_load.py ENGINE_PORT WEBLINKS_PORT ENGINE_PID SECONDS [SEARCHERS] [SLOW_CLIENTS]

Everything connects to 127.0.0.1 only."""
import http.client
import os
import socket
import sys
import threading
import time

HOST = "127.0.0.1"
engine_port, weblinks_port, engine_pid, seconds = (int(a) for a in sys.argv[1:5])
searchers = int(sys.argv[5]) if len(sys.argv) > 5 else 8
slow_clients = int(sys.argv[6]) if len(sys.argv) > 6 else 40
deadline = time.monotonic() + seconds
lock = threading.Lock()
counts = {"answered": 0, "results": 0, "empty": 0, "failed": 0, "slow_closed": 0, "mode": "ok"}
WORDS = ["volcano", "river", "space", "art", "music", "history", "caf%C3%A9", "a%26amp%3Bb", "zzz"]

# How the WebLinks stand-in answers, in turn: its own data, and each kind of failure.
MODES = [("ok", "reset=1"), ("status 500", "status=500"), ("garbage", "body=not%20json"),
         ("slow", "delay=3000"), ("closed", "close=1"), ("ok", "reset=1"),
         ("hanging", "hang=1"), ("cut short", "truncate=1"), ("huge", "records=2000&size=3000"),
         ("ok", "reset=1"), ("redirect", "status=302")]


def bump(key, by=1):
    with lock:
        counts[key] += by


def searcher(index):
    connection = None
    n = index
    while time.monotonic() < deadline:
        n += 1
        try:
            if connection is None:
                connection = http.client.HTTPConnection(HOST, engine_port, timeout=30)
            connection.request("GET", "/search?Q=" + WORDS[n % len(WORDS)])
            response = connection.getresponse()
            body = response.read()
            if response.status == 200:
                bump("answered")
                bump("results" if b"<result " in body else "empty")
            else:
                bump("failed")
            # Every third search on a fresh connection.
            if n % 3 == 0 or response.getheader("Connection", "").lower() == "close":
                connection.close()
                connection = None
        except (OSError, http.client.HTTPException):
            bump("failed")
            if connection is not None:
                connection.close()
            connection = None
            time.sleep(0.2)


def slow_client(index):
    # From other loopback addresses than the searches, as clients elsewhere would be.
    source = (f"127.0.0.{2 + index % 8}", 0)
    request = b"GET /search?Q=slow HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 200 + b"\r\n\r\n"
    while time.monotonic() < deadline:
        try:
            with socket.create_connection((HOST, engine_port), timeout=5, source_address=source) as s:
                for byte in request:
                    if time.monotonic() >= deadline:
                        return
                    s.sendall(bytes([byte]))
                    time.sleep(1.0)
        except OSError:
            bump("slow_closed")
            time.sleep(1.0)


def control(query):
    try:
        connection = http.client.HTTPConnection(HOST, weblinks_port, timeout=5)
        connection.request("GET", "/control?" + query)
        connection.getresponse().read()
        connection.close()
    except (OSError, http.client.HTTPException):
        pass


def failures():
    i = 0
    while time.monotonic() < deadline:
        name, query = MODES[i % len(MODES)]
        control("reset=1")
        control(query)
        with lock:
            counts["mode"] = name
        i += 1
        time.sleep(min(15, max(0.0, deadline - time.monotonic())))
    control("reset=1")


def usage():
    try:
        with open(f"/proc/{engine_pid}/status") as f:
            rss = next(line.split()[1] for line in f if line.startswith("VmRSS:"))
        fds = len(os.listdir(f"/proc/{engine_pid}/fd"))
        return int(rss), fds
    except (OSError, StopIteration):
        return -1, -1


def main():
    threads = [threading.Thread(target=searcher, args=(i,), daemon=True) for i in range(searchers)]
    threads += [threading.Thread(target=slow_client, args=(i,), daemon=True)
                for i in range(slow_clients)]
    threads.append(threading.Thread(target=failures, daemon=True))
    start = time.monotonic()
    rss, fds = usage()
    print(f"minute  rss_kb  fds  answered  with_results  empty  failed  slow_closed  api_mode", flush=True)
    print(f"{0:6d} {rss:7d} {fds:4d} {0:9d} {0:13d} {0:6d} {0:7d} {0:12d}  -", flush=True)
    for t in threads:
        t.start()
    minute = 0
    while time.monotonic() < deadline:
        time.sleep(min(60, max(0.0, deadline - time.monotonic())))
        minute += 1
        rss, fds = usage()
        with lock:
            c = dict(counts)
        print(f"{minute:6d} {rss:7d} {fds:4d} {c['answered']:9d} {c['results']:13d} "
              f"{c['empty']:6d} {c['failed']:7d} {c['slow_closed']:12d}  {c['mode']}", flush=True)
    for t in threads:
        t.join(timeout=40)
    elapsed = time.monotonic() - start
    print(f"searches answered: {counts['answered']} in {elapsed:.0f} s "
          f"({counts['answered'] / elapsed:.1f}/s); failed: {counts['failed']}", flush=True)
    rss, fds = usage()
    if rss < 0:
        print("the engine is gone", flush=True)
        return 1
    return 0


sys.exit(main())
