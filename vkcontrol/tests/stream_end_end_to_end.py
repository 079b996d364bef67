#!/usr/bin/env python3
"""The ends of tool streams, run on the whole controller.

A blended servoc stream (40 calls of 8 mm each from the start pose, a = 5,
along +y and along a diagonal, at v = 1.0, 0.5 and 0.2 and a blend radius
r = 0.002 and 0.01) that the program leaves with a sleep: its last call
ends still moving, on its blend radius, and the arm comes to rest by
itself. Each program is sent on the secondary port (30002) of a
`VkControl -r` and every cycle of its real-time stream (30003) is checked
to rest: motion_stream's joint checks (speeds, speed steps, positions with
their speeds each cycle and over every 50 ms window), the tool speed limit,
no unhealthy log line, the arm at rest at the end; and from the moment the
stream's last call runs on, no joint's target speed changing sign (speeds
below 1e-4 rad/s excepted) and the tool's progress along the stream's
direction never decreasing: the arm brakes along its way, it never passes
its rest and comes back.

usage: stream_end_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR SAFETYCRC
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import motion_faults_end_to_end as mf  # noqa: E402
import motion_property_end_to_end as prop  # noqa: E402
import motion_stream as ms  # noqa: E402
import safety_stream as st  # noqa: E402

CALLS = 40
STEP = 0.008
# Speeds below this (rad/s) are at rest: their sign says nothing.
STILL_SPEED = 1e-4
# Rounding of the tool's progress (m).
PROGRESS_ROUNDING = 1e-9

DIRECTIONS = {"+y": (0.0, 1.0, 0.0), "diagonal": (0.6, 0.64, -0.48)}


def servoc_stream(direction, a, v, r):
    d = direction
    return ("  i = 0\n  while i < %d:\n    i = i + 1\n"
            "    servoc(p[p0[0] + i * %r, p0[1] + i * %r, p0[2] + i * %r, p0[3], p0[4], p0[5]], a=%r, v=%r, r=%r)\n"
            "  end\n  sleep(1)\n" % (CALLS, STEP * d[0], STEP * d[1], STEP * d[2], a, v, r))


def progress(sample, origin, direction):
    p = sample.target_tcp_pose
    return sum((p[k] - origin[k]) * direction[k] for k in range(3))


def end_problems(samples, direction, length, radius):
    """Once the stream's last call has ended (the tool on the blend radius
    of the last target): no joint speed changing sign, no step back along
    the stream."""
    origin = samples[0].target_tcp_pose
    last = next((i for i, s in enumerate(samples) if progress(s, origin, direction) >= length - radius - 1e-4),
                None)
    if last is None:
        return ["the tool never reached the stream's last call (%.4f m of %.4f)" %
                (max(progress(s, origin, direction) for s in samples), length)]
    found = []
    signs = [0] * 6
    ahead = progress(samples[last], origin, direction)
    furthest = ahead
    for k in range(last, len(samples)):
        s = samples[k]
        for j in range(6):
            if abs(s.qd[j]) < STILL_SPEED:
                continue
            sign = 1 if s.qd[j] > 0.0 else -1
            if signs[j] and sign != signs[j] and len(found) < 6:
                found.append("t=%.3f: joint %d turns back (target_qd %.4g rad/s) after the stream's last call" %
                             (s.timestamp - samples[0].timestamp, j, s.qd[j]))
            signs[j] = sign
        at = progress(s, origin, direction)
        if at < furthest - PROGRESS_ROUNDING and len(found) < 6:
            found.append("t=%.3f: the tool steps back along the stream, %.3f mm behind the furthest it went" %
                         (s.timestamp - samples[0].timestamp, 1e3 * (furthest - at)))
        furthest = max(furthest, at)
    print("    rest %.1f mm past the last target" % (1e3 * (furthest - length)), flush=True)
    return found


def run_case(case, what, body, direction, length, radius):
    print("case: %s" % what, flush=True)
    log_from = len(case.run.log())
    at = len(case.cycles())
    case.send("def case():\n%s%s  textmsg(\"case done\")\nend\n" % (mf.PROLOGUE, body))
    first = case.wait(lambda c: c.runtime_state == st.PROGRAM_RUNNING, 20, at)
    if first is None:
        case.failures.append("%s: never ran" % what)
        return
    end = case.wait(lambda c: c.runtime_state == st.PROGRAM_STOPPED or c.safety_mode == st.SAFETY_PROTECTIVE_STOP,
                    60, first)
    if end is None:
        case.failures.append("%s: did not end within 60 s" % what)
        return
    t = case.cycles()[end].timestamp
    case.wait(lambda c: c.timestamp > t + 0.3, 10, end)
    window = case.cycles()[first:]
    problems = case.check(window, False, False)
    problems += ms.check_at_rest(window[-50:])
    problems += end_problems(window, direction, length, radius)
    log = case.run.log()[log_from:]
    problems += [line for line in log.splitlines() if prop.UNHEALTHY.search(line)][:3]
    if problems:
        case.failures.append("%s:\n      %s" % (what, "\n      ".join(problems[:8])))
    case.recover(what)


def main():
    if len(sys.argv) != 4:
        st.fail(__doc__)
    binary, sample = sys.argv[1:3]
    case = mf.Case(binary, sample, None, "vk_stream_end_e2e_")
    only = os.environ.get("VK_STREAM_END_ONLY", "")
    for name, d in DIRECTIONS.items():
        n = math.sqrt(sum(x * x for x in d))
        unit = tuple(x / n for x in d)
        for v in (1.0, 0.5, 0.2):
            for r in (0.002, 0.01):
                if only and only != "%s %g %g" % (name, v, r):
                    continue
                run_case(case, "blended servoc stream along %s, v=%g, r=%g, then sleep" % (name, v, r),
                         servoc_stream(unit, 5, v, r), unit, CALLS * STEP, r)
    failures = case.finish()
    if failures:
        print("FAIL:\n  " + "\n  ".join(failures))
        raise SystemExit(1)
    print("stream ends: all cases passed")


if __name__ == "__main__":
    main()
