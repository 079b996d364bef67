#!/usr/bin/env python3
"""A lowered power limit of the safety set-up, kept by the whole controller.

Runs `VkControl -r` twice (run it in a network namespace of its own: the
client ports are fixed): on the sample configuration, and on a copy whose
normal-mode set has maxPower lowered to 60 W (its checksum recomputed with
`safetycrc`). Each run sends fast joint moves (a = 12, v = 3.1) of the base
and of the shoulder on the secondary port (30002) and decodes the 500 Hz
real-time stream (30003).

With the lowered limit, every cycle's mechanical power by the commanded
(target) joint moments and speeds, sum |target_moment_i * target_qd_i|,
stays within maxPower less the power tolerance (0 W for the sample's
tolerances) plus 1 W for rounding; each move takes more than 10 % longer
than on the sample limits; no protective stop, the arm at rest at each
move's target. On the sample limits the same moves are healthy too.

With maxPower = 0 W (a valid limit: no mechanical power while moving) a
third run's joint move keeps the arm still: for two seconds of the program
every cycle has the arm at its start and at rest, no protective stop, and
the log names the limit exactly once. The primary client is told once per
held program, by a key message "POWER_LIMIT_WARNING" whose text names the
limit: once for the program, and once more for the same program sent again
after "stop program"; a movel, a speedj and a servoj are held and told the
same way. A program that does not move (a message, a sleep of 1 s, a digital
output read back, a message) runs to its end within 3 s under that limit,
before and after the held ones, and is told nothing of it.

usage: power_limit_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR SAFETYCRC
"""
import os
import re
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller_process as cp  # noqa: E402
import held_program_end_to_end as held  # noqa: E402
import safety_stream as st  # noqa: E402

LOWERED_POWER = 60.0
POWER_TOLERANCE = 0.0
ROUNDING_W = 1.0
UNHEALTHY = re.compile(r"Protective stop|Path sanity|FATAL|Runtime is too much behind|Assert failed")

# joint, turn (rad)
MOVES = [(0, 1.5), (1, -0.5)]


def move_program(joint, turn):
    return ("def fast():\n  q0 = get_target_joint_positions()\n  q1 = q0\n  q1[%d] = q0[%d] + %r\n"
            "  movej(q1, a=12, v=3.1)\nend\n" % (joint, joint, turn))


def lowered_safety_conf(sample, safetycrc, power=LOWERED_POWER):
    """The sample's safety file with the normal-mode maxPower lowered and its
    checksum recomputed by safetycrc."""
    text = open(os.path.join(sample, "safety.conf")).read()
    section = text.index("[NormalModeSafetyLimits]")
    at = text.index("maxPower = ", section)
    end = text.index("\n", at)
    text = text[:at] + "maxPower = %g" % power + text[end:]
    return st.with_checksum(text, sample, safetycrc)


def moving(cycles):
    return [c for c in cycles if any(abs(v) > 1e-9 for v in c.qd)]


def run_moves(binary, sample, conf_text, label):
    """(move times, the largest mechanical power of a cycle, problems) of the
    moves on one controller."""
    run = st.Run(binary, sample, conf_text, prefix="vk_power_e2e_")
    times, problems, peak = [], [], 0.0
    try:
        for joint, turn in MOVES:
            cycles = run.program(move_program(joint, turn))
            m = moving(cycles)
            if not m:
                problems.append("%s: joint %d never moved" % (label, joint))
                continue
            times.append(m[-1].timestamp - m[0].timestamp)
            last = cycles[-1]
            expected = cycles[0].q[joint] + turn
            if abs(last.q[joint] - expected) > 1e-6 or max(abs(v) for v in last.qd) > 1e-9:
                problems.append("%s: joint %d ends at %.6f (speed %s), not at rest at %.6f" %
                                (label, joint, last.q[joint], last.qd, expected))
            if last.runtime_state != st.PROGRAM_STOPPED or any(c.safety_mode != 1 for c in cycles):
                problems.append("%s: joint %d move did not end healthy (program state %d)" %
                                (label, joint, last.runtime_state))
            for k, c in enumerate(cycles):
                power = sum(abs(t * v) for t, v in zip(c.target_moment, c.qd))
                peak = max(peak, power)
                if conf_text is not None and power > LOWERED_POWER - POWER_TOLERANCE + ROUNDING_W:
                    problems.append("%s: joint %d move, cycle %d: %.2f W of mechanical power, above %.0f W" %
                                    (label, joint, k, power, LOWERED_POWER - POWER_TOLERANCE))
        bad = [line for line in run.log().splitlines() if UNHEALTHY.search(line)]
        if bad:
            problems.append("%s: unhealthy lines in the log:\n    %s" % (label, "\n    ".join(bad[:6])))
    finally:
        status = run.finish()
    if status != 0:
        problems.append("%s: the controller exited with %s on SIGTERM" % (label, status))
    if not problems:
        run.remove()
    return times, peak, problems


ZERO_POWER_MESSAGE = "The power limit of 0.0 W keeps the arm still"
KEY_MESSAGE = 7
POWER_NOTICE_TITLE = b"POWER_LIMIT_WARNING"


def power_notices(messages, start):
    """The texts of the key messages titled POWER_LIMIT_WARNING since `start`
    (a body: 10 bytes of header, code, argument, title length, title, text)."""
    found = []
    for b in messages.since(start):
        if len(b) < 19 or b[9] != KEY_MESSAGE:
            continue
        n = b[18]
        if b[19:19 + n] == POWER_NOTICE_TITLE:
            found.append(b[19 + n:].decode(errors="replace"))
    return found


def held_program(run, messages, label, text=None):
    """The cycles of two seconds of the held program (a base movej unless
    `text` is given) and the notices it got."""
    rec = run.recorder
    told = messages.count()
    at = len(rec.cycles)
    run.secondary.sendall((text or move_program(0, 0.5)).encode())
    first = rec.wait(lambda c: c.runtime_state == st.PROGRAM_RUNNING, 20, at)
    if first is None:
        st.fail("maxPower 0 W: the %s program never ran; log:\n%s" % (label, run.log()[-3000:]))
    t0 = rec.cycles[first].timestamp
    if rec.wait(lambda c: c.timestamp > t0 + 2.0, 10, first) is None:
        st.fail("maxPower 0 W: the stream ended (%s)" % rec.error)
    return rec.cycles[first:], power_notices(messages, told)


# The output reads back once the cycle has written it.
STILL_PROGRAM = ("def still():\n  textmsg(\"still a\")\n  sleep(1)\n  set_standard_digital_out(0, True)\n"
                 "  while not get_standard_digital_out(0):\n    sync()\n  end\n"
                 "  textmsg(\"still b \", get_standard_digital_out(0))\nend\n")
STILL_SLEEP = 1.0
STILL_BOUND = 3.0


def still_program(run, messages):
    """The problems of a program that never moves under a power limit of
    0 W: it runs as it would under any limit (its sleep, its output and its
    messages) to its end, is told nothing of the power limit and leaves the
    arm where it is."""
    rec = run.recorder
    told = messages.count()
    at = len(rec.cycles)
    run.secondary.sendall(STILL_PROGRAM.encode())
    first = rec.wait(lambda c: c.runtime_state == st.PROGRAM_RUNNING, 20, at)
    if first is None:
        st.fail("maxPower 0 W: the program that does not move never ran; log:\n%s" % run.log()[-3000:])
    end = rec.wait(lambda c: c.runtime_state == st.PROGRAM_STOPPED, STILL_BOUND, first)
    problems = []
    if end is None:
        last = rec.cycles[-1]
        problems.append("maxPower 0 W: the program that does not move still runs %.1f s after its start "
                        "(program state %d, speed scaling %.3f)" %
                        (last.timestamp - rec.cycles[first].timestamp, last.runtime_state, last.speed_scaling))
        run.secondary.sendall(b"stop program\n")
        end = rec.wait(lambda c: c.runtime_state == st.PROGRAM_STOPPED, 20, len(rec.cycles))
        if end is None:
            st.fail("maxPower 0 W: the program that does not move never stopped on \"stop program\"")
    else:
        took = rec.cycles[end].timestamp - rec.cycles[first].timestamp
        if took < STILL_SLEEP:
            problems.append("maxPower 0 W: the program that does not move ended after %.3f s, within its "
                            "sleep of %.1f s" % (took, STILL_SLEEP))
    cycles = rec.cycles[first:end + 1]
    start = cycles[0].q
    moved = max(abs(c.q[j] - start[j]) for c in cycles for j in range(6))
    if moved > 0.0 or max(abs(v) for c in cycles for v in c.qd) > 0.0:
        problems.append("maxPower 0 W: the program that does not move moved the arm by %.3g rad" % moved)
    if any(c.safety_mode != 1 for c in cycles):
        problems.append("maxPower 0 W: safety modes %s under the program that does not move" %
                        sorted({c.safety_mode for c in cycles}))
    # The messages of the last cycles.
    texts = []
    for marker in (b"still a", b"still b True"):
        if messages.wait_text(marker, 2.0, told) is None:
            problems.append("maxPower 0 W: the program that does not move never told %r" % marker.decode())
    texts = [t.decode(errors="replace") for t in messages.texts(told)]
    notices = power_notices(messages, told)
    if notices:
        problems.append("maxPower 0 W: the program that does not move was told %s" % notices)
    print("maxPower 0 W, a program that does not move: %d cycles, texts %s, notices %s" %
          (len(cycles), texts, notices))
    return problems


# Motions of other kinds, each a program of its own.
OTHER_HELD_MOTIONS = [
    ("movel", "def held_movel():\n  movel(pose_add(get_target_tcp_pose(), p[0, 0, 0.05, 0, 0, 0]), a=1.2, v=0.25)\n"
              "end\n"),
    ("speedj", "def held_speedj():\n  speedj([0.5, 0, 0, 0, 0, 0], a=1.4, t=3)\nend\n"),
    ("servoj", "def held_servoj():\n  q = get_target_joint_positions()\n  q[0] = q[0] + 0.1\n"
               "  servoj(q, t=0.5)\nend\n"),
]


def other_held_motion(run, messages, label, text):
    """The problems of one more motion kind under 0 W: the arm stays exactly
    where it is, the program keeps running and is told once, and "stop
    program" ends it."""
    rec = run.recorder
    told = messages.count()
    cycles, _ = held_program(run, messages, label, text)
    problems = []
    start = cycles[0].q
    moved = max(abs(c.q[j] - start[j]) for c in cycles for j in range(6))
    if moved > 0.0 or max(abs(v) for c in cycles for v in c.qd) > 0.0:
        problems.append("maxPower 0 W: the held %s moved the arm by %.3g rad" % (label, moved))
    if any(c.runtime_state != st.PROGRAM_RUNNING for c in cycles) or any(c.safety_mode != 1 for c in cycles):
        problems.append("maxPower 0 W: the held %s did not keep running healthy" % label)
    at = len(rec.cycles)
    run.secondary.sendall(b"stop program\n")
    if rec.wait(lambda c: c.runtime_state == st.PROGRAM_STOPPED, 20, at) is None:
        problems.append("maxPower 0 W: the held %s never stopped on \"stop program\"" % label)
    time.sleep(0.2)  # the messages of the last cycles
    notices = power_notices(messages, told)
    if len(notices) != 1 or "0.0 W" not in notices[0]:
        problems.append("maxPower 0 W: the held %s's client was told %s, not once of the power limit of 0.0 W" %
                        (label, notices))
    return problems


def zero_power(binary, sample, safetycrc):
    """The problems of a program that never moves and of a joint move under
    a power limit of 0 W."""
    run = st.Run(binary, sample, lowered_safety_conf(sample, safetycrc, 0.0), prefix="vk_power_zero_e2e_")
    problems = []
    messages = None
    try:
        messages = held.Messages(cp.PRIMARY)
        rec = run.recorder
        problems += still_program(run, messages)
        cycles, notices = held_program(run, messages, "first")
        start = cycles[0].q
        moved = max(abs(c.q[j] - start[j]) for c in cycles for j in range(6))
        fastest = max(abs(v) for c in cycles for v in c.qd)
        if moved > 0.0 or fastest > 0.0:
            problems.append("maxPower 0 W: the arm moved by %.3g rad, at up to %.3g rad/s" % (moved, fastest))
        if any(c.runtime_state != st.PROGRAM_RUNNING for c in cycles):
            problems.append("maxPower 0 W: the program did not keep running (held still, not ended)")
        if any(c.safety_mode != 1 for c in cycles):
            problems.append("maxPower 0 W: safety modes %s" % sorted({c.safety_mode for c in cycles}))
        log = run.log()
        named = log.count(ZERO_POWER_MESSAGE)
        if named != 1:
            problems.append("maxPower 0 W: the log names the limit %d times, not once" % named)
        bad = [line for line in log.splitlines() if UNHEALTHY.search(line)]
        if bad:
            problems.append("maxPower 0 W: unhealthy lines in the log:\n    %s" % "\n    ".join(bad[:6]))
        # The same program again after a stop: told again, once.
        at = len(rec.cycles)
        run.secondary.sendall(b"stop program\n")
        if rec.wait(lambda c: c.runtime_state == st.PROGRAM_STOPPED, 20, at) is None:
            problems.append("maxPower 0 W: the held program never stopped on \"stop program\"")
        again, notices_again = held_program(run, messages, "second")
        time.sleep(0.2)  # the messages of the last cycles
        for label, told in (("first", notices), ("second", notices_again)):
            if len(told) != 1 or "0.0 W" not in told[0]:
                problems.append("maxPower 0 W: the %s held program's client was told %s, not once of the "
                                "power limit of 0.0 W" % (label, told))
        if max(abs(v) for c in again for v in c.qd) > 0.0:
            problems.append("maxPower 0 W: the arm moved in the second held program")
        at = len(rec.cycles)
        run.secondary.sendall(b"stop program\n")
        if rec.wait(lambda c: c.runtime_state == st.PROGRAM_STOPPED, 20, at) is None:
            problems.append("maxPower 0 W: the second held program never stopped on \"stop program\"")
        for label, text in OTHER_HELD_MOTIONS:
            problems += other_held_motion(run, messages, label, text)
        # A program that does not move, after the held ones: not told either.
        problems += still_program(run, messages)
        print("maxPower 0 W: %d cycles, the arm moved by %.3g rad, the limit named %d time(s) in the log; "
              "the clients told %s" % (len(cycles), moved, named, notices + notices_again))
    finally:
        if messages is not None:
            messages.sock.close()
        status = run.finish()
    if status != 0:
        problems.append("maxPower 0 W: the controller exited with %s on SIGTERM" % status)
    if not problems:
        run.remove()
    return problems


def main():
    if len(sys.argv) != 4:
        st.fail(__doc__)
    binary, sample, safetycrc = sys.argv[1:4]
    fast, fast_peak, problems = run_moves(binary, sample, None, "sample limits")
    slow, slow_peak, lowered = run_moves(binary, sample, lowered_safety_conf(sample, safetycrc),
                                         "maxPower %g W" % LOWERED_POWER)
    problems += lowered[:20]
    problems += zero_power(binary, sample, safetycrc)
    print("sample limits: moves of %s s, up to %.1f W; maxPower %g W: moves of %s s, up to %.1f W" %
          (["%.3f" % t for t in fast], fast_peak, LOWERED_POWER, ["%.3f" % t for t in slow], slow_peak))
    if len(fast) == len(slow) == len(MOVES):
        for (joint, _), a, b in zip(MOVES, fast, slow):
            if not b > 1.10 * a:
                problems.append("the joint %d move takes %.3f s at %g W against %.3f s: not 10 %% slower" %
                                (joint, b, LOWERED_POWER, a))
    if problems:
        st.fail("\n  ".join(problems))
    print("the lowered power limit was kept in every cycle and slowed every move")


if __name__ == "__main__":
    main()
