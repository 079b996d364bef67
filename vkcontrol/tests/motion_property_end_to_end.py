#!/usr/bin/env python3
"""Generated motion programs with events at random moments, every cycle of
the real-time stream held to the exact bounds of the active limit set.

Each shard starts one `VkControl -r` on a copy of the sample configuration
(run it in a network namespace of its own: the client ports are fixed),
draws programs from its seed and sends them on the secondary port (30002),
one after the other, each followed by a program that brings the arm home.
A program is one move of any kind the motion builtins offer (movej, movel,
movep, movec, pathj, servoj, servoc, servol, speedj, speedl, tracka,
optimovej, a blended pair, pathj or movep started from the motion of a
speed or servo move, a blended stream of 40 servoc calls (r 0.002 or 0.01,
v 0.2-1.0) whose end the arm brakes from by itself, or a move replaced by a
servol stream and stopl while the slider rises from 0.1-0.6 to 1 in steps),
with its speeds, accelerations and sizes
drawn from the whole range users send, and an event at a random moment of
its motion: a pause and a resume, "stop program", a speed slider change to
a value in [0.1, 1], a program that replaces it. The "zones" shards run on
a safety set-up of their own (made at test time, its checksum from
safetycrc): a reduced-mode trigger plane that a base turn or a line
crosses, and a tool orientation limit; their programs also drive the tool
towards the orientation limit, the floor plane and out of reach. The
"power" shard runs on the sample set-up with the normal-mode maxPower
lowered to 2-40 W (drawn from its seed; checksum from safetycrc): there the
servol hand-over runs at the scale the limit lets rise. After
each seed's programs come programs whose event meets another rule (from a
generator of their own, so that the seed's programs stay those it always
drew): a pause raised during Resuming, a resume, stop or slider change
during Pausing, a stop or slider change during Resuming, a pause or slider
change during Stopping, each at a random moment of that state read from the
stream; on the zones set-up half of them run into a position limit.

Every recorded cycle is checked, with the limit set the stream's safety
mode shows as active (normal or reduced; in a protective stop the set
before it), against:
- the joint speed |qd| and the speed of the position step |dq| / T, each
  within the enforced joint speed limit (maxJointSpeed less its 0.2 rad/s
  tolerance);
- the speed step |dqd| within a_max T plus one cycle of jerk, and the
  position step within what the speeds allow (motion_stream's checker:
  a position that runs ahead of its speed, or is held under a speed, fails);
- the speed of each tool sphere's centre (from the stream's target tool
  speed, the flange's motion carried to the sphere) within the enforced
  tool speed limit, the
  elbow's speed within the enforced elbow speed limit, the stream's
  momentum within the enforced momentum limit;
with a slack for rounding only. A protective stop must reach the primary
client as an error-code message, and a program that ends before its last
statement without an event that ends it must have told the clients why
(a runtime exception or an error-code message).

usage: motion_property_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR SAFETYCRC shard=K/N

The fixed seeds run as N shards; VK_MOTION_PROPERTY_SEEDS=M runs M more
seeds in each shard (seed K + N * i for i = 1..M).
"""
import math
import os
import random
import re
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller_process as cp  # noqa: E402
import motion_stream as ms  # noqa: E402
import safety_stream as st  # noqa: E402
import held_program_end_to_end as held  # noqa: E402

PERIOD = ms.PERIOD
STOPPING, STOPPED, RUNNING, PAUSING, PAUSED = 0, 1, 2, 3, 4
SAFETY_NORMAL, SAFETY_REDUCED, SAFETY_PROTECTIVE_STOP = 1, 2, 3
ROBOT_MESSAGE = 20
TEXT_MESSAGE, DRIVER_MESSAGE, RUNTIME_EXCEPTION = 0, 6, 10

# The tolerances the controller takes off the configured limits before it
# enforces them.
JOINT_SPEED_TOLERANCE = 0.2
ELBOW_SPEED_TOLERANCE = 0.1
MOMENTUM_TOLERANCE_FACTOR, MOMENTUM_TOLERANCE_OFFSET = 0.05, 2.0
ORIENTATION_TOLERANCE = 0.0523598776
# Rounding only (the position limits: the stream's tool pose against the
# safety model's, which the checks run on).
ORIENTATION_ROUNDING = 1e-4  # rad
PLANE_ROUNDING = 1e-4        # m
SPEED_ROUNDING = 1e-7      # rad/s
POSITION_ROUNDING = 1e-9   # rad
CARTESIAN_ROUNDING = 1e-6  # m/s
MOMENTUM_ROUNDING = 1e-6   # kg m/s

SHARDS = [("plain", 1), ("plain", 2), ("zones", 3), ("zones", 4), ("power", 5)]
# Programs a shard draws; the shard also ends once this much time is used.
PROGRAMS_PER_SEED = 36
# Programs per seed whose event meets another rule: a pause, resume, stop or
# slider change raised during a state of pause and resume or during a stop
# (drawn from a generator of their own, after the seed's programs).
MEETINGS_PER_SEED = 6
RESUMING = 5
SHARD_SECONDS = 110.0

# The target codes of the stops that brake the joints in joint space, each
# joint slowing on its own speed (stopj, the program's braking): no joint
# speeds up in them.
JOINT_STOP_CODES = (21, 13)

UNHEALTHY = re.compile(r"FATAL|Path sanity|SanityErrorArgument|Runtime is too much behind|Assert failed|"
                       r"Controller Fault")


def tool_speed_limit(configured):
    """The enforced tool speed limit of a configured maxTcpSpeed."""
    return configured - min(max((configured - 0.25) * 0.15 + 0.06, 0.06), 0.15)


class LimitSet:
    def __init__(self, text, section, spheres):
        joint = st.safety_value(text, section, "maxJointSpeed")
        self.joint = [v - JOINT_SPEED_TOLERANCE for v in joint]
        self.tool = tool_speed_limit(st.safety_value(text, section, "maxTcpSpeed"))
        self.elbow = st.safety_value(text, section, "maxElbowSpeed") - ELBOW_SPEED_TOLERANCE
        m = st.safety_value(text, section, "maxMomentum")
        self.momentum = m - MOMENTUM_TOLERANCE_FACTOR * m - MOMENTUM_TOLERANCE_OFFSET
        self.spheres = spheres
        # The position limits the stops hold: the tool orientation cone (its
        # axis and enforced angle; none at pi or more) and the planes that
        # restrict the tool spheres (normal, offset; the configured plane,
        # 1 mm outside the enforced one).
        self.orientation_axis = st.safety_value(text, section, "tcpOrientationVector")
        angle = st.safety_value(text, section, "maximumTcpOrientationDeviation")
        self.orientation = angle - ORIENTATION_TOLERANCE if angle < math.pi else None
        self.planes = []
        for i in range(8):
            v = st.safety_value(text, section, "plane%d" % i)
            if any(v[:3]) and (len(v) < 6 or v[5] != 0):
                self.planes.append((v[:3], v[3]))


def limit_sets(text, joint_v_max):
    spheres = []
    m = re.search(r"^\s*toolSpheres\s*=\s*\[(.*)\]\s*$", text, re.M)
    if m:
        for sphere in re.findall(r"\[([^\[\]]*)\]", m.group(1)):
            values = [float(x) for x in sphere.split(",")]
            if len(values) >= 5 and values[4] != 0:
                spheres.append(values[:4])
    sets = {SAFETY_NORMAL: LimitSet(text, "NormalModeSafetyLimits", spheres),
            SAFETY_REDUCED: LimitSet(text, "ReducedModeSafetyLimits", spheres)}
    for s in sets.values():
        s.joint = [min(a, b) for a, b in zip(s.joint, joint_v_max)]
    return sets


# ---- the safety set-ups ---------------------------------------------------------------

def zones_conf(sample, safetycrc):
    """The sample's safety set-up with a reduced-mode trigger plane that a base
    turn of 3 rad from home crosses, and a tool orientation limit of 0.5 rad
    about the tool pointing down."""
    text = open(os.path.join(sample, "safety.conf")).read()
    text = st.set_value(text, "ReducedModeTriggerPlanes", "plane0", "[-1, 0, 0, 0.2, 0, 1]")
    text = st.set_value(text, "NormalModeSafetyLimits", "tcpOrientationVector", "[0, 0, -1]")
    text = st.set_value(text, "NormalModeSafetyLimits", "maximumTcpOrientationDeviation", "0.5")
    return st.with_checksum(text, sample, safetycrc)


# The power limits of the "power" shards (W), drawn from a seed of their
# own: the seed's programs stay those it draws on the other set-ups.
LOW_POWER = (2.0, 40.0)


def low_power(seed):
    return random.Random(seed * 7919 + 11).uniform(*LOW_POWER)


def power_conf(sample, safetycrc, watts):
    """The sample's safety set-up with the normal-mode maxPower lowered."""
    text = open(os.path.join(sample, "safety.conf")).read()
    text = st.set_value(text, "NormalModeSafetyLimits", "maxPower", "%.4f" % watts)
    return st.with_checksum(text, sample, safetycrc)


# ---- the programs ---------------------------------------------------------------------

def fmt(values):
    return "[" + ", ".join("%.6f" % v for v in values) + "]"


class Generator:
    """Draws program bodies from a seed. Targets are offsets from the
    commanded position at the program's start (the arm starts each program
    at home)."""

    def __init__(self, rng, zones):
        self.r = rng
        self.zones = zones
        # The servol stream (and its slider) of a servol_handoff program.
        self.handoff = None

    def u(self, lo, hi):
        return self.r.uniform(lo, hi)

    def joint_offsets(self, size=1.2, joints=None):
        q = [0.0] * 6
        for j in self.r.sample(range(6), joints or self.r.randint(1, 3)):
            q[j] = self.u(-size, size)
        return q

    def joint_target(self, offsets):
        return "[h[0] + %.6f, h[1] + %.6f, h[2] + %.6f, h[3] + %.6f, h[4] + %.6f, h[5] + %.6f]" % tuple(offsets)

    def pose_target(self, reach=0.2, turn=0.3):
        d = [self.u(-reach, reach) for _ in range(3)]
        w = [self.u(-turn, turn) for _ in range(3)] if self.r.random() < 0.5 else [0.0, 0.0, 0.0]
        return "pose_trans(p[p0[0] + %.6f, p0[1] + %.6f, p0[2] + %.6f, p0[3], p0[4], p0[5]], " \
               "p[0, 0, 0, %.6f, %.6f, %.6f])" % tuple(d + w)

    def speed_args(self, joint):
        if joint:
            return "a=%.4f, v=%.4f" % (self.u(0.5, 40.0), self.u(0.2, 3.4))
        return "a=%.4f, v=%.4f" % (self.u(0.3, 4.0), self.u(0.02, 1.6))

    # Each kind gives a body (statements after h and p0 are set).
    def movej(self):
        return "  movej(%s, %s)\n" % (self.joint_target(self.joint_offsets()), self.speed_args(True))

    def movel(self):
        return "  movel(%s, %s)\n" % (self.pose_target(), self.speed_args(False))

    def movep(self):
        first = "  movep(%s, %s, r=%.4f)\n" % (self.pose_target(0.12, 0.1), self.speed_args(False), self.u(0, 0.03))
        return first + "  movep(%s, %s)\n" % (self.pose_target(0.12, 0.1), self.speed_args(False))

    def movec(self):
        sx, sy = self.u(0.03, 0.12), self.u(0.03, 0.12)
        return ("  via = p[p0[0] + %.6f, p0[1] + %.6f, p0[2], p0[3], p0[4], p0[5]]\n"
                "  to = p[p0[0] + %.6f, p0[1], p0[2] + %.6f, p0[3], p0[4], p0[5]]\n"
                "  movec(via, to, %s, r=0, mode=%d)\n" %
                (sx, sy, 2 * sx, self.u(-0.05, 0.05), self.speed_args(False), self.r.randint(0, 1)))

    def pathj(self):
        points = []
        at = [0.0] * 6
        for _ in range(self.r.randint(2, 4)):
            step = self.joint_offsets(0.5)
            at = [a + b for a, b in zip(at, step)]
            points.append(list(at))
        flat = ", ".join("h[%d] + %.6f" % (j, p[j]) for p in points for j in range(6))
        beta = ", ".join("%.4f" % self.u(0, 0.05) for _ in range(len(points) - 1))
        return "  pathj([h[0], h[1], h[2], h[3], h[4], h[5], %s], [%s], %.4f, %.4f)\n" % (
            flat, beta, self.u(0.1, 1.0), self.u(0.1, 1.0))

    # A servo stream as users send it: the target runs up to its speed with
    # an acceleration the joints allow (a chosen in [1, 30] rad/s^2 along the
    # direction, the largest joint's share), then on at that speed.
    def servo_ramp(self, dt, top):
        a = self.u(1.0, 30.0)
        ramp = max(1, int(round(top / a / dt)))
        return ("  i = 0\n  s = 0\n  while i < %d:\n    i = i + 1\n"
                "    if i <= %d:\n      s = s + %.8f * i\n    else:\n      s = s + %.8f\n    end\n" %
                (ramp + self.r.randint(25, 300) * (1 if dt == 0.002 else 0.25), ramp, dt / ramp, dt))

    def servoj(self, stop=True):
        dt = self.r.choice([0.002, 0.008])
        top = self.u(0.2, 2.5)
        direction = self.unit(6)
        return (self.servo_ramp(dt, top) +
                "    servoj([h[0] + s * %.6f, h[1] + s * %.6f, h[2] + s * %.6f, h[3] + s * %.6f, "
                "h[4] + s * %.6f, h[5] + s * %.6f], t=%g)\n  end\n" %
                (tuple(v * top for v in direction) + (dt,)) +
                ("  stopj(%.3f)\n" % self.u(2, 40) if stop else ""))

    def servoc(self):
        return "  servoc(%s, a=%.4f, v=%.4f, r=0)\n  servoc(%s, a=%.4f, v=%.4f, r=0)\n" % (
            self.pose_target(0.1, 0.1), self.u(0.3, 3), self.u(0.05, 1.0),
            self.pose_target(0.1, 0.1), self.u(0.3, 3), self.u(0.05, 1.0))

    def servol(self, stop=True):
        top = self.u(0.02, 0.5)
        direction = self.unit(3)
        return (self.servo_ramp(0.002, top) +
                "    servol(p[p0[0] + s * %.7f, p0[1] + s * %.7f, p0[2] + s * %.7f, p0[3], p0[4], p0[5]], 0.002)\n"
                "  end\n" % tuple(v * top for v in direction) +
                ("  stopl(%.3f)\n" % self.u(0.5, 10) if stop else ""))

    # A blended servoc stream as users send it: 40 calls a few mm apart
    # along a line, each blended into the next, whose end the arm brakes
    # from by itself (the program ends or sleeps).
    def servoc_stream(self):
        step = [v * self.u(0.002, 0.008) for v in self.unit(3)]
        tail = "  sleep(%.3f)\n" % self.u(0.1, 1.0) if self.r.random() < 0.5 else ""
        return ("  i = 0\n  while i < 40:\n    i = i + 1\n"
                "    servoc(p[p0[0] + i * %.6f, p0[1] + i * %.6f, p0[2] + i * %.6f, p0[3], p0[4], p0[5]], "
                "a=%.4f, v=%.4f, r=%g)\n  end\n%s" %
                (step[0], step[1], step[2], self.u(0.5, 3.0), self.u(0.2, 1.0), self.r.choice([0.002, 0.01]), tail))

    # A move replaced while it runs by a servol stream ending in stopl, the
    # hand-over at a rising time scale: the slider is low when the move
    # starts and rises in steps while the stream runs (under a power limit
    # the scale rises as the limit allows). The body is the move; the shard
    # sends the stream (handoff) and drives the slider.
    def servol_handoff(self):
        move = self.r.choice(["movej", "movel", "blended", "speedj"])
        body = getattr(self, move)()
        slider = self.u(0.1, 0.6)
        steps = self.r.randint(2, 6)
        self.handoff = (self.servol(), self.u(0.05, 0.8), slider, steps, self.u(0.02, 0.15))
        return body

    def speedj(self):
        speed = [0.0] * 6
        for j in self.r.sample(range(6), self.r.randint(1, 3)):
            speed[j] = self.u(-3.6, 3.6)
        return "  speedj(%s, a=%.4f, t=%.4f)\n  stopj(%.4f)\n" % (
            fmt(speed), self.u(0.5, 40), self.u(0.1, 1.0), self.u(0.5, 40))

    def speedl(self):
        speed = [v * self.u(0.02, 0.6) for v in self.unit(3)] + \
                ([self.u(-0.5, 0.5) for _ in range(3)] if self.r.random() < 0.4 else [0.0] * 3)
        return "  speedl(%s, a=%.4f, t=%.4f)\n  stopl(%.4f)\n" % (
            fmt(speed), self.u(0.2, 5), self.u(0.1, 1.0), self.u(0.5, 10))

    def tracka(self):
        return "  tracka(%s, %.4f)\n  tracka(%s, 0.3)\n  stopj(4)\n" % (
            self.pose_target(0.08, 0.1), self.u(0.3, 1.5), self.pose_target(0.08, 0.1))

    def optimovej(self):
        return "  optimovej(%s, a=%.3f, v=%.3f)\n" % (
            self.joint_target(self.joint_offsets()), self.u(0.05, 1.0), self.u(0.05, 1.0))

    def blended(self):
        kinds = [("movej", True), ("movel", False), ("movep", False)]
        (k1, j1), (k2, j2) = self.r.choice(kinds), self.r.choice(kinds)
        t1 = self.joint_target(self.joint_offsets(0.6)) if j1 else self.pose_target(0.1, 0.1)
        t2 = self.joint_target(self.joint_offsets(0.6)) if j2 else self.pose_target(0.1, 0.1)
        return "  %s(%s, %s, r=%.4f)\n  %s(%s, %s)\n" % (
            k1, t1, self.speed_args(j1), self.u(0.0, 0.05), k2, t2, self.speed_args(j2))

    # pathj or movep started from the motion of a speed or servo move
    # (straight or turning), with no stop between them.
    def from_motion(self):
        lead = self.r.choice(["speedj", "speedl", "servoj", "servol"])
        if lead == "speedj":
            speed = [0.0] * 6
            for j in self.r.sample(range(6), self.r.randint(1, 2)):
                speed[j] = self.u(-1.0, 1.0)
            first = "  speedj(%s, a=%.3f, t=%.3f)\n" % (fmt(speed), self.u(1, 10), self.u(0.2, 0.6))
        elif lead == "speedl":
            speed = [v * self.u(0.02, 0.2) for v in self.unit(3)] + \
                    ([self.u(-0.4, 0.4) for _ in range(3)] if self.r.random() < 0.5 else [0.0] * 3)
            first = "  speedl(%s, a=%.3f, t=%.3f)\n" % (fmt(speed), self.u(0.5, 2), self.u(0.2, 0.6))
        elif lead == "servoj":
            first = self.servoj(stop=False)
        else:
            first = self.servol(stop=False)
        follower = self.r.random()
        if follower < 0.4:
            points = []
            at = [0.0] * 6
            for _ in range(self.r.randint(1, 3)):
                at = [a + b for a, b in zip(at, self.joint_offsets(0.4))]
                points.append(list(at))
            flat = ", ".join("c[%d] + %.6f" % (j, pt[j]) for pt in points for j in range(6))
            beta = ", ".join("%.4f" % self.u(0, 0.05) for _ in range(len(points) - 1))
            then = ("  c = get_target_joint_positions()\n"
                    "  pathj([c[0], c[1], c[2], c[3], c[4], c[5], %s], [%s], %.4f, %.4f)\n" %
                    (flat, beta, self.u(0.1, 1.0), self.u(0.1, 1.0)))
        elif follower < 0.7:
            d = [v * self.u(0.03, 0.12) for v in self.unit(3)]
            then = ("  c = get_target_tcp_pose()\n"
                    "  movep(p[c[0] + %.6f, c[1] + %.6f, c[2] + %.6f, c[3], c[4], c[5]], a=%.3f, v=%.3f)\n" %
                    (d[0], d[1], d[2], self.u(0.5, 2.0), self.u(0.05, 0.4)))
        else:
            # An arc through a via point off the line to its end point.
            sx, sy = self.u(0.03, 0.12), self.u(0.03, 0.12)
            then = ("  c = get_target_tcp_pose()\n"
                    "  via = p[c[0] + %.6f, c[1] + %.6f, c[2], c[3], c[4], c[5]]\n"
                    "  to = p[c[0] + %.6f, c[1], c[2] + %.6f, c[3], c[4], c[5]]\n"
                    "  movec(via, to, a=%.4f, v=%.4f, r=0, mode=%d)\n" %
                    (sx, sy, 2 * sx, self.u(-0.05, 0.05), self.u(0.3, 4.0), self.u(0.02, 1.4), self.r.randint(0, 1)))
        return first + then

    # Moves towards the zones of the "zones" set-up.
    def trigger_plane_turn(self):
        sign = self.r.choice([-1, 1])
        if self.r.random() < 0.7:
            return "  movej([h[0] + %.4f, h[1], h[2], h[3], h[4], h[5]], a=%.3f, v=%.3f)\n" % (
                sign * 3.0, self.u(10, 40), self.u(2.0, 3.1))
        return "  speedj([%.4f, 0, 0, 0, 0, 0], a=%.3f, t=%.3f)\n  stopj(20)\n" % (
            sign * self.u(2.0, 2.8), self.u(10, 40), self.u(1.2, 1.6))

    def trigger_plane_line(self):
        return "  movel(p[p0[0] + 0.45, p0[1], p0[2], p0[3], p0[4], p0[5]], a=%.3f, v=%.3f)\n" % (
            self.u(1.0, 4.0), self.u(0.5, 1.2))

    def orientation_limit(self):
        return "  movej([h[0], h[1], h[2], h[3], h[4] + 1.0, h[5]], a=40, v=%.3f)\n" % self.u(0.5, 3.1)

    def floor_plane(self):
        if self.r.random() < 0.6:
            return "  movej([h[0], h[1] - 0.9, h[2], h[3], h[4], h[5]], a=40, v=%.3f)\n" % self.u(0.3, 2.5)
        return "  speedl([0, 0, %.4f, 0, 0, 0], a=5, t=5)\n  stopl(5)\n" % -self.u(0.1, 0.6)

    # A stop that runs into a position limit: the wrist turned towards the
    # orientation limit, or the tool moved down towards the floor plane,
    # then braked so gently that the limit's stop comes while the stop runs.
    def stop_into_limit(self):
        if self.r.random() < 0.5:
            return "  speedj([0, 0, 0, 0, %.4f, 0], a=%.3f, t=%.3f)\n  stopj(%.3f)\n" % (
                self.u(0.5, 3.0), self.u(5, 40), self.u(0.05, 0.25), self.u(0.5, 4.0))
        return "  speedl([0, 0, %.4f, 0, 0, 0], a=%.3f, t=%.3f)\n  stopl(%.3f)\n" % (
            -self.u(0.1, 0.6), self.u(1, 5), self.u(0.3, 1.5), self.u(0.1, 0.8))

    def out_of_reach(self):
        if self.r.random() < 0.5:
            return "  movel(p[1.5, 0, 0.3, 0, 3.14, 0])\n"
        return "  movel(p[p0[0] + %.3f, p0[1] - 3.0, p0[2], p0[3], p0[4], p0[5]], a=1.2, v=%.3f)\n" % (
            self.u(-0.5, 0.5), self.u(0.25, 1.0))

    def unit(self, n):
        v = [self.r.gauss(0, 1) for _ in range(n)]
        length = math.sqrt(sum(x * x for x in v)) or 1.0
        return [x / length for x in v]

    KINDS = ("movej", "movel", "movep", "movec", "pathj", "servoj", "servoc", "servol", "speedj", "speedl",
             "tracka", "optimovej", "blended", "from_motion", "from_motion", "servoc_stream", "servol_handoff")
    ZONE_KINDS = ("trigger_plane_turn", "trigger_plane_line", "orientation_limit", "floor_plane", "out_of_reach",
                  "stop_into_limit")

    def program(self, label):
        kinds = self.KINDS + (self.ZONE_KINDS * 2 if self.zones else ("out_of_reach",))
        self.handoff = None
        kind = self.r.choice(kinds)
        body = getattr(self, kind)()
        text = ("def %s():\n  h = get_target_joint_positions()\n  p0 = get_target_tcp_pose()\n%s"
                "  textmsg(\"%s done\")\nend\n" % (label, body, label))
        return kind, text

    def program_of(self, label, kind):
        """A program of the given kind, as `program` makes them."""
        self.handoff = None
        body = getattr(self, kind)()
        return kind, ("def %s():\n  h = get_target_joint_positions()\n  p0 = get_target_tcp_pose()\n%s"
                      "  textmsg(\"%s done\")\nend\n" % (label, body, label))

    # Events where two rules meet: a pause, resume, stop or slider change
    # raised during Pausing, Resuming or Stopping, each at a random moment of
    # that state read from the stream.
    MEETINGS = ("pause_in_resuming", "resume_in_pausing", "stop_in_pausing", "stop_in_resuming",
                "slider_in_pausing", "slider_in_resuming", "slider_in_stopping", "pause_in_stopping")
    # Kinds that run long enough to be paused and resumed, and those that
    # meet a position limit (zones set-up).
    MEETING_KINDS = ("movej", "movel", "movep", "movec", "speedj", "speedl", "servoj", "servol", "blended",
                     "from_motion")
    MEETING_ZONE_KINDS = ("orientation_limit", "stop_into_limit", "floor_plane", "trigger_plane_turn")

    def meeting(self):
        return (self.r.choice(self.MEETINGS), self.u(0.0, 1.2), self.u(0.0, 0.2), self.u(0.1, 1.0))

    def event(self):
        choice = self.r.random()
        at = self.u(0.0, 1.5)
        if choice < 0.25:
            return None
        if choice < 0.45:
            return ("pause", at, self.u(0.0, 0.6))
        if choice < 0.55:
            return ("stop", at, None)
        if choice < 0.80:
            return ("slider", at, self.u(0.1, 1.0))
        return ("replace", at, None)


# ---- the clients ----------------------------------------------------------------------

class Messages(held.Messages):
    """The robot messages of the primary port, with what they told."""

    def __init__(self):
        super().__init__(cp.PRIMARY)

    def told(self, start):
        """The error codes (code, sub-code) and runtime exceptions since `start`."""
        codes, exceptions = [], []
        for b in self.since(start):
            if len(b) < 10:
                continue
            if b[9] == DRIVER_MESSAGE and len(b) >= 18:
                codes.append(struct.unpack_from(">II", b, 10))
            elif b[9] == RUNTIME_EXCEPTION:
                exceptions.append(b[10:])
        return codes, exceptions

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


# ---- the checks -----------------------------------------------------------------------

# The vector v turned by the rotation vector rv.
rotate = ms.rotate


class Checker:
    """The per-cycle checks beyond motion_stream's: the active set's speed
    limits for the joints, the position steps, the tool and the elbow, and
    the momentum."""

    def __init__(self, sets):
        self.sets = sets
        self.cycles = 0

    def active(self, sample, previous_set):
        if sample.safety_mode in self.sets:
            return sample.safety_mode
        return previous_set

    def limits_for(self, samples):
        """The joint speed limits of each sample's active set."""
        out, current = [], SAFETY_NORMAL
        for s in samples:
            current = self.active(s, current)
            out.append(self.sets[current].joint)
        return out

    def check(self, samples, report):
        current = SAFETY_NORMAL
        prev = None
        for k, s in enumerate(samples):
            before = current
            current = self.active(s, current)
            limits = self.sets[current]
            where = "sample %d (t=%.3f, %s, safety mode %d, runtime %s)" % (
                k, s.timestamp, "reduced set" if current == SAFETY_REDUCED else "normal set", s.safety_mode,
                ms.RUNTIME_STATES.get(s.runtime_state, s.runtime_state))
            if s.actual_momentum is not None and s.actual_momentum > limits.momentum + MOMENTUM_ROUNDING:
                report("%s: momentum %.5f above the enforced %.4f" % (where, s.actual_momentum, limits.momentum))
            if prev is None or not all(math.isfinite(v) for v in s.q + prev.q):
                prev = s
                continue
            n = round((s.timestamp - prev.timestamp) / PERIOD)
            if n <= 0:
                continue
            self.cycles += 1
            t = n * PERIOD
            for j in range(6):
                v = abs(s.q[j] - prev.q[j]) / t
                if v > limits.joint[j] + SPEED_ROUNDING + POSITION_ROUNDING / t:
                    report("%s: joint %d stepped %.7f rad in %d cycle(s): %.6f rad/s, above the enforced %.4f" %
                           (where, j, s.q[j] - prev.q[j], n, v, limits.joint[j]))
            # The tool's and the elbow's speeds as the setpoint gives them
            # (the arm's Jacobian times the joint speeds, as the limits see
            # them): each tool sphere centre's (the flange's linear speed
            # plus the turn about it; the tool speed limit is the tool
            # spheres'), the elbow's.
            if s.target_tcp_speed is not None:
                linear, angular = s.target_tcp_speed[:3], s.target_tcp_speed[3:]
                points = []
                for i, centre in enumerate(limits.spheres):
                    arm = rotate(s.target_tcp_pose[3:6], centre[:3])
                    turn = [angular[1] * arm[2] - angular[2] * arm[1], angular[2] * arm[0] - angular[0] * arm[2],
                            angular[0] * arm[1] - angular[1] * arm[0]]
                    points.append(("tool sphere %d" % i, [a + b for a, b in zip(linear, turn)]))
                for name, velocity in points:
                    v = math.sqrt(sum(x * x for x in velocity))
                    if v > limits.tool + CARTESIAN_ROUNDING:
                        report("%s: %s at %.5f m/s, above the enforced tool speed %.4f" % (where, name, v, limits.tool))
            if s.elbow_velocity is not None:
                v = math.sqrt(sum(x * x for x in s.elbow_velocity))
                if v > limits.elbow + CARTESIAN_ROUNDING:
                    report("%s: elbow at %.5f m/s, above the enforced elbow speed %.4f" % (where, v, limits.elbow))
            # A joint stop only brakes.
            if s.setpoint_source in JOINT_STOP_CODES and prev.setpoint_source == s.setpoint_source and n == 1:
                for j in range(6):
                    if abs(s.qd[j]) > abs(prev.qd[j]) + SPEED_ROUNDING:
                        report("%s: joint %d speeds up from %.6f to %.6f rad/s in a joint stop (code %d)" %
                               (where, j, prev.qd[j], s.qd[j], s.setpoint_source))
            if n == 1 and before == current:
                self.check_position_limits(prev, s, limits, where, report)
            prev = s

    @staticmethod
    def limit_excesses(s, limits):
        """How far a cycle's tool is beyond the orientation limit and beyond
        each safety plane (one value per sphere and plane; 0 or less is
        within)."""
        rv = s.target_tcp_pose[3:6]
        out = []
        if limits.orientation is not None:
            axis = rotate(rv, [0.0, 0.0, 1.0])
            w = limits.orientation_axis
            dot = sum(a * b for a, b in zip(axis, w)) / math.sqrt(sum(x * x for x in w))
            out.append(("the tool's angle from the orientation axis", math.acos(max(-1.0, min(1.0, dot))) -
                        limits.orientation, ORIENTATION_ROUNDING))
        for i, centre in enumerate(limits.spheres):
            at = [a + b for a, b in zip(s.target_tcp_pose[:3], rotate(rv, centre[:3]))]
            for k, (normal, offset) in enumerate(limits.planes):
                distance = sum(a * b for a, b in zip(normal, at)) + offset - centre[3]
                out.append(("tool sphere %d against safety plane %d" % (i, k), -distance, PLANE_ROUNDING))
        return out

    def check_position_limits(self, prev, s, limits, where, report):
        """The position limits the stops hold: no cycle takes the tool from
        within the orientation cone or a safety plane of the set in force to
        beyond it (a tool the set finds beyond, entering it from a set
        without that limit, is the stop's to bring to rest)."""
        if s.target_tcp_pose is None or prev.target_tcp_pose is None:
            return
        for (what, before, slack), (_, after, _) in zip(self.limit_excesses(prev, limits),
                                                         self.limit_excesses(s, limits)):
            if before <= slack and after > slack:
                report("%s: %s %.5f beyond the enforced limit" % (where, what, after))


# ---- one shard ------------------------------------------------------------------------

class Shard:
    def __init__(self, binary, sample, conf_text, zones, power=False):
        self.run = st.Run(binary, sample, conf_text, prefix="vk_property_e2e_")
        self.messages = Messages()
        self.zones = zones
        # A low power limit: the hand-over runs at the scale the limit gives.
        self.power = power
        self.problems = []
        self.programs = 0
        self.label = 0
        # (first sample index, description) of each program, in order.
        self.windows = []
        start = self.run.recorder.cycles[-1]
        self.home = list(start.q)

    def report(self, text):
        if len(self.problems) < 40:
            self.problems.append(text)

    def send(self, text):
        self.run.secondary.sendall(text.encode())

    def wait(self, predicate, seconds, since):
        return self.run.recorder.wait(predicate, seconds, since)

    def cycles(self):
        return self.run.recorder.cycles

    def next_label(self):
        self.label += 1
        return "p%d" % self.label

    def run_program(self, gen, seed):
        """One generated program with its event, then the arm brought home."""
        label = self.next_label()
        kind, text = gen.program(label)
        event = gen.event()
        handoff = gen.handoff
        if handoff is not None:
            # The move's event is the stream that replaces it.
            event = ("handoff", handoff[1], None)
            if not self.power:
                self.send("set speed %.4f\n" % handoff[2])
        what = "seed %d, %s (%s, event %s)" % (seed, label, kind, event and event[0])
        told_from = self.messages.count()
        at = len(self.cycles())
        self.windows.append((at, what, text))
        self.send(text)
        first = self.wait(lambda c: c.runtime_state == RUNNING, 20, at)
        if first is None:
            self.report("%s: never ran; program:\n%s" % (what, text))
            return False
        ends_early = False
        expected_labels = [label]
        if event is not None:
            name, delay, value = event
            started = self.cycles()[first].timestamp
            still = self.wait(lambda c: c.timestamp >= started + delay or c.runtime_state == STOPPED, 20, first)
            if still is not None and self.cycles()[still].runtime_state != STOPPED:
                if name == "pause":
                    self.send("pause program\n")
                    paused = self.wait(lambda c: c.runtime_state in (PAUSED, STOPPED), 20, still)
                    if paused is None:
                        self.report("%s: never paused" % what)
                    else:
                        t = self.cycles()[paused].timestamp
                        self.wait(lambda c: c.timestamp >= t + value, 10, paused)
                        self.send("resume program\n")
                elif name == "stop":
                    self.send("stop program\n")
                    ends_early = True
                elif name == "slider":
                    self.send("set speed %.4f\n" % value)
                elif name == "replace":
                    # The replaced program ends early; the replacing one runs
                    # to its end or tells why it did not.
                    other = self.next_label()
                    kind2, text2 = gen.program(other)
                    what += " replaced by %s (%s)" % (other, kind2)
                    self.windows[-1] = (self.windows[-1][0], what, text + text2)
                    self.send(text2)
                    expected_labels = [other]
                elif name == "handoff":
                    stream, _, slider, steps, every = handoff
                    other = self.next_label()
                    text2 = ("def %s():\n  h = get_target_joint_positions()\n  p0 = get_target_tcp_pose()\n%s"
                             "  textmsg(\"%s done\")\nend\n" % (other, stream, other))
                    what += " replaced by %s (servol and stopl%s)" % (
                        other, "" if self.power else ", slider %.3f rising to 1 in %d steps" % (slider, steps))
                    self.windows[-1] = (self.windows[-1][0], what, text + text2)
                    at2 = len(self.cycles())
                    self.send(text2)
                    expected_labels = [other]
                    if not self.power:
                        # The slider rises in steps while the stream runs.
                        running = self.wait(lambda c: c.runtime_state == RUNNING, 20, at2)
                        mark = running
                        for k in range(1, steps + 1):
                            if mark is None:
                                break
                            t = self.cycles()[mark].timestamp
                            mark = self.wait(lambda c: c.timestamp >= t + every, 10, mark)
                            self.send("set speed %.4f\n" % (slider + (1.0 - slider) * k / steps))
        # The (last) program ends: Stopped, after a run of at least one
        # cycle of the replacing program where there is one.
        since = first
        if expected_labels[0] != label:
            # From the replacing program's start (its start message): its
            # first running cycle, after the stop of the one it replaced
            # where that one ended before it came.
            deadline = time.monotonic() + 20
            started = ("PROGRAM_XXX_STARTED%s" % expected_labels[0]).encode()
            while not self.messages.containing(started, told_from) and time.monotonic() < deadline:
                time.sleep(0.01)
            cycles = self.cycles()
            since = max(0, len(cycles) - 50)
            for i in range(len(cycles) - 1, since - 1, -1):
                if cycles[i].runtime_state != RUNNING:
                    since = i
                    break
            running = self.wait(lambda c: c.runtime_state == RUNNING, 20, since)
            since = running if running is not None else len(self.cycles())
        end = self.wait(lambda c: c.runtime_state == STOPPED or
                        (c.safety_mode == SAFETY_PROTECTIVE_STOP and max(abs(v) for v in c.qd) == 0.0), 60, since)
        if end is None:
            self.report("%s: did not end within 60 s; program:\n%s" % (what, text))
            return False
        t = self.cycles()[end].timestamp
        self.wait(lambda c: c.timestamp > t + 0.3, 10, end)
        window = self.cycles()[at:]
        stopped = any(c.safety_mode == SAFETY_PROTECTIVE_STOP for c in window)
        codes, exceptions = self.messages.told(told_from)
        done = any(("%s done" % expected_labels[0]).encode() in t for t in self.messages.texts(told_from))
        if stopped and not codes:
            self.report("%s: a protective stop that reached no client as an error code" % what)
        if not done and not ends_early and not stopped and not codes and not exceptions:
            self.report("%s: ended before its last statement and no client was told why; program:\n%s" %
                        (what, self.windows[-1][2]))
        self.programs += 1
        self.recover(what)
        return True

    def in_state(self, state, delay, since):
        """The first cycle `delay` s into `state` (reached from `since` on)
        while the program is still in it; None where it never came or ended
        first."""
        entered = self.wait(lambda c: c.runtime_state in (state, STOPPED), 20, since)
        if entered is None or self.cycles()[entered].runtime_state != state:
            return None
        t = self.cycles()[entered].timestamp
        at = self.wait(lambda c: c.timestamp >= t + delay or c.runtime_state != state, 10, entered)
        if at is None or self.cycles()[at].runtime_state != state:
            return None
        return at

    def resume_when_paused(self, since):
        paused = self.wait(lambda c: c.runtime_state in (PAUSED, STOPPED), 20, since)
        if paused is not None and self.cycles()[paused].runtime_state == PAUSED:
            self.send("resume program\n")
        return paused

    def drive_meeting(self, meeting, delay, slider, since):
        """Raises one meeting's commands at their states; whether the program
        was stopped on purpose."""
        stops = meeting.startswith("stop_in") or meeting.endswith("in_stopping")
        if meeting.endswith("in_stopping"):
            self.send("stop program\n")
            at = self.in_state(STOPPING, delay, since)
            if at is not None:
                self.send("pause program\n" if meeting == "pause_in_stopping" else "set speed %.4f\n" % slider)
            return stops
        self.send("pause program\n")
        if meeting.endswith("in_pausing"):
            at = self.in_state(PAUSING, delay, since)
            if at is None:
                self.resume_when_paused(since)
                return False
            if meeting == "resume_in_pausing":
                self.send("resume program\n")
            elif meeting == "stop_in_pausing":
                self.send("stop program\n")
            else:
                self.send("set speed %.4f\n" % slider)
                self.resume_when_paused(at)
            return stops
        # In Resuming: paused first, then resumed.
        paused = self.resume_when_paused(since)
        if paused is None or self.cycles()[paused].runtime_state != PAUSED:
            return False
        at = self.in_state(RESUMING, delay, paused)
        if at is None:
            return False
        if meeting == "pause_in_resuming":
            self.send("pause program\n")
            self.resume_when_paused(at)
        elif meeting == "stop_in_resuming":
            self.send("stop program\n")
        else:
            self.send("set speed %.4f\n" % slider)
        return stops

    def run_meeting(self, gen, seed):
        """One program whose event meets another rule, then the arm brought home."""
        label = self.next_label()
        meeting, at_time, delay, slider = gen.meeting()
        if self.zones and gen.r.random() < 0.5:
            kind, text = gen.program_of(label, gen.r.choice(gen.MEETING_ZONE_KINDS))
        else:
            kind, text = gen.program_of(label, gen.r.choice(gen.MEETING_KINDS))
        what = "seed %d, %s (%s, meeting %s at %.3f s, %.3f s into its state)" % (
            seed, label, kind, meeting, at_time, delay)
        told_from = self.messages.count()
        at = len(self.cycles())
        self.windows.append((at, what, text))
        self.send(text)
        first = self.wait(lambda c: c.runtime_state == RUNNING, 20, at)
        if first is None:
            self.report("%s: never ran; program:\n%s" % (what, text))
            return False
        started = self.cycles()[first].timestamp
        still = self.wait(lambda c: c.timestamp >= started + at_time or c.runtime_state == STOPPED, 20, first)
        ends_early = False
        if still is not None and self.cycles()[still].runtime_state != STOPPED:
            ends_early = self.drive_meeting(meeting, delay, slider, still)
        end = self.wait(lambda c: c.runtime_state == STOPPED or
                        (c.safety_mode == SAFETY_PROTECTIVE_STOP and max(abs(v) for v in c.qd) == 0.0), 60, first)
        if end is None:
            self.report("%s: did not end within 60 s; program:\n%s" % (what, text))
            return False
        t = self.cycles()[end].timestamp
        self.wait(lambda c: c.timestamp > t + 0.3, 10, end)
        window = self.cycles()[at:]
        stopped = any(c.safety_mode == SAFETY_PROTECTIVE_STOP for c in window)
        codes, exceptions = self.messages.told(told_from)
        done = any(("%s done" % label).encode() in t for t in self.messages.texts(told_from))
        if stopped and not codes:
            self.report("%s: a protective stop that reached no client as an error code" % what)
        if not done and not ends_early and not stopped and not codes and not exceptions:
            self.report("%s: ended before its last statement and no client was told why; program:\n%s" %
                        (what, text))
        self.programs += 1
        self.recover(what)
        return True

    def recover(self, what):
        """Unlocks a protective stop, sets the slider back and brings the arm
        home (a program checked like the others)."""
        latest = self.run.recorder.cycles[-1]
        if latest.safety_mode == SAFETY_PROTECTIVE_STOP:
            at = len(self.cycles())
            self.send("set unlock protective\n")
            if self.wait(lambda c: c.safety_mode != SAFETY_PROTECTIVE_STOP, 20, at) is None:
                self.report("%s: the protective stop was never unlocked" % what)
                return
            if self.wait(lambda c: c.robot_mode == st.ROBOT_RUNNING, 20, at) is None:
                self.report("%s: the arm never ran again after the unlock" % what)
                return
        self.send("set speed 1.0\n")
        at = len(self.cycles())
        self.windows.append((at, "going home after " + what, ""))
        self.send("def home():\n  movej(%s, a=3, v=2)\nend\n" % fmt(self.home))
        first = self.wait(lambda c: c.runtime_state == RUNNING, 20, at)
        end = first is not None and self.wait(lambda c: c.runtime_state == STOPPED, 60, first)
        if not end:
            self.report("%s: the arm did not come home" % what)
            return
        last = self.cycles()[end]
        if max(abs(a - b) for a, b in zip(last.q, self.home)) > 1e-4:
            self.report("%s: the arm did not come home: q=%s" % (what, fmt(last.q)))

    def finish(self):
        self.messages.close()
        samples = self.run.recorder.cycles
        status = self.run.finish()
        return samples, status


def attribute(found, windows):
    """The per-cycle problems grouped by the program whose cycles they are in:
    for each program its description, its text, the count of problems and
    the first three."""
    grouped = {}
    for text in found:
        m = re.match(r"sample (\d+)", text)
        k = int(m.group(1)) if m else -1
        owner = None
        for i, (start, _, _) in enumerate(windows):
            if start <= k:
                owner = i
        grouped.setdefault(owner, []).append(text)
    out = []
    for owner in sorted(grouped, key=lambda o: -1 if o is None else o):
        texts = grouped[owner]
        what, program = ("before the first program", "") if owner is None else windows[owner][1:]
        out.append("%s: %d problem cycle(s), first:\n      %s%s" % (
            what, len(texts), "\n      ".join(texts[:3]),
            ("\n    program:\n      " + program.strip().replace("\n", "\n      ")) if program else ""))
    return out


def run_shard(binary, sample, safetycrc, variant, seeds):
    zones = variant == "zones"
    power = variant == "power"
    if zones:
        conf_text = zones_conf(sample, safetycrc)
    elif power:
        watts = low_power(seeds[0])
        print("power shard, seeds %s: maxPower %.3f W" % (seeds, watts))
        conf_text = power_conf(sample, safetycrc, watts)
    else:
        conf_text = open(os.path.join(sample, "safety.conf")).read()
    joint_v_max = ms.joint_limits(sample).v_max
    sets = limit_sets(conf_text, [float(x) for x in joint_v_max])
    a_max = ms.joint_limits(sample).a_max
    shard = Shard(binary, sample, conf_text, zones, power)
    started = time.monotonic()
    try:
        for seed in seeds:
            gen = Generator(random.Random(seed), zones)
            for _ in range(PROGRAMS_PER_SEED):
                if time.monotonic() - started > SHARD_SECONDS * len(seeds):
                    break
                if not shard.run_program(gen, seed):
                    break
            # The meetings, from a generator of their own: the seed's
            # programs above stay those it always drew.
            meet = Generator(random.Random(seed * 1000003 + 7), zones)
            for _ in range(MEETINGS_PER_SEED):
                # Under a low power limit the moves take long: the meetings
                # too end once the shard's time is used.
                if power and time.monotonic() - started > SHARD_SECONDS * len(seeds):
                    break
                if not shard.run_meeting(meet, seed):
                    break
    finally:
        samples, status = shard.finish()
    log = shard.run.log()
    problems = list(shard.problems)
    if status != 0:
        problems.append("the controller exited with %s on SIGTERM" % status)
    checker = Checker(sets)
    joint_limits_per_sample = checker.limits_for(samples)
    found = ms.check_motion(samples, ms.JointLimits(None, a_max), max_problems=100000, allow_stops=True,
                            v_max_per_sample=joint_limits_per_sample)
    checker.check(samples, found.append)
    found += ms.window_drift(samples, ms.JointLimits(None, a_max), max_problems=100000)
    problems += attribute(found, shard.windows)
    unhealthy = [line for line in log.splitlines() if UNHEALTHY.search(line)]
    if unhealthy:
        problems.append("unhealthy lines in the log: %s" % unhealthy[:6])
    print("%s shard, seeds %s: %d programs, %d cycles checked, %.0f s" %
          (variant, seeds, shard.programs, checker.cycles, time.monotonic() - started))
    if problems:
        print("FAIL:\n  " + "\n  ".join(problems))
        print(log[-3000:])
    else:
        shard.run.remove()
    return not problems


def main():
    if len(sys.argv) != 5 or not sys.argv[4].startswith("shard="):
        st.fail(__doc__)
    binary, sample, safetycrc = sys.argv[1:4]
    k, n = (int(x) for x in sys.argv[4][len("shard="):].split("/"))
    chosen = [s for i, s in enumerate(SHARDS) if i % n == k]
    extra = int(os.environ.get("VK_MOTION_PROPERTY_SEEDS", "0"))
    results = []
    for variant, seed in chosen:
        seeds = [seed] + [seed + len(SHARDS) * i for i in range(1, extra + 1)]
        results.append(run_shard(binary, sample, safetycrc, variant, seeds))
    failed = results.count(False)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    if failed:
        raise SystemExit(1)


if __name__ == "__main__":
    main()
