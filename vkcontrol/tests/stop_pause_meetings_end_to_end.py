#!/usr/bin/env python3
"""Stops and pauses where they meet, in the whole controller.

Starts `VkControl -r` (run it in a network namespace of its own: the client
ports are fixed) and sends programs on the secondary port, raising pauses,
resumes, the speed slider and position limits at moments read from the
500 Hz real-time stream. Every cycle from a program's start to its rest is
checked: the speed steps and the position steps (motion_stream's exact
checker), the positions against the integral of the speeds over every 50 ms
window, the joint, tool sphere and elbow speeds and the position limits of
the set in force (the generated test's checker), and the arm at rest, with
the run state expected, at the end.

Groups (name one or more to run only those):
- resume_pause: a long movej and a movel paused, resumed, paused again
  0.05, 0.10, 0.12 and 0.15 s into Resuming (the moment read from the
  stream's run state 5; the test asserts the pause landed there), resumed,
  then paused and resumed a third time; each ends at its target with no
  protective stop.
- stop_on_position_stop: on a tool orientation limit of 0.5 rad about
  [0, 0, -1], a wrist speedj then stopj whose first cycles meet the limit's
  stop: while a joint stop or the protective stop is in force no joint's
  speed rises from one cycle to the next; the limit holds.
- slider_under_stop: the same limit, a faster wrist speedj and stopj with
  "set speed 0.522" sent at wrist speeds of 0.9, 1.5, 2.0, 2.4 and 2.7 rad/s
  read from the stream: the tool stays within the enforced angle, and the
  stream's speed_scaling never reads above 1.
- stopj_rule_on_position_stop: the same limit, wrist speedj at 0.8-3.0
  rad/s and stopj(0.5-12) meeting the limit's stop: the raising cycle at
  the stopj's a, its next cycle at 5 a up to a_max, then the program's stop
  on the checker's stop ramp (the position stop's time is shorter than a
  stop at 5 a takes in every case, so the harder ramp, up to a_max, wins):
  each cycle's speed step is the rule's, to rest; the limit holds.
- stopl_after_blended_wrist: a blended wrist movej pair replaced at 12
  moments between 0.600 and 0.765 s by a servol stream ending in
  stopl(1.828): each ends as a normal stop (no error code, no runtime
  exception, no failing stopl in the log, every bound held, at rest); with
  wrist 2 within 0.01 rad of 0 the stopl still ends the program with the
  singularity error. The stopl's first cycle may take the rest of the
  cycle the stream's last call began, whose command the checker re-timed:
  it goes on from that command, wrist 3 at its 3.1 rad/s limit.

- stop_after_retimed_stream: a servol stream from rest with the slider
  lowered to 0.5 or 0.8 shortly before its last call, ending in stopj(1.0)
  or stopl(1.0), and a longer stream replaced by a program of that stop
  while the slider runs down: the stop's first cycle follows a command the
  checker re-timed. Every cycle held to the exact bounds, no joint's speed
  rising from the stream's last cycle on (the stop's first cycle took the
  stream's record speeds at the last cycle's scale, above what went out:
  0.009148 to 0.009184 rad/s), the joint stop's own cycles stepping by their
  speeds (1e-9 rad), no error, at rest in Stopped.

usage: stop_pause_meetings_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR SAFETYCRC [GROUP...]
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import motion_stream as ms  # noqa: E402
import safety_stream as st  # noqa: E402
import motion_property_end_to_end as mp  # noqa: E402

STOPPING, STOPPED, RUNNING, PAUSING, PAUSED, RESUMING = 0, 1, 2, 3, 4, 5
SAFETY_PROTECTIVE_STOP = 3
UNHEALTHY = re.compile(r"FATAL|Path sanity|SanityErrorArgument|Runtime is too much behind|Assert failed|"
                       r"Runtime error")
# Rounding only: a joint speed that rises by more during a stop speeds up.
RISE_TOLERANCE = 1e-6
ORIENTATION_LIMIT = 0.5 - mp.ORIENTATION_TOLERANCE


class Session:
    """One controller, its stream checked program by program."""

    def __init__(self, binary, sample, conf_text):
        self.run = st.Run(binary, sample, conf_text, prefix="vk_meetings_e2e_")
        joint_v_max = [float(x) for x in ms.joint_limits(sample).v_max]
        self.sets = mp.limit_sets(conf_text, joint_v_max)
        self.a_max = ms.joint_limits(sample).a_max
        self.home = list(self.run.recorder.cycles[-1].q)
        self.messages = mp.Messages()
        self.problems = []
        # Log lines a case expects (the singularity's error).
        self.expected_log = []

    def cycles(self):
        return self.run.recorder.cycles

    def wait(self, predicate, seconds, since):
        return self.run.recorder.wait(predicate, seconds, since)

    def send(self, text):
        self.run.secondary.sendall(text.encode())

    def check(self, name, samples, target=None, protective=False, tolerance=1e-6):
        """Every cycle of one program's samples; the problems named."""
        found = []
        sets = mp.Checker(self.sets)
        found += ms.check_motion(samples, ms.JointLimits(None, self.a_max), allow_stops=protective,
                                 v_max_per_sample=sets.limits_for(samples))
        sets.check(samples, found.append)
        found += ms.window_drift(samples, ms.JointLimits(None, self.a_max))
        found += ms.check_at_rest(samples, target, tolerance)
        if not protective and any(s.safety_mode == SAFETY_PROTECTIVE_STOP for s in samples):
            found.append("a protective stop")
        for s in samples:
            if s.speed_scaling > 1.0:
                found.append("t=%.3f: speed_scaling %.4f above 1 (run state %d)" %
                             (s.timestamp, s.speed_scaling, s.runtime_state))
                break
        if found:
            self.problems.append("%s:\n    %s" % (name, "\n    ".join(found[:12])))
        return found

    def ended(self, first, seconds=60):
        """The samples from `first` until the program stopped (or the arm
        stands in a protective stop), and 0.3 s more."""
        end = self.wait(lambda c: c.runtime_state == STOPPED or
                        (c.safety_mode == SAFETY_PROTECTIVE_STOP and max(abs(v) for v in c.qd) == 0.0),
                        seconds, first)
        if end is None:
            return None
        t = self.cycles()[end].timestamp
        self.wait(lambda c: c.timestamp > t + 0.3, 10, end)
        return self.cycles()[first:]

    def start(self, text):
        at = len(self.cycles())
        self.send(text)
        return self.wait(lambda c: c.runtime_state == RUNNING, 20, at)

    def go_home(self, name):
        """Unlocks a protective stop, sets the slider back and brings the arm home."""
        if self.cycles()[-1].safety_mode == SAFETY_PROTECTIVE_STOP:
            at = len(self.cycles())
            self.send("set unlock protective\n")
            if self.wait(lambda c: c.safety_mode != SAFETY_PROTECTIVE_STOP, 20, at) is None:
                self.problems.append("%s: the protective stop was never unlocked" % name)
                return False
            if self.wait(lambda c: c.robot_mode == st.ROBOT_RUNNING, 20, at) is None:
                self.problems.append("%s: the arm never ran again after the unlock" % name)
                return False
        self.send("set speed 1.0\n")
        first = self.start("def home():\n  movej(%s, a=3, v=2)\nend\n" % mp.fmt(self.home))
        if first is None or self.ended(first) is None:
            self.problems.append("%s: the arm did not come home" % name)
            return False
        return True


# ---- a pause raised during Resuming ---------------------------------------------------

RESUME_PROGRAMS = {
    "movej": ("def rp():\n  h = get_target_joint_positions()\n"
              "  movej([h[0] + 2.2, h[1], h[2] + 0.4, h[3], h[4], h[5]], a=1.4, v=1.05)\nend\n",
              lambda home: [home[0] + 2.2, home[1], home[2] + 0.4] + home[3:]),
    "movel": ("def rp():\n  p0 = get_target_tcp_pose()\n"
              "  movel(p[p0[0] + 0.25, p0[1] - 0.2, p0[2] + 0.1, p0[3], p0[4], p0[5]], a=1.2, v=0.25)\nend\n",
              None),
}
RESUMING_DELAYS = (0.05, 0.10, 0.12, 0.15)


def pause_resume(session, name, since, into_resuming=None):
    """A pause, the arm at rest in Paused, a resume; with `into_resuming`,
    then a second pause that many seconds into Resuming (read from the
    stream), asserted to have landed there, and a resume. The index to go on
    from, or None."""
    session.send("pause program\n")
    paused = session.wait(lambda c: c.runtime_state == PAUSED, 20, since)
    if paused is None:
        session.problems.append("%s: never paused" % name)
        return None
    session.send("resume program\n")
    resuming = session.wait(lambda c: c.runtime_state == RESUMING, 20, paused)
    if resuming is None:
        session.problems.append("%s: never resumed" % name)
        return None
    if into_resuming is None:
        return resuming
    t0 = session.cycles()[resuming].timestamp
    moment = session.wait(lambda c: c.timestamp >= t0 + into_resuming or c.runtime_state != RESUMING, 10,
                          resuming)
    if moment is None or session.cycles()[moment].runtime_state != RESUMING:
        session.problems.append("%s: Resuming lasted less than %.2f s" % (name, into_resuming))
        return None
    session.send("pause program\n")
    after = session.wait(lambda c: c.runtime_state != RESUMING, 20, moment)
    if after is None or session.cycles()[after].runtime_state != PAUSING:
        state = None if after is None else session.cycles()[after].runtime_state
        session.problems.append("%s: the second pause did not land in Resuming (next state %s)" % (name, state))
        return None
    paused = session.wait(lambda c: c.runtime_state == PAUSED, 20, after)
    if paused is None:
        session.problems.append("%s: never paused the second time" % name)
        return None
    session.send("resume program\n")
    return session.wait(lambda c: c.runtime_state == RUNNING, 20, paused)


def resume_pause(session):
    for kind, (text, target_of) in RESUME_PROGRAMS.items():
        for delay in RESUMING_DELAYS:
            name = "%s, second pause %.2f s into Resuming" % (kind, delay)
            first = session.start(text)
            if first is None:
                session.problems.append("%s: never ran" % name)
                continue
            t0 = session.cycles()[first].timestamp
            at = session.wait(lambda c: c.timestamp >= t0 + 0.6, 10, first)
            at = at is not None and pause_resume(session, name, at, delay)
            if at:
                # The third pause and resume, once the program runs again.
                t1 = session.cycles()[at].timestamp
                at = session.wait(lambda c: c.timestamp >= t1 + 0.3, 10, at)
                at = at is not None and pause_resume(session, name + ", third pause", at)
            samples = session.ended(first)
            if samples is None:
                session.problems.append("%s: never ended" % name)
                session.go_home(name)
                continue
            target = target_of(session.home) if target_of else None
            found = session.check(name, samples, target)
            print("%s: %d cycles checked, %s" % (name, len(samples), "ok" if not found else "%d problems" %
                                                 len(found)))
            session.go_home(name)


# ---- a stop meeting a position limit's stop --------------------------------------------

STOP_PROGRAMS = [
    ("speedj 1.6996, stopj(2.438)", "  speedj([0, 0, 0, 0, 1.6996, 0], a=34.784, t=0.242)\n  stopj(2.438)\n"),
    ("speedj 2.2, stopj(2.618)", "  speedj([0, 0, 0, 0, 2.2, 0], a=30, t=0.2)\n  stopj(2.618)\n"),
    ("speedj 1.2, stopj(1.0)", "  speedj([0, 0, 0, 0, 1.2, 0], a=20, t=0.35)\n  stopj(1.0)\n"),
]


def no_joint_speeds_up(samples):
    """While a joint stop (setpoint source 21 or 13) or the protective stop
    is in force, no joint's |qd| rises from one cycle to the next."""
    out = []
    for prev, s in zip(samples, samples[1:]):
        stopping = s.safety_mode == SAFETY_PROTECTIVE_STOP or s.setpoint_source in mp.JOINT_STOP_CODES
        if not stopping or round((s.timestamp - prev.timestamp) / ms.PERIOD) != 1:
            continue
        for j in range(6):
            if abs(s.qd[j]) > abs(prev.qd[j]) + RISE_TOLERANCE:
                out.append("t=%.3f: joint %d speeds up from %.6f to %.6f rad/s in a stop (source %s, safety %d)" %
                           (s.timestamp, j, prev.qd[j], s.qd[j], s.setpoint_source, s.safety_mode))
    return out


def program(body):
    return "def sp():\n%send\n" % body


def stop_on_position_stop(session):
    for name, body in STOP_PROGRAMS:
        first = session.start(program(body))
        samples = first is not None and session.ended(first)
        if not samples:
            session.problems.append("%s: did not run to its end" % name)
            session.go_home(name)
            continue
        found = session.check(name, samples, protective=True)
        rises = no_joint_speeds_up(samples)
        if rises:
            session.problems.append("%s:\n    %s" % (name, "\n    ".join(rises[:6])))
        print("%s: %d cycles checked, %s" % (name, len(samples), "ok" if not found and not rises else "problems"))
        session.go_home(name)


# ---- the deceleration of a stopj under a position stop ----------------------------------

# (wrist speed, stopj deceleration, wrist angle at the stopj's start): the
# speedj runs up at 30 rad/s^2 and its stopj meets the orientation limit's
# stop. At some of them 5 a would have held the enforced angle (1.2 and 4,
# 1.7 and 6, 3.0 and 8), at the others not; at 2.0 and 9, 2.5 and 12, 3.0
# and 10 the five-fold deceleration is beyond a_max.
RULE_CASES = [(2.6, 3.0, 0.25), (1.2, 1.0, 0.3), (1.2, 4.0, 0.35), (1.7, 2.438, 0.3), (1.7, 6.0, 0.35),
              (2.2, 2.618, 0.25), (0.8, 0.5, 0.3), (3.0, 8.0, 0.15), (2.0, 9.0, 0.25), (2.5, 12.0, 0.2),
              (3.0, 10.0, 0.15)]
WRIST = 4
# Rounding only (rad/s in a cycle).
STEP_ROUNDING = 1e-6


def orientation_stop_time(angle_left, speed):
    """The time the orientation limit's stop gives the arm: twice the angle
    left over 1.2 times the turning speed, less 0.05 s."""
    return 2.0 * angle_left / (1.2 * abs(speed)) - 0.05


def stopj_rule_on_position_stop(session):
    """A stopj meeting the orientation limit's stop brakes, from the cycle the
    stop is raised on, by the rule: its own cycle at 5 a, up to a_max; then
    the program's stop follows the checker's stop ramp, which ends within the
    position stop's time: where that time is shorter than a stop at 5 a
    takes, the harder ramp wins, up to a_max; elsewhere 5 a stays. The limit
    holds and no joint speeds up."""
    a_max = session.a_max[WRIST]
    for v, a, at in RULE_CASES:
        name = "speedj %.1f, stopj(%g) into the orientation limit" % (v, a)
        # The speedj ends on a cycle boundary: the stopj's first cycle is
        # all its own.
        t = round((at / v + v / 60.0) / ms.PERIOD) * ms.PERIOD
        body = "  speedj([0, 0, 0, 0, %g, 0], a=30, t=%.3f)\n  stopj(%g)\n" % (v, t, a)
        first = session.start(program(body))
        samples = first is not None and session.ended(first)
        if not samples:
            session.problems.append("%s: did not run to its end" % name)
            session.go_home(name)
            continue
        found = session.check(name, samples, protective=True)
        problems = no_joint_speeds_up(samples)
        raised = next((k for k, c in enumerate(samples) if c.safety_mode == SAFETY_PROTECTIVE_STOP), None)
        if raised is None or samples[raised - 1].setpoint_source != 21:
            problems.append("the position stop was not raised during the stopj (%s)" %
                            ("never raised" if raised is None else "source %d before it" %
                             samples[raised - 1].setpoint_source))
        else:
            before = samples[raised - 1]
            left = -mp.Checker.limit_excesses(before, session.sets[mp.SAFETY_NORMAL])[0][1]
            speed = abs(before.qd[WRIST])
            given = orientation_stop_time(left, speed)
            own = min(5.0 * a, a_max)
            # The ramp the rule gives: the stop at 5 a where it rests within
            # the position stop's time, else the harder one, up to a_max.
            ramp = own if speed / own <= given else a_max
            # Each step with the number of cycles it spans: on a loaded
            # machine the stream now and then leaves out a cycle's package,
            # and the step then holds that many cycles of the rule.
            steps = []
            for prev, c in zip(samples[raised - 1:], samples[raised:]):
                # A speed within rounding of 0 is at rest.
                if abs(prev.qd[WRIST]) <= STEP_ROUNDING:
                    break
                spans = max(1, int(round((c.timestamp - prev.timestamp) / ms.PERIOD)))
                steps.append((abs(prev.qd[WRIST]) - abs(c.qd[WRIST]), spans))
            # The raising cycle goes on at the stopj's own a; its next cycle
            # is the stopj's under the stop; the program's stop after it.
            expected = [a * ms.PERIOD, own * ms.PERIOD]
            left_speed = speed - sum(expected)
            while left_speed > STEP_ROUNDING:
                expected.append(min(ramp * ms.PERIOD, left_speed))
                left_speed -= expected[-1]
            k = 0
            for got, spans in steps:
                want = sum(expected[k:k + spans])
                if abs(got - want) > STEP_ROUNDING * spans:
                    problems.append("cycle %d of the position stop: the wrist slowed by %.6f rad/s in %d cycle(s), "
                                    "the rule gives %.6f (5 a = %g, a_max = %g, stop time %.4f s)" %
                                    (k, got, spans, want, 5 * a, a_max, given))
                    break
                k += spans
            cycles = sum(spans for _, spans in steps)
            if cycles != len(expected):
                problems.append("the wrist came to rest in %d cycles of the position stop, the rule gives %d "
                                "(last steps %s, the rule's %s)" %
                                (cycles, len(expected), ["%.7f" % x for x, _ in steps[-3:]],
                                 ["%.7f" % x for x in expected[-3:]]))
            worst = max(mp.Checker.limit_excesses(c, session.sets[mp.SAFETY_NORMAL])[0][1] for c in samples)
            if worst > mp.ORIENTATION_ROUNDING:
                problems.append("the tool went %.5f rad beyond the enforced orientation limit" % worst)
            print("%s: raised at %.4f rad/s with %.4f rad left (holding it needs %.2f rad/s^2, 5 a = %g), stop "
                  "time %.4f s: %d cycles to rest, at %s, %.4f rad inside the limit at most" %
                  (name, speed, left, speed * speed / (2 * left), 5 * a, given, sum(n for _, n in steps),
                   "5 a" if ramp == own and own < a_max else "a_max", -worst))
        if problems:
            session.problems.append("%s:\n    %s" % (name, "\n    ".join(problems[:6])))
        if found or problems:
            print("%s: problems" % name)
        session.go_home(name)


# ---- the slider under an unscaled stop ---------------------------------------------------

SLIDER_PROGRAM = "  speedj([0, 0, 0, 0, 2.8284, 0], a=27.198, t=0.143)\n  stopj(3.377)\n"
SLIDER_AT_SPEEDS = (0.9, 1.5, 2.0, 2.4, 2.7)


def slider_under_stop(session):
    for speed in SLIDER_AT_SPEEDS:
        name = "slider 0.522 at wrist speed %.1f" % speed
        first = session.start(program(SLIDER_PROGRAM))
        if first is None:
            session.problems.append("%s: never ran" % name)
            continue
        hit = session.wait(lambda c: abs(c.qd[4]) >= speed or c.runtime_state == STOPPED, 10, first)
        if hit is not None and session.cycles()[hit].runtime_state != STOPPED:
            session.send("set speed 0.522\n")
        else:
            session.problems.append("%s: the wrist never reached it" % name)
        samples = session.ended(first)
        if not samples:
            session.problems.append("%s: did not run to its end" % name)
            session.go_home(name)
            continue
        found = session.check(name, samples, protective=True)
        rises = no_joint_speeds_up(samples)
        if rises:
            session.problems.append("%s:\n    %s" % (name, "\n    ".join(rises[:6])))
        worst = max(mp.Checker.limit_excesses(s, session.sets[mp.SAFETY_NORMAL])[0][1] for s in samples)
        print("%s: %d cycles checked, the tool at most %.4f rad from the axis (enforced %.4f), %s" %
              (name, len(samples), worst + ORIENTATION_LIMIT, ORIENTATION_LIMIT,
               "ok" if not found and not rises else "problems"))
        session.go_home(name)


# ---- stopl taking over a blended wrist move ---------------------------------------------

# A blended joint move pair of the wrist, and the servol stream ending in
# stopl that replaces it while it moves. Replaced between 0.600 and 0.765 s
# its stopl starts with the elbow near -2.87 rad, wrist 2 near 1.46 rad and
# joint 3 turning at about 3.1 rad/s: no tool-space step stays within the
# torques there, yet the arm is far from a singular pose, so the stop goes
# on in joint space and the program ends as a normal stop.
BLENDED_WRIST = ("  h = get_target_joint_positions()\n"
                 "  movej([h[0] - 0.150729, h[1], h[2], h[3], h[4] - 0.062437, h[5] + 0.487796], a=13.1112, "
                 "v=0.7638, r=0.0293)\n"
                 "  movej([h[0], h[1], h[2], h[3], h[4] - 0.161304, h[5]], a=35.9487, v=3.3560)\n")
SERVOL_STOPL = ("  p0 = get_target_tcp_pose()\n"
                "  i = 0\n  s = 0\n  while i < 227:\n    i = i + 1\n    if i <= 13:\n      s = s + 0.00015385 * i\n"
                "    else:\n      s = s + 0.00200000\n    end\n"
                "    servol(p[p0[0] + s * 0.0064704, p0[1] + s * -0.2544295, p0[2] + s * -0.0312248, p0[3], p0[4], "
                "p0[5]], 0.002)\n  end\n  stopl(1.828)\n")
REPLACED_AT = [0.600 + 0.015 * i for i in range(12)]
# Wrist 2 brought within 0.01 rad of 0 while it turns: a real singularity,
# where stopl finds no setpoint and the program ends with its error.
SINGULAR_WRIST = ("  h = get_target_joint_positions()\n"
                  "  movej([h[0], h[1], h[2], h[3], 0.1, h[5]], a=3, v=1)\n"
                  "  speedj([0, 0, 0, 0, -0.5, 0], a=20, t=%.4f)\n  stopl(1.828)\n")
SINGULARITY_TEXT = b"Robot is in a singularity (stopl unable to generate valid setpoint)"
STOPL_FAILED = "stopl: Unable to generate setpoint with valid accelerations"


def told(session, since):
    """The error codes and runtime exception texts the primary client was told."""
    return session.messages.told(since)


def stopl_after_blended_wrist(session):
    for moment in REPLACED_AT:
        name = "blended wrist pair replaced at %.3f s by servol and stopl(1.828)" % moment
        told_from = session.messages.count()
        log_from = len(session.run.log())
        first = session.start(program(BLENDED_WRIST))
        if first is None:
            session.problems.append("%s: never ran" % name)
            continue
        t0 = session.cycles()[first].timestamp
        session.wait(lambda c: c.timestamp >= t0 + moment, 10, first)
        session.send("def other():\n%s  textmsg(\"other done\")\nend\n" % SERVOL_STOPL)
        if session.messages.wait_text(b"other done", 30, told_from) is None:
            session.problems.append("%s: the replacing program never reached its end" % name)
        at = len(session.cycles())
        end = session.wait(lambda c: c.runtime_state == STOPPED, 30, max(first, at - 5))
        samples = end is not None and session.ended(end)
        if not samples:
            session.problems.append("%s: did not stop" % name)
            session.go_home(name)
            continue
        found = session.check(name, session.cycles()[first:])
        codes, exceptions = told(session, told_from)
        problems = []
        if codes or exceptions:
            problems.append("told error codes %s, runtime exceptions %s" % (codes, exceptions))
        if STOPL_FAILED in session.run.log()[log_from:]:
            problems.append("the log has %r" % STOPL_FAILED)
        if not any(c.setpoint_source == 22 for c in session.cycles()[first:]):
            problems.append("no cycle of stopl (setpoint source 22)")
        if problems:
            session.problems.append("%s:\n    %s" % (name, "\n    ".join(problems)))
        print("%s: %d cycles checked, %s" % (name, len(session.cycles()) - first,
                                             "ok" if not found and not problems else "problems"))
        session.go_home(name)

    # The real singularity: the speedj ends with wrist 2 within 0.01 rad of 0.
    name = "stopl with wrist 2 at 0"
    session.expected_log.append(SINGULARITY_TEXT.decode())
    told_from = session.messages.count()
    first = session.start(program(SINGULAR_WRIST % 0.2125))
    samples = first is not None and session.ended(first)
    if not samples:
        session.problems.append("%s: did not end" % name)
    else:
        codes, exceptions = told(session, told_from)
        wrist = [c.q[4] for c in samples if c.setpoint_source == 22 or c.runtime_state == STOPPING]
        if not any(SINGULARITY_TEXT in e for e in exceptions):
            session.problems.append("%s: no singularity error (told %s, %s; wrist 2 from %s rad)" %
                                    (name, codes, exceptions, "%.4f" % wrist[0] if wrist else "?"))
        found = session.check(name, samples, protective=True)
        print("%s: wrist 2 at %.4f rad when the program stopped, told %s, %s" %
              (name, wrist[0] if wrist else float("nan"), exceptions, "ok" if not found else "problems"))
    session.go_home(name)


# ---- a stop right after a re-timed stream cycle under a lowered slider ---------------------

# A servol stream that moves the tool along y from rest (the first 13 calls
# speed up). Below scale 1 the checker re-times the stream's commands
# whenever the scale moves faster than the stream foresaw: while the slider
# runs down (40 cycles from 1 to 0.5). The stop either ends the stream's
# program (the slider lowered shortly before the stream's last call, whose
# end at scale 1 is 0.454 s into the program) or comes in a program that
# replaces it while the slider runs down (the new program starts from the
# command the arm was sent).
def servol_stream(calls):
    return ("  p0 = get_target_tcp_pose()\n"
            "  i = 0\n  s = 0\n  while i < %d:\n    i = i + 1\n    if i <= 13:\n      s = s + 0.00015385 * i\n"
            "    else:\n      s = s + 0.00200000\n    end\n"
            "    servol(p[p0[0], p0[1] + s * -0.25, p0[2], p0[3], p0[4], p0[5]], 0.002)\n  end\n" % calls)


RETIMED_STOPS = ("stopj(1.0)", "stopl(1.0)")
ENDS_IN, REPLACED = "ends in", "replaced by"
# (how, slider, seconds into the program the slider is set, seconds after
# that the replacing program is sent)
RETIMED_MOMENTS = ([(ENDS_IN, slider, at, None) for slider in (0.5, 0.8) for at in (0.43, 0.44, 0.446, 0.45)] +
                   [(REPLACED, slider, 0.3, after) for slider in (0.5, 0.8) for after in (0.01, 0.03, 0.06)])
# The stop builtins' own cycles.
STOP_SOURCES = (21, 22)


# Rounding only.
STEP_TOLERANCE = 1e-9


def joint_stop_steps_with_its_speeds(samples):
    """Each of the joint stop's own cycles (source 21 after 21) steps the
    positions the arm was sent by its new speed over one period. Its first
    cycle may take the rest of a cycle the stream's last call began, whose
    part the stream may run at other speeds than those it went out with:
    that one is held to the general bounds (and its start from the command
    to the builtin's own test)."""
    for prev, c in zip(samples, samples[1:]):
        if c.setpoint_source != 21 or prev.setpoint_source != 21 or \
                round((c.timestamp - prev.timestamp) / ms.PERIOD) != 1:
            continue
        for j in range(6):
            off = (c.q[j] - prev.q[j]) - c.qd[j] * ms.PERIOD
            if abs(off) > STEP_TOLERANCE:
                return ["t=%.3f: joint %d stepped %.9f rad in the stop, %.3g rad beyond its speed %.6f rad/s" %
                        (c.timestamp, j, c.q[j] - prev.q[j], off, c.qd[j])]
    return []


def stop_after_retimed_stream(session):
    for stop in RETIMED_STOPS:
        for how, slider, at, after in RETIMED_MOMENTS:
            name = "servol stream %s %s, slider %g at %.3f s%s" % (
                how, stop, slider, at, "" if after is None else ", replaced %.2f s later" % after)
            told_from = session.messages.count()
            body = servol_stream(227) + "  %s\n" % stop if how == ENDS_IN else servol_stream(900)
            first = session.start(program(body))
            if first is None:
                session.problems.append("%s: never ran" % name)
                session.go_home(name)
                continue
            t0 = session.cycles()[first].timestamp
            session.wait(lambda c: c.timestamp >= t0 + at, 10, first)
            session.send("set speed %g\n" % slider)
            replaced = len(session.cycles())
            if how == REPLACED:
                session.wait(lambda c: c.timestamp >= t0 + at + after, 10, first)
                replaced = len(session.cycles())
                session.send("def other():\n  %s\nend\n" % stop)
            end = session.wait(lambda c: c.runtime_state == STOPPED, 30, replaced)
            if end is None or not session.ended(end):
                session.problems.append("%s: did not stop" % name)
                session.go_home(name)
                continue
            samples = session.cycles()[first:]
            found = session.check(name, samples)
            problems = []
            stop_from = next((k for k in range(replaced - first, len(samples))
                              if samples[k].setpoint_source in STOP_SOURCES), None)
            if stop_from is None:
                problems.append("no cycle of the stop (sources %s)" % (STOP_SOURCES,))
            else:
                for prev, c in zip(samples[stop_from - 1:], samples[stop_from:]):
                    rise = [j for j in range(6) if abs(c.qd[j]) > abs(prev.qd[j]) + RISE_TOLERANCE]
                    if rise:
                        j = rise[0]
                        problems.append("t=%.3f: joint %d speeds up from %.6f to %.6f rad/s in the stop (source "
                                        "%s -> %s)" % (c.timestamp, j, prev.qd[j], c.qd[j], prev.setpoint_source,
                                                       c.setpoint_source))
                        break
                if stop.startswith("stopj"):
                    problems += joint_stop_steps_with_its_speeds(samples[stop_from - 1:])
            codes, exceptions = told(session, told_from)
            if codes or exceptions:
                problems.append("told error codes %s, runtime exceptions %s" % (codes, exceptions))
            if problems:
                session.problems.append("%s:\n    %s" % (name, "\n    ".join(problems)))
            print("%s: %d cycles checked, %s" % (name, len(samples), "ok" if not found and not problems
                                                  else "problems"))
            session.go_home(name)


GROUPS = {"resume_pause": (False, resume_pause), "stop_on_position_stop": (True, stop_on_position_stop),
          "slider_under_stop": (True, slider_under_stop),
          "stopl_after_blended_wrist": (False, stopl_after_blended_wrist),
          "stopj_rule_on_position_stop": (True, stopj_rule_on_position_stop),
          "stop_after_retimed_stream": (False, stop_after_retimed_stream)}


def main():
    if len(sys.argv) < 4:
        st.fail(__doc__)
    binary, sample, safetycrc = sys.argv[1:4]
    names = sys.argv[4:] or list(GROUPS)
    failed = False
    for zones in (False, True):
        chosen = [n for n in names if GROUPS[n][0] == zones]
        if not chosen:
            continue
        conf_text = mp.zones_conf(sample, safetycrc) if zones else open(os.path.join(sample, "safety.conf")).read()
        session = Session(binary, sample, conf_text)
        try:
            for name in chosen:
                GROUPS[name][1](session)
        finally:
            status = session.run.finish()
        log = session.run.log()
        if status != 0:
            session.problems.append("the controller exited with %s on SIGTERM" % status)
        unhealthy = [line for line in log.splitlines() if UNHEALTHY.search(line) and
                     not any(e in line for e in session.expected_log)]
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
