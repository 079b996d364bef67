#!/usr/bin/env python3
"""movep started from the motion of a speed move, in the whole controller.

Runs `VkControl -r` on the sample configuration (run it in a network
namespace of its own: the client ports are fixed), one controller for all
cases; each case is one program sent on the secondary port (30002) that
first brings the arm back to the start pose and to rest (movej), then
starts a speed move and, while it still runs at speed, a movep to a point
8 cm away at an angle to the tool's motion. The 500 Hz real-time stream
(30003) is decoded and every cycle checked at the exact joint bounds
(motion_stream.check_motion: speed step, position step against the speeds,
joint speed limit).

- After speedl at 0.1 m/s turning the tool at 0.5 rad/s, with the target
  orientation the present one or 0.3 rad further on about the turn's axis:
  targets at 0, 45 and 90 degrees to the motion run to the target; 135 and
  180 degrees are refused with the reversing error.
- After speedj turning the base at 0.5 rad/s (the tool at 0.23 m/s, turning
  with the base): a target straight ahead runs, with either orientation, and
  so do targets at 20, 25 and 30 degrees with the orientation kept: the arc
  of the 1 mm blend needs s^2 tan(theta / 2) / 1 mm of the tool (9 to 14
  m/s^2), which the joints have. From 35 degrees on it needs 16 m/s^2 and
  more, beyond the joints: a target at 35, 45 or 90 degrees (ahead or to the
  side) is taken as a chain of moves takes a corner its joints cannot turn
  at speed (the arm comes to rest within its limits and the move runs from
  there to the target); a target behind the motion (135, 150 and 180
  degrees) is refused with the reversing error.
- After speedl at 0.1 m/s without rotation: the same.
- After speedl at 0.02 m/s: a target 3 cm straight ahead turned 1.5 rad
  about the tool's z axis runs, at 0.25, 0.1 and 0.02 m/s asked: the move
  is slowed until its joints make the turn, and its stop at the end, within
  their limits (refused as reversing, refused by the safety's speed limit,
  and braked at 64 rad/s^2 before).
- After speedl at 0.02 m/s: a target straight back along the motion (180
  degrees) gives the reversing error, not a path-building error.

A run ends with the program Stopped, the arm at rest, no protective stop or
fault in the log; a run to the target ends there (the program checks the
distance itself and makes a miss a runtime error); a refused one brakes
within the joints' limits and names the reversing error.

usage: movep_from_motion_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR [CASE_TEXT]
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import motion_stream as ms  # noqa: E402
import safety_stream as st  # noqa: E402

REVERSING = "MoveP cannot maintain speed when reversing direction"
UNHEALTHY = re.compile(r"Protective stop|rotective stop|Path sanity|FATAL|Runtime is too much behind|"
                       r"Assert failed|Controller Fault|C204")

SPEEDJ = "  speedj([0.5, 0, 0, 0, 0, 0], a=2, t=0.5)\n"
SPEEDL_TURNING = "  speedl([0.1, 0, 0, 0, 0, 0.5], a=1, t=0.5)\n"
SPEEDL = "  speedl([0.1, 0, 0, 0, 0, 0], a=1, t=0.5)\n"
SPEEDL_SLOW = "  speedl([0.02, 0, 0, 0, 0, 0], a=1, t=0.5)\n"

# After the speed move: the target `dist` (8 cm unless given) from the tool
# at `angle` (degrees) to its motion, turned from the motion towards the
# horizontal normal of it; with `turn` the target orientation is the
# present one turned by that much further about the base's z axis, with
# `tool_turn` by that much about the tool's z axis.
MOVEP = """  p = get_target_tcp_pose()
  w = get_target_tcp_speed()
  n = sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2])
  ux = w[0] / n
  uy = w[1] / n
  uz = w[2] / n
  h = sqrt(ux * ux + uy * uy)
  c = cos(%(angle)r / 180 * 3.141592653589793)
  s = sin(%(angle)r / 180 * 3.141592653589793)
  t = pose_trans(pose_trans(p[0, 0, 0, 0, 0, %(turn)r], p), p[0, 0, 0, 0, 0, %(tool_turn)r])
  t[0] = p[0] + %(dist)r * (c * ux - s * uy / h)
  t[1] = p[1] + %(dist)r * (c * uy + s * ux / h)
  t[2] = p[2] + %(dist)r * c * uz
  movep(t, a=1.2, v=%(v)r)
  if point_dist(get_target_tcp_pose(), t) > 0.0001:
    # Off the target: an index out of range makes it a runtime error.
    off_target = [0]
    off_target[3] = 1
  end
"""


def case(name, speed, angle, turn, v, refused, dist=0.08, tool_turn=0.0):
    return name, dict(speed=speed, angle=angle, turn=turn, v=v, refused=refused, dist=dist, tool_turn=tool_turn)


CASES = dict([
    case("speedj_0_kept_orientation", SPEEDJ, 0, 0.0, 0.25, False),
    case("speedj_90_kept_orientation", SPEEDJ, 90, 0.0, 0.25, False),
    case("speedl_turning_0_kept_orientation", SPEEDL_TURNING, 0, 0.0, 0.1, False),
    case("speedl_turning_90_kept_orientation", SPEEDL_TURNING, 90, 0.0, 0.1, False),
    case("speedj_0", SPEEDJ, 0, 0.3, 0.25, False),
    case("speedj_45", SPEEDJ, 45, 0.3, 0.25, False),
    case("speedj_90", SPEEDJ, 90, 0.3, 0.25, False),
    case("speedj_135", SPEEDJ, 135, 0.3, 0.25, True),
    case("speedj_180", SPEEDJ, 180, 0.3, 0.25, True),
    case("speedl_turning_0", SPEEDL_TURNING, 0, 0.3, 0.1, False),
    case("speedl_turning_45", SPEEDL_TURNING, 45, 0.3, 0.1, False),
    case("speedl_turning_90", SPEEDL_TURNING, 90, 0.3, 0.1, False),
    case("speedl_turning_135", SPEEDL_TURNING, 135, 0.3, 0.1, True),
    case("speedl_turning_180", SPEEDL_TURNING, 180, 0.3, 0.1, True),
    case("speedl_0", SPEEDL, 0, 0.0, 0.1, False),
    case("speedl_90", SPEEDL, 90, 0.0, 0.1, False),
    case("speedl_135", SPEEDL, 135, 0.0, 0.1, True),
    case("speedl_180", SPEEDL, 180, 0.0, 0.1, True),
    case("speedl_slow_180", SPEEDL_SLOW, 180, 0.0, 0.02, True),
    # The corner out of speedj that the 1 mm blend's arc makes within the
    # joints' limits, at the speed the tool has.
    case("speedj_20_kept_orientation", SPEEDJ, 20, 0.0, 0.228, False),
    case("speedj_25_kept_orientation", SPEEDJ, 25, 0.0, 0.228, False),
    case("speedj_30_kept_orientation", SPEEDJ, 30, 0.0, 0.228, False),
    # Corners out of speedj that the 1 mm blend's arc cannot make: ahead or
    # to the side the arm comes to rest first and then runs to the target;
    # behind the motion the move is refused as a reversal.
    case("speedj_35_kept_orientation", SPEEDJ, 35, 0.0, 0.228, False),
    case("speedj_45_kept_orientation", SPEEDJ, 45, 0.0, 0.228, False),
    case("speedj_90_kept_orientation_at_its_speed", SPEEDJ, 90, 0.0, 0.228, False),
    case("speedj_150_kept_orientation", SPEEDJ, 150, 0.0, 0.228, True),
    case("speedj_180_kept_orientation", SPEEDJ, 180, 0.0, 0.228, True),
    # Straight ahead out of a slow speedl, 3 cm, turning the tool 1.5 rad
    # about its z axis: the move is slowed until its joints make the turn
    # (and its stop at the end) within their limits.
    case("speedl_slow_0_tool_turn_fast", SPEEDL_SLOW, 0, 0.0, 0.25, False, 0.03, 1.5),
    case("speedl_slow_0_tool_turn_medium", SPEEDL_SLOW, 0, 0.0, 0.1, False, 0.03, 1.5),
    case("speedl_slow_0_tool_turn_slow", SPEEDL_SLOW, 0, 0.0, 0.02, False, 0.03, 1.5),
])


def program(name, c, home):
    return ("def case_%s():\n  movej(%s, a=3, v=1)\n" % (name, home) + c["speed"] +
            MOVEP % dict(c, name=name) + "end\n")


def run_case(run, limits, home, name, c):
    log_before = len(run.log())
    cycles = run.program(program(name, c, home), seconds=30)
    log = run.log()[log_before:]
    problems = ms.check_motion(cycles, limits)
    problems += ms.window_drift(cycles, limits)
    problems += ms.check_at_rest(cycles)
    last = cycles[-1]
    if last.runtime_state != st.PROGRAM_STOPPED:
        problems.append("runtime state %d at the end" % last.runtime_state)
    errors = [line for line in log.splitlines() if "Runtime error" in line]
    if c["refused"]:
        if not any(REVERSING in line for line in errors):
            problems.append("not refused with the reversing error; runtime errors: %s" % errors[:3])
    else:
        if errors:
            problems.append("runtime errors (an index error: the movep ended off its target): %s" % errors[:3])
    bad = [line for line in log.splitlines() if UNHEALTHY.search(line)]
    if bad:
        problems.append("unhealthy lines in the log: %s" % bad[:5])
    if problems:
        print("FAIL: %s:\n  %s" % (name, "\n  ".join(problems[:12])))
        return False
    print("ok: %s (%d cycles)" % (name, len(cycles)))
    return True


def main():
    if len(sys.argv) not in (3, 4):
        st.fail(__doc__)
    binary, sample = sys.argv[1], sys.argv[2]
    only = sys.argv[3] if len(sys.argv) == 4 else ""
    chosen = [n for n in CASES if only in n]
    if not chosen:
        st.fail("no case chosen by %r" % only)
    limits = ms.joint_limits(sample)
    run = st.Run(binary, sample, prefix="vk_movep_motion_e2e_")
    failed = 0
    try:
        home = "[%s]" % ", ".join("%.9f" % q for q in run.recorder.cycles[-1].q)
        for name in chosen:
            if not run_case(run, limits, home, name, CASES[name]):
                failed += 1
    finally:
        status = run.finish()
    if status != 0:
        st.fail("the controller exited with %s on SIGTERM" % status)
    print("%d cases, %d failed" % (len(chosen), failed))
    if failed:
        print(run.log()[-3000:])
        raise SystemExit(1)
    run.remove()


if __name__ == "__main__":
    main()
