#!/usr/bin/env python3
"""Programs that move the arm in ways that have gone wrong before, in the
whole controller.

Each case starts `VkControl -r` on a copy of the sample configuration (run it
in a network namespace of its own: the client ports are fixed), waits for the
arm to run, sends the case's program on the secondary port, drives the
program as a user would (pause and resume on given conditions) and records
the 500 Hz real-time stream. The stream from the program's start on is
checked with the shared exact checker (motion_stream): no protective stop,
no jump or double advance, no speed step above a_max * T plus the jerk term,
no speed above the enforced limit, and over every 50 ms window the
positions advance by the integral of the speeds (window_drift); the log has
no protective stop; the
program ends (Stopped) with the arm at rest, at the case's target where it
has one. A case whose program is refused with a script error names the
error it expects; the arm still comes to rest without a jump.

Every program starts at the simulated arm's start ("home").

Cases:
- speedj_then_movep_behind, servoj_then_movec_behind, speedj_then_movec_behind:
  movep or movec started while the arm moves, without a blend, towards a
  target behind the motion: the 1 mm blend cannot make that turn within the
  joint limits, so movep refuses to reverse (its script error) and the arm
  brakes, and movec first brings the arm to rest and then runs its arc to
  its end point;
- movep_chain, paused_movep_chain: a blended movep chain, run through and
  paused once joint 0 runs above 0.15 rad/s and resumed a second later; it
  ends at its last target;
- paused_blend_rest: a blended movej followed by a sleep, paused while the
  blend's rest is played and resumed; it ends at the movej's target;
- servoc_then_sleep, servoc_blend_then_sleep, two_servocs_then_sleep,
  movec_blend_then_sleep, movec_blend_at_the_end, movec_sleep_movel_chain:
  the last cycle of a servoc or a blended movec before a sleep or the
  program's end; the blended movec ends at its end point;
- speedl_ends_inside_a_cycle, servol_stream_inside_cycles: a speedl whose t
  ends inside a cycle, and a servol stream whose calls split cycles, each
  followed by a sleep: the last cycle's step agrees with its speed;
- movej_into_movep_q, movej_into_movep_s, movec_into_movep_r: blended movej
  (or movec) into movep chains;
- STOP_AND_REST_CASES (one group): blended movej at the program's end (to its
  target), stops during a slow stopl and during a blend's rest, speedj and
  speedl started while a blend's rest plays, a blended movej, a 1.6 ms sleep
  and a speedj, a pause during a speedl at the program's end.
- short_fast_movec_blend_at_the_end: a blended movec at the program's end
  whose blend radius is far shorter than its braking way ends at its end
  point.
- movep_chain_then_turning_speedl, optimovej_blend_then_turning_speedl,
  speedj_then_turning_speedl: a speedl that turns the tool about another
  axis than the motion before it left it turning about.
- movep_large_turn_short_path: a movep from rest turning the tool far on a
  short path, slow.

Without CASE arguments every case runs but those of NOT_BY_DEFAULT, which
still break the bounds for a reason outside the moves (named there); name
one to run it.

usage: motion_cases_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR [CASE...]
"""
import os
import re
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import motion_stream as ms  # noqa: E402
from client_end_to_end import fail, SECONDARY  # noqa: E402
from controller_process import Controller, unhealthy_lines  # noqa: E402

STOPPED, RUNNING, PAUSING, PAUSED = 1, 2, 3, 4
ROBOT_RUNNING = 7
UNHEALTHY = re.compile(r"Protective stop|protective stop|PROTECTIVE_STOP|Path sanity|SanityErrorArgument|"
                       r"Runtime error|Assert failed|FATAL|Runtime is too much behind|C204A|C171A10|C152A0")

HOME = [-1.6007, -1.7271, -2.2030, -0.8080, 1.5951, -0.0310]


def plus(q, d):
    return [a + b for a, b in zip(q, d)]


def fmt(q):
    return "[" + ", ".join("%.6f" % v for v in q) + "]"


P1 = plus(HOME, [0.06, 0.03, -0.04, 0.02, -0.02, 0.03])
P2 = plus(P1, [0.07, 0.02, -0.03, 0.02, -0.02, 0.03])
P3 = plus(P2, [0.06, 0.03, -0.04, 0.01, -0.02, 0.03])
A = plus(HOME, [0.35, 0.20, -0.25, 0.15, -0.20, 0.40])

# The servo streams and the circular moves turn about home: a via point and
# an end point that movec reaches from home.
VIA = [-1.532219, -1.710896, -2.253905, -0.791307, 1.629333, -0.007989]
END = [-1.463738, -1.663246, -2.251915, -0.774614, 1.663566, 0.015022]


def servoc_stream(r, count=1):
    """`count` servocs towards tool poses 5 cm and 10 cm along x from home."""
    lines = ["  p = get_target_tcp_pose()\n"]
    for k in range(count):
        lines.append("  p[0] = p[0] + 0.05\n")
        lines.append("  servoc(p, a=1.2, v=0.25, r=%g)\n" % r)
    return "".join(lines)


def program(name, body):
    return "def %s():\n%send\n" % (name, body)


# name: (program, actions, target joint positions or None, expected error
# text or None). An action is (condition on a sample, command sent once it
# holds, then the next action).
CASES = {
    "speedj_then_movep_behind": (program("c", """  speedj([0.5, 0, 0, 0, 0, 0], a=2.0, t=0.2011)
  movep(%s, a=1.2, v=0.25)
""" % fmt(HOME)), [], None, "MoveP cannot maintain speed when reversing direction"),
    "speedj_then_movec_behind": (program("c", """  speedj([0.5, 0, 0, 0, 0, 0], a=2.0, t=0.2011)
  movec(%s, %s, a=1.2, v=0.25)
""" % (fmt(plus(HOME, [0.02, 0, 0, 0, 0, 0])), fmt(HOME))), [], HOME, None),
    "servoj_then_movec_behind": (program("c", """  q = get_target_joint_positions()
  i = 0
  while i < 60:
    q[0] = q[0] + 0.5 * 0.002
    servoj(q, t=0.002)
    i = i + 1
  end
  movec(%s, %s, a=1.2, v=0.25)
""" % (fmt(plus(HOME, [0.005, 0, 0, 0, 0, 0])), fmt(HOME))), [], HOME, None),
    "paused_movep_chain": (program("c", """  movep(%s, a=1.2, v=0.2, r=0.008)
  movep(%s, a=1.2, v=0.2, r=0.008)
  movep(%s, a=1.2, v=0.2)
""" % (fmt(P1), fmt(P2), fmt(P3))),
        [(lambda s: s.runtime_state == RUNNING and abs(s.qd[0]) > 0.15, "pause program", 0.0),
         (lambda s: s.runtime_state == PAUSED, "resume program", 1.0)], P3, None),
    "movep_chain": (program("c", """  movep(%s, a=1.2, v=0.2, r=0.008)
  movep(%s, a=1.2, v=0.2, r=0.008)
  movep(%s, a=1.2, v=0.2)
""" % (fmt(P1), fmt(P2), fmt(P3))), [], P3, None),
    "paused_blend_rest": (program("c", """  movej(%s, a=1.4, v=1.05, r=0.05)
  sleep(1.5)
""" % fmt(A)),
        [(lambda s: s.runtime_state == RUNNING and s.speed_scaling > 0.99 and 0.2 < abs(s.qd[5]) < 0.3
          and abs(s.q[5] - A[5]) < 0.05, "pause program", 0.0),
         (lambda s: s.runtime_state == PAUSED, "resume program", 1.0)], A, None),
    "servoc_then_sleep": (program("c", servoc_stream(0.0) + "  sleep(1.0)\n"), [], None, None),
    "servoc_blend_then_sleep": (program("c", servoc_stream(0.01) + "  sleep(1.0)\n"), [], None, None),
    "two_servocs_then_sleep": (program("c", servoc_stream(0.01, 2) + "  sleep(1.0)\n"), [], None, None),
    "movec_blend_then_sleep": (program("c", """  movec(%s, %s, a=1.2, v=0.25, r=0.01)
  sleep(1.0)
""" % (fmt(VIA), fmt(END))), [], END, None),
    "movec_blend_at_the_end": (program("c", """  movec(%s, %s, a=1.2, v=0.25, r=0.01)
""" % (fmt(VIA), fmt(END))), [], END, None),
    "movec_sleep_movel_chain": (program("p", """  movec([-1.532219, -1.710896, -2.253905, -0.791307, 1.629333, -0.007989], [-1.463738, -1.663246, -2.251915, -0.774614, 1.663566, 0.015022], a=0.8580, v=0.1690, r=0.0056)
  sleep(0.225)
  movel([-1.359041, -1.701762, -2.191530, -0.703689, 1.691939, 0.121905], a=1.0710, v=0.0940, r=0.0145)
  movel([-1.381015, -1.569254, -2.125651, -0.619008, 1.690447, 0.089987], a=1.3450, v=0.1860, r=0.0076)
  movej([-1.576526, -2.054779, -2.398853, -1.127163, 1.879389, -0.530536], a=2.9450, v=1.4660)
"""), [], [-1.576526, -2.054779, -2.398853, -1.127163, 1.879389, -0.530536], None),
    "speedl_ends_inside_a_cycle": (program("c", """  speedl([0.05, 0, 0, 0, 0, 0], a=0.5, t=0.3011)
  sleep(0.5)
"""), [], None, None),
    "servol_stream_inside_cycles": (program("c", """  speedj([0.3, 0, 0, 0, 0, 0], a=2.0, t=0.2011)
  p = get_target_tcp_pose()
  i = 0
  while i < 60:
    p[1] = p[1] + 0.0002
    servol(p, 0.002)
    i = i + 1
  end
  sleep(0.5)
"""), [], None, None),
    "movej_into_movep_q": (program("q", """  movej([-1.333200, -1.474839, -2.118630, -0.928440, 1.312600, 0.218624], a=1.1350, v=1.3160, r=0.0372)
  movep([-1.363692, -1.469798, -2.147933, -0.972546, 1.325513, 0.161473], a=0.9600, v=0.0530, r=0.0045)
  movep([-1.412982, -1.476904, -2.172308, -1.026352, 1.335132, 0.103529], a=0.9600, v=0.0530)
  movej([-1.932146, -1.604646, -2.032250, -0.555997, 1.318813, 0.100600], a=2.0340, v=0.5900)
  movel([-1.822131, -1.655753, -2.115554, -0.416860, 1.380820, 0.203738], a=0.5310, v=0.2750)
"""), [], [-1.822131, -1.655753, -2.115554, -0.416860, 1.380820, 0.203738], None),
    "movej_into_movep_s": (program("s", """  movej([-1.325454, -2.090152, -2.563133, -0.821750, 1.034713, 0.224263], a=1.1450, v=0.4790, r=0.0345)
  movep([-1.311575, -2.078502, -2.597951, -0.849848, 1.008493, 0.194443], a=1.0570, v=0.1350, r=0.0034)
  movep([-1.288105, -2.071432, -2.633357, -0.889897, 0.977559, 0.142029], a=1.0570, v=0.1350, r=0.0049)
  movep([-1.264005, -2.066309, -2.684598, -0.937263, 0.953048, 0.105211], a=1.0570, v=0.1350)
"""), [], [-1.264005, -2.066309, -2.684598, -0.937263, 0.953048, 0.105211], None),
    "movec_into_movep_r": (program("r", """  movec([-1.576299, -1.786007, -2.116070, -0.860424, 1.630961, -0.104964], [-1.551897, -1.787981, -2.085844, -0.912847, 1.666822, -0.178928], a=1.0430, v=0.1520, r=0.0096)
  movec([-1.607536, -1.742290, -2.108389, -0.878937, 1.703658, -0.133171], [-1.663175, -1.640348, -2.167235, -0.845028, 1.740493, -0.087414], a=1.1800, v=0.1140, r=0.0033)
  movep([-1.640753, -1.658052, -2.203868, -0.793737, 1.761002, -0.144952], a=0.6010, v=0.1650, r=0.0073)
  movep([-1.614858, -1.671059, -2.245945, -0.736311, 1.770261, -0.198811], a=0.6010, v=0.1650, r=0.0077)
  movep([-1.596400, -1.694379, -2.294795, -0.686590, 1.780423, -0.264182], a=0.6010, v=0.1650)
  movel([-1.640440, -1.772203, -2.317870, -0.823551, 1.680629, -0.374951], a=1.2280, v=0.2850)
"""), [], [-1.640440, -1.772203, -2.317870, -0.823551, 1.680629, -0.374951], None),
}


# ---- Stops, blend rests and speed moves started between moves ----
# A finished program's last blended move plays its rest to the target; a
# stop during a slow stopl, or during a blended move's rest, brakes it with
# the stop's time scale; speed moves started while a rest plays (after a
# sleep that ends inside a cycle) go on from where the arm is; a pause
# during a speedl at the program's end waits for the arm before Stopped.
B = plus(HOME, [0.30, 0.10, -0.10, 0.10, -0.10, 0.20])
STOP_AND_REST_CASES = {
    "blended_movej_at_the_end": (program("c", """  movej(%s, a=1.4, v=1.05, r=0.05)
""" % fmt(B)), [], B, None),
    "blended_movej_sleep_movej_at_the_end": (program("c", """  movej(%s, a=1.4, v=1.05, r=0.05)
  sleep(0.1)
  movej(%s, a=1.4, v=1.05, r=0.02)
""" % (fmt(B), fmt(HOME))), [], HOME, None),
    "stop_during_a_slow_stopl": (program("c", """  speedl([0.15, 0, 0, 0, 0, 0], a=0.6, t=0.3)
  stopl(0.3)
"""), [(lambda s: s.runtime_state == RUNNING and s.timestamp > 0.0 and abs(s.qd[0]) > 0.05, "stop program", 0.35)],
        None, None),
    "stop_during_a_blend_rest_at_the_end": (program("c", """  movej(%s, a=1.4, v=1.05, r=0.05)
""" % fmt(B)),
        [(lambda s: s.runtime_state == RUNNING and abs(s.qd[0]) > 0.05 and abs(s.q[0] - B[0]) < 0.06,
          "stop program", 0.0)], None, None),
    "speedj_while_a_blend_rest_plays": (program("c", """  movej(%s, a=1.4, v=1.05, r=0.05)
  sleep(0.0411)
  speedj([0, 0, 0, 0.7, 0, 0], a=5.0, t=0.3)
  stopj(5)
""" % fmt(B)), [], None, None),
    "speedl_while_a_blend_rest_plays": (program("c", """  movej(%s, a=1.4, v=1.05, r=0.05)
  sleep(0.0277)
  speedl([0, -0.15, 0, 0, 0, 0], a=1.0, t=0.15)
  stopl(1.0)
""" % fmt(B)), [], None, None),
    "blended_movej_short_sleep_speedj": (program("c", """  movej(%s, a=1.4, v=1.05, r=0.02)
  sleep(0.0016)
  speedj([0.5, 0, 0, 0, 0, 0], a=6.0, t=0.2)
  stopj(5)
""" % fmt(B)), [], None, None),
    "pause_during_a_speedl_at_the_end": (program("c", """  speedl([0, 0.15, 0, 0, 0, 0], a=1.2, t=0.24)
"""), [(lambda s: s.runtime_state == RUNNING and abs(s.qd[2]) > 0.05, "pause program", 0.17)], None, None),
}
CASES.update(STOP_AND_REST_CASES)

# Starts from the state another motion leaves (programs the random cycle
# test found breaking the bounds): each begins with a joint move to a fixed
# pose near home and then moves relative to where that leaves the tool.
# - movel_blend_then_servocs, movej_blend_then_servocs: servoc taking over
#   the speed of a linear or joint move that ended on its blend radius;
# - servoc_blend_into_turn: a servoc taking over a blended servoc with a
#   turn (the line a little off the motion, a profile that ends inside its
#   ramp);
# - servol_then_movec_and_movep: movec after a servol stream, then movep;
# - movep_tight_corner: a movep taking over a blended movep at a corner the
#   joints cannot turn at speed: the arm first rests, then the move runs;
# - movep_reversing_in_chain: a movep chain whose second segment turns back:
#   refused as reversing, the first move's rest still played;
# - movec_blend_then_split_servoj: a servoj stream whose calls split
#   cycles, after a blended movec.
CASES.update({
    "movel_blend_then_servocs": (program("c", """  movej([-1.56880824, -1.71437758, -2.21048828, -0.821681885, 1.56516748, -0.0680713235], a=10.324, v=1.81509)
  p = get_target_tcp_pose()
  p[0] = p[0] + -0.00343847
  movel(p, a=1.99633, v=0.082945, r=0.027665)
  p = get_target_tcp_pose()
  p[2] = p[2] + -0.0725146
  servoc(p, a=2.99418, v=0.21348, r=0)
  p[2] = p[2] + 0.00147881
  servoc(p, a=1.52764, v=0.0576962, r=0.000669)
  p[2] = p[2] + 0.0528798
  p[0] = p[0] + 0.0151034
  servoc(p, a=2.36463, v=0.410041, r=0)
"""), [], None, None),
    "servoc_blend_into_turn": (program("c", """  movej([-1.62253197, -1.77205004, -2.18919393, -0.7986739, 1.54683696, -0.054925168], a=3.89483, v=3.94995)
  p = get_target_tcp_pose()
  p[0] = p[0] + 0.0326002
  servoc(p, a=1.26084, v=0.324587, r=0)
  p[2] = p[2] + 0.0239541
  p[0] = p[0] + -0.0160773
  servoc(p, a=2.53627, v=0.330498, r=0.004642)
  p[2] = p[2] + -0.0832697
  servoc(p, a=1.61656, v=0.176262, r=0)
"""), [], None, None),
    "movej_blend_then_servocs": (program("c", """  movej([-1.55343541, -1.70662111, -2.2077009, -0.78142001, 1.58030351, -0.0575561274], a=5.0994, v=4.52314)
  q = get_target_joint_positions()
  q[3] = q[3] + -0.381708
  movej(q, a=19.0582, v=1.81447, r=0.019312)
  p = get_target_tcp_pose()
  p[1] = p[1] + 0.0289789
  p[2] = p[2] + 0.00217246
  servoc(p, a=2.9604, v=0.35558, r=0.002734)
  p[1] = p[1] + 0.00712305
  p[2] = p[2] + 0.00111728
  servoc(p, a=0.597518, v=0.0726285, r=0)
"""), [], None, None),
    "servol_then_movec_and_movep": (program("c", """  movej([-1.61462529, -1.75932643, -2.16585603, -0.789678372, 1.63992981, -0.0384477165], a=8.31828, v=6.1298)
  p = get_target_tcp_pose()
  i = 0
  while i < 85:
    p[1] = p[1] + -0.000222757
    servol(p, 0.002)
    i = i + 1
  end
  p = get_target_tcp_pose()
  via = p
  via[0] = via[0] + 0.00132623
  p = via
  p[0] = p[0] + -0.00142658
  movec(via, p, a=1.98748, v=0.421958, r=0)
  p = get_target_tcp_pose()
  p[0] = p[0] + -0.0146623
  movep(p, a=0.729092, v=0.469281, r=0.008537)
  p[1] = p[1] + 0.0520731
  movep(p, a=0.729092, v=0.469281, r=0)
"""), [], None, None),
    "movep_tight_corner": (program("c", """  movej([-1.55922135, -1.687758, -2.2152759, -0.83838848, 1.57165586, -0.0424102163], a=12.3393, v=1.62593)
  p = get_target_tcp_pose()
  p[1] = p[1] + -0.121167
  p[2] = p[2] + -0.0030215
  movep(p, a=2.68998, v=0.485341, r=0.009084)
  p[1] = p[1] + 0.0940984
  p[2] = p[2] + -0.00653651
  movep(p, a=2.68998, v=0.485341, r=0)
"""), [], None, None),
    "movep_reversing_in_chain": (program("c", """  movej([-1.59362044, -1.67919082, -2.19351526, -0.791164513, 1.56450455, -0.072255298], a=18.3156, v=1.82921)
  sync()
  stopj(17.5698)
  p = get_target_tcp_pose()
  p[1] = p[1] + -0.00260302
  movep(p, a=2.69806, v=0.405812, r=0.000970)
  p[1] = p[1] + 0.0606837
  movep(p, a=2.69806, v=0.405812, r=0)
"""), [], None, "MoveP cannot maintain speed when reversing direction"),
    "movec_blend_then_split_servoj": (program("c", """  movej([-1.56787747, -1.68567382, -2.250572, -0.798733998, 1.63044211, -0.0279965693], a=6.7108, v=2.71645)
  p = get_target_tcp_pose()
  via = p
  via[0] = via[0] + 0.00189023
  p = via
  p[1] = p[1] + -0.117924
  p[2] = p[2] + -0.0281392
  movec(via, p, a=2.72862, v=0.474546, r=0.002736)
  q = get_target_joint_positions()
  i = 0
  while i < 15:
    q[1] = q[1] + -0.000709544
    servoj(q, t=0.003)
    i = i + 1
  end
"""), [], None, None),
})

# ---- A tool-space stop near a singular pose ----
# - stopl_speeding_up_a_wrist: a stopl after a speedl that followed a fast
#   servoj stream of the wrist: the stop's straight tool path asks ever
#   faster wrist speeds as the tool slows; the stop goes over to joint space
#   and every joint stays within its speed limit.
CASES.update({
    "stopl_speeding_up_a_wrist": (program("c", """  movej([-1.62361489, -1.75288447, -2.22284723, -0.826819516, 1.56689783, 0.014788925], a=17.0055, v=0.675927)
  q = get_target_joint_positions()
  i = 0
  while i < 36:
    q[4] = q[4] + -0.0201638
    servoj(q, t=0.011)
    i = i + 1
  end
  speedl([0, 0, 0.170971332, 0, 0, 0], a=1.86208, t=0.402259)
  stopl(0.265951)
"""), [], None, None),
})

# ---- A short, fast blended movec at the program's end ----
# - short_fast_movec_blend_at_the_end: a movec of 2.3 cm at 0.24 m/s whose
#   blend radius (0.4 mm) is far shorter than its braking way: the rest
#   brakes along the speeds the arm has and stands past the end point; it
#   never passes a point and comes back (every cycle checked to rest).
CASES.update({
    "short_fast_movec_blend_at_the_end": (program("c", """  q = [-1.6083652, -1.72260384, -2.24514178, -0.829917175, 1.54882786, -0.00559286244]
  movej(q, a=10.9931, v=4.87117)
  q = get_target_joint_positions()
  q[4] = q[4] + 0.048398
  movej(q, a=23.1593, v=4.01796, r=0.011141)
  q = get_target_joint_positions()
  q[3] = q[3] + -0.021508
  movej(q, a=17.0223, v=0.486914, r=0)
  p = get_target_tcp_pose()
  via = p
  via[1] = via[1] + -0.00571685
  p = via
  p[2] = p[2] + 0.0219635
  movec(via, p, a=1.31285, v=0.459481, r=0.000395)
"""), [], None, None),
})

# ---- A rotating speedl started from motion ----
# The tool turns, cycle after cycle, at the angular speed the joints' speeds
# give it, also while that speed changes its axis: positions that drifted
# from their speeds for as long as the speedl ran (up to 27 % on joint 5
# after the movep chain) showed over 50 ms windows.
# - movep_chain_then_turning_speedl: a blended movep chain, then a speedl
#   turning about another axis than the tool turns at the chain's end, and
#   stopl;
# - optimovej_blend_then_turning_speedl, speedj_then_turning_speedl: the
#   same speedl after a blended optimovej and after a speedj.
TURNING_SPEEDL = """  speedl([0.103, 0.027, -0.019, -0.181, -0.265, 0.288], a=2.163, t=0.6902, aRot=1.206)
  stopl(3.721)
"""
CASES.update({
    "movep_chain_then_turning_speedl": (program("c", """  movep([-1.651090, -1.705365, -2.156212, -0.820499, 1.559767, -0.068304], a=1.171, v=0.299, r=0.0093)
  movep([-1.709323, -1.685045, -2.090385, -0.839225, 1.519604, -0.112731], a=1.171, v=0.299, r=0.0075)
  movep([-1.750065, -1.659407, -2.050578, -0.855201, 1.474510, -0.150197], a=1.171, v=0.299, r=0.0075)
""" + TURNING_SPEEDL), [], None, None),
    "optimovej_blend_then_turning_speedl": (program("c", """  optimovej(%s, a=0.4, v=0.4, r=0.05)
""" % fmt(plus(HOME, [0.2, 0.1, -0.1, 0.1, -0.1, 0.1])) + TURNING_SPEEDL), [], None, None),
    "speedj_then_turning_speedl": (program("c", """  speedj([0.3, -0.5, 0.2, 0.1, -0.4, 0.3], a=2, t=0.5)
""" + TURNING_SPEEDL), [], None, None),
})

# ---- A large turn of the tool on a short movep from rest ----
# - movep_large_turn_short_path: 3 cm straight ahead at 0.02 m/s turning
#   the tool 1.5 rad about its z axis: the turn's stop at the end of the
#   path (within the path's own 17 ms deceleration) asked the wrist for
#   72 rad/s^2; the move is slowed until it fits.
CASES.update({
    "movep_large_turn_short_path": (program("c", """  p = get_target_tcp_pose()
  t = pose_trans(p, p[0, 0, 0, 0, 0, 1.5])
  t[0] = p[0] + 0.03
  t[1] = p[1]
  t[2] = p[2]
  movep(t, a=1.2, v=0.02)
"""), [], None, None),
})

# Tool moves reach their target's position to a micrometre but its
# orientation only to within 0.3 mrad (the turn is integrated in joint
# space): their joints end within this of the target's.
TOOL_TARGET_TOLERANCE = 5e-4
TARGET_TOLERANCE = {"speedj_then_movec_behind": TOOL_TARGET_TOLERANCE,
                    "servoj_then_movec_behind": TOOL_TARGET_TOLERANCE, "movec_blend_then_sleep": TOOL_TARGET_TOLERANCE, "movec_blend_at_the_end": TOOL_TARGET_TOLERANCE,
                    "movep_chain": TOOL_TARGET_TOLERANCE, "paused_movep_chain": TOOL_TARGET_TOLERANCE,
                    "movej_into_movep_s": TOOL_TARGET_TOLERANCE,
                    "short_fast_movec_blend_at_the_end": TOOL_TARGET_TOLERANCE}


# Cases left out of the default run, and why.
NOT_BY_DEFAULT = {}


def wait_running(rec):
    """The first sample 0.2 s after the arm reports running (None if never)."""
    down = rec.wait(lambda s: s.robot_mode != ROBOT_RUNNING, 60, since=0)
    up = down and rec.wait(lambda s: s.robot_mode == ROBOT_RUNNING, 60, since=None)
    if up is None:
        up = rec.wait(lambda s: s.robot_mode == ROBOT_RUNNING, 60, since=0)
    return up and rec.wait(lambda s: s.timestamp > up.timestamp + 0.2, 10)


def run_case(binary, sample, name):
    text, actions, target, expected_error = CASES[name]
    controller = Controller(binary, sample, "vk_motion_cases_e2e_")
    problems = []
    try:
        rec = ms.Recorder().start()
        up = wait_running(rec)
        if up is None:
            fail("%s: the arm never ran (%s)" % (name, rec.error))
        client = socket.create_connection(("127.0.0.1", SECONDARY), timeout=10)
        since = rec.count()
        client.sendall(text.encode())
        started = rec.wait(lambda s: s.runtime_state == RUNNING, 30, since=since)
        if started is None:
            fail("%s: the program never ran" % name)
        at = rec.count()
        for condition, command, delay in actions:
            hit = rec.wait(condition, 30, since=at)
            if hit is None:
                problems.append("%s: never saw the condition for %r" % (name, command))
                break
            if delay > 0:
                rec.wait(lambda s: s.timestamp >= hit.timestamp + delay, 10)
            client.sendall((command + "\n").encode())
            at = rec.count()
        ended = rec.wait(lambda s: s.runtime_state == STOPPED, 60, since=at)
        if ended is None:
            problems.append("%s: the program never reached Stopped" % name)
        else:
            rec.wait(lambda s: s.timestamp > ended.timestamp + 0.5, 10)
        samples = rec.stop()
        client.close()
    finally:
        status = controller.stop()
    log = controller.log()
    if status != 0:
        print(log[-4000:])
        fail("%s: the controller exited with %s on SIGTERM" % (name, status))
    bad = [line for line in unhealthy_lines(log, UNHEALTHY)
           if expected_error is None or expected_error not in line]
    if bad:
        problems.append("unhealthy lines in the log:\n    " + "\n    ".join(bad[:12]))
    if expected_error is not None and expected_error not in log:
        problems.append("the log never says %r" % expected_error)
    first = next(i for i, s in enumerate(samples) if s.runtime_state == RUNNING and s.timestamp >= started.timestamp)
    moving = samples[first:]
    problems += ms.check_motion(moving, ms.joint_limits(controller.conf))
    problems += ms.window_drift(moving, ms.joint_limits(controller.conf))
    problems += ms.check_at_rest(moving, target, TARGET_TOLERANCE.get(name, 1e-6))
    if moving and moving[-1].runtime_state != STOPPED:
        problems.append("program state %d at the end" % moving[-1].runtime_state)
    if problems:
        fail("%s:\n  %s" % (name, "\n  ".join(problems)))
    controller.remove()
    print("%s: %d cycles checked, at rest%s" % (name, len(moving), ", at the target" if target else ""))


def main():
    if len(sys.argv) < 3:
        fail(__doc__)
    binary, sample = sys.argv[1], sys.argv[2]
    names = sys.argv[3:] or [name for name in CASES if name not in NOT_BY_DEFAULT]
    failed = []
    for name in names:
        try:
            run_case(binary, sample, name)
        except SystemExit:
            failed.append(name)
    print("%d passed, %d failed" % (len(names) - len(failed), len(failed)))
    if failed:
        print("failed: %s" % ", ".join(failed))
        sys.exit(1)


if __name__ == "__main__":
    main()
