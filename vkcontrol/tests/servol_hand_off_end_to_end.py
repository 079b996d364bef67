#!/usr/bin/env python3
"""Streams that take over from a moving arm, run on the whole controller: the
positions keep with their speeds while the time scale climbs back to 1.

- A blended wrist movej pair replaced, at ten moments from 0.600 s to
  0.735 s after its start (while it still moves), by a servol stream that
  ends in stopl(1.828).
- A movel replaced 0.17 s to 0.22 s after its start by a servol stream of 102
  calls that ends in stopl(2.148).
- A blended servoc stream along +y (40 calls of 8 mm, a = 5, v = 1.0,
  r = 0.002) from rest, its scale rising under the joints' limits.

Each program is sent on the secondary port (30002) of a `VkControl -r` and
every cycle of its real-time stream (30003) is checked to rest with
motion_stream's joint checks (speeds, speed steps, positions with their
speeds every cycle) and its window rule: over every 50 ms window the
positions advance by the integral of the speeds, within
sum|dqd| * T / 2 + a_max * T^2 + 0.5 % of the travel. Also the tool speed
limit, no unhealthy log line and the arm at rest at the end.

usage: servol_hand_off_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR SAFETYCRC
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import motion_faults_end_to_end as mf  # noqa: E402
import safety_stream as st  # noqa: E402

BLENDED_WRIST = ("  movej([h[0] - 0.150729, h[1], h[2], h[3], h[4] - 0.062437, h[5] + 0.487796], a=13.1112, "
                 "v=0.7638, r=0.0293)\n"
                 "  movej([h[0], h[1], h[2], h[3], h[4] - 0.161304, h[5]], a=35.9487, v=3.3560)\n")
LINE = "  movel(p[p0[0] + 0.25, p0[1] + 0.1, p0[2] - 0.05, p0[3], p0[4], p0[5]], a=2.0, v=0.5)\n"


def servol_stopl(calls, stop):
    """A servol stream from where the tool is when it starts: it speeds up
    over its first 13 calls, then goes on at 2 mm of path a call, along a
    line mostly down y; then stopl(stop)."""
    return ("  q0 = get_target_tcp_pose()\n"
            "  i = 0\n  s = 0\n  while i < %d:\n    i = i + 1\n    if i <= 13:\n      s = s + 0.00015385 * i\n"
            "    else:\n      s = s + 0.00200000\n    end\n"
            "    servol(p[q0[0] + s * 0.0064704, q0[1] + s * -0.2544295, q0[2] + s * -0.0312248, q0[3], q0[4], "
            "q0[5]], 0.002)\n  end\n  stopl(%r)\n" % (calls, stop))


SERVOC_Y = ("  i = 0\n  while i < 40:\n    i = i + 1\n"
            "    servoc(p[p0[0], p0[1] + i * 0.008, p0[2], p0[3], p0[4], p0[5]], a=5, v=1.0, r=0.002)\n"
            "  end\n  sleep(1)\n")

CASES = (
    [("blended wrist movej pair replaced at %.3f s by servol and stopl(1.828)" % t, BLENDED_WRIST,
      (servol_stopl(227, 1.828), t)) for t in [0.600 + 0.015 * i for i in range(10)]] +
    [("movel replaced at %.3f s by 102 servol calls and stopl(2.148)" % t, LINE, (servol_stopl(102, 2.148), t))
     for t in (0.17, 0.185, 0.20, 0.21, 0.22)] +
    [("servoc stream along +y, 40 calls of 8 mm, a=5, v=1.0, r=0.002", SERVOC_Y, None)])


def main():
    if len(sys.argv) != 4:
        st.fail(__doc__)
    binary, sample = sys.argv[1:3]
    only = os.environ.get("VK_HAND_OFF_ONLY", "")
    case = mf.Case(binary, sample, None, "vk_servol_hand_off_e2e_")
    for name, body, replacement in CASES:
        if only and only not in name:
            continue
        case.program(name, body, replacement=replacement, joints_only=True)
    failures = case.finish()
    if failures:
        print("FAIL:\n  " + "\n  ".join(failures))
        raise SystemExit(1)
    print("stream hand-offs: all cases passed")


if __name__ == "__main__":
    main()
