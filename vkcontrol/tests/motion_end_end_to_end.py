#!/usr/bin/env python3
"""Motions that end moving, in the whole controller.

Each case starts `VkControl -r -s FILE` on a copy of the sample configuration
(run it in a network namespace of its own: the client ports are fixed),
records the 500 Hz real-time stream from the start and checks it with the
shared checker (motion_stream): no protective stop, no jump, no speed or
acceleration above the joint limits, positions that agree with the speeds,
and the arm at rest at the end, at the move's target where the case has one,
with the program Stopped.

Cases: a blended joint move, a blended linear move and a blended process
move followed by a sleep (the rest of the move is played to its target); a
servo stream that ends at speed; a speed move left running at the end of
the program; a joint stop right after a blended joint move; a program
stopped by an error in another thread during a joint move (it brakes and
reaches Stopped).

usage: motion_end_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR [CASE...]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import motion_stream as ms  # noqa: E402
from client_end_to_end import stop_controller, fail  # noqa: E402
from path_offset_end_to_end import folders  # noqa: E402

STOPPED, RUNNING = 1, 2
UNHEALTHY = re.compile(r"Protective stop|protective stop|PROTECTIVE_STOP|Path sanity|SanityErrorArgument|"
                       r"Assert failed|FATAL|Runtime is too much behind")

# Every program first sleeps for the test's recorder to be connected; the
# sample pose lies near the tool-orientation limit, so the moves turn the
# base or translate the tool.
HEAD = """def motion():
  sleep(1.0)
  q0 = get_target_joint_positions()
  p0 = get_target_tcp_pose()
"""

# name: (program body, target kind, expected end: "q0+" base turn or a tool
# offset, log lines allowed)
CASES = {
    "movej_blend_then_sleep": ("""  q1 = q0
  q1[0] = q0[0] + 0.3
  movej(q1, a=1.4, v=1.05, r=0.05)
  sleep(1.0)
""", ("joint", 0.3), None),
    "movel_blend_then_sleep": ("""  p1 = p0
  p1[2] = p0[2] + 0.05
  movel(p1, a=1.2, v=0.25, r=0.0041)
  sleep(0.256)
  sleep(0.5)
""", ("tool", 0.05), None),
    "movep_blend_then_sleep": ("""  p1 = p0
  p1[2] = p0[2] + 0.05
  movep(p1, a=1.2, v=0.25, r=0.03)
  sleep(1.0)
""", ("tool", 0.05), None),
    "servoj_stream_ends_moving": ("""  q = q0
  i = 0
  while i < 250:
    q[0] = q[0] + 0.2 * 0.002
    servoj(q, t=0.002)
    i = i + 1
  end
  sleep(1.0)
""", None, None),
    "speedj_left_running_at_the_end": ("""  speedj([0.2, 0, 0, 0, 0, 0], a=1.4)
""", None, None),
    "stopj_after_blended_movej": ("""  q1 = q0
  q1[0] = q0[0] + 0.3
  movej(q1, a=1.4, v=1.05, r=0.05)
  stopj(2.0)
  sleep(0.5)
""", None, None),
    "stopped_by_an_error_during_movej": ("""  thread failing():
    sleep(0.5)
    a = [1, 2]
    b = a[5]
  end
  t = run failing()
  q1 = q0
  q1[0] = q0[0] + 0.5
  movej(q1, a=1.4, v=1.05)
  sleep(1.0)
""", None, re.compile(r"Runtime error|ERROR")),
}

def run_case(binary, sample, name):
    body, target, allowed = CASES[name]
    work = tempfile.mkdtemp(prefix="vk_motion_end_e2e_")
    conf, env = folders(sample, work)
    script = os.path.join(work, "motion.script")
    with open(script, "w") as f:
        f.write(HEAD + body + "end\n")
    log_path = os.path.join(work, "vk.log")
    log = open(log_path, "w")
    controller = subprocess.Popen([binary, "-r", "-u", conf, "-s", script], stdout=log,
                                  stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)
    samples = []
    try:
        rec = ms.Recorder().start()
        started = rec.wait(lambda s: s.runtime_state == RUNNING, 60, since=0)
        if started is None:
            fail("%s: the program never ran (%s)" % (name, rec.error))
        ended = rec.wait(lambda s: s.runtime_state == STOPPED, 60)
        if ended is None:
            fail("%s: the program never reached Stopped (%s)" % (name, rec.error))
        # Half a second more of the stream: the arm stays at rest.
        rec.wait(lambda s: s.timestamp > ended.timestamp + 0.5, 10)
        samples = rec.stop()
        if controller.poll() is not None:
            fail("%s: the controller ended by itself (status %s)" % (name, controller.returncode))
    finally:
        status = stop_controller(controller)
        log.close()
    text = open(log_path, errors="replace").read()
    if status != 0:
        print(text[-4000:])
        fail("%s: the controller exited with %s on SIGTERM" % (name, status))
    bad = [line for line in text.splitlines()
           if UNHEALTHY.search(line) and not (allowed is not None and allowed.search(line)
                                             and not re.search("rotective|sanity|Sanity", line))]
    if bad:
        fail("%s: unhealthy lines in the log:\n%s" % (name, "\n".join(bad[:12])))
    # From the program's start on (before it the arm powers up).
    first = next(i for i, s in enumerate(samples) if s.runtime_state == RUNNING)
    moving = samples[first:]
    limits = ms.joint_limits(conf)
    problems = ms.check_motion(moving, limits) + ms.check_at_rest(moving)
    last = moving[-1]
    if last.runtime_state != STOPPED:
        problems.append("program state %d at the end" % last.runtime_state)
    if target is not None:
        kind, amount = target
        start = moving[0]
        if kind == "joint":
            expected = list(start.q)
            expected[0] += amount
            problems += ms.check_at_rest(moving, expected, 1e-6)
        else:
            expected = list(start.target_tcp_pose)
            expected[2] += amount
            error = max(abs(a - b) for a, b in zip(last.target_tcp_pose[:3], expected[:3]))
            if error > 1e-5:
                problems.append("tool at %s, target %s" % (["%.6f" % v for v in last.target_tcp_pose[:3]],
                                                          ["%.6f" % v for v in expected[:3]]))
    if problems:
        fail("%s:\n  %s" % (name, "\n  ".join(problems)))
    shutil.rmtree(work, ignore_errors=True)
    print("%s: %d cycles checked, at rest, no protective stop" % (name, len(moving)))


def main():
    if len(sys.argv) < 3:
        fail(__doc__)
    binary, sample = sys.argv[1], sys.argv[2]
    names = sys.argv[3:] or list(CASES)
    failed = []
    for name in names:
        try:
            run_case(binary, sample, name)
        except SystemExit:
            failed.append(name)
    print("%d passed, %d failed" % (len(names) - len(failed), len(failed)))
    if failed:
        print("failed: %s" % ", ".join(failed))
        sys.exit(1)


if __name__ == "__main__":
    main()
