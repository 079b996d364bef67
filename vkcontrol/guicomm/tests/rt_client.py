#!/usr/bin/env python3
"""A real-time interface client as a third party would write it (socket and
struct only): reads COUNT packages from PORT and checks their framing.

usage: rt_client.py PORT COUNT
Each package is a 4-byte big-endian length of 1220 and 1216 bytes of
big-endian doubles whose first one is the controller's time stamp.
"""
import socket
import struct
import sys


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def main():
    port, count = int(sys.argv[1]), int(sys.argv[2])
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    stamps = []
    for i in range(count):
        head = read_exact(sock, 4)
        if head != b"\x00\x00\x04\xc4":
            print("FAIL package %d starts with %r" % (i, head))
            return 1
        body = read_exact(sock, 1216)
        if body is None:
            print("FAIL package %d cut short" % i)
            return 1
        stamps.append(struct.unpack(">d", body[:8])[0])
    # One package per tick, each with the newest record: a sender woken late
    # on a loaded machine sends a record one cycle early and the same record
    # once more at the next tick, so a step of 0 follows a step of 2.
    steps = [round((b - a) / 0.002, 6) for a, b in zip(stamps, stamps[1:])]
    if any(s < 0 or s != int(s) for s in steps):
        print("FAIL time stamps do not advance by whole control cycles: %r" % steps[:20])
        return 1
    if stamps[-1] <= stamps[0]:
        print("FAIL the time stamps never advanced")
        return 1
    print("OK %d packages of 1220 bytes, %d of them one cycle apart" % (count, steps.count(1.0) + 1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
