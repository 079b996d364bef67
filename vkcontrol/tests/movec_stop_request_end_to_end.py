#!/usr/bin/env python3
"""A fast movec on a tight arc, with "stop program" or "pause program"
sent while it runs, on the "zones" safety set-up of the motion property
test (made at test time, its checksum from safetycrc).

The arc (radius about 6 cm, at the tool speed asked) turns the joints
hard: the move must keep every joint within its acceleration limit along
the whole arc, so that a stop or a pause at any moment brakes from there
within it too. It does so from rest and started from motion (a speedl
along the arc's start tangent still running at 0.1 m/s), without a blend
out and blending into a movel; the tight part lies beyond the start's
first cycles. One `VkControl -r` (run it in a network namespace of its
own: the client ports are fixed) plays the table of cases one after the
other, each followed by a joint move home. For each case every cycle of
the real-time stream is held to the exact bounds (motion_stream's
check_motion: the joint speed within the enforced limit, the speed step
within a_max T plus one cycle of jerk, the position step within what the
speeds allow; window_drift: over every 50 ms the positions advance by the
integral of the speeds), the program ends (Stopped after a stop; after a pause,
Paused, resumed and run to its last statement), and the arm never makes a
protective stop.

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
  movec(via, to, a=3.2824, v=1.3211, r={r}, mode=0)
{after}  textmsg("{label} done")
end
"""

# From rest, or started from motion: a speedl along the arc's start tangent
# that still runs at 0.1 m/s when the movec starts; without a blend out, or
# blending (r = 0.01) into a movel down from the end point.
FROM_REST = dict(name="from rest", lead="", r=0, after="")
FROM_MOTION = dict(name="from motion", lead="  speedl([0.0, 0.1, 0, 0, 0, 0], a=1, t=0.3013)\n", r=0, after="")
FROM_MOTION_BLENDED = dict(FROM_MOTION, name="from motion, blended", r=0.01,
                           after="  movel(p[to[0], to[1], to[2] - 0.05, to[3], to[4], to[5]], a=1.2, v=0.25)\n")

# (program, event); an event is (what, seconds after the program runs,
# seconds paused) or None.
CASES = [(FROM_REST, None)] + [(FROM_REST, ("stop", t, 0.0)) for t in (0.28, 0.30, 0.32, 0.35)] + \
        [(FROM_REST, ("pause", t, 0.2)) for t in (0.28, 0.30, 0.32, 0.35)] + \
        [(FROM_MOTION, None), (FROM_MOTION_BLENDED, None), (FROM_MOTION, ("stop", 0.45, 0.0))]


class OneCase:
    """What the shard asks of a generator: the program and its event."""

    def __init__(self, parts, event):
        self.parts = parts
        self.chosen = event

    def program(self, label):
        return "movec", PROGRAM.format(label=label, **self.parts)

    def event(self):
        return self.chosen


def main():
    if len(sys.argv) != 4:
        st.fail(__doc__)
    binary, sample, safetycrc = sys.argv[1:4]
    conf_text = mp.zones_conf(sample, safetycrc)
    sets = mp.limit_sets(conf_text, [float(x) for x in ms.joint_limits(sample).v_max])
    a_max = ms.joint_limits(sample).a_max
    shard = mp.Shard(binary, sample, conf_text, True)
    # (label, event, first sample of the case, of its way home)
    ran = []
    try:
        for parts, event in CASES:
            label = "p%d" % (shard.label + 1)
            at = len(shard.cycles())
            told_from = shard.messages.count()
            if not shard.run_program(OneCase(parts, event), 0):
                break
            home = shard.windows[-1][0]
            done = any(("%s done" % label).encode() in t for t in shard.messages.texts(told_from))
            ran.append((label, parts["name"], event, at, home, done))
    finally:
        samples, status = shard.finish()
    problems = list(shard.problems)
    if status != 0:
        problems.append("the controller exited with %s on SIGTERM" % status)
    if len(ran) != len(CASES):
        problems.append("only %d of %d cases ran" % (len(ran), len(CASES)))
    checker = mp.Checker(sets)
    found = ms.check_motion(samples, ms.JointLimits(None, a_max), max_problems=100000, allow_stops=True,
                            v_max_per_sample=checker.limits_for(samples))
    problems += mp.attribute(found, shard.windows)
    problems += mp.attribute(ms.window_drift(samples, ms.JointLimits(None, a_max), max_problems=100000), shard.windows)
    for label, name, event, at, home, done in ran:
        what = "%s (%s, %s)" % (label, name, "no event" if event is None else "%s at %.2f s" % event[:2])
        window = samples[at:home]
        if any(c.safety_mode == mp.SAFETY_PROTECTIVE_STOP for c in window):
            problems.append("%s: a protective stop" % what)
        if event is not None and event[0] == "pause" and not any(c.runtime_state == mp.PAUSED for c in window):
            problems.append("%s: never paused" % what)
        if (event is None or event[0] == "pause") and not done:
            problems.append("%s: did not run to its last statement" % what)
        if not window or window[-1].runtime_state != mp.STOPPED:
            problems.append("%s: did not end Stopped" % what)
    unhealthy = [line for line in shard.run.log().splitlines() if mp.UNHEALTHY.search(line)]
    if unhealthy:
        problems.append("unhealthy lines in the log: %s" % unhealthy[:6])
    if problems:
        print("FAIL:\n  " + "\n  ".join(problems))
        print(shard.run.log()[-3000:])
        raise SystemExit(1)
    shard.run.remove()
    print("%d cases, %d cycles checked: every cycle within the bounds" % (len(ran), len(samples)))


if __name__ == "__main__":
    main()
