#!/usr/bin/env python3
"""A path offset in the whole controller.

Starts `VkControl -r -s FILE` on a copy of the sample configuration (run it
in a network namespace of its own: the client ports are fixed) with a
program that enables a path offset of 2 mm along the base's x axis, turns
the base with a joint move under it, disables the offset and turns the
base on with a second joint move. The robot state stream on the primary
port shows the tool 2 mm off its programmed pose while the offset is
applied (at rest before the move and after it), the arm standing where it
was when the offset is disabled, and no offset added to the second move;
the program runs to its end, no protective stop or fault shows in the robot
state, in the robot messages or in the log, the arm is still running
(robot mode 7) and SIGTERM ends the controller with status 0.

usage: path_offset_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR
"""
import math
import os
import re
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from client_end_to_end import PRIMARY, ROBOT_MESSAGE, ROBOT_STATE, Packages, fail, state_values  # noqa: E402
# `folders` is the configuration copy and environment the other tests take from here.
from controller_process import Controller, folders, unhealthy_lines  # noqa: E402,F401

OFFSET = 0.002
BASE_TURN = 0.2
# After the offset is disabled the arm goes on from where it stands: the
# second move turns only the base on from there. (The sample pose lies just
# beyond the tool-orientation limit: a joint move that tilts the tool on
# the way, as one back to the joints planned before the offset would,
# stops the arm whatever the offset.)
SECOND_TURN = 0.1
# The offset reaches the tool through the path offset's filter: alpha 0.02
# a cycle settles it to well below a micrometre within a second.
PROGRAM = """def offset():
  # A second for the test's client to be connected to the primary port.
  sleep(1.0)
  q0 = get_target_joint_positions()
  textmsg("phase: at rest")
  sleep(0.5)
  path_offset_enable()
  path_offset_set_alpha_filter(0.02)
  path_offset_set([%(offset)r, 0, 0, 0, 0, 0], 1)
  sleep(1.5)
  textmsg("phase: offset applied")
  sleep(0.5)
  q1 = q0
  q1[0] = q0[0] + %(turn)r
  movej(q1, a=1.4, v=1.05)
  sleep(0.5)
  textmsg("phase: moved under the offset")
  sleep(0.5)
  path_offset_disable()
  sleep(0.5)
  textmsg("phase: offset disabled")
  sleep(0.5)
  q2 = get_target_joint_positions()
  q2[0] = q2[0] + %(turn2)r
  movej(q2, a=1.4, v=1.05)
  sleep(0.5)
  textmsg("phase: moved on without the offset")
  sleep(0.5)
end
""" % {"offset": OFFSET, "turn": BASE_TURN, "turn2": SECOND_TURN}
PHASES = ("phase: at rest", "phase: offset applied", "phase: moved under the offset", "phase: offset disabled",
          "phase: moved on without the offset")

DRIVER_MESSAGE = 6
# Faults and stops that a healthy controller never logs.
UNHEALTHY = re.compile(r"Controller Fault|Protective stop|protective stop|rotective stop|Runtime error|"
                       r"Assert failed|FATAL|falling check|Runtime is too much behind")
ERROR_LINE = re.compile(r"^[0-9_:-]+ [0-9:]+ ERROR |ERROR   -")


def tool_pose(body):
    """The actual tool pose (x, y, z, rx, ry, rz) of a robot state package."""
    at = 0
    while at + 5 <= len(body):
        length, kind = struct.unpack_from(">iB", body, at)
        if length < 5 or at + length > len(body):
            fail("sub-package at %d has length %d in a body of %d" % (at, length, len(body)))
        if kind == 4:
            if length < 5 + 48:
                fail("Cartesian sub-package of %d bytes" % length)
            return list(struct.unpack_from(">6d", body, at + 5))
        at += length
    fail("robot state package without the Cartesian sub-package")


def driver_message(body):
    """(code, sub-code, argument) of a driver robot message, else None."""
    if len(body) < 30 or body[9] != DRIVER_MESSAGE:
        return None
    code, sub, _level, _kind, argument = struct.unpack_from(">IIiiI", body, 10)
    return code, sub, argument


def turned(position, angle):
    """A position turned about the base's z axis."""
    c, s = math.cos(angle), math.sin(angle)
    return [c * position[0] - s * position[1], s * position[0] + c * position[1], position[2]]


def expect_near(what, actual, expected, tolerance):
    errors = [abs(a - b) for a, b in zip(actual, expected)]
    if max(errors) > tolerance:
        fail("%s: %s, expected %s (within %g)" % (what, ["%.6f" % v for v in actual],
                                                 ["%.6f" % v for v in expected], tolerance))


def main():
    if len(sys.argv) != 3:
        fail(__doc__)
    binary, sample = sys.argv[1], sys.argv[2]
    controller = Controller(binary, sample, "vk_path_offset_e2e_", program=PROGRAM)
    # Per phase: the tool pose and joints of the first robot state after its
    # text message (the program rests there for half a second).
    seen = {}
    driver_messages = []
    last = None
    try:
        primary = Packages(PRIMARY, time.monotonic() + 60)
        # The state stream never pauses long; a stalled controller fails
        # the read after 30 s.
        primary.sock.settimeout(30)
        pending = None
        current = "the start"
        saw_running = False
        ended = False
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            kind, body = primary.next()
            if kind == ROBOT_MESSAGE:
                e = driver_message(body)
                if e is not None:
                    driver_messages.append(e)
                text = body[10:]
                for phase in PHASES:
                    if phase.encode() in text and phase not in seen:
                        pending = current = phase
                continue
            if kind != ROBOT_STATE:
                continue
            state = state_values(body)
            last = state
            if state["protective_stopped"] or state["emergency_stopped"]:
                fail("the arm stopped (%s) after %r; joints of the phases before: %s" %
                     (state, current, {p: ["%.6f" % v for v in seen[p][1]] for p in seen}))
            if pending is not None:
                seen[pending] = (tool_pose(body), state["q"])
                pending = None
            saw_running = saw_running or bool(state["program_running"])
            if saw_running and not state["program_running"]:
                ended = True
                break
        if not ended:
            fail("the program did not run to its end; phases seen: %s" % sorted(seen))
        missing = [p for p in PHASES if p not in seen]
        if missing:
            fail("phases without a robot state: %s" % missing)
        if last["robot_mode"] != 7:
            fail("robot mode %d after the program" % last["robot_mode"])
        if controller.process.poll() is not None:
            fail("the controller ended by itself (status %s)" % controller.process.returncode)
        primary.sock.close()
    finally:
        status = controller.stop()
    text = controller.log()
    if status != 0:
        print(text[-6000:])
        fail("the controller exited with %s on SIGTERM" % status)
    unhealthy = unhealthy_lines(text, UNHEALTHY, ERROR_LINE)
    if unhealthy:
        print(text[-6000:])
        fail("unhealthy lines in the controller's log:\n" + "\n".join(unhealthy[:20]))
    if driver_messages:
        fail("driver messages reached the client: %s" % driver_messages)

    rest_pose, rest_q = seen[PHASES[0]]
    applied_pose, applied_q = seen[PHASES[1]]
    moved_pose, moved_q = seen[PHASES[2]]
    disabled_pose, disabled_q = seen[PHASES[3]]
    on_pose, on_q = seen[PHASES[4]]
    # At rest under the offset: the tool 2 mm along x, its orientation kept.
    expect_near("tool position under the offset", applied_pose[:3],
                [rest_pose[0] + OFFSET, rest_pose[1], rest_pose[2]], 2e-5)
    expect_near("tool orientation under the offset", applied_pose[3:], rest_pose[3:], 1e-4)
    # The base turned under it: the turned programmed pose, 2 mm along x.
    turned_rest = turned(rest_pose[:3], BASE_TURN)
    expect_near("tool position after the move under the offset", moved_pose[:3],
                [turned_rest[0] + OFFSET, turned_rest[1], turned_rest[2]], 2e-5)
    # Disabling leaves the arm where it stands.
    expect_near("tool position once the offset is disabled", disabled_pose[:3], moved_pose[:3], 1e-5)
    expect_near("joints once the offset is disabled", disabled_q, moved_q, 1e-5)
    # The second move ends on its programmed joints, and the tool on the
    # turned pose with no offset added (an offset still applied would put it
    # 2 mm along x).
    expect_near("joints after the move without the offset", on_q,
                [disabled_q[0] + SECOND_TURN] + disabled_q[1:], 1e-4)
    expect_near("tool position after the move without the offset", on_pose[:3],
                turned(disabled_pose[:3], SECOND_TURN), 1e-5)
    shift = [a - b for a, b in zip(applied_pose[:3], rest_pose[:3])]
    print("offset seen on the primary port: %s m; none added after disabling" % ["%.6f" % v for v in shift])
    controller.remove()
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
