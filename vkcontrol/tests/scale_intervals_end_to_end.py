#!/usr/bin/env python3
"""Streams that meet the power limit, and the other limits that set the time
scale, on the whole controller.

The normal-mode set of copies of the sample configuration (checksums
recomputed with `safetycrc`) is lowered so that one limit binds at a time.

- "streams": blended servoc streams from the start pose: the two of 40
  calls of [6, 4, 0] mm each (a = 3, v = 0.8, r = 0.002; the second from an
  extended pose), a faster one of 40 calls of [12, 8, 0] mm (a = 5,
  v = 1.5) and a descending one of [6, 4, -4] mm, each ending while the
  program sleeps, so that the arm brakes from the stream by itself. On the
  sample's 300 W the two slower streams stay below the limit (they are kept
  as written) and the faster one exceeds it at once; under maxPower 80 W
  every stream meets the limit (its power comes within 10 % of it). The time
  scale falls by no more than 0.02 in a cycle while the arm moves, and the
  mechanical power (sum |target_moment_i target_qd_i|) is back within the
  limit within 10 cycles of first exceeding it.
- "tool", "elbow", "joint", "momentum": the tool speed (maxTcpSpeed
  0.35), the elbow speed (maxElbowSpeed 0.35), the joint speeds
  (maxJointSpeed 0.6) and the momentum (maxMomentum 4) met by the two slower
  streams and by fast joint and linear moves; "plain" the same on the
  sample. These limits hold the speed at the limit while the plan
  accelerates, so the scale falls as fast as the plan's speed grows (up to
  0.05 a cycle): the falls are figures there, not checked.

Each program is sent on the secondary port (30002) of a `VkControl -r`,
and every cycle of the real-time stream (30003) is checked to rest: the
joints' checks of motion_stream against the enforced limits (speeds, speed
steps within a_max T, positions with their speeds each cycle and over every
50 ms window), the tool speed and momentum limits, no protective stop or
unhealthy log line, the arm at rest at the end. Each case prints its
figures: the largest fall of the scale in a cycle, the largest speed step,
the peak power and its largest excess over the limit, and the turns from
rising to falling per joint while the scale is below 1.

usage: scale_intervals_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR SAFETYCRC
       (VK_SCALE_INTERVALS_ONLY=streams|tool|elbow|joint|momentum|plain runs
       one group; by default all but plain)
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import motion_faults_end_to_end as mf  # noqa: E402
import power_scale_end_to_end as ps  # noqa: E402
import safety_stream as st  # noqa: E402

SECTION = "NormalModeSafetyLimits"
LOWERED_POWER = 80.0


def stream(dx, dy, dz, a, v):
    return ("  i = 0\n  while i < 40:\n    i = i + 1\n"
            "    servoc(p[p0[0] + i * %r, p0[1] + i * %r, p0[2] + i * %r, p0[3], p0[4], p0[5]], a=%r, v=%r, "
            "r=0.002)\n  end\n  sleep(1)\n" % (dx, dy, dz, a, v))


STREAMS = [("servoc stream from the start pose", ps.STREAM),
           ("servoc stream from an extended pose", ps.EXTENDED + ps.STREAM)]
FAST_STREAM = ("fast servoc stream", stream(0.012, 0.008, 0.0, 5, 1.5))
DESCENDING_STREAM = ("descending servoc stream", stream(0.006, 0.004, -0.004, 3, 0.8))
MOVES = [
    ("base and wrist movej", "  movej([h[0] + 1.2, h[1], h[2], h[3], h[4], h[5] + 0.8], a=12, v=3.1)\n"),
    ("shoulder and elbow movej", "  movej([h[0], h[1] - 0.4, h[2] + 0.9, h[3], h[4], h[5]], a=12, v=3.1)\n"),
    ("movel", "  movel(p[p0[0] + 0.3, p0[1] + 0.2, p0[2] - 0.1, p0[3], p0[4], p0[5]], a=3, v=1.0)\n"),
]
# The limit lowered, and the value it is lowered to, per group of the
# speed-like limits; None is the sample as it is.
GROUPS = [
    ("plain", None, None),
    ("tool", "maxTcpSpeed", "0.35"),
    ("elbow", "maxElbowSpeed", "0.35"),
    ("joint", "maxJointSpeed", "[0.6, 0.6, 0.6, 0.6, 0.6, 0.6]"),
    ("momentum", "maxMomentum", "4"),
]
DEFAULT_GROUPS = ("streams", "tool", "elbow", "joint", "momentum")


def lowered(sample, safetycrc, key, value):
    text = open(os.path.join(sample, "safety.conf")).read()
    return st.with_checksum(st.set_value(text, SECTION, key, value), sample, safetycrc)


def streams(binary, sample, safetycrc):
    case = mf.Case(binary, sample, None, "vk_scale_intervals_e2e_")
    for what, body in STREAMS:
        ps.run_case(case, "%s, maxPower %g W" % (what, ps.SAMPLE_POWER), body, ps.SAMPLE_POWER, turns_checked=False)
    what, body = FAST_STREAM
    ps.run_case(case, "%s, maxPower %g W" % (what, ps.SAMPLE_POWER), body, ps.SAMPLE_POWER, turns_checked=False,
                reaches_limit=True)
    failures = case.finish()
    case = mf.Case(binary, sample, lowered(sample, safetycrc, "maxPower", "%g" % LOWERED_POWER),
                   "vk_scale_intervals_e2e_")
    for what, body in STREAMS + [FAST_STREAM, DESCENDING_STREAM]:
        ps.run_case(case, "%s, maxPower %g W" % (what, LOWERED_POWER), body, LOWERED_POWER, turns_checked=False,
                    reaches_limit=True)
    return failures + case.finish()


def main():
    if len(sys.argv) != 4:
        st.fail(__doc__)
    binary, sample, safetycrc = sys.argv[1:4]
    only = os.environ.get("VK_SCALE_INTERVALS_ONLY", "")
    chosen = (only,) if only else DEFAULT_GROUPS
    failures = []
    if "streams" in chosen:
        failures += streams(binary, sample, safetycrc)
    for group, key, value in GROUPS:
        if group not in chosen:
            continue
        conf = lowered(sample, safetycrc, key, value) if key is not None else None
        case = mf.Case(binary, sample, conf, "vk_scale_intervals_e2e_")
        for what, body in STREAMS + MOVES:
            ps.run_case(case, "%s, %s %s" % (what, key or "sample", value or "set-up"), body, ps.SAMPLE_POWER,
                        falls_checked=False, turns_checked=False)
        failures += case.finish()
    if failures:
        print("FAIL:\n  " + "\n  ".join(failures))
        raise SystemExit(1)
    print("scale intervals: all cases passed")


if __name__ == "__main__":
    main()
