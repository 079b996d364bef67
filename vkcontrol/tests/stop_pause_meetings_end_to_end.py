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
        self.problems = []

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


GROUPS = {"resume_pause": (False, resume_pause), "stop_on_position_stop": (True, stop_on_position_stop),
          "slider_under_stop": (True, slider_under_stop)}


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
        unhealthy = [line for line in log.splitlines() if UNHEALTHY.search(line)]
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
