#!/usr/bin/env python3
"""A plain TCP client of the primary and secondary ports, written the way a
client in the field would be: socket and struct only. It reads the
introduction, walks the robot-state packages (type 16) sub-package by
sub-package, and checks the stream rules. Prints one line per check, exits
non-zero on the first failure.

usage: stream_client.py PRIMARY_PORT SECONDARY_PORT STATE_PACKAGES
"""
import socket
import struct
import sys
import time

ORDER = [0, 1, 4, 5, 9, 3, 2, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16]
LENGTHS = {0: 47, 1: 251, 4: 101, 5: 225, 9: 53, 3: (75, 91), 2: 37, 6: 445, 7: 61,
           8: 9, 10: 43, 11: 26, 12: 8, 13: 7, 14: 85, 15: 6, 16: 21}


def fail(text):
    print("FAIL", text)
    sys.exit(1)


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            fail("connection closed")
        data += chunk
    return data


def read_package(sock):
    head = read_exact(sock, 4)
    (length,) = struct.unpack(">i", head)
    if length < 5 or length > 65536:
        fail("bad package length %d" % length)
    body = read_exact(sock, length - 4)
    return head + body


def walk_state(package):
    """The sub-packages of a state package as (type, length) pairs; the walk
    must end exactly at the total length."""
    (total,) = struct.unpack(">i", package[:4])
    position = 5
    subs = []
    while position < total:
        (length,) = struct.unpack(">i", package[position:position + 4])
        kind = package[position + 4]
        if length < 5:
            fail("sub-package %d has length %d" % (kind, length))
        subs.append((kind, length))
        position += length
    if position != total:
        fail("walk ended at %d, package length %d" % (position, total))
    return subs


def check_subs(subs):
    kinds = [k for k, _ in subs]
    if kinds != [k for k in ORDER if k in kinds]:
        fail("sub-packages out of order: %s" % kinds)
    for kind, length in subs:
        expected = LENGTHS[kind]
        if (length not in expected) if isinstance(expected, tuple) else length != expected:
            fail("sub-package %d length %d" % (kind, length))


def introduction(sock, primary):
    types = []
    while True:
        package = read_package(sock)
        if package[4] == 16:
            return types, package
        types.append((package[4], package[14] if package[4] == 20 else None))
        if not primary and package[4] == 20 and package[14] not in (3, 12, 17):
            fail("secondary got robot message type %d" % package[14])


def main():
    primary_port, secondary_port, wanted = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    # The secondary client joins first, so that the primary client is the
    # last one admitted and its stream shows the once-only rule.
    secondary = socket.create_connection(("127.0.0.1", secondary_port), timeout=5)
    intro2, first2 = introduction(secondary, False)
    if intro2 != [(20, 3), (20, 12), (20, 17)]:
        fail("secondary introduction %s" % intro2)
    print("OK secondary introduction", intro2)
    primary = socket.create_connection(("127.0.0.1", primary_port), timeout=5)
    intro, first = introduction(primary, True)
    if intro != [(20, 3), (20, 12), (20, 17), (24, None), (23, None)]:
        fail("primary introduction %s" % intro)
    print("OK primary introduction", intro)

    # The first package after joining carries kinematics, configuration and
    # payload; the next one does not (nothing changed).
    subs = walk_state(first)
    check_subs(subs)
    kinds = [k for k, _ in subs]
    for needed in (5, 6, 14, 3, 10):
        if needed not in kinds:
            fail("first package lacks sub-package %d: %s" % (needed, kinds))
    print("OK first package", kinds)

    # A control command makes the test's runtime push a text message.
    primary.sendall(b"power on\n")

    times, energy_at, texts, index = [], [], [], 0
    while index < wanted:
        package = read_package(primary)
        if package[4] == 16:
            times.append(time.monotonic())
            kinds = [k for k, _ in walk_state(package)]
            check_subs(walk_state(package))
            if index == 0 and (5 in kinds or 6 in kinds or 14 in kinds):
                fail("second package repeats once-only sub-packages: %s" % kinds)
            if 16 in kinds:
                energy_at.append(index)
            index += 1
        elif package[4] == 20 and package[14] == 0:
            texts.append(package[15:].decode())
    if len(energy_at) < 2 or any(b - a != 11 for a, b in zip(energy_at, energy_at[1:])):
        fail("energy sub-package at %s" % energy_at)
    print("OK energy every 11th package", energy_at)
    if "command 10" not in texts:
        fail("primary got no text message: %s" % texts)
    print("OK primary text messages", texts)
    mean = (times[-1] - times[0]) / (len(times) - 1)
    if mean < 0.09:
        fail("state rate too high: %.3f s between packages" % mean)
    print("OK state interval %.3f s" % mean)

    # The secondary client saw state packages only, never a robot message.
    secondary.settimeout(0.5)
    seen = 0
    try:
        while seen < wanted:
            package = read_package(secondary)
            if package[4] == 20:
                fail("secondary received robot message type %d" % package[14])
            if package[4] == 16:
                check_subs(walk_state(package))
                seen += 1
    except socket.timeout:
        pass
    if seen == 0:
        fail("secondary got no state packages")
    print("OK secondary saw %d state packages and no robot message" % seen)


main()
