#!/usr/bin/env python3
"""A program sent before the arm runs, in the whole controller.

Starts `VkControl -r` on a copy of the sample configuration (run it in a
network namespace of its own: the client ports are fixed) and, while the
real-time stream still shows the arm powered off (robot mode 3), sends a
program with a joint move on the secondary port. The sender gets a text
message saying that the program was loaded but not started because the arm
is not running; once the arm runs the program stays loaded and Stopped and
the arm stands; "run program" then starts it, and the arm moves to the
program's target, checked on the real-time stream.

usage: early_program_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import motion_stream as ms  # noqa: E402
from client_end_to_end import fail, Packages, SECONDARY, ROBOT_MESSAGE  # noqa: E402
from controller_process import Controller  # noqa: E402

STOPPED, RUNNING = 1, 2
POWER_OFF, ROBOT_RUNNING = 3, 7
TEXT_MESSAGE = 0
TURN = 0.2
PROGRAM = b"""def early():
  q = get_target_joint_positions()
  q[0] = q[0] + %r
  movej(q, a=1.4, v=1.05)
end
""" % TURN
EXPECTED = b"Program 'early' loaded but not started: the arm is not running"


def main():
    if len(sys.argv) != 3:
        fail(__doc__)
    binary, sample = sys.argv[1], sys.argv[2]
    controller = Controller(binary, sample, "vk_early_program_e2e_")
    try:
        rec = ms.Recorder().start()
        off = rec.wait(lambda s: s.robot_mode == POWER_OFF, 60, since=0)
        if off is None:
            fail("the stream never showed the arm powered off")
        secondary = Packages(SECONDARY, time.monotonic() + 30)
        secondary.sock.settimeout(10)
        secondary.sock.sendall(PROGRAM)
        if rec.latest().robot_mode == ROBOT_RUNNING:
            fail("the arm ran before the program was sent: the test came too late")
        deadline = time.monotonic() + 20
        told = False
        while not told and time.monotonic() < deadline:
            kind, body = secondary.next()
            if kind == ROBOT_MESSAGE and len(body) > 10 and body[9] == TEXT_MESSAGE:
                told = EXPECTED in body[10:]
        if not told:
            fail("the sender was never told that the program was not started")
        up = rec.wait(lambda s: s.robot_mode == ROBOT_RUNNING, 60, since=0)
        if up is None:
            fail("the arm never ran")
        # A second of the running arm: the program stays loaded and Stopped.
        later = rec.wait(lambda s: s.timestamp > up.timestamp + 1.0, 10)
        start_q = list(later.q)
        if any(s.runtime_state != STOPPED for s in rec.samples() if s.timestamp >= up.timestamp):
            fail("the program started by itself when the arm began to run")
        if max(abs(a - b) for a, b in zip(start_q, up.q)) > 1e-9:
            fail("the arm moved before the program was started")
        since = rec.count()
        secondary.sock.sendall(b"run program\n")
        if rec.wait(lambda s: s.runtime_state == RUNNING, 10, since=since) is None:
            fail("\"run program\" did not start the loaded program")
        ended = rec.wait(lambda s: s.runtime_state == STOPPED, 30)
        if ended is None:
            fail("the program never ended")
        rec.wait(lambda s: s.timestamp > ended.timestamp + 0.2, 10)
        samples = rec.stop()
        secondary.sock.close()
    finally:
        status = controller.stop()
    if status != 0:
        fail("the controller exited with %s on SIGTERM" % status)
    run = samples[since:]
    target = list(start_q)
    target[0] += TURN
    ms.assert_healthy_motion(run, ms.joint_limits(controller.conf), target_q=target, tolerance=1e-6)
    controller.remove()
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
