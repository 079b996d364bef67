#!/usr/bin/env python3
"""Move arguments and move starts in the whole controller.

Runs `VkControl -r -s FILE` on a copy of the sample configuration once per
case (run it in a network namespace of its own: the client ports are fixed),
records the 500 Hz real-time stream on port 30003 and checks it with the
shared motion checker: no protective stop, fault or violation, no cycle whose
position step the previous cycle's speed and the joint acceleration limits do
not allow, the arm at rest at its target at the end.

The cases:
- a target, via point or path start that the move refuses (a number that is
  not finite, pathj's first point away from the commanded position, a stop
  without deceleration): the program ends with the argument error in the
  log, and the arm rests where the move before it left it;
- moves that start inside a cycle another motion ended in (a speed move
  with a time that ends mid-cycle, then a stop or a joint move): the cycle
  carries one cycle of motion, not more;
- circular moves without blend out, in both orientation modes: they come
  to rest at their end point (no stop in the sleep after them);
- hand-overs into movep and movec (a blended joint, linear or circular
  move before them, or a circular move at rest): the next move goes on
  from the speed the arm has, without a jump;
- a small rotational path offset with a slow filter: the tool turns by the
  offset.

Every program ends with a move that comes to rest (r=0, or a stop): a motion
that ends with speed and no move after it is the runtime's to bring to rest,
not these cases'.

usage: move_arguments_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR [CASE_TEXT]
(CASE_TEXT: run only the cases whose name contains it)
"""
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import motion_stream as ms  # noqa: E402
from client_end_to_end import stop_controller, fail  # noqa: E402

# Every program first gives the recorder time to connect to the stream (it
# connects within milliseconds; the stream before the first move only shows
# the arm at rest), then turns the base by 0.1 rad to come to rest there.
START = "  sleep(1.5)\n  q0 = get_target_joint_positions()\n  q1 = q0\n  q1[0] = q0[0] + 0.1\n" \
        "  movej(q1, a=1.4, v=1.05)\n"
NAN = "0.0/0.0"
INF = "1.0/0.0"

# A quarter circle of radius 0.1 m in the base's x-y plane, from the pose
# START leaves the tool in, then a sleep; "turn" turns the end pose's
# orientation about the base's z axis. The program asserts that the pose the
# move finished in is its end point.
MOVEC = ("  p = get_target_tcp_pose()\n  via = pose_trans(p[0, 0, 0, 0, 0, 0], p)\n"
         "  via[0] = p[0] + 0.1 - 0.1 * cos(0.7853981633974483)\n  via[1] = p[1] + 0.1 * sin(0.7853981633974483)\n"
         "  e = pose_trans(p[0, 0, 0, 0, 0, %(turn)s], p)\n  e[0] = p[0] + 0.1\n  e[1] = p[1] + 0.1\n"
         "  movec(via, e, a=1.2, v=0.25, r=0, mode=%(mode)s)\n"
         "  reached = get_target_tcp_pose()\n  sleep(0.3)\n"
         "  assert(point_dist(reached, e) < 1e-5)\n")

# name, program body after START, the refusal expected in the log (None:
# the program runs to its end), the offset of the final target from q0
# (None: only at rest), and an extra check.
CASES = [
    ("movej to a joint list with a NaN",
     "  q = q1\n  q[2] = %s\n  movej(q)\n" % NAN,
     "Function 'movej' argument 'goal' has invalid value", [0.1, 0, 0, 0, 0, 0], None),
    ("movel to a pose with an infinity",
     "  p = get_target_tcp_pose()\n  p[1] = %s\n  movel(p)\n" % INF,
     "Function 'movel' argument 'goal' has invalid value", [0.1, 0, 0, 0, 0, 0], None),
    ("movec through a via point with a NaN",
     "  p = get_target_tcp_pose()\n  v = p\n  v[0] = %s\n  movec(v, p, r=0)\n" % NAN,
     "Function 'movec' argument 'pose_via' has invalid value", [0.1, 0, 0, 0, 0, 0], None),
    ("optimovej to a joint list with a NaN",
     "  q = q1\n  q[0] = %s\n  optimovej(q)\n" % NAN,
     "Function 'optimovej' argument 'goal' has invalid value", [0.1, 0, 0, 0, 0, 0], None),
    ("pathj from a first point 0.05 rad away",
     "  p0 = q1\n  p0[3] = q1[3] + 0.05\n  p1 = p0\n  p1[0] = p0[0] + 0.2\n  p2 = p1\n  p2[1] = p1[1] + 0.1\n"
     "  pathj([p0[0], p0[1], p0[2], p0[3], p0[4], p0[5], p1[0], p1[1], p1[2], p1[3], p1[4], p1[5],"
     " p2[0], p2[1], p2[2], p2[3], p2[4], p2[5]], [0.0], 1.0, 1.0)\n",
     "Function 'pathj' argument 'P[0]' has invalid value ('joint 3 is 0.05", [0.1, 0, 0, 0, 0, 0], None),
    ("stopj without deceleration",
     "  stopj(0)\n",
     "Function 'stopj' argument 'a' has invalid value ('0')", [0.1, 0, 0, 0, 0, 0], None),
    ("stopl without rotational deceleration",
     "  stopl(1.0, 0)\n",
     "Function 'stopl' argument 'aRot' has invalid value ('0')", [0.1, 0, 0, 0, 0, 0], None),
    # 0.5005 s: the speed move ends half a millisecond into a cycle at 1 rad/s.
    ("stopj after a speedj that ends inside a cycle",
     "  speedj([1.0, 0, 0, 0, 0, 0], a=4, t=0.5005)\n  stopj(4)\n  movej(q0, a=1.4, v=1.05)\n",
     None, [0, 0, 0, 0, 0, 0], None),
    ("movej after a speedj that ends inside a cycle",
     "  speedj([0, 0, 0, 0, 0, -1.0], a=4, t=0.5013)\n  movej(q0, a=1.4, v=1.05)\n",
     None, [0, 0, 0, 0, 0, 0], None),
    # A circular move without blend out ends at rest at its end point: the
    # sleep after it holds the arm there without a stop, and the program
    # asserts that the move ended at its end point.
    ("movec without blend out, unconstrained orientation",
     MOVEC % {"mode": 0, "turn": 0.0}, None, None, None),
    ("movec without blend out, unconstrained orientation that turns",
     MOVEC % {"mode": 0, "turn": 0.2}, None, None, None),
    ("movec without blend out, fixed orientation",
     MOVEC % {"mode": 1, "turn": 0.0}, None, None, None),
    # Hand-overs into movep and movec: the next move continues from the
    # speed the arm has.
    ("a blended movej into a movep",
     "  p = get_target_tcp_pose()\n  q2 = q1\n  q2[0] = q1[0] + 0.3\n  movej(q2, a=1.4, v=1.05, r=0.05)\n"
     "  p2 = get_forward_kin(q2)\n  p2[2] = p2[2] + 0.1\n  movep(p2, a=1.2, v=0.25, r=0)\n  sleep(0.3)\n",
     None, None, None),
    ("a movec without blend out into a movep",
     "  p = get_target_tcp_pose()\n  via = p\n  via[0] = p[0] + 0.05\n  via[1] = p[1] + 0.05\n  e = p\n  e[0] = p[0] + 0.1\n"
     "  movec(via, e, a=1.2, v=0.25, r=0)\n  e[2] = e[2] + 0.1\n  movep(e, a=1.2, v=0.25, r=0)\n  sleep(0.3)\n",
     None, None, None),
    ("a blended movec into a movec",
     "  p = get_target_tcp_pose()\n  via = p\n  via[0] = p[0] + 0.05\n  via[1] = p[1] + 0.05\n  e = p\n  e[0] = p[0] + 0.1\n"
     "  movec(via, e, a=1.2, v=0.25, r=0.02)\n  via2 = e\n  via2[0] = e[0] + 0.05\n  via2[1] = e[1] - 0.05\n"
     "  e2 = e\n  e2[0] = e[0] + 0.1\n  movec(via2, e2, a=1.2, v=0.25, r=0)\n  sleep(0.3)\n",
     None, None, None),
    ("a blended movel into a movec",
     "  p = get_target_tcp_pose()\n  m = p\n  m[1] = p[1] + 0.1\n  movel(m, a=1.2, v=0.25, r=0.03)\n"
     "  via = m\n  via[0] = m[0] + 0.05\n  via[1] = m[1] + 0.05\n  e = m\n  e[0] = m[0] + 0.1\n"
     "  movec(via, e, a=1.2, v=0.25, r=0)\n  sleep(0.3)\n",
     None, None, None),
    ("a blended movej into a movec",
     "  q2 = q1\n  q2[0] = q1[0] + 0.3\n  movej(q2, a=1.4, v=1.05, r=0.05)\n  m = get_forward_kin(q2)\n"
     "  via = m\n  via[0] = m[0] + 0.05\n  via[2] = m[2] + 0.05\n  e = m\n  e[0] = m[0] + 0.1\n"
     "  movec(via, e, a=1.2, v=0.25, r=0)\n  sleep(0.3)\n",
     None, None, None),
    ("a fast blended movej into a movep",
     "  q2 = q1\n  q2[0] = q1[0] - 0.5\n  q2[3] = q1[3] + 0.3\n  movej(q2, a=3, v=2, r=0.1)\n"
     "  p2 = get_forward_kin(q2)\n  p2[1] = p2[1] + 0.1\n  movep(p2, a=1.2, v=0.5, r=0)\n  sleep(0.3)\n",
     None, None, None),
    ("a rotational path offset below a ten-thousandth of a radian a cycle",
     "  path_offset_enable()\n  path_offset_set_alpha_filter(0.004)\n"
     "  path_offset_set([0, 0, 0, 0, 0, 0.01], 1)\n  sleep(4.0)\n  textmsg(\"offset settled\")\n"
     "  path_offset_disable()\n  sleep(0.2)\n",
     None, None, "turned"),
]

UNHEALTHY = re.compile(r"Controller Fault|rotective stop|Assert failed|FATAL|falling check|"
                       r"Runtime is too much behind|C150|C204")
ERROR_LINE = re.compile(r"^[0-9_:-]+ [0-9:]+ ERROR |ERROR   -")


def folders(sample, work):
    conf = os.path.join(work, "conf")
    shutil.copytree(sample, conf)
    if os.path.exists(os.path.join(conf, "server.conf")):
        os.remove(os.path.join(conf, "server.conf"))
    for d in ("vk", "var", "home"):
        os.makedirs(os.path.join(work, d))
    if os.path.exists(os.path.join(sample, "safety.conf")):
        shutil.copy(os.path.join(sample, "safety.conf"), os.path.join(work, "vk"))
    env = dict(os.environ, HOME=os.path.join(work, "home"), VKCONTROL_CONFDIR=conf,
               VK_CONFDIR=os.path.join(work, "vk"), VKCONTROL_VARDIR=os.path.join(work, "var"),
               VK_FORCE_SCHED_OTHER="1")
    return conf, env


def matrix(r):
    """The rotation matrix of a rotation vector."""
    angle = math.sqrt(sum(v * v for v in r))
    if angle < 1e-300:
        return [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]
    x, y, z = (v / angle for v in r)
    c, s, t = math.cos(angle), math.sin(angle), 1.0 - math.cos(angle)
    return [[t * x * x + c, t * x * y - s * z, t * x * z + s * y],
            [t * x * y + s * z, t * y * y + c, t * y * z - s * x],
            [t * x * z - s * y, t * y * z + s * x, t * z * z + c]]


def turn_between(a, b):
    """The angle of the rotation from orientation a to orientation b."""
    ra, rb = matrix(a), matrix(b)
    trace = sum(rb[i][k] * ra[i][k] for i in range(3) for k in range(3))
    return math.acos(max(-1.0, min(1.0, (trace - 1.0) / 2.0)))


def target_q_of(q0, offset):
    return [a + b for a, b in zip(q0, offset)]


def run_case(binary, sample, limits, case):
    name, body, refusal, target_offset, extra = case
    work = tempfile.mkdtemp(prefix="vk_move_args_e2e_")
    conf, env = folders(sample, work)
    script = os.path.join(work, "case.script")
    with open(script, "w") as f:
        f.write("def case():\n" + START + body + "end\n")
    log_path = os.path.join(work, "vk.log")
    log = open(log_path, "w")
    controller = subprocess.Popen([binary, "-r", "-u", conf, "-s", script], stdout=log,
                                  stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)
    problems = []
    try:
        recorder = ms.Recorder().start()
        running = recorder.wait(lambda s: s.runtime_state == 2, 60, since=0)
        if running is None:
            fail("%s: the program never ran (%s)" % (name, recorder.error))
        # Stopped after running: the program ended (before it ran, the
        # stream may show the runtime stopped too).
        ended = recorder.wait(lambda s: s.runtime_state == 1, 60, since=recorder.count())
        if ended is None:
            fail("%s: the program did not end within 60 s" % name)
        # A quarter of a second more of the stream: the arm stays at rest.
        at = recorder.count()
        recorder.wait(lambda s: False, 0.25, since=at)
        samples = recorder.stop()
        if recorder.error:
            fail("%s: %s" % (name, recorder.error))
        if controller.poll() is not None:
            fail("%s: the controller ended by itself (status %s)" % (name, controller.returncode))
    finally:
        status = stop_controller(controller)
        log.close()
    text = open(log_path, errors="replace").read()
    if status != 0:
        print(text[-4000:])
        fail("%s: the controller exited with %s on SIGTERM" % (name, status))
    runtime_errors = [line for line in text.splitlines() if "Runtime error" in line]
    if refusal is None:
        if runtime_errors:
            problems.append("runtime errors: %s" % runtime_errors)
    elif not any(refusal in line for line in runtime_errors):
        problems.append("no runtime error with %r; runtime errors: %s" % (refusal, runtime_errors))
    unhealthy = [line for line in text.splitlines()
                 if (UNHEALTHY.search(line) or ERROR_LINE.search(line)) and "Runtime error" not in line]
    if unhealthy:
        problems.append("unhealthy lines in the log: %s" % unhealthy[:10])

    first = next(s for s in samples if s.runtime_state == 2)
    target = None if target_offset is None else target_q_of(first.q, target_offset)
    problems += ms.check_motion(samples, limits)
    problems += ms.check_at_rest(samples, target)
    if extra == "turned":
        # The base turn of 0.1 rad and the offset of 0.01 rad both turn the
        # tool about the base's z axis; the filter has taken 1 - 0.996^2000
        # of the offset after 4 s. Without the offset: 0.1 rad.
        settled = [s for s in samples if s.runtime_state == 2]
        angle = turn_between(first.tcp_pose[3:], settled[-1].tcp_pose[3:])
        moved = max(abs(a - b) for a, b in zip(target_q_of(first.q, [0.1, 0, 0, 0, 0, 0]), samples[-1].q))
        if not (0.1095 < angle < 0.1101):
            problems.append("the tool turned by %.6f rad: 0.1 rad of the base and a 0.01 rad offset" % angle)
        if moved < 1e-3:
            problems.append("no joint moved under the rotational offset (largest change %.2g rad)" % moved)
    if problems:
        print("FAIL: %s:\n  %s" % (name, "\n  ".join(problems)))
        print(text[-3000:])
        return False
    print("ok: %s (%d samples)" % (name, len(samples)))
    shutil.rmtree(work, ignore_errors=True)
    return True


def main():
    if len(sys.argv) not in (3, 4):
        fail(__doc__)
    binary, sample = sys.argv[1], sys.argv[2]
    only = sys.argv[3] if len(sys.argv) == 4 else ""
    limits = ms.joint_limits(sample)
    started = time.monotonic()
    if only.startswith("shard="):
        # shard=K/N: every N-th case from the K-th, so that the suite can run
        # the cases as several tests side by side.
        k, n = (int(x) for x in only[len("shard="):].split("/"))
        chosen = [case for i, case in enumerate(CASES) if i % n == k]
    else:
        chosen = [case for case in CASES if only in case[0]]
    if not chosen:
        fail("no case chosen by %r" % only)
    results = [run_case(binary, sample, limits, case) for case in chosen]
    failed = results.count(False)
    print("%d cases in %.1f s" % (len(results), time.monotonic() - started))
    print("%d passed, %d failed" % (len(results) - failed, failed))
    if failed:
        raise SystemExit(1)


if __name__ == "__main__":
    main()
