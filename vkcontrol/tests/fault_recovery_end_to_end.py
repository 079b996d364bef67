#!/usr/bin/env python3
"""Recovering from an assertion fault, in the whole controller.

Starts `VkControl -r` on a copy of the sample configuration (run it in a
network namespace of its own: the client ports are fixed), waits on the
real-time stream for the arm to run, sends a program whose assert fails
(safety mode FAULT), then the unlock control command, "power on" and
"set robotmode run" on the secondary port: the safety mode returns to
NORMAL and the arm to RUNNING (robot mode 7). Then a program moves the arm
(a joint move and a blended process move back) and the real-time stream of
that program is checked with the shared exact checker: no protective stop,
no jump, no speed or acceleration above the joint limits, the program ends
with the arm at rest at its target.

usage: fault_recovery_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR
"""
import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import motion_stream as ms  # noqa: E402
from client_end_to_end import fail, SECONDARY  # noqa: E402
from controller_process import Controller  # noqa: E402

ROBOT_RUNNING, SAFETY_NORMAL, SAFETY_FAULT = 7, 1, 9
STOPPED, RUNNING = 1, 2

# After the recovery: a joint move of the base and the elbow, a process move
# that blends back towards the start, and a joint move to the start.
MOVING = """def moving():
  q0 = get_target_joint_positions()
  q1 = q0
  q1[0] = q0[0] + 0.3
  q1[2] = q0[2] - 0.2
  movej(q1, a=1.4, v=1.05)
  p = get_target_tcp_pose()
  p[2] = p[2] + 0.03
  movep(p, a=1.2, v=0.25, r=0.01)
  movej(q0, a=1.4, v=1.05)
end
"""


def main():
    if len(sys.argv) != 3:
        fail(__doc__)
    binary, sample = sys.argv[1], sys.argv[2]
    controller = Controller(binary, sample, "vk_fault_recovery_e2e_")
    try:
        rec = ms.Recorder().start()
        down = rec.wait(lambda s: s.robot_mode != ROBOT_RUNNING, 60, since=0)
        up = down and rec.wait(lambda s: s.robot_mode == ROBOT_RUNNING, 60, since=None)
        if up is None:
            fail("the arm never ran")
        rec.wait(lambda s: s.timestamp > up.timestamp + 0.2, 10)
        client = socket.create_connection(("127.0.0.1", SECONDARY), timeout=10)
        client.sendall(b"def failing():\n  assert(False)\nend\n")
        if rec.wait(lambda s: s.safety_mode == SAFETY_FAULT, 30) is None:
            fail("the failed assert gave no fault")
        client.sendall(b"set unlock protective\n")
        if rec.wait(lambda s: s.safety_mode == SAFETY_NORMAL, 30) is None:
            fail("the unlock command left the fault: safety mode %d" % rec.latest().safety_mode)
        client.sendall(b"power on\n")
        if rec.wait(lambda s: s.robot_mode in (5, ROBOT_RUNNING), 30) is None:
            fail("power on never reached IDLE: robot mode %d" % rec.latest().robot_mode)
        client.sendall(b"set robotmode run\n")
        running = rec.wait(lambda s: s.robot_mode == ROBOT_RUNNING, 30)
        if running is None:
            fail("the arm never ran again: robot mode %d" % rec.latest().robot_mode)
        # It stays running, healthy.
        later = rec.wait(lambda s: s.timestamp > running.timestamp + 0.5, 10)
        if later is None or later.robot_mode != ROBOT_RUNNING or later.safety_mode != SAFETY_NORMAL:
            fail("the arm left RUNNING/NORMAL after recovering: %s" % (later,))
        # And it moves: a program run after the recovery.
        start_q = list(later.q)
        since = rec.count()
        client.sendall(MOVING.encode())
        started = rec.wait(lambda s: s.runtime_state == RUNNING, 30, since=since)
        if started is None:
            fail("the program after the recovery never ran")
        ended = rec.wait(lambda s: s.runtime_state == STOPPED, 60, since=rec.count())
        if ended is None:
            fail("the program after the recovery never ended")
        rec.wait(lambda s: s.timestamp > ended.timestamp + 0.3, 10)
        samples = rec.stop()
        client.close()
        first = next(i for i, s in enumerate(samples) if s.runtime_state == RUNNING and
                     s.timestamp >= started.timestamp)
        moving = samples[first:]
        problems = ms.check_motion(moving, ms.joint_limits(controller.conf)) + ms.check_at_rest(moving, start_q, 1e-6)
        turned = max(abs(s.q[0] - start_q[0]) for s in moving)
        if turned < 0.3 - 1e-6:
            problems.append("the base turned only %.6f rad of 0.3" % turned)
        if problems:
            fail("moving after the recovery:\n  " + "\n  ".join(problems))
    finally:
        status = controller.stop()
    if status != 0:
        fail("the controller exited with %s on SIGTERM" % status)
    controller.remove()
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
