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
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

PRIMARY, SECONDARY = 30001, 30002
ROBOT_STATE = 16
POWER_OFF, IDLE, RUNNING = 3, 5, 7
FRAME_PERIOD_US = 4000
LAST_SEEN = ".last_seen_joint_positions.conf"
ANGLES = [0.25, -1.5, 1.25, -0.75, 0.5, 2.0]
READ_ANGLES = [0.1, -1.2345678901234567, 1.7, -0.3, 0.000123, 3.0]


def fail(text, log=None):
    if log is not None:
        print(log[-6000:])
    print("FAILED: " + text)
    sys.exit(1)


def read(path):
    with open(path, errors="replace") as f:
        return f.read()


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def connect(port, seconds):
    deadline = time.monotonic() + seconds
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=30)
        except OSError:
            if time.monotonic() > deadline:
                fail("port %d never accepted a connection" % port)
            time.sleep(0.05)


def wait_for_robot_mode(sock, wanted, seconds, on_mode=None):
    """Reads robot state packages until robot mode `wanted`; the modes seen.
    `on_mode` is called with each new mode."""
    buffer = b""
    modes = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        while len(buffer) < 5:
            chunk = sock.recv(65536)
            if not chunk:
                return modes
            buffer += chunk
        length, kind = struct.unpack(">iB", buffer[:5])
        if length < 5 or length > 65536:
            fail("package length %d out of range" % length)
        while len(buffer) < length:
            chunk = sock.recv(65536)
            if not chunk:
                return modes
            buffer += chunk
        body, buffer = buffer[5:length], buffer[length:]
        if kind != ROBOT_STATE:
            continue
        at = 0
        while at + 5 <= len(body):
            sub, sub_kind = struct.unpack_from(">iB", body, at)
            if sub < 5:
                break
            if sub_kind == 0 and sub >= 5 + 16:
                mode = body[at + 5 + 15]
                if not modes or modes[-1] != mode:
                    modes.append(mode)
                    if on_mode is not None:
                        on_mode(mode)
                if mode == wanted:
                    return modes
            at += sub
    return modes


def angles_in(path):
    """The six angles of the file's "angles" line."""
    match = re.search(r"^angles\s*=\s*\[([^\]]*)\]", read(path), re.M)
    if not match:
        fail("no angles line in %s" % path, read(path))
    values = [float(v) for v in match.group(1).split(",")]
    if len(values) != 6:
        fail("%d angles in %s" % (len(values), path), read(path))
    return values


def stop(process, seconds=30):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
    try:
        return process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return None


class Run:
    def __init__(self, work, vkcontrol, sample, simulated, bus=None):
        self.work, self.vkcontrol, self.simulated, self.bus = work, vkcontrol, simulated, bus
        self.conf = os.path.join(work, "conf")
        if not os.path.exists(self.conf):
            shutil.copytree(sample, self.conf)
            for name in ("server.conf", LAST_SEEN):
                if os.path.exists(os.path.join(self.conf, name)):
                    os.remove(os.path.join(self.conf, name))
            for d in ("vk", "var", "home", "bin/firmware"):
                os.makedirs(os.path.join(work, d))
            shutil.copy(os.path.join(sample, "safety.conf"), os.path.join(work, "vk"))

    def once(self, index, wanted_mode):
        """Starts the controller, waits for the robot mode, stops it with SIGTERM; its log."""
        env = dict(os.environ, HOME=os.path.join(self.work, "home"), VKCONTROL_CONFDIR=self.conf,
                   VK_CONFDIR=os.path.join(self.work, "vk"), VKCONTROL_VARDIR=os.path.join(self.work, "var"),
                   VK_BINDIR=os.path.join(self.work, "bin"), VK_FORCE_SCHED_OTHER="1")
        args = [self.vkcontrol, "-u", self.conf, "--no-lock-pages"]
        if self.simulated:
            args.insert(1, "-r")
        else:
            env["VKCONTROL_BUS_DIR"] = self.bus + "/"
        log_path = os.path.join(self.work, "vk%d.log" % index)
        with open(log_path, "w") as log:
            controller = subprocess.Popen(args, env=env, stdout=log, stderr=subprocess.STDOUT,
                                          stdin=subprocess.DEVNULL)
        try:
            sock = connect(PRIMARY, 120)
            on_mode = None
            if not self.simulated:
                # The real arm records the joints' positions while it is powered:
                # power on and run it, as a user would.
                secondary = connect(SECONDARY, 60)
                commands = {POWER_OFF: b"power on\n", IDLE: b"set robotmode run\n"}
                on_mode = lambda mode: secondary.sendall(commands[mode]) if mode in commands else None
            modes = wait_for_robot_mode(sock, wanted_mode, 90, on_mode)
            sock.close()
            if not modes or modes[-1] != wanted_mode:
                fail("run %d: robot mode %d never came (modes %s)" % (index, wanted_mode, modes), read(log_path))
        finally:
            status = stop(controller)
        if status != 0:
            fail("run %d: exit status %s" % (index, status), read(log_path))
        return read(log_path)


def close_enough(a, b, tolerance):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def real(vkcontrol, emulator_binary, sample, work):
    bus = os.path.join(work, "bus")
    with open(os.path.join(work, "emu.log"), "w") as log:
        emulator = subprocess.Popen([emulator_binary, "--dir", bus, "--lockstep", "--answer-timeout", "2000",
                                     "--frame-period", str(FRAME_PERIOD_US), "--joint-positions",
                                     ",".join(repr(a) for a in ANGLES)],
                                    stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    try:
        if not wait_for(lambda: os.path.exists(os.path.join(bus, "config")), 30):
            fail("the emulator did not start", read(os.path.join(work, "emu.log")))
        run = Run(work, vkcontrol, sample, False, bus)
        path = os.path.join(run.conf, LAST_SEEN)
        first = run.once(1, RUNNING)
        if not os.path.exists(path):
            fail("the real arm's stop wrote no %s" % LAST_SEEN, first)
        written = angles_in(path)
        # The file holds the joints' own angles, each with its joint's
        # mounting offset from the configuration: the joints whose offset is 0
        # in the sample read back as the emulator set them; the joints'
        # encoders resolve far below a milliradian.
        if not close_enough([written[i] for i in (0, 4, 5)], [ANGLES[i] for i in (0, 4, 5)], 1e-3):
            fail("written angles %s, the joints stand at %s" % (written, ANGLES), read(path))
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
        stop(emulator)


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
