#!/usr/bin/env python3
"""A stricter limit set entered under a move, and the stops of the position
limits, as a client sees them.

Starts `VkControl -r` (run it in a network namespace of its own: the client
ports are fixed) on a copy of the sample configuration whose safety file is
changed for the group and its checksum recomputed with `safetycrc`, sends
each case's program on the secondary port (30002), reads the robot messages
of the primary port (30001) and decodes the 500 Hz real-time stream (30003).

Every cycle is checked with the limit set the stream's safety mode shows as
active (2: the reduced set, otherwise the normal one):
- each joint's commanded speed is within that set's enforced joint speed
  (maxJointSpeed less the 0.2 rad/s tolerance: 3.1 rad/s, 2.3 reduced), with
  1e-6 rad/s for rounding only;
- motion_stream.check_motion with the joints' a_max: the speed step within
  a_max * T plus one cycle of jerk, the position step within what the speeds
  and a_max allow; and motion_stream.window_drift: over every 50 ms the
  positions advance by the integral of the speeds;
- in the reduced set, the tool's speed (its position step over the cycle,
  for the translating line) within the set's enforced tool speed (0.615 m/s),
  with 1e-3 m/s for the difference between the stream's tool pose and the
  safety model's.

Groups:
- "reduced": a reduced-mode trigger plane x = 0.2 m in front of the arm. Joint
  moves of the base by +-3 rad at 3.1 and 2.5 rad/s, a joint speed move at
  2.6 rad/s and a move at 2.0 rad/s sweep the tool across it; a line sweeps
  it across at 1.0 m/s. Each must run to its end, healthy: no protective
  stop, no message to the client, the arm at rest at its target.
- "stops": the tool-orientation limit (0.5 rad around straight down) and the
  sample's floor plane approached by joint moves and a linear speed move at
  several speeds: the protective stop's code (C151A0, C152A0) must reach the
  client and the arm must come to rest within the joints' a_max. A wrist
  move towards the orientation limit stops within 0.05 rad of the enforced
  limit (0.5 rad less its 3 degree tolerance) and never beyond it. An
  orientation limit of 0.361 rad about the tool's axis at the arm's start
  pose, met while stopj brakes a joint speed move: the orientation stop takes
  over from the speeds stopj has, no dead stop.

usage: safety_stops_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR SAFETYCRC GROUP [CASE_TEXT]
"""
import math
import os
import re
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller_process as cp  # noqa: E402
import motion_stream as ms  # noqa: E402
import safety_stream as st  # noqa: E402

JOINT_SPEED_TOLERANCE = 0.2
TOOL_SPEED_TOLERANCE = 0.135
SPEED_ROUNDING = 1e-6
# The tool's speed is measured here by the stream's tool pose, which comes
# from the motion's kinematics; the speed limiter holds the tool sphere's
# speed by the safety set-up's own kinematic model. Along the line below the
# two differ by up to 0.07 % (0.6154 against 0.6150 m/s at the same scale).
TOOL_MODEL_SLACK = 1e-3
SAFETY_REDUCED = 2
ROBOT_MESSAGE, DRIVER_MESSAGE, RUNTIME_EXCEPTION = 20, 6, 10
UNHEALTHY = re.compile(r"Protective stop|Path sanity|FATAL|Runtime is too much behind|Assert failed|"
                       r"RuntimeMachine::run")

TRIGGER_PLANE = "[-1, 0, 0, 0.2, 0, 1]"

HOME_LINE = "  movej(%s, a=3, v=1)\n"


def base_move(turn, v):
    return "  q = get_target_joint_positions()\n  q[0] = q[0] + %r\n  movej(q, a=40, v=%r)\n" % (turn, v)


# name, program body after the move home, expected end of joint 0 relative
# to home (None: not checked), whether the tool crosses the plane, whether
# the tool speed is checked. Turning the base by -3 rad brings the arm close
# to the plane (its watch sees it coming) without crossing it.
REDUCED_CASES = [
    ("movej base +3.0 at 3.1", base_move(3.0, 3.1), 3.0, True, False),
    ("movej base +3.0 at 3.0", base_move(3.0, 3.0), 3.0, True, False),
    ("movej base -3.0 at 3.1", base_move(-3.0, 3.1), -3.0, False, False),
    ("movej base +3.0 at 2.5", base_move(3.0, 2.5), 3.0, True, False),
    ("movej base -3.0 at 2.5", base_move(-3.0, 2.5), -3.0, False, False),
    ("speedj base at 2.6", "  speedj([2.6, 0, 0, 0, 0, 0], a=40, t=1.0)\n  stopj(40)\n", None, True, False),
    ("movej base +3.0 at 2.0", base_move(3.0, 2.0), 3.0, True, False),
    ("movel across the plane at 1.0 m/s",
     "  p = get_target_tcp_pose()\n  p[0] = 0.45\n  movel(p, a=10, v=1.0)\n", None, True, True),
]


def orientation_move(v):
    return "  q = get_target_joint_positions()\n  q[4] = q[4] + 1.0\n  movej(q, a=40, v=%r)\n" % v


# stopj braking a joint speed move from the start pose when the orientation
# stop comes.
STOPJ_BODY = ("  speedj([0.222, -0.012, -0.4, -0.325, 0.27, -0.08], a=4.541, t=0.3637)\n"
              "  stopj(2.618)\n")


def floor_move(v):
    return "  q = get_target_joint_positions()\n  q[1] = q[1] - 0.9\n  movej(q, a=40, v=%r)\n" % v


# name, safety file edit, program body, the stop's (code, sub-code), how far
# inside the enforced orientation limit the tool may end at the most (None:
# not checked; the limit itself is always held).
ORIENTATION = "orientation"
START_AXIS = "start axis"
FLOOR = "floor"
STOP_CASES = [
    ("orientation movej at 1.0", ORIENTATION, orientation_move(1.0), (151, 0), 0.05),
    ("orientation movej at 2.0", ORIENTATION, orientation_move(2.0), (151, 0), 0.05),
    ("orientation movej at 3.1", ORIENTATION, orientation_move(3.1), (151, 0), 0.05),
    ("orientation stop during stopj", START_AXIS, STOPJ_BODY, (151, 0), None),
    ("orientation stop during a gentle stopj", ORIENTATION,
     "  speedj([0, 0, 0, 0, 2.0838, 0], a=16.636, t=0.121)\n  stopj(3.711)\n", (151, 0), None),
    ("floor movej at 0.3", FLOOR, floor_move(0.3), (152, 0), None),
    ("floor movej at 1.0", FLOOR, floor_move(1.0), (152, 0), None),
    ("floor movej at 2.0", FLOOR, floor_move(2.0), (152, 0), None),
    ("floor speedl at 0.1", FLOOR, "  speedl([0, 0, -0.1, 0, 0, 0], a=5, t=5)\n", (152, 0), None),
    ("floor speedl at 0.25", FLOOR, "  speedl([0, 0, -0.25, 0, 0, 0], a=5, t=5)\n", (152, 0), None),
    ("floor speedl at 0.6", FLOOR, "  speedl([0, 0, -0.6, 0, 0, 0], a=5, t=5)\n", (152, 0), None),
]
# The orientation limits of the two edits: (axis, angle); the start axis is
# read from the arm at its start pose.
ORIENTATION_LIMIT = ([0.0, 0.0, -1.0], 0.5)
START_AXIS_ANGLE = 0.361
# The tolerance the controller takes off maximumTcpOrientationDeviation.
ORIENTATION_TOLERANCE = 0.0523598776


# ---- the safety file -----------------------------------------------------------------


def safety_text(sample, safetycrc, kind, limit=None):
    """The safety file of a group or a stop kind; `limit` (axis, angle) is the
    orientation limit of an orientation kind, in both sets."""
    text = open(os.path.join(sample, "safety.conf")).read()
    if kind == "reduced":
        text = st.set_value(text, "ReducedModeTriggerPlanes", "plane0", TRIGGER_PLANE)
    elif limit is not None:
        axis, angle = limit
        for section in ("NormalModeSafetyLimits", "ReducedModeSafetyLimits"):
            text = st.set_value(text, section, "tcpOrientationVector", "[%r, %r, %r]" % tuple(axis))
            text = st.set_value(text, section, "maximumTcpOrientationDeviation", "%r" % angle)
    return st.with_checksum(text, sample, safetycrc)


def tool_axis(cycle):
    """The tool's direction (the flange z axis: the sample's tool direction,
    its TCP at the flange) of a cycle's target pose."""
    return ms.rotate(cycle.target_tcp_pose[3:6], [0.0, 0.0, 1.0])


def angle_between(a, b):
    dot = sum(x * y for x, y in zip(a, b)) / math.sqrt(sum(x * x for x in a) * sum(y * y for y in b))
    return math.acos(max(-1.0, min(1.0, dot)))


def start_axis(binary, sample):
    """The tool's axis at the simulated arm's start pose."""
    run = st.Run(binary, sample, None, prefix="vk_stops_e2e_")
    try:
        axis = tool_axis(run.recorder.cycles[-1])
    finally:
        run.finish()
    run.remove()
    return axis


def enforced(text):
    """{safety mode: (joint speeds, tool speed)} of the two sets, enforced."""
    sets = {}
    for mode, section in ((1, "NormalModeSafetyLimits"), (SAFETY_REDUCED, "ReducedModeSafetyLimits")):
        joints = [v - JOINT_SPEED_TOLERANCE for v in st.safety_value(text, section, "maxJointSpeed")]
        tool = st.safety_value(text, section, "maxTcpSpeed") - TOOL_SPEED_TOLERANCE
        sets[mode] = (joints, tool)
    return sets


# ---- the client's messages -------------------------------------------------------------


class Messages:
    """The robot messages of the primary port, read in a thread: the driver
    messages' (code, sub-code) and the runtime-exception texts."""

    def __init__(self):
        self.driver = []
        self.exceptions = []
        self._stop = False
        self._sock = cp.connect(cp.PRIMARY, 30)
        if self._sock is None:
            st.fail("the primary port never accepted a connection")
        self._sock.settimeout(1.0)
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        buffer = b""
        while not self._stop:
            try:
                chunk = self._sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            if not chunk:
                return
            buffer += chunk
            while len(buffer) >= 5:
                length, kind = struct.unpack_from(">iB", buffer, 0)
                if length < 5 or len(buffer) < length:
                    break
                body, buffer = buffer[5:length], buffer[length:]
                if kind != ROBOT_MESSAGE or len(body) < 10:
                    continue
                if body[9] == DRIVER_MESSAGE and len(body) >= 18:
                    self.driver.append(struct.unpack_from(">II", body, 10))
                elif body[9] == RUNTIME_EXCEPTION:
                    self.exceptions.append(body[10:])

    def close(self):
        self._stop = True
        self._sock.close()
        self._thread.join(5)


# ---- the checks of the stream -----------------------------------------------------------


def check_cycles(cycles, sets, a_max, tool_speed, stop_expected):
    """The problems of one program's cycles, and the fastest joint and tool
    speeds seen in the reduced set."""
    problems = []
    fastest_reduced = 0.0
    fastest_tool = 0.0
    for k, c in enumerate(cycles):
        joints, tool = sets.get(c.safety_mode, sets[1])
        for j in range(6):
            if abs(c.qd[j]) > joints[j] + SPEED_ROUNDING:
                problems.append("cycle %d (safety mode %d): joint %d at %.6f rad/s, above the enforced %.4f" %
                                (k, c.safety_mode, j, c.qd[j], joints[j]))
            if c.safety_mode == SAFETY_REDUCED:
                fastest_reduced = max(fastest_reduced, abs(c.qd[j]))
        if tool_speed and k > 0 and c.safety_mode == SAFETY_REDUCED:
            before = cycles[k - 1]
            n = round((c.timestamp - before.timestamp) / st.PERIOD)
            if n > 0:
                speed = math.dist(c.target_tcp_pose[:3], before.target_tcp_pose[:3]) / (n * st.PERIOD)
                fastest_tool = max(fastest_tool, speed)
                if speed > tool + TOOL_MODEL_SLACK:
                    problems.append("cycle %d (reduced): the tool moves at %.6f m/s, above the enforced %.4f" %
                                    (k, speed, tool))
    limits = ms.JointLimits([math.inf] * 6, a_max)
    for line in ms.check_motion(cycles, limits, max_problems=1000):
        if stop_expected and "safety mode 3 (protective stop)" in line:
            continue
        problems.append(line)
    problems += ms.window_drift(cycles, limits)
    return problems, fastest_reduced, fastest_tool


def program_text(body, home=None):
    head = HOME_LINE % ("[%s]" % ", ".join("%r" % v for v in home)) if home is not None else ""
    return "def case():\n" + head + body + "end\n"


def run_reduced(binary, sample, safetycrc, wanted):
    text = safety_text(sample, safetycrc, "reduced")
    sets = enforced(text)
    run = st.Run(binary, sample, text, prefix="vk_stops_e2e_")
    failed = []
    messages = None
    try:
        a_max = st.joint_accelerations(run.controller.conf)
        home = list(run.recorder.cycles[-1].q)
        messages = Messages()
        for name, body, turn, crosses, tool_speed in REDUCED_CASES:
            if wanted not in name:
                continue
            log_before = len(run.log())
            driver_before, exceptions_before = len(messages.driver), len(messages.exceptions)
            cycles = run.program(program_text(body, home), seconds=60)
            problems, fastest, fastest_tool = check_cycles(cycles, sets, a_max, tool_speed, False)
            last = cycles[-1]
            if max(abs(v) for v in last.qd) > 1e-9:
                problems.append("not at rest at the end: qd=%s" % last.qd)
            if last.runtime_state != st.PROGRAM_STOPPED:
                problems.append("the program is in state %d at the end" % last.runtime_state)
            if turn is not None and abs(last.q[0] - (home[0] + turn)) > 1e-6:
                problems.append("the base ends at %.6f, not at its target %.6f: the move did not run to its end" %
                                (last.q[0], home[0] + turn))
            if crosses and not any(c.safety_mode == SAFETY_REDUCED for c in cycles):
                problems.append("the tool never entered the reduced zone")
            bad = [line for line in run.log()[log_before:].splitlines() if UNHEALTHY.search(line)]
            if bad:
                problems.append("unhealthy lines in the log:\n    " + "\n    ".join(bad[:6]))
            time.sleep(0.2)  # the messages of the program's last cycles
            if messages.driver[driver_before:] or messages.exceptions[exceptions_before:]:
                problems.append("messages reached the client: %s %s" %
                                (messages.driver[driver_before:], messages.exceptions[exceptions_before:]))
            scaled = [c.speed_scaling for c in cycles if c.safety_mode == 1 and any(abs(v) > 1e-9 for v in c.qd)]
            print("%s: %d cycles; fastest joint in the reduced set %.4f rad/s%s; lowest scaling before the "
                  "plane %.3f" % (name, len(cycles), fastest,
                                  "; fastest tool there %.4f m/s" % fastest_tool if tool_speed else "",
                                  min(scaled) if scaled else float("nan")))
            if problems:
                failed.append(name)
                print("FAIL %s:\n  %s" % (name, "\n  ".join(problems[:15])))
    finally:
        if messages is not None:
            messages.close()
        status = run.finish()
    if status != 0:
        failed.append("the controller exited with %s on SIGTERM" % status)
    if not failed:
        run.remove()
    return failed


def run_stops(binary, sample, safetycrc, wanted):
    failed = []
    texts = {}
    orientation = {}
    for name, kind, body, code, near in STOP_CASES:
        if wanted not in name:
            continue
        if kind not in texts:
            if kind == ORIENTATION:
                orientation[kind] = ORIENTATION_LIMIT
            elif kind == START_AXIS:
                orientation[kind] = (start_axis(binary, sample), START_AXIS_ANGLE)
            texts[kind] = safety_text(sample, safetycrc, kind, orientation.get(kind))
        sets = enforced(texts[kind])
        # A controller of its own for each case: the protective stop must
        # not carry over.
        run = st.Run(binary, sample, texts[kind], prefix="vk_stops_e2e_")
        messages = None
        problems = []
        try:
            a_max = st.joint_accelerations(run.controller.conf)
            messages = Messages()
            cycles = run.program(program_text(body), seconds=60)
            problems, _, _ = check_cycles(cycles, sets, a_max, False, True)
            last = cycles[-1]
            if max(abs(v) for v in last.qd) > 1e-9:
                problems.append("not at rest at the end: qd=%s" % last.qd)
            if last.safety_mode != st.SAFETY_PROTECTIVE_STOP:
                problems.append("safety mode %d at the end, not a protective stop" % last.safety_mode)
            deadline = time.monotonic() + 10
            while tuple(code) not in [tuple(m) for m in messages.driver] and time.monotonic() < deadline:
                time.sleep(0.05)
            if tuple(code) not in [tuple(m) for m in messages.driver]:
                problems.append("the stop C%dA%d never reached the client (driver messages %s)" %
                                (code[0], code[1], messages.driver))
            worst = max((abs(b.qd[j] - a.qd[j]) for a, b in zip(cycles, cycles[1:]) for j in range(6)), default=0)
            held = ""
            if kind in orientation:
                # The enforced limit held in every cycle, and the stop not
                # raised too early: the tool ends near the limit.
                axis, angle = orientation[kind]
                limit = angle - ORIENTATION_TOLERANCE
                angles = [angle_between(tool_axis(c), axis) for c in cycles]
                if max(angles) > limit + 1e-6:
                    problems.append("the tool turned %.4f rad from the orientation axis, beyond the enforced "
                                    "%.4f" % (max(angles), limit))
                if near is not None and angles[-1] < limit - near:
                    problems.append("the tool stopped %.4f rad from the orientation axis: %.4f inside the "
                                    "enforced %.4f, more than %.2f" % (angles[-1], limit - angles[-1], limit, near))
                held = "; the tool ends %.4f rad from the axis (enforced limit %.4f)" % (angles[-1], limit)
            print("%s: %d cycles; largest speed step %.4f rad/s%s; messages %s" %
                  (name, len(cycles), worst, held, messages.driver))
        finally:
            if messages is not None:
                messages.close()
            status = run.finish()
        if status != 0:
            problems.append("the controller exited with %s on SIGTERM" % status)
        if problems:
            failed.append(name)
            print("FAIL %s:\n  %s" % (name, "\n  ".join(problems[:15])))
        else:
            run.remove()
    return failed


def main():
    if len(sys.argv) < 5:
        st.fail(__doc__)
    binary, sample, safetycrc, group = sys.argv[1:5]
    wanted = sys.argv[5] if len(sys.argv) > 5 else ""
    if group == "reduced":
        failed = run_reduced(binary, sample, safetycrc, wanted)
    elif group == "stops":
        failed = run_stops(binary, sample, safetycrc, wanted)
    else:
        st.fail("unknown group %r" % group)
    if failed:
        st.fail("%d case(s) failed: %s" % (len(failed), ", ".join(failed)))
    print("every cycle kept the active set's limits and the joints' a_max")


if __name__ == "__main__":
    main()
