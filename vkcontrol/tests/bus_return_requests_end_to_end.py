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

With the part "in_flight" the arm is powered off and the request goes out
while the bus still runs: "power on" 0.01, 0.03, 0.05 and 0.08 s before a
pause of 0.35 s and of 1 s, and "set robotmode run" 0.03 s before both, so
that the safety board's power up is under way when the bus is lost. Each
round: from the resume until the arm joined again is powered off the
real-time port's robot mode changes once (DISCONNECTED to POWER_OFF), every
primary state that is not DISCONNECTED reads POWER_OFF with robot_power_on
0, the clients are told once that the request was dropped (C271A7, C271A8)
and once of the loss; then power on and run reach RUNNING, a program runs
and a power off goes by its handshake.

usage: bus_return_requests_end_to_end.py VKCONTROL VKBUS_EMULATOR SAMPLE_CONFIG_DIR [requests|in_flight]
"""
import os
import re
import signal
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bus_rejoin_end_to_end as br  # noqa: E402
import controller_process as cp  # noqa: E402

PAUSE = 2.0
POWER_ON_DROPPED = struct.pack(">II", 271, 7)
RELEASE_DROPPED = struct.pack(">II", 271, 8)
FORCED = "forcing SCB Power Off"
REJOIN_POWERED_OFF = "the arm joined again is powered off"
LOSS_FOUND = "the arm's bus is lost: the arm is stopped"
TARGET_RAISED = re.compile(r"Target RobotMode changed from ROBOT_MODE_POWER_OFF to ROBOT_MODE_(IDLE|RUNNING)")
POWER_UP_BEGUN = "robot state changed from ROBOT_STATE_OFF to ROBOT_STATE_BOOTING"
SAFETY_BOARD_STATES = re.compile(r"SafetyB robot state changed from \S+ to (\S+)")
# The lost bus's checks, less the hand-off's warning at a power off from
# RUNNING (the sender stops with the brakes; a stop it would raise is a
# protective stop, which the pattern still holds).
UNHEALTHY = re.compile(br.UNHEALTHY.pattern.replace("Runtime is too much behind|", ""))


class Messages(br.Messages):
    """The primary port's messages, and of its robot states also the
    robot_power_on flag: states are (time, robot mode, speeds, power on)."""

    def state(self, subs):
        return super().state(subs) + (subs[0][10],)


def powered_off_states(messages, resumed, what, log_path):
    """The primary port's states since `resumed` that are not DISCONNECTED;
    fails when there is none, or one that does not read POWER_OFF with
    robot_power_on 0."""
    primary = [st for st in messages.states_since(resumed) if st[1] != br.DISCONNECTED]
    if not primary:
        br.fail(what + ": no primary state after the resume", log_path)
    odd = [st for st in primary if st[1] != br.POWER_OFF or st[3] != 0]
    if odd:
        br.fail("%s: primary state %d of %d after the resume reads robot mode %d, robot_power_on %d" %
                (what, primary.index(odd[0]) + 1, len(primary), odd[0][1], odd[0][3]), log_path)
    return primary


def check_told_once(messages, code, dropped_before, lost_before, what, log_path):
    """Fails unless the clients were told once of the dropped request
    (`code`) and once of the lost link since the counts given."""
    told = messages.count(code) - dropped_before
    lost = messages.count(br.LOST_LINK) - lost_before
    if told != 1 or lost != 1:
        br.fail("%s: %d messages of the dropped request, %d of the lost link (one each)" % (what, told, lost),
                log_path)


def run_and_power_off(rec, secondary, log_path, what):
    """The end of a round: power on and run reach RUNNING, a program runs,
    and a power off reaches POWER_OFF by its handshake (none forced)."""
    started = time.monotonic()
    br.power_on_to_running(rec, secondary, log_path, what + ", after the resume")
    print("%s: power on and run reached RUNNING in %.2f s" % (what, time.monotonic() - started))
    br.run_program(rec, secondary, br.SHORT, log_path, what)
    since = rec.count()
    secondary.sendall(b"power off\n")
    br.wait_mode(rec, br.POWER_OFF, 30, what + ", the power off", log_path, since=since)
    if FORCED in cp.read(log_path):
        br.fail(what + ": a power off was forced", log_path)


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
    primary = powered_off_states(messages, resumed, what, log_path)
    if not cp.wait_for(lambda: messages.count(code) > dropped_before, 5):
        br.fail(what + ": no client was told that the request was dropped", log_path)
    check_told_once(messages, code, dropped_before, lost_before, what, log_path)
    print("%s: POWER_OFF %.3f s after the resume, nothing above it in %d real-time and %d primary states, "
          "the sender told once" % (what, off_at - resumed, len(rec.samples()) - resumed_index, len(primary)))
    run_and_power_off(rec, secondary, log_path, what)


def mode_changes(samples):
    """The robot modes of the samples, each run of one mode once."""
    out = []
    for s in samples:
        if not out or out[-1] != s.robot_mode:
            out.append(s.robot_mode)
    return out


def round_in_flight(rec, bus, messages, secondary, log_path, request, delay, pause):
    """With the arm powered off, `request` sent `delay` s before a pause of
    `pause` s: the power up it starts is under way when the bus is lost."""
    what = "%s %.2f s before a pause of %.2f s" % (request.decode().strip(), delay, pause)
    if rec.latest().robot_mode != br.POWER_OFF:
        br.fail(what + ": the arm is not powered off before the round", log_path)
    # The safety board has taken the arm's power down (the voltage is gone):
    # the request starts a power up from off, not one within a power off.
    if not cp.wait_for(lambda: SAFETY_BOARD_STATES.findall(cp.read(log_path))[-1:] == ["ROBOT_STATE_OFF"], 10):
        br.fail(what + ": the safety board never reported the arm off", log_path)
    code = RELEASE_DROPPED if request.startswith(b"set robotmode run") else POWER_ON_DROPPED
    dropped_before = messages.count(code)
    lost_before = messages.count(br.LOST_LINK)
    log_before = len(cp.read(log_path))
    powered_off_before = cp.read(log_path).count(REJOIN_POWERED_OFF)
    at = rec.count()
    secondary.sendall(request)
    time.sleep(delay)
    paused = time.monotonic()
    bus.process.send_signal(signal.SIGSTOP)
    br.wait_mode(rec, br.DISCONNECTED, 10, what + ", the pause", log_path, since=at)
    time.sleep(max(0.0, paused + pause - time.monotonic()))
    resumed_index = rec.count()
    resumed = time.monotonic()
    bus.process.send_signal(signal.SIGCONT)
    br.wait_mode(rec, br.POWER_OFF, 10, what + ", after the resume", log_path, since=resumed_index)
    # The arm joined again is powered off once its boards say so (a power up
    # under way at the loss ended first), and the safety board has taken the
    # arm's power down: a power up it went on with would have shown by then.
    # The clients are told of the dropped request by then or soon after.
    if not cp.wait_for(lambda: cp.read(log_path).count(REJOIN_POWERED_OFF) > powered_off_before, 10):
        br.fail(what + ": the arm joined again was never powered off", log_path)
    if not cp.wait_for(lambda: SAFETY_BOARD_STATES.findall(cp.read(log_path))[-1:] == ["ROBOT_STATE_OFF"], 10):
        br.fail(what + ": after the resume the safety board never reported the arm off", log_path)
    told_any = cp.wait_for(lambda: messages.count(code) > dropped_before, 5)
    # A state sent now was made after the power off was logged.
    settled = time.monotonic()
    if not cp.wait_for(lambda: any(st[0] > settled for st in messages.states_since(settled)), 5):
        br.fail(what + ": no primary state after the power off", log_path)
    changes = mode_changes(rec.samples()[resumed_index:])
    if changes and changes[0] == br.DISCONNECTED:
        changes = changes[1:]
    if changes != [br.POWER_OFF]:
        br.fail("%s: after the resume the real-time port's robot mode went %s (DISCONNECTED, then POWER_OFF "
                "only)" % (what, changes), log_path)
    primary = powered_off_states(messages, resumed, what, log_path)
    if not told_any:
        br.fail(what + ": no client was told that the request was dropped", log_path)
    check_told_once(messages, code, dropped_before, lost_before, what, log_path)
    # Whether the request was taken before the loss was found (its power up
    # under way at the loss: the case of this part) or during the loss.
    round_log = cp.read(log_path)[log_before:]
    loss_at = round_log.find(LOSS_FOUND)
    raised = TARGET_RAISED.search(round_log)
    taken_before = raised is not None and raised.start() < loss_at
    begun = 0 <= round_log.find(POWER_UP_BEGUN) < loss_at
    print("%s: POWER_OFF %.3f s after the resume and nothing else in %d real-time and %d primary states, "
          "the sender told once (the request taken %s the loss, the safety board %s)" %
          (what, settled - resumed, len(rec.samples()) - resumed_index, len(primary),
           "before" if taken_before else "during", "powering up at it" if begun else "still off at it"))
    run_and_power_off(rec, secondary, log_path, what)
    return taken_before


def requests(rec, bus, messages, secondary, log_path):
    for offset in (-0.3, -0.1, -0.02, 0.0, 0.05):
        round_(rec, bus, messages, secondary, log_path, b"power on\n", offset)
    round_(rec, bus, messages, secondary, log_path, b"set robotmode run\n", None)


def in_flight(rec, bus, messages, secondary, log_path):
    rounds = []
    for pause in (0.35, 1.0):
        for delay in (0.01, 0.03, 0.05, 0.08):
            rounds.append(round_in_flight(rec, bus, messages, secondary, log_path, b"power on\n", delay, pause))
        rounds.append(round_in_flight(rec, bus, messages, secondary, log_path, b"set robotmode run\n", 0.03, pause))
    # A request reaches the cycle within a few milliseconds: in a round
    # where it came only during the loss, the round is the case above.
    if sum(rounds) * 2 < len(rounds):
        br.fail("only %d of %d requests were taken before the loss" % (sum(rounds), len(rounds)), log_path)
    print("%d of %d requests were taken before the loss" % (sum(rounds), len(rounds)))


def main():
    vkcontrol, emulator_binary, sample = sys.argv[1], sys.argv[2], sys.argv[3]
    part = sys.argv[4] if len(sys.argv) > 4 else "requests"
    if part not in ("requests", "in_flight"):
        br.fail("unknown part %s" % part)
    with br.BesideEmulator(vkcontrol, emulator_binary, sample, "vk_bus_return_", Messages) as arm:
        (requests if part == "requests" else in_flight)(arm.rec, arm.bus, arm.messages, arm.secondary, arm.log_path)
        br.check_healthy(arm.log_path, UNHEALTHY)
        arm.finish()
        print("passed: every request around a returning bus was dropped and told, the arm came back powered off")


if __name__ == "__main__":
    main()
