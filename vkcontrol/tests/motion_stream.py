#!/usr/bin/env python3
"""Records the 500 Hz real-time stream (port 30003) and checks the motion in it.

One checker for every whole-program motion test. Interface (kept stable; other
tests import it):

    import motion_stream as ms

    limits = ms.joint_limits(CONF_DIR)      # speed limit, a_max per joint from
                                            # the configuration folder
    rec = ms.Recorder()                     # connects to 127.0.0.1:30003 (waits
    rec.start()                             # up to 60 s) and records in a thread
    ...                                     # drive the controller
    samples = rec.stop()                    # list of ms.Sample, in stream order
    problems = ms.check_motion(samples, limits)
    ms.check_at_rest(samples, target_q=None, tolerance=1e-4) -> list of problems
    ms.assert_healthy_motion(samples, limits, target_q=None)  # prints, exits 1
    ms.window_drift(samples, limits) -> list of problems  # see below
    ms.rotate(rotation_vector, v)           # v turned by a pose's rotation

    rec.wait(predicate, timeout, since=None)  # bounded wait for a sample with
                                           # predicate(sample) true, among those
                                           # from index `since` on (default: the
                                           # ones recorded after the call); the
                                           # sample or None. rec.count(),
                                           # rec.latest(), rec.samples().

Sample fields: timestamp (s), q, qd, qdd (target joint positions, speeds,
accelerations), target_moment, actual_q, actual_qd, tcp_pose (actual), target_tcp_pose, robot_mode,
safety_mode, runtime_state (0 stopping, 1 stopped, 2 running, 3 pausing,
4 paused, 5 resuming), speed_scaling.

check_motion reports, each as one line of text (T = 2 ms, one cycle; a_max
and v_max of each joint from joint_limits):
- any sample in protective stop, violation or fault (safety mode 3, 8, 9);
- non-finite values;
- a joint speed above the joint speed limit (rounding slack only);
- a speed change between two cycles above a_max * T + j * T^2 / 2, where j =
  a_max / 0.05 s is the jerk of an acceleration ramp at the full limit
  (0.0816 rad/s at a_max 40);
- a position step that the speed before it and the acceleration limit do
  not allow: |dq - qd_prev * T| within a_max * T^2 / 2 + j * T^3 / 6
  (8.107e-5 rad at a_max 40), unless the cycle steps with its new speed
  (|dq - qd * T| <= 1e-6 rad). A jump, a double advance, and a position
  held while the speed says the arm moves all fail it.
Where cycles are missing from the recorded stream (timestamps more than one
cycle apart), the step is judged over the gap: the speed may change by n
times the one-cycle bound, and the position must lie within what a motion
from the speed before the gap and that acceleration bound reaches in it,
or what stepping each cycle with its new speed reaches. Every check has an
absolute slack for rounding only (1e-9 rad, 1e-7 rad/s).

window_drift(samples, limits) reports (as "sample K (t=...): the window of
N cycles from it: ..."), over every window of WINDOW_CYCLES
cycles (50 ms) of consecutive cycles, a joint whose positions do not advance
by the integral of its speeds: |q_end - q_start - integral| above
sum|dqd| * T / 2 + a_max * T^2 + 0.5 % of the travel, where the integral is
read stepping with the speed after each step or with the one before it (the
window passes when either reading is within the bound). A drive follows
positions and takes the speeds as their feed-forward, so a slow drift that
no single cycle shows is a real overspeed or lag.
"""
import collections
import math
import os
import re
import socket
import struct
import threading
import time

RT_PORT = 30003
PERIOD = 0.002

SAFETY_PROTECTIVE_STOP, SAFETY_VIOLATION, SAFETY_FAULT = 3, 8, 9
UNHEALTHY_SAFETY_MODES = {SAFETY_PROTECTIVE_STOP: "protective stop", SAFETY_VIOLATION: "violation",
                          SAFETY_FAULT: "fault"}
RUNTIME_STATES = {0: "stopping", 1: "stopped", 2: "running", 3: "pausing", 4: "paused", 5: "resuming",
                  6: "retracting"}

# The fields of one real-time package, in order, each as a count of
# big-endian doubles (integers are sent as doubles too).
_FIELDS = (
    ("timestamp", 1), ("q", 6), ("qd", 6), ("qdd", 6), ("target_current", 6), ("target_moment", 6),
    ("actual_q", 6), ("actual_qd", 6), ("actual_current", 6), ("joint_control_output", 6),
    ("tcp_pose", 6), ("tcp_speed", 6), ("tcp_force", 6), ("target_tcp_pose", 6), ("target_tcp_speed", 6),
    ("digital_input_bits", 1), ("joint_temperatures", 6), ("actual_execution_time", 1),
    ("target_execution_time", 1), ("robot_mode", 1), ("joint_mode", 6), ("safety_mode", 1),
    ("actual_current_window", 6), ("tool_accelerometer", 3), ("motor_commutation_position", 6),
    ("speed_scaling", 1), ("actual_momentum", 1), ("motor_command", 1), ("scb_command", 1),
    ("main_voltage", 1), ("robot_voltage", 1), ("robot_current", 1), ("joint_voltage", 6),
    ("digital_output_bits", 1), ("runtime_state", 1), ("elbow_position", 3), ("elbow_velocity", 3),
    ("safety_status", 1), ("setpoint_source", 1), ("setpoint_modifier", 1), ("script_control_line", 1),
    ("payload", 1), ("payload_cog", 3), ("payload_inertia", 6),
)
_OFFSETS = {}
_at = 0
for _name, _n in _FIELDS:
    _OFFSETS[_name] = (_at, _n)
    _at += _n
RECORD_DOUBLES = _at  # 152
RECORD_SIZE = 8 * RECORD_DOUBLES  # 1216, after the 4-byte length
_DOUBLES = struct.Struct(">%dd" % RECORD_DOUBLES)

Sample = collections.namedtuple("Sample", "timestamp q qd qdd actual_q tcp_pose target_tcp_pose robot_mode "
                                          "safety_mode runtime_state speed_scaling target_moment "
                                          "actual_momentum elbow_position elbow_velocity target_tcp_speed setpoint_source "
                                          "setpoint_modifier actual_qd",
                                defaults=(None, None, None, None, None, None, None))

JointLimits = collections.namedtuple("JointLimits", "v_max a_max")


def decode(record):
    """A Sample from the 1216 bytes after a package's length field."""
    values = _DOUBLES.unpack_from(record, 0)

    def field(name):
        at, n = _OFFSETS[name]
        return list(values[at:at + n]) if n > 1 else values[at]

    return Sample(timestamp=field("timestamp"), q=field("q"), qd=field("qd"), qdd=field("qdd"),
                  actual_q=field("actual_q"), tcp_pose=field("tcp_pose"),
                  target_tcp_pose=field("target_tcp_pose"), robot_mode=int(field("robot_mode")),
                  safety_mode=int(field("safety_mode")), runtime_state=int(field("runtime_state")),
                  speed_scaling=field("speed_scaling"), target_moment=field("target_moment"),
                  actual_momentum=field("actual_momentum"), elbow_position=field("elbow_position"),
                  elbow_velocity=field("elbow_velocity"), target_tcp_speed=field("target_tcp_speed"),
                  setpoint_source=field("setpoint_source"), setpoint_modifier=field("setpoint_modifier"),
                  actual_qd=field("actual_qd"))


def joint_limits(conf_dir):
    """The enforced speed limit and a_max of the six joints, from the
    configuration folder's controller file (its [Joint] joint list), the joint
    files it names, and the safety set-up beside them: the speed limit of a
    joint is the smaller of its joint file's v_max and the normal mode's
    maxJointSpeed (the trajectory limiter holds the setpoint below it)."""
    main = open(os.path.join(conf_dir, "vkcontrol.conf")).read()
    m = re.search(r"^\s*joint\s*=\s*\[([^\]]*)\]", main, re.M)
    if not m:
        raise ValueError("no joint list in %s" % os.path.join(conf_dir, "vkcontrol.conf"))
    names = [n.strip() for n in m.group(1).split(",")]
    v_max, a_max = [], []
    for name in names:
        text = open(os.path.join(conf_dir, name)).read()
        v_max.append(float(re.search(r"^\s*v_max\s*=\s*(\S+)", text, re.M).group(1)))
        a_max.append(float(re.search(r"^\s*a_max\s*=\s*(\S+)", text, re.M).group(1)))
    safety = os.path.join(conf_dir, "safety.conf")
    if os.path.exists(safety):
        text = open(safety).read()
        section = re.search(r"^\[NormalModeSafetyLimits\](.*?)(^\[|\Z)", text, re.M | re.S)
        m = section and re.search(r"^\s*maxJointSpeed\s*=\s*\[([^\]]*)\]", section.group(1), re.M)
        if m:
            v_max = [min(v, float(x)) for v, x in zip(v_max, m.group(1).split(","))]
    return JointLimits(v_max, a_max)


class Recorder:
    """Connects to the real-time port and records every package in a thread."""

    def __init__(self, host="127.0.0.1", port=RT_PORT, connect_timeout=60.0, read_timeout=30.0):
        deadline = time.monotonic() + connect_timeout
        while True:
            try:
                self.sock = socket.create_connection((host, port), timeout=5)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError("port %d never accepted a connection" % port)
                time.sleep(0.05)
        self.sock.settimeout(read_timeout)
        self._samples = []
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._stop = False
        self.error = None
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def _run(self):
        buffer = b""
        try:
            while not self._stop:
                try:
                    chunk = self.sock.recv(1 << 16)
                except socket.timeout:
                    raise RuntimeError("the real-time stream stalled")
                if not chunk:
                    break
                buffer += chunk
                got = []
                while len(buffer) >= 4:
                    (length,) = struct.unpack_from(">I", buffer, 0)
                    if length < 4 + RECORD_SIZE or length > 1 << 16:
                        raise RuntimeError("real-time package of length %d" % length)
                    if len(buffer) < length:
                        break
                    got.append(decode(buffer[4:4 + RECORD_SIZE]))
                    buffer = buffer[length:]
                if got:
                    with self._changed:
                        self._samples.extend(got)
                        self._changed.notify_all()
        except (OSError, RuntimeError) as e:
            if not self._stop:
                self.error = str(e)
        finally:
            with self._changed:
                self._stop = True
                self._changed.notify_all()

    def samples(self):
        """A copy of what was recorded so far."""
        with self._lock:
            return list(self._samples)

    def latest(self):
        with self._lock:
            return self._samples[-1] if self._samples else None

    def count(self):
        with self._lock:
            return len(self._samples)

    def wait(self, predicate, timeout, since=None):
        """Waits for a sample for which predicate(sample) holds, among those
        recorded from index `since` on (default: from the call on); the
        sample, or None when the timeout ran out or the stream ended first."""
        deadline = time.monotonic() + timeout
        with self._lock:
            seen = len(self._samples) if since is None else since
        with self._changed:
            while True:
                for s in self._samples[seen:]:
                    if predicate(s):
                        return s
                seen = len(self._samples)
                left = deadline - time.monotonic()
                if left <= 0 or self._stop:
                    return None
                self._changed.wait(min(left, 0.5))

    def stop(self):
        """Ends the recording and returns every sample."""
        self._stop = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._thread.join(10)
        self.sock.close()
        return self.samples()


def wait_for(recorder, predicate, timeout, since=None):
    return recorder.wait(predicate, timeout, since)


def _finite(values):
    return all(math.isfinite(v) for v in values)


# A jerk-limited move ramps its acceleration to the full limit in this time:
# the jerk of one cycle is at most a_max / JERK_RAMP.
JERK_RAMP = 0.05
# A cycle that steps with its new speed matches it to this (rad).
NEW_SPEED_STEP = 1e-6
# The enforced joint speed limit may be exceeded by this fraction: none,
# the checks keep only their slack for rounding.
SPEED_MARGIN = 0.0
POSITION_SLACK, SPEED_SLACK = 1e-9, 1e-7


def speed_step_bound(a_max, n=1):
    """The largest speed change in n cycles (rad/s)."""
    return n * (a_max * PERIOD + a_max / JERK_RAMP * PERIOD * PERIOD / 2)


def position_step_bound(a_max, n=1):
    """The largest |dq - qd * t| of a continuous motion over n cycles (rad)."""
    t = n * PERIOD
    return a_max * t * t / 2 + a_max / JERK_RAMP * t * t * t / 6


def position_step_problem(dq, v0, v1, a_max, n=1):
    """None when a position step dq over n cycles agrees with the speed v0
    before it (or steps with the speeds up to v1), else the excess (rad)
    beyond the nearer bound."""
    t = n * PERIOD
    bound = position_step_bound(a_max, n)
    # Continuous: within reach of the speed before.
    excess = abs(dq - v0 * t) - bound
    if excess <= POSITION_SLACK:
        return None
    # Stepping each cycle with its new speed: the sum of n speeds, each
    # within one cycle's change of the one before, the last one v1.
    dv = speed_step_bound(a_max)
    high = low = 0.0
    for i in range(1, n + 1):
        high += min(v0 + i * dv, v1 + (n - i) * dv)
        low += max(v0 - i * dv, v1 - (n - i) * dv)
    stepped = max(dq - high * PERIOD, low * PERIOD - dq, 0.0) if n > 1 else abs(dq - v1 * t)
    if stepped <= NEW_SPEED_STEP + POSITION_SLACK:
        return None
    return min(excess, stepped)


def check_motion(samples, limits, max_problems=20, allow_stops=False, v_max_per_sample=None):
    """The problems of a recorded stream (an empty list when it is healthy).
    With `allow_stops` a protective stop is not a problem by itself (its
    cycles are still checked); `v_max_per_sample` gives each sample's joint
    speed limits (the active limit set's) in place of limits.v_max."""
    problems = []

    def report(text):
        if len(problems) < max_problems:
            problems.append(text)

    if len(samples) < 2:
        return ["only %d real-time samples recorded" % len(samples)]
    prev = None
    for k, s in enumerate(samples):
        where = "sample %d (t=%.3f, runtime %s)" % (k, s.timestamp, RUNTIME_STATES.get(s.runtime_state,
                                                                                      s.runtime_state))
        if s.safety_mode in UNHEALTHY_SAFETY_MODES and not (allow_stops and s.safety_mode == SAFETY_PROTECTIVE_STOP):
            report("%s: safety mode %d (%s)" % (where, s.safety_mode, UNHEALTHY_SAFETY_MODES[s.safety_mode]))
        if not (_finite(s.q) and _finite(s.qd) and _finite(s.qdd)):
            report("%s: non-finite setpoint q=%s qd=%s" % (where, s.q, s.qd))
            prev = None
            continue
        v_max = limits.v_max if v_max_per_sample is None else v_max_per_sample[k]
        for j in range(6):
            v_limit = v_max[j] * (1 + SPEED_MARGIN)
            if abs(s.qd[j]) > v_limit + SPEED_SLACK:
                report("%s: joint %d speed %.6f above %.4f" % (where, j, s.qd[j], v_limit))
        if prev is not None:
            n = round((s.timestamp - prev.timestamp) / PERIOD)
            if n <= 0:
                continue  # the same cycle sent twice
            gap = "" if n == 1 else " over a gap of %d cycles" % n
            for j in range(6):
                a = limits.a_max[j]
                dq = s.q[j] - prev.q[j]
                dqd = s.qd[j] - prev.qd[j]
                allowed = speed_step_bound(a, n)
                if abs(dqd) > allowed + SPEED_SLACK:
                    report("%s: joint %d speed changed by %.6f rad/s%s (%.1f rad/s^2; allowed %.6f)" %
                           (where, j, dqd, gap, dqd / (n * PERIOD), allowed))
                excess = position_step_problem(dq, prev.qd[j], s.qd[j], a, n)
                if excess is not None:
                    report("%s: joint %d step %.7f rad%s with speeds %.6f -> %.6f rad/s: %.3g rad beyond what "
                           "they allow (%.4g rad)" % (where, j, dq, gap, prev.qd[j], s.qd[j], excess,
                                                      position_step_bound(a, n)))
        prev = s
    return problems


# The window over which positions are held to the integral of the speeds.
WINDOW_CYCLES = 25
# The share of a window's travel that may differ from the integral.
WINDOW_TRAVEL_SHARE = 0.005


def window_drift(samples, limits, max_problems=20, skip=None, window=WINDOW_CYCLES):
    """The windows of `window` consecutive cycles in which a joint's position
    does not advance by the integral of its speeds (see the module text).
    `skip(sample)` true leaves out every window holding that sample; windows
    never span a gap in the stream or a non-finite sample."""
    problems = []
    start = 0
    n = len(samples)
    # Runs of consecutive cycles, each checked with sliding windows.
    while start < n:
        # A skipped sample belongs to no window: the next run starts after it.
        if skip is not None and skip(samples[start]):
            start += 1
            continue
        end = start + 1
        while end < n:
            s, prev = samples[end], samples[end - 1]
            if round((s.timestamp - prev.timestamp) / PERIOD) != 1 or not (_finite(s.q) and _finite(s.qd)) \
                    or (skip is not None and skip(s)):
                break
            end += 1
        run = samples[start:end]
        if len(run) > window:
            for j in range(6):
                # Prefix sums of the speeds, the speed steps and the position steps.
                speeds, steps, travel = [0.0], [0.0], [0.0]
                for k in range(1, len(run)):
                    speeds.append(speeds[-1] + run[k].qd[j])
                    steps.append(steps[-1] + abs(run[k].qd[j] - run[k - 1].qd[j]))
                    travel.append(travel[-1] + abs(run[k].q[j] - run[k - 1].q[j]))
                for first in range(0, len(run) - window):
                    last = first + window
                    advance = run[last].q[j] - run[first].q[j]
                    new_reading = (speeds[last] - speeds[first]) * PERIOD
                    old_reading = new_reading + (run[first].qd[j] - run[last].qd[j]) * PERIOD
                    bound = (steps[last] - steps[first]) * PERIOD / 2 + limits.a_max[j] * PERIOD * PERIOD + \
                        WINDOW_TRAVEL_SHARE * (travel[last] - travel[first]) + POSITION_SLACK
                    off = min(abs(advance - new_reading), abs(advance - old_reading))
                    if off > bound:
                        if len(problems) < max_problems:
                            s = run[first]
                            problems.append("sample %d (t=%.3f, runtime %s): the window of %d cycles from it: joint "
                                            "%d advanced %.7f rad, its speeds integrate to %.7f rad: %.3g rad off "
                                            "(allowed %.3g)" %
                                            (start + first, s.timestamp,
                                             RUNTIME_STATES.get(s.runtime_state, s.runtime_state), window, j,
                                             advance, new_reading, off, bound))
                        break
        start = end
    return problems


def rotate(rv, v):
    """The vector v turned by the rotation vector rv (a pose's rotation part)."""
    angle = math.sqrt(sum(x * x for x in rv))
    if angle < 1e-15:
        return list(v)
    k = [x / angle for x in rv]
    c, s = math.cos(angle), math.sin(angle)
    kv = sum(a * b for a, b in zip(k, v))
    cross = [k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]]
    return [v[i] * c + cross[i] * s + k[i] * kv * (1 - c) for i in range(3)]


def check_at_rest(samples, target_q=None, tolerance=1e-4, rest_speed=1e-9):
    """Problems when the last sample is not at rest (or not at target_q)."""
    if not samples:
        return ["no real-time samples recorded"]
    last = samples[-1]
    problems = []
    if max(abs(v) for v in last.qd) > rest_speed:
        problems.append("not at rest at the end: qd=%s" % ["%.6f" % v for v in last.qd])
    if target_q is not None:
        error = max(abs(a - b) for a, b in zip(last.q, target_q))
        if error > tolerance:
            problems.append("not at the target at the end: q=%s, target %s (error %.6f)" %
                            (["%.6f" % v for v in last.q], ["%.6f" % v for v in target_q], error))
    return problems


def assert_healthy_motion(samples, limits, target_q=None, tolerance=1e-4, at_rest=True):
    """Prints the problems and exits with status 1 unless the stream is
    healthy (and, when asked, ends at rest, at target_q)."""
    problems = check_motion(samples, limits)
    if at_rest:
        problems += check_at_rest(samples, target_q, tolerance)
    if problems:
        print("FAIL: the real-time stream shows:\n  " + "\n  ".join(problems))
        raise SystemExit(1)
