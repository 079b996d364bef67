#!/usr/bin/env python3
"""Replacing a moving program, in the whole controller.

Starts `VkControl -r` on a copy of the sample configuration (run it in a
network namespace of its own: the client ports are fixed), records the
500 Hz real-time stream, and once the arm runs sends a program with a long
joint move on the secondary port. While the base turns at about 1 or 0.2
rad/s a second program replaces it: it sleeps (the arm is brought to rest
from its motion) and then moves to its own target, or moves there at once
from the moving setpoint. The stream shows no
protective stop, no jump, no speed or acceleration above the joint limits,
positions that agree with the speeds, the second program running to its
end and the arm at rest at its target.

usage: program_replace_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR
"""
import os
import re
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import motion_stream as ms  # noqa: E402
from client_end_to_end import fail, SECONDARY  # noqa: E402
from controller_process import Controller, unhealthy_lines  # noqa: E402

STOPPED, RUNNING = 1, 2
ROBOT_RUNNING = 7
UNHEALTHY = re.compile(r"Protective stop|protective stop|PROTECTIVE_STOP|Path sanity|SanityErrorArgument|"
                       r"Runtime error|Assert failed|FATAL|Runtime is too much behind")

FIRST = """def first():
  q = get_target_joint_positions()
  q[0] = q[0] + 2.0
  movej(q, a=1.4, v=1.05)
end
"""
SECOND = """def second():
%s  movej(%r, a=1.4, v=1.05)
  sleep(0.2)
end
"""


def send(client, program):
    client.sendall(program.encode())


def run(binary, sample, speed, prelude):
    controller = Controller(binary, sample, "vk_program_replace_e2e_")
    try:
        rec = ms.Recorder().start()
        # The arm reports running once powered on and its brakes released
        # (the first cycles show the default mode before power-off).
        down = rec.wait(lambda s: s.robot_mode != ROBOT_RUNNING, 60, since=0)
        up = down and rec.wait(lambda s: s.robot_mode == ROBOT_RUNNING, 60, since=0 if down is None else None)
        if up is None:
            fail("the arm never ran (%s)" % rec.error)
        up = rec.wait(lambda s: s.timestamp > up.timestamp + 0.2, 10)
        client = socket.create_connection(("127.0.0.1", SECONDARY), timeout=10)
        start_q = list(up.q)
        target = list(start_q)
        target[0] -= 0.3
        since = rec.count()
        send(client, FIRST)
        fast = rec.wait(lambda s: s.runtime_state == RUNNING and abs(s.qd[0]) >= speed, 30, since=since)
        if fast is None:
            print(controller.log()[-3000:])
            fail("the first program never turned the base at %g rad/s (max %g)" % (speed, max(abs(s.qd[0]) for s in rec.samples())))
        send(client, SECOND % (prelude, target))
        # The second program is installed without passing through Stopped.
        ended = rec.wait(lambda s: s.runtime_state == STOPPED, 30)
        if ended is None:
            fail("the second program never ended")
        rec.wait(lambda s: s.timestamp > ended.timestamp + 0.3, 10)
        samples = rec.stop()
        client.close()
    finally:
        status = controller.stop()
    text = controller.log()
    if status != 0:
        print(text[-4000:])
        fail("the controller exited with %s on SIGTERM" % status)
    bad = unhealthy_lines(text, UNHEALTHY)
    if bad:
        fail("at %g rad/s: unhealthy lines in the log:\n%s" % (speed, "\n".join(bad[:12])))
    first = next(i for i, s in enumerate(samples) if s.runtime_state == RUNNING)
    moving = samples[first:]
    problems = ms.check_motion(moving, ms.joint_limits(controller.conf)) + ms.check_at_rest(moving, target, 1e-6)
    if problems:
        fail("at %g rad/s:\n  %s" % (speed, "\n  ".join(problems)))
    if not any(b"Starting program: second" in line.encode() for line in text.splitlines()):
        fail("the second program was never started")
    controller.remove()
    print("replaced at %g rad/s (%s): %d cycles checked, at the target at rest" %
          (speed, "sleep first" if prelude else "move first", len(moving)))


def main():
    if len(sys.argv) != 3:
        fail(__doc__)
    # The new program sleeps first (the runtime brings the arm to rest), or
    # its first move starts from the moving setpoint.
    cases = [(speed, prelude) for speed in (1.0, 0.2) for prelude in ("  sleep(0.5)\n", "")]
    for speed, prelude in cases:
        run(sys.argv[1], sys.argv[2], speed, prelude)
    print("%d passed, 0 failed" % len(cases))


if __name__ == "__main__":
    main()
