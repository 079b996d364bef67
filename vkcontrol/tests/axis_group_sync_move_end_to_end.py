#!/usr/bin/env python3
"""movej_with_axis_group in the whole controller.

file: `VkControl -r -s FILE` on a copy of the sample configuration, with a
program that defines a group of two axes and moves arm and group together;
the program's asserts check both at their targets after the move, no
failed assert, runtime error, fault or protective stop is logged, and
SIGTERM ends the controller with status 0. The same program with a wrong
expectation fails (the checks do bite). Under -r the runtime's device is
the simulated arm that stands in for the real one: the move runs.

client: `VkControl -r` driven by a plain TCP client on the primary and
secondary ports. A first program defines the group (axes with a speed limit
of 0.05); after "set sim" the move is refused at its start with the
simulation exception, which reaches the client, and nothing stops or
faults; after "set real" the same move runs with the arm slowed so that the
axes keep their limit, and ends with arm and group at their targets and
nothing stopped.

A second group, defined by a program sent with netcat (`nc`) to the
primary port on the controller's arm, is then moved by a program with
movel_with_axis_group, sent the same way after "set sim": the simulation
exception text reaches that nc client as a robot message on the primary
port, the program stops at the move, and nothing stops or faults. (The
group is defined before the switch: axis_group_add itself is refused in
simulation, and then the text would not come from the move.)

The script runs itself in a user, mount and network namespace of its own
(fixed client ports, and a fresh /dev/shm for the external-axes bus
segment).

usage: axis_group_sync_move_end_to_end.py file VKCONTROL SAMPLE_CONFIG_DIR
       axis_group_sync_move_end_to_end.py client VKCONTROL SAMPLE_CONFIG_DIR
"""
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from controller_process import (BadPackage, Framed, connect, folders, read,  # noqa: E402
                                start_controller, stop, wait_for)

PRIMARY, SECONDARY = 30001, 30002
ROBOT_STATE, ROBOT_MESSAGE = 16, 20
DRIVER_MESSAGE = 6
SIMULATION_TEXT = "External axes are not yet supported in Simulation Mode."

# The group of two axes at known positions, then the move: the base turns a
# little while the group goes to its targets; arm and group are checked at
# their targets after it (the bus carries the axis targets in single
# precision). %(vel)s is the axes' speed limit, %(a)s the expected end of
# axis a.
DEFINE = """  axis_group_add("g", p[0, 0, 0.5, 0, 0, 0])
  axis_group_add_axis("g", "a", "g", p[0, 0, 0, 0, 0, 0], 1, %(vel)s, 2)
  axis_group_add_axis("g", "b", "a", p[0.1, 0, 0, 0, 0, 0], 0, %(vel)s, 2, [-3, 3])
  axis_group_set_target_positions("g", [0, 0])
  axis_group_await_positions("g", 0)
"""
MOVE = """  q = get_target_joint_positions()
  q[0] = q[0] + 0.2
  textmsg("before the move")
  movej_with_axis_group(q, a=1.2, v=0.8, name="g", axis_target=[0.5, 0.4])
  textmsg("after the move")
  g = axis_group_get_target_positions("g")
  qe = get_target_joint_positions()
  textmsg("group at ", g)
  textmsg("base at ", qe[0] - q[0])
  assert(norm(g[0] - %(a)s) < 1e-6)
  assert(norm(g[1] - 0.4) < 1e-6)
  assert(norm(qe[0] - q[0]) < 1e-6)
  textmsg("arm and group at their targets")
"""
PROGRAM = "def sync():\n" + DEFINE + MOVE + "end\n"
# Defines the group only (before the controller switches to simulation).
DEFINE_PROGRAM = "def define():\n" + DEFINE + "  textmsg(\"group defined\")\nend\n"
# The move alone, on the group defined before.
MOVE_PROGRAM = "def move():\n" + MOVE + "end\n"

# The line move's group, defined on the controller's arm, then the line
# move alone (sent with nc to the primary port).
LINE_DEFINE_PROGRAM = """def define_line():
  axis_group_add("line", p[0, 0, 0.5, 0, 0, 0])
  axis_group_add_axis("line", "la", "line", p[0, 0, 0, 0, 0, 0], 1, 5, 2)
  axis_group_add_axis("line", "lb", "la", p[0.1, 0, 0, 0, 0, 0], 0, 5, 2, [-3, 3])
  textmsg("line group defined")
end
"""
LINE_MOVE_PROGRAM = """def line():
  x = get_actual_tcp_pose()
  x[2] = x[2] + 0.02
  textmsg("before the line")
  movel_with_axis_group(x, a=1.2, v=0.25, name="line", axis_target=[0.2, 0.1])
  textmsg("after the line")
end
"""

# Faults and stops that a healthy controller never logs.
UNHEALTHY = re.compile(r"Controller Fault|Protective stop|protective stop|TIME_BALANCE_AND_PACKET_QUEUE|"
                       r"Runtime is too much behind|RUNTIME_ERROR_XXX|EXCEPTION_XXX|falling check")
ERROR_LINE = re.compile(r"^[0-9_:-]+ [0-9:]+ ERROR ")

# The namespace: a user, mount and network namespace with only the loopback
# interface, up, and a fresh /dev/shm.
INNER = ('mount -t tmpfs -o mode=1777 sync-e2e /dev/shm && ip link set lo up && '
         'exec python3 "$0" "$@"')


# Set while a run is expected to fail: its log is not printed.
QUIET = []


def fail(text, log=None):
    if log is not None and not QUIET:
        print(log[-6000:])
    print("FAILED: " + text)
    sys.exit(1)


def script_file(binary, sample):
    """VkControl -r -s: the move runs on the controller's arm to its end; a
    wrong expectation of where the group ends fails the program."""
    run_script_file(binary, sample, 0.5)
    QUIET.append(True)
    try:
        run_script_file(binary, sample, 0.6)
    except SystemExit:
        QUIET.clear()
        print("a wrong expectation failed the program, as it must")
        return
    fail("the program passed with a wrong expectation: the checks do not bite")


def run_script_file(binary, sample, expected):
    work = tempfile.mkdtemp(prefix="vk_sync_file_")
    try:
        conf, env = folders(sample, work, bin_dir=True)
        script = os.path.join(work, "sync.script")
        with open(script, "w") as f:
            f.write(PROGRAM % {"vel": 5, "a": expected})
        log_path = os.path.join(work, "vk.log")
        vk = start_controller(binary, conf, env, log_path, args=["--no-lock-pages", "-s", script])
        try:
            ended = wait_for(lambda: "from PROGRAM_STATE_RUNNING to PROGRAM_STATE_STOPPING" in read(log_path), 90)
            alive = vk.poll() is None
        finally:
            status = stop(vk)
        text = read(log_path)
        if not ended:
            fail("the program did not end", text)
        if not alive:
            fail("the controller ended by itself", text)
        if status != 0:
            fail("the controller exited with status %s on SIGTERM" % status, text)
        lines = text.splitlines()
        unhealthy = [l for l in lines if UNHEALTHY.search(l) or ERROR_LINE.search(l) or "Assert failed" in l]
        if unhealthy:
            fail("unhealthy lines: %s" % unhealthy[:5], text)
        print("passed: VkControl -r -s moved arm and group to their targets (expecting %s)" % expected)
    finally:
        shutil.rmtree(work, ignore_errors=True)


class Packages(Framed):
    """The length + type framed packages of one client port."""

    def __init__(self, port, deadline):
        sock = connect(port, deadline - time.monotonic())
        if sock is None:
            fail("port %d never accepted a connection" % port)
        super().__init__(sock)

    def next(self):
        try:
            return super().next()
        except BadPackage as e:
            fail(str(e))


def framed_packages(data):
    """The (type, body) packages of a primary-port byte stream, up to the
    last whole one."""
    packages, at = [], 0
    while at + 5 <= len(data):
        length, kind = struct.unpack_from(">iB", data, at)
        if length < 5 or at + length > len(data):
            break
        packages.append((kind, data[at + 5:at + length]))
        at += length
    return packages


class NetcatClient:
    """A program sent with netcat (nc) to the primary port; nc stays
    connected, and what the controller sends it is kept in a file."""

    def __init__(self, work, name, program):
        self.path = os.path.join(work, name + ".nc.out")
        self.out = open(self.path, "wb")
        self.nc = subprocess.Popen(["nc", "127.0.0.1", str(PRIMARY)], stdin=subprocess.PIPE, stdout=self.out,
                                   stderr=subprocess.STDOUT)
        self.nc.stdin.write(program.encode())
        self.nc.stdin.flush()

    def robot_message_texts(self):
        with open(self.path, "rb") as f:
            data = f.read()
        return [body[10:] for kind, body in framed_packages(data) if kind == ROBOT_MESSAGE]

    def said(self, text):
        return any(text in t for t in self.robot_message_texts())

    def close(self):
        if self.nc.poll() is None:
            self.nc.stdin.close()
            self.nc.terminate()
            try:
                self.nc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.nc.kill()
                self.nc.wait()
        self.out.close()


def robot_state(body):
    """(robot mode, protective-stop flag) of a robot state package, or None."""
    at = 0
    while at + 5 <= len(body):
        length, kind = struct.unpack_from(">iB", body, at)
        if length < 5:
            return None
        if kind == 0 and length >= 5 + 16:
            mode = body[at + 5:at + length]
            return mode[15], mode[8 + 4]
        at += length
    return None


def driver_error(body):
    """(code, sub-code, argument) of a driver robot message, else None
    (timestamp, source and type, then code, sub-code, report level,
    argument type and the argument)."""
    if len(body) < 10 or body[9] != DRIVER_MESSAGE or len(body) < 10 + 20:
        return None
    code, sub, _level, _kind, argument = struct.unpack_from(">IIiiI", body, 10)
    return code, sub, argument


def client(binary, sample):
    """VkControl -r driven by a client: refused in simulation, slowed to the
    axes' speed limit on the controller's arm."""
    work = tempfile.mkdtemp(prefix="vk_sync_client_")
    vk = None
    try:
        conf, env = folders(sample, work, bin_dir=True)
        log_path = os.path.join(work, "vk.log")
        vk = start_controller(binary, conf, env, log_path, args=["--no-lock-pages"])
        primary = Packages(PRIMARY, time.monotonic() + 60)
        secondary = socket.create_connection(("127.0.0.1", SECONDARY), timeout=30)
        state = {"mode": None, "stopped": 0, "texts": [], "errors": []}

        def read_until(seconds, condition):
            """Reads the primary port until condition() holds."""
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                kind, body = primary.next()
                if kind == ROBOT_STATE:
                    values = robot_state(body)
                    if values is not None:
                        state["mode"], state["stopped"] = values
                elif kind == ROBOT_MESSAGE:
                    e = driver_error(body)
                    if e is not None:
                        state["errors"].append(e)
                    state["texts"].append(body[10:])
                if condition():
                    return True
            return False

        def said(text):
            """A robot message to the client carried the text."""
            return any(text in t for t in state["texts"])

        def program_ended(count):
            return lambda: read(log_path).count("from PROGRAM_STATE_STOPPING to PROGRAM_STATE_STOPPED") >= count

        if not read_until(60, lambda: state["mode"] == 7):
            fail("the arm never reached robot mode 7 (last %s)" % state["mode"], read(log_path))
        # The group, defined on the controller's arm, with a low speed limit.
        secondary.sendall((DEFINE_PROGRAM % {"vel": 0.05}).encode())
        if not read_until(60, lambda: program_ended(1)() and said(b"group defined")):
            fail("the group was not defined", read(log_path))
        # The line move's group, defined by a program sent with nc to the
        # primary port.
        definer = NetcatClient(work, "define_line", LINE_DEFINE_PROGRAM)
        try:
            if not read_until(60, lambda: program_ended(2)() and definer.said(b"line group defined")):
                fail("the line group was not defined through nc (nc got %s)" % definer.robot_message_texts()[-5:],
                     read(log_path))
        finally:
            definer.close()

        # In simulation the move is refused at its start, and nothing stops.
        secondary.sendall(b"set sim\n")
        secondary.sendall((MOVE_PROGRAM % {"a": 0.5}).encode())
        if not read_until(60, lambda: any(SIMULATION_TEXT.encode() in t for t in state["texts"])):
            fail("no simulation refusal reached the client", read(log_path))
        if not read_until(60, program_ended(3)):
            fail("the refused program did not end", read(log_path))
        text = read(log_path)
        if not said(b"before the move") or said(b"after the move"):
            fail("the refused program did not stop at the move", text)
        if state["stopped"] or 743 in (e[0] for e in state["errors"]):
            fail("the refused move stopped the robot", text)
        unhealthy = [l for l in text.splitlines()
                     if UNHEALTHY.search(l) or (ERROR_LINE.search(l) and "Runtime error" not in l)]
        if unhealthy:
            fail("unhealthy lines after the refusal: %s" % unhealthy[:5], text)
        print("refused in simulation; the controller healthy")

        # movel_with_axis_group on the line group, sent with nc to the
        # primary port while simulated: the nc client gets the simulation
        # text as a robot message, and the program stops at the move.
        liner = NetcatClient(work, "line", LINE_MOVE_PROGRAM)
        try:
            if not read_until(60, lambda: liner.said(SIMULATION_TEXT.encode())):
                fail("no simulation refusal of movel_with_axis_group reached the nc client (nc got %s)"
                     % liner.robot_message_texts()[-5:], read(log_path))
            if not read_until(60, program_ended(4)):
                fail("the refused line program did not end", read(log_path))
            text = read(log_path)
            if not liner.said(b"before the line") or liner.said(b"after the line") or said(b"after the line"):
                fail("the refused line program did not stop at the move", text)
        finally:
            liner.close()
        if state["stopped"] or 743 in (e[0] for e in state["errors"]):
            fail("the refused line move stopped the robot", text)
        unhealthy = [l for l in text.splitlines()
                     if UNHEALTHY.search(l) or (ERROR_LINE.search(l) and "Runtime error" not in l)]
        if unhealthy:
            fail("unhealthy lines after the line refusal: %s" % unhealthy[:5], text)
        print("passed: movel_with_axis_group sent with nc was refused in simulation, the text on the nc client; "
              "the controller healthy")

        # On the controller's arm the arm's plan is slowed until the group's
        # axes keep within their low speed limit: the move runs to its end
        # with arm and group at their targets, and nothing stops.
        secondary.sendall(b"set real\n")
        secondary.sendall((MOVE_PROGRAM % {"a": 0.5}).encode())
        if not read_until(90, lambda: program_ended(5)()):
            fail("the move on the controller's arm did not end", read(log_path))
        read_until(30, lambda: said(b"arm and group at their targets"))
        text = read(log_path)
        if not said(b"arm and group at their targets"):
            fail("arm and group did not reach their targets (texts %s)" % state["texts"][-5:], text)
        if state["stopped"] or state["errors"]:
            fail("the move stopped the robot (driver messages %s)" % state["errors"], text)
        # The refusals before logged their runtime errors; nothing else may.
        unhealthy = [l for l in text.splitlines()
                     if UNHEALTHY.search(l) or (ERROR_LINE.search(l) and SIMULATION_TEXT not in l)]
        if unhealthy:
            fail("unhealthy lines after the move: %s" % unhealthy[:5], text)
        print("passed: on the controller's arm the move kept the axes' speed limit and reached its targets")
        secondary.close()
        primary.sock.close()
    finally:
        if vk is not None:
            stop(vk)
        shutil.rmtree(work, ignore_errors=True)


def main():
    if os.environ.get("SYNC_E2E_NAMESPACE") is None:
        env = dict(os.environ, SYNC_E2E_NAMESPACE="1")
        os.execvpe("unshare", ["unshare", "-rmn", "bash", "-c", INNER, os.path.abspath(__file__)] + sys.argv[1:],
                   env)
    if len(sys.argv) == 4 and sys.argv[1] == "file":
        script_file(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "client":
        client(sys.argv[2], sys.argv[3])
    else:
        fail(__doc__)


if __name__ == "__main__":
    main()
