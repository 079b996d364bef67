#!/usr/bin/env python3
"""hmc path and kinematics lines answered while a program moves the arm.

Starts `VkControl -r` on a copy of the sample configuration (run it in a
network namespace of its own: the client ports are fixed). A program sent
on the secondary port swings the base back and forth with joint moves for
ever; meanwhile a second secondary client sends, round after round for a
few seconds, the hmc lines that simulate moves in a sandbox copy of the
live world model (pathb, get_inverse_kinematics_movel,
hmc_can_be_reached_by_movel) beside the plain kinematics ones
(get_joint_positions, get_tcp_pose, get_inverse_kinematics).

Checks: every line gets its reply with its id and the layout of its
command; the answers are plausible (the TCP pose of joints the real-time
stream reported equals the pose the stream reported with them, the inverse
kinematics gives back the joints of a pose, the simulated linear move ends
on the pose asked for and is reachable, the blend path stays around its
corner); the program ran and the arm swung to both ends meanwhile, with
healthy motion on the real-time stream; at the end the program still runs
and the arm still moves, and it comes to rest when a client stops the
program; no fault, protective stop or error in the controller's log; the
controller exits 0 on SIGTERM.

The controller runs with TSAN_OPTIONS asking a ThreadSanitizer build to stop
at its first report with exit status 66: against such a build the test also
fails on any ThreadSanitizer report in the log (the hmc lines and the
control cycle share the live world model).

usage: hmc_while_moving_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR
"""
import math
import os
import re
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import motion_stream as ms  # noqa: E402
from client_end_to_end import SECONDARY, Packages  # noqa: E402
from controller_process import Controller, unhealthy_lines  # noqa: E402

ROBOT_RUNNING = 7
PROGRAM_STOPPED, PROGRAM_RUNNING = 1, 2
HMC_REPLY = 22
TSAN_EXIT = 66
TSAN_OPTIONS = "halt_on_error=1:exitcode=%d" % TSAN_EXIT
# The base swings by SWING either side of where it stands (the sample pose
# lies near the tool-orientation limit: only the base turns).
SWING = 0.2
# How long the hmc rounds run while the arm swings, and the fewest rounds;
# they go on until the base has been within SWING_END of both ends, for at
# most SWING_SECONDS.
HMC_SECONDS = 4.0
MIN_ROUNDS = 3
SWING_END, SWING_SECONDS = 0.01, 40
# The linear move the sandbox simulates: this far up from the pose at rest.
LIFT = 0.02
# The blend path: a corner this far along the base, a radius around it.
CORNER_TURN, BLEND_RADIUS = 0.3, 0.05

UNHEALTHY = re.compile(r"Controller Fault|Protective stop|protective stop|rotective stop|Runtime error|"
                       r"Assert failed|FATAL|falling check|Runtime is too much behind|ThreadSanitizer|"
                       r"hmc command .* failed|world model not copied")
ERROR_LINE = re.compile(r"^[0-9_:-]+ [0-9:]+ ERROR |ERROR   -")

controller = None


def tsan_report(text):
    """The first ThreadSanitizer report of a log, shortened; None without one."""
    at = text.find("WARNING: ThreadSanitizer")
    if at < 0:
        at = text.find("ThreadSanitizer")
    if at < 0:
        return None
    return text[at:at + 6000]


def fail(text):
    """Fails the test; a ThreadSanitizer report in the controller's log comes first."""
    if controller is not None:
        report = tsan_report(controller.log())
        if report is not None:
            print("ThreadSanitizer report in the controller's log:\n" + report)
        if controller.process.poll() is not None:
            text += " (the controller ended with status %s)" % controller.process.returncode
    print("FAIL: " + text)
    sys.exit(1)


def numbers(values):
    return "[%s]" % ", ".join("%.12f" % v for v in values)


def near(a, b, tolerance):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def same_rotation(r1, r2, tolerance):
    """Whether two rotation vectors give the same rotation (the vector of a
    half turn has two forms)."""
    if near(r1, r2, tolerance):
        return True
    a1, a2 = math.sqrt(sum(v * v for v in r1)), math.sqrt(sum(v * v for v in r2))
    if abs(a1 - math.pi) < 1e-3 and abs(a2 - math.pi) < 1e-3:
        return near(r1, [-v for v in r2], tolerance * 10)
    return False


class HmcClient(Packages):
    """A secondary-port client that sends hmc lines and reads their replies."""

    def __init__(self):
        super().__init__(SECONDARY, time.monotonic() + 30)
        self.next_id = 100

    def ask(self, command, size=None, timeout=20):
        """Sends `hmc ID command`; the reply's payload (after the id), checked
        against `size` (a byte count, or a function of the payload saying
        whether it is well formed)."""
        self.next_id += 1
        request_id = self.next_id
        self.sock.sendall(("hmc %d %s\n" % (request_id, command)).encode())
        deadline = time.monotonic() + timeout
        while True:
            if time.monotonic() > deadline:
                fail("no reply to hmc %d %s within %d s" % (request_id, command[:60], timeout))
            try:
                kind, body = self.next()
            except (EOFError, OSError) as e:
                fail("hmc %d %s: %s" % (request_id, command[:60], e))
            if kind != HMC_REPLY:
                continue
            if len(body) < 4:
                fail("an hmc reply of %d bytes" % len(body))
            (got,) = struct.unpack_from(">i", body, 0)
            if got != request_id:
                fail("hmc reply with id %d while waiting for %d (%s)" % (got, request_id, command[:60]))
            payload = body[4:]
            well_formed = (len(payload) == size) if isinstance(size, int) else size is None or size(payload)
            if not well_formed:
                fail("hmc %s: a reply payload of %d bytes" % (command[:60], len(payload)))
            return payload

    def six(self, command):
        return list(struct.unpack(">6d", self.ask(command, 48)))


def pathb_layout(payload):
    return len(payload) >= 4 and len(payload) == 4 + 24 * struct.unpack_from(">i", payload, 0)[0]


def check_round(hmc, rec, q0, pose0, lifted, lifted_q, corner, q_corner, q_after, low, high):
    """One round of hmc lines, each answer checked."""
    # The live joints: on the swing.
    q = hmc.six("get_joint_positions(True)")
    if not (low - 1e-3 <= q[0] <= high + 1e-3) or not near(q[1:], q0[1:], 1e-3):
        fail("get_joint_positions %s is off the swing between %.4f and %.4f" % (numbers(q), low, high))

    # Forward kinematics of joints the real-time stream reported, against
    # the pose it reported with them.
    sample = rec.latest()
    pose = hmc.six("get_tcp_pose(%s)" % numbers(sample.actual_q))
    if not near(pose[:3], sample.tcp_pose[:3], 1e-6) or not same_rotation(pose[3:], sample.tcp_pose[3:], 1e-6):
        fail("get_tcp_pose of the streamed joints %s is %s, the stream says %s" %
             (numbers(sample.actual_q), numbers(pose), numbers(sample.tcp_pose)))

    # Inverse kinematics of the pose at rest, near the joints at rest.
    q_ik = hmc.six("get_inverse_kinematics(%s, %s)" % (numbers(pose0), numbers(q0)))
    if not near(q_ik, q0, 1e-6):
        fail("get_inverse_kinematics of the pose at rest gave %s, not %s" % (numbers(q_ik), numbers(q0)))

    # The simulated linear move up from the pose at rest ends where the
    # first round found it, on the lifted pose, and reaches it.
    q_movel = hmc.six("get_inverse_kinematics_movel(%s, %s)" % (numbers(lifted), numbers(q0)))
    if not near(q_movel, lifted_q, 1e-6):
        fail("get_inverse_kinematics_movel gave %s, before %s" % (numbers(q_movel), numbers(lifted_q)))
    (reached,) = struct.unpack(">i", hmc.ask("hmc_can_be_reached_by_movel(%s, %s, %s)" %
                                             (numbers(lifted), numbers(q0), numbers(lifted_q)), 4))
    if reached != 1:
        fail("the lifted pose is not reachable by a linear move: %d" % reached)

    # The blend of two joint moves: a path round the corner, within the
    # blend radius of it.
    payload = hmc.ask("pathb(%s, True, movej(%s, r=%r), False, movej(%s), 0.005)" %
                      (numbers(q0), numbers(q_corner), BLEND_RADIUS, numbers(q_after)), pathb_layout)
    (n,) = struct.unpack_from(">i", payload, 0)
    points = [struct.unpack_from(">3d", payload, 4 + 24 * i) for i in range(n)]
    distances = [math.dist(p, corner) for p in points]
    if n <= 2 or max(distances) > BLEND_RADIUS + 0.002 or min(distances) > BLEND_RADIUS / 2:
        fail("pathb answered %d points %.4f to %.4f m from the corner" %
             (n, min(distances, default=-1), max(distances, default=-1)))
    return n


def main():
    global controller
    if len(sys.argv) != 3:
        fail(__doc__)
    binary, sample = sys.argv[1], sys.argv[2]
    # Keeps what the caller asked of ThreadSanitizer (suppressions, say).
    os.environ["TSAN_OPTIONS"] = ":".join(v for v in (os.environ.get("TSAN_OPTIONS", ""), TSAN_OPTIONS) if v)
    controller = Controller(binary, sample, "vk_hmc_moving_e2e_")
    rounds = 0
    try:
        try:
            rec = ms.Recorder().start()
        except RuntimeError as e:
            fail(str(e))
        up = rec.wait(lambda s: s.robot_mode == ROBOT_RUNNING, 60, since=0)
        if up is None:
            fail("the arm never ran")
        # At rest: the joints and the pose of the arm where it stands.
        rest = rec.latest()
        q0, pose0 = list(rest.actual_q), list(rest.tcp_pose)
        hmc = HmcClient()

        # What the sandbox's moves should give, asked once at rest.
        lifted = pose0[:2] + [pose0[2] + LIFT] + pose0[3:]
        lifted_q = hmc.six("get_inverse_kinematics_movel(%s, %s)" % (numbers(lifted), numbers(q0)))
        lifted_pose = hmc.six("get_tcp_pose(%s)" % numbers(lifted_q))
        if not near(lifted_pose[:3], lifted[:3], 1e-6) or not same_rotation(lifted_pose[3:], lifted[3:], 1e-6):
            fail("the linear move up ends at %s, not at %s" % (numbers(lifted_pose), numbers(lifted)))
        q_corner = [q0[0] + CORNER_TURN] + q0[1:]
        q_after = [q_corner[0], q_corner[1] + 0.2, q_corner[2] - 0.2] + q_corner[3:]
        corner = hmc.six("get_tcp_pose(%s)" % numbers(q_corner))[:3]

        # The program: the base back and forth for ever.
        low, high = q0[0] - SWING, q0[0] + SWING
        program = ("def swing():\n  while True:\n    movej(%s, a=1.4, v=1.05)\n    movej(%s, a=1.4, v=1.05)\n"
                   "  end\nend\n" % (numbers([high] + q0[1:]), numbers([low] + q0[1:])))
        sender = Packages(SECONDARY, time.monotonic() + 30)
        since = rec.count()
        sender.sock.sendall(program.encode())
        moving = rec.wait(lambda s: s.runtime_state == PROGRAM_RUNNING and abs(s.qd[0]) > 0.05, 30, since=since)
        if moving is None:
            fail("the program never moved the arm")
        sender.sock.close()

        # hmc rounds while the arm swings: for a few seconds, and until the
        # base has been at both ends meanwhile (a loaded machine runs the
        # control cycle slower than the wall clock).
        first = rec.count()
        started = time.monotonic()
        points = 0

        def swung():
            base = [s.q[0] for s in rec.samples()[first:]]
            return bool(base) and min(base) < low + SWING_END and max(base) > high - SWING_END

        while rounds < MIN_ROUNDS or time.monotonic() - started < HMC_SECONDS or not swung():
            if time.monotonic() - started > SWING_SECONDS:
                base = [s.q[0] for s in rec.samples()[first:]]
                fail("the base did not swing to both ends within %d s of hmc lines: %.4f to %.4f" %
                     (SWING_SECONDS, min(base, default=0), max(base, default=0)))
            points += check_round(hmc, rec, q0, pose0, lifted, lifted_q, corner, q_corner, q_after, low, high)
            rounds += 1
            if controller.process.poll() is not None:
                fail("the controller ended during the hmc rounds")
        elapsed = time.monotonic() - started
        during = rec.samples()[first:]
        base = [s.q[0] for s in during]
        left = [s for s in during if s.runtime_state != PROGRAM_RUNNING or s.robot_mode != ROBOT_RUNNING]
        if left:
            fail("the program or the arm left running while the hmc lines ran: runtime %d, robot mode %d" %
                 (left[0].runtime_state, left[0].robot_mode))
        print("%d hmc rounds (%d lines, %d blend points) in %.1f s while the base swung %.3f to %.3f" %
              (rounds, rounds * 6, points, elapsed, min(base), max(base)))

        # Still running and moving afterwards.
        if rec.wait(lambda s: abs(s.qd[0]) > 0.05, 10) is None:
            fail("the arm no longer moves after the hmc rounds")
        last = rec.latest()
        if last.runtime_state != PROGRAM_RUNNING or last.robot_mode != ROBOT_RUNNING:
            fail("after the hmc rounds: runtime state %d, robot mode %d" % (last.runtime_state, last.robot_mode))

        # The program stopped by the client: the arm comes to rest, and the
        # controller that ends is not left braking a moving arm.
        hmc.sock.sendall(b"stop program\n")
        if rec.wait(lambda s: s.runtime_state == PROGRAM_STOPPED and max(abs(v) for v in s.qd) == 0.0, 10) is None:
            last = rec.latest()
            fail("the stopped program left the arm moving: runtime state %d, qd %s" %
                 (last.runtime_state, numbers(last.qd)))
        hmc.sock.close()
        if rec.error is not None:
            fail("real-time stream: %s" % rec.error)
        samples = rec.stop()
    finally:
        status = controller.stop()
    text = controller.log()
    if tsan_report(text) is not None or status == TSAN_EXIT:
        fail("ThreadSanitizer reported in the controller (exit status %s)" % status)
    if status != 0:
        fail("the controller exited with %s on SIGTERM" % status)
    bad = unhealthy_lines(text, UNHEALTHY, ERROR_LINE)
    if bad:
        fail("faults, stops or errors in the controller's log:\n" + "\n".join(bad[:20]))
    problems = ms.check_motion(samples[since:], ms.joint_limits(controller.conf))
    if problems:
        fail("the real-time stream shows:\n  " + "\n  ".join(problems))
    controller.remove()
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
