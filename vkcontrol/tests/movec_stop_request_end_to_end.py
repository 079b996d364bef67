#!/usr/bin/env python3
"""A fast movec on a tight arc, with "stop program" or "pause program"
sent while it runs, on the "zones" safety set-up of the motion property
test (made at test time, its checksum from safetycrc), and movec out of a
speedj that turns only the last joint, on the sample's own safety set-up.

The arc (radius about 6 cm, at the tool speed asked) turns the joints
hard: the move must keep every joint within its acceleration limit along
the whole arc, so that a stop or a pause at any moment brakes from there
within it too. It does so from rest and started from motion (a speedl
along the arc's start tangent still running at 0.1 m/s), without a blend
out and blending into a movel; the tight part lies beyond the start's
first cycles. Out of the wrist speedj the tool's Cartesian speed is nearly
zero while the joints move: the arc starts from the joints' motion in both
orientation modes, and in the fixed one turns the tool with it round most
of a circle. One `VkControl -r` for each safety set-up (run it in a
network namespace of its own: the client ports are fixed) plays its cases
one after the other, each followed by a joint move home. For each case every cycle of
the real-time stream is held to the exact bounds (motion_stream's
check_motion: the joint speed within the enforced limit, the speed step
within a_max T plus one cycle of jerk, the position step within what the
speeds allow; window_drift: over every 50 ms the positions advance by the
integral of the speeds), the program ends (Stopped after a stop; after a pause,
Paused, resumed and run to its last statement, the tool at its last target
and the arm at rest), and the arm never makes a protective stop.

usage: movec_stop_request_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR SAFETYCRC
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import motion_property_end_to_end as mp  # noqa: E402
import motion_stream as ms  # noqa: E402
import safety_stream as st  # noqa: E402

PROGRAM = """def {label}():
{lead}  p0 = get_target_tcp_pose()
  via = p[p0[0] + 0.045417, p0[1] + 0.101250, p0[2], p0[3], p0[4], p0[5]]
  to = p[p0[0] + 0.090834, p0[1], p0[2] + 0.042177, p0[3], p0[4], p0[5]]
  goal = to
  movec(via, to, a=3.2824, v=1.3211, r={r}, mode=0)
{after}  textmsg("{label} done ", point_dist(get_target_tcp_pose(), goal))
end
"""

# A speedj of the last joint alone, then an arc from where it left the tool.
WRIST_PROGRAM = """def {label}():
  speedj([0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.360359], a=5.062, t=0.489)
  c = get_target_tcp_pose()
  via = p[c[0] + 0.031669, c[1] + 0.078415, c[2], c[3], c[4], c[5]]
  to = p[c[0] + 0.063337, c[1], c[2] + -0.024886, c[3], c[4], c[5]]
  goal = to
  movec(via, to, a=3.2666, v=0.2788, r=0, mode={mode})
  textmsg("{label} done ", point_dist(get_target_tcp_pose(), goal))
end
"""

# From rest, or started from motion: a speedl along the arc's start tangent
# that still runs at 0.1 m/s when the movec starts; without a blend out, or
# blending (r = 0.01) into a movel down from the end point.
FROM_REST = dict(name="from rest", lead="", r=0, after="")
FROM_MOTION = dict(name="from motion", lead="  speedl([0.0, 0.1, 0, 0, 0, 0], a=1, t=0.3013)\n", r=0, after="")
FROM_MOTION_BLENDED = dict(FROM_MOTION, name="from motion, blended", r=0.01,
                           after="  goal = p[to[0], to[1], to[2] - 0.05, to[3], to[4], to[5]]\n"
                                 "  movel(goal, a=1.2, v=0.25)\n")
# Out of a speedj of the last joint, in the fixed and the unconstrained
# mode, on the sample's safety set-up (the fixed mode's turn round most of
# the circle tilts the tool beyond the zones' orientation limit).
WRIST_FIXED = dict(name="fixed, out of a wrist speedj", program=WRIST_PROGRAM, mode=1, setup="plain")
WRIST_UNCONSTRAINED = dict(WRIST_FIXED, name="unconstrained, out of a wrist speedj", mode=0)

# (program, event); an event is (what, seconds after the program runs,
# seconds paused) or None.
CASES = [(FROM_REST, None)] + [(FROM_REST, ("stop", t, 0.0)) for t in (0.28, 0.30, 0.32, 0.35)] + \
        [(FROM_REST, ("pause", t, 0.2)) for t in (0.28, 0.30, 0.32, 0.35)] + \
        [(FROM_MOTION, None), (FROM_MOTION_BLENDED, None), (FROM_MOTION, ("stop", 0.45, 0.0))] + \
        [(WRIST_FIXED, None), (WRIST_UNCONSTRAINED, None), (WRIST_FIXED, ("pause", 0.75, 0.2))]
# The distance from the tool's last target within which a case has reached it.
AT_TARGET = 1e-4


class OneCase:
    """What the shard asks of a generator: the program and its event."""

    def __init__(self, parts, event):
        self.parts = parts
        self.chosen = event
        # No stream takes over from the movec: its event is the stop request.
        self.handoff = None

    def program(self, label):
        return "movec", self.parts.get("program", PROGRAM).format(label=label, **self.parts)

    def event(self):
        return self.chosen


def run_setup(binary, sample, conf_text, zones, cases):
    """Plays the cases on one controller with the given safety set-up; the
    problems found and the count of cycles checked."""
    sets = mp.limit_sets(conf_text, [float(x) for x in ms.joint_limits(sample).v_max])
    a_max = ms.joint_limits(sample).a_max
    shard = mp.Shard(binary, sample, conf_text, zones)
    # (label, parts, event, first sample of the case, of its way home, the
    # distance from the last target it told, None where it told none)
    ran = []
    try:
        for parts, event in cases:
            label = "p%d" % (shard.label + 1)
            at = len(shard.cycles())
            told_from = shard.messages.count()
            if not shard.run_program(OneCase(parts, event), 0):
                break
            home = shard.windows[-1][0]
            marker = ("%s done " % label).encode()
            told = [t.split(marker, 1)[1] for t in shard.messages.texts(told_from) if marker in t]
            ran.append((label, parts, event, at, home, float(told[0]) if told else None))
    finally:
        samples, status = shard.finish()
    problems = list(shard.problems)
    if status != 0:
        problems.append("the controller exited with %s on SIGTERM" % status)
    if len(ran) != len(cases):
        problems.append("only %d of %d cases ran" % (len(ran), len(cases)))
    checker = mp.Checker(sets)
    found = ms.check_motion(samples, ms.JointLimits(None, a_max), max_problems=100000, allow_stops=True,
                            v_max_per_sample=checker.limits_for(samples))
    problems += mp.attribute(found, shard.windows)
    problems += mp.attribute(ms.window_drift(samples, ms.JointLimits(None, a_max), max_problems=100000), shard.windows)
    for label, parts, event, at, home, off in ran:
        what = "%s (%s, %s)" % (label, parts["name"], "no event" if event is None else "%s at %.2f s" % event[:2])
        window = samples[at:home]
        if any(c.safety_mode == mp.SAFETY_PROTECTIVE_STOP for c in window):
            problems.append("%s: a protective stop" % what)
        if event is not None and event[0] == "pause" and not any(c.runtime_state == mp.PAUSED for c in window):
            problems.append("%s: never paused" % what)
        if not window or window[-1].runtime_state != mp.STOPPED:
            problems.append("%s: did not end Stopped" % what)
        if event is None or event[0] == "pause":
            if off is None:
                problems.append("%s: did not run to its last statement" % what)
            elif not off < AT_TARGET:
                problems.append("%s: ended %.6f m from its last target" % (what, off))
            problems += ["%s: %s" % (what, p) for p in ms.check_at_rest(window)]
    unhealthy = [line for line in shard.run.log().splitlines() if mp.UNHEALTHY.search(line)]
    if unhealthy:
        problems.append("unhealthy lines in the log: %s" % unhealthy[:6])
    if problems:
        print("FAIL:\n  " + "\n  ".join(problems))
        print(shard.run.log()[-3000:])
    else:
        shard.run.remove()
    return problems, len(samples), len(ran)


def main():
    if len(sys.argv) != 4:
        st.fail(__doc__)
    binary, sample, safetycrc = sys.argv[1:4]
    setups = {"zones": mp.zones_conf(sample, safetycrc),
              "plain": open(os.path.join(sample, "safety.conf")).read()}
    problems, cycles, count = [], 0, 0
    for name, conf_text in setups.items():
        cases = [(parts, event) for parts, event in CASES if parts.get("setup", "zones") == name]
        found, checked, ran = run_setup(binary, sample, conf_text, name == "zones", cases)
        problems += ["%s set-up: %s" % (name, p) for p in found]
        cycles += checked
        count += ran
    if problems:
        raise SystemExit(1)
    print("%d cases, %d cycles checked: every cycle within the bounds" % (count, cycles))


if __name__ == "__main__":
    main()
