#!/usr/bin/env python3
"""The whole controller in script-file mode.

Starts `VkControl -r -s FILE` on a copy of the sample configuration (run it
in a network namespace of its own: the client ports are fixed) with a script
of a comment, a control command, a single statement and a program whose
joint move turns the base from the pose the arm is in. The robot state
stream on the primary port shows the program run and the arm reach the
target; the controller's output echoes the command and the statement, its
log shows no fault, error or protective stop, and SIGTERM ends it with
status 0. A second script with a syntax error ends the controller with
status 1 and "Error in the script: " on standard error, and nothing after
the faulty line runs.

usage: script_file_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from client_end_to_end import (stop_controller, PRIMARY, ROBOT_STATE, TOLERANCE, Packages, fail,  # noqa: E402
                               state_values)

BASE_TURN = 0.2
SCRIPT = """# turns the base by %r from where the arm is
set speed 1.0
x = 1
def turn():
  q = get_actual_joint_positions()
  q[0] = q[0] + %r
  movej(q, a=1.4, v=1.05)
end
""" % (BASE_TURN, BASE_TURN)
BAD_SCRIPT = """x = 1
movej(
power off
"""


def copy_configuration(sample, work, name):
    conf = os.path.join(work, name)
    shutil.copytree(sample, conf)
    server_conf = os.path.join(conf, "server.conf")
    if os.path.exists(server_conf):
        os.remove(server_conf)
    return conf


def faults_in(log):
    return [line for line in log.splitlines()
            if " ERROR " in line or "ERROR   -" in line or "FATAL" in line or "Fault" in line
            or "rotective stop" in line]


def run_script(binary, sample, work, env):
    conf = copy_configuration(sample, work, "conf")
    script = os.path.join(work, "turn.script")
    with open(script, "w") as f:
        f.write(SCRIPT)
    out_path, err_path = os.path.join(work, "out.txt"), os.path.join(work, "err.txt")
    out, err = open(out_path, "w"), open(err_path, "w")
    controller = subprocess.Popen([binary, "-r", "-u", conf, "-s", script], stdout=out, stderr=err,
                                  stdin=subprocess.DEVNULL, env=env)
    try:
        primary = Packages(PRIMARY, time.monotonic() + 30)
        kind, body = primary.next()
        while kind != ROBOT_STATE:
            kind, body = primary.next()
        # The script's program starts only once the arm runs, after the
        # power-on: the first state shows the pose it starts from.
        state = state_values(body)
        start = list(state["q"])
        target = list(start)
        target[0] += BASE_TURN
        deadline = time.monotonic() + 60
        saw_running = False
        reached = False
        while time.monotonic() < deadline:
            kind, body = primary.next()
            if kind != ROBOT_STATE:
                continue
            state = state_values(body)
            if state["protective_stopped"] or state["emergency_stopped"]:
                fail("the arm stopped: %s" % state)
            saw_running = saw_running or bool(state["program_running"])
            if saw_running and not state["program_running"] and \
                    all(abs(a - b) <= TOLERANCE for a, b in zip(state["q"], target)):
                reached = True
                break
        if not reached:
            fail("the arm did not reach %s from %s; last q=%s running=%d seen running=%s" %
                 (target, start, state["q"], state["program_running"], saw_running))
        if state["robot_mode"] != 7:
            fail("robot mode %d after the script's move" % state["robot_mode"])
        print("script moved the arm to q=%s" % ["%.6f" % v for v in state["q"]])
        if controller.poll() is not None:
            fail("the controller ended after its script (status %s)" % controller.returncode)
        primary.sock.close()
    finally:
        status = stop_controller(controller)
        out.close()
        err.close()
    log, errors = open(out_path).read(), open(err_path).read()
    if status != 0:
        print(log[-4000:])
        print(errors[-2000:])
        fail("the controller exited with %s" % status)
    bad = faults_in(log)
    if bad:
        fail("faults, protective stops or errors in the controller's log:\n" + "\n".join(bad[:20]))
    for echoed in ("set speed 1.0\n", "x = 1\n"):
        if echoed not in log:
            fail("%r not echoed on standard output" % echoed)
    if "  movej(q" in log:
        fail("a program line was echoed")
    if "Error in the script" in errors:
        fail("a compile error for a valid script: " + errors[-2000:])
    print("the command and the statement were echoed; no fault in the log")


def run_bad_script(binary, sample, work, env):
    conf = copy_configuration(sample, work, "conf-bad")
    script = os.path.join(work, "bad.script")
    with open(script, "w") as f:
        f.write(BAD_SCRIPT)
    with open(os.path.join(work, "bad-out.txt"), "w") as out, open(os.path.join(work, "bad-err.txt"), "w") as err:
        result = subprocess.run([binary, "-r", "-u", conf, "-s", script], stdout=out, stderr=err,
                                stdin=subprocess.DEVNULL, env=env, timeout=90)
    log = open(os.path.join(work, "bad-out.txt")).read()
    errors = open(os.path.join(work, "bad-err.txt")).read()
    if result.returncode != 1:
        print(log[-4000:])
        print(errors[-2000:])
        fail("a script with a syntax error ended the controller with %d" % result.returncode)
    lines = [line for line in errors.splitlines() if line.startswith("Error in the script: ")]
    if len(lines) != 1:
        fail("expected one 'Error in the script: ' line on standard error:\n" + errors[-2000:])
    if "power off\n" in log:
        fail("a line after the faulty one ran")
    print("syntax error: exit status 1, %r" % lines[0])


def main():
    if len(sys.argv) != 3:
        fail(__doc__)
    binary, sample = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="vk_script_e2e_")
    env = dict(os.environ, VK_FORCE_SCHED_OTHER="1", VKCONTROL_VARDIR=os.path.join(work, "var"))
    run_script(binary, sample, work, env)
    run_bad_script(binary, sample, work, env)
    shutil.rmtree(work, ignore_errors=True)
    print("2 passed, 0 failed")


if __name__ == "__main__":
    main()
