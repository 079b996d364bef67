#!/usr/bin/env python3
"""The whole controller driven by a plain TCP client.

Starts `VkControl -r` on a copy of the sample configuration (run it in a
network namespace of its own: the client ports are fixed), reads the
introduction and the robot state stream on the primary port, sends a
program with a joint move on the secondary port and waits until the state
stream shows the arm at the target, and that the program's global variable
was published (its name, then its last value). Then stops the controller with SIGTERM
and checks its exit status and its log.

usage: client_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR
"""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# The other tests take `stop_controller` from here.
from controller_process import BadPackage, Framed, connect, stop as stop_controller  # noqa: E402
from controller_process import sub_packages as shared_sub_packages  # noqa: E402

PRIMARY, SECONDARY = 30001, 30002
ROBOT_STATE, ROBOT_MESSAGE, PROGRAM_VARIABLES = 16, 20, 25
# The program turns only the base, by BASE_TURN from the pose the arm is in:
# the sample pose is near the tool-orientation limit.
BASE_TURN = 0.2
BAD_PROGRAM = "def bad():\n  movej(\nend\n"
COMPILE_ERROR_MESSAGE = 10
TOLERANCE = 1e-4


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


class Packages(Framed):
    """Reads the length + type framed packages of one client port."""

    def __init__(self, port, deadline):
        sock = connect(port, deadline - time.monotonic(), timeout=5)
        if sock is None:
            fail("port %d never accepted a connection" % port)
        super().__init__(sock)

    def next(self):
        try:
            return super().next()
        except BadPackage as e:
            fail(str(e))


def sub_packages(body):
    """The sub-packages of a robot state package, by type."""
    try:
        return shared_sub_packages(body)
    except BadPackage as e:
        fail(str(e))


def state_values(body):
    subs = sub_packages(body)
    if 0 not in subs or 1 not in subs:
        fail("robot state package without robot mode or joint data: %s" % sorted(subs))
    mode = subs[0]
    joints = subs[1]
    if len(joints) != 6 * 41:
        fail("joint data of %d bytes" % len(joints))
    q = [struct.unpack_from(">d", joints, 41 * j)[0] for j in range(6)]
    flags = mode[8:15]
    return {
        "q": q,
        "emergency_stopped": flags[3],
        "protective_stopped": flags[4],
        "program_running": flags[5],
        "robot_mode": mode[15],
    }


def robot_message_text(body):
    # timestamp (8), source (1), robot-message type (1), then the content.
    timestamp, source, kind = struct.unpack_from(">QbB", body, 0)
    return kind, source, body[10:]


def main():
    if len(sys.argv) != 3:
        fail(__doc__)
    binary, sample = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="vk_client_e2e_")
    conf = os.path.join(work, "conf")
    shutil.copytree(sample, conf)
    server_conf = os.path.join(conf, "server.conf")
    if os.path.exists(server_conf):
        os.remove(server_conf)
    out = open(os.path.join(work, "out.txt"), "w")
    err = open(os.path.join(work, "err.txt"), "w")
    env = dict(os.environ, VK_FORCE_SCHED_OTHER="1")
    controller = subprocess.Popen([binary, "-r", "-u", conf], stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                  env=env)
    messages = []
    try:
        deadline = time.monotonic() + 30
        primary = Packages(PRIMARY, deadline)

        # The introduction: robot messages first (version and the others),
        # then the stream of robot state packages.
        intro = []
        kind, body = primary.next()
        while kind != ROBOT_STATE:
            intro.append(kind)
            if kind == ROBOT_MESSAGE:
                messages.append(robot_message_text(body))
            kind, body = primary.next()
        if not intro or intro[0] != ROBOT_MESSAGE:
            fail("the introduction does not start with a robot message: %s" % intro)
        if messages[0][0] != 3:
            fail("the first robot message is no version message: %s" % (messages[0],))
        state = state_values(body)
        print("introduction package types %s; first state q=%s" % (intro, ["%.4f" % v for v in state["q"]]))

        # Wait for the simulated arm to run (powered on, brakes released:
        # robot mode 7) before sending the program.
        deadline = time.monotonic() + 30
        while state["robot_mode"] != 7:
            if time.monotonic() > deadline:
                fail("the arm never reached robot mode 7 (last %d)" % state["robot_mode"])
            kind, body = primary.next()
            if kind == ROBOT_STATE:
                state = state_values(body)
            elif kind == ROBOT_MESSAGE:
                messages.append(robot_message_text(body))

        target = list(state["q"])
        target[0] += BASE_TURN
        # The program's global variable is published to the primary client:
        # its name on installation and its values, the last when it ends.
        program = ("def p():\n  global moves = 1\n  movej([%s], a=1.4, v=1.05)\n  moves = 2\nend\n" %
                   ",".join(repr(v) for v in target))
        secondary = socket.create_connection(("127.0.0.1", SECONDARY), timeout=5)
        secondary.sendall(program.encode())

        deadline = time.monotonic() + 30
        reached = False
        saw_running = False
        variables = []
        while time.monotonic() < deadline:
            kind, body = primary.next()
            if kind == PROGRAM_VARIABLES:
                variables.append(body)
                continue
            if kind == ROBOT_MESSAGE:
                messages.append(robot_message_text(body))
                continue
            if kind != ROBOT_STATE:
                continue
            state = state_values(body)
            if state["protective_stopped"] or state["emergency_stopped"]:
                fail("the arm stopped: %s" % state)
            saw_running = saw_running or bool(state["program_running"])
            if all(abs(a - b) <= TOLERANCE for a, b in zip(state["q"], target)) and not state["program_running"]:
                reached = True
                break
        if not reached:
            fail("the arm did not reach %s; last q=%s running=%d" % (target, state["q"], state["program_running"]))
        print("arm reached the target: q=%s (program seen running: %s)" % (["%.6f" % v for v in state["q"]],
                                                                           saw_running))
        print("robot message types seen: %s" % sorted(set((m[0], m[1]) for m in messages)))
        secondary.close()

        # Global variables: the setup package names "moves"; the final update
        # (robot message type 1) carries the integer 2 (type code 15).
        final_update = bytes([15, 0, 0, 0, 2, 10])
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not any(b[8] == 1 and b[11:] == final_update for b in variables):
            kind, body = primary.next()
            if kind == PROGRAM_VARIABLES:
                variables.append(body)
        if not any(b[8] == 0 and b"moves\n" in b[11:] for b in variables):
            fail("no global-variable setup naming 'moves': %r" % variables)
        if not any(b[8] == 1 and b[11:] == final_update for b in variables):
            fail("no final global-variable update with moves = 2: %r" % variables)
        print("global variables published: %d packages" % len(variables))

        # A program with a syntax error: its compile error reaches the client
        # that sent it, and not the primary client.
        sender = Packages(SECONDARY, time.monotonic() + 5)
        sender.sock.sendall(BAD_PROGRAM.encode())
        deadline = time.monotonic() + 10
        error_text = None
        while error_text is None and time.monotonic() < deadline:
            kind, body = sender.next()
            if kind == ROBOT_MESSAGE:
                message_kind, source, content = robot_message_text(body)
                if message_kind == COMPILE_ERROR_MESSAGE:
                    error_text = content
        if error_text is None or b"Syntax error on line 3" not in error_text:
            fail("no compile error for the bad program on its sender: %r" % error_text)
        print("compile error on the sending client: %r" % error_text[8:].decode(errors="replace"))
        # Read the primary stream for a while longer: it never carries it.
        until = time.monotonic() + 1.0
        while time.monotonic() < until:
            kind, body = primary.next()
            if kind == ROBOT_MESSAGE and robot_message_text(body)[0] == COMPILE_ERROR_MESSAGE:
                fail("the primary client received the compile error of another client")
        sender.sock.close()

        # A second controller on the same ports finds them busy and ends
        # with exit status 1.
        second_conf = os.path.join(work, "conf2")
        shutil.copytree(sample, second_conf)
        if os.path.exists(os.path.join(second_conf, "server.conf")):
            os.remove(os.path.join(second_conf, "server.conf"))
        with open(os.path.join(work, "second.txt"), "w") as second_out:
            second = subprocess.run([binary, "-r", "-u", second_conf], stdout=second_out, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, env=env, timeout=60)
        if second.returncode != 1:
            fail("a controller on busy ports exited with %d:\n%s" %
                 (second.returncode, open(os.path.join(work, "second.txt")).read()[-3000:]))
        print("a second controller on the busy ports exited with status 1")
        if controller.poll() is not None:
            fail("the first controller ended when the second one started")
        primary.sock.close()
    finally:
        status = stop_controller(controller)
        out.close()
        err.close()

    log = open(os.path.join(work, "out.txt")).read()
    errors = open(os.path.join(work, "err.txt")).read()
    if status != 0:
        print(log[-4000:])
        print(errors[-2000:])
        fail("the controller exited with %s" % status)
    bad = [line for line in log.splitlines()
           if "Syntax error on line 3" not in line and ( " ERROR " in line or "ERROR   -" in line or "FATAL" in line or "Fault" in line
           or "rotective stop" in line)]
    if bad:
        fail("faults, protective stops or errors in the controller's log:\n" + "\n".join(bad[:20]))
    if "VkControl::handler caught SIGTERM" not in errors:
        fail("no SIGTERM line on standard error: " + errors[-2000:])
    shutil.rmtree(work, ignore_errors=True)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
