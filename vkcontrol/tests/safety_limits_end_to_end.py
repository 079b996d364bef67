#!/usr/bin/env python3
"""The joint speed and joint position limits of the safety set-up, kept by the
whole controller.

Starts `VkControl -r` on a copy of the sample configuration (run it in a
network namespace of its own: the client ports are fixed), sends each case's
program on the secondary port (30002) and decodes the 500 Hz real-time stream
(30003). Every cycle of every case is checked against the enforced limits of
the normal-mode set, which is the active one under -r (the sample's safety
mode is normal):
- the commanded joint speed is within the enforced joint speed limit: the
  configured maxJointSpeed less the 0.2 rad/s joint speed tolerance (3.1 rad/s
  for the sample), with 1e-6 rad/s for rounding;
- no joint's commanded speed changes by more than its acceleration limit
  (a_max of the joint files, 40 rad/s^2 for the sample) times the 2 ms cycle:
  the moves keep to it, and so does the stop that a protective stop
  makes, which decelerates every joint at no more than a_max;
- the commanded joint position stays within the enforced position range:
  the configured range less the 0.0349 rad tolerance (4 pi - 0.0349 =
  12.531 rad for the base), with 1e-9 rad for rounding.

The cases: circular moves through joint-space and pose via points that need
joint 6 at about 9 rad/s at full speed (the time scale must settle at the
fraction the limit needs, not above it); a joint speed move at 3.6 rad/s;
a linear move out of reach, into the stretched arm; a joint move of the base
to 13 rad (beyond its limit: the protective stop C150A0 must stand the arm
before the bound); a joint move of the base to 6.2 rad (healthy, at its
target).

usage: safety_limits_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR [CASE_TEXT]
"""
import math
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import safety_stream as st  # noqa: E402

JOINT_SPEED_TOLERANCE = 0.2
JOINT_POSITION_TOLERANCE = 0.034906585
SPEED_ROUNDING = 1e-6
STEP_ROUNDING = 1e-9
POSITION_ROUNDING = 1e-9

UNHEALTHY = re.compile(r"Protective stop|Path sanity|FATAL|Runtime is too much behind|Assert failed")

HOME = "  h = get_target_joint_positions()\n"
C1 = "[h[0] + 0.08, h[1] + 0.04, h[2] - 0.04, h[3], h[4], h[5] + 0.05]"
C2 = "[h[0] + 0.16, h[1], h[2], h[3], h[4], h[5] + 0.10]"

# name, program body, the protective stop expected (None: a healthy run that
# ends at rest), the joint positions the arm must end at (None: anywhere at
# rest), whether the speed steps are checked, and optionally the speed
# slider's fraction.
CASES = [
    ("movec through joint-space points",
     HOME + "  movec(%s, %s, a=1.2, v=0.2, r=0, mode=1)\n" % (C1, C2), None, None, True),
    # At half the speed slider: the scale is the slider's fraction of the
    # one the limits allow, and the moves keep their limits the same way.
    ("movec through joint-space points at speed 0.5",
     HOME + "  movec(%s, %s, a=1.2, v=0.2, r=0, mode=1)\n" % (C1, C2), None, None, True, 0.5),
    ("movec through pose points",
     HOME + "  movec(get_forward_kin(%s), get_forward_kin(%s), a=1.2, v=0.2, r=0, mode=1)\n" % (C1, C2),
     None, None, True),
    ("speedj at 3.6 rad/s",
     HOME + "  speedj([0, 0, 0, 0, 0, 3.6], a=3, t=3)\n  stopj(3)\n", None, None, True),
    # The line runs into the stretched arm, where it turns joints 2 to 4
    # round within one cycle: no time scale along the path can do that, and
    # the protective stop comes in that cycle. The joints then come to rest
    # from the speeds they have, within their acceleration limits.
    ("movel out of reach",
     "  movel(p[1.5, 0, 0.3, 0, 3.14, 0])\n", "any", None, True),
    ("movej of the base to 13 rad",
     HOME + "  q = h\n  q[0] = 13\n  movej(q, a=3, v=3)\n", "C150A0", None, True),
    ("movej of the base to 6.2 rad",
     HOME + "  q = h\n  q[0] = 6.2\n  movej(q, a=3, v=3)\n", None, {0: 6.2}, True),
]


def enforced_limits(conf):
    text = open(os.path.join(conf, "safety.conf")).read()
    section = "NormalModeSafetyLimits"
    speeds = [v - JOINT_SPEED_TOLERANCE for v in st.safety_value(text, section, "maxJointSpeed")]
    lo = [a + 2 * math.pi * r + JOINT_POSITION_TOLERANCE
          for a, r in zip(st.safety_value(text, section, "minJointPosition"),
                          st.safety_value(text, section, "minJointRevolutions"))]
    hi = [a + 2 * math.pi * r - JOINT_POSITION_TOLERANCE
          for a, r in zip(st.safety_value(text, section, "maxJointPosition"),
                          st.safety_value(text, section, "maxJointRevolutions"))]
    return speeds, lo, hi


def check_cycles(cycles, speeds, a_max, lo, hi, steps=True):
    """The problems of one case's cycles against the enforced limits."""
    problems = []
    worst_speed = [0.0] * 6
    worst_step = [0.0] * 6
    for k, c in enumerate(cycles):
        for j in range(6):
            worst_speed[j] = max(worst_speed[j], abs(c.qd[j]))
            if abs(c.qd[j]) > speeds[j] + SPEED_ROUNDING:
                problems.append("cycle %d: joint %d at %.4f rad/s, above the enforced %.4f" %
                                (k, j, c.qd[j], speeds[j]))
            if not (lo[j] - POSITION_ROUNDING <= c.q[j] <= hi[j] + POSITION_ROUNDING):
                problems.append("cycle %d: joint %d at %.5f rad, outside the enforced [%.5f, %.5f]" %
                                (k, j, c.q[j], lo[j], hi[j]))
            if k == 0:
                continue
            n = round((c.timestamp - cycles[k - 1].timestamp) / st.PERIOD)
            if n <= 0:
                continue
            step = abs(c.qd[j] - cycles[k - 1].qd[j])
            worst_step[j] = max(worst_step[j], step / n)
            if steps and step > a_max[j] * st.PERIOD * n + STEP_ROUNDING:
                problems.append("cycle %d: joint %d speed changed by %.4f rad/s in %d cycle(s) (%.4f -> %.4f), "
                                "above a_max x T = %.4f" % (k, j, step, n, cycles[k - 1].qd[j], c.qd[j],
                                                            a_max[j] * st.PERIOD * n))
    return problems, worst_speed, worst_step


def run_case(run, conf, case):
    name, body, stop, target, steps = case[:5]
    speed = case[5] if len(case) > 5 else None
    speeds, lo, hi = enforced_limits(conf)
    a_max = st.joint_accelerations(conf)
    log_before = len(run.log())
    cycles = run.program("def case():\n" + body + "end\n", speed=speed)
    log = run.log()[log_before:]
    problems, worst_speed, worst_step = check_cycles(cycles, speeds, a_max, lo, hi, steps)
    last = cycles[-1]
    if max(abs(v) for v in last.qd) > 1e-9:
        problems.append("not at rest at the end: qd=%s" % last.qd)
    stops = [line for line in log.splitlines() if UNHEALTHY.search(line)]
    if stop is None:
        if stops:
            problems.append("unhealthy lines in the log:\n    " + "\n    ".join(stops[:6]))
        if any(c.safety_mode != 1 for c in cycles):
            problems.append("a cycle in safety mode %d" % next(c.safety_mode for c in cycles if c.safety_mode != 1))
        if last.runtime_state != st.PROGRAM_STOPPED:
            problems.append("the program is in state %d at the end" % last.runtime_state)
    else:
        if not any("Protective stop" in line and (stop == "any" or stop in line) for line in stops):
            problems.append("no protective stop %s in the log" % stop)
        if last.safety_mode != st.SAFETY_PROTECTIVE_STOP:
            problems.append("safety mode %d at the end, not a protective stop" % last.safety_mode)
    if target is not None:
        for j, q in target.items():
            if abs(last.q[j] - q) > 1e-6:
                problems.append("joint %d ends at %.6f, not at its target %.6f" % (j, last.q[j], q))
    print("%s: %d cycles; fastest %s rad/s; largest step a cycle %s rad/s" %
          (name, len(cycles), ["%.4f" % v for v in worst_speed], ["%.4f" % v for v in worst_step]))
    return problems


def main():
    if len(sys.argv) < 3:
        st.fail(__doc__)
    binary, sample = sys.argv[1], sys.argv[2]
    wanted = sys.argv[3] if len(sys.argv) > 3 else ""
    failed = []
    for case in CASES:
        if wanted not in case[0]:
            continue
        # A controller of its own for each case: a protective stop, or a
        # joint far from home, must not carry over to the next one.
        run = st.Run(binary, sample)
        try:
            problems = run_case(run, run.controller.conf, case)
        finally:
            status = run.finish()
        if status != 0:
            problems.append("the controller exited with %s on SIGTERM" % status)
        if problems:
            failed.append(case[0])
            print("FAIL %s:\n  %s" % (case[0], "\n  ".join(problems[:15])))
        else:
            run.remove()
    if failed:
        st.fail("%d case(s) failed: %s" % (len(failed), ", ".join(failed)))
    print("all cases kept the enforced joint speed, speed step and position limits")


if __name__ == "__main__":
    main()
