#!/usr/bin/env python3
"""Boards joined again in their boot loader.

Starts the standalone bus emulator and `VkControl` without -r beside it (as
bus_rejoin_end_to_end.py does, whose helpers it uses; run it in a network
namespace of its own). With the arm powered off the emulator is killed and
a new one started with --bootloader (its boards in their boot loader). The
arm is left off for 10 s: from the state before the kill on, the robot mode
of the primary port's robot states changes at most 3 times (DISCONNECTED,
BOOTING once while the boards are brought up, POWER_OFF), and so does the
real-time port's; the primary port gets
at most 3 robot-mode change messages (C100) after the kill; the robot mode
settles at POWER_OFF, and no warning repeats in the log (none is logged
more than four times: twice for the start's boot, twice for the rejoin's).
Then power on reaches RUNNING and a program runs.

usage: bus_rejoin_boot_loader_end_to_end.py VKCONTROL VKBUS_EMULATOR SAMPLE_CONFIG_DIR
"""
import collections
import os
import re
import signal
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bus_rejoin_end_to_end as br  # noqa: E402
import controller_process as cp  # noqa: E402

MODE_CHANGED = struct.pack(">II", 100, 0)
LEFT_OFF = 10.0
# A warning line without its time stamps.
WARNING = re.compile(r" WARNING - (.*)$")


def main():
    vkcontrol, emulator_binary, sample = sys.argv[1], sys.argv[2], sys.argv[3]
    with br.BesideEmulator(vkcontrol, emulator_binary, sample, "vk_bus_boot_loader_") as arm:
        rec, bus, messages, secondary, log_path = arm.rec, arm.bus, arm.messages, arm.secondary, arm.log_path
        # The primary port's states too show the start's end before the kill.
        if not cp.wait_for(lambda: messages.states_since(0.0)[-1:] and
                           messages.states_since(0.0)[-1][1] == br.POWER_OFF, 30):
            br.fail("the primary port never showed POWER_OFF at the start", log_path)
        mark = len(cp.read(log_path))
        killed = time.monotonic()
        before_kill = rec.count()
        bus.signal(signal.SIGKILL)
        br.wait_mode(rec, br.DISCONNECTED, 10, "the kill", log_path)
        changes_before = messages.count(MODE_CHANGED)
        bus.start(log_path, ["--bootloader"])
        at = rec.count()
        br.wait_mode(rec, br.POWER_OFF, 60, "joined in the boot loader", log_path, since=at)
        time.sleep(LEFT_OFF)
        changes = messages.count(MODE_CHANGED) - changes_before
        modes = [s.robot_mode for s in rec.samples()[before_kill - 1:]]
        flips = sum(1 for a, b in zip(modes, modes[1:]) if a != b)
        # The primary port's robot states from the last one before the kill.
        states = messages.states_since(0.0)
        first = next((i for i, st in enumerate(states) if st[0] >= killed), None)
        if first is None or first == 0:
            br.fail("the primary port sent no robot state before and after the kill", log_path)
        primary = [st[1] for st in states[first - 1:]]
        shown = [primary[0]] + [b for a, b in zip(primary, primary[1:]) if a != b]
        rt = [modes[0]] + [b for a, b in zip(modes, modes[1:]) if a != b]
        print("left off %.0f s after the rejoin: primary robot modes %s (%d changes), %d robot-mode change "
              "messages, real-time robot modes %s (%d changes)" % (LEFT_OFF, shown, len(shown) - 1, changes, rt, flips))
        # From the kill: DISCONNECTED, BOOTING once while the boards are
        # brought up, POWER_OFF again.
        if len(shown) - 1 > 3 or flips > 3 or changes > 3:
            br.fail("after the kill the primary port showed robot modes %s (%d changes), %d change messages, the "
                    "real-time port %s (%d changes; at most 3 each)" % (shown, len(shown) - 1, changes, rt, flips),
                    log_path)
        if modes[-1] != br.POWER_OFF:
            br.fail("the robot mode is %d after the rejoin, not POWER_OFF" % modes[-1], log_path)
        warnings = collections.Counter(m.group(1) for m in map(WARNING.search, cp.read(log_path)[mark:].splitlines())
                                       if m is not None)
        # A board found in its boot loader warns twice per boot; the log
        # written since the mark may still hold the start's boot.
        repeated = [(n, text) for text, n in warnings.items() if n > 4]
        if repeated:
            br.fail("warnings repeat after the rejoin: %s" % sorted(repeated, reverse=True)[:3], log_path)
        print("no warning repeats (%d lines of the log)" % len(cp.read(log_path)[mark:].splitlines()))
        br.power_on_to_running(rec, secondary, log_path, "after the rejoin in the boot loader")
        br.run_program(rec, secondary, br.SHORT, log_path, "after the rejoin in the boot loader")
        arm.finish()
        print("passed: boards joined again in their boot loader were brought up once, quietly")


if __name__ == "__main__":
    main()
