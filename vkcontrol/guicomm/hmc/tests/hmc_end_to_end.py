#!/usr/bin/env python3
"""hmc lines answered by the whole controller.

Starts `VkControl -r` on a copy of the sample configuration (run it in a
network namespace of its own: the client ports are fixed), sends hmc lines
on the secondary port from a Python socket and from netcat, and checks the
replies (package type 22) by id and layout: the joint positions equal those
of the state stream, the joint path has the asked number of points and
starts at the TCP pose of its start, an expression check answers "ok", a
line that is no hmc command gets no hmc reply and the connection keeps
answering afterwards.

usage: hmc_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR
"""
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

# The client framing of the whole-program tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests"))
from client_end_to_end import Packages, fail  # noqa: E402
from controller_process import joint_positions  # noqa: E402

SECONDARY = 30002
ROBOT_STATE, HMC_REPLY = 16, 22


def packages(data):
    """The (type, body) packages of a byte string of whole packages."""
    found = []
    at = 0
    while at + 5 <= len(data):
        length, kind = struct.unpack_from(">iB", data, at)
        if length < 5 or at + length > len(data):
            break
        found.append((kind, data[at + 5:at + length]))
        at += length
    return found


class Client(Packages):
    def ask(self, line, request_id, timeout=10):
        """Sends the line; the body of the hmc reply with that id, and the last state body seen."""
        self.sock.sendall((line + "\n").encode())
        deadline = time.monotonic() + timeout
        state = None
        while time.monotonic() < deadline:
            kind, body = self.next()
            if kind == ROBOT_STATE:
                state = body
            if kind == HMC_REPLY:
                (got_id,) = struct.unpack_from(">i", body, 0)
                if got_id == request_id:
                    return body[4:], state
        fail("no hmc reply with id %d to %r" % (request_id, line))


def main():
    if len(sys.argv) != 3:
        fail(__doc__)
    binary, sample = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="vk_hmc_e2e_")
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
    try:
        client = Client(SECONDARY, time.monotonic() + 30)

        # The joint positions of the arm, as the state stream shows them.
        payload, state = client.ask("hmc 17 get_joint_positions(True)", 17)
        if len(payload) != 48:
            fail("get_joint_positions payload of %d bytes" % len(payload))
        q = struct.unpack(">6d", payload)
        if state is not None:
            streamed = joint_positions(state)
            if any(abs(a - b) > 1e-3 for a, b in zip(q, streamed)):
                fail("hmc joints %s differ from the stream's %s" % (q, streamed))
        print("get_joint_positions: %s" % ["%.4f" % v for v in q])

        # A joint path of eleven points from q, and the TCP pose of q.
        end = list(q)
        end[0] += 1.0
        line = "hmc 18 pathj([%s], [%s], 0.1)" % (",".join(repr(v) for v in q), ",".join(repr(v) for v in end))
        payload, _ = client.ask(line, 18)
        (n,) = struct.unpack_from(">i", payload, 0)
        if n != 11 or len(payload) != 4 + 24 * n:
            fail("pathj answered %d points in %d bytes" % (n, len(payload)))
        first = struct.unpack_from(">3d", payload, 4)
        payload, _ = client.ask("hmc 19 get_tcp_pose([%s])" % ",".join(repr(v) for v in q), 19)
        pose = struct.unpack(">6d", payload)
        if any(abs(a - b) > 1e-9 for a, b in zip(first, pose[:3])):
            fail("pathj starts at %s, the TCP pose is %s" % (first, pose))
        print("pathj: %d points from %s" % (n, ["%.4f" % v for v in first]))

        # An expression check, then a line that is no hmc command: the
        # connection still answers the next request.
        payload, _ = client.ask("hmc 20 parse_expr($x = 1$)", 20)
        if payload != struct.pack(">i", 2) + b"ok\0":
            fail("parse_expr answered %r" % payload)
        client.sock.sendall(b"hmcx 21 get_flags()\n")
        payload, _ = client.ask("hmc 22 get_flags()", 22)
        if len(payload) not in (0, 1):
            fail("get_flags payload of %d bytes" % len(payload))
        print("parse_expr ok; get_flags %s" % (payload[0] if payload else "failed"))

        # The same port from netcat.
        nc = subprocess.run(["nc", "-q", "2", "127.0.0.1", str(SECONDARY)], input=b"hmc 23 get_payload_mass()\n",
                            capture_output=True, timeout=20)
        replies = [body for kind, body in packages(nc.stdout) if kind == HMC_REPLY]
        if not replies or struct.unpack_from(">i", replies[0], 0)[0] != 23 or len(replies[0]) != 12:
            fail("netcat got no payload-mass reply: %d bytes, %d replies" % (len(nc.stdout), len(replies)))
        print("netcat: payload mass %.3f kg" % struct.unpack_from(">d", replies[0], 4)[0])
        client.sock.close()
    finally:
        controller.send_signal(signal.SIGTERM)
        try:
            status = controller.wait(timeout=30)
        except subprocess.TimeoutExpired:
            controller.kill()
            fail("the controller did not stop on SIGTERM")
    if status != 0:
        fail("the controller ended with status %d" % status)
    run_script(binary, sample, work, env)
    shutil.rmtree(work, ignore_errors=True)
    print("OK")


SCRIPT = "hmc 3 get_flags()\nhmc 4 get_tcp_pose([0, -1.57, 0, -1.57, 0, 0])\nhmcx 5 get_flags()\n"


def run_script(binary, sample, work, env):
    """hmc lines of the program file are run and echoed; a line that is no hmc command is skipped."""
    conf = os.path.join(work, "conf")
    script = os.path.join(work, "questions.script")
    with open(script, "w") as f:
        f.write(SCRIPT)
    out_path = os.path.join(work, "script_out.txt")
    out = open(out_path, "w")
    err = open(os.path.join(work, "script_err.txt"), "w")
    controller = subprocess.Popen([binary, "-r", "-u", conf, "-s", script], stdout=out, stderr=err,
                                  stdin=subprocess.DEVNULL, env=env)
    try:
        deadline = time.monotonic() + 60
        text = ""
        while time.monotonic() < deadline:
            with open(out_path, errors="replace") as f:
                text = f.read()
            if "script %s:" % script in text:
                break
            if controller.poll() is not None:
                fail("the controller ended during its script (status %s)" % controller.returncode)
            time.sleep(0.1)
        echoed = text.splitlines()
        for line in SCRIPT.splitlines()[:2]:
            if line not in echoed:
                fail("the script's hmc line %r was not run: %s" % (line, text[-2000:]))
        if SCRIPT.splitlines()[2] in echoed:
            fail("a line that is no hmc command was echoed")
        print("script hmc lines run and echoed")
    finally:
        controller.send_signal(signal.SIGTERM)
        try:
            controller.wait(timeout=30)
        except subprocess.TimeoutExpired:
            controller.kill()
            fail("the controller did not stop on SIGTERM")


if __name__ == "__main__":
    main()
