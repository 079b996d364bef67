#!/usr/bin/env python3
"""pathj started from the motion of a speed or servo move, with the speed
slider changed while the program runs, in the whole controller.

Runs `VkControl -r` on the sample configuration (run it in a network
namespace of its own: the client ports are fixed), one controller for all
cases. Each case brings the arm home at slider 1, sends its program on the
secondary port (30002) and, a moment after the program starts running,
sends "set speed <v>" there. A program starts a speedl, speedj, servoj or
servol and, while the arm still moves, a pathj from the commanded position
through a few points; the pathj's segments move joints that the braking out
of the lead motion barely touched (a component of a few tenths of a
milliradian on one segment, tenths of a radian on the next), which once made
the blend between them crawl at the tiny entry speed for minutes. After the
pathj the program measures how far the commanded position is from the
path's last point and says so in a text message ("<name> off <e>"), then
says "<name> done".

A case passes when the "done" text reaches the primary client within the
bound, the program is Stopped, the arm at rest at the path's last point
(within what the last cycle's braking of a sample at most one period from
the end leaves: the path acceleration 6 rad/s^2 times T^2 / 2), no
protective stop in the stream or the log, and every cycle of the real-time
stream (30003) is within the joints' limits (motion_stream.check_motion:
joint speed within the enforced limit, speed step within a_max T plus one
cycle of jerk, position step consistent with the speeds; and
motion_stream.window_drift: over every 50 ms the positions advance by the
integral of the speeds). A case that names a largest acceleration also has
no speed step above it in any cycle: a pathj brakes out of the lead's
motion, as it moves, at its 6 rad/s^2 times ascale.

usage: pathj_from_motion_slider_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR [CASE_TEXT]
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller_process as cp  # noqa: E402
import held_program_end_to_end as held  # noqa: E402
import motion_stream as ms  # noqa: E402
import safety_stream as st  # noqa: E402

PROGRAM_STOPPED, PROGRAM_RUNNING = 1, 2
UNHEALTHY = re.compile(r"Protective stop|rotective stop|PROTECTIVE_STOP|Path sanity|SanityErrorArgument|FATAL|"
                       r"Runtime error|Runtime is too much behind|Assert failed|Controller Fault")
# The program's end within this (s): every case's pathj runs a few seconds
# of motion time, so also at the slowest slider of the table.
END_SECONDS = 40
# The path's last sample lies at most one period before its end, with at
# most the path acceleration times that period as its speed; the cycle that
# ends the path brakes that speed: it ends at most 6 T^2 / 2 from the point.
END_POINT_TOLERANCE = 6.0 * ms.PERIOD * ms.PERIOD / 2 + 1e-9

# The leads: each leaves the arm moving when the pathj starts.
SPEEDL = "  speedl([-0.064298, 0.008634, -0.116165, 0.054164, 0.336264, 0.179018], a=1.230, t=0.289)\n"
SPEEDJ = "  speedj([0.08, 0, 0, 0.05, 0, 0], a=2, t=0.3)\n"
SERVOJ = ("  q = get_target_joint_positions()\n  i = 0\n  while i < 150:\n"
          "    q[3] = q[3] + 0.06 * 0.002\n    q[5] = q[5] - 0.04 * 0.002\n    servoj(q, t=0.002)\n"
          "    i = i + 1\n  end\n")
SERVOL = ("  p = get_target_tcp_pose()\n  i = 0\n  while i < 150:\n"
          "    p[1] = p[1] + 0.02 * 0.002\n    p[2] = p[2] - 0.01 * 0.002\n    servol(p, 0.002)\n"
          "    i = i + 1\n  end\n")

# The path of the program the generated test found (offsets from c, the
# commanded position at the pathj's start), and paths for the other leads
# that move, on a later segment, the joints the lead moved.
FOUND_PATH = ([[0, 0, 0, 0, -0.185490, 0], [0, 0, 0.365889, 0, -0.185490, 0.164965],
               [0, 0, 0.365889, 0.009513, -0.336015, -0.068781]], [0.0467, 0.0312], 0.1678, 0.8384)
BASE_LATER = ([[0, -0.2, 0, 0, 0, 0], [0.3, -0.2, 0, 0.2, 0, 0]], [0.03], 0.6, 0.7)
WRIST_LATER = ([[0, 0, -0.25, 0, 0, 0], [0, 0, -0.25, 0.3, 0, -0.2], [0, 0.2, -0.25, 0.3, 0, -0.2]],
               [0.05, 0.02], 0.5, 0.5)
TOOL_LATER = ([[0, 0, 0, 0, 0.2, 0], [0.25, -0.2, 0.3, 0, 0.2, 0]], [0.04], 0.4, 0.9)

# A gentle lead (0.5 rad/s^2) and a path at ascale 0.2: every acceleration
# of the pathj, its braking out of the lead's speed included, is 6 ascale
# = 1.2 rad/s^2 at most, so no cycle of the program changes a speed faster.
SLOW_SPEEDJ = "  speedj([0.08, 0, 0, 0.05, 0, 0], a=0.5, t=0.3)\n"
SMALL_ASCALE_PATH = ([[0, -0.2, 0, 0, 0, 0], [0.3, -0.2, 0, 0.2, 0, 0]], [0.03], 0.6, 0.2)

# name: (lead, path, slider value, delay of the slider after the program
# starts running in s, the largest acceleration of any joint in any cycle
# of the program in rad/s^2 or None).
CASES = {
    "found_speedl_slider_0.35_during_speedl": (SPEEDL, FOUND_PATH, 0.35, 0.1, None),
    "found_speedl_slider_0.8_during_pathj": (SPEEDL, FOUND_PATH, 0.8, 0.5, None),
    "speedj_slider_0.5": (SPEEDJ, BASE_LATER, 0.5, 0.2, None),
    "servoj_slider_0.6": (SERVOJ, WRIST_LATER, 0.6, 0.1, None),
    "servol_slider_0.4": (SERVOL, TOOL_LATER, 0.4, 0.4, None),
    "speedj_small_ascale_brakes_at_6_ascale": (SLOW_SPEEDJ, SMALL_ASCALE_PATH, 1.0, 0.2, 6.0 * 0.2),
}


def program(name, lead, path):
    points, radii, vscale, ascale = path
    flat = ", ".join("c[%d] + %.6f" % (j, p[j]) for p in points for j in range(6))
    last = ", ".join("c[%d] + %.6f" % (j, points[-1][j]) for j in range(6))
    return ("def %(name)s():\n"
            "  h = get_target_joint_positions()\n"
            "  p0 = get_target_tcp_pose()\n"
            "%(lead)s"
            "  c = get_target_joint_positions()\n"
            "  pathj([c[0], c[1], c[2], c[3], c[4], c[5], %(flat)s], [%(radii)s], %(vscale).4f, %(ascale).4f)\n"
            "  q = get_target_joint_positions()\n"
            "  l = [%(last)s]\n"
            "  e = 0\n"
            "  j = 0\n"
            "  while j < 6:\n"
            "    d = q[j] - l[j]\n"
            "    if d < 0:\n"
            "      d = -d\n"
            "    end\n"
            "    if d > e:\n"
            "      e = d\n"
            "    end\n"
            "    j = j + 1\n"
            "  end\n"
            "  textmsg(\"%(name)s off \", e)\n"
            "  textmsg(\"%(name)s done\")\n"
            "end\n" % dict(name=name, lead=lead, flat=flat, last=last, vscale=vscale, ascale=ascale,
                           radii=", ".join("%.4f" % r for r in radii)))


def run_case(run, messages, limits, home, index, name, case):
    lead, path, slider, delay, largest_acceleration = case
    label = "c%d" % index
    rec = run.recorder
    run.secondary.sendall(b"set speed 1.0\n")
    run.program("def home():\n  movej(%s, a=3, v=2)\nend\n" % home, seconds=30)
    log_before = len(run.log())
    told_from = messages.count()
    at = len(rec.cycles)
    run.secondary.sendall(program(label, lead, path).encode())
    first = rec.wait(lambda c: c.runtime_state == PROGRAM_RUNNING, 20, at)
    if first is None:
        return ["%s: the program never ran" % name]
    started = rec.cycles[first].timestamp
    rec.wait(lambda c: c.timestamp >= started + delay, 10, first)
    run.secondary.sendall(("set speed %.4f\n" % slider).encode())
    problems = []
    end = rec.wait(lambda c: c.runtime_state == PROGRAM_STOPPED, END_SECONDS, first)
    if end is None:
        latest = rec.cycles[-1]
        problems.append("did not end within %d s: the arm still moves at qd=%s" %
                        (END_SECONDS, ["%.5f" % v for v in latest.qd]))
        run.secondary.sendall(b"stop program\n")
        end = rec.wait(lambda c: c.runtime_state == PROGRAM_STOPPED, 20, len(rec.cycles))
        if end is None:
            return ["%s: %s; and it never stopped on \"stop program\"" % (name, problems[0])]
    t = rec.cycles[end].timestamp
    rec.wait(lambda c: c.timestamp > t + 0.3, 10, end)
    cycles = rec.cycles[first:]
    problems += ms.check_motion(cycles, limits, max_problems=10)
    problems += ms.window_drift(cycles, limits, max_problems=10)
    problems += ms.check_at_rest(cycles)
    if largest_acceleration is not None:
        # Per cycle: a gap in the recorded stream spreads its change over the
        # cycles it misses.
        steps = [(abs(b.qd[j] - a.qd[j]) / max(1, round((b.timestamp - a.timestamp) / ms.PERIOD)), j, b.timestamp)
                 for a, b in zip(cycles, cycles[1:]) for j in range(6)]
        step, joint, when = max(steps)
        if step > largest_acceleration * ms.PERIOD + ms.SPEED_SLACK:
            problems.append("joint %d changed speed at %.2f rad/s^2 at t=%.3f, more than %.2f" %
                            (joint, step / ms.PERIOD, when, largest_acceleration))
    texts = [b.decode(errors="replace") for b in messages.texts(told_from)]
    if messages.wait_text(("%s done" % label).encode(), 5, told_from) is None:
        problems.append("the \"done\" text never reached the client (texts: %s)" % texts[:4])
    off = [float(m.group(1)) for m in (re.search(r"%s off (\S+)" % label, x) for x in texts) if m]
    if not off:
        if not problems:
            problems.append("no distance from the last point told (texts: %s)" % texts[:4])
    elif off[0] > END_POINT_TOLERANCE:
        problems.append("the pathj ended %.3g rad from its last point (allowed %.3g)" % (off[0], END_POINT_TOLERANCE))
    bad = [line for line in run.log()[log_before:].splitlines() if UNHEALTHY.search(line)]
    if bad:
        problems.append("unhealthy lines in the log: %s" % bad[:5])
    if problems:
        return ["%s:\n    %s" % (name, "\n    ".join(problems[:12]))]
    print("ok: %s (%d cycles, %.2f s; %.3g rad from the last point)" %
          (name, len(cycles), cycles[-1].timestamp - started, off[0]))
    return []


def main():
    if len(sys.argv) not in (3, 4):
        st.fail(__doc__)
    binary, sample = sys.argv[1], sys.argv[2]
    only = sys.argv[3] if len(sys.argv) == 4 else ""
    chosen = [n for n in CASES if only in n]
    if not chosen:
        st.fail("no case chosen by %r" % only)
    limits = ms.joint_limits(sample)
    run = st.Run(binary, sample, prefix="vk_pathj_slider_e2e_")
    messages = held.Messages(cp.PRIMARY)
    failed = []
    try:
        home = "[%s]" % ", ".join("%.9f" % q for q in run.recorder.cycles[-1].q)
        for index, name in enumerate(chosen):
            problems = run_case(run, messages, limits, home, index, name, CASES[name])
            if problems:
                print("FAIL: " + "\n".join(problems))
                failed.append(name)
    finally:
        try:
            messages.sock.close()
        except OSError:
            pass
        status = run.finish()
    if status != 0:
        st.fail("the controller exited with %s on SIGTERM" % status)
    print("%d cases, %d failed" % (len(chosen), len(failed)))
    if failed:
        print(run.log()[-3000:])
        raise SystemExit(1)
    run.remove()


if __name__ == "__main__":
    main()
