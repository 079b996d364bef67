#!/usr/bin/env python3
"""The last-seen joint positions file (".last_seen_joint_positions.conf"), through the process.

Only the real arm's positions are last-seen positions: the real arm's start-up
position check compares the joints with them. So the simulated arm never
overwrites them with its own.

  real: `VkControl` without -r beside the bus emulator, whose joints stand at
      set angles (--joint-positions), on a copy of the sample configuration
      with no joint-state file; a client powers the arm on and runs it. At
      SIGTERM it writes the file with those angles; a second start reads it (no "Cannot open" warning for it) and
      writes the same angles again at its stop.

  simulated: `VkControl -r`. With no file at start-up, its stop creates none
      (and says "Failed to write joint angles"); with a file read at start-up,
      its stop writes back the angles it read, the values unchanged.

Run it in a network namespace of its own: the client ports are fixed.

usage: joint_state_files_end_to_end.py real|simulated VKCONTROL VKBUS_EMULATOR SAMPLE_CONFIG_DIR
"""
import math
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller_process as cp  # noqa: E402
from controller_process import read, RUNNING  # noqa: E402

LAST_SEEN = ".last_seen_joint_positions.conf"
ANGLES = [0.25, -1.5, 1.25, -0.75, 0.5, 2.0]
READ_ANGLES = [0.1, -1.2345678901234567, 1.7, -0.3, 0.000123, 3.0]


def fail(text, log=None):
    if log is not None:
        print(log[-6000:])
    print("FAILED: " + text)
    sys.exit(1)


def list_in(path, key):
    """The six numbers of the file's `key` line."""
    match = re.search(r"^%s\s*=\s*\[([^\]]*)\]" % re.escape(key), read(path), re.M)
    if not match:
        fail("no %s line in %s" % (key, path), read(path))
    values = [float(v) for v in match.group(1).split(",")]
    if len(values) != 6:
        fail("%d values of %s in %s" % (len(values), key, path), read(path))
    return values


def angles_in(path):
    """The six angles of the file's "angles" line."""
    return list_in(path, "angles")


class Run:
    def __init__(self, work, vkcontrol, sample, simulated, bus=None):
        self.work, self.vkcontrol, self.simulated, self.bus = work, vkcontrol, simulated, bus
        self.conf, self.env = cp.folders(sample, work, remove=("server.conf", LAST_SEEN), bin_dir=True)

    def once(self, index, wanted_mode):
        """Starts the controller, waits for the robot mode, stops it with SIGTERM; its log."""
        log_path = os.path.join(self.work, "vk%d.log" % index)
        controller = cp.start_controller(self.vkcontrol, self.conf, self.env, log_path, simulated=self.simulated,
                                         args=["--no-lock-pages"], bus=None if self.simulated else self.bus)
        try:
            sock = cp.connect(cp.PRIMARY, 120) or fail("port %d never accepted a connection" % cp.PRIMARY)
            on_mode = None
            if not self.simulated:
                # The real arm records the joints' positions while it is powered:
                # power on and run it, as a user would.
                secondary = cp.connect(cp.SECONDARY, 60) or fail("port %d never accepted a connection"
                                                                 % cp.SECONDARY)
                on_mode = cp.power_on_and_run(secondary)
            modes, _ = cp.robot_modes(sock, wanted_mode, 90, on_mode)
            sock.close()
            if not modes or modes[-1] != wanted_mode:
                fail("run %d: robot mode %d never came (modes %s)" % (index, wanted_mode, modes), read(log_path))
        finally:
            status = cp.stop(controller)
        if status != 0:
            fail("run %d: exit status %s" % (index, status), read(log_path))
        return read(log_path)


def close_enough(a, b, tolerance):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def real(vkcontrol, emulator_binary, sample, work):
    bus = os.path.join(work, "bus")
    emulator, started = cp.start_emulator(emulator_binary, bus, os.path.join(work, "emu.log"),
                                          ["--joint-positions", ",".join(repr(a) for a in ANGLES)])
    try:
        if not started:
            fail("the emulator did not start", read(os.path.join(work, "emu.log")))
        run = Run(work, vkcontrol, sample, False, bus)
        path = os.path.join(run.conf, LAST_SEEN)
        first = run.once(1, RUNNING)
        if not os.path.exists(path):
            fail("the real arm's stop wrote no %s" % LAST_SEEN, first)
        written = angles_in(path)
        # The file holds each joint's position as an angle within one turn
        # and its count of whole turns; the position is the joint's own angle
        # (the emulator's) in the joint's direction plus its home offset, both
        # from the configuration's DH section. Every joint is compared; the
        # joints' encoders resolve far below a milliradian.
        positions = [a + 2 * math.pi * r for a, r in zip(written, list_in(path, "revolutions"))]
        direction = list_in(os.path.join(run.conf, "vkcontrol.conf"), "joint_direction")
        home = list_in(os.path.join(run.conf, "vkcontrol.conf"), "q_home_offset")
        expected = [d * a + h for d, a, h in zip(direction, ANGLES, home)]
        if not close_enough(positions, expected, 1e-3):
            fail("written positions %s (angles %s), the joints stand at %s" % (positions, written, expected),
                 read(path))
        if "Succeeded writing joint angles" not in first:
            fail("the first stop did not log the write", first)
        second = run.once(2, RUNNING)
        if re.search(r"readLastSeenJointPositions: .*" + re.escape(LAST_SEEN), second):
            fail("the second start did not read the file", second)
        # The start-up check compared the joints with the file and found them
        # where the first run left them.
        if "Last seen joint positions before shutdown" in second or "Protective stop" in second:
            fail("the second start found the joints elsewhere", second)
        again = angles_in(path)
        if not close_enough(again, written, 1e-6):
            fail("the second stop wrote %s after %s" % (again, written), read(path))
        print("passed: real: the stop wrote the joints' angles %s and the next start read them" % written)
    finally:
        cp.stop(emulator)


def simulated(vkcontrol, sample, work):
    run = Run(work, vkcontrol, sample, True)
    path = os.path.join(run.conf, LAST_SEEN)
    first = run.once(1, RUNNING)
    if os.path.exists(path):
        fail("the simulated arm's stop created %s" % LAST_SEEN, read(path))
    if "Failed to write joint angles" not in first:
        fail("the stop did not say why it wrote no joint angles", first)
    # A file from an earlier run of the real arm: read at start-up, written
    # back with the same values at the stop.
    with open(path, "w") as f:
        f.write("[LastSeenJointPositions]\n")
        f.write("angles = [ %s]\n" % ", ".join(repr(a) for a in READ_ANGLES))
        f.write("revolutions = [ 0, 0, 1, 0, 0, -1]\n")
        f.write("revolutionOffsets = [ 0, 0, 0, 0, 0, 0]\n")
        f.write("jointPositionLimitsIsInfiniteALDERwrist3 = 0\n")
    before = os.stat(path).st_mtime_ns
    second = run.once(2, RUNNING)
    if "Succeeded writing joint angles" not in second:
        fail("the stop did not write the angles it read", second)
    after = angles_in(path)
    if after != READ_ANGLES:
        fail("angles written back %s, read %s" % (after, READ_ANGLES), read(path))
    if "revolutions = [ 0, 0, 1, 0, 0, -1]" not in read(path):
        fail("the revolutions changed", read(path))
    print("passed: simulated: no file created without one; a file read at start-up written back unchanged"
          " (%s)" % ("rewritten" if os.stat(path).st_mtime_ns != before else "same time stamp"))


def main():
    mode, vkcontrol, emulator_binary, sample = sys.argv[1:5]
    work = tempfile.mkdtemp(prefix="vk_joint_state_")
    try:
        if mode == "real":
            real(vkcontrol, emulator_binary, sample, work)
        elif mode == "simulated":
            simulated(vkcontrol, sample, work)
        else:
            fail("unknown mode %s" % mode)
    finally:
        if os.environ.get("VK_KEEP_TEST_DIRS") == "1":
            print("kept " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
