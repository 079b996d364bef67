#!/usr/bin/env python3
"""External axes kept within their limits and started where they are, in the
whole controller, as the external-axes process sees them.

Each case starts `VkControl -r --save-eab-config LAYOUT` (through
run_in_netns.sh: fixed client ports and a /dev/shm of its own), connects a
client to the primary port (robot messages, robot state), waits for the
arm to run and sends a program to the secondary port. The external-axes
stand-in (external-axes-peer) runs on the saved layout, its axes not live
(the program sets where they are), and writes down the target positions it
reads from the bus at every controller send. The group has two axes, a and
b (axis indices 0 and 1), each with a speed limit of 1 and an acceleration
limit of 2; b is limited to [-3, 3].

limits: axis_group_movej towards 3.5 and axis_group_speedj towards -3 at the
full speed must both end in the protective stop C743A7 naming axis 1, which
the client receives, before b passes its limit; the program stops at the
move. The movej case runs a second time with the stand-in absent while the
program runs; started afterwards, it reads where the axes rest. So must
movej_with_axis_group towards 3.5, the arm moving with the group: the arm
follows its own stop, the axes come to rest within their own limits.

starts: axis_group_movej, axis_group_speedj and movel_with_axis_group, each
started after axis_group_set_target_positions has set the group to positions
that are not zero, run to their ends with no stop and no fault, and the
program's own checks of where arm and group end pass. The synchronised
move's axes travel far for its short line: the arm's pace is set by them.

In every case each step of the bus targets stays within what the axis's
speed allows in one cycle (limit x 2 ms), each change of step within what
its acceleration allows (limit x (2 ms)^2), and b within [-3, 3]. Setting
the positions makes the targets jump there: a cycle whose targets jump to
within one step of positions the program set is checked as the first step
of a move from those positions, at rest (and the starts case requires one
such start from each of its three sets).

stops: axis_group_movej, axis_group_speedj and movej_with_axis_group, each paused and resumed by
the client ("pause program", "resume program" on the secondary port): the
axes slow down and start again within their limits, with no protective stop
and no fault, and the resumed program finishes its move. The same two moves
stopped by the client ("stop program"): the axes brake within their limits
and rest, the program goes no further. stopj(5) (more than the axes' own
acceleration limit) after a speed move that left the group moving, after a
thread's speed move was killed, and while a thread's speed move still
drives the group as the program ends: the axes brake within their limits
and the program finishes.

synced: synchronised moves that ask axis b for more than its speed limit
(a far axis target for a short arm move). movep_with_axis_group and
movec_with_axis_group from rest are slowed until the axes keep within their
limits and run to their ends with no stop. movej_with_axis_group and
movel_with_axis_group entered through a blend (r > 0 on the move before),
whose plans are the blend's, end in the speed stop C743A0 for an axis of the
group before any axis passes a limit; the client stops the program and the
axes rest. The same blends with axis targets within reach run through with
no stop.

usage: axis_group_limits_end_to_end.py limits|starts|stops|synced VKCONTROL SAMPLE_CONFIG_DIR PEER
"""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from controller_process import Controller, Framed, connect, wait_for  # noqa: E402

PRIMARY, SECONDARY = 30001, 30002
ROBOT_STATE, ROBOT_MESSAGE = 16, 20
DRIVER_MESSAGE = 6
DT = 0.002
SPEED_LIMIT, ACCELERATION_LIMIT = 1.0, 2.0
LOW, HIGH = -3.0, 3.0
# Rounding of the positions (near 3) and of their differences.
ROUNDING = 1e-9
STOPPED_LINE = "from PROGRAM_STATE_STOPPING to PROGRAM_STATE_STOPPED"
# A program stopped while paused ends without stopping first.
ENDED_LINE = "to PROGRAM_STATE_STOPPED"
UNHEALTHY = ("Controller Fault", "FATAL", "Runtime error", "Assert failed", "Runtime is too much behind")

GROUP = """  axis_group_add("g", p[0, 0, 0.5, 0, 0, 0])
  axis_group_add_axis("g", "a", "g", p[0, 0, 0, 0, 0, 0], 1, 1, 2)
  axis_group_add_axis("g", "b", "a", p[0.1, 0, 0, 0, 0, 0], 0, 1, 2, [-3, 3])
"""

MOVEJ_OVER = "def over():\n" + GROUP + """  axis_group_set_target_positions("g", [0.3, 0.2])
  axis_group_movej("g", [0.5, 3.5], 1, 1)
  textmsg("after the move")
end
"""

SPEEDJ_OVER = "def over():\n" + GROUP + """  axis_group_set_target_positions("g", [0.3, 0.2])
  axis_group_speedj("g", [0, -1.0], 1, 10)
  textmsg("after the move")
end
"""

# The arm moves with the group, its pace set so that the axes keep within
# their speed and acceleration limits, until C743A7 stops it.
SYNC_OVER = "def over():\n" + GROUP + """  axis_group_set_target_positions("g", [0.3, 0.2])
  q = get_target_joint_positions()
  q[0] = q[0] + 0.5
  movej_with_axis_group(q, a=1.4, v=1.05, name="g", axis_target=[0.5, 3.5])
  textmsg("after the move")
end
"""

# Long moves that the client pauses and resumes on the way.
MOVEJ_LONG = "def paused():\n" + GROUP + """  axis_group_set_target_positions("g", [0.3, 0.2])
  textmsg("moving")
  axis_group_movej("g", [0.5, -2.5], 1, 1)
  # The bus carries the last setpoint from the end of the cycle on.
  sync()
  t = axis_group_get_target_positions("g")
  assert(norm(t[0] - 0.5) < 1e-6)
  assert(norm(t[1] + 2.5) < 1e-6)
  textmsg("after the move")
end
"""

# The arm and the group in one synchronised move, paused and resumed on the
# way: the axes follow the arm's time scale down and up within their limits.
SYNC_LONG = "def synced():\n" + GROUP + """  axis_group_set_target_positions("g", [0.3, 0.2])
  q = get_target_joint_positions()
  q[0] = q[0] + 1.0
  textmsg("moving")
  movej_with_axis_group(q, a=1.4, v=1.05, name="g", axis_target=[0.5, -2.5])
  textmsg("after the move")
end
"""

SPEEDJ_LONG = "def stopped():\n" + GROUP + """  axis_group_set_target_positions("g", [0.3, 0.2])
  textmsg("moving")
  axis_group_speedj("g", [0.2, -0.5], 1, 4)
  textmsg("after the move")
end
"""

# stopj after the group was left moving: the group's speed move ends at its
# speeds, the arm's stop asks for more than the axes can brake.
SPEEDJ_THEN_STOPJ = "def left():\n" + GROUP + """  axis_group_set_target_positions("g", [0.3, 0.2])
  textmsg("moving")
  axis_group_speedj("g", [0.2, -0.5], 1, 1)
  stopj(5)
  textmsg("after the move")
end
"""

# stopj while a thread's speed move drives the group, the thread ended on
# the way.
THREAD_THEN_STOPJ = "def threaded():\n" + GROUP + """  axis_group_set_target_positions("g", [0.3, 0.2])
  thread axes():
    axis_group_speedj("g", [0.2, -0.5], 1, 4)
  end
  textmsg("moving")
  t = run axes()
  sleep(0.8)
  kill t
  stopj(5)
  textmsg("after the move")
end
"""

# stopj while a thread's speed move drives the group, the program ending
# with the thread still moving it.
THREAD_STOPJ_END = "def threaded():\n" + GROUP + """  axis_group_set_target_positions("g", [0.3, 0.2])
  thread axes():
    axis_group_speedj("g", [0.2, -0.5], 1, 4)
  end
  textmsg("moving")
  t = run axes()
  sleep(0.8)
  stopj(5)
  textmsg("after the move")
end
"""

# Synchronised moves that ask an axis for more than its speed limit: b
# travels far while the arm covers a short way. Each program checks where
# arm and group end.
SYNC_HEAD = GROUP + """  axis_group_set_target_positions("g", [0.3, 0.2])
  sync()
"""


def blend_j(mid, end):
    """Two blended movej_with_axis_group, the base turning 0.2 rad each, the
    group going to `mid`, then to `end`; the program checks where both end."""
    return "def blendj():\n" + SYNC_HEAD + """  q = get_target_joint_positions()
  q1 = q
  q1[0] = q[0] + 0.2
  q2 = q1
  q2[0] = q1[0] + 0.2
  movej_with_axis_group(q1, a=1.4, v=1.05, r=0.05, name="g", axis_target=[%r, %r])
  movej_with_axis_group(q2, a=1.4, v=1.05, r=0, name="g", axis_target=[%r, %r])
  assert(norm(get_target_joint_positions()[0] - q2[0]) < 1e-4)
  t = axis_group_get_target_positions("g")
  assert(norm(t[0] - %r) < 1e-6)
  assert(norm(t[1] - %r) < 1e-6)
  textmsg("moves done")
end
""" % (mid[0], mid[1], end[0], end[1], end[0], end[1])


def blend_l(mid, end):
    """Two blended movel_with_axis_group, the tool rising 3 cm each, the
    group going to `mid`, then to `end`."""
    return "def blendl():\n" + SYNC_HEAD + """  x = get_target_tcp_pose()
  x1 = pose_add(x, p[0, 0, 0.03, 0, 0, 0])
  x2 = pose_add(x, p[0, 0, 0.06, 0, 0, 0])
  movel_with_axis_group(x1, a=1.2, v=0.25, r=0.01, name="g", axis_target=[%r, %r])
  movel_with_axis_group(x2, a=1.2, v=0.25, r=0, name="g", axis_target=[%r, %r])
  assert(point_dist(get_target_tcp_pose(), x2) < 1e-4)
  t = axis_group_get_target_positions("g")
  assert(norm(t[0] - %r) < 1e-6)
  assert(norm(t[1] - %r) < 1e-6)
  textmsg("moves done")
end
""" % (mid[0], mid[1], end[0], end[1], end[0], end[1])


SYNC_FAST = {
    "movej_with_axis_group into a blend": blend_j([0.35, 0.4], [0.4, 2.4]),
    "movel_with_axis_group into a blend": blend_l([0.35, 0.3], [0.4, 2.0]),
    "movep_with_axis_group": "def fastp():\n" + SYNC_HEAD + """  x = get_target_tcp_pose()
  x1 = pose_add(x, p[0.03, 0, 0, 0, 0, 0])
  movep_with_axis_group(x1, a=1.2, v=0.25, r=0, name="g", axis_target=[0.35, 1.5])
  assert(point_dist(get_target_tcp_pose(), x1) < 1e-4)
  t = axis_group_get_target_positions("g")
  assert(norm(t[0] - 0.35) < 1e-6)
  assert(norm(t[1] - 1.5) < 1e-6)
  textmsg("moves done")
end
""",
    "movec_with_axis_group": "def fastc():\n" + SYNC_HEAD + """  x = get_target_tcp_pose()
  via = pose_add(x, p[0.02, 0.02, 0, 0, 0, 0])
  x1 = pose_add(x, p[0, 0.04, 0, 0, 0, 0])
  movec_with_axis_group(via, x1, a=1.2, v=0.25, r=0, mode=0, name="g", axis_target=[0.35, 1.5])
  assert(point_dist(get_target_tcp_pose(), x1) < 1e-4)
  t = axis_group_get_target_positions("g")
  assert(norm(t[0] - 0.35) < 1e-6)
  assert(norm(t[1] - 1.5) < 1e-6)
  textmsg("moves done")
end
""",
}

# The same blends with axis targets the axes reach within their limits:
# they run through with no stop.
SYNC_WITHIN = {
    "movej_with_axis_group through a blend within the limits": blend_j([0.35, 0.3], [0.4, 0.35]),
    "movel_with_axis_group through a blend within the limits": blend_l([0.32, 0.22], [0.34, 0.24]),
}

# The positions each move starts from, as set by the program.
SETS = ([0.3, 0.2], [-0.2, 0.4], [0.25, 0.15])
STARTS = "def starts():\n" + GROUP + """  axis_group_set_target_positions("g", [0.3, 0.2])
  sync()
  axis_group_movej("g", [0.5, -0.2], 1, 1)
  t = axis_group_get_target_positions("g")
  assert(norm(t[0] - 0.5) < 1e-6)
  assert(norm(t[1] + 0.2) < 1e-6)
  sync()
  axis_group_set_target_positions("g", [-0.2, 0.4])
  axis_group_speedj("g", [0.1, -0.2], 1)
  axis_group_speedj("g", [0, 0], 1)
  t = axis_group_get_target_positions("g")
  assert(t[0] > -0.2)
  assert(t[1] < 0.4)
  sync()
  axis_group_set_target_positions("g", [0.25, 0.15])
  x = get_target_tcp_pose()
  x[2] = x[2] + 0.02
  movel_with_axis_group(x, a=1.2, v=0.25, name="g", axis_target=[0.3, 0.1])
  assert(point_dist(get_target_tcp_pose(), x) < 1e-4)
  t = axis_group_get_target_positions("g")
  assert(norm(t[0] - 0.3) < 1e-6)
  assert(norm(t[1] - 0.1) < 1e-6)
  textmsg("moves done")
end
"""


def fail(text, log=None):
    if log is not None:
        print(log[-6000:])
    print("FAILED: " + text)
    sys.exit(1)


class Primary(threading.Thread):
    """Reads the primary port: driver errors (code, sub-code, argument), the
    texts of robot messages and the robot mode."""

    def __init__(self, sock):
        super().__init__(daemon=True)
        self.framed = Framed(sock)
        self.lock = threading.Lock()
        self.errors, self.texts, self.mode = [], [], None
        self.start()

    def run(self):
        try:
            while True:
                kind, body = self.framed.next()
                with self.lock:
                    if kind == ROBOT_STATE:
                        self.mode = robot_mode(body)
                    elif kind == ROBOT_MESSAGE:
                        self.texts.append(body[10:])
                        if len(body) >= 30 and body[9] == DRIVER_MESSAGE:
                            # Timestamp, source and type, then code, sub-code,
                            # report level, argument type and the argument.
                            code, sub, _level, _kind, argument = struct.unpack_from(">IIiiI", body, 10)
                            self.errors.append((code, sub, argument))
        except (EOFError, OSError):
            return

    def said(self, text):
        with self.lock:
            return any(text.encode() in t for t in self.texts)

    def driver_errors(self):
        with self.lock:
            return list(self.errors)


def robot_mode(body):
    at = 0
    while at + 5 <= len(body):
        length, kind = struct.unpack_from(">iB", body, at)
        if length < 5:
            return None
        if kind == 0 and length >= 5 + 16:
            return body[at + 5 + 15]
        at += length
    return None


class Peer:
    """external-axes-peer on the layout, writing down what it reads from the
    bus at every controller send."""

    def __init__(self, binary, layout, trace):
        # Stalled from the start: an axis that turned live, even for a few
        # cycles, would have its position taken from the peer.
        self.process = subprocess.Popen([binary, "--layout", layout, "--stall"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.trace = trace
        if not self.process.stdout.readline().startswith("ok attached"):
            fail("the peer did not attach to the bus")
        if self.ask("trace " + trace) != "ok":
            fail("the peer refused to trace")

    def ask(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def served(self):
        reply = self.ask("served")
        return int(reply.split()[1]) if reply.startswith("ok ") else 0

    def close(self):
        """Ends the peer; the (send count, six targets) it read."""
        if self.process.poll() is None:
            self.ask("quit")
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        samples = []
        with open(self.trace) as f:
            for line in f:
                count, values = line.split()
                samples.append((int(count), [float(v) for v in values.split(",")]))
        return samples


def check_targets(samples, sets=()):
    """The bus targets of axes a and b against their limits. A program that
    sets the positions makes the targets jump: a sample within one step of
    one of `sets` after a jump is checked as the first step from those
    positions, at rest. Returns the number of cycle pairs checked, the sets
    that moves started from, in order, and the worst step and change of
    step seen (over both axes). Every cycle is measured before the first
    fault found is reported, so that a failure names the worst too."""
    if len(samples) < 2:
        fail("the peer read %d samples" % len(samples))
    checked = 0
    started = []
    step = [None, None]
    worst_step, worst_change = 0.0, 0.0
    first_fault = None
    for k, (count, t) in enumerate(samples):
        if not LOW - ROUNDING <= t[1] <= HIGH + ROUNDING:
            fail("send %d carries b at %.12g, beyond [%g, %g]" % (count, t[1], LOW, HIGH))
        reach = SPEED_LIMIT * DT + ROUNDING
        # After sends the peer missed, as at the first sample, only a move
        # from set positions can be checked.
        gap = k == 0 or count != samples[k - 1][0] + 1
        last = t if gap else samples[k - 1][1]
        if gap:
            step = [None, None]
        if gap or any(abs(t[axis] - last[axis]) > reach for axis in (0, 1)):
            start = next((p for p in sets if all(abs(t[axis] - p[axis]) <= reach for axis in (0, 1))), None)
            if start is not None and (not started or started[-1] != start or not gap):
                last, step = start, [0.0, 0.0]
                started.append(start)
            elif gap:
                continue
        for axis in (0, 1):
            d = t[axis] - last[axis]
            worst_step = max(worst_step, abs(d))
            if abs(d) > reach and first_fault is None:
                first_fault = ("send %d moves axis %d by %.12g in one cycle (from %.12g to %.12g); the speed limit "
                               "allows %g" % (count, axis, d, last[axis], t[axis], SPEED_LIMIT * DT))
            if step[axis] is not None:
                worst_change = max(worst_change, abs(d - step[axis]))
                if abs(d - step[axis]) > ACCELERATION_LIMIT * DT * DT + ROUNDING and first_fault is None:
                    first_fault = ("send %d changes the step of axis %d by %.12g (from %.12g to %.12g); the "
                                   "acceleration limit allows %g"
                                   % (count, axis, d - step[axis], step[axis], d, ACCELERATION_LIMIT * DT * DT))
            step[axis] = d
        checked += 1
    if first_fault is not None:
        fail("%s; worst step %.12g (bound %g), worst change of step %.12g (bound %g)"
             % (first_fault, worst_step, SPEED_LIMIT * DT, worst_change, ACCELERATION_LIMIT * DT * DT))
    return checked, started, (worst_step, worst_change)


def worst_text(worst):
    return "worst step %.9g of %g, worst change of step %.9g of %g" % (
        worst[0], SPEED_LIMIT * DT, worst[1], ACCELERATION_LIMIT * DT * DT)


class Session:
    """One controller with a primary client, and its bus layout."""

    def __init__(self, binary, sample):
        self.layout_dir = tempfile.mkdtemp(prefix="vk_eab_limits_")
        self.layout = os.path.join(self.layout_dir, "layout.xml")
        self.vk = Controller(binary, sample, "vk_axis_limits_", args=["--no-lock-pages", "--save-eab-config",
                                                                     self.layout], bin_dir=True)
        sock = connect(PRIMARY, 60)
        if sock is None:
            fail("the primary port never accepted a connection", self.vk.log())
        self.primary = Primary(sock)
        if not wait_for(lambda: self.primary.mode == 7 and os.path.exists(self.layout), 60):
            fail("the arm never ran (robot mode %s) or no bus layout was saved" % self.primary.mode, self.vk.log())
        self.secondary = socket.create_connection(("127.0.0.1", SECONDARY), timeout=30)

    def trace_path(self, name):
        return os.path.join(self.layout_dir, "".join(c if c.isalnum() else "_" for c in name) + ".trace")

    def run(self, program, seconds=60):
        """Sends the program; whether it stopped within the time."""
        before = self.vk.log().count(STOPPED_LINE)
        self.secondary.sendall(program.encode())
        return wait_for(lambda: self.vk.log().count(STOPPED_LINE) > before, seconds)

    def close(self):
        self.secondary.close()
        self.primary.framed.sock.close()
        self.vk.stop()
        self.vk.remove()
        shutil.rmtree(self.layout_dir, ignore_errors=True)


def unhealthy(log):
    return [line for line in log.splitlines() if any(u in line for u in UNHEALTHY) or " ERROR " in line]


def over_the_limit(binary, sample, peer_binary, name, program, peer_during):
    """A move that would take b over its limit: C743A7 for axis 1, and the
    axes brought to rest within their limits. Returns where they rest."""
    s = Session(binary, sample)
    try:
        peer = Peer(peer_binary, s.layout, s.trace_path(name)) if peer_during else None
        if not s.run(program):
            fail("%s: the program did not stop" % name, s.vk.log())
        if peer is None:
            # Started once the program has stopped: where the axes rest.
            peer = Peer(peer_binary, s.layout, s.trace_path(name))
            served = peer.served()
            if not wait_for(lambda: peer.served() >= served + 50, 30):
                fail("the peer was not served after the program")
        else:
            served = peer.served()
            wait_for(lambda: peer.served() >= served + 50, 30)
        samples = peer.close()
        log = s.vk.log()
        if not wait_for(lambda: any(e[:2] == (743, 7) for e in s.primary.driver_errors()), 10):
            fail("%s: no C743A7 reached the client (driver errors %s)" % (name, s.primary.driver_errors()), log)
        errors = s.primary.driver_errors()
        if any(e != (743, 7, 1) for e in errors):
            fail("%s: the client received %s, not C743A7 for axis 1 alone" % (name, errors), log)
        if s.primary.said("after the move"):
            fail("%s: the program went on after the protective stop" % name, log)
        if unhealthy(log):
            fail("%s: %s" % (name, unhealthy(log)[:3]), log)
        checked, _, worst = check_targets(samples, SETS[:1])
        rest = samples[-1][1][:2]
        if any(t[:2] != rest for _, t in samples[-20:]):
            fail("%s: the axes are not at rest at the end: %s" % (name, samples[-20:]))
        print("passed: %s: C743A7 for axis 1 reached the client, b rests at %.9f within [%g, %g]; %d cycles checked, "
              "%s" % (name, rest[1], LOW, HIGH, checked, worst_text(worst)))
        return rest
    finally:
        s.close()


def limits(binary, sample, peer_binary):
    rest = over_the_limit(binary, sample, peer_binary, "movej over the limit", MOVEJ_OVER, True)
    alone = over_the_limit(binary, sample, peer_binary, "movej over the limit, the stand-in absent", MOVEJ_OVER, False)
    if any(abs(x - y) > ROUNDING for x, y in zip(rest, alone)):
        fail("without the stand-in the axes rest at %s, beside it at %s" % (alone, rest))
    over_the_limit(binary, sample, peer_binary, "speedj over the limit", SPEEDJ_OVER, True)
    over_the_limit(binary, sample, peer_binary, "movej_with_axis_group over the limit", SYNC_OVER, True)


def interrupted(binary, sample, peer_binary, name, program, commands, finishes):
    """A move that the client interrupts with `commands` (control commands
    on the secondary port, each once the axes have moved for a while): the
    axes slow down and start again within their limits, no protective stop,
    no fault; the program ends after the move when `finishes`, else where it
    was stopped."""
    s = Session(binary, sample)
    try:
        peer = Peer(peer_binary, s.layout, s.trace_path(name))
        before = s.vk.log().count(STOPPED_LINE)
        s.secondary.sendall(program.encode())
        if not wait_for(lambda: s.primary.said("moving"), 30):
            fail("%s: the program never started its move" % name, s.vk.log())
        for command in commands:
            served = peer.served()
            if not wait_for(lambda: peer.served() >= served + 400, 30):
                fail("%s: the peer was not served" % name)
            s.secondary.sendall((command + "\n").encode())
        if not wait_for(lambda: s.vk.log().count(STOPPED_LINE) > before, 60):
            fail("%s: the program did not stop" % name, s.vk.log())
        served = peer.served()
        wait_for(lambda: peer.served() >= served + 50, 30)
        samples = peer.close()
        log = s.vk.log()
        if finishes and not wait_for(lambda: s.primary.said("after the move"), 10):
            fail("%s: the program did not finish its move" % name, log)
        if not finishes and s.primary.said("after the move"):
            fail("%s: the program went on after it was stopped" % name, log)
        if unhealthy(log) or "rotective stop" in log or s.primary.driver_errors():
            fail("%s: %s, driver errors %s" % (name, unhealthy(log)[:3], s.primary.driver_errors()), log)
        checked, _, worst = check_targets(samples, SETS[:1])
        rest = samples[-1][1][:2]
        if any(t[:2] != rest for _, t in samples[-20:]):
            fail("%s: the axes are not at rest at the end: %s" % (name, samples[-20:]))
        print("passed: %s: the axes rest at %s; %d cycles checked, %s" % (name, rest, checked, worst_text(worst)))
    finally:
        s.close()


def stops(binary, sample, peer_binary):
    interrupted(binary, sample, peer_binary, "axis_group_movej paused and resumed", MOVEJ_LONG,
                ["pause program", "resume program"], True)
    interrupted(binary, sample, peer_binary, "axis_group_speedj paused and resumed", SPEEDJ_LONG,
                ["pause program", "resume program"], True)
    interrupted(binary, sample, peer_binary, "movej_with_axis_group paused and resumed", SYNC_LONG,
                ["pause program", "resume program"], True)
    interrupted(binary, sample, peer_binary, "axis_group_movej stopped", MOVEJ_LONG, ["stop program"], False)
    interrupted(binary, sample, peer_binary, "axis_group_speedj stopped", SPEEDJ_LONG, ["stop program"], False)
    interrupted(binary, sample, peer_binary, "stopj after axis_group_speedj", SPEEDJ_THEN_STOPJ, [], True)
    interrupted(binary, sample, peer_binary, "stopj after a thread's axis_group_speedj", THREAD_THEN_STOPJ, [], True)
    interrupted(binary, sample, peer_binary, "stopj during a thread's axis_group_speedj", THREAD_STOPJ_END, [], True)


def starts(binary, sample, peer_binary):
    s = Session(binary, sample)
    try:
        peer = Peer(peer_binary, s.layout, s.trace_path("starts"))
        stopped = s.run(STARTS, 90)
        samples = peer.close()
        checked, started, worst = check_targets(samples, SETS)
        if started != list(SETS):
            fail("the moves started from %s, not from each of the set positions %s" % (started, list(SETS)))
        log = s.vk.log()
        if not stopped:
            fail("the program did not stop", log)
        done = wait_for(lambda: s.primary.said("moves done"), 10)
        if not done or unhealthy(log) or "rotective stop" in log:
            fail("the moves did not all run to their ends (driver errors %s)" % s.primary.driver_errors(), log)
        if s.primary.driver_errors():
            fail("the client received %s" % s.primary.driver_errors(), log)
        print("passed: movej, speedj and movel_with_axis_group started from the set positions %s; %d cycles checked, "
              "%s" % (list(SETS), checked, worst_text(worst)))
    finally:
        s.close()


def synced_fast(binary, sample, peer_binary, name, program, stops):
    """A synchronised move asked to take an axis faster than its limit.
    Slowed (`stops` false): the move runs to its end, arm and group at their
    targets, with no stop. Not to be slowed (`stops` true, a move entered
    through a blend, whose plan is the blend's): the speed stop C743A0 for
    an axis reaches the client before an axis passes its limits, the axes
    come to rest from where they were, and the client stops the program.
    Either way every bus target keeps within the axes' limits."""
    s = Session(binary, sample)
    try:
        peer = Peer(peer_binary, s.layout, s.trace_path(name))
        before = s.vk.log().count(ENDED_LINE)
        s.secondary.sendall(program.encode())
        if not wait_for(lambda: s.primary.said("moves done") or s.primary.driver_errors(), 60):
            fail("%s: the moves neither ended nor stopped" % name, s.vk.log())
        errors = s.primary.driver_errors()
        if stops and errors:
            served = peer.served()
            wait_for(lambda: peer.served() >= served + 500, 30)
            s.secondary.sendall(b"stop program\n")
        if not wait_for(lambda: s.vk.log().count(ENDED_LINE) > before, 60):
            fail("%s: the program did not stop" % name, s.vk.log())
        served = peer.served()
        wait_for(lambda: peer.served() >= served + 50, 30)
        samples = peer.close()
        log = s.vk.log()
        checked, _, worst = check_targets(samples, SETS[:1])
        rest = samples[-1][1][:2]
        if any(t[:2] != rest for _, t in samples[-20:]):
            fail("%s: the axes are not at rest at the end: %s" % (name, samples[-20:]))
        errors = s.primary.driver_errors()
        if unhealthy(log):
            fail("%s: %s" % (name, unhealthy(log)[:3]), log)
        if stops:
            # The first axis the plan would take beyond a limit is named.
            if not errors or any(e[:2] != (743, 0) or e[2] not in (0, 1) for e in errors):
                fail("%s: the client received %s, not C743A0 for an axis of the group alone" % (name, errors), log)
            if s.primary.said("moves done"):
                fail("%s: the program went on after the stop" % name, log)
            print("passed: %s: %s before an axis passed its limits, the axes rest at %s; %d cycles checked, %s"
                  % (name, errors, rest, checked, worst_text(worst)))
        else:
            if errors or "rotective stop" in log or not s.primary.said("moves done"):
                fail("%s: the moves did not run to their ends (driver errors %s)" % (name, errors), log)
            print("passed: %s: ran to its end at its targets, no stop; %d cycles checked, %s"
                  % (name, checked, worst_text(worst)))
    finally:
        s.close()


def synced(binary, sample, peer_binary):
    for name, program in SYNC_FAST.items():
        synced_fast(binary, sample, peer_binary, name, program, "blend" in name)
    for name, program in SYNC_WITHIN.items():
        synced_fast(binary, sample, peer_binary, name, program, False)


def main():
    cases = {"limits": limits, "starts": starts, "stops": stops, "synced": synced}
    if len(sys.argv) != 5 or sys.argv[1] not in cases:
        fail(__doc__)
    cases[sys.argv[1]](*sys.argv[2:5])


if __name__ == "__main__":
    main()
