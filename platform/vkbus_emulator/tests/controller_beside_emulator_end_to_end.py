#!/usr/bin/env python3
"""`VkControl` on the arm's own driver code beside the standalone bus emulator,
as its user meets them; run it in a network namespace of its own (the client
ports are fixed). Each run uses a copy of the sample configuration and
checks the controller's log for faults, stops and unexplained errors.

  stale-folder: an emulator killed with SIGKILL leaves its devices in the bus
      folder. A controller started on that folder with no emulator says
      within 5 s that nobody serves the bus; a new emulator on the folder
      takes it over, and a controller beside it powers the arm on and
      reaches RUNNING.

  power-off: the arm at RUNNING, "power off" on the secondary port: the
      robot mode reaches POWER_OFF well within the link's 3 s time-out
      (under 1.5 s here) and the log holds no forced power-off ("forcing SCB
      Power Off"); the safety board answered the power-off handshake.

Both end the controller with SIGTERM: exit status 0, and no "ControlDataSender
unable to send" (the sender writing to a bus already closed).

usage: controller_beside_emulator_end_to_end.py stale-folder|power-off VKCONTROL VKBUS_EMULATOR SAMPLE_CONFIG_DIR
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "vkcontrol", "tests"))
import controller_process as cp  # noqa: E402

UNHEALTHY = re.compile(r"Controller Fault|Protective stop|protective stop|TIME_BALANCE_AND_PACKET_QUEUE|"
                       r"Runtime is too much behind|changed.* to [A-Z_]*(FAULT|VIOLATION)|forcing SCB Power Off|"
                       r"ControlDataSender unable to send")
ERROR_LINE = re.compile(r"^[0-9_:-]+ [0-9:]+ ERROR ")
EXPLAINED_ERRORS = ("RobotSerialNumberFileHandler::upload: Skipping uploading serial to arm, as it is invalid",
                    "Could not read calibration.conf file")
# While the boards are restarted at start-up the control link is closed and
# reopened, and the receive path notes once that the runtime is not running
# yet; the arm is not powered then.
START_UP_NOTE = "Runtime is too much behind (Runtime is not running, and not Blocked)"
NOT_SERVED = "nobody serves the bus"
# A stop asked for during the boards' reboot: the reboot's own waits (the
# driver's unload alone polls 25 s) are not waited out.
LONELY_STOP_BOUND_S = 10.0
POWER_OFF_BOUND_S = 1.5
# Every process the run starts, ended (SIGTERM, then SIGKILL) when it ends,
# whether it passes or fails.
started = []


def fail(text, log=None):
    if log is not None:
        print(log[-6000:])
    print("FAILED: " + text)
    sys.exit(1)


def run_to_running(vkcontrol, conf, env, bus, log_path):
    """A controller beside the emulator on `bus`, the arm powered on and
    running; (controller, primary socket, secondary socket)."""
    controller = cp.start_controller(vkcontrol, conf, env, log_path, simulated=False, args=["--no-lock-pages"],
                                     bus=bus)
    started.append(controller)
    primary = cp.connect(cp.PRIMARY, 60) or fail("port %d never accepted a connection" % cp.PRIMARY)
    secondary = cp.connect(cp.SECONDARY, 60) or fail("port %d never accepted a connection" % cp.SECONDARY)
    modes, stopped = cp.robot_modes(primary, cp.RUNNING, 90, cp.power_on_and_run(secondary), until_stopped=True)
    print("robot modes seen: %s" % modes)
    if not modes or modes[-1] != cp.RUNNING or stopped:
        fail("the arm did not reach RUNNING unstopped (modes %s)" % modes, cp.read(log_path))
    return controller, primary, secondary


def stop_healthy(controller, log_path):
    status = cp.stop(controller)
    text = cp.read(log_path)
    if status != 0:
        fail("the controller's exit status is %s" % status, text)
    unhealthy = [line for line in cp.unhealthy_lines(text, UNHEALTHY, ERROR_LINE, EXPLAINED_ERRORS)
                 if START_UP_NOTE not in line]
    if unhealthy:
        fail("unhealthy lines: %s" % unhealthy[:5], text)


def stale_folder(vkcontrol, emulator_binary, work, conf, env):
    bus = os.path.join(work, "bus")
    first, up = cp.start_emulator(emulator_binary, bus, os.path.join(work, "emu1.log"), ["--silent-board", "11"])
    started.append(first)
    if not up:
        fail("the first emulator did not start", cp.read(os.path.join(work, "emu1.log")))
    first.send_signal(signal.SIGKILL)
    first.wait()
    if not os.path.exists(os.path.join(bus, "robot_ctrl_us")):
        fail("the killed emulator left no devices behind")

    # Nobody serves the folder: the controller says so within 5 s.
    lonely_log = os.path.join(work, "vk-lonely.log")
    lonely = cp.start_controller(vkcontrol, conf, env, lonely_log, simulated=False, args=["--no-lock-pages"], bus=bus)
    started.append(lonely)
    started_at = time.monotonic()
    said = cp.wait_for(lambda: NOT_SERVED in cp.read(lonely_log), 5)
    print("the controller on the deserted folder said so after %.1f s" % (time.monotonic() - started_at))
    # Asked to stop while its boards' reboot waits on the deserted bus, it
    # ends without waiting the reboot's time-outs out, and with no fault.
    lonely.send_signal(signal.SIGTERM)
    asked = time.monotonic()
    try:
        lonely.wait(timeout=60)
    except subprocess.TimeoutExpired:
        lonely.kill()
        lonely.wait()
    ended = time.monotonic() - asked
    print("the controller on the deserted folder ended %.1f s after SIGTERM" % ended)
    if not said:
        fail("no '%s' within 5 s on a folder no emulator serves" % NOT_SERVED, cp.read(lonely_log))
    if ended > LONELY_STOP_BOUND_S:
        fail("the controller on the deserted folder took %.1f s to end, not under %.0f s" %
             (ended, LONELY_STOP_BOUND_S), cp.read(lonely_log))
    if "Rebooting failed" in cp.read(lonely_log):
        fail("the stop during the boards' reboot was reported as a failed reboot", cp.read(lonely_log))

    second, up = cp.start_emulator(emulator_binary, bus, os.path.join(work, "emu2.log"), ["--silent-board", "11"])
    started.append(second)
    if not up or second.poll() is not None:
        fail("the second emulator did not take the folder over", cp.read(os.path.join(work, "emu2.log")))
    log_path = os.path.join(work, "vk.log")
    controller, primary, secondary = run_to_running(vkcontrol, conf, env, bus, log_path)
    primary.close()
    secondary.close()
    stop_healthy(controller, log_path)


def power_off(vkcontrol, emulator_binary, work, conf, env):
    bus = os.path.join(work, "bus")
    emulator, up = cp.start_emulator(emulator_binary, bus, os.path.join(work, "emu.log"), ["--silent-board", "11"])
    started.append(emulator)
    if not up:
        fail("the emulator did not start", cp.read(os.path.join(work, "emu.log")))
    log_path = os.path.join(work, "vk.log")
    controller, primary, secondary = run_to_running(vkcontrol, conf, env, bus, log_path)
    asked = time.monotonic()
    secondary.sendall(b"power off\n")
    modes, _ = cp.robot_modes(primary, cp.POWER_OFF, 10)
    took = time.monotonic() - asked
    print("power off: modes %s, POWER_OFF after %.2f s" % (modes, took))
    if not modes or modes[-1] != cp.POWER_OFF:
        fail("the arm did not reach POWER_OFF (modes %s)" % modes, cp.read(log_path))
    if took >= POWER_OFF_BOUND_S:
        fail("the power off took %.2f s, not under %.1f s" % (took, POWER_OFF_BOUND_S), cp.read(log_path))
    primary.close()
    secondary.close()
    stop_healthy(controller, log_path)


def main():
    scenario, vkcontrol, emulator_binary, sample = sys.argv[1:5]
    work = tempfile.mkdtemp(prefix="vk_emu_")
    try:
        conf, env = cp.folders(sample, work, bin_dir=True)
        {"stale-folder": stale_folder, "power-off": power_off}[scenario](vkcontrol, emulator_binary, work, conf, env)
        print("passed: %s" % scenario)
    finally:
        for process in reversed(started):
            cp.stop(process)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
