#!/usr/bin/env python3
"""The power limit slowing the arm smoothly, on the whole controller.

- On the sample set-up (maxPower 300 W): blended servoc streams (40 calls
  of [6, 4, 0] mm each, a = 3, v = 0.8, r = 0.002) from the start pose and
  from an extended pose, whose end the arm brakes from by itself while the
  program sleeps.
- On copies of the sample whose normal-mode maxPower is 2, 5, 10, 20 and
  40 W (checksums recomputed with `safetycrc`): a shoulder movej of +0.5 rad
  (a = 12, v = 3.1).

Each program is sent on the secondary port (30002) of a `VkControl -r` and
every cycle of the real-time stream (30003) is checked to rest: the joints'
checks of motion_stream (speeds, speed steps within a_max T, positions with
their speeds each cycle and over every 50 ms window), the tool speed limit,
no protective stop or unhealthy log line, the arm at rest at the end. And
the time scale moves smoothly: while the arm moves, speed_scaling falls by
no more than 0.02 in any cycle (per cycle where the stream left a sample
out; a scale of 0 at rest, once a program ends, is no fall); the mechanical
power by the commanded moments and speeds, sum |target_moment_i
target_qd_i|, is back within the limit (plus 1 W for rounding) within 10
cycles of first exceeding it; while the scale is below 1, no joint's speed
turns from rising to falling more than twice.

usage: power_scale_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR SAFETYCRC
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import motion_faults_end_to_end as mf  # noqa: E402
import motion_property_end_to_end as prop  # noqa: E402
import motion_stream as ms  # noqa: E402
import power_limit_end_to_end as pl  # noqa: E402
import safety_stream as st  # noqa: E402

SAMPLE_POWER = 300.0
ROUNDING_W = 1.0
# The power back within the limit within this many cycles of exceeding it.
POWER_RECOVERY_CYCLES = 10
# The largest fall of speed_scaling in one cycle.
LARGEST_SCALE_FALL = 0.02
# Joint speeds changing by less than this (rad/s) in a cycle neither rise
# nor fall.
TREND_ROUNDING = 1e-6
# The most turns from rising to falling of one joint's speed while the
# scale is below 1.
MOST_SPEED_TURNS = 2
BINDING_SCALE = 0.999
CYCLE = 0.002

STREAM = ("  i = 0\n  while i < 40:\n    i = i + 1\n"
          "    servoc(p[p0[0] + i * 0.006, p0[1] + i * 0.004, p0[2], p0[3], p0[4], p0[5]], a=3, v=0.8, r=0.002)\n"
          "  end\n  sleep(1)\n")
# The elbow opened and the shoulder lowered: the stream's tool path runs far
# from the base.
EXTENDED = "  movej([h[0], h[1] - 0.3, h[2] + 0.9, h[3], h[4], h[5]], a=3, v=2)\n  p0 = get_target_tcp_pose()\n"
SHOULDER = "  movej([h[0], h[1] + 0.5, h[2], h[3], h[4], h[5]], a=12, v=3.1)\n"
LOW_POWERS = (2.0, 5.0, 10.0, 20.0, 40.0)


def power_of(c):
    return sum(abs(t * v) for t, v in zip(c.target_moment, c.qd))


def scale_problems(samples, limit, falls_checked=True, turns_checked=True, reaches_limit=False):
    """The time scale's smoothness and the power's recovery over a
    program's cycles; with a line of figures for the log. The falls and the
    turns may be left to the figures alone (a speed limit holds the speed at
    the limit while the plan accelerates, its scale falling as fast as the
    plan's speed grows); `reaches_limit` asks that the power came within 10 %
    of the limit (the case meets the limit it is about)."""
    found = []
    # While the arm moves: a program that ends reports a scale of 0 at rest.
    # A sample the stream did not deliver leaves two cycles between two
    # samples: the fall is per cycle.
    def cycles_between(a, b):
        return max(1, int(round((b.timestamp - a.timestamp) / CYCLE)))

    falls = [(samples[k - 1].speed_scaling - samples[k].speed_scaling) / cycles_between(samples[k - 1], samples[k])
             if any(abs(v) > 1e-9 for v in samples[k - 1].qd) else 0.0 for k in range(1, len(samples))]
    worst_fall = max(falls) if falls else 0.0
    if falls_checked and worst_fall > LARGEST_SCALE_FALL + 1e-9:
        k = falls.index(worst_fall) + 1
        found.append("t=%.3f: speed_scaling falls %.4f -> %.4f in one cycle" %
                     (samples[k].timestamp - samples[0].timestamp, samples[k - 1].speed_scaling,
                      samples[k].speed_scaling))
    bound = limit + ROUNDING_W
    over = 0
    worst_excess = 0.0
    longest = 0
    peak = 0.0
    for c in samples:
        p = power_of(c)
        worst_excess = max(worst_excess, p - limit)
        peak = max(peak, p)
        over = over + 1 if p > bound else 0
        longest = max(longest, over)
    if longest > POWER_RECOVERY_CYCLES:
        found.append("the power stays above %.0f W for %d cycles (the largest excess %.2f W)" %
                     (limit, longest, worst_excess))
    turns = [0] * 6
    trend = [0] * 6
    for k in range(1, len(samples)):
        binding = samples[k].speed_scaling < BINDING_SCALE
        for j in range(6):
            d = abs(samples[k].qd[j]) - abs(samples[k - 1].qd[j])
            now = 1 if d > TREND_ROUNDING else (-1 if d < -TREND_ROUNDING else 0)
            if now == 0:
                continue
            if trend[j] == 1 and now == -1 and binding:
                turns[j] += 1
            trend[j] = now
    if reaches_limit and peak < 0.9 * limit:
        found.append("the power reaches only %.2f W, not the limit of %.0f W" % (peak, limit))
    if turns_checked and max(turns) > MOST_SPEED_TURNS:
        found.append("joint speeds turn from rising to falling %s times while the scale is below 1" % turns)
    # The largest speed step of a joint in one cycle (motion_stream checks
    # it against a_max T; printed here beside the scale's figures).
    step = max([max(abs(a - b) for a, b in zip(samples[k].qd, samples[k - 1].qd)) /
                cycles_between(samples[k - 1], samples[k]) for k in range(1, len(samples))] or [0.0])
    print("    worst scale fall %.4f, largest speed step %.4f rad/s, peak power %.2f W, the largest power "
          "excess %.2f W (%d cycles above), speed turns %s" % (worst_fall, step, peak, worst_excess, longest, turns),
          flush=True)
    return found


def run_case(case, what, body, limit, settle=0.3, **scale_checks):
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
    case.wait(lambda c: c.timestamp > t + settle, 10, end)
    window = case.cycles()[first:]
    problems = case.check(window, False, False)
    problems += ms.check_at_rest(window[-50:])
    problems += scale_problems(window, limit, **scale_checks)
    log = case.run.log()[log_from:]
    problems += [line for line in log.splitlines() if prop.UNHEALTHY.search(line)][:3]
    if problems:
        case.failures.append("%s:\n      %s" % (what, "\n      ".join(problems[:8])))
    case.recover(what)


def main():
    if len(sys.argv) != 4:
        st.fail(__doc__)
    binary, sample, safetycrc = sys.argv[1:4]
    only = os.environ.get("VK_POWER_SCALE_ONLY", "")
    failures = []
    if only in ("", "streams"):
        case = mf.Case(binary, sample, None, "vk_power_scale_e2e_")
        run_case(case, "servoc stream from the start pose", STREAM, SAMPLE_POWER)
        run_case(case, "servoc stream from an extended pose", EXTENDED + STREAM, SAMPLE_POWER)
        failures += case.finish()
    for power in LOW_POWERS:
        if only not in ("", "low", "%g" % power):
            continue
        case = mf.Case(binary, sample, pl.lowered_safety_conf(sample, safetycrc, power), "vk_power_scale_low_e2e_")
        run_case(case, "shoulder movej under maxPower %g W" % power, SHOULDER, power)
        failures += case.finish()
    if failures:
        print("FAIL:\n  " + "\n  ".join(failures))
        raise SystemExit(1)
    print("power scale: all cases passed")


if __name__ == "__main__":
    main()
