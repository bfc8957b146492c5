#!/usr/bin/env python3
"""GETs one address COUNT times over one kept-alive connection, one after the other.
Prints the number of answers by status. Loopback only.

  keepalive_gets.py PORT TARGET COUNT
"""
import collections
import http.client
import sys

port, target, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
statuses = collections.Counter()
connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
for _ in range(count):
    connection.request("GET", target)
    answer = connection.getresponse()
    answer.read()
    statuses[answer.status] += 1
    if answer.will_close:
        connection.close()
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
connection.close()
print(" ".join(f"{status}:{n}" for status, n in sorted(statuses.items())))
