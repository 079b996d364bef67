#!/usr/bin/env python3
"""Whole-program cases of motion faults the generated motion test found: each
program sent on the secondary port (30002) of a `VkControl -r`, its cycles of
the real-time stream (30003) held to the exact bounds of the active limit set
(motion_stream's checker for the joints, the generated test's checker for the
tool, the elbow and the momentum).

- "stop program" and "pause program" sent while a move runs, for the move
  kinds that stop on their own trajectories (movec with pose points, movel,
  movep, servoc, blended pairs): the joints' checks (speeds, speed steps
  within a_max, positions stepping with the speeds), no sanity error in the
  log, the arm at rest at the end. The movec case holds its wrist at the
  joint speed limit when the stop begins.
- Joint moves that the tool speed limit slows, in the normal set and in the
  reduced set (on a safety set-up with a reduced-mode trigger plane, made at
  test time with safetycrc): the speeds of the tool sphere centres and of
  the elbow stay within the enforced limits.
- A fast joint move replacing one that lowers the shoulder, stopped by an
  error in the cycle: no cycle holds the positions under a speed.
- A servol stream on the zones set-up whose time scale dips while the
  slider is lowered: positions with their speeds over every window.
- Stops that fail or run towards a singularity: a stopl whose first step
  fails (the wrist turning fast, started a quarter of a cycle after a cycle
  boundary) ends the program with the arm braked from where its last
  command went, every position step with its speeds; a blended joint move
  replaced, at two moments of the controller's clock while it moves, by a
  servol stream that ends in a gentle stopl whose tool path speeds the
  last wrist up: the stop keeps every joint within its enforced speed
  limit, also where the stream ends with the wrist at that limit.
- A movej blended into a movep, replaced as the blend begins by a servol
  stream that runs into a position limit: the cycles after the protective
  stop's continuation, while the stream stops with its program, step every
  joint within its reach from the speeds before; replaced earlier, the
  stream's stopl fails in its first step and the cycle that goes on from
  the arm's command keeps the arm's speeds.
- Two tracka calls, the second taking over inside a cycle while the tool
  moves and turning it another way, then stopj: the hard correction of the
  hand-over keeps the positions with the integral of the speeds.
Every program's cycles are also held to motion_stream.window_drift: over
every 50 ms the positions advance by the integral of the speeds.

usage: motion_faults_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR SAFETYCRC
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import motion_property_end_to_end as prop  # noqa: E402
import motion_stream as ms  # noqa: E402
import safety_stream as st  # noqa: E402

PROLOGUE = "  h = get_target_joint_positions()\n  p0 = get_target_tcp_pose()\n"

MOVEC = ("  via = p[p0[0] + 0.068348, p0[1] + 0.035051, p0[2], p0[3], p0[4], p0[5]]\n"
         "  to = p[p0[0] + 0.136696, p0[1], p0[2] + 0.037001, p0[3], p0[4], p0[5]]\n"
         "  movec(via, to, a=2.4090, v=0.3357, r=0, mode=%d)\n")
LINE = "  movel(p[p0[0] + 0.25, p0[1] + 0.1, p0[2] - 0.05, p0[3], p0[4], p0[5]], a=2.0, v=0.5)\n"
PROCESS = ("  movep(p[p0[0] + 0.12, p0[1], p0[2], p0[3], p0[4], p0[5]], a=2.0, v=0.4, r=0.02)\n"
           "  movep(p[p0[0] + 0.12, p0[1] + 0.12, p0[2], p0[3], p0[4], p0[5]], a=2.0, v=0.4)\n")
SERVOC = ("  servoc(p[p0[0] + 0.1, p0[1] - 0.05, p0[2], p0[3], p0[4], p0[5]], a=2.0, v=0.5, r=0)\n"
          "  servoc(p[p0[0] + 0.1, p0[1] + 0.08, p0[2], p0[3], p0[4], p0[5]], a=2.0, v=0.5, r=0)\n")
BLENDED_LINES = ("  movel(p[p0[0] + 0.1, p0[1], p0[2], p0[3], p0[4], p0[5]], a=2.0, v=0.5, r=0.03)\n"
                 "  movel(p[p0[0] + 0.1, p0[1] + 0.15, p0[2], p0[3], p0[4], p0[5]], a=2.0, v=0.5)\n")
JOINT_THEN_LINE = ("  movej([h[0] + 0.3, h[1], h[2], h[3], h[4], h[5]], a=3, v=1.0, r=0.03)\n"
                   "  movel(p[p0[0], p0[1] + 0.1, p0[2], p0[3], p0[4], p0[5]], a=2.0, v=0.4)\n")

# (name, body, event, seconds after the start): the event is sent while the
# arm moves at speed.
STOP_CASES = [
    ("movec with pose points, unconstrained", MOVEC % 0, "stop", 0.4),
    ("movec with pose points, fixed", MOVEC % 1, "stop", 0.4),
    ("movec with pose points, fixed", MOVEC % 1, "pause", 0.4),
    ("movel", LINE, "stop", 0.5),
    ("movel", LINE, "pause", 0.5),
    ("movep pair", PROCESS, "stop", 0.45),
    ("movep pair", PROCESS, "pause", 0.45),
    ("servoc pair", SERVOC, "stop", 0.4),
    ("servoc pair", SERVOC, "pause", 0.4),
    ("blended movel pair", BLENDED_LINES, "stop", 0.45),
    ("blended movel pair", BLENDED_LINES, "pause", 0.45),
    ("movej blended into movel", JOINT_THEN_LINE, "stop", 0.6),
]

# A blended joint move, and the servol stream (ending in stopl) that
# replaces it while it moves.
BLENDED_WRIST = ("  movej([h[0] - 0.150729, h[1], h[2], h[3], h[4] - 0.062437, h[5] + 0.487796], a=13.1112, v=0.7638, "
                 "r=0.0293)\n"
                 "  movej([h[0], h[1], h[2], h[3], h[4] - 0.161304, h[5]], a=35.9487, v=3.3560)\n")
SERVOL_STOPL = ("  i = 0\n  s = 0\n  while i < 227:\n    i = i + 1\n    if i <= 13:\n      s = s + 0.00015385 * i\n"
                "    else:\n      s = s + 0.00200000\n    end\n"
                "    servol(p[p0[0] + s * 0.0064704, p0[1] + s * -0.2544295, p0[2] + s * -0.0312248, p0[3], p0[4], "
                "p0[5]], 0.002)\n  end\n  stopl(1.457)\n")

# A blended joint move into a process move, and the servol stream (ending
# in stopl) that replaces it as the blend begins and runs the tool into a
# position limit: the protective stop's continuation, then the stream
# stopping with the program.
JOINT_INTO_PROCESS = ("  movej([h[0], h[1] - 0.439233, h[2], h[3], h[4], h[5]], a=12.9174, v=1.9567, r=0.0218)\n"
                      "  movep(pose_trans(p[p0[0] + 0.088200, p0[1] - 0.039428, p0[2] - 0.026771, p0[3], p0[4], "
                      "p0[5]], p[0, 0, 0, 0, 0, 0]), a=0.5405, v=0.9436)\n")
SERVOL_INTO_LIMIT = ("  i = 0\n  s = 0\n  while i < 145:\n    i = i + 1\n    if i <= 79:\n      s = s + 0.00002532 * i\n"
                     "    else:\n      s = s + 0.00200000\n    end\n"
                     "    servol(p[p0[0] + s * 0.0179709, p0[1] + s * 0.2455761, p0[2] + s * -0.4184208, p0[3], p0[4], "
                     "p0[5]], 0.002)\n  end\n  stopl(1.922)\n")

SERVOL_STREAM = ("  i = 0\n  s = 0\n  while i < 178:\n    i = i + 1\n    if i <= 5:\n      s = s + 0.00040000 * i\n"
                 "    else:\n      s = s + 0.00200000\n    end\n"
                 "    servol(p[p0[0] + s * -0.0294622, p0[1] + s * -0.1611300, p0[2] + s * 0.0242269, p0[3], p0[4], "
                 "p0[5]], 0.002)\n  end\n  stopl(8.104)\n")

# Two tool pose trackings, the second taking over inside a cycle while the
# tool moves at 0.12 m/s and turning it the other way, then a joint stop.
TRACKA_PAIR = ("  tracka(pose_trans(p[p0[0] + 0.023925, p0[1] + 0.065526, p0[2] + -0.055420, p0[3], p0[4], p0[5]], "
               "p[0, 0, 0, 0.023822, 0.037404, 0.028520]), 1.0062)\n"
               "  tracka(pose_trans(p[p0[0] + 0.052708, p0[1] + -0.003369, p0[2] + 0.049214, p0[3], p0[4], p0[5]], "
               "p[0, 0, 0, 0, 0, 0]), 0.3)\n  stopj(4)\n")

# (name, body, replacement (body, seconds after the start) or None[, a
# protective stop expected]): stops from fast motion, run to rest within the
# joints' bounds, the program ended (with the reason told where the stop
# fails).
STOP_STEP_CASES = [
    ("stopl failing in its first step",
     "  sync()\n  sleep(0.0005)\n  speedj([0, 0, 0, 0, 3.0, 0], a=20, t=0.58)\n  stopl(1.828)\n", None),
    ("blended wrist move replaced at 0.62 s by servol and stopl", BLENDED_WRIST, (SERVOL_STOPL, 0.62)),
    ("blended wrist move replaced at 0.64 s by servol and stopl", BLENDED_WRIST, (SERVOL_STOPL, 0.64)),
    # The stream ends with the wrist at its enforced limit: stopl's first
    # step, which speeds the wrist up along the tool's path, must see it
    # there and go on as a joint stop.
    ("blended wrist move replaced at 0.648 s by servol and stopl", BLENDED_WRIST, (SERVOL_STOPL, 0.648)),
    ("tracka handing over to tracka inside a cycle, then stopj", TRACKA_PAIR, None),
    # Replaced before the blend: stopl fails in its first step (the
    # torques), and the cycle that goes on from the arm's command while the
    # program stops keeps its speeds.
    ("movej blended into movep replaced at 0.17 s by servol whose stopl fails", JOINT_INTO_PROCESS,
     (SERVOL_INTO_LIMIT, 0.17), True),
    # The failing landing falls within a few ms that the client's latency
    # moves: two moments across it.
    ("movej blended into movep replaced at 0.240 s by servol into a position limit", JOINT_INTO_PROCESS,
     (SERVOL_INTO_LIMIT, 0.240), True),
    ("movej blended into movep replaced at 0.244 s by servol into a position limit", JOINT_INTO_PROCESS,
     (SERVOL_INTO_LIMIT, 0.244), True),
]

# (name, body): joint moves the tool speed limit slows in the normal set.
TOOL_SPEED_CASES = [
    ("base turn at full speed", "  movej([h[0] + 1.5, h[1], h[2], h[3], h[4], h[5]], a=40, v=3.1)\n"),
    ("base and wrist", "  movej([h[0] + 0.825464, h[1], h[2], h[3], h[4], h[5] + 0.416483], a=33.5292, "
                       "v=3.2477)\n"),
    ("shoulder up and elbow", "  movej([h[0], h[1] + 0.8, h[2] - 1.2, h[3], h[4], h[5]], a=40, v=3.1)\n"),
    ("elbow and wrists", "  movej([h[0] - 0.6, h[1], h[2] + 1.0, h[3] + 1.2, h[4] - 1.0, h[5]], a=40, v=3.1)\n"),
]


class Case:
    """One controller; its programs, each checked on its own cycles."""

    def __init__(self, binary, sample, conf_text, prefix):
        self.run = st.Run(binary, sample, conf_text, prefix=prefix)
        self.sets = prop.limit_sets(self.run_conf_text(sample, conf_text),
                                    [float(v) for v in ms.joint_limits(sample).v_max])
        self.a_max = ms.joint_limits(sample).a_max
        self.home = list(self.run.recorder.cycles[-1].q)
        self.failures = []

    @staticmethod
    def run_conf_text(sample, conf_text):
        return conf_text if conf_text is not None else open(os.path.join(sample, "safety.conf")).read()

    def send(self, text):
        self.run.secondary.sendall(text.encode())

    def cycles(self):
        return self.run.recorder.cycles

    def wait(self, predicate, seconds, since):
        return self.run.recorder.wait(predicate, seconds, since)

    def program(self, what, body, event=None, replacement=None, stops=False, joints_only=False):
        """Runs one program (and its event or its replacement), checks its
        cycles (with `joints_only` motion_stream's joint checks alone) and
        the log it added, then brings the arm home."""
        print("case: %s" % what, flush=True)
        log_from = len(self.run.log())
        at = len(self.cycles())
        self.send("def case():\n%s%s  textmsg(\"case done\")\nend\n" % (PROLOGUE, body))
        first = self.wait(lambda c: c.runtime_state == st.PROGRAM_RUNNING, 20, at)
        if first is None:
            self.failures.append("%s: never ran" % what)
            return
        since = first
        if event is not None or replacement is not None:
            name, delay = event if event is not None else (None, replacement[1])
            started = self.cycles()[first].timestamp
            self.wait(lambda c: c.timestamp >= started + delay, 20, first)
            if name == "stop":
                self.send("stop program\n")
            elif name is not None and name.startswith("slider "):
                self.send("set speed %s\n" % name.split()[1])
            elif name == "pause":
                self.send("pause program\n")
                paused = self.wait(lambda c: c.runtime_state in (prop.PAUSED, st.PROGRAM_STOPPED), 20, first)
                if paused is None:
                    self.failures.append("%s: never paused" % what)
                else:
                    t = self.cycles()[paused].timestamp
                    self.wait(lambda c: c.timestamp > t + 0.3, 10, paused)
                    self.send("resume program\n")
            else:
                since = len(self.cycles())
                self.send("def other():\n%s%s  textmsg(\"other done\")\nend\n" % (PROLOGUE, replacement[0]))
                self.wait(lambda c: c.runtime_state == st.PROGRAM_RUNNING, 20, since)
        end = self.wait(lambda c: c.runtime_state == st.PROGRAM_STOPPED or
                        (c.safety_mode == st.SAFETY_PROTECTIVE_STOP and max(abs(v) for v in c.qd) == 0.0), 60,
                        since)
        if end is None:
            self.failures.append("%s: did not end within 60 s" % what)
            return
        t = self.cycles()[end].timestamp
        self.wait(lambda c: c.timestamp > t + 0.5, 10, end)
        window = self.cycles()[at:]
        problems = self.check(window, stops, joints_only)
        if not stops:
            problems += ms.check_at_rest(window[-50:])
        log = self.run.log()[log_from:]
        problems += [line for line in log.splitlines() if prop.UNHEALTHY.search(line)][:3]
        if problems:
            self.failures.append("%s:\n      %s" % (what, "\n      ".join(problems[:6])))
        self.recover(what)

    def check(self, samples, stops, joints_only):
        checker = prop.Checker(self.sets)
        limits = ms.JointLimits(None, self.a_max)
        found = ms.check_motion(samples, limits, max_problems=10, allow_stops=stops,
                                v_max_per_sample=checker.limits_for(samples))
        found += ms.window_drift(samples, limits, max_problems=5)
        if not joints_only:
            # The tool speed limit holds for the tool spheres (and the
            # elbow); the flange itself is a tool point only where a sphere
            # is placed on it, which the sample's set-up does not do.
            checker.check(samples, lambda text: len(found) < 20 and "tool flange" not in text and found.append(text))
        return found

    def recover(self, what):
        if self.cycles()[-1].safety_mode == st.SAFETY_PROTECTIVE_STOP:
            at = len(self.cycles())
            self.send("set unlock protective\n")
            if self.wait(lambda c: c.robot_mode == st.ROBOT_RUNNING and
                         c.safety_mode != st.SAFETY_PROTECTIVE_STOP, 20, at) is None:
                self.failures.append("%s: the protective stop was never unlocked" % what)
                return
        at = len(self.cycles())
        self.send("def home():\n  movej(%s, a=3, v=2)\nend\n" % prop.fmt(self.home))
        first = self.wait(lambda c: c.runtime_state == st.PROGRAM_RUNNING, 20, at)
        end = first is not None and self.wait(lambda c: c.runtime_state == st.PROGRAM_STOPPED, 60, first)
        if not end or max(abs(a - b) for a, b in zip(self.cycles()[end].q, self.home)) > 1e-4:
            self.failures.append("%s: the arm did not come home" % what)

    def home_checked(self, what):
        """Brings the arm home as a checked program of its own."""
        self.program(what, "  movej(%s, a=3, v=2)\n" % prop.fmt(self.home))

    def finish(self):
        status = self.run.finish()
        if status != 0:
            self.failures.append("the controller exited with %s on SIGTERM" % status)
        if not self.failures:
            self.run.remove()
        else:
            print(self.run.log()[-3000:])
        return self.failures


def main():
    if len(sys.argv) != 4:
        st.fail(__doc__)
    binary, sample, safetycrc = sys.argv[1:4]
    only = os.environ.get("VK_MOTION_FAULTS_ONLY", "")
    failures = []

    # "plain" (the sample set-up) runs as two parts, each on a controller of
    # its own: the stop and pause events, then the stops from fast motion
    # and the tool speed cases.
    if only in ("", "plain", "events"):
        case = Case(binary, sample, None, "vk_motion_faults_e2e_")
        for name, body, event, delay in STOP_CASES:
            case.program("%s, %s program" % (name, event), body, event=(event, delay), joints_only=True)
        failures += case.finish()

    if only in ("", "plain", "stops"):
        case = Case(binary, sample, None, "vk_motion_faults_stops_e2e_")
        for name, body, replacement, *stops in STOP_STEP_CASES:
            case.program(name, body, replacement=replacement, stops=bool(stops and stops[0]), joints_only=True)
        for name, body in TOOL_SPEED_CASES:
            case.program("tool speed in the normal set: %s" % name, body)
        failures += case.finish()

    if only in ("", "zones"):
        case = Case(binary, sample, prop.zones_conf(sample, safetycrc), "vk_motion_faults_zones_e2e_")
        # The base turned slowly past the trigger plane into the reduced set,
        # then home at the home program's speeds: the reduced set's tool
        # speed limit holds until the arm leaves it.
        case.program("base turn into the reduced set",
                     "  movej([h[0] + 3.0, h[1], h[2], h[3], h[4], h[5]], a=3, v=0.5)\n")
        case.home_checked("home from the reduced set")
        case.program("joint move in the reduced set",
                     "  movej([h[0] + 3.0, h[1], h[2], h[3], h[4], h[5]], a=3, v=0.5)\n"
                     "  movej([h[0] + 3.0, h[1] + 0.6, h[2] - 0.9, h[3] + 0.5, h[4], h[5]], a=3, v=2)\n")
        # The shoulder lowered into the floor plane, replaced while it moves
        # by a fast joint move: once the arm stands, its speeds are zero.
        case.program("floor plane stop, replaced by a joint move",
                     "  movej([h[0], h[1] - 0.9, h[2], h[3], h[4], h[5]], a=40, v=0.518)\n",
                     replacement=("  movej([h[0] + 0.825464, h[1], h[2], h[3], h[4], h[5] + 0.416483], "
                                  "a=33.5292, v=3.2477)\n", 0.27), stops=True, joints_only=True)
        # A servol stream whose calls straddle the cycles once the scale has
        # dipped (the slider lowered while it runs): each call's last short
        # step corrects only for its share of the cycle.
        case.program("servol stream under the slider", SERVOL_STREAM, event=("slider 0.5830", 0.333),
                     joints_only=True)
        case.send("set speed 1.0\n")
        failures += case.finish()

    if failures:
        print("FAIL:\n  " + "\n  ".join(failures))
        raise SystemExit(1)
    print("motion faults: all cases passed")


if __name__ == "__main__":
    main()
