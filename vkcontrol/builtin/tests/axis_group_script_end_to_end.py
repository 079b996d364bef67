#!/usr/bin/env python3
"""The axis-group builtins in the whole controller, in script-file mode.

Runs `VkControl -r -s FILE` on a copy of the sample configuration, in a
network and mount namespace of its own (fixed client ports, and a fresh
/dev/shm for the external-axes bus segment), with a program that defines a
group of two axes, gives them positions, checks the queries, moves the
group with axis_group_movej and fits a circle; every check is an assert, so
a failed one logs "Assert failed" and stops the program. Passes when the
program runs to its end without a failed assert or runtime error and takes
at least the move's duration, and when the same program with one wrong
expectation fails (the checks do bite).

usage: axis_group_script_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

PROGRAM = """def axes():
  axis_group_add("g", p[0, 0, 0.5, 0, 0, 0])
  axis_group_add_axis("g", "a", "g", p[0, 0, 0, 0, 0, 0], 1, 1, 2)
  axis_group_add_axis("g", "b", "a", p[0.1, 0, 0, 0, 0, 0], 0, 1, 2, [-3, 3])
  assert(is_axis_group("g"))
  assert(is_axis("b"))
  assert(axis_group_get_axis_index("b") == %s)
  l = axis_group_get_axis_limits("b")
  assert(l.range[0] == -3)
  assert(l.range[1] == 3)
  assert(l.vel == 1)
  axis_group_set_target_positions("g", [0.3, 0.2])
  axis_group_await_positions("g", 0)
  axis_group_movej("g", [0.5, -0.2], 1, 1)
  c = calibrate_rotary_axis([p[0.1, 0, 0, 0, 0, 0], p[0, 0.1, 0, 0, 0, 0], p[-0.1, 0, 0, 0, 0, 0]])
  assert(norm(c.radius - 0.1) < 1e-9)
end
"""
# The slower axis: 0.4 m at 1 m/s and 2 m/s^2, a triangle of 2 sqrt(0.2) s.
MOVE_DURATION = 2 * 0.2 ** 0.5

INNER = r"""
set -e
mount -t tmpfs -o mode=1777 axis-e2e /dev/shm
ip link set lo up
exec timeout -s TERM 15 "$@"
"""


def clock(line):
    """Controller time of a log line in seconds."""
    m = re.search(r" (\d\d):(\d\d):(\d\d):(\d\d\d) ", line)
    h, mi, s, ms = (int(x) for x in m.groups())
    return h * 3600 + mi * 60 + s + ms / 1000.0


def run(binary, sample, work, name, program):
    conf = os.path.join(work, name, "conf")
    shutil.copytree(sample, conf)
    if os.path.exists(os.path.join(conf, "server.conf")):
        os.remove(os.path.join(conf, "server.conf"))
    base = os.path.join(work, name)
    for d in ("vk", "var", "home", "bin"):
        os.makedirs(os.path.join(base, d))
    shutil.copy(os.path.join(sample, "safety.conf"), os.path.join(base, "vk"))
    script = os.path.join(base, "axes.script")
    with open(script, "w") as f:
        f.write(program)
    env = dict(os.environ, HOME=os.path.join(base, "home"), VKCONTROL_CONFDIR=conf,
               VK_CONFDIR=os.path.join(base, "vk"), VKCONTROL_VARDIR=os.path.join(base, "var"),
               VK_BINDIR=os.path.join(base, "bin"), VK_FORCE_SCHED_OTHER="1")
    # The controller runs until the time-out ends it; the program is over
    # well before.
    result = subprocess.run(["unshare", "-rmn", "bash", "-c", INNER, "inner", binary, "-r", "-u", conf,
                             "--no-lock-pages", "-s", script],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    return result.stdout.decode(errors="replace")


def program_lines(log):
    lines = log.splitlines()
    start = [l for l in lines if "Starting program: axes" in l]
    end = [l for l in lines if "from PROGRAM_STATE_RUNNING to PROGRAM_STATE_STOPPING" in l]
    failures = [l for l in lines if "Assert failed" in l or "Runtime error" in l]
    return start, end, failures


def main():
    binary, sample = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp()
    try:
        log = run(binary, sample, work, "good", PROGRAM % "1")
        start, end, failures = program_lines(log)
        if not start or not end:
            print(log[-4000:])
            sys.exit("FAILED: the program did not start and end")
        if failures:
            print(log[-4000:])
            sys.exit("FAILED: %s" % failures[0])
        ran = clock(end[0]) - clock(start[0])
        if ran < MOVE_DURATION - 0.01:
            sys.exit("FAILED: the program ended after %.3f s, before the move's %.3f s" % (ran, MOVE_DURATION))
        log = run(binary, sample, work, "bad", PROGRAM % "0")
        if not program_lines(log)[2]:
            print(log[-4000:])
            sys.exit("FAILED: a wrong expectation did not fail the program")
        print("passed: the program ran %.3f s" % ran)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
