#!/usr/bin/env python3
"""A dual-robot apply with no result to apply, as whole programs:
controller-sim serves the two arms (127.0.0.1 and 127.0.0.2), calibserver
runs, and calib-frontend plays the operator.

    dual_apply_uncalculated.py CONTROLLER_SIM CALIBSERVER CALIB_FRONTEND

The session connects (request 8) and asks for an apply (request 7) with no
calculation; then a calculation is asked for without a measurement, which
the back end refuses (code 259), and an apply again. Neither apply sends a
"dh set" line to either arm, both arms keep the DH values they had, and the
front end is told, each time, that there is no calculation to apply.

Runs in a network namespace of its own (run_in_netns.sh): the ports are
fixed.
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "platform", "calib_frontend", "tests"))
from dual_robot_e2e import control, wait_for  # noqa: E402

TOLD = "title=Calibration not applied text=No calculation was made since the robots' DH values were loaded"

STEPS = """connect 127.0.0.1 29998 60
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
request 7
wait-then 0x8002 0x8001 MainState 60
mark
request 5 1
wait-code 259 MainState 60
wait-code 0x8001 MainState 60
mark
request 7
wait-then 0x8002 0x8001 MainState 60
dump
"""


def main(argv):
    sim_bin, server_bin, frontend_bin = argv[1:4]
    work = tempfile.mkdtemp(prefix="dual-uncalculated.")
    conf = os.path.join(work, "conf")
    os.makedirs(conf)
    ctl = os.path.join(work, "sim.ctl")
    env = dict(os.environ, VKCONTROL_CONFDIR=conf, VKCONTROL_VARDIR=work, HOME=work, VK_CONFDIR=conf)
    procs = []
    failures = []
    try:
        sim = subprocess.Popen([sim_bin, "--rate", "100", "--time-scale", "0.1", "--control", ctl,
                                "--trajectories", conf, "8", "127.0.0.1", "127.0.0.2"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=open(os.path.join(work, "sim.err"), "wb"))
        procs.append(sim)
        if not wait_for(lambda: os.path.exists(ctl), 60):
            print("FAIL controller-sim did not start")
            return 1
        before = [control(ctl, "dh %d" % arm) for arm in (0, 1)]
        server = subprocess.Popen([server_bin, "tool=1"], env=env, stdin=subprocess.DEVNULL,
                                  stdout=open(os.path.join(work, "server.out"), "wb"), stderr=subprocess.STDOUT)
        procs.append(server)
        with open(os.path.join(work, "frontend.out"), "wb") as out:
            fe = subprocess.run([frontend_bin], input=STEPS.replace("@CTL@", ctl).encode(), stdout=out,
                                stderr=subprocess.STDOUT, env=env, timeout=200)
        with open(os.path.join(work, "frontend.out"), errors="replace") as f:
            said = f.read()
        if fe.returncode != 0:
            failures.append("front end exit %d: %s" % (fe.returncode, said[-3000:]))
        told = said.count(TOLD)
        print("the front end was told %d times: %s" % (told, TOLD[35:]))
        if told != 2:
            failures.append("the front end was told %d times that there is no calculation" % told)
        for arm in (0, 1):
            lines = int(control(ctl, "dh-set-lines %d" % arm).split()[0])
            after = control(ctl, "dh %d" % arm)
            print("arm %d: %d dh set lines, DH values %s" % (arm, lines, "kept" if after == before[arm] else "changed"))
            if lines != 0:
                failures.append("arm %d: %d dh set lines" % (arm, lines))
            if after != before[arm]:
                failures.append("arm %d: DH values changed from %r to %r" % (arm, before[arm], after))
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.kill()
                p.wait()
    if failures:
        print("FAIL " + "; ".join(failures))
        for name in ("frontend.out", "calibration.log", "server.out"):
            try:
                with open(os.path.join(work, name), errors="replace") as f:
                    print("--- end of %s ---\n%s" % (name, f.read()[-4000:]))
            except OSError:
                pass
        print("kept", work)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
