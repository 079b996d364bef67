#!/usr/bin/env python3
"""Power requests around a stalled bus that comes back.

Starts the standalone bus emulator and `VkControl` without -r beside it (as
bus_rejoin_end_to_end.py does, whose helpers it uses; run it in a network
namespace of its own). In every round the arm runs, the emulator is paused
(SIGSTOP) for 2 s and resumed (SIGCONT), and a request is sent around the
resume:

- "power on" 0.3, 0.1 and 0.02 s before SIGCONT, within the same 10 ms as
  SIGCONT and 0.05 s after it;
- "set robotmode run" at the first package after the resume that is no
  longer DISCONNECTED.

Each round: after the resume the robot mode reads POWER_OFF and nothing
above it on the real-time and primary ports (robot_power_on 0 in every
primary state that is not DISCONNECTED), the arm stays so for 1.5 s, and
the clients get one robot message naming the dropped request (C271A7 for a
power on, C271A8 for the brake release) and C271A6 once for the loss. Then
power on and run reach RUNNING, a program runs in RUNNING and NORMAL, and a
power off reaches POWER_OFF. The log never says that a power off was
forced (each power off goes by its handshake).

usage: bus_return_requests_end_to_end.py VKCONTROL VKBUS_EMULATOR SAMPLE_CONFIG_DIR
"""
import os
import re
import shutil
import signal
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bus_rejoin_end_to_end as br  # noqa: E402
import controller_process as cp  # noqa: E402
import motion_stream as ms  # noqa: E402

PAUSE = 2.0
POWER_ON_DROPPED = struct.pack(">II", 271, 7)
RELEASE_DROPPED = struct.pack(">II", 271, 8)
FORCED = "forcing SCB Power Off"
# The lost bus's checks, less the hand-off's warning at a power off from
# RUNNING (the sender stops with the brakes; a stop it would raise is a
# protective stop, which the pattern still holds).
UNHEALTHY = re.compile(br.UNHEALTHY.pattern.replace("Runtime is too much behind|", ""))


class Messages(br.Messages):
    """The primary port's messages, and of its robot states also the
    robot_power_on flag: states are (time, robot mode, speeds, power on)."""

    def run(self):
        try:
            while True:
                kind, body = self.framed.next()
                if kind == br.ROBOT_MESSAGE:
                    with self.lock:
                        self.bodies.append(body)
                elif kind == br.ROBOT_STATE:
                    subs = cp.sub_packages(body)
                    if 0 in subs and 1 in subs:
                        qd = [struct.unpack_from(">d", subs[1], 41 * j + 16)[0] for j in range(6)]
                        with self.lock:
                            self.states.append((time.monotonic(), subs[0][15], qd, subs[0][10]))
        except (EOFError, OSError, cp.BadPackage):
            pass


def round_(rec, bus, messages, secondary, log_path, request, offset):
    """One pause of PAUSE s with `request` sent `offset` s from the SIGCONT
    (negative: before it; None: at the first package after the resume that
    is not DISCONNECTED)."""
    what = "%s %s" % (request.decode().strip(), "at the first state after the resume" if offset is None else
                      "%+.2f s from the resume" % offset)
    br.power_on_to_running(rec, secondary, log_path, what + ", before the pause")
    code = RELEASE_DROPPED if request.startswith(b"set robotmode run") else POWER_ON_DROPPED
    dropped_before = messages.count(code)
    lost_before = messages.count(br.LOST_LINK)
    at = rec.count()
    paused = time.monotonic()
    bus.process.send_signal(signal.SIGSTOP)
    br.wait_mode(rec, br.DISCONNECTED, 10, what + ", the pause", log_path, since=at)
    resume_at = paused + PAUSE
    if offset is not None and offset < 0:
        time.sleep(max(0.0, resume_at + offset - time.monotonic()))
        secondary.sendall(request)
    time.sleep(max(0.0, resume_at - time.monotonic()))
    if offset == 0.0:
        secondary.sendall(request)
    resumed_index = rec.count()
    resumed = time.monotonic()
    bus.process.send_signal(signal.SIGCONT)
    if offset is not None and offset > 0:
        time.sleep(offset)
        secondary.sendall(request)
    elif offset is None:
        if rec.wait(lambda s: s.robot_mode != br.DISCONNECTED, 10, since=resumed_index) is None:
            br.fail(what + ": the robot mode stayed DISCONNECTED after the resume", log_path)
        secondary.sendall(request)
    br.wait_mode(rec, br.POWER_OFF, 10, what + ", after the resume", log_path, since=resumed_index)
    off_at = time.monotonic()
    time.sleep(1.5)
    modes = sorted(set(s.robot_mode for s in rec.samples()[resumed_index:]))
    if any(m not in (br.DISCONNECTED, br.POWER_OFF) for m in modes):
        br.fail("%s: after the resume the real-time port showed robot modes %s" % (what, modes), log_path)
    primary = [st for st in messages.states_since(resumed) if st[1] != br.DISCONNECTED]
    if not primary:
        br.fail(what + ": no primary state after the resume", log_path)
    odd = [st for st in primary if st[1] != br.POWER_OFF or st[3] != 0]
    if odd:
        br.fail("%s: a primary state after the resume reads robot mode %d, robot_power_on %d" %
                (what, odd[0][1], odd[0][3]), log_path)
    if not cp.wait_for(lambda: messages.count(code) > dropped_before, 5):
        br.fail(what + ": no client was told that the request was dropped", log_path)
    told = messages.count(code) - dropped_before
    lost = messages.count(br.LOST_LINK) - lost_before
    if told != 1 or lost != 1:
        br.fail("%s: %d messages of the dropped request, %d of the lost link (one each)" % (what, told, lost),
                log_path)
    print("%s: POWER_OFF %.3f s after the resume, nothing above it in %d real-time and %d primary states, "
          "the sender told once" % (what, off_at - resumed, len(rec.samples()) - resumed_index, len(primary)))
    started = time.monotonic()
    br.power_on_to_running(rec, secondary, log_path, what + ", after the resume")
    print("%s: power on and run reached RUNNING in %.2f s" % (what, time.monotonic() - started))
    br.run_program(rec, secondary, br.SHORT, log_path, what)
    since = rec.count()
    secondary.sendall(b"power off\n")
    br.wait_mode(rec, br.POWER_OFF, 30, what + ", the power off", log_path, since=since)
    if FORCED in cp.read(log_path):
        br.fail(what + ": a power off was forced", log_path)


def main():
    vkcontrol, emulator_binary, sample = sys.argv[1], sys.argv[2], sys.argv[3]
    work = tempfile.mkdtemp(prefix="vk_bus_return_")
    bus = br.Bus(emulator_binary, work)
    controller = None
    rec = None
    log_path = os.path.join(work, "vk.log")
    try:
        conf, env = cp.folders(sample, work, bin_dir=True)
        os.makedirs(bus.folder)
        bus.start(log_path)
        controller = cp.start_controller(vkcontrol, conf, env, log_path, simulated=False, args=["--no-lock-pages"],
                                         bus=bus.folder)
        rec = ms.Recorder().start()
        messages = Messages()
        secondary = cp.connect(cp.SECONDARY, 60) or br.fail("port %d never accepted a connection" % cp.SECONDARY)
        br.wait_mode(rec, br.POWER_OFF, 60, "start", log_path, since=0)
        for offset in (-0.3, -0.1, -0.02, 0.0, 0.05):
            round_(rec, bus, messages, secondary, log_path, b"power on\n", offset)
        round_(rec, bus, messages, secondary, log_path, b"set robotmode run\n", None)
        unhealthy = [line for line in cp.read(log_path).splitlines() if UNHEALTHY.search(line)]
        if unhealthy:
            br.fail("unhealthy lines: %s" % unhealthy[:5], log_path)
        secondary.close()
        rec.stop()
        rec = None
        status = cp.stop(controller)
        controller = None
        if status != 0:
            br.fail("the controller's exit status is %s" % status, log_path)
        print("passed: every request around a returning bus was dropped and told, the arm came back powered off")
    finally:
        if rec is not None:
            rec.stop()
        if controller is not None:
            cp.stop(controller)
        bus.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
