#!/usr/bin/env python3
"""Motion builtins in the whole controller, checked cycle by cycle.

Each case starts `VkControl -r -s FILE` on a copy of the sample
configuration (run it in a network namespace of its own: the client ports
are fixed), records the 500 Hz real-time stream on port 30003 from the
start and checks every cycle against the exact bounds of the joints (T the
time between two samples, a_max and the jerk term J = 20 a_max per joint):

- a position step |dq - qd_prev T| <= a_max T^2 / 2 + J T^3 / 6, or, for a
  cycle that steps with its new speed, |dq - qd T| <= 1e-6 rad;
- a speed step |dqd| <= a_max T + J T^2 / 2;
- |qd| within the enforced joint speed limit (the lower of the joint's
  v_max and the normal-mode safety limit) plus 0.5 %;
- no protective stop, violation or fault, every value finite;

with a tolerance for rounding only. The program ends with the arm at rest
(at the case's target where it has one), no protective stop or fault in the
log, and the runtime Stopped.

The cases:
- tool poses streamed by servol and tracked by tracka at the start pose
  (its rotation vector 0.025 rad short of pi) and from poses just below and
  just above pi (the rotation vector flips there): the tool turns by what
  the program asks, no more, and no joint runs away; a servol stream sent
  as a program of its own from a pose whose rotation vector is 2.17 rad
  long; a rotational path offset that turns the tool across the flip;
- stopl after a speed move whose time ends inside a cycle: the cycle
  carries one cycle of motion, not one and a half;
- pathj whose first point lies 1 or 4 mrad from the commanded position:
  the path starts where the arm is, without a jump (4.6 mrad is refused);
- arguments that are not finite numbers and not targets (servol's t,
  servoc's v, speedl's t and speed, movej's and movec's r, a servoj target
  with an infinity): refused by the call with the argument's name and its
  value, before anything moves;
- an endless secondary program: the clients get the thread message with
  the secondary program's name (C218A1), not the main program's (C218A0);
- a, v, t and r of every motion builtin that are not finite (NaN, inf,
  -inf), many calls on one controller per shard: each refused by the call
  with the builtin, the argument and the value spelled one way, the arm
  standing still throughout.

usage: motion_builtins_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR [CASE_TEXT | non-finite | shard=K/N]
"""
import math
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import motion_stream as ms  # noqa: E402
from client_end_to_end import stop_controller, fail  # noqa: E402
from controller_process import connect  # noqa: E402
from move_arguments_end_to_end import folders, turn_between  # noqa: E402

STOPPED, RUNNING = 1, 2
PERIOD = 0.002
SECONDARY = 30002
PRIMARY = 30001
ROBOT_MESSAGE = 20
NAN = "0.0/0.0"
INF = "1.0/0.0"

UNHEALTHY = re.compile(r"Controller Fault|rotective stop|Assert failed|FATAL|Path sanity|"
                       r"Runtime is too much behind|C150|C152|C204")
ERROR_LINE = re.compile(r"^[0-9_:-]+ [0-9:]+ ERROR |ERROR   -")

# ---- the exact per-cycle checker ----------------------------------------------------

JERK_PER_ACCELERATION = 20.0  # J = 20 a_max (800 rad/s^3 at the sample's 40 rad/s^2)
NEW_SPEED_STEP = 1e-6
POSITION_ROUNDING = 1e-9
SPEED_ROUNDING = 1e-7
SPEED_MARGIN = 1.005


def enforced_speed_limits(conf):
    """Per joint the lower of the joint file's v_max and the normal-mode
    safety limit of "safety.conf"."""
    limits = ms.joint_limits(conf)
    text = open(os.path.join(conf, "safety.conf")).read()
    section = text[text.index("[NormalModeSafetyLimits]"):]
    m = re.search(r"^\s*maxJointSpeed\s*=\s*\[([^\]]*)\]", section, re.M)
    safety = [float(v) for v in m.group(1).split(",")]
    return [min(a, b) for a, b in zip(limits.v_max, safety)], limits.a_max


def exact_problems(samples, v_limit, a_max, max_problems=20):
    problems = []

    def report(text):
        if len(problems) < max_problems:
            problems.append(text)

    prev = None
    for k, s in enumerate(samples):
        where = "sample %d (t=%.3f)" % (k, s.timestamp)
        if s.safety_mode in ms.UNHEALTHY_SAFETY_MODES:
            report("%s: safety mode %d" % (where, s.safety_mode))
        if not all(math.isfinite(v) for v in s.q + s.qd):
            report("%s: not finite: q=%s qd=%s" % (where, s.q, s.qd))
            prev = None
            continue
        for j in range(6):
            if abs(s.qd[j]) > v_limit[j] * SPEED_MARGIN:
                report("%s: joint %d at %.6f rad/s, limit %.3f" % (where, j, s.qd[j], v_limit[j]))
        if prev is not None:
            n = round((s.timestamp - prev.timestamp) / PERIOD)
            if n <= 0:
                continue
            t = n * PERIOD
            for j in range(6):
                a = a_max[j]
                jerk = JERK_PER_ACCELERATION * a
                dq = s.q[j] - prev.q[j]
                dqd = s.qd[j] - prev.qd[j]
                speed_bound = a * t + jerk * t * t / 2
                if abs(dqd) > speed_bound + SPEED_ROUNDING:
                    report("%s: joint %d speed changed by %.6f rad/s in %d cycle(s), bound %.6f" %
                           (where, j, dqd, n, speed_bound))
                position_bound = a * t * t / 2 + jerk * t ** 3 / 6
                off_previous = abs(dq - prev.qd[j] * t)
                off_new = abs(dq - s.qd[j] * t)
                if off_previous > position_bound + POSITION_ROUNDING and \
                        off_new > NEW_SPEED_STEP + POSITION_ROUNDING:
                    report("%s: joint %d stepped %.7f rad at %.6f -> %.6f rad/s: %.3g rad beyond the previous "
                           "speed (bound %.3g), %.3g beyond the new one" %
                           (where, j, dq, prev.qd[j], s.qd[j], off_previous, position_bound, off_new))
        prev = s
    return problems


def rest_problems(samples, target_q=None, tolerance=1e-4):
    last = samples[-1]
    problems = []
    if max(abs(v) for v in last.qd) > 1e-9:
        problems.append("not at rest at the end: qd=%s" % ["%.6f" % v for v in last.qd])
    if target_q is not None:
        error = max(abs(a - b) for a, b in zip(last.q, target_q))
        if error > tolerance:
            problems.append("%.6f rad from the target at the end: q=%s, target %s" %
                            (error, ["%.6f" % v for v in last.q], ["%.6f" % v for v in target_q]))
    return problems


# ---- tool orientation -----------------------------------------------------------------

def rotation_vector_length(pose):
    return math.sqrt(sum(v * v for v in pose[3:6]))


def largest_turn_step(samples):
    """The largest turn of the commanded tool in one cycle, and where (a
    cycle missing from the recorded stream: the turn over the gap, per
    cycle)."""
    best, at = 0.0, 0
    for k in range(1, len(samples)):
        n = round((samples[k].timestamp - samples[k - 1].timestamp) / PERIOD)
        if n <= 0:
            continue
        turn = turn_between(samples[k - 1].target_tcp_pose[3:6], samples[k].target_tcp_pose[3:6]) / n
        if turn > best:
            best, at = turn, k
    return best, at


def distance(a, b):
    return math.sqrt(sum((x - y) ** 2 for x, y in zip(a[:3], b[:3])))


# ---- the programs --------------------------------------------------------------------

# Every program first gives the recorder time to connect to the stream.
HEAD = "  sleep(1.5)\n"

# A tool orientation whose rotation vector is `length` long about the axis
# of the start pose's rotation vector: the pose `pr` (the same position).
AXIS_POSE = """  p0 = get_target_tcp_pose()
  n = norm([p0[3], p0[4], p0[5]])
  pr = p0
  pr[3] = p0[3] / n * (%(length)s)
  pr[4] = p0[4] / n * (%(length)s)
  pr[5] = p0[5] / n * (%(length)s)
"""

# A servol stream of `count` calls of one cycle each: call i asks for the
# pose `start` with the i-th part of `step` added (turns about the start
# pose's rotation axis when `about_axis`, else about the tool's z axis,
# and a translation along base x); then `hold` calls at its end pose, and a
# stop.
SERVOL_STREAM = """  s0 = %(start)s
  n0 = norm([s0[3], s0[4], s0[5]])
  i = 0
  while i < %(count)d:
    i = i + 1
    g = s0
    g[0] = s0[0] + i * %(dx)r
    if %(about_axis)s:
      g[3] = s0[3] / n0 * (n0 + i * %(turn)r)
      g[4] = s0[4] / n0 * (n0 + i * %(turn)r)
      g[5] = s0[5] / n0 * (n0 + i * %(turn)r)
    else:
      g = pose_trans(s0, p[0, 0, 0, 0, 0, i * %(turn)r])
      g[0] = s0[0] + i * %(dx)r
    end
    servol(g, 0.002)
  end
  j = 0
  while j < %(hold)d:
    servol(g, 0.002)
    j = j + 1
  end
  stopj(4)
"""


def servol_stream(start="get_target_tcp_pose()", count=200, dx=0.0, turn=0.0, about_axis=False, hold=400):
    return SERVOL_STREAM % {"start": start, "count": count, "dx": dx, "turn": turn,
                            "about_axis": "True" if about_axis else "False", "hold": hold}


# tracka to the pose `goal` (the start pose moved by `dx` along base x and
# turned by `turn` about the start pose's rotation axis) in `t` seconds,
# then half a second more at it, and a stop.
TRACKA = """  s0 = get_target_tcp_pose()
  n0 = norm([s0[3], s0[4], s0[5]])
  goal = s0
  goal[0] = s0[0] + %(dx)r
  goal[3] = s0[3] / n0 * (n0 + %(turn)r)
  goal[4] = s0[4] / n0 * (n0 + %(turn)r)
  goal[5] = s0[5] / n0 * (n0 + %(turn)r)
  tracka(goal, %(t)r)
  tracka(goal, 0.5)
  stopj(4)
"""


def tracka_move(dx=0.0, turn=0.0, t=1.0):
    return TRACKA % {"dx": dx, "turn": turn, "t": t}


# Brings the tool to a rotation vector of `length` about the start pose's
# axis (a joint move to the inverse kinematics of that pose).
def to_axis_length(length):
    return AXIS_POSE % {"length": length} + "  movej(get_inverse_kin(pr), a=1.4, v=1.05)\n"


# The start pose's rotation vector is 3.1166 rad long: pi - 0.025. Beyond
# pi the controller gives the same orientation as a rotation vector about
# the opposite axis, pi - 0.002 long: a program that lengthens that vector
# turns the tool back across the flip (by -0.004 about the first axis).
BELOW_PI = "3.141592653589793 - 0.002"
ABOVE_PI = "3.141592653589793 + 0.002"

# Turns the base by 0.1 rad first (the refused calls leave the arm there).
Q1 = [0.1, 0, 0, 0, 0, 0]
TURN_FIRST = ("  q0 = get_target_joint_positions()\n  q1 = q0\n  q1[0] = q0[0] + 0.1\n"
              "  movej(q1, a=1.4, v=1.05)\n")

# pathj through three points from a first point `off` rad from the
# commanded position on joint 3.
PATHJ = """  c = get_target_joint_positions()
  a0 = c
  a0[3] = c[3] + %(off)r
  a1 = a0
  a1[0] = a0[0] + 0.2
  a2 = a1
  a2[1] = a1[1] + 0.1
  pathj([a0[0], a0[1], a0[2], a0[3], a0[4], a0[5], a1[0], a1[1], a1[2], a1[3], a1[4], a1[5],
         a2[0], a2[1], a2[2], a2[3], a2[4], a2[5]], [0.02], 1.0, 1.0)
"""

ENDLESS_SECONDARY = b"""sec endless_helper():
  n = 0
  while True:
    n = n + 1
  end
end
"""

# Each case: name -> dict with
#   programs: the program bodies; the first runs from the file (-s), each
#     further one is sent on the secondary port once the one before ended;
#   refusal: the runtime error text the log must show (a regular
#     expression), or None: the programs run to their end;
#   target: the joint offset of the end position from the start (Q1: the
#     base turned by 0.1 rad), or None (only at rest);
#   turn: (expected tool turn in rad from the first sample of the last
#     program's motion to the end, tolerance);
#   length: the rotation vector length the program first turns the tool to
#     about its rotation axis (the turn then counts from the start pose);
#   moved: the largest tool translation allowed (m), with the turn check;
#   step: the largest tool turn between two cycles (rad).
CASES = {
    # ---- tool poses and the rotation-vector flip ----
    "servol turns the tool from the start pose": dict(
        programs=[HEAD + servol_stream(turn=5e-5)], turn=(0.01, 1e-4), moved=1e-4, step=1e-4),
    "servol moves the tool without turning it from the start pose": dict(
        programs=[HEAD + servol_stream(dx=0.0002)], turn=(0.0, 1e-4), moved=0.0401, step=1e-4),
    "servol turns the tool across the flip from just below pi": dict(
        programs=[HEAD + to_axis_length(BELOW_PI) + servol_stream(turn=5e-5, count=80, about_axis=True)],
        length=math.pi - 0.002, turn=(0.004, 1e-4), moved=1e-4, step=5e-4),
    "servol turns the tool across the flip from just above pi": dict(
        programs=[HEAD + to_axis_length(ABOVE_PI) + servol_stream(turn=5e-5, count=80, about_axis=True)],
        length=math.pi + 0.002, turn=(-0.004, 1e-4), moved=1e-4, step=5e-4),
    "servol stream as a program of its own from a rotation vector of 2.17 rad": dict(
        programs=[HEAD + to_axis_length("2.17"), "  sleep(0.2)\n" + servol_stream(turn=5e-5)],
        turn=(0.01, 1e-4), moved=1e-4, step=1e-4, check_length=2.17),
    "tracka moves the tool from the start pose": dict(
        programs=[HEAD + tracka_move(dx=0.05)], turn=(0.0, 1e-4), moved=0.0501, step=1e-4),
    "tracka turns the tool from the start pose": dict(
        programs=[HEAD + tracka_move(turn=0.01)], turn=(0.01, 1e-4), moved=1e-4, step=1e-4),
    "tracka turns the tool across the flip from just below pi": dict(
        programs=[HEAD + to_axis_length(BELOW_PI) + tracka_move(turn=0.004)],
        length=math.pi - 0.002, turn=(0.004, 1e-4), moved=1e-4, step=5e-4),
    "tracka turns the tool across the flip from just above pi": dict(
        programs=[HEAD + to_axis_length(ABOVE_PI) + tracka_move(turn=0.004)],
        length=math.pi + 0.002, turn=(-0.004, 1e-4), moved=1e-4, step=5e-4),
    "a rotational path offset turns the tool across the flip": dict(
        programs=[HEAD + AXIS_POSE % {"length": "n"} + "  path_offset_enable()\n"
                  "  path_offset_set_alpha_filter(0.002)\n"
                  "  path_offset_set([0, 0, 0, p0[3] / n * 0.03, p0[4] / n * 0.03, p0[5] / n * 0.03], 1)\n"
                  "  sleep(6.0)\n  path_offset_disable()\n  sleep(0.2)\n"],
        turn=None, offset_turn=(0.03, 1e-4)),
    # ---- stopl after a speed move that ends inside a cycle ----
    "stopl after a speedl that ends inside a cycle": dict(
        programs=[HEAD + "  speedl([0.1, 0, 0, 0, 0, 0], a=1.0, t=0.3011)\n  stopl(1.0)\n"]),
    "stopl after a speedj that ends inside a cycle": dict(
        programs=[HEAD + "  speedj([0.5, 0, 0, 0, 0, 0], a=4, t=0.6005)\n  stopl(1.0)\n"]),
    # ---- pathj's first point near the commanded position ----
    "pathj from a first point 1 mrad off": dict(programs=[HEAD + PATHJ % {"off": 0.001}],
                                                target=[0.2, 0.1, 0, 0.001, 0, 0]),
    "pathj from a first point 4 mrad off": dict(programs=[HEAD + PATHJ % {"off": 0.004}],
                                                target=[0.2, 0.1, 0, 0.004, 0, 0]),
    "pathj from a first point 4.6 mrad off is refused": dict(
        programs=[HEAD + PATHJ % {"off": 0.0046}],
        refusal=r"Function 'pathj' argument 'P\[0\]' has invalid value \('joint 3 is 0\.0046"),
    # ---- arguments that are not finite ----
    "servol with a time that is not a number": dict(
        programs=[HEAD + TURN_FIRST + "  servol(get_target_tcp_pose(), %s)\n" % NAN],
        refusal=r"Function 'servol' argument 't' has invalid value \('-?nan'\)", target=Q1),
    "servoc with a speed that is not a number": dict(
        programs=[HEAD + TURN_FIRST + "  p = get_target_tcp_pose()\n  p[2] = p[2] + 0.01\n"
                  "  servoc(p, v=%s)\n" % NAN],
        refusal=r"Function 'servoc' argument 'v' has invalid value \('-?nan'\)", target=Q1),
    "speedl with a time that is not a number": dict(
        programs=[HEAD + TURN_FIRST + "  speedl([0.05, 0, 0, 0, 0, 0], a=1.0, t=%s)\n" % NAN],
        refusal=r"Function 'speedl' argument 't' has invalid value \('-?nan'\)", target=Q1),
    "speedl with a speed that is not a number": dict(
        programs=[HEAD + TURN_FIRST + "  speedl([%s, 0, 0, 0, 0, 0], a=1.0, t=0.5)\n" % NAN],
        refusal=r"Function 'speedl' argument 'xd' has invalid value \('\[-?nan, 0, 0, 0, 0, 0\]'\)",
        target=Q1),
    "movej with a blend radius that is not a number": dict(
        programs=[HEAD + TURN_FIRST + "  q2 = q1\n  q2[0] = q1[0] + 0.1\n  movej(q2, a=1.4, v=1.05, r=%s)\n" % NAN],
        refusal=r"Function 'movej' argument 'r' has invalid value \('-?nan'\)", target=Q1),
    "movec with a blend radius that is not a number": dict(
        programs=[HEAD + TURN_FIRST + "  p = get_target_tcp_pose()\n  via = p\n  via[0] = p[0] + 0.05\n"
                  "  via[1] = p[1] + 0.05\n  e = p\n  e[0] = p[0] + 0.1\n  movec(via, e, a=1.2, v=0.25, r=%s)\n"
                  % NAN],
        refusal=r"Function 'movec' argument 'r' has invalid value \('-?nan'\)", target=Q1),
    "servoj to a target with an infinity": dict(
        programs=[HEAD + TURN_FIRST + "  q = q1\n  q[2] = %s\n  servoj(q, t=0.1)\n" % INF],
        refusal=r"Function 'servoj' argument 'q' has invalid value \('\[[^\]]*\binf\b[^\]]*\]'\)",
        target=Q1),
    # ---- the step-limit message of a secondary program ----
    "an endless secondary program is named in the thread message": dict(
        programs=[HEAD + "  sleep(4.0)\n"], secondary=ENDLESS_SECONDARY),
}


# ---- arguments that are not finite, many calls on one controller -------------------
#
# (builtin, argument, value as the error names it, the call). Each call is a
# program of its own, sent after the one before has stopped; the arm stands
# still from the program's start to its end, and the log gets the refusal
# with the builtin, the argument and the value, spelled "nan" (whatever the
# sign of the NaN), "inf" or "-inf".
MINUS_INF = "-1.0/0.0"
NON_FINITE_HEAD = ("  q = get_target_joint_positions()\n  q[0] = q[0] + 0.1\n"
                   "  p = get_target_tcp_pose()\n  p[0] = p[0] + 0.01\n  e = p\n  e[1] = e[1] + 0.01\n")
NON_FINITE = [
    ("movej", "t", "nan", "movej(q, t=%s)" % NAN),
    ("movej", "a", "inf", "movej(q, a=%s, v=1.05)" % INF),
    ("movej", "v", "-inf", "movej(q, a=1.4, v=%s)" % MINUS_INF),
    ("movel", "v", "inf", "movel(p, v=%s)" % INF),
    ("movel", "a", "nan", "movel(p, a=%s, v=0.25)" % NAN),
    ("movel", "t", "-inf", "movel(p, t=%s)" % MINUS_INF),
    ("movep", "a", "nan", "movep(p, a=%s)" % NAN),
    ("movep", "v", "inf", "movep(p, a=1.2, v=%s)" % INF),
    ("movec", "a", "inf", "movec(p, e, a=%s, v=0.25)" % INF),
    ("movec", "v", "nan", "movec(p, e, a=1.2, v=%s)" % NAN),
    ("optimovej", "r", "inf", "optimovej(q, r=%s)" % INF),
    ("optimovel", "r", "nan", "optimovel(p, r=%s)" % NAN),
    ("servoj", "t", "inf", "servoj(q, t=%s)" % INF),
    ("servoj", "a", "nan", "servoj(q, a=%s, v=1.0, t=0.1)" % NAN),
    ("servoc", "a", "nan", "servoc(p, a=%s)" % NAN),
    ("servol", "t", "-inf", "servol(p, %s)" % MINUS_INF),
    ("speedj", "a", "nan", "speedj([0.1, 0, 0, 0, 0, 0], a=%s, t=0.5)" % NAN),
    ("speedj", "a", "-inf", "speedj([0.1, 0, 0, 0, 0, 0], a=%s, t=0.5)" % MINUS_INF),
    ("speedj", "t", "inf", "speedj([0.1, 0, 0, 0, 0, 0], a=1.0, t=%s)" % INF),
    ("speedl", "aRot", "inf", "speedl([0.05, 0, 0, 0, 0, 0], a=1.0, t=0.5, aRot=%s)" % INF),
    ("speedl", "t", "-inf", "speedl([0.05, 0, 0, 0, 0, 0], a=1.0, t=%s)" % MINUS_INF),
    ("stopj", "a", "nan", "stopj(%s)" % NAN),
    ("stopj", "a", "inf", "stopj(%s)" % INF),
    ("stopl", "a", "nan", "stopl(%s)" % NAN),
    ("stopl", "a", "-inf", "stopl(%s)" % MINUS_INF),
    ("tracka", "t", "nan", "tracka(p, %s)" % NAN),
]


def run_non_finite(binary, sample, rows):
    """The rows on one controller: (passed, failed) counts."""
    work = tempfile.mkdtemp(prefix="vk_motion_builtins_nonfinite_e2e_")
    conf, env = folders(sample, work)
    script = os.path.join(work, "case.script")
    with open(script, "w") as f:
        f.write("def first():\n  sleep(0.5)\nend\n")
    log_path = os.path.join(work, "vk.log")
    log = open(log_path, "w")
    controller = subprocess.Popen([binary, "-r", "-u", conf, "-s", script], stdout=log,
                                  stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)
    failures = []
    failed_rows = set()
    sockets = []

    def log_text():
        return open(log_path, errors="replace").read()

    try:
        recorder = ms.Recorder().start()
        if recorder.wait(lambda s: s.runtime_state == RUNNING, 60, since=0) is None:
            fail("non-finite arguments: the first program never ran (%s)" % recorder.error)
        if recorder.wait(lambda s: s.runtime_state == STOPPED, 60, since=recorder.count()) is None:
            fail("non-finite arguments: the first program did not end")
        for k, (builtin, argument, value, call) in enumerate(rows):
            label = "%s %s=%s" % (builtin, argument, value)
            before = len(failures)
            log_at = len(log_text())
            at = recorder.count()
            sockets.append(send_program(("def nonfinite%d():\n" % k + NON_FINITE_HEAD + "  " + call +
                                         "\nend\n").encode()))
            # A refused call ends its program within a cycle or two, which
            # the stream may not show as running: the refusal in the log
            # shows that it ran, and a later cycle that it stopped.
            expected = "Function '%s' argument '%s' has invalid value ('%s')" % (builtin, argument, value)
            deadline = time.monotonic() + 30
            while expected not in log_text()[log_at:] and "Runtime error" not in log_text()[log_at:] \
                    and time.monotonic() < deadline:
                recorder.wait(lambda s: False, 0.05, since=recorder.count())
            if "Runtime error" not in log_text()[log_at:]:
                failures.append("%s: the program never ran (no runtime error)" % label)
                failed_rows.add(k)
                continue
            if recorder.wait(lambda s: s.runtime_state == STOPPED, 30, since=recorder.count()) is None:
                failures.append("%s: the program did not stop" % label)
                failed_rows.add(k)
                continue
            begin = at + 1
            part = recorder.samples()[begin - 1:]
            errors = [line for line in log_text()[log_at:].splitlines() if "Runtime error" in line]
            if not any(expected in line for line in errors):
                failures.append("%s: no runtime error %r; runtime errors: %s" % (label, expected, errors[:3]))
            moved = max(abs(s.q[j] - part[0].q[j]) for s in part for j in range(6))
            fastest = max(abs(v) for s in part for v in s.qd)
            if moved > 0.0 or fastest > 0.0:
                failures.append("%s: the arm moved (by %.3g rad, at up to %.3g rad/s)" % (label, moved, fastest))
            if any(s.safety_mode in ms.UNHEALTHY_SAFETY_MODES for s in part):
                failures.append("%s: an unhealthy safety mode" % label)
            if len(failures) > before:
                failed_rows.add(k)
        samples = recorder.stop()
        if recorder.error:
            fail("non-finite arguments: %s" % recorder.error)
        if controller.poll() is not None:
            fail("non-finite arguments: the controller ended by itself (status %s)" % controller.returncode)
    finally:
        for s in sockets:
            s.close()
        status = stop_controller(controller)
        log.close()
    text = log_text()
    if status != 0:
        failures.append("the controller exited with %s on SIGTERM" % status)
    unhealthy = [line for line in text.splitlines()
                 if (UNHEALTHY.search(line) or ERROR_LINE.search(line)) and "Runtime error" not in line]
    if unhealthy:
        failures.append("unhealthy lines in the log: %s" % unhealthy[:8])
    if failures:
        print("FAIL: non-finite arguments:\n  %s" % "\n  ".join(failures))
        print(text[-2500:])
        failed = max(len(failed_rows), 1)
        return len(rows) - failed, failed
    print("ok: %d calls with arguments that are not finite (%d samples, one controller)" % (len(rows), len(samples)))
    shutil.rmtree(work, ignore_errors=True)
    return len(rows), 0


def send_program(text):
    sock = connect(SECONDARY, 10)
    if sock is None:
        fail("the secondary port never accepted a connection")
    sock.sendall(text)
    return sock


class Messages:
    """The robot messages of the primary port, read in a thread."""

    def __init__(self):
        import threading
        self.sock = connect(PRIMARY, 30)
        if self.sock is None:
            fail("the primary port never accepted a connection")
        self.sock.settimeout(1.0)
        self.messages = []
        self.stopped = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        buffer = b""
        while not self.stopped:
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            if not chunk:
                return
            buffer += chunk
            while len(buffer) >= 5:
                length, kind = struct.unpack_from(">iB", buffer, 0)
                if len(buffer) < length:
                    break
                if kind == ROBOT_MESSAGE:
                    self.messages.append(buffer[5:length])
                buffer = buffer[length:]

    def error_codes(self):
        """(code, sub-code, text argument) of the error-code messages."""
        found = []
        for body in list(self.messages):
            if len(body) < 10 + 16:
                continue
            code, sub, level, argument_type = struct.unpack_from(">IIii", body, 10)
            text = b""
            if argument_type > 4 and len(body) >= 28:
                (n,) = struct.unpack_from(">H", body, 26)
                text = bytes(body[28:28 + n])
            found.append((code, sub, text))
        return found

    def stop(self):
        self.stopped = True
        try:
            self.sock.close()
        except OSError:
            pass


def run_case(binary, sample, name, case):
    programs = case["programs"]
    work = tempfile.mkdtemp(prefix="vk_motion_builtins_e2e_")
    conf, env = folders(sample, work)
    v_limit, a_max = enforced_speed_limits(conf)
    script = os.path.join(work, "case.script")
    with open(script, "w") as f:
        f.write("def case():\n" + programs[0] + "end\n")
    log_path = os.path.join(work, "vk.log")
    log = open(log_path, "w")
    controller = subprocess.Popen([binary, "-r", "-u", conf, "-s", script], stdout=log,
                                  stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)
    problems = []
    sockets = []
    messages = None
    last_program_start = 0
    try:
        recorder = ms.Recorder().start()
        if case.get("secondary") is not None:
            messages = Messages()
        if recorder.wait(lambda s: s.runtime_state == RUNNING, 60, since=0) is None:
            fail("%s: the program never ran (%s)" % (name, recorder.error))
        if case.get("secondary") is not None:
            sockets.append(send_program(case["secondary"]))
        if recorder.wait(lambda s: s.runtime_state == STOPPED, 60, since=recorder.count()) is None:
            fail("%s: the program did not end within 60 s" % name)
        for k, body in enumerate(programs[1:]):
            at = recorder.count()
            sockets.append(send_program(("def next%d():\n" % k + body + "end\n").encode()))
            started = recorder.wait(lambda s: s.runtime_state == RUNNING, 30, since=at)
            if started is None:
                fail("%s: program %d never ran" % (name, k + 2))
            last_program_start = recorder.samples().index(started)
            if recorder.wait(lambda s: s.runtime_state == STOPPED, 60, since=recorder.count()) is None:
                fail("%s: program %d did not end within 60 s" % (name, k + 2))
        recorder.wait(lambda s: False, 0.25, since=recorder.count())
        samples = recorder.stop()
        if recorder.error:
            fail("%s: %s" % (name, recorder.error))
        if controller.poll() is not None:
            fail("%s: the controller ended by itself (status %s)" % (name, controller.returncode))
    finally:
        for s in sockets:
            s.close()
        if messages is not None:
            messages.stop()
        status = stop_controller(controller)
        log.close()
    text = open(log_path, errors="replace").read()
    if status != 0:
        print(text[-4000:])
        fail("%s: the controller exited with %s on SIGTERM" % (name, status))

    runtime_errors = [line for line in text.splitlines() if "Runtime error" in line]
    refusal = case.get("refusal")
    if refusal is None:
        if runtime_errors:
            problems.append("runtime errors: %s" % runtime_errors[:5])
    elif not any(re.search(refusal, line) for line in runtime_errors):
        problems.append("no runtime error matching %r; runtime errors: %s" % (refusal, runtime_errors[:5]))
    unhealthy = [line for line in text.splitlines()
                 if (UNHEALTHY.search(line) or ERROR_LINE.search(line)) and "Runtime error" not in line
                 and "used a lot of time" not in line and "still running after" not in line]
    if unhealthy:
        problems.append("unhealthy lines in the log: %s" % unhealthy[:8])

    first = next(i for i, s in enumerate(samples) if s.runtime_state == RUNNING)
    moving = samples[first:]
    problems += exact_problems(moving, v_limit, a_max)
    offset = case.get("target")
    target = None if offset is None else [a + b for a, b in zip(moving[0].q, offset)]
    problems += rest_problems(moving, target)
    if moving[-1].runtime_state != STOPPED:
        problems.append("runtime state %d at the end" % moving[-1].runtime_state)

    if case.get("turn") is not None:
        # The tool's turn over the last program's stream: from where the
        # stream starts (after the move that brings the tool to its start
        # pose, when the case has one) to the end.
        part = samples[last_program_start:] if last_program_start else moving
        start = part[0]
        expected, tolerance = case["turn"]
        if case.get("length") is not None:
            # A joint move first turns the tool about its rotation axis to
            # a rotation vector of that length, and the stream goes on from
            # there without a stop: the turn counts from the start pose.
            expected = abs(case["length"] - rotation_vector_length(start.target_tcp_pose) + expected)
        end = part[-1]
        turned = turn_between(start.target_tcp_pose[3:6], end.target_tcp_pose[3:6])
        moved = distance(start.target_tcp_pose, end.target_tcp_pose)
        if abs(turned - expected) > tolerance:
            problems.append("the tool turned by %.6f rad, asked %.6f" % (turned, expected))
        if moved > case["moved"]:
            problems.append("the tool moved by %.4f m, at most %.4f asked" % (moved, case["moved"]))
        step, at = largest_turn_step(part)
        if step > case["step"]:
            problems.append("the tool turned by %.6f rad in one cycle (sample %d)" % (step, at))
        if case.get("check_length") is not None:
            length = rotation_vector_length(start.target_tcp_pose)
            if abs(length - case["check_length"]) > 0.02:
                problems.append("the stream started at a rotation vector of %.4f rad, not %.2f" %
                                (length, case["check_length"]))
        print("  %s: tool turned %.6f rad, moved %.5f m, largest step %.2e rad, |r| %.4f -> %.4f" %
              (name, turned, moved, step, rotation_vector_length(start.target_tcp_pose),
               rotation_vector_length(end.target_tcp_pose)))
    if case.get("offset_turn") is not None:
        expected, tolerance = case["offset_turn"]
        # While the offset is applied the tool is turned by the offset; the
        # most it turned from the start pose.
        turned = max(turn_between(moving[0].target_tcp_pose[3:6], s.target_tcp_pose[3:6]) for s in moving)
        if abs(turned - expected) > tolerance:
            problems.append("the offset turned the tool by %.6f rad at most, asked %.6f" % (turned, expected))
        step, at = largest_turn_step(moving)
        if step > 2e-4:
            problems.append("the tool turned by %.6f rad in one cycle (sample %d)" % (step, at))
        print("  %s: the offset turned the tool by %.6f rad at most, |r| %.4f at the start" %
              (name, turned, rotation_vector_length(moving[0].target_tcp_pose)))
    if case.get("secondary") is not None:
        codes = [c for c in messages.error_codes() if c[0] == 218]
        if (218, 1, b"endless_helper") not in codes:
            problems.append("no thread message C218A1 naming the secondary program; got %s" % codes)
        if any(c[1] == 0 for c in codes):
            problems.append("the main program's thread message C218A0 for a secondary program")
    if problems:
        print("FAIL: %s:\n  %s" % (name, "\n  ".join(problems)))
        print(text[-2500:])
        return False
    print("ok: %s (%d samples)" % (name, len(samples)))
    shutil.rmtree(work, ignore_errors=True)
    return True


def main():
    if len(sys.argv) not in (3, 4):
        fail(__doc__)
    binary, sample = sys.argv[1], sys.argv[2]
    only = sys.argv[3] if len(sys.argv) == 4 else ""
    names = list(CASES)
    if only.startswith("shard="):
        k, n = (int(x) for x in only[len("shard="):].split("/"))
        chosen = [name for i, name in enumerate(names) if i % n == k]
        rows = [row for i, row in enumerate(NON_FINITE) if i % n == k]
    else:
        chosen = [name for name in names if only in name]
        rows = [row for row in NON_FINITE if only and only in "%s %s=%s" % row[:3]] \
            if only != "non-finite" else NON_FINITE
    if not chosen and not rows:
        fail("no case chosen by %r" % only)
    started = time.monotonic()
    results = [run_case(binary, sample, name, CASES[name]) for name in chosen]
    failed = results.count(False)
    total = len(results)
    if rows:
        passed_rows, failed_rows = run_non_finite(binary, sample, rows)
        total += passed_rows + failed_rows
        failed += failed_rows
    print("%d cases in %.1f s" % (total, time.monotonic() - started))
    print("%d passed, %d failed" % (total - failed, failed))
    if failed:
        raise SystemExit(1)


if __name__ == "__main__":
    main()
