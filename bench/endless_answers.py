#!/usr/bin/env python3
"""Upstream answers that never end, and searches held on them: the engine's memory with
many searches in flight whatever the WebLinks API sends. Everything is on 127.0.0.1.

  endless_answers.py serve              answers every request with an endless chunked body
  endless_answers.py load PORT PID N    N searches at once to the engine at PORT; prints the
                                        engine's resident memory before and at its peak"""
import asyncio
import sys
import time

HOST = "127.0.0.1"
CHUNK = b"10000\r\n" + b" " * 0x10000 + b"\r\n"


async def answer(reader, writer):
    try:
        await reader.readuntil(b"\r\n\r\n")
        writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                     b"Transfer-Encoding: chunked\r\n\r\n")
        started = time.monotonic()
        while time.monotonic() - started < 60:
            writer.write(CHUNK)
            await writer.drain()
    except (OSError, asyncio.IncompleteReadError):
        pass
    finally:
        writer.close()


async def serve():
    server = await asyncio.start_server(answer, HOST, 0, backlog=1024)
    print(f"listening on {HOST}:{server.sockets[0].getsockname()[1]}", flush=True)
    async with server:
        await server.serve_forever()


def rss_kb(pid, key="VmRSS:"):
    with open(f"/proc/{pid}/status") as f:
        return int(next(line.split()[1] for line in f if line.startswith(key)))


async def search(port, counts):
    try:
        reader, writer = await asyncio.open_connection(HOST, port)
        writer.write(b"GET /search?Q=endless HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        reply = await asyncio.wait_for(reader.read(), 120)
        writer.close()
        counts["answered" if reply.startswith(b"HTTP/1.1 200") else "other"] += 1
    except (OSError, asyncio.TimeoutError):
        counts["failed"] += 1


async def load(port, pid, n):
    before = rss_kb(pid)
    counts = {"answered": 0, "other": 0, "failed": 0}
    peak = before
    tasks = [asyncio.create_task(search(port, counts)) for _ in range(n)]
    started = time.monotonic()
    while not all(t.done() for t in tasks):
        peak = max(peak, rss_kb(pid))
        await asyncio.sleep(0.2)
    await asyncio.gather(*tasks)
    print(f"{n} searches in flight on endless answers: rss before {before} kB, peak {peak} kB "
          f"(high-water mark {rss_kb(pid, 'VmHWM:')} kB); answered {counts['answered']}, "
          f"other {counts['other']}, failed {counts['failed']} in {time.monotonic() - started:.0f} s",
          flush=True)


if sys.argv[1] == "serve":
    asyncio.run(serve())
else:
    asyncio.run(load(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])))
