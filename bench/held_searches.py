#!/usr/bin/env python3
"""Sends COUNT searches at once, each on its own connection, and waits for every answer.
Prints one line of figures: seconds to the last answer, answers with records, empty documents,
answers by other status, and failures by kind. Loopback only; ends within LIMIT seconds.

  held_searches.py PORT TARGET COUNT LIMIT
"""
import asyncio
import collections
import resource
import sys
import time

port, target, count, limit = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
if soft < count + 64:
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 256), hard))

outcomes = collections.Counter()
connected = 0
last = 0.0
start = 0.0


async def search(started: asyncio.Event):
    global last, connected
    try:
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
    except OSError as error:
        outcomes[f"connect:{error.strerror or error}"] += 1
        return
    connected += 1
    await started.wait()
    try:
        writer.write(f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
        await writer.drain()
        answer = await reader.read()
        last = max(last, time.monotonic() - start)
        head, _, body = answer.partition(b"\r\n\r\n")
        status = head.split(b" ", 2)[1].decode() if head.startswith(b"HTTP/") else "none"
        if status != "200":
            outcomes[f"status:{status}"] += 1
        elif b"<result" in body:
            outcomes["records"] += 1
        else:
            outcomes["empty"] += 1
    except (OSError, IndexError) as error:
        outcomes[f"read:{type(error).__name__}"] += 1
    finally:
        writer.close()


async def main():
    global start
    started = asyncio.Event()
    tasks = [asyncio.create_task(search(started)) for _ in range(count)]
    # Every connection is open (or failed) before the first request goes: then all are held.
    deadline = time.monotonic() + limit / 2
    while connected + sum(outcomes.values()) < count and time.monotonic() < deadline:
        await asyncio.sleep(0.05)
    start = time.monotonic()
    started.set()
    done, pending = await asyncio.wait(tasks, timeout=limit)
    for task in pending:
        task.cancel()
    outcomes["unanswered"] += len(pending)


asyncio.run(main())
kinds = " ".join(f"{k}={v}" for k, v in sorted(outcomes.items()) if k not in ("records", "empty"))
print(f"{last:.2f} {outcomes['records']} {outcomes['empty']} {kinds or '-'}")
