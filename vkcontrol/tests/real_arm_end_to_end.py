#!/usr/bin/env python3
"""The whole controller on the arm's own driver code, against the bus emulator.

Starts the standalone bus emulator in lockstep at a quarter of the bus's
pace (its base filter board silent: the sample configuration's robot type
has none) and `VkControl` without -r on a copy of the sample configuration, with VKCONTROL_BUS_DIR
naming the emulator's folder (run it in a network namespace of its own: the
client ports are fixed). A client on the secondary port sends "power on"
once the primary port's robot state shows POWER_OFF (3), then "set robotmode
run" once it shows IDLE (5), and waits for RUNNING (7) without a protective
stop. Then it stops the controller with SIGTERM and checks its exit status
and its log up to the stop: no fault or stop, and no error but the two the
sample configuration explains (it holds no valid serial number and no
"calibration.conf").

usage: real_arm_end_to_end.py VKCONTROL VKBUS_EMULATOR SAMPLE_CONFIG_DIR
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
# A control frame every 4 ms of wall time (the controller's clock still counts
# 1 ms per frame): the controller runs without real-time scheduling here, and
# a loaded machine (a sanitizer build beside other tests) would otherwise
# leave its runtime thread late for the 1 ms frames and make the driver's
# timing checks complain.
FRAME_PERIOD_US = 4000
UNHEALTHY = re.compile(r"Controller Fault|Protective stop|protective stop|TIME_BALANCE_AND_PACKET_QUEUE|"
                       r"Runtime is too much behind|falling check|changed.* to [A-Z_]*(FAULT|VIOLATION)")
ERROR_LINE = re.compile(r"^[0-9_:-]+ [0-9:]+ ERROR ")
EXPLAINED_ERRORS = ("RobotSerialNumberFileHandler::upload: Skipping uploading serial to arm, as it is invalid",
                    "Could not read calibration.conf file")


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


def stop(process, seconds=30):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
    try:
        return process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return None


def main():
    vkcontrol, emulator_binary, sample = sys.argv[1], sys.argv[2], sys.argv[3]
    work = tempfile.mkdtemp(prefix="vk_real_arm_")
    emulator = controller = None
    try:
        conf = os.path.join(work, "conf")
        shutil.copytree(sample, conf)
        if os.path.exists(os.path.join(conf, "server.conf")):
            os.remove(os.path.join(conf, "server.conf"))
        for d in ("vk", "var", "home", "bin/firmware"):
            os.makedirs(os.path.join(work, d))
        shutil.copy(os.path.join(sample, "safety.conf"), os.path.join(work, "vk"))
        bus = os.path.join(work, "bus")
        with open(os.path.join(work, "emu.log"), "w") as log:
            emulator = subprocess.Popen([emulator_binary, "--dir", bus, "--lockstep", "--answer-timeout", "2000",
                                         "--frame-period", str(FRAME_PERIOD_US), "--silent-board", "11"], stdout=log, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL)
        if not wait_for(lambda: os.path.exists(os.path.join(bus, "config")), 30):
            fail("the emulator did not start", read(os.path.join(work, "emu.log")))
        env = dict(os.environ, HOME=os.path.join(work, "home"), VKCONTROL_CONFDIR=conf,
                   VK_CONFDIR=os.path.join(work, "vk"), VKCONTROL_VARDIR=os.path.join(work, "var"),
                   VK_BINDIR=os.path.join(work, "bin"), VK_FORCE_SCHED_OTHER="1", VKCONTROL_BUS_DIR=bus + "/")
        log_path = os.path.join(work, "vk.log")
        with open(log_path, "w") as log:
            controller = subprocess.Popen([vkcontrol, "-u", conf, "--no-lock-pages"], env=env, stdout=log,
                                          stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        states = RobotStates(connect(PRIMARY, 60))
        secondary = connect(SECONDARY, 60)
        modes = []
        stopped = 0
        power_on_sent = run_sent = False
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline:
            mode, stopped = states.next()
            if not modes or modes[-1] != mode:
                modes.append(mode)
            if mode == POWER_OFF and not power_on_sent:
                secondary.sendall(b"power on\n")
                power_on_sent = True
            if mode == IDLE and not run_sent:
                secondary.sendall(b"set robotmode run\n")
                run_sent = True
            if mode == RUNNING or stopped:
                break
        print("robot modes seen: %s" % modes)
        if not modes or modes[-1] != RUNNING:
            fail("the arm did not reach RUNNING (modes %s)" % modes, read(log_path))
        if stopped:
            fail("the arm is protectively stopped", read(log_path))
        secondary.close()
        states.sock.close()
        # The log up to the stop: shutting down closes the bus devices.
        text = read(log_path)
        status = stop(controller)
        controller = None
        if status != 0:
            fail("the controller's exit status is %s" % status, read(log_path))
        unhealthy = [l for l in text.splitlines()
                     if UNHEALTHY.search(l) or (ERROR_LINE.search(l) and not any(e in l for e in EXPLAINED_ERRORS))]
        if unhealthy:
            fail("unhealthy lines: %s" % unhealthy[:5], text)
        print("passed: VkControl on the emulated arm reached RUNNING after power on and run, healthy")
    finally:
        if controller is not None:
            stop(controller)
        if emulator is not None:
            stop(emulator)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
