#!/usr/bin/env python3
"""A dual-robot apply given up on an arm whose controller has stopped, as
whole programs: controller-sim serves the rig's two arms (127.0.0.1 and
127.0.0.2) for the measurement and the calculation, a second controller-sim
serves one more arm (127.0.0.3), calibserver runs, and calib-frontend plays
the operator.

    dual_apply_stopped_arm.py CONTROLLER_SIM CALIBSERVER CALIB_FRONTEND

After the calculation, Robot2 moves to 127.0.0.3, whose process is then
stopped (SIGSTOP) for a second, within the back end's 3 s receive time-out
(the link drops later and is made again into the stopped process's listen
queue). The apply
asked for then is confirmed on Robot1 and reported not applied on Robot2
(code 0x104). The stopped controller is continued, and a second apply is
confirmed on both. The arm on 127.0.0.3 must have received exactly the 31
"dh set" lines of that second apply: none of the apply the front end was
told had failed reaches it once it runs again.

Runs in a network namespace of its own (run_in_netns.sh): the ports are
fixed.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "platform", "calib_frontend", "tests"))
from dual_robot_e2e import control, wait_for  # noqa: E402

POSES = 8
APPLY_LINES = 31

FIT_STEPS = """connect 127.0.0.1 29998 60
controller @CTL@
question Mount 1 mount
question Remove 1 unmount
hosts 127.0.0.1 127.0.0.2
wait-code 1 Robot1 30
wait-code 1 Robot2 30
wait-code 0x8001 MainState 30
mark
request 8
wait-code 0x300B MainState 120
wait-then 0x300B 0x8001 MainState 60
mark
request 4 0
wait-code 0x1202 MainState 120
wait-code @LAST@ NumberOfMeasurements 30
wait-then 0x1202 0x8001 MainState 60
mark
request 5 0
wait-code 0x1102 MainState 120
wait-then 0x1102 0x8001 MainState 60
mark
hosts 127.0.0.1 127.0.0.3
wait-code 1 Robot2 30
mark
request 8
wait-code 0x300B MainState 120
wait-then 0x300B 0x8001 MainState 60
"""
# Sent once the arm on 127.0.0.3 has been stopped for a second.
STOPPED_STEPS = """mark
request 7
wait-code 4 Robot1 120
wait-code 0x104 Robot2 120
wait-then 0x8002 0x8001 MainState 120
"""
AGAIN_STEPS = """mark
request 7
wait-code 4 Robot1 120
wait-code 4 Robot2 120
wait-then 0x8002 0x8001 MainState 120
"""


def log_text(work):
    try:
        with open(os.path.join(work, "calibration.log"), errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def main(argv):
    sim_bin, server_bin, frontend_bin = argv[1:4]
    work = tempfile.mkdtemp(prefix="dual-stopped-arm.")
    conf = os.path.join(work, "conf")
    os.makedirs(conf)
    rig_ctl = os.path.join(work, "rig.ctl")
    arm_ctl = os.path.join(work, "arm.ctl")
    env = dict(os.environ, VKCONTROL_CONFDIR=conf, VKCONTROL_VARDIR=work, HOME=work, VK_CONFDIR=conf)
    procs = []
    failures = []
    arm = None
    front = None
    out = open(os.path.join(work, "frontend.out"), "wb")

    def front_ended():
        return front.poll() is not None

    try:
        procs.append(subprocess.Popen([sim_bin, "--rate", "100", "--time-scale", "0.1", "--control", rig_ctl,
                                       "--trajectories", conf, str(POSES), "127.0.0.1", "127.0.0.2"],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=open(os.path.join(work, "rig.err"), "wb")))
        arm = subprocess.Popen([sim_bin, "--rate", "100", "--time-scale", "0.1", "--control", arm_ctl, "127.0.0.3"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=open(os.path.join(work, "arm.err"), "wb"))
        procs.append(arm)
        if not wait_for(lambda: os.path.exists(rig_ctl) and os.path.exists(arm_ctl), 60):
            print("FAIL controller-sim did not start")
            return 1
        procs.append(subprocess.Popen([server_bin, "tool=1"], env=env, stdin=subprocess.DEVNULL,
                                      stdout=open(os.path.join(work, "server.out"), "wb"),
                                      stderr=subprocess.STDOUT))
        front = subprocess.Popen([frontend_bin], stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT,
                                 env=env)
        procs.append(front)
        front.stdin.write(FIT_STEPS.replace("@CTL@", rig_ctl).replace("@LAST@", str(POSES - 1)).encode())
        front.stdin.flush()
        # The back end has read the arm's configuration and kinematics, and
        # the connect job has brought it to run.
        if not wait_for(lambda: (log_text(work).count(" from 127.0.0.3\n") >= 2 and
                                 log_text(work).count("Connect robot - End") >= 2) or front_ended(), 300) or \
                front_ended():
            failures.append("the back end never read the arm on 127.0.0.3")
            return 1
        before = int(control(arm_ctl, "dh-set-lines 0").split()[0])
        arm.send_signal(signal.SIGSTOP)
        # The apply is asked for inside the window where the back end still
        # holds the link and the arm's last state (running), so that its
        # proxy takes the job, but has heard nothing for longer than a
        # controller that is being heard ever stays silent (0.5 s against
        # a 3 s receive time-out).
        stopped = time.monotonic()
        wait_for(lambda: time.monotonic() - stopped >= 1.0, 2)
        front.stdin.write(STOPPED_STEPS.encode())
        front.stdin.flush()
        applied = "Calibration is applied on Robot1@127.0.0.1"
        refused = "Calibration was NOT applied on Robot2@127.0.0.3"
        if not wait_for(lambda: (refused in log_text(work) and "Apply calibration - end" in log_text(work))
                        or front_ended(), 200) or front_ended():
            failures.append("the apply on the stopped arm did not end as not applied")
            return 1
        print("apply with the arm stopped: Robot1 %s, Robot2 %s" % (
            "applied" if applied in log_text(work) else "not applied",
            "not applied" if refused in log_text(work) else "applied"))
        arm.send_signal(signal.SIGCONT)
        front.stdin.write(AGAIN_STEPS.encode())
        front.stdin.close()
        try:
            code = front.wait(300)
        except subprocess.TimeoutExpired:
            code = None
        if code != 0:
            failures.append("the front end's steps failed (exit %r)" % code)
        lines = int(control(arm_ctl, "dh-set-lines 0").split()[0]) - before
        print("the arm on 127.0.0.3 received %d dh set lines (the apply it was running for: %d)" % (
            lines, APPLY_LINES))
        if lines != APPLY_LINES:
            failures.append("the arm received %d dh set lines, not the %d of the apply confirmed after it ran "
                            "again" % (lines, APPLY_LINES))
        unknown = control(arm_ctl, "unknown 0").replace("--end--", "").replace("ok", "").split()
        if unknown:
            failures.append("the arm did not know: %r" % unknown[:5])
    finally:
        if arm is not None and arm.poll() is None:
            arm.send_signal(signal.SIGCONT)
        for p in reversed(procs):
            if p.poll() is None:
                p.kill()
                p.wait()
        out.close()
        if failures:
            print("FAIL " + "; ".join(failures))
            for name in ("frontend.out", "calibration.log", "server.out"):
                try:
                    with open(os.path.join(work, name), errors="replace") as f:
                        print("--- end of %s ---\n%s" % (name, f.read()[-4000:]))
                except OSError:
                    pass
            print("kept", work)
    if failures:
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
