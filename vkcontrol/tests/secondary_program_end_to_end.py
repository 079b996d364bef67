#!/usr/bin/env python3
"""A secondary program that never finishes, in the whole controller.

Starts `VkControl -r` on a copy of the sample configuration (run it in a
network namespace of its own: the client ports are fixed), waits for the arm
to run, and sends on the secondary port a secondary program that loops for
ever, then one that says a text. The clients on the primary port get the
runtime exception message that ends the first one after a second, and then
the second one's text: the endless program does not starve the next. A
main program's joint move runs meanwhile and reaches its target at rest on
the real-time stream, with no protective stop; the controller stays in
RUNNING and exits 0 on SIGTERM.

usage: secondary_program_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import motion_stream as ms  # noqa: E402
from client_end_to_end import fail, Packages, PRIMARY, SECONDARY, ROBOT_MESSAGE  # noqa: E402
from controller_process import Controller  # noqa: E402

STOPPED, RUNNING = 1, 2
ROBOT_RUNNING = 7
RUNTIME_EXCEPTION, TEXT_MESSAGE = 10, 0
TURN = 0.2
FOREVER = b"""sec forever():
  n = 0
  while True:
    n = n + 1
  end
end
"""
NEXT = b"""sec after_forever():
  textmsg("the next secondary program ran")
end
"""
MOVE = b"""def turn():
  q = get_target_joint_positions()
  q[0] = q[0] + %r
  movej(q, a=1.4, v=1.05)
end
""" % TURN
ENDED = b"Secondary program 'forever' still running after 1 s, it was ended"
RAN = b"the next secondary program ran"


def main():
    if len(sys.argv) != 3:
        fail(__doc__)
    binary, sample = sys.argv[1], sys.argv[2]
    controller = Controller(binary, sample, "vk_secondary_program_e2e_")
    try:
        rec = ms.Recorder().start()
        up = rec.wait(lambda s: s.robot_mode == ROBOT_RUNNING, 60, since=0)
        if up is None:
            fail("the arm never ran")
        primary = Packages(PRIMARY, time.monotonic() + 30)
        primary.sock.settimeout(10)
        secondary = Packages(SECONDARY, time.monotonic() + 30)
        start_q = list(rec.latest().q)
        since = rec.count()
        secondary.sock.sendall(MOVE)
        if rec.wait(lambda s: s.runtime_state == RUNNING, 10, since=since) is None:
            fail("the main program never started")
        secondary.sock.sendall(FOREVER)
        secondary.sock.sendall(NEXT)
        sent = time.monotonic()
        seen = []
        deadline = sent + 30
        while time.monotonic() < deadline and not (any(ENDED in m for m in seen) and any(RAN in m for m in seen)):
            kind, body = primary.next()
            if kind == ROBOT_MESSAGE and len(body) > 10:
                seen.append(bytes(body[10:]))
                if body[9] == RUNTIME_EXCEPTION and ENDED not in body[10:]:
                    fail("an unexpected runtime exception: %r" % bytes(body[10:]))
        ended_at = [i for i, m in enumerate(seen) if ENDED in m]
        ran_at = [i for i, m in enumerate(seen) if RAN in m]
        if not ended_at:
            fail("no client was told that the endless secondary program was ended; messages: %r" % seen)
        if not ran_at:
            fail("the next secondary program never ran; messages: %r" % seen)
        if ran_at[0] < ended_at[0]:
            fail("the next secondary program ran before the endless one was ended")
        done = rec.wait(lambda s: s.runtime_state == STOPPED, 30, since=since)
        if done is None:
            fail("the main program never ended")
        rec.wait(lambda s: s.timestamp > done.timestamp + 0.2, 10)
        if rec.latest().robot_mode != ROBOT_RUNNING:
            fail("the arm left RUNNING: robot mode %d" % rec.latest().robot_mode)
        samples = rec.stop()
        primary.sock.close()
        secondary.sock.close()
    finally:
        status = controller.stop()
    if status != 0:
        fail("the controller exited with %s on SIGTERM" % status)
    target = list(start_q)
    target[0] += TURN
    ms.assert_healthy_motion(samples[since:], ms.joint_limits(controller.conf), target_q=target, tolerance=1e-6)
    controller.remove()
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
