#!/usr/bin/env python3
"""A hang-up (SIGHUP) stops the controller as SIGTERM does.

    hang_up_end_to_end.py simulated VKCONTROL SAMPLE_CONFIG_DIR
    hang_up_end_to_end.py real VKCONTROL VKBUS_EMULATOR SAMPLE_CONFIG_DIR

For SIGTERM and then SIGHUP: starts `VkControl -r` (or `VkControl` on the
arm's own driver code beside the bus emulator) on a fresh copy of the
sample configuration (run it in a network namespace of its own: the client
ports are fixed), brings the arm to RUNNING, turns the base at 0.5 rad/s
with speedj and sends the signal. Each run must log that it caught the
signal, brake the base to rest within its acceleration limit (the braking
speeds the log shows fall to 0, on the simulated arm by at most a_max *
2 ms a cycle) and end with the same exit status; beside the emulator, the
last-seen joint positions are written. The two runs must agree.
"""
import os
import re
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller_process as cp  # noqa: E402
import motion_stream as ms  # noqa: E402

SPIN = b"def spin():\n  speedj([0.5, 0, 0, 0, 0, 0], a=1.4, t=30)\nend\n"
BRAKING = re.compile(r"braking qd: \[([-0-9.e, ]+)\]")
LAST_SEEN = ".last_seen_joint_positions.conf"


fail = cp.fail


def stop_by(signum, vkcontrol, emulator_binary, sample):
    """One controller stopped by `signum` while the base turns; (exit status,
    the base's braking speeds, whether the last-seen positions were written)."""
    with cp.RunningArm(vkcontrol, emulator_binary, sample, "vk_hang_up_") as arm:
        conf, controller, secondary, rec, log_path = arm.conf, arm.controller, arm.secondary, arm.rec, arm.log_path
        if os.path.exists(os.path.join(conf, LAST_SEEN)):
            os.remove(os.path.join(conf, LAST_SEEN))
        secondary.sendall(SPIN)
        if rec.wait(lambda s: abs(s.qd[0] - 0.5) < 1e-9, 10) is None:
            fail("the base never turned at 0.5 rad/s", cp.read(log_path))
        controller.send_signal(signum)
        try:
            status = controller.wait(timeout=30)
        except Exception:
            fail("the controller did not end within 30 s of signal %d" % signum, cp.read(log_path))
        arm.controller = None
        rec.stop()
        secondary.close()
        log = cp.read(log_path)
        name = signal.Signals(signum).name
        if "VkControl::handler caught %s" % name not in log:
            fail("no line of the %s caught" % name, log)
        speeds = [float(m.group(1).split(",")[0]) for m in BRAKING.finditer(log)]
        written = os.path.exists(os.path.join(conf, LAST_SEEN))
        return status, speeds, written, log


def main():
    mode, vkcontrol, emulator_binary, sample = cp.simulated_or_real(sys.argv, __doc__)
    a_max = ms.joint_limits(sample).a_max[0]
    runs = {}
    for signum in (signal.SIGTERM, signal.SIGHUP):
        status, speeds, written, log = stop_by(signum, vkcontrol, emulator_binary, sample)
        name = signal.Signals(signum).name
        if not speeds or speeds[-1] != 0.0:
            fail("%s: the base was not braked to rest (braking speeds %s)" % (name, speeds[-5:]), log)
        # The simulated arm's brake is judged here; beside the emulator the
        # two signals' brakes are compared (below).
        steps = [b - a for a, b in zip([0.5] + speeds, speeds)]
        if emulator_binary is None and any(abs(d) > a_max * ms.PERIOD + 1e-9 for d in steps):
            fail("%s: a braking step above a_max * T: %s" % (name, speeds), log)
        if emulator_binary is not None and not written:
            fail("%s: the last-seen joint positions were not written" % name, log)
        print("%s: exit status %s, braked to rest in %d cycles, last-seen positions %s"
              % (name, status, len(speeds), "written" if written else "not written (simulated arm)"))
        # Beside the emulator the brake's last cycles depend on when the bus
        # stops: its length is not compared.
        runs[name] = (status, len(speeds) if emulator_binary is None else None, written)
        print("%s braking speeds: %s" % (name, speeds))
    if runs["SIGHUP"] != runs["SIGTERM"]:
        fail("SIGHUP gave %s, SIGTERM %s (exit status, braking cycles, last-seen written)"
             % (runs["SIGHUP"], runs["SIGTERM"]))
    print("passed: %s arm, SIGHUP stops the controller as SIGTERM does" % mode)


if __name__ == "__main__":
    main()
