#!/usr/bin/env python3
"""Positions a program sets on an axis group stay set, in the whole controller.

Runs `VkControl -r -s FILE` (through run_in_netns.sh: fixed client ports and
a /dev/shm of its own for the external-axes bus segment) with a program that
defines a group of two axes, sets their positions, lets cycles pass and
reads them back, then moves the group from
there and checks where it ends. Passes when the program runs to its end
without a failed assert, runtime error or fault, and when the same program
with one wrong expectation fails (the checks do bite).

usage: axis_group_positions_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from program_run import Run, failures_in, ENDED  # noqa: E402

PROGRAM = """def axes():
  axis_group_add("g", p[0, 0, 0.5, 0, 0, 0])
  axis_group_add_axis("g", "a", "g", p[0, 0, 0, 0, 0, 0], 1, 1, 2)
  axis_group_add_axis("g", "b", "a", p[0.1, 0, 0, 0, 0, 0], 0, 1, 2, [-3, 3])
  axis_group_set_target_positions("g", [0.3, %(b)s])
  sync()
  sync()
  sync()
  t = axis_group_get_target_positions("g")
  assert(norm(t[0] - 0.3) < 1e-6)
  assert(norm(t[1] - 0.2) < 1e-6)
  axis_group_movej("g", [0.5, -0.2], 1, 1)
  sync()
  t = axis_group_get_target_positions("g")
  assert(norm(t[0] - 0.5) < 1e-6)
  assert(norm(t[1] + 0.2) < 1e-6)
end
"""


def run(binary, sample, b):
    r = Run(binary, sample, PROGRAM % {"b": b})
    try:
        r.wait_for_end(60)
        r.stop()
        return r.log()
    finally:
        r.remove()


def main():
    binary, sample = sys.argv[1], sys.argv[2]
    log = run(binary, sample, "0.2")
    bad = failures_in(log)
    if bad or ENDED not in log:
        print(log[-6000:])
        sys.exit("FAILED: %s" % (bad[0] if bad else "the program did not run to its end"))
    log = run(binary, sample, "0.25")
    if not any("Assert failed" in line for line in log.splitlines()):
        print(log[-4000:])
        sys.exit("FAILED: a wrong expectation did not fail the program")
    print("passed: the set positions stayed and the move started from them")


if __name__ == "__main__":
    main()
