#!/usr/bin/env python3
"""The whole controller on the arm's own driver code, against the bus emulator.

Starts the standalone bus emulator in lockstep at a quarter of the bus's
pace (its base filter board silent: the sample configuration's robot type
has none) and `VkControl` without -r on a copy of the sample configuration, with VKCONTROL_BUS_DIR
naming the emulator's folder (run it in a network namespace of its own: the
client ports are fixed). A client on the secondary port sends "power on"
once the primary port's robot state shows POWER_OFF (3), then "set robotmode
run" once it shows IDLE (5), and waits for RUNNING (7) without a protective
stop. The tool data then follows the emulated tool board (its output voltage
24 V after set_tool_voltage(24), 0 V after set_tool_voltage(0)) and the
teach pendant state is the emulated pendant board's mode. Then it stops the controller with SIGTERM and checks its exit status
and its log up to the stop: no fault or stop, and no error but the two the
sample configuration explains (it holds no valid serial number and no
"calibration.conf").

usage: real_arm_end_to_end.py VKCONTROL VKBUS_EMULATOR SAMPLE_CONFIG_DIR
"""
import os
import re
import shutil
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller_process as cp  # noqa: E402

UNHEALTHY = re.compile(r"Controller Fault|Protective stop|protective stop|TIME_BALANCE_AND_PACKET_QUEUE|"
                       r"Runtime is too much behind|falling check|changed.* to [A-Z_]*(FAULT|VIOLATION)")
ERROR_LINE = re.compile(r"^[0-9_:-]+ [0-9:]+ ERROR ")
# The teach pendant board's mode while it runs, as the device reports it.
PENDANT_RUNNING = 253
EXPLAINED_ERRORS = ("RobotSerialNumberFileHandler::upload: Skipping uploading serial to arm, as it is invalid",
                    "Could not read calibration.conf file")


def fail(text, log=None):
    if log is not None:
        print(log[-6000:])
    print("FAILED: " + text)
    sys.exit(1)


def state_packages(sock, seconds):
    """The sub-packages of each robot state package on the primary port, for
    at most `seconds`."""
    framed = cp.Framed(sock)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        kind, body = framed.next()
        if kind == cp.ROBOT_STATE:
            yield cp.sub_packages(body)


def check_tool_and_pendant(primary, secondary, log_path):
    """The tool data and the teach pendant state come from the arm's boards:
    the tool board's output voltage follows set_tool_voltage (24 V, then
    0 V), and the teach pendant state is the pendant board's mode."""
    for volts in (24, 0):
        secondary.sendall(b"def tool():\n  set_tool_voltage(%d)\nend\n" % volts)
        seen = None
        for subs in state_packages(primary, 20):
            tool = subs[2]
            seen = (struct.unpack_from(">f", tool, 18)[0], tool[22])
            if seen == (float(volts), volts):
                break
        else:
            fail("after set_tool_voltage(%d) the tool data shows supply %.3f V, setting %s" %
                 ((volts,) + (seen or (float("nan"), None))), cp.read(log_path))
        print("tool supply voltage %.1f V after set_tool_voltage(%d)" % (seen[0], volts))
    extra = next(state_packages(primary, 10))[8]
    if extra[3] != PENDANT_RUNNING:
        fail("teach pendant state %d, not the running pendant board's %d" % (extra[3], PENDANT_RUNNING),
             cp.read(log_path))


def main():
    vkcontrol, emulator_binary, sample = sys.argv[1], sys.argv[2], sys.argv[3]
    work = tempfile.mkdtemp(prefix="vk_real_arm_")
    emulator = controller = None
    try:
        conf, env = cp.folders(sample, work, bin_dir=True)
        bus = os.path.join(work, "bus")
        emulator, started = cp.start_emulator(emulator_binary, bus, os.path.join(work, "emu.log"),
                                              ["--silent-board", "11"])
        if not started:
            fail("the emulator did not start", cp.read(os.path.join(work, "emu.log")))
        log_path = os.path.join(work, "vk.log")
        controller = cp.start_controller(vkcontrol, conf, env, log_path, simulated=False, args=["--no-lock-pages"],
                                         bus=bus)
        primary = cp.connect(cp.PRIMARY, 60) or fail("port %d never accepted a connection" % cp.PRIMARY)
        secondary = cp.connect(cp.SECONDARY, 60) or fail("port %d never accepted a connection" % cp.SECONDARY)
        modes, stopped = cp.robot_modes(primary, cp.RUNNING, 90, cp.power_on_and_run(secondary), until_stopped=True)
        print("robot modes seen: %s" % modes)
        if not modes or modes[-1] != cp.RUNNING:
            fail("the arm did not reach RUNNING (modes %s)" % modes, cp.read(log_path))
        if stopped:
            fail("the arm is protectively stopped", cp.read(log_path))
        # A connection of its own: the robot-mode reader keeps what it read ahead.
        stream = cp.connect(cp.PRIMARY, 30) or fail("port %d refused a second connection" % cp.PRIMARY)
        check_tool_and_pendant(stream, secondary, log_path)
        stream.close()
        secondary.close()
        primary.close()
        # The log up to the stop: shutting down closes the bus devices.
        text = cp.read(log_path)
        status = cp.stop(controller)
        controller = None
        if status != 0:
            fail("the controller's exit status is %s" % status, cp.read(log_path))
        unhealthy = cp.unhealthy_lines(text, UNHEALTHY, ERROR_LINE, EXPLAINED_ERRORS)
        if unhealthy:
            fail("unhealthy lines: %s" % unhealthy[:5], text)
        print("passed: VkControl on the emulated arm reached RUNNING after power on and run, healthy")
    finally:
        if controller is not None:
            cp.stop(controller)
        if emulator is not None:
            cp.stop(emulator)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
