#!/usr/bin/env python3
"""Stops that meet the end of a program's motion, in the whole controller.

Starts `VkControl -r` (run it in a network namespace of its own: the client
ports are fixed), sends programs on the secondary port and raises the speed
slider, pauses and resumes at moments read from the 500 Hz real-time
stream. Every cycle from a program's start to its rest is checked: the speed
steps and the position steps against the speeds (motion_stream's exact
checker), the positions against the integral of the speeds over every 50 ms
window, the joint, tool and elbow speeds and the position limits of the set
in force (the generated test's checker); the program ends Stopped with the
arm at rest, and the client is told no error but the one the case expects.

Groups (name one or more to run only those):
- position_stop_in_blend_rest: on a tool orientation limit of 0.5 rad about
  [0, 0, -1], a blended joint or linear move is the program's last; the
  controller plays its leftover blend to the target, and the limit's stop
  (C151A0) comes during that rest's deceleration (also with the slider
  lowered to 0.5 during the move). The stop brakes from the speeds and
  positions the arm was sent: the cycle after the stop's first one goes on
  along its speeds (it stood still, 0.00005 rad against 0.00204, when the
  rest's own record went out again), and no speed step exceeds a_max T.
- joint_limit_stop_in_blend_rest: the same with a joint-range stop (C150A0,
  joint 3 at most -0.345 rad).
- pause_in_joint_stop_under_slider: speedj then stopj(2.0), the slider set
  below 1 early on, a pause during the stop and a resume 0.1 s after Paused:
  the resumed stop finds the arm at rest and ends, the program reaches
  Stopped (it stayed Running at rest for good) and no joint speeds up after
  the resume; at slider 1 as well, with the pause during the speed move,
  and with the resume sent while the program still pauses.
- pause_in_tool_stop_under_slider: the same with stopl(0.3) after speedl and
  stopl(3.895) after speedj, and also resumed 30 ms into Pausing, when the
  scale has fallen well below the one the stop ran at. The resumed stopl
  goes back to real time from the command the arm was sent: going on in
  motion time from its own setpoint of the pause, it sped the arm up again
  from rest and, under a slider below 1 or resumed within Pausing, never
  ended; taking its record's motion-time speeds at the cycle's scale, it
  stepped up from the speed the arm was sent (0.0107 to 0.0113 rad/s).

usage: stops_at_motion_end_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR SAFETYCRC [GROUP...]
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import motion_property_end_to_end as mp  # noqa: E402
import safety_stream as st  # noqa: E402
import stop_pause_meetings_end_to_end as spm  # noqa: E402

STOPPING, STOPPED, RUNNING, PAUSING, PAUSED, RESUMING = 0, 1, 2, 3, 4, 5
SAFETY_PROTECTIVE_STOP = 3
# The target code of the leftover blend the controller plays at a program's end.
REST_CODE = 73
# Rounding only: a joint speed that rises by more speeds up.
RISE_TOLERANCE = 1e-6

# ---- a position stop during the rest of a blended last move -----------------------------

TARGET = "[-2.0019, -1.4891, -2.4746, -0.3350, 1.7787, -0.3279]"
# (name, program, slider at seconds into Running or None)
REST_CASES = [
    ("movej r=0.02", "  movej(%s, a=14.836, v=2.803, r=0.02)\n" % TARGET, None),
    ("movej r=0.05", "  movej(%s, a=14.836, v=2.803, r=0.05)\n" % TARGET, None),
    ("movel r=0.02", "  movel(get_forward_kin(%s), a=3, v=0.6, r=0.02)\n" % TARGET, None),
    ("movej r=0.02, slider 0.5 at 0.25 s", "  movej(%s, a=14.836, v=2.803, r=0.02)\n" % TARGET, 0.25),
]
JOINT_LIMIT_CASES = [
    ("movej r=0.05 into joint 3 at most -0.345", "  movej(%s, a=14.836, v=2.803, r=0.05)\n" % TARGET, None),
]


def orientation_conf(sample, safetycrc):
    text = open(os.path.join(sample, "safety.conf")).read()
    text = st.set_value(text, "NormalModeSafetyLimits", "tcpOrientationVector", "[0, 0, -1]")
    text = st.set_value(text, "NormalModeSafetyLimits", "maximumTcpOrientationDeviation", "0.5")
    return st.with_checksum(text, sample, safetycrc)


def joint_limit_conf(sample, safetycrc, joint=3, limit=-0.345):
    """Joint `joint` at most `limit` rad in the normal set (an angle in
    [0, 2 pi) and its revolution count)."""
    text = open(os.path.join(sample, "safety.conf")).read()
    angle = limit % (2 * math.pi)
    turns = int(round((limit - angle) / (2 * math.pi)))
    for key, value in (("maxJointPosition", angle), ("maxJointRevolutions", turns)):
        values = st.safety_value(text, "NormalModeSafetyLimits", key)
        values[joint] = value
        text = st.set_value(text, "NormalModeSafetyLimits", key, "[" + ", ".join("%r" % v for v in values) + "]")
    return st.with_checksum(text, sample, safetycrc)


def rest_cases(cases, code):
    def run(session):
        for name, body, slider_at in cases:
            told_from = session.messages.count()
            first = session.start(spm.program(body))
            if first is None:
                session.problems.append("%s: never ran" % name)
                continue
            if slider_at is not None:
                t0 = session.cycles()[first].timestamp
                if session.wait(lambda c: c.timestamp >= t0 + slider_at, 10, first) is not None:
                    session.send("set speed 0.5\n")
            samples = session.ended(first)
            if not samples:
                session.problems.append("%s: did not run to its end" % name)
                session.go_home(name)
                continue
            found = session.check(name, samples, protective=True)
            problems = []
            raised = next((k for k, c in enumerate(samples) if c.safety_mode == SAFETY_PROTECTIVE_STOP), None)
            if raised is None or REST_CODE not in [c.setpoint_source for c in samples[max(0, raised - 5):raised]]:
                problems.append("the stop did not come during the move's rest (%s)" %
                                ("never raised" if raised is None else "sources %s before it" %
                                 [c.setpoint_source for c in samples[max(0, raised - 5):raised]]))
            if session.wait(lambda c: c.runtime_state == STOPPED, 10, first) is None:
                problems.append("the program never reached Stopped")
            codes, exceptions = session.messages.told(told_from)
            if codes != [code] or exceptions:
                problems.append("told error codes %s, runtime exceptions %s (expected %s)" % (codes, exceptions, code))
            if problems:
                session.problems.append("%s:\n    %s" % (name, "\n    ".join(problems)))
            print("%s: %d cycles checked, stop raised %s cycles in, %s" %
                  (name, len(samples), raised, "ok" if not found and not problems else "problems"))
            session.go_home(name)
    return run


# ---- a pause during a stop under a lowered slider ---------------------------------------

JOINT_STOPS = [("speedj, stopj(2.0)", "  speedj([0, 0, 0, 0, 0, 1.5], a=10, t=0.2)\n  stopj(2.0)\n")]
TOOL_STOPS = [("speedl, stopl(0.3)", "  speedl([0.1, 0, 0, 0, 0, 0], a=1, t=0.2)\n  stopl(0.3)\n"),
              ("speedj, stopl(3.895)", "  speedj([0, 0, 0, 0, 0, 1.5], a=10, t=0.2)\n  stopl(3.895)\n")]
# (slider, pause at seconds into Running, resume): the resume 0.1 s after
# Paused, or as soon as the stream shows Pausing (the program then runs on
# from Pausing without Resuming). At slider 0.5 the speed move lasts about
# 0.4 s: a pause at 0.3 s comes during it, and its stop starts while the
# program pauses; the other pauses come during the stop.
AFTER_PAUSED, IN_PAUSING, INTO_PAUSING = "after Paused", "in Pausing", "30 ms into Pausing"
PAUSE_MOMENTS = [(0.5, 0.3, AFTER_PAUSED), (0.5, 0.45, AFTER_PAUSED), (0.5, 0.6, AFTER_PAUSED),
                 (0.8, 0.45, AFTER_PAUSED), (1.0, 0.45, AFTER_PAUSED), (0.5, 0.45, IN_PAUSING)]
# The tool stops end sooner: no pause at 0.6 s. A resume well into Pausing
# (the program's ramp to rest takes about 80 ms) finds the scale moved far
# from the one the stop's last record went out at.
TOOL_PAUSE_MOMENTS = [m for m in PAUSE_MOMENTS if m[1] < 0.6] + [(0.5, 0.45, INTO_PAUSING)]
JOINT_PAUSE_MOMENTS = PAUSE_MOMENTS + [(0.5, 0.45, INTO_PAUSING), (0.8, 0.45, INTO_PAUSING)]
SLIDER_AT = 0.048
RESUME_AFTER = 0.1
INTO_PAUSING_AFTER = 0.03


# The setpoint sources of a stop builtin's own cycles: stopj, stopl, stopj in
# motion time (stopl in motion time writes 20, as speedl does).
STOP_SOURCES = (21, 22, 23)


def no_speed_up_after(samples, start, what="after the resume"):
    """No joint's |qd| rises from one cycle to the next from `start` on (the
    program has nothing left but its stop)."""
    for prev, s in zip(samples[start:], samples[start + 1:]):
        for j in range(6):
            if abs(s.qd[j]) > abs(prev.qd[j]) + RISE_TOLERANCE:
                return ["t=%.3f: joint %d speeds up from %.6f to %.6f rad/s %s (source %s -> %s, state %d -> %d)" %
                        (s.timestamp, j, prev.qd[j], s.qd[j], what, prev.setpoint_source, s.setpoint_source,
                         prev.runtime_state, s.runtime_state)]
    return []


def no_speed_up_in_stop(samples, since):
    """While the stop is in force (from its first own cycle at or after
    `since`) no joint's |qd| rises from one cycle to the next, the cycles
    where Pausing goes back to Running included. The return to the pause
    point (Paused, Resuming) is a motion of its own and is left out."""
    start = next((k for k in range(since, len(samples)) if samples[k].setpoint_source in STOP_SOURCES), None)
    if start is None:
        return []
    found = []
    for k in range(start + 1, len(samples)):
        if samples[k - 1].runtime_state in (PAUSED, RESUMING) or samples[k].runtime_state in (PAUSED, RESUMING):
            continue
        found += no_speed_up_after(samples[k - 1:k + 1], 0, "during the stop")
        if found:
            break
    return found


def pause_in_stop(stops, moments):
    def run(session):
        for label, body in stops:
            for slider, pause_at, resume in moments:
                name = "%s, slider %g, pause at %.2f s, resume %s" % (label, slider, pause_at, resume)
                told_from = session.messages.count()
                first = session.start(spm.program(body))
                if first is None:
                    session.problems.append("%s: never ran" % name)
                    continue
                t0 = session.cycles()[first].timestamp
                problems = []
                at = session.wait(lambda c: c.timestamp >= t0 + SLIDER_AT, 10, first)
                if slider != 1.0:
                    session.send("set speed %g\n" % slider)
                at = session.wait(lambda c: c.timestamp >= t0 + pause_at or c.runtime_state != RUNNING, 10, at)
                if at is None or session.cycles()[at].runtime_state != RUNNING:
                    session.problems.append("%s: the program ended before the pause" % name)
                    session.go_home(name)
                    continue
                source = session.cycles()[at].setpoint_source
                session.send("pause program\n")
                resumed = None
                if resume in (IN_PAUSING, INTO_PAUSING):
                    pausing = session.wait(lambda c: c.runtime_state != RUNNING, 20, at)
                    if resume == INTO_PAUSING and pausing is not None:
                        tp = session.cycles()[pausing].timestamp
                        session.wait(lambda c: c.timestamp >= tp + INTO_PAUSING_AFTER or c.runtime_state != PAUSING,
                                     10, pausing)
                    session.send("resume program\n")
                    resumed = pausing is not None and session.wait(lambda c: c.runtime_state != PAUSING, 20, pausing)
                    if not resumed or session.cycles()[pausing].runtime_state != PAUSING or \
                            session.cycles()[resumed].runtime_state != RUNNING:
                        problems.append("the resume did not land in Pausing")
                        resumed = None
                    paused = None
                else:
                    # A stop that ends while the program pauses ends the program.
                    paused = session.wait(lambda c: c.runtime_state in (PAUSED, STOPPED), 20, at)
                    if paused is None:
                        problems.append("never paused")
                    elif session.cycles()[paused].runtime_state == STOPPED:
                        print("%s: the program ended while it paused" % name)
                        paused = None
                if paused is not None:
                    tp = session.cycles()[paused].timestamp
                    resumed = session.wait(lambda c: c.timestamp >= tp + RESUME_AFTER, 10, paused)
                    session.send("resume program\n")
                    resumed = session.wait(lambda c: c.runtime_state == RUNNING, 20, resumed)
                    if resumed is None:
                        problems.append("never ran again after the resume")
                end = session.wait(lambda c: c.runtime_state == STOPPED, 10, resumed or first)
                if end is None:
                    last = session.cycles()[-1]
                    problems.append("the program never reached Stopped after the resume (state %d, source %s, "
                                    "qd %s)" % (last.runtime_state, last.setpoint_source,
                                                ["%.4f" % v for v in last.qd]))
                    session.send("stop program\n")
                samples = session.ended(first)
                if not samples:
                    problems.append("did not come to rest")
                else:
                    found = session.check(name, samples)
                    if resumed is not None:
                        problems += no_speed_up_after(session.cycles(), resumed)
                    problems += no_speed_up_in_stop(session.cycles(), at)
                codes, exceptions = session.messages.told(told_from)
                if codes or exceptions:
                    problems.append("told error codes %s, runtime exceptions %s" % (codes, exceptions))
                if problems:
                    session.problems.append("%s:\n    %s" % (name, "\n    ".join(problems)))
                print("%s: paused at source %s, %s" % (name, source, "ok" if not problems and samples and
                                                        not found else "problems"))
                session.go_home(name)
    return run


GROUPS = {"position_stop_in_blend_rest": ("orientation", rest_cases(REST_CASES, (151, 0))),
          "joint_limit_stop_in_blend_rest": ("joint_limit", rest_cases(JOINT_LIMIT_CASES, (150, 0))),
          "pause_in_joint_stop_under_slider": ("sample", pause_in_stop(JOINT_STOPS, JOINT_PAUSE_MOMENTS)),
          "pause_in_tool_stop_under_slider": ("sample", pause_in_stop(TOOL_STOPS, TOOL_PAUSE_MOMENTS))}


def main():
    if len(sys.argv) < 4:
        st.fail(__doc__)
    binary, sample, safetycrc = sys.argv[1:4]
    names = sys.argv[4:] or list(GROUPS)
    unknown = [n for n in names if n not in GROUPS]
    if unknown:
        st.fail("unknown groups %s" % unknown)
    confs = {"orientation": lambda: orientation_conf(sample, safetycrc),
             "joint_limit": lambda: joint_limit_conf(sample, safetycrc),
             "sample": lambda: open(os.path.join(sample, "safety.conf")).read()}
    failed = False
    for conf in confs:
        chosen = [n for n in names if GROUPS[n][0] == conf]
        if not chosen:
            continue
        session = spm.Session(binary, sample, confs[conf]())
        try:
            for name in chosen:
                GROUPS[name][1](session)
        finally:
            status = session.run.finish()
        if status != 0:
            session.problems.append("the controller exited with %s on SIGTERM" % status)
        unhealthy = [line for line in session.run.log().splitlines() if spm.UNHEALTHY.search(line)]
        if unhealthy:
            session.problems.append("unhealthy lines in the log: %s" % unhealthy[:6])
        if session.problems:
            failed = True
            print("FAIL:\n  " + "\n  ".join(session.problems))
        else:
            session.run.remove()
    if failed:
        raise SystemExit(1)
    print("all groups passed")


if __name__ == "__main__":
    main()
