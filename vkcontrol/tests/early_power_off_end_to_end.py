#!/usr/bin/env python3
"""Power off soon after power on, beside the bus emulator.

Starts the standalone bus emulator and `VkControl` without -r beside it (run
it in a network namespace of its own: the client ports are fixed). For each
delay of 0.05, 0.2 and 1 s: "power on" on the secondary port, then, that
long after the robot mode shows POWER_ON (4), "power off". The power off
must go out while the arm is still in POWER_ON: the robot mode goes from
POWER_ON to POWER_OFF (3) without IDLE (5) between them, and the log holds
no forced power off ("forcing SCB Power Off"), which a power off held by
the serial-number download would end in.

usage: early_power_off_end_to_end.py VKCONTROL VKBUS_EMULATOR SAMPLE_CONFIG_DIR
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller_process as cp  # noqa: E402
import motion_stream as ms  # noqa: E402

POWER_OFF, POWER_ON, IDLE = 3, 4, 5
# Powering up: POWER_ON, and the boards' boot (ROBOT_MODE_BOOTING as reported).
POWERING_UP = (POWER_ON, 2)
DELAYS = (0.05, 0.2, 1.0)


def fail(text, log_path):
    print(cp.read(log_path)[-6000:])
    print("FAILED: " + text)
    sys.exit(1)


def main():
    vkcontrol, emulator_binary, sample = sys.argv[1], sys.argv[2], sys.argv[3]
    work = tempfile.mkdtemp(prefix="vk_early_power_off_")
    emulator = controller = rec = None
    log_path = os.path.join(work, "vk.log")
    try:
        conf, env = cp.folders(sample, work, bin_dir=True)
        bus = os.path.join(work, "bus")
        emulator, started = cp.start_emulator(emulator_binary, bus, os.path.join(work, "emu.log"),
                                              ["--silent-board", "11", "--bootloader"])
        if not started:
            fail("the emulator did not start", os.path.join(work, "emu.log"))
        controller = cp.start_controller(vkcontrol, conf, env, log_path, simulated=False, args=["--no-lock-pages"],
                                         bus=bus)
        rec = ms.Recorder().start()
        secondary = cp.connect(cp.SECONDARY, 60) or fail("port %d never accepted a connection" % cp.SECONDARY,
                                                         log_path)
        if rec.wait(lambda s: s.robot_mode == POWER_OFF, 60, since=0) is None:
            fail("the arm never showed POWER_OFF", log_path)
        for delay in DELAYS:
            since = rec.count()
            secondary.sendall(b"power on\n")
            on = rec.wait(lambda s: s.robot_mode == POWER_ON, 30, since=since)
            if on is None:
                fail("power on never showed POWER_ON", log_path)
            # The delay in controller time.
            if rec.wait(lambda s: s.timestamp >= on.timestamp + delay, 60) is None:
                fail("the controller's clock stopped", log_path)
            off_at = rec.count()
            secondary.sendall(b"power off\n")
            off = rec.wait(lambda s: s.robot_mode == POWER_OFF, 30, since=off_at)
            if off is None:
                fail("power off %.2f s after power on never reached POWER_OFF" % delay, log_path)
            modes = []
            for s in rec.samples()[since:]:
                if not modes or modes[-1] != s.robot_mode:
                    modes.append(s.robot_mode)
                if s is off:
                    break
            after = [s.robot_mode for s in rec.samples()[off_at:]]
            print("power off %.2f s after POWER_ON: robot modes %s, POWER_OFF %.3f s after the power off" %
                  (delay, modes, off.timestamp - rec.samples()[off_at - 1].timestamp))
            if delay == DELAYS[0] and (rec.samples()[off_at - 1].robot_mode not in POWERING_UP or
                                       IDLE in after[:after.index(POWER_OFF)]):
                # The power off must have gone out before the arm was idle:
                # a slow machine that reaches IDLE first does not test it.
                fail("the power off %.2f s after power on did not go out while the arm powered up (modes %s)" %
                     (delay, modes), log_path)
            if "forcing SCB Power Off" in cp.read(log_path):
                fail("the power off %.2f s after power on was forced" % delay, log_path)
        secondary.close()
        rec.stop()
        rec = None
        status = cp.stop(controller)
        controller = None
        if status != 0:
            fail("the controller's exit status is %s" % status, log_path)
        print("passed: power off %s s after power on, none forced, the first while the arm powered up" % (DELAYS,))
    finally:
        if rec is not None:
            rec.stop()
        if controller is not None:
            cp.stop(controller)
        if emulator is not None:
            cp.stop(emulator)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
