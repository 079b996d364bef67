#!/usr/bin/env python3
"""The cycle's time scale and the commanded positions, in the whole controller.

One `VkControl -r` per group on a copy of the sample configuration (run it
in a network namespace of its own: the client ports are fixed). Each case
re-homes the arm, sends its program(s) on the secondary port, drives them as
a user would (pause and resume, "stop program", the speed slider, a program
that replaces a moving one) and records the 500 Hz real-time stream. Every
cycle from the case's first program on is checked:
- by the shared checker (motion_stream.check_motion): no protective stop, a
  speed step within a_max * T (+ one cycle of jerk), a position step within
  a_max * T^2 of what the speeds give;
- exactly, without the shared checker's speed margin: every joint speed and
  every position step's speed |dq| / T at most the enforced joint speed
  limit (rounding slack only), and no position step along the speeds longer
  than any motion between the speeds on both sides of it goes within a_max
  (plus the shared checker's jerk term). A drive follows positions: a position that
  runs ahead of its speed is a real overspeed.
The log shows no protective stop and no runtime error; every case ends with
its program stopped and the arm at rest.

Groups (argument GROUP):
- scale_falls: a speedj asking more than the enforced limit, the slider
  lowered and a pause during a fast movej: the positions follow the scaled
  speeds while the scale falls and rises;
- pathj_tracka: pathj paused and resumed, stopped ("stop program") and
  slowed by the slider; tracka slowed by the slider;
- replaced: with the slider at 0.5 a program that turns the base is
  replaced by one whose first statement is speedj, speedl, servoj or stopj;
- pathj_from_motion: pathj started from the commanded position while a
  speedj, speedl, servoj or servol still moves the arm.

usage: time_scale_end_to_end.py GROUP VKCONTROL SAMPLE_CONFIG_DIR [CASE...]
"""
import os
import re
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import motion_stream as ms  # noqa: E402
from client_end_to_end import fail, SECONDARY  # noqa: E402
from controller_process import Controller, unhealthy_lines  # noqa: E402

STOPPED, RUNNING, PAUSING, PAUSED = 1, 2, 3, 4
ROBOT_RUNNING = 7
UNHEALTHY = re.compile(r"Protective stop|protective stop|PROTECTIVE_STOP|Path sanity|SanityErrorArgument|"
                       r"Runtime error|Assert failed|FATAL|Runtime is too much behind|C204A")

HOME = [-1.6007, -1.7271, -2.2030, -0.8080, 1.5951, -0.0310]


def fmt(q):
    return "[" + ", ".join("%.6f" % v for v in q) + "]"


def program(name, body):
    return "def %s():\n%send\n" % (name, body)


def base_speed_above(v):
    return lambda s: s.runtime_state == RUNNING and abs(s.qd[0]) > v


def steady_base_speed(v):
    """The base turning steadily at v (the stream's speed_scaling is the
    safety scale; the slider shows in the speeds only)."""
    return lambda s: s.runtime_state == RUNNING and abs(abs(s.qd[0]) - v) < 1e-3 and abs(s.qdd[0]) < 1e-6


def paused(s):
    return s.runtime_state == PAUSED


def stopped(s):
    return s.runtime_state == STOPPED


# pathj over the base and the shoulder from the commanded position, three
# points, one blend.
PATHJ = """  c = get_target_joint_positions()
  a1 = c
  a1[0] = c[0] + %(d)r
  a2 = a1
  a2[1] = a1[1] - 0.3
  pathj([c[0], c[1], c[2], c[3], c[4], c[5], a1[0], a1[1], a1[2], a1[3], a1[4], a1[5],
         a2[0], a2[1], a2[2], a2[3], a2[4], a2[5]], [0.1], 1.0, 1.0)
"""

# pathj from the commanded position to one point: the base turned by `d`
# and the shoulder by -0.2 rad.
PATHJ_TO_ONE_POINT = """  c = get_target_joint_positions()
  a1 = c
  a1[0] = c[0] + %(d)r
  a1[1] = c[1] - 0.2
  pathj([c[0], c[1], c[2], c[3], c[4], c[5], a1[0], a1[1], a1[2], a1[3], a1[4], a1[5]], [], 1.0, 1.0)
"""

TRACKA = """  p = get_target_tcp_pose()
  p[0] = p[0] + 0.15
  tracka(p, 1.5)
  tracka(p, 0.5)
"""

# The first program of the replacing cases: the base at 0.635 rad/s of
# motion, 0.3175 rad/s at the slider's 0.5.
TURN = program("turn", """  q = get_target_joint_positions()
  q[0] = q[0] + 2.0
  movej(q, a=1.4, v=0.635)
""")

REPLACING_FIRST = {
    "speedj": "  speedj([0.3, 0, 0, 0, 0, 0], a=1.4, t=0.5)\n  stopj(1.4)\n",
    "speedl": "  speedl([0.05, 0, 0, 0, 0, 0], a=0.5, t=0.5)\n  stopl(0.5)\n",
    "servoj": ("  q = get_target_joint_positions()\n  i = 0\n  while i < 50:\n"
               "    q[0] = q[0] + 0.3 * 0.002\n    servoj(q, t=0.002)\n    i = i + 1\n  end\n  stopj(1.4)\n"),
    "stopj": "  stopj(1.4)\n",
}

# The motion pathj takes over: each leaves the arm moving.
BEFORE_PATHJ = {
    "speedj": "  speedj([0.4, 0, 0, 0, 0, 0], a=2, t=0.5)\n",
    "speedl": "  speedl([0.1, 0, 0, 0, 0, 0], a=1.0, t=0.5)\n",
    "servoj": ("  q = get_target_joint_positions()\n  i = 0\n  while i < 100:\n"
               "    q[0] = q[0] + 0.4 * 0.002\n    servoj(q, t=0.002)\n    i = i + 1\n  end\n"),
    "servol": ("  p = get_target_tcp_pose()\n  i = 0\n  while i < 100:\n"
               "    p[1] = p[1] + 0.1 * 0.002\n    servol(p, 0.002)\n    i = i + 1\n  end\n"),
}

# name: (programs, actions, speed slider before the first program or None).
# The first program is sent once the arm is home; an action is (condition
# on a sample, what is sent once it holds: a command line or a program,
# delay in s after the condition).
GROUPS = {
    "scale_falls": {
        "speedj_above_the_limit": ([program("c", "  speedj([3.6, 0, 0, 0, 0, 0], a=40, t=0.6)\n  stopj(40)\n")],
                                   [], None),
        "slider_falls_during_a_fast_movej": (
            [program("c", "  q = get_target_joint_positions()\n  q[0] = q[0] + 2.5\n  movej(q, a=40, v=3.1)\n")],
            [(base_speed_above(2.5), "set speed 0.3", 0.0)], None),
        "paused_fast_movej": (
            [program("c", "  q = get_target_joint_positions()\n  q[0] = q[0] + 2.5\n  movej(q, a=40, v=3.1)\n")],
            [(base_speed_above(2.5), "pause program", 0.0), (paused, "resume program", 0.3)], None),
    },
    "pathj_tracka": {
        "paused_pathj": ([program("c", PATHJ % {"d": 1.0})],
                         [(base_speed_above(0.5), "pause program", 0.0), (paused, "resume program", 0.3)], None),
        "stopped_pathj": ([program("c", PATHJ % {"d": 1.0})],
                          [(base_speed_above(0.5), "stop program", 0.0)], None),
        "pathj_slowed_by_the_slider": ([program("c", PATHJ % {"d": 1.0})],
                                       [(base_speed_above(0.5), "set speed 0.3", 0.0)], None),
        "tracka_slowed_by_the_slider": ([program("c", TRACKA)],
                                        [(lambda s: s.runtime_state == RUNNING and max(abs(v) for v in s.qd) > 0.05,
                                          "set speed 0.3", 0.0)], None),
    },
    "replaced": dict(
        ("replaced_by_" + kind, ([TURN], [(steady_base_speed(0.3175), program("second", body), 0.0)], 0.5))
        for kind, body in REPLACING_FIRST.items()),
    "pathj_from_motion": dict(
        ("pathj_after_" + kind, ([program("c", body + PATHJ_TO_ONE_POINT % {"d": 0.3})], [], None))
        for kind, body in BEFORE_PATHJ.items()),
}


def fastest_step(v0, v1, a_max, t=ms.PERIOD):
    """The longest way (rad, signed along v0 + v1's direction taken as
    positive) a joint can go in t from speed v0 to speed v1 with its
    acceleration within a_max: full acceleration, then full deceleration."""
    peak = (v0 + v1 + a_max * t) / 2
    t1 = min(max((peak - v0) / a_max, 0.0), t)
    return (v0 + peak) / 2 * t1 + (peak + v1) / 2 * (t - t1)


def jerk_term(a_max, t=ms.PERIOD):
    """What the shared checker allows a position step beyond a_max for the
    jerk of one cycle's acceleration ramp: j t^3 / 6, j = a_max / 0.05 s."""
    return a_max / ms.JERK_RAMP * t ** 3 / 6


def exact_speed_problems(samples, limits, max_problems=10):
    """Joint speeds and position-step speeds above the enforced limit, and
    position steps along the speeds longer than any motion between the
    speeds on both sides of them goes within a_max, with the shared checker's
    jerk term (the positions run ahead of the speeds)."""
    problems = []
    prev = None
    for k, s in enumerate(samples):
        n = 0 if prev is None else round((s.timestamp - prev.timestamp) / ms.PERIOD)
        for j in range(6):
            v = limits.v_max[j]
            if abs(s.qd[j]) > v + ms.SPEED_SLACK:
                problems.append("sample %d (t=%.3f): joint %d speed %.6f above %.4f" % (k, s.timestamp, j, s.qd[j], v))
            dq = 0.0 if n < 1 else s.q[j] - prev.q[j]
            if n >= 1 and abs(dq) > v * n * ms.PERIOD + ms.POSITION_SLACK:
                problems.append("sample %d (t=%.3f): joint %d position step %.7f rad, %.6f rad/s, above %.4f" %
                                (k, s.timestamp, j, dq, dq / (n * ms.PERIOD), v))
            # Along the speeds only: a step that lags them is the shared
            # checker's to judge.
            if n == 1 and dq * (prev.qd[j] + s.qd[j]) > 0:
                sign = 1.0 if dq >= 0 else -1.0
                longest = fastest_step(sign * prev.qd[j], sign * s.qd[j], limits.a_max[j]) + jerk_term(limits.a_max[j])
                if abs(dq) > longest + ms.POSITION_SLACK:
                    problems.append("sample %d (t=%.3f): joint %d position step %.7f rad, longer than its speeds "
                                    "%.6f -> %.6f allow (%.7f)" % (k, s.timestamp, j, dq, prev.qd[j], s.qd[j],
                                                                  longest))
        if len(problems) >= max_problems:
            break
        if n != 0 or prev is None:
            prev = s
    return problems


def wait_running(rec):
    down = rec.wait(lambda s: s.robot_mode != ROBOT_RUNNING, 60, since=0)
    up = down and rec.wait(lambda s: s.robot_mode == ROBOT_RUNNING, 60, since=None)
    if up is None:
        up = rec.wait(lambda s: s.robot_mode == ROBOT_RUNNING, 60, since=0)
    return up and rec.wait(lambda s: s.timestamp > up.timestamp + 0.2, 10)


def run_program_to_stop(rec, client, text, seconds=30):
    since = rec.count()
    client.sendall(text.encode())
    started = rec.wait(lambda s: s.runtime_state == RUNNING, seconds, since=since)
    ended = started and rec.wait(stopped, seconds, since=rec.count())
    return started, ended


def run_case(rec, client, controller, limits, name, case):
    programs, actions, slider = case
    problems = []
    client.sendall(b"set speed 1.0\n")
    started, ended = run_program_to_stop(rec, client, program("home", "  movej(%s, a=1.4, v=1.05)\n" % fmt(HOME)))
    if ended is None:
        return ["%s: the arm was never brought home" % name]
    if slider is not None:
        client.sendall(("set speed %r\n" % slider).encode())
    log_before = len(controller.log())
    since = rec.count()
    client.sendall(programs[0].encode())
    first = rec.wait(lambda s: s.runtime_state == RUNNING, 30, since=since)
    if first is None:
        return ["%s: the program never ran" % name]
    begin = rec.count() - 1
    while begin > since and rec.samples()[begin].timestamp > first.timestamp:
        begin -= 1
    at = rec.count()
    for condition, command, delay in actions:
        hit = rec.wait(condition, 30, since=at)
        if hit is None:
            problems.append("%s: never saw the condition for %r" % (name, command[:40]))
            break
        if delay > 0:
            rec.wait(lambda s: s.timestamp >= hit.timestamp + delay, 10)
        client.sendall((command if command.startswith("def ") else command + "\n").encode())
        at = rec.count()
    ended = rec.wait(stopped, 60, since=at)
    if ended is None:
        problems.append("%s: the program never reached Stopped" % name)
    else:
        rec.wait(lambda s: s.timestamp > ended.timestamp + 0.3, 10)
    samples = rec.samples()[begin:]
    log = controller.log()[log_before:]
    bad = unhealthy_lines(log, UNHEALTHY)
    if bad:
        problems.append("unhealthy lines in the log:\n    " + "\n    ".join(bad[:8]))
    problems += ms.check_motion(samples, limits, max_problems=10)
    problems += exact_speed_problems(samples, limits)
    problems += ms.check_at_rest(samples)
    if problems:
        return ["%s:\n    %s" % (name, "\n    ".join(problems))]
    top_speed = max(abs(v) for s in samples for v in s.qd)
    top_step = max(abs(b.q[j] - a.q[j]) / ms.PERIOD for a, b in zip(samples, samples[1:]) for j in range(6)
                   if round((b.timestamp - a.timestamp) / ms.PERIOD) == 1)
    print("%s: %d cycles checked, at rest; fastest joint speed %.4f, fastest position step %.4f rad/s" %
          (name, len(samples), top_speed, top_step))
    return []


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in GROUPS:
        fail(__doc__)
    group, binary, sample = GROUPS[sys.argv[1]], sys.argv[2], sys.argv[3]
    names = sys.argv[4:] or list(group)
    controller = Controller(binary, sample, "vk_time_scale_e2e_")
    failed = []
    try:
        limits = ms.joint_limits(controller.conf)
        rec = ms.Recorder().start()
        if wait_running(rec) is None:
            fail("the arm never ran (%s)" % rec.error)
        client = socket.create_connection(("127.0.0.1", SECONDARY), timeout=10)
        for name in names:
            problems = run_case(rec, client, controller, limits, name, group[name])
            if problems:
                print("FAIL " + "\n".join(problems))
                failed.append(name)
        client.close()
        rec.stop()
    finally:
        status = controller.stop()
    if status != 0:
        print(controller.log()[-4000:])
        fail("the controller exited with %s on SIGTERM" % status)
    print("%d passed, %d failed" % (len(names) - len(failed), len(failed)))
    if failed:
        print("failed: %s" % ", ".join(failed))
        sys.exit(1)
    controller.remove()


if __name__ == "__main__":
    main()
