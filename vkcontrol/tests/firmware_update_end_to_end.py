#!/usr/bin/env python3
"""Start-up with the boards in their boot loaders, and a firmware update, on the emulated arm.

`VkControl` without -r beside the standalone bus emulator (lockstep, a frame
every 4 ms), on a copy of the sample configuration; run it in a network
namespace of its own (the client ports are fixed).

  boot-loader: the emulator's boards start in their boot loaders, as at a
      real power-up (--bootloader). The controller starts them, then a client
      sends "power on" and "set robotmode run": the arm reaches RUNNING with
      no fault and no protective stop.

  firmware: as boot-loader, with two boot data files in the firmware folder
      (VK_BINDIR/firmware), built in the version-3 layout: a new main
      application for processor A of the first joint ("joint_a_n2_vk.vkb",
      network id 2) and one for processor A of the safety control board
      ("scb_a_vk.vkb"), each with the CRC-32 of its image in its version
      information. The joints and the tool have power only with the arm, as
      on a real arm (--joints-boot-loader): the safety board takes its image
      at start-up, the joint at the power-up. The boot status port (50006)
      shows each transfer under way ("Bootloading (..%)" in the device's row)
      and then the device booted with its image's version and CRC; the history file
      "firmware_appinfo.yaml" in the configuration folder records both CRCs
      under their node and device; the arm reaches RUNNING, healthy.

  firmware-elsewhere: as firmware, with the emulator started without
      --firmware and with a VK_BINDIR of its own whose firmware folder is
      empty: the updated boards find no boot data file holding their image,
      and the emulator's log warns of it (the arm still reaches RUNNING).

usage: firmware_update_end_to_end.py boot-loader|firmware|firmware-elsewhere VKCONTROL VKBUS_EMULATOR SAMPLE_CONFIG_DIR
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
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller_process as cp  # noqa: E402
from controller_process import read, stop, wait_for  # noqa: E402

PRIMARY, SECONDARY, BOOT_STATUS = 30001, 30002, 50006
ROBOT_STATE = 16
POWER_OFF, IDLE, RUNNING = 3, 5, 7
FRAME_PERIOD_US = 4000
NEW_VERSION = (3, 4, 7)
UNHEALTHY = re.compile(r"Controller Fault|Protective stop|protective stop|TIME_BALANCE_AND_PACKET_QUEUE|"
                       r"falling check|changed.* to [A-Z_]*(FAULT|VIOLATION)|Verification of boot status failed")
ERROR_LINE = re.compile(r"^[0-9_:-]+ [0-9:]+ ERROR ")
EXPLAINED_ERRORS = ("RobotSerialNumberFileHandler::upload: Skipping uploading serial to arm, as it is invalid",
                    "Could not read calibration.conf file")
# While the boards are restarted at start-up the control link is closed and
# reopened (the FPGA's driver is reloaded), and the receive path notes once
# that the runtime is not running yet; the arm is not powered then.
START_UP_NOTE = "Runtime is too much behind (Runtime is not running, and not Blocked)"
START_UP_DONE = "Reboot of Embedded Modules succeeded"


def fail(text, log=None):
    cp.fail(text, log, tail=8000)


def connect(port, seconds):
    sock = cp.connect(port, seconds)
    if sock is None:
        fail("port %d never accepted a connection" % port)
    return sock


def vkb_v3(version, data):
    """One version-3 boot data file with one section at address 0 for MCU type 0."""
    major, minor, patch = version
    out = bytes([3, 1, 0, 0]) + struct.pack("<I", 0)
    out += struct.pack("<IBHHHI", 1, 1, major, minor, patch, 0) + bytes(13) + struct.pack("<I", zlib.crc32(data))
    out += bytes([0, 0, 0, 0]) + struct.pack("<II", 0, len(data)) + data
    return out


def history_main_crcs(text):
    """{(node, device): [main application CRC, ...]} from the history file,
    whose nodes, devices, and their mainapp and bootloader lists are keyed
    by indentation."""
    crcs = {}
    node = device = section = None
    for line in text.splitlines():
        m = re.match(r"^( *)([A-Za-z0-9_]+):(.*)$", line.replace("- ", "  "))
        if not m:
            continue
        depth, key, value = len(m.group(1)), m.group(2), m.group(3).strip()
        if depth == 0:
            node = int(key) if key.isdigit() else None
        elif depth == 2:
            device = int(key) if key.isdigit() else None
        elif depth == 4:
            section = key
        elif key == "CRC" and section == "mainapp" and node is not None and device is not None:
            crcs.setdefault((node, device), []).append(value)
    return crcs


class RobotStates:
    """(robot mode, protective-stop flag) from the primary port's robot state packages."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("the controller closed the connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def next(self):
        while True:
            length, kind = struct.unpack(">iB", self._read(5))
            if length < 5 or length > 65536:
                fail("package length %d out of range" % length)
            body = self._read(length - 5)
            if kind != ROBOT_STATE:
                continue
            at = 0
            while at + 5 <= len(body):
                sub, sub_kind = struct.unpack_from(">iB", body, at)
                if sub < 5:
                    break
                if sub_kind == 0 and sub >= 5 + 16:
                    mode = body[at + 5:at + sub]
                    return mode[15], mode[12]
                at += sub


class BootStatusWatcher(threading.Thread):
    """Keeps every refresh of the boot status port (one text per clear-screen sequence)."""

    def __init__(self):
        super().__init__(daemon=True)
        self.refreshes = []
        self.stop = False

    def run(self):
        sock = None
        while not self.stop and sock is None:
            try:
                sock = socket.create_connection(("127.0.0.1", BOOT_STATUS), timeout=1)
            except OSError:
                time.sleep(0.05)
        text = ""
        while not self.stop:
            try:
                chunk = sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                break
            if not chunk:
                break
            text += chunk.decode("latin-1")
            pieces = text.split("\x1b[2J\x1b[1;1H")
            self.refreshes.extend(p for p in pieces[:-1] if p)
            text = pieces[-1]
        sock.close()

    @staticmethod
    def row_in(refresh, node, device):
        """The device's row in one refresh: the board, device, boot loader,
        application and status groups, each a list of its cells; [] when the
        refresh does not list it."""
        for line in refresh.split("\r\n"):
            groups = [[c.strip() for c in g.strip("|").split("|")] for g in line.split("||")]
            if len(groups) == 5 and len(groups[1]) >= 2 and groups[1][:2] == [str(node), str(device)]:
                return groups
        return []

    def row(self, node, device):
        """The device's row in the last refresh that lists it."""
        for refresh in reversed(self.refreshes):
            found = self.row_in(refresh, node, device)
            if found:
                return found
        return []

    def progress(self, node, device):
        """The percentages the device's row showed while it was bootloading."""
        seen = []
        for refresh in self.refreshes:
            found = self.row_in(refresh, node, device)
            m = re.match(r"Bootloading \(([0-9.]+)%\)$", found[4][0]) if found else None
            if m:
                seen.append(float(m.group(1)))
        return seen


def main():
    mode, vkcontrol, emulator_binary, sample = sys.argv[1:5]
    # The emulator looks for the images in a folder of its own.
    elsewhere = mode == "firmware-elsewhere"
    if elsewhere:
        mode = "firmware"
    if mode not in ("boot-loader", "firmware"):
        fail("unknown mode %s" % mode)
    work = tempfile.mkdtemp(prefix="vk_firmware_")
    emulator = controller = None
    watcher = BootStatusWatcher()
    try:
        conf = os.path.join(work, "conf")
        shutil.copytree(sample, conf)
        if os.path.exists(os.path.join(conf, "server.conf")):
            os.remove(os.path.join(conf, "server.conf"))
        for d in ("vk", "var", "home", "bin/firmware"):
            os.makedirs(os.path.join(work, d))
        shutil.copy(os.path.join(sample, "safety.conf"), os.path.join(work, "vk"))
        images = {}
        if mode == "firmware":
            # Different images of some hundred chunks each, so that the boot
            # status port (refreshed every 100 ms) sees the transfer.
            images["joint_a_n2_vk.vkb"] = bytes((i * 7 + 3) & 0xFF for i in range(40000))
            images["scb_a_vk.vkb"] = bytes((i * 13 + 5) & 0xFF for i in range(30000))
            for name, data in images.items():
                with open(os.path.join(work, "bin/firmware", name), "wb") as f:
                    f.write(vkb_v3(NEW_VERSION, data))
        bus = os.path.join(work, "bus")
        with open(os.path.join(work, "emu.log"), "w") as log:
            # For the update the joints and the tool also restart in their
            # boot loader at the arm's power-up, as on a real arm: the
            # controller forgets the arm's boot nodes when it powers the arm.
            extra = ["--joints-boot-loader"] if mode == "firmware" else []
            emulator_env = dict(os.environ)
            if elsewhere:
                os.makedirs(os.path.join(work, "emulator-bin", "firmware"))
                emulator_env["VK_BINDIR"] = os.path.join(work, "emulator-bin")
            else:
                extra += ["--firmware", os.path.join(work, "bin", "firmware")]
            emulator = subprocess.Popen([emulator_binary, "--dir", bus, "--lockstep", "--answer-timeout", "2000",
                                         "--frame-period", str(FRAME_PERIOD_US), "--bootloader"] + extra,
                                        stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                        env=emulator_env)
        if not wait_for(lambda: os.path.exists(os.path.join(bus, "config")), 30):
            fail("the emulator did not start", read(os.path.join(work, "emu.log")))
        env = dict(os.environ, HOME=os.path.join(work, "home"), VKCONTROL_CONFDIR=conf,
                   VK_CONFDIR=os.path.join(work, "vk"), VKCONTROL_VARDIR=os.path.join(work, "var"),
                   VK_BINDIR=os.path.join(work, "bin"), VK_FORCE_SCHED_OTHER="1", VKCONTROL_BUS_DIR=bus + "/")
        log_path = os.path.join(work, "vk.log")
        with open(log_path, "w") as log:
            controller = subprocess.Popen([vkcontrol, "-u", conf, "--no-lock-pages"], env=env, stdout=log,
                                          stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        watcher.start()
        states = RobotStates(connect(PRIMARY, 120))
        secondary = connect(SECONDARY, 60)
        modes = []
        stopped = 0
        power_on_sent = run_sent = False
        deadline = time.monotonic() + 150
        while time.monotonic() < deadline:
            robot_mode, stopped = states.next()
            if not modes or modes[-1] != robot_mode:
                modes.append(robot_mode)
            if robot_mode == POWER_OFF and not power_on_sent:
                secondary.sendall(b"power on\n")
                power_on_sent = True
            if robot_mode == IDLE and not run_sent:
                secondary.sendall(b"set robotmode run\n")
                run_sent = True
            if robot_mode == RUNNING or stopped:
                break
        print("robot modes seen: %s" % modes)
        if not modes or modes[-1] != RUNNING:
            if watcher.refreshes:
                print("last boot status:\n" + watcher.refreshes[-1])
            fail("the arm did not reach RUNNING (modes %s)" % modes, read(log_path))
        if stopped:
            fail("the arm is protectively stopped", read(log_path))
        secondary.close()
        states.sock.close()

        emulator_log = os.path.join(work, "emu.log")
        unmatched = "no boot data file in '%s'" % os.path.join(work, "emulator-bin", "firmware")
        if elsewhere:
            if not wait_for(lambda: unmatched in read(emulator_log), 10):
                fail("the emulator did not warn that no boot data file holds the image", read(emulator_log))
        elif mode == "firmware":
            if "no boot data file in" in read(emulator_log):
                fail("the emulator found no boot data file for an image", read(emulator_log))
            if not wait_for(lambda: len(watcher.refreshes) > 0, 10):
                fail("the boot status port sent nothing", read(log_path))
            # Processor A (device 2) of the safety board (node 0) and of the
            # first joint (network id 2): the port shows each transfer under
            # way, then the device booted with the image's CRC as its
            # application's.
            for node, name in ((2, "joint_a_n2_vk.vkb"), (0, "scb_a_vk.vkb")):
                seen = watcher.progress(node, 2)
                if not any(0.0 <= p < 100.0 for p in seen):
                    fail("the boot status port never showed node %d device 2 bootloading (%d refreshes)"
                         % (node, len(watcher.refreshes)), watcher.refreshes[-1])
                crc = "%08X" % zlib.crc32(images[name])

                # The version the image carries, not one of the board's own.
                version = "%d.%d.%d" % NEW_VERSION

                def booted_with_crc():
                    row = watcher.row(node, 2)
                    return bool(row) and row[3][-2:] == [version, crc] and row[4] == ["Booted"]
                # A board's boot node is rebuilt from its messages after each
                # start, so a refresh may briefly show it initialising.
                if not wait_for(booted_with_crc, 10):
                    row = watcher.row(node, 2)
                    fail("the boot status port does not show node %d device 2 booted with version %s, CRC %s: %s"
                         % (node, version, crc, row), watcher.refreshes[-1])
            history_path = os.path.join(conf, "firmware_appinfo.yaml")
            expected = {(2, 2): "0x%08X" % zlib.crc32(images["joint_a_n2_vk.vkb"]),
                        (0, 2): "0x%08X" % zlib.crc32(images["scb_a_vk.vkb"])}
            if not wait_for(lambda: os.path.exists(history_path) and all(
                    crc in history_main_crcs(read(history_path)).get(key, []) for key, crc in expected.items()), 20):
                fail("the history file does not record both new CRCs under their node and device (%s)" % expected,
                     read(history_path) if os.path.exists(history_path) else "(no history file)")
            log_text = read(log_path)
            if "Updating Firmware" not in log_text and "Bootloading" not in log_text:
                print("note: the log names no update step")

        text = read(log_path)
        status = stop(controller)
        controller = None
        if status != 0:
            fail("the controller's exit status is %s" % status, read(log_path))
        started = False
        unhealthy = []
        for line in text.splitlines():
            if START_UP_DONE in line:
                started = True
            if START_UP_NOTE in line and not started:
                continue
            if UNHEALTHY.search(line) or START_UP_NOTE in line or (
                    ERROR_LINE.search(line) and not any(e in line for e in EXPLAINED_ERRORS)):
                unhealthy.append(line)
        if not started:
            fail("the boards' restart did not succeed", text)
        if unhealthy:
            fail("unhealthy lines: %s" % unhealthy[:5], text)
        print("passed: %s: VkControl on the emulated arm reached RUNNING after power on and run, healthy" % mode)
    finally:
        watcher.stop = True
        if controller is not None:
            stop(controller)
        if emulator is not None:
            stop(emulator)
        if os.environ.get("VK_KEEP_TEST_DIRS") == "1":
            print("kept " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
