#!/usr/bin/env python3
"""A client of the console daemon's control port for the end-to-end run.

Usage: e2e_client.py PORT SECONDS [jog|silent]
Connects to 127.0.0.1:PORT, checks that every status message is 357 bytes
long (4-byte big-endian length, then the body), powers the arm on with
[2, 0, 1] (length 2: device 0, command 1), waits for the robot mode byte
(body offset 1) to reach POWER_ON (4), then asks the six joints to go idle
([3, 1, j, 6]) and waits for IDLE (5). Prints every robot mode it saw, in
order, as "modes 3 4 5"; exit status 0 when IDLE was reached within
SECONDS, 1 otherwise, 2 on a malformed message.
With "jog" it goes on: asks the six joints to run ([3, 1, j, 5]), waits
for RUNNING (7), sets the base's target speed to 0.5 rad/s
([11, 1, 0, 1, speed as a big-endian double]) and waits until the base's
measured speed (joint block 0, offset 25) reaches 0.3 rad/s; it prints
"jogging" and leaves the arm moving (exit status 0), or 1 on a time-out.
With "silent" it only connects (with a 4 KiB receive buffer), never reads,
and closes after SECONDS.
"""
import socket
import struct
import sys
import time

POWER_OFF, POWER_ON, IDLE, RUNNING = 3, 4, 5, 7
JOINT_BLOCK, ACTUAL_SPEED = 4, 25


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError("the daemon closed the connection")
        data += chunk
    return data


def read_message(sock):
    (length,) = struct.unpack(">I", read_exact(sock, 4))
    if length != 357:
        raise ValueError("message of %d bytes" % length)
    body = read_exact(sock, length - 4)
    if body[0] != 1:
        raise ValueError("body starts with %d" % body[0])
    return body


def jog(sock, deadline):
    """Brings the arm to RUNNING and the base to speed; True once it moves."""
    for joint in range(6):
        sock.sendall(bytes([3, 1, joint, 5]))
    speed_sent = False
    while time.monotonic() < deadline:
        body = read_message(sock)
        if body[1] == RUNNING and not speed_sent:
            print("mode %d" % body[1], flush=True)
            sock.sendall(bytes([11, 1, 0, 1]) + struct.pack(">d", 0.5))
            speed_sent = True
        (speed,) = struct.unpack(">d", body[JOINT_BLOCK + ACTUAL_SPEED:JOINT_BLOCK + ACTUAL_SPEED + 8])
        if speed_sent and speed >= 0.3:
            print("jogging at %.3f rad/s" % speed, flush=True)
            return True
    return False


def silent(port, seconds):
    """A client that never reads: connected with a small receive buffer, it
    sleeps for `seconds` and closes."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect(("127.0.0.1", port))
    print("connected, not reading", flush=True)
    time.sleep(seconds)
    sock.close()
    return 0


def main():
    port, seconds = int(sys.argv[1]), float(sys.argv[2])
    if len(sys.argv) > 3 and sys.argv[3] == "silent":
        return silent(port, seconds)
    jogging = len(sys.argv) > 3 and sys.argv[3] == "jog"
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    modes = []
    powered_on_sent = idle_sent = False
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        (length,) = struct.unpack(">I", read_exact(sock, 4))
        if length != 357:
            print("message of %d bytes" % length, flush=True)
            return 2
        body = read_exact(sock, length - 4)
        if body[0] != 1:
            print("body starts with %d" % body[0], flush=True)
            return 2
        mode = body[1]
        if not modes or modes[-1] != mode:
            modes.append(mode)
            print("mode %d" % mode, flush=True)
        if not powered_on_sent and mode == POWER_OFF:
            sock.sendall(bytes([2, 0, 1]))
            powered_on_sent = True
        if powered_on_sent and not idle_sent and mode == POWER_ON:
            for joint in range(6):
                sock.sendall(bytes([3, 1, joint, 6]))
            idle_sent = True
        if mode == IDLE:
            break
    print("modes " + " ".join(str(m) for m in modes), flush=True)
    if not modes or modes[-1] != IDLE:
        sock.close()
        return 1
    if jogging and not jog(sock, deadline):
        print("the base did not reach its speed", flush=True)
        sock.close()
        return 1
    sock.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
