#!/usr/bin/env python3
"""The arm's moves with an axis group, beside the external-axes process.

Runs `VkControl -r -s FILE --save-eab-config LAYOUT` (through run_in_netns.sh:
fixed client ports, and a /dev/shm of its own for the bus segment and its
synchronisation object), and, once the controller has saved its bus layout,
the external-axes stand-in (external-axes-peer) on that layout, its axes
not live (so the program sets where they are). The program defines a group
of two axes and moves arm and group with movel, movep, movec and servoj
with the group; after each move its asserts check the arm's target pose or
joints (within 0.1 mm) and the group's target positions. Passes when the program runs to
its end without a failed assert, runtime error, fault or protective stop,
the peer has served the controller's bus, and the target positions the
peer last read from the bus are the group's final positions; and when the
same program with one wrong expectation fails.

usage: axis_group_moves_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR PEER
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from program_run import Run, failures_in, ENDED  # noqa: E402

PROGRAM = """def moves():
  axis_group_add("g", p[0, 0, 0.5, 0, 0, 0])
  axis_group_add_axis("g", "a", "g", p[0, 0, 0, 0, 0, 0], 1, 1, 2)
  axis_group_add_axis("g", "b", "a", p[0.1, 0, 0, 0, 0, 0], 0, 1, 2, [-3, 3])
  axis_group_set_target_positions("g", [0, 0])
  axis_group_await_positions("g", 0)
  x = get_target_tcp_pose()
  x1 = pose_add(x, p[0.04, 0, 0, 0, 0, 0])
  movel_with_axis_group(x1, a=1.2, v=0.1, name="g", axis_target=[0.05, 0.02])
  assert(point_dist(get_target_tcp_pose(), x1) < 1e-4)
  g = axis_group_get_target_positions("g")
  assert(norm(g[0] - 0.05) < 1e-4)
  assert(norm(g[1] - 0.02) < 1e-4)
  x2 = pose_add(x, p[0.04, 0.04, 0, 0, 0, 0])
  movep_with_axis_group(x2, a=1.2, v=0.1, r=0, name="g", axis_target=[0.08, -0.02])
  assert(point_dist(get_target_tcp_pose(), x2) < 1e-4)
  g = axis_group_get_target_positions("g")
  assert(norm(g[0] - 0.08) < 1e-4)
  assert(norm(g[1] + 0.02) < 1e-4)
  via = pose_add(x, p[0.02, 0.06, 0, 0, 0, 0])
  x3 = pose_add(x, p[0, 0.04, 0, 0, 0, 0])
  movec_with_axis_group(via, x3, a=1.2, v=0.1, r=0, mode=0, name="g", axis_target=[0.03, 0])
  assert(point_dist(get_target_tcp_pose(), x3) < 1e-4)
  g = axis_group_get_target_positions("g")
  assert(norm(g[0] - 0.03) < 1e-4)
  assert(norm(g[1]) < 1e-4)
  q = get_target_joint_positions()
  q[0] = q[0] + 0.01
  i = 0
  while i < 250:
    servoj_with_axis_group(q, t=0.002, lookahead_time=0.1, gain=300, group_name="g", axes_q=[0.04, 0.01], axes_lookahead_time=0.1, axes_gain=300)
    i = i + 1
  end
  qe = get_target_joint_positions()
  assert(norm(qe[0] - q[0]) < 1e-3)
  g = axis_group_get_target_positions("g")
  assert(norm(g[0] - %(a)s) < 1e-3)
  assert(norm(g[1] - 0.01) < 1e-3)
  axis_group_await_positions("g", 0)
end
"""


def run(binary, sample, peer, a):
    layout_dir = None
    r = None
    peer_process = None
    try:
        layout_dir = tempfile.mkdtemp(prefix="vk_eab_layout_")
        layout = os.path.join(layout_dir, "layout.xml")
        r = Run(binary, sample, PROGRAM % {"a": a}, ["--save-eab-config", layout])
        deadline = time.monotonic() + 30
        while not os.path.exists(layout) and time.monotonic() < deadline:
            time.sleep(0.02)
        if not os.path.exists(layout):
            print(r.log()[-4000:])
            sys.exit("FAILED: the controller saved no bus layout")
        peer_process = subprocess.Popen([peer, "--layout", layout], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)

        def ask(command):
            peer_process.stdin.write(command + "\n")
            peer_process.stdin.flush()
            return peer_process.stdout.readline().strip()

        attached = peer_process.stdout.readline().strip()
        stalled = ask("stall")
        r.wait_for_end(90)
        served = ask("served")
        outputs = ask("outputs")
        ask("quit")
        peer_process.wait(timeout=30)
        r.stop()
        return r.log(), attached, stalled, served, outputs
    finally:
        if peer_process is not None and peer_process.poll() is None:
            peer_process.kill()
            peer_process.wait()
        if r is not None:
            if r.process.poll() is None:
                r.stop()
            r.remove()
        if layout_dir is not None:
            shutil.rmtree(layout_dir, ignore_errors=True)


def targets_of(outputs):
    for field in outputs.split():
        if field.startswith("targets="):
            return [float(v) for v in field[len("targets="):].split(",")]
    return None


def main():
    binary, sample, peer = sys.argv[1:4]
    log, attached, stalled, served, outputs = run(binary, sample, peer, "0.04")
    bad = failures_in(log)
    if bad or ENDED not in log:
        print(log[-6000:])
        sys.exit("FAILED: %s" % (bad[0] if bad else "the program did not run to its end"))
    if not attached.startswith("ok attached") or stalled != "ok":
        sys.exit("FAILED: the peer said %r, %r" % (attached, stalled))
    count = int(served.split()[1]) if served.startswith("ok ") else 0
    if count < 100:
        sys.exit("FAILED: the peer served %r" % served)
    targets = targets_of(outputs)
    if targets is None or abs(targets[0] - 0.04) > 1e-3 or abs(targets[1] - 0.01) > 1e-3:
        sys.exit("FAILED: the bus carried %r, not the group's final positions" % outputs)
    log = run(binary, sample, peer, "0.06")[0]
    if not any("Assert failed" in line for line in log.splitlines()):
        print(log[-4000:])
        sys.exit("FAILED: a wrong expectation did not fail the program")
    print("passed: movel, movep, movec and servoj with the group reached their targets; the bus carried %s" % outputs)


if __name__ == "__main__":
    main()
