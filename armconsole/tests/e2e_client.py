#!/usr/bin/env python3
"""A client of the console daemon's control port for the end-to-end run.

Usage: e2e_client.py PORT SECONDS [jog|silent|limits|off|await-off]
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
With "stall-watch" it follows a base that another client set jogging while
the bus stalls: see stall_watch.
With "silent" it only connects (with a 4 KiB receive buffer), never reads,
and closes after SECONDS.
With "limits" it brings the arm to RUNNING the same way, sets the base's
limits to 0.5 rad/s and 2 rad/s^2 ([19, 1, 0, 4, vMax, aMax]), asks for a
target speed of 1e300 rad/s and follows the base's target speed (joint
block 0, offset 9) until it has been at 0.5 rad/s for a second: it must
reach 0.5 rad/s and never pass it.
Then it asks for speed 0 and, once the base is still, for the target
position 1e39 ([11, 1, 0, 2, position]), which the daemon refuses. Last it
asks for limits of 1e30 rad/s and 1e30 rad/s^2 and again for 1e300 rad/s:
the target speed must reach the safety set's joint speed limit of the
sample (3.3 rad/s, kept in single precision) and never pass it; then speed
0 until the base is still. Prints "limits held" (exit status 0), or why not
(1).
With "keys" it brings the arm to RUNNING the same way, sets the base's
limits to 0.5 rad/s and 2 rad/s^2, prints "ready for the keys" and follows
the base's target speed while the console's keys ('F', pressed past the
limit) raise it: it must reach 0.5 rad/s and never pass it; then speed 0
until the base is still, and "keys held" (exit status 0), or why not (1).
With "restart" it powers the arm on and, at the first POWER_ON (the
arm's boards booting), asks for a restart of the boards ([2, 0, 3]); then
it reads for 10 s and prints "restart sent" (exit status 0).
With "off" it only connects, asks for power off ([2, 0, 2]) and waits for
POWER_OFF (3); with "await-off" it only waits for POWER_OFF. Both print
"powered off" (exit status 0) or time out (1).
Every run prints the largest gap between two status messages it saw, as
"largest gap 0.004 s".
"""
import socket
import struct
import sys
import time

POWER_OFF, POWER_ON, IDLE, RUNNING = 3, 4, 5, 7
JOINT_BLOCK, TARGET_SPEED, ACTUAL_SPEED = 4, 9, 25
SPEED_LIMIT = 0.5  # exact in single precision, as the daemon keeps it
# The sample safety set's joint speed limit, as the daemon keeps it (single
# precision).
SAFETY_SPEED_LIMIT = struct.unpack("<f", struct.pack("<f", 3.3))[0]
largest_gap = 0.0
last_message = None


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError("the daemon closed the connection")
        data += chunk
    return data


def note_message():
    global largest_gap, last_message
    now = time.monotonic()
    if last_message is not None:
        largest_gap = max(largest_gap, now - last_message)
    last_message = now


def read_message(sock):
    (length,) = struct.unpack(">I", read_exact(sock, 4))
    if length != 357:
        raise ValueError("message of %d bytes" % length)
    body = read_exact(sock, length - 4)
    note_message()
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
def base_speeds(body):
    """(target, measured) speed of the base in a status body."""
    return (struct.unpack_from(">d", body, JOINT_BLOCK + TARGET_SPEED)[0],
            struct.unpack_from(">d", body, JOINT_BLOCK + ACTUAL_SPEED)[0])


def stop_base(sock, deadline):
    """Asks the base for speed 0 and waits until it stands (False when the
    deadline passed first)."""
    sock.sendall(bytes([11, 1, 0, 1]) + struct.pack(">d", 0.0))
    while True:
        target, measured = base_speeds(read_message(sock))
        if target == 0.0 and abs(measured) <= 0.01:
            return True
        if time.monotonic() > deadline:
            print("the base did not stop", flush=True)
            return False


def running_with_limit(sock, deadline):
    """Asks the joints to run and, once the arm runs, limits the base to
    SPEED_LIMIT rad/s and 2 rad/s^2; False when the arm did not run."""
    for joint in range(6):
        sock.sendall(bytes([3, 1, joint, 5]))
    while read_message(sock)[1] != RUNNING:
        if time.monotonic() > deadline:
            print("the arm did not reach RUNNING", flush=True)
            return False
    sock.sendall(bytes([19, 1, 0, 4]) + struct.pack(">dd", SPEED_LIMIT, 2.0))
    return True


def highest_target(sock, limit, seconds, held):
    """The base's highest target speed, followed for `seconds` at most and
    for `held` seconds once it has reached `limit`."""
    highest = 0.0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        highest = max(highest, abs(base_speeds(read_message(sock))[0]))
        if highest >= limit:
            end = min(end, time.monotonic() + held)
    return highest


def limits(sock, deadline):
    """The speed clamp and the position refusal; True when both held."""
    if not running_with_limit(sock, deadline):
        return False
    sock.sendall(bytes([11, 1, 0, 1]) + struct.pack(">d", 1e300))
    # The ramp takes the target speed up a step a cycle: followed until it
    # has been at the limit for a second (10 s at most).
    highest = highest_target(sock, SPEED_LIMIT, 10, 1)
    print("highest target speed %.9f rad/s" % highest, flush=True)
    if highest > SPEED_LIMIT or highest < SPEED_LIMIT:
        print("the target speed did not hold at %.1f rad/s" % SPEED_LIMIT, flush=True)
        return False
    if not stop_base(sock, deadline):
        return False
    sock.sendall(bytes([11, 1, 0, 2]) + struct.pack(">d", 1e39))
    # The refusal is in the daemon's log; the base stays where it is.
    end = time.monotonic() + 1
    while time.monotonic() < end:
        if abs(base_speeds(read_message(sock))[0]) > 0.0:
            print("the base moved after the refused target position", flush=True)
            return False
    # Limits far beyond the safety set's: the jog speed stays within its
    # joint speed limit (3.3 rad/s from rest: 3300 cycles of the ramp).
    sock.sendall(bytes([19, 1, 0, 4]) + struct.pack(">dd", 1e30, 1e30))
    sock.sendall(bytes([11, 1, 0, 1]) + struct.pack(">d", 1e300))
    highest = highest_target(sock, SAFETY_SPEED_LIMIT, 30, 1)
    print("highest target speed under limits of 1e30: %.9f rad/s" % highest, flush=True)
    if abs(highest - SAFETY_SPEED_LIMIT) > 1e-9:
        print("the target speed did not hold at the safety set's %.7f rad/s" % SAFETY_SPEED_LIMIT, flush=True)
        return False
    if not stop_base(sock, deadline):
        return False
    print("limits held", flush=True)
    return True


def keys(sock, deadline):
    """The console's speed keys held at the speed limit; True when they were."""
    if not running_with_limit(sock, deadline):
        return False
    print("ready for the keys", flush=True)
    # Followed until the target has been at the limit for two seconds (the
    # presses come meanwhile; 30 s at most).
    highest = highest_target(sock, SPEED_LIMIT, 30, 2)
    print("highest target speed %.9f rad/s" % highest, flush=True)
    if highest != SPEED_LIMIT:
        print("the target speed did not hold at %.1f rad/s" % SPEED_LIMIT, flush=True)
        return False
    if not stop_base(sock, deadline + 30):
        return False
    print("keys held", flush=True)
    return True


def await_off(sock, deadline):
    """Reads until the robot mode is POWER_OFF; True when it got there."""
    while time.monotonic() < deadline:
        if read_message(sock)[1] == POWER_OFF:
            print("powered off", flush=True)
            return True
    print("the arm did not reach POWER_OFF", flush=True)
    return False


# Safety modes in which a joint may move: normal, reduced, recovery.
MOVING_SAFETY_MODES = (1, 2, 4)
JOG_SPEED = 0.5
# Rounding of the measured speed: the emulator's positions in single
# precision, differenced over 1 ms.
SPEED_ROUNDING = 1e-3


def stall_watch(sock, seconds):
    """Follows a base that jogs at JOG_SPEED through a stall of the bus:
    the stop must come within `seconds`; 1 s after it a new speed command
    is sent, and over the second after that the base's target speed must
    read 0 and its measured speed at most SPEED_ROUNDING; no measured speed
    may pass JOG_SPEED + SPEED_ROUNDING in either direction (a base jogged
    forward that reads a backward speed was pulled back). True when all
    held."""
    print("watching", flush=True)
    deadline = time.monotonic() + seconds
    stop_at = None
    command_at = None
    lowest, highest = 0.0, 0.0
    held_problem = None
    while True:
        body = read_message(sock)
        now = time.monotonic()
        target, measured = base_speeds(body)
        lowest, highest = min(lowest, measured), max(highest, measured)
        if stop_at is None:
            if body[3] not in MOVING_SAFETY_MODES:
                stop_at = now
                print("safety mode %d: the stop" % body[3], flush=True)
            elif now > deadline:
                print("no stop within %.1f s" % seconds, flush=True)
                return False
            continue
        if command_at is None and now - stop_at >= 1.0:
            # A new jog command while the stop holds the arm.
            sock.sendall(bytes([11, 1, 0, 1]) + struct.pack(">d", JOG_SPEED))
            command_at = now
        if command_at is not None and held_problem is None and (target != 0.0 or abs(measured) > SPEED_ROUNDING):
            held_problem = "target %.4f, measured %.4f rad/s %.2f s after the stop" % (target, measured, now - stop_at)
        if command_at is not None and now - command_at >= 1.0:
            break
    print("measured base speeds from %.4f to %.4f rad/s" % (lowest, highest), flush=True)
    if held_problem is not None:
        print("the base moved in the stop: " + held_problem, flush=True)
        return False
    if max(highest, -lowest) > JOG_SPEED + SPEED_ROUNDING:
        print("a measured speed beyond the jog's own", flush=True)
        return False
    print("held", flush=True)
    return True


def main():
    port, seconds = int(sys.argv[1]), float(sys.argv[2])
    if len(sys.argv) > 3 and sys.argv[3] == "silent":
        return silent(port, seconds)
    if len(sys.argv) > 3 and sys.argv[3] == "stall-watch":
        sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        ok = stall_watch(sock, seconds)
        sock.close()
        return 0 if ok else 1
    if len(sys.argv) > 3 and sys.argv[3] in ("off", "await-off"):
        sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        if sys.argv[3] == "off":
            sock.sendall(bytes([2, 0, 2]))
        ok = await_off(sock, time.monotonic() + seconds)
        sock.close()
        return 0 if ok else 1
    if len(sys.argv) > 3 and sys.argv[3] == "restart":
        sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        deadline = time.monotonic() + seconds
        while read_message(sock)[1] != POWER_OFF:
            if time.monotonic() > deadline:
                return 1
        sock.sendall(bytes([2, 0, 1]))
        while read_message(sock)[1] != POWER_ON:
            if time.monotonic() > deadline:
                return 1
        sock.sendall(bytes([2, 0, 3]))
        print("restart sent", flush=True)
        end = time.monotonic() + 10
        while time.monotonic() < end:
            read_message(sock)
        sock.close()
        return 0
    jogging = len(sys.argv) > 3 and sys.argv[3] == "jog"
    checking_limits = len(sys.argv) > 3 and sys.argv[3] == "limits"
    pressing_keys = len(sys.argv) > 3 and sys.argv[3] == "keys"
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
        note_message()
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
        # Also when the arm was powered on by other means (the console's
        # power cycling).
        if not idle_sent and mode == POWER_ON:
            for joint in range(6):
                sock.sendall(bytes([3, 1, joint, 6]))
            idle_sent = True
        if mode == IDLE:
            break
    print("modes " + " ".join(str(m) for m in modes), flush=True)
    if not modes or modes[-1] != IDLE:
        sock.close()
        return 1
    if checking_limits and not limits(sock, deadline + 30):
        sock.close()
        return 1
    if pressing_keys and not keys(sock, deadline + 30):
        sock.close()
        return 1
    if jogging and not jog(sock, deadline):
        print("the base did not reach its speed", flush=True)
        sock.close()
        return 1
    sock.close()
    return 0


if __name__ == "__main__":
    rc = main()
    print("largest gap %.3f s" % largest_gap, flush=True)
    sys.exit(rc)
