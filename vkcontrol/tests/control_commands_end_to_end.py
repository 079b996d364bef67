#!/usr/bin/env python3
"""Control commands, DH values, empty matrices and a Modbus reset, in the
whole controller.

    control_commands_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR

Starts `VkControl -r` on a copy of the sample configuration, with VK_BINDIR
a temporary folder holding "firmware/" (run it in a network namespace of its
own: the client ports are fixed), and drives it on the secondary port as a
client would:
  - "set speed" with 2, 0, -0.3 and 1e-11: each logs "<value> is not a
    valid speed fraction. Must be between 0.000000 and 1.0";
  - "set firmwarepath" with the firmware folder is taken; a folder that does
    not exist and one outside the allowed folders are refused with a text
    message to the sender that tells the two apart and names the allowed
    folders; "get motor constants" writes into the firmware folder and is
    refused outside the allowed folders, and an allowed folder itself (the
    firmware folder, /media) is refused as not a regular file;
  - "dh set value" and "dh offset" with values beyond an arm's physical
    bounds are refused in the log, and "dh load" of a file with such a
    correction is refused; the tool pose stays where it was;
  - a program that multiplies empty matrices runs to its end;
  - a blocking modbus_reset_connection of a working connection to a Modbus
    server of the test's own makes a new connection, which the server
    answers before the reset ends;
  - "run program" in a protective stop and while the arm is powered off
    tells its sender why the program does not run, and it does not run.
The arm is brought back to RUNNING at the end, healthy, and the log holds no
script error.
"""
import math
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import motion_stream as ms  # noqa: E402
from controller_process import Controller, wait_for  # noqa: E402
from held_program_end_to_end import Messages  # noqa: E402
from modbus_reset_end_to_end import EchoServer  # noqa: E402

PRIMARY, SECONDARY = 30001, 30002
STOPPED = 1
ROBOT_POWER_OFF, ROBOT_IDLE, ROBOT_RUNNING = 3, 5, 7
SAFETY_NORMAL, SAFETY_PROTECTIVE_STOP = 1, 3


def fail(text, controller=None):
    if controller is not None:
        print(controller.log()[-6000:])
    print("FAIL: " + text)
    sys.exit(1)


def wait_state(rec, predicate, seconds, what, controller):
    sample = rec.wait(predicate, seconds)
    if sample is None:
        latest = rec.latest()
        fail("%s (latest: robot mode %s, safety mode %s, run state %s)" %
             (what, latest.robot_mode, latest.safety_mode, latest.runtime_state), controller)
    return sample


def wait_log(controller, text, seconds=10):
    if not wait_for(lambda: text in controller.log(), seconds):
        fail("no %r in the log" % text, controller)


def told(sender, marker, start, controller, seconds=10):
    text = sender.wait_text(marker.encode(), seconds, start)
    if text is None:
        fail("the sender was never told %r (its messages: %r)" % (marker, sender.texts(start)), controller)
    return text.decode(errors="replace")


def check_speed(controller, sender):
    for value, printed in (("2", "2.000000"), ("0", "0.000000"), ("-0.3", "-0.300000"), ("1e-11", "0.000000")):
        before = controller.log().count("is not a valid speed fraction")
        sender.send("set speed %s\n" % value)
        line = "%s is not a valid speed fraction. Must be between 0.000000 and 1.0" % printed
        if not wait_for(lambda: controller.log().count("is not a valid speed fraction") > before, 10):
            fail("\"set speed %s\" logged nothing" % value, controller)
        if line not in controller.log():
            fail("\"set speed %s\" did not log %r" % (value, line), controller)
    print("set speed: 2, 0, -0.3 and 1e-11 refused in the log")


def check_paths(controller, sender):
    bin_dir = controller.env["VK_BINDIR"]
    firmware = os.path.join(bin_dir, "firmware")
    allowed = "outside the allowed folders (%s, %s, /media, %s)" % (
        controller.conf, controller.env["VKCONTROL_VARDIR"], firmware)
    start = sender.count()
    sender.send("set firmwarepath %s\n" % firmware)
    wait_log(controller, "SET_FIRMWARE_PATH folder = %s" % firmware)
    missing = os.path.join(bin_dir, "nowhere")
    sender.send("set firmwarepath %s\n" % missing)
    text = told(sender, "SET_FIRMWARE_PATH: refused folder (%s)" % missing, start, controller)
    if not text.endswith("): no such folder"):
        fail("a folder that does not exist was refused as %r" % text, controller)
    sender.send("set firmwarepath /etc\n")
    text = told(sender, "SET_FIRMWARE_PATH: refused folder (/etc)", start, controller)
    if not text.endswith("): " + allowed):
        fail("a folder outside the allowed ones was refused as %r, not naming %r" % (text, allowed), controller)
    sender.send("get motor constants /etc/motors.txt\n")
    text = told(sender, "GET_MOTOR_CONSTANTS: refused file (/etc/motors.txt)", start, controller)
    if not text.endswith("): " + allowed):
        fail("a file outside the allowed folders was refused as %r" % text, controller)
    # An allowed folder itself (whose own folder is outside them) is no
    # file to write: told so, not that it lies outside the folders it names.
    folders = [firmware] + (["/media"] if os.path.isdir("/media") else [])
    for folder in folders:
        sender.send("get motor constants %s\n" % folder)
        text = told(sender, "GET_MOTOR_CONSTANTS: refused file (%s)" % folder, start, controller)
        if not text.endswith("): not a regular file"):
            fail("the allowed folder %s was refused as %r, not as no regular file" % (folder, text), controller)
    written = os.path.join(firmware, "motors.txt")
    sender.send("get motor constants %s\n" % written)
    if not wait_for(lambda: os.path.exists(written), 10):
        fail("\"get motor constants\" into the firmware folder wrote nothing (told %r)" % sender.texts(start),
             controller)
    refusals = [t for t in sender.texts(start) if b"refused" in t]
    if len(refusals) != 3 + len(folders):
        fail("%d refusals expected, the sender was told %r" % (3 + len(folders), refusals), controller)
    print("paths: the firmware folder taken; told %s" % "; ".join(t.decode() for t in refusals))


def check_dh(controller, sender, rec):
    before = rec.latest().tcp_pose
    sender.send("dh set value 5 1e300\n")
    wait_log(controller, "DHParameterHandler::setDH: 1e+300 for parameter 5 is beyond the physical bound of 5 m")
    sender.send("dh offset 2 -40\n")
    wait_log(controller, "DHParameterHandler::setDHOffset: -40 for parameter 2 is beyond the physical bound of "
                         "12.566370614359172 rad")
    with open(os.path.join(controller.conf, "calibration.conf"), "w") as f:
        f.write("[mounting]\ndelta_a = [0, 1e300, 0, 0, 0, 0]\n")
    sender.send("dh load\n")
    wait_log(controller, "calibration.conf' refused: a DH correction is not finite or beyond the physical bounds")
    since = rec.count()
    rec.wait(lambda s: True, 5, since=since + 250)
    after = rec.latest().tcp_pose
    if any(not math.isfinite(v) or abs(v - w) > 1e-9 for v, w in zip(after, before)):
        fail("the tool pose moved from %r to %r" % (before, after), controller)
    print("dh: values beyond the bounds refused, the tool pose unchanged")


def check_empty_matrices(controller, sender, primary, rec):
    start = primary.count()
    sender.send("def empty_product():\n"
                "  x = [[], []]\n"
                "  z = x * x\n"
                "  s = struct(m=[[]])\n"
                "  t = s.m * s.m\n"
                "  textmsg(\"empty product done\")\n"
                "end\n")
    if primary.wait_text(b"empty product done", 20, start) is None:
        fail("the product of empty matrices did not run to its end", controller)
    wait_state(rec, lambda s: s.runtime_state == STOPPED, 10, "the program did not stop", controller)
    print("empty matrices: the product ran")


def check_modbus_reset(controller, sender, primary):
    server = EchoServer()
    try:
        start = primary.count()
        sender.send("def resetting():\n"
                    "  modbus_send_custom_command(\"127.0.0.1:5020\", 1, 6, [0, 7])\n"
                    "  modbus_set_signal_update_frequency(\"customName\", 1)\n"
                    "  sleep(1.5)\n"
                    "  textmsg(\"reset begins\")\n"
                    "  modbus_reset_connection(\"127.0.0.1:5020\", True)\n"
                    "  textmsg(\"reset ended\")\n"
                    "end\n")
        # The server answers the custom command during the program's sleep,
        # before the reset.
        if not wait_for(lambda: server.answered(), 10):
            fail("the server was not answering before the reset", controller)
        if server.connections != 1:
            fail("before the reset: %d connections" % server.connections, controller)
        if primary.wait_text(b"reset ended", 20, start) is None:
            fail("the reset of a working connection never ended", controller)
        if server.connections != 2:
            fail("the reset of a working connection made %d new connections, not one" %
                 (server.connections - 1), controller)
        if not server.answered(since_connection=1):
            fail("the reset ended before the server answered on the new connection", controller)
        print("modbus: the reset of a working connection made a new connection")
    finally:
        server.down()


def check_run_held(controller, sender, primary, rec):
    start = primary.count()
    sender.send("def short():\n  textmsg(\"short ran\")\nend\n")
    if primary.wait_text(b"short ran", 20, start) is None:
        fail("the short program never ran", controller)
    wait_state(rec, lambda s: s.runtime_state == STOPPED, 10, "the short program did not stop", controller)
    # In a protective stop.
    sender.send("def stopper():\n  protective_stop()\nend\n")
    wait_state(rec, lambda s: s.safety_mode == SAFETY_PROTECTIVE_STOP and s.runtime_state == STOPPED, 20,
               "protective_stop() gave no protective stop", controller)
    sender_start = sender.count()
    sender.send("run program\n")
    text = told(sender, "Program not started: ", sender_start, controller)
    if text != "Program not started: the safety mode is SAFETY_MODE_PROTECTIVE_STOP":
        fail("\"run program\" in a protective stop told %r" % text, controller)
    print("run program in a protective stop: told %r" % text)
    sender.send("set unlock protective\n")
    wait_state(rec, lambda s: s.safety_mode == SAFETY_NORMAL, 20, "the unlock left the protective stop", controller)
    # With the arm powered off.
    sender.send("power off\n")
    wait_state(rec, lambda s: s.robot_mode == ROBOT_POWER_OFF, 20, "power off never showed", controller)
    start, sender_start = primary.count(), sender.count()
    sender.send("run program\n")
    text = told(sender, "Program not started: ", sender_start, controller)
    if text != "Program not started: the arm is not running":
        fail("\"run program\" with the arm off told %r" % text, controller)
    rec.wait(lambda s: False, 1.0)
    if primary.wait_text(b"short ran", 0.1, start) is not None:
        fail("the held program ran", controller)
    if rec.latest().runtime_state != STOPPED:
        fail("the held program left Stopped", controller)
    print("run program while the arm is off: told %r" % text)
    sender.send("power on\n")
    wait_state(rec, lambda s: s.robot_mode in (ROBOT_IDLE, ROBOT_RUNNING), 20, "power on never reached IDLE",
               controller)
    sender.send("set robotmode run\n")
    wait_state(rec, lambda s: s.robot_mode == ROBOT_RUNNING, 20, "the arm never ran again", controller)


def main():
    if len(sys.argv) != 3:
        fail(__doc__)
    binary, sample = sys.argv[1:3]
    controller = Controller(binary, sample, "vk_control_commands_e2e_", bin_dir=True)
    try:
        rec = ms.Recorder().start()
        primary = Messages(PRIMARY)
        sender = Messages(SECONDARY)
        wait_state(rec, lambda s: s.robot_mode == ROBOT_RUNNING and s.safety_mode == SAFETY_NORMAL, 60,
                   "the arm never ran", controller)
        check_speed(controller, sender)
        check_paths(controller, sender)
        check_dh(controller, sender, rec)
        check_empty_matrices(controller, sender, primary, rec)
        check_modbus_reset(controller, sender, primary)
        check_run_held(controller, sender, primary, rec)
        up = rec.latest()
        later = rec.wait(lambda s: s.timestamp > up.timestamp + 0.5, 10)
        if later is None or later.safety_mode != SAFETY_NORMAL or later.robot_mode != ROBOT_RUNNING:
            fail("the arm did not stay RUNNING and NORMAL at the end: %s" % (later,), controller)
        rec.stop()
    finally:
        status = controller.stop()
    if status != 0:
        fail("the controller exited with %s on SIGTERM" % status, controller)
    text = controller.log()
    bad = [line for line in text.splitlines()
           if "Runtime error" in line or "EXCEPTION_XXX" in line or
           ("Protective stop" in line and "C209A0" not in line)]  # C209A0: the script's protective_stop()
    if bad:
        fail("errors in the log: %s" % bad[:3], controller)
    controller.remove()
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
