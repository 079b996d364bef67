#!/usr/bin/env python3
"""Replacing a moving program, in the whole controller.

Starts `VkControl -r` on a copy of the sample configuration (run it in a
network namespace of its own: the client ports are fixed), records the
500 Hz real-time stream, and once the arm runs sends a program with a long
joint move on the secondary port. While the base turns at about 1 or 0.2
rad/s a second program replaces it: it sleeps (the arm is brought to rest
from its motion) and then moves to its own target, or moves there at once
from the moving setpoint. The stream shows no
protective stop, no jump, no speed or acceleration above the joint limits,
positions that agree with the speeds, the second program running to its
end and the arm at rest at its target.

Then programs replaced while a move of another kind runs, the replacing
program sent at moments of the controller's own clock (the first running
cycle's timestamp plus a delay): every cycle held to the active limit set's
joint speed limits, speed steps within a_max, positions stepping with their
speeds and, over every 50 ms window, with the integral of their speeds; no
sanity error in the log, the replacing program at its end and the arm at
rest.

usage: program_replace_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR
"""
import os
import re
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import motion_property_end_to_end as prop  # noqa: E402
import motion_stream as ms  # noqa: E402
import safety_stream as st  # noqa: E402
from client_end_to_end import fail, SECONDARY  # noqa: E402
from controller_process import Controller, unhealthy_lines  # noqa: E402

STOPPED, RUNNING = 1, 2
ROBOT_RUNNING = 7
UNHEALTHY = re.compile(r"Protective stop|protective stop|PROTECTIVE_STOP|Path sanity|SanityErrorArgument|"
                       r"Runtime error|Assert failed|FATAL|Runtime is too much behind")

FIRST = """def first():
  q = get_target_joint_positions()
  q[0] = q[0] + 2.0
  movej(q, a=1.4, v=1.05)
end
"""
SECOND = """def second():
%s  movej(%r, a=1.4, v=1.05)
  sleep(0.2)
end
"""


def send(client, program):
    client.sendall(program.encode())


def run(binary, sample, speed, prelude):
    controller = Controller(binary, sample, "vk_program_replace_e2e_")
    try:
        rec = ms.Recorder().start()
        # The arm reports running once powered on and its brakes released
        # (the first cycles show the default mode before power-off).
        down = rec.wait(lambda s: s.robot_mode != ROBOT_RUNNING, 60, since=0)
        up = down and rec.wait(lambda s: s.robot_mode == ROBOT_RUNNING, 60, since=0 if down is None else None)
        if up is None:
            fail("the arm never ran (%s)" % rec.error)
        up = rec.wait(lambda s: s.timestamp > up.timestamp + 0.2, 10)
        client = socket.create_connection(("127.0.0.1", SECONDARY), timeout=10)
        start_q = list(up.q)
        target = list(start_q)
        target[0] -= 0.3
        since = rec.count()
        send(client, FIRST)
        fast = rec.wait(lambda s: s.runtime_state == RUNNING and abs(s.qd[0]) >= speed, 30, since=since)
        if fast is None:
            print(controller.log()[-3000:])
            fail("the first program never turned the base at %g rad/s (max %g)" % (speed, max(abs(s.qd[0]) for s in rec.samples())))
        send(client, SECOND % (prelude, target))
        # The second program is installed without passing through Stopped.
        ended = rec.wait(lambda s: s.runtime_state == STOPPED, 30)
        if ended is None:
            fail("the second program never ended")
        rec.wait(lambda s: s.timestamp > ended.timestamp + 0.3, 10)
        samples = rec.stop()
        client.close()
    finally:
        status = controller.stop()
    text = controller.log()
    if status != 0:
        print(text[-4000:])
        fail("the controller exited with %s on SIGTERM" % status)
    bad = unhealthy_lines(text, UNHEALTHY)
    if bad:
        fail("at %g rad/s: unhealthy lines in the log:\n%s" % (speed, "\n".join(bad[:12])))
    first = next(i for i, s in enumerate(samples) if s.runtime_state == RUNNING)
    moving = samples[first:]
    problems = ms.check_motion(moving, ms.joint_limits(controller.conf)) + ms.check_at_rest(moving, target, 1e-6)
    if problems:
        fail("at %g rad/s:\n  %s" % (speed, "\n  ".join(problems)))
    if not any(b"Starting program: second" in line.encode() for line in text.splitlines()):
        fail("the second program was never started")
    controller.remove()
    print("replaced at %g rad/s (%s): %d cycles checked, at the target at rest" %
          (speed, "sleep first" if prelude else "move first", len(moving)))


PROLOGUE = "  h = get_target_joint_positions()\n  p0 = get_target_tcp_pose()\n"

# The controller takes a replacing program over about 10 ms after the test
# sends it; a case taken over more than this much after its moment is run
# again, at most this many times in all.
TAKE_OVER_LATENESS = 0.02
TAKE_OVER_ATTEMPTS = 3

CONTROLLER_TIME = re.compile(r" (\d\d):(\d\d):(\d\d):(\d\d\d) ")


def program_starts(log):
    """The controller time (s) of each "Starting program: NAME" line."""
    starts = {}
    for line in log.splitlines():
        if "Starting program: " not in line:
            continue
        m = CONTROLLER_TIME.search(line)
        if m:
            h, mi, sec, ms_ = (int(x) for x in m.groups())
            starts[line.split("Starting program: ", 1)[1].strip()] = h * 3600 + mi * 60 + sec + ms_ / 1000.0
    return starts


# (what, the replaced program's body, the replacing program's body, the
# delays after the replaced program's first running cycle)
IN_MOTION = [
    # optimovej is slowed down by the program's stop while a speedl takes
    # over from its moving setpoint, then stopl brakes hard.
    ("optimovej replaced by speedl and a hard stopl",
     "  optimovej([h[0], h[1] - 0.697497, h[2] - 0.884665, h[3], h[4], h[5] + 1.197624], a=0.781, v=0.997)\n",
     "  speedl([0.061136, -0.113224, 0.270687, 0, 0, 0], a=1.8095, t=0.5697)\n  stopl(9.7959)\n",
     # Taken over from about 0.575 s on, the speedl folds the elbow to its
     # singularity (joint 2 at -pi) before its time is up, and the controller
     # tells the pose cannot be reached.
     (0.342, 0.4, 0.5, 0.526, 0.54)),
]


def replaced_in_motion(binary, sample):
    """The IN_MOTION rows on one controller; the failures found."""
    run = st.Run(binary, sample, prefix="vk_program_replace_e2e_")
    sets = prop.limit_sets(open(os.path.join(sample, "safety.conf")).read(),
                           [float(v) for v in ms.joint_limits(sample).v_max])
    limits = ms.JointLimits(None, ms.joint_limits(sample).a_max)
    home = list(run.recorder.cycles[-1].q)
    failures = []
    rec = run.recorder

    def wait(predicate, seconds, since):
        return rec.wait(predicate, seconds, since)

    def case_at(case, body, replacing, delay):
        """One replacement: (problems, cycles checked, the moment the second
        program started after the first), or (None, reason, None) when the
        case could not be run."""
        log_from = len(run.log())
        at = len(rec.cycles)
        run.secondary.sendall(("def first():\n%s%s  textmsg(\"first done\")\nend\n" %
                               (PROLOGUE, body)).encode())
        first = wait(lambda c: c.runtime_state == RUNNING, 20, at)
        if first is None:
            return None, "%s: never ran" % case, None
        started = rec.cycles[first].timestamp
        moment = wait(lambda c: c.timestamp >= started + delay, 20, first)
        if moment is None or rec.cycles[moment].runtime_state != RUNNING:
            return None, "%s: the first program ended before the replacement" % case, None
        since = len(rec.cycles)
        run.secondary.sendall(("def second():\n%s%s  textmsg(\"second done\")\nend\n" %
                               (PROLOGUE, replacing)).encode())
        wait(lambda c: c.runtime_state == RUNNING, 20, since)
        end = wait(lambda c: c.runtime_state == STOPPED, 30, since)
        if end is None:
            return None, "%s: the second program never ended" % case, None
        t = rec.cycles[end].timestamp
        wait(lambda c: c.timestamp > t + 0.3, 10, end)
        window = rec.cycles[at:]
        found = ms.check_motion(window, limits, max_problems=6,
                                v_max_per_sample=prop.Checker(sets).limits_for(window))
        found += ms.window_drift(window, limits, max_problems=3)
        found += ms.check_at_rest(window[-20:])
        log = run.log()[log_from:]
        found += unhealthy_lines(log, UNHEALTHY)[:3]
        starts = program_starts(log)
        if "second" not in starts:
            found.append("the second program was never started")
        taken = starts["second"] - starts["first"] if "second" in starts and "first" in starts else None
        return found, len(window), taken

    def recover(case):
        """Unlocks a protective stop and brings the arm home; a failure when
        it cannot."""
        if rec.cycles[-1].safety_mode == st.SAFETY_PROTECTIVE_STOP:
            unlock_at = len(rec.cycles)
            run.secondary.sendall(b"set unlock protective\n")
            if wait(lambda c: c.robot_mode == ROBOT_RUNNING and
                    c.safety_mode != st.SAFETY_PROTECTIVE_STOP, 20, unlock_at) is None:
                return "%s: the protective stop was never unlocked" % case
        home_at = len(rec.cycles)
        run.secondary.sendall(("def home():\n  movej(%s, a=3, v=2)\nend\n" % prop.fmt(home)).encode())
        home_first = wait(lambda c: c.runtime_state == RUNNING, 20, home_at)
        if home_first is None or wait(lambda c: c.runtime_state == STOPPED, 30, home_first) is None:
            return "%s: the arm did not come home" % case
        return None

    try:
        for what, body, replacing, delays in IN_MOTION:
            for delay in delays:
                case = "%s at %.3f s" % (what, delay)
                # The moment is the one the test sends the second program at;
                # the controller takes it over some milliseconds later. Where
                # that is much later than usual (a loaded machine), the case
                # ran at another moment than the one it names: it is run
                # again, at most twice, and judged on its last run.
                for attempt in range(TAKE_OVER_ATTEMPTS):
                    found, cycles, taken = case_at(case, body, replacing, delay)
                    if found is None:
                        break
                    late = taken is not None and taken > delay + TAKE_OVER_LATENESS
                    if found and late and attempt + 1 < TAKE_OVER_ATTEMPTS:
                        print("%s: taken over late, at %.3f s; run again" % (case, taken))
                        problem = recover(case)
                        if problem:
                            found, cycles = None, problem
                            break
                        continue
                    break
                if found is None:
                    failures.append(cycles)
                    break
                if found:
                    failures.append("%s (taken over at %s s):\n    %s" %
                                    (case, "?" if taken is None else "%.3f" % taken, "\n    ".join(found)))
                else:
                    print("%s: %d cycles checked, at rest" % (case, cycles))
                problem = recover(case)
                if problem:
                    failures.append(problem)
                    break
    finally:
        status = run.finish()
    if status != 0:
        failures.append("the controller exited with %s on SIGTERM" % status)
    if failures:
        print(run.log()[-3000:])
    else:
        run.remove()
    return failures


def main():
    if len(sys.argv) != 3:
        fail(__doc__)
    # The new program sleeps first (the runtime brings the arm to rest), or
    # its first move starts from the moving setpoint.
    cases = [(speed, prelude) for speed in (1.0, 0.2) for prelude in ("  sleep(0.5)\n", "")]
    for speed, prelude in cases:
        run(sys.argv[1], sys.argv[2], speed, prelude)
    failures = replaced_in_motion(sys.argv[1], sys.argv[2])
    if failures:
        fail("\n  ".join(failures))
    print("%d passed, 0 failed" % (len(cases) + sum(len(row[3]) for row in IN_MOTION)))


if __name__ == "__main__":
    main()
