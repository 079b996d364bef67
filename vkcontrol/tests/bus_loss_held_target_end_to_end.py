#!/usr/bin/env python3
"""The target a lost bus holds, at many moments of a motion.

Starts the standalone bus emulator and `VkControl` without -r beside it (as
bus_rejoin_end_to_end.py does, whose helpers it uses; run it in a network
namespace of its own). Then, until LOSSES losses were seen: power on and
run (when the arm does not run), a program turns joint 0 (each time the
other way), and at a moment drawn at random once it moves the emulator is
paused (SIGSTOP), every other time until the robot mode reads DISCONNECTED,
and in between for a time drawn around the controller's 300 ms limit of a
bus without frames (so that the bus may be back before the cycle that
finds the loss, or not be lost at all); then it is resumed (SIGCONT), and
after a loss the arm comes back POWER_OFF.

For every loss the first real-time package of the loss (the first one
reading DISCONNECTED) shows the same target_q as the last package before it,
with a time stamp not before its: the held target is neither a step behind
nor a step ahead of what the clients last saw. Every package of the loss
holds that target with no target speed, and the log holds no protective
stop but the lost bus's.

usage: bus_loss_held_target_end_to_end.py VKCONTROL VKBUS_EMULATOR SAMPLE_CONFIG_DIR [LOSSES] [SEED]
"""
import os
import random
import signal
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bus_rejoin_end_to_end as br  # noqa: E402
import controller_process as cp  # noqa: E402

# The controller's limit of a bus without frames, s.
STALL_LIMIT = 0.3
# A power on dropped while the arm joined again is still being powered off.
POWER_ON_DROPPED = struct.pack(">II", 271, 7)
TURN = """def turning():
  q = get_actual_joint_positions()
  q[0] = q[0] + %s
  movej(q, a=1.4, v=0.6)
end
"""


def fail(bus, text, log_path):
    """Fails with the emulator's log and the controller's (less its repeated
    reopen and time-stamp lines)."""
    try:
        print("emulator log:\n" + cp.read(bus.log_path)[-3000:])
    except OSError:
        pass
    lines = [line for line in cp.read(log_path).splitlines()
             if "connectIfNot" not in line and "time stamp not changed" not in line]
    print("\n".join(lines[-150:]))
    br.fail(text)


def power_on_to_running(rec, secondary, messages, log_path, what):
    """Power on, sent again whenever the clients are told it was dropped (the
    arm joined again is not yet powered down), then the brake release."""
    for _ in range(100):
        dropped = messages.count(POWER_ON_DROPPED)
        since = rec.count()
        secondary.sendall(b"power on\n")
        if not cp.wait_for(lambda: messages.count(POWER_ON_DROPPED) > dropped or
                           rec.wait(lambda s: s.robot_mode == br.IDLE, 0, since=since) is not None, 60):
            br.fail(what + ": power on neither reached IDLE nor was dropped", log_path)
        if messages.count(POWER_ON_DROPPED) == dropped:
            break
    else:
        br.fail(what + ": power on dropped 100 times", log_path)
    br.wait_mode(rec, br.IDLE, 60, what + ", power on", log_path, since=None)
    secondary.sendall(b"set robotmode run\n")
    br.wait_mode(rec, br.RUNNING, 60, what + ", brake release", log_path, since=None)


def one_loss(rec, bus, secondary, messages, rng, n, short, log_path):
    """Turns joint 0, pauses the bus at a random moment, resumes it: after
    the loss shows (long), or after a pause drawn around the stall limit
    (short: the bus may be back before the cycle that finds the loss, or
    not lost at all). The last package before the loss, the first of it and
    all of it; None when the bus was not lost."""
    what = "loss %d" % n
    since = rec.count()
    secondary.sendall((TURN % ("1.2" if n % 2 == 0 else "-1.2")).encode())
    moving = rec.wait(lambda s: s.runtime_state == br.PROGRAM_RUNNING and abs(s.qd[0]) > 0.05, 30, since=since)
    if moving is None:
        br.fail(what + ": the program never moved joint 0", log_path)
    # Anywhere in the speed-up and the cruise: the moments fall on every
    # phase of the control cycle and of the frame hand-off.
    time.sleep(rng.uniform(0.0, 0.6))
    at = rec.count()
    bus.process.send_signal(signal.SIGSTOP)
    if short:
        # The pause itself, not a wait for anything.
        time.sleep(rng.uniform(STALL_LIMIT - 0.005, STALL_LIMIT + 0.02))
    else:
        lost = rec.wait(lambda s: s.robot_mode == br.DISCONNECTED, 10, since=at)
        if lost is None:
            bus.process.send_signal(signal.SIGCONT)
            br.fail(what + ": the robot mode never became DISCONNECTED", log_path)
        # A few packages of the loss, then back.
        if not cp.wait_for(lambda: sum(1 for s in rec.samples()[at:] if s.robot_mode == br.DISCONNECTED) >= 5, 10):
            bus.process.send_signal(signal.SIGCONT)
            br.fail(what + ": the loss published fewer than 5 packages", log_path)
    resumed_at = rec.count()
    bus.process.send_signal(signal.SIGCONT)
    # Lost: back powered off; not lost: the program runs to its end.
    ended = rec.wait(lambda s: s.robot_mode == br.POWER_OFF or
                     (s.robot_mode == br.RUNNING and s.runtime_state == br.PROGRAM_STOPPED), 60, since=at)
    if ended is None:
        fail(bus, "%s, after the resume: neither POWER_OFF nor the program's end (now %d)" %
             (what, rec.latest().robot_mode), log_path)
    samples = rec.samples()
    first = next((i for i in range(at, len(samples)) if samples[i].robot_mode == br.DISCONNECTED), None)
    if first is None:
        if ended.robot_mode != br.RUNNING:
            br.fail("%s: powered off without a loss" % what, log_path)
        return None
    before, start = samples[first - 1], samples[first]
    loss = [s for s in samples[first:] if s.robot_mode == br.DISCONNECTED]
    if before.runtime_state != br.PROGRAM_RUNNING or before.robot_mode != br.RUNNING:
        br.fail("%s: the last package before the loss reads robot mode %d, program state %d" %
                (what, before.robot_mode, before.runtime_state), log_path)
    return before, start, loss


def main():
    vkcontrol, emulator_binary, sample = sys.argv[1], sys.argv[2], sys.argv[3]
    losses = int(sys.argv[4]) if len(sys.argv) > 4 else 32
    seed = int(sys.argv[5]) if len(sys.argv) > 5 else 20261231
    rng = random.Random(seed)
    with br.BesideEmulator(vkcontrol, emulator_binary, sample, "vk_bus_held_target_") as arm:
        rec, bus, messages, secondary, log_path = arm.rec, arm.bus, arm.messages, arm.secondary, arm.log_path
        problems = []
        seen = 0
        n = 0
        longest = 0.0
        while seen < losses:
            if n >= 3 * losses:
                br.fail("only %d losses in %d pauses" % (seen, n), log_path)
            if rec.latest().robot_mode != br.RUNNING:
                power_on_to_running(rec, secondary, messages, log_path, "loss %d" % n)
            found = one_loss(rec, bus, secondary, messages, rng, n, n % 2 == 1, log_path)
            n += 1
            if found is None:
                continue
            seen += 1
            before, start, loss = found
            step = start.timestamp - before.timestamp
            dq = [a - b for a, b in zip(start.q, before.q)]
            # The clock advances by the frames received: none, one not handed
            # to the runtime (1 ms), or those of a bus already back when the
            # cycle finds the loss; never backward.
            longest = max(longest, step)
            if start.q != before.q or step < 0.0:
                problems.append("pause %d: target_q moved by %s (joint 0 %.6f rad) at a time stamp step of %.4f s "
                                "(last before t = %.3f, speed %.3f rad/s)" %
                                (n - 1, ["%.2e" % d for d in dq], dq[0], step, before.timestamp, before.qd[0]))
            moved = [s for s in loss if s.q != start.q or any(v != 0.0 for v in s.qd)]
            if moved:
                problems.append("pause %d: a package of the loss (t = %.3f) moved the target or reads target "
                                "speeds %s" % (n - 1, moved[0].timestamp, moved[0].qd))
        print("%d losses in %d pauses; the first package of a loss came at most %.3f s of controller time after "
              "the last before it" % (seen, n, longest))
        if problems:
            br.fail("%d of %d losses:\n  %s" % (len(problems), losses, "\n  ".join(problems)), log_path)
        br.check_healthy(log_path)
        print("%d losses: the first package of each held the target of the last package before it" % losses)
        arm.finish()
        print("passed")


if __name__ == "__main__":
    main()
