#!/usr/bin/env python3
"""A blocking pop-up answered by a plain TCP client.

Starts `VkControl -r` on a copy of the sample configuration (run it in a
network namespace of its own: the client ports are fixed), waits until the
simulated arm runs, and sends on the secondary port a program that opens a
blocking pop-up and then sends a text message. The pop-up reaches the
primary client with its request id; while the client does not answer, the
text never comes. The line "reply popup <id>" on the primary port ends the
wait: the text message follows and the program ends. SIGTERM then ends the
controller with status 0 and no fault in its log.

usage: popup_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR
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
from client_end_to_end import (stop_controller, PRIMARY, ROBOT_MESSAGE, ROBOT_STATE, SECONDARY, Packages, fail,  # noqa: E402
                               robot_message_text, state_values)

TEXT_MESSAGE, POPUP_MESSAGE = 0, 9
PROGRAM = 'def ask():\n  popup("door closed?", "Question", blocking=True)\n  textmsg("answered")\nend\n'


def texts(content):
    return content.decode(errors="replace")


def main():
    if len(sys.argv) != 3:
        fail(__doc__)
    binary, sample = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="vk_popup_e2e_")
    conf = os.path.join(work, "conf")
    shutil.copytree(sample, conf)
    if os.path.exists(os.path.join(conf, "server.conf")):
        os.remove(os.path.join(conf, "server.conf"))
    out = open(os.path.join(work, "out.txt"), "w")
    err = open(os.path.join(work, "err.txt"), "w")
    env = dict(os.environ, VK_FORCE_SCHED_OTHER="1")
    controller = subprocess.Popen([binary, "-r", "-u", conf], stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                  env=env)
    try:
        primary = Packages(PRIMARY, time.monotonic() + 30)
        deadline = time.monotonic() + 60
        mode = -1
        while mode != 7:
            if time.monotonic() > deadline:
                fail("the arm never reached robot mode 7 (last %d)" % mode)
            kind, body = primary.next()
            if kind == ROBOT_STATE:
                mode = state_values(body)["robot_mode"]

        secondary = socket.create_connection(("127.0.0.1", SECONDARY), timeout=5)
        secondary.sendall(PROGRAM.encode())

        popup_id = None
        deadline = time.monotonic() + 30
        while popup_id is None:
            if time.monotonic() > deadline:
                fail("no pop-up reached the primary client")
            kind, body = primary.next()
            if kind != ROBOT_MESSAGE:
                continue
            message_kind, source, content = robot_message_text(body)
            if message_kind == POPUP_MESSAGE:
                popup_id, request_type = struct.unpack_from(">ii", content, 0)
                if request_type != 8 or content[10] != 1:
                    fail("pop-up of request type %d, blocking flag %d" % (request_type, content[10]))
                if b"door closed?" not in content or b"Question" not in content:
                    fail("pop-up without its text and title: %r" % content)
        print("pop-up with request id %d" % popup_id)

        # Unanswered, the program waits: no text for a while (the program's
        # own pace, not a bound on the controller).
        until = time.monotonic() + 1.0
        while time.monotonic() < until:
            kind, body = primary.next()
            if kind == ROBOT_MESSAGE:
                message_kind, source, content = robot_message_text(body)
                if message_kind == TEXT_MESSAGE and b"answered" in content:
                    fail("the program went on before the pop-up was answered")

        primary.sock.sendall(("reply popup %d\n" % popup_id).encode())
        deadline = time.monotonic() + 30
        answered = False
        while not answered:
            if time.monotonic() > deadline:
                fail("the program did not go on after the reply")
            kind, body = primary.next()
            if kind == ROBOT_MESSAGE:
                message_kind, source, content = robot_message_text(body)
                answered = message_kind == TEXT_MESSAGE and b"answered" in content
        print("the reply ended the wait: %r" % texts(content))
        secondary.close()
        primary.sock.close()
    finally:
        status = stop_controller(controller)
        out.close()
        err.close()

    log = open(os.path.join(work, "out.txt")).read()
    if status != 0:
        print(log[-4000:])
        print(open(os.path.join(work, "err.txt")).read()[-2000:])
        fail("the controller exited with %s" % status)
    bad = [line for line in log.splitlines()
           if " ERROR " in line or "ERROR   -" in line or "FATAL" in line or "Fault" in line
           or "rotective stop" in line]
    if bad:
        fail("faults, protective stops or errors in the controller's log:\n" + "\n".join(bad[:20]))
    shutil.rmtree(work, ignore_errors=True)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
