"""A calibration's DH values in the whole controller: `VkControl -r` takes
them as "dh set value" lines on its secondary port, and a joint move then
has to run to its end with them.

`movej_with_dh(vkcontrol, sample, rows)` starts the controller on a copy of
the sample configuration (in the caller's network namespace: the client
ports are fixed), waits for the arm running (robot mode 7), sends the 24
values of `rows` (theta, a, d, alpha per link), waits until the primary
port's kinematics sub-package carries them, runs a program with one
`movej` that turns every joint, and gives a list of what went wrong: the
move not ended in bounded time, a fault or protective stop in the
controller's log, the arm not at its target or not at rest. Empty when
healthy.

`movej_checked(state, secondary, log)` is the move and its checks alone,
on a controller that already carries its DH values: `state` an `ArmState`
on a socket with its robot state packages, `secondary` a socket that takes
the program, `log` a function that gives the controller's log so far.
"""
import os
import re
import shutil
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "vkcontrol", "tests"))
from controller_process import (Controller, Framed, PRIMARY, SECONDARY, ROBOT_STATE, connect,  # noqa: E402
                                sub_packages, joint_positions)

KINEMATICS = 5
ENDED = "from PROGRAM_STATE_RUNNING to PROGRAM_STATE_STOPPING"
UNHEALTHY = re.compile(r"Protective stop|protective stop|PROTECTIVE_STOP|Assert failed|FATAL|Runtime error|Fault")
# The joint move: every joint turned, as a user's first program with a new
# calibration would.
STEP = [0.3, -0.2, 0.3, -0.3, 0.3, 0.3]
PROGRAM = """def calibmove():
  q0 = get_actual_joint_positions()
  q1 = [q0[0] + %r, q0[1] + %r, q0[2] + %r, q0[3] + %r, q0[4] + %r, q0[5] + %r]
  movej(q1, a=1.2, v=0.8)
end
""" % tuple(STEP)


def kinematics_values(sub):
    """theta, a, d and alpha of the six joints, one list each."""
    values = struct.unpack_from(">6I24dI", sub, 0)
    return [list(values[6:12]), list(values[12:18]), list(values[18:24]), list(values[24:30])]


class ArmState:
    """The last robot state of a stream: kinematics values, joints, robot mode."""

    def __init__(self, sock):
        self.stream = Framed(sock)
        self.kinematics = self.q = self.mode = None

    def next(self):
        while True:
            kind, body = self.stream.next()
            if kind == ROBOT_STATE:
                subs = sub_packages(body)
                if KINEMATICS in subs:
                    self.kinematics = kinematics_values(subs[KINEMATICS])
                self.q = joint_positions(body)
                self.mode = subs[0][15] if 0 in subs and len(subs[0]) > 15 else None
                return

    def wait(self, pred, limit):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            self.next()
            if pred():
                return True
        return False


def movej_checked(state, secondary, log, seconds=60):
    if not state.wait(lambda: state.mode == 7, 60):
        return ["the arm never ran (robot mode %r)" % state.mode]
    problems = []
    start = list(state.q)
    target = [s + d for s, d in zip(start, STEP)]
    # Ended: the program's end logged after it was sent, with the arm at its
    # target (a program of another client that ends meanwhile is not this
    # one); at rest: the joints where they were a fifth of a second before.
    since = len(log())
    started = time.monotonic()
    secondary.sendall(PROGRAM.encode())

    def ended():
        return ENDED in log()[since:] and max(abs(a - t) for a, t in zip(state.q, target)) <= 1e-3
    done = state.wait(lambda: ended() or bool(UNHEALTHY.search(log())), seconds)
    took = time.monotonic() - started
    if not done or ENDED not in log()[since:]:
        problems.append("the movej did not end within %d s (joints moved by %r)" % (
            seconds, [round(b - a, 4) for a, b in zip(start, state.q)]))
    before = list(state.q)
    state.wait(lambda: False, 0.2)
    after = state.q
    off = max(abs(a - t) for a, t in zip(after, target))
    if off > 1e-3:
        problems.append("the arm ended %.3g rad from its target" % off)
    if max(abs(a - b) for a, b in zip(after, before)) > 1e-6:
        problems.append("the arm is not at rest after the move")
    bad = [l for l in log().splitlines() if UNHEALTHY.search(l)]
    if bad:
        problems.append("controller log: %s" % bad[:3])
    print("movej with the calibrated DH values: %s after %.1f s, %.3g rad from the target" % (
        "ended" if done else "not ended", took, off))
    return problems


def movej_with_dh(vkcontrol, sample, rows, seconds=60):
    controller = Controller(vkcontrol, sample, "calib_dh_movej_")
    problems = []
    primary = secondary = None
    try:
        primary = connect(PRIMARY, 60)
        if primary is None:
            return ["the controller's primary port never opened"]
        state = ArmState(primary)
        if not state.wait(lambda: state.mode == 7, 60):
            problems.append("the arm never ran (robot mode %r)" % state.mode)
            return problems
        secondary = connect(SECONDARY, 30)
        lines = []
        for i, (theta, a, d, alpha) in enumerate(rows):
            lines += ["dh set value %d %r" % (4 * i + 3, theta), "dh set value %d %r" % (4 * i + 2, alpha),
                      "dh set value %d %r" % (4 * i + 1, a), "dh set value %d %r" % (4 * i, d)]
        secondary.sendall(("\n".join(lines) + "\n").encode())
        wanted = [[r[k] for r in rows] for k in range(4)]

        def carried():
            got = state.kinematics
            return got is not None and all(abs(g - w) < 1e-9 for gs, ws in zip(got, wanted) for g, w in zip(gs, ws))
        if not state.wait(carried, 20):
            problems.append("the controller does not report the DH values sent: %r" % state.kinematics)
            return problems
        problems += movej_checked(state, secondary, controller.log, seconds)
        return problems
    except (OSError, EOFError) as e:
        problems.append("controller connection: %s" % e)
        return problems
    finally:
        for s in (primary, secondary):
            if s is not None:
                s.close()
        status = controller.stop()
        if problems:
            print("--- end of the controller's log ---\n" + controller.log()[-3000:])
        if status not in (0, None) and not problems:
            problems.append("the controller exited with %r" % status)
        shutil.rmtree(controller.work, ignore_errors=True)
