#!/usr/bin/env python3
"""calibserver as a program, driven by a Python front end on its fixed port
29998: its words, SIGINT (routed, or ignored from the start), the
termination request, a taken port, and the calibration log it leaves.

    program_test.py CALIBSERVER

Runs in a network namespace of its own (run_in_netns.sh), so the port is
private to the run. Prints one line per scenario and "N passed, N failed".
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frontend import FrontEnd  # noqa: E402

PORT = 29998
STAMP = re.compile(r"[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3} ")
# The values a late controller connection, a front-end connection ending
# after the close and a reopened log write: a time stamp, the opening words
# and their date, a connection error, the dual-robot protocol's stop line, a
# close.
LATE_VALUES = re.compile(r"[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3}|-- File open |"
                         r"[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}|"
                         r"connectTCP: [^\n]*\n|Dual robot calibration - Stop\n|-- File closed --")


def wait_for(predicate, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.01)
    return predicate()


class Backend:
    def __init__(self, binary, words, ignore_sigint=False):
        self.folder = tempfile.mkdtemp(prefix="calibserver.")
        env = dict(os.environ, VKCONTROL_VARDIR=self.folder, HOME=self.folder)
        self.out = open(os.path.join(self.folder, "stdout.txt"), "wb")
        preexec = (lambda: signal.signal(signal.SIGINT, signal.SIG_IGN)) if ignore_sigint else \
            (lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        self.proc = subprocess.Popen([binary] + words, env=env, stdout=self.out, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, cwd=self.folder, preexec_fn=preexec)

    def log(self):
        try:
            with open(os.path.join(self.folder, "calibration.log"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def lines(self):
        return [STAMP.sub("", l) for l in self.log().splitlines()]

    def has(self, text):
        return text in self.lines()

    def wait_listening(self):
        return wait_for(lambda: self.has("waiting for a connection"))

    def exit_status(self, timeout=10.0):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def scenario_sim_and_termination(binary):
    b = Backend(binary, ["sim", "tool=0"])
    try:
        check(b.wait_listening(), "listening")
        lines = b.lines()
        check(lines[0].startswith("-- File open "), "opening line: %r" % lines[:2])
        check(lines[1] == "In simulation mode", "simulation line first: %r" % lines[:3])
        f = FrontEnd(PORT)
        f.send_packet(16)
        check(b.exit_status() == 0, "exit status 0")
        lines = b.lines()
        check("Calibration backend receive termination request" in b.log(), "termination logged: %r" % lines)
        check("End socketHandler unexpected" not in lines, "no unexpected end")
        check(lines[-1] == "-- File closed --", "closing line last: %r" % lines[-2:])
        check(lines.count("waiting for a connection") == 1, "one waiting line")
    finally:
        b.kill()


def scenario_sigint_with_idle_front_end(binary):
    b = Backend(binary, [])
    try:
        check(b.wait_listening(), "listening")
        check("In simulation mode" not in b.lines(), "no simulation line")
        f = FrontEnd(PORT)
        f.send_text(2, "x")
        check(f.recv_text_message() == (3, "Warning message: x"), "echo")
        check(wait_for(lambda: b.has("Received connection from 127.0.0.1")), "connection logged")
        b.proc.send_signal(signal.SIGINT)
        check(b.exit_status() == 0, "exit status 0 after SIGINT")
        lines = b.lines()
        # Lines of several threads may interleave value by value; the text itself
        # is one value.
        check("calibServer::handler caught CTRL-C" in b.log(), "CTRL-C logged")
        check("End socketHandler unexpected" not in lines, "no unexpected end")
        # The log is closed at exit; a controller connection of the front end's
        # protocols that is still trying to connect, or the front end's
        # connection ending, may write once more, which opens the log again as
        # the log's rules allow. Nothing else follows.
        # Writers interleave value by value, so the text after the close is
        # taken apart into the values those writers may leave.
        log = b.log()
        check("-- File closed --" in log, "closing line written: %r" % log[-400:])
        after = log[log.rindex("-- File closed --") + len("-- File closed --"):]
        rest = LATE_VALUES.sub("", after)
        check(rest.strip() == "", "only a late controller connection after the close: %r" % after)
    finally:
        b.kill()


def scenario_sigint_ignored(binary):
    b = Backend(binary, ["SIM", "tool=2", "--sim"], ignore_sigint=True)
    try:
        check(b.wait_listening(), "listening")
        check("In simulation mode" not in b.lines(), "unknown words ignored")
        b.proc.send_signal(signal.SIGINT)
        f = FrontEnd(PORT)  # still serving after the signal
        f.send_text(3, "still here")
        check(f.recv_text_message() == (3, "Status message: still here"), "echo after SIGINT")
        check(b.proc.poll() is None, "still running")
        f.send_packet(16)
        check(b.exit_status() == 0, "exit status 0")
        check("calibServer::handler caught CTRL-C" not in b.lines(), "SIGINT stayed ignored")
    finally:
        b.kill()


def scenario_port_taken(binary):
    taken = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    taken.bind(("0.0.0.0", PORT))
    taken.listen(1)
    b = Backend(binary, [])
    try:
        check(b.exit_status() == 0, "exit status 0 with the port taken")
        check(b.has("Error binding to socket, make sure nothing else is listening on this port 98"),
              "bind error: %r" % b.lines())
        check(b.lines()[-1] == "-- File closed --", "closing line last")
    finally:
        b.kill()
        taken.close()


SCENARIOS = [scenario_sim_and_termination, scenario_sigint_with_idle_front_end, scenario_sigint_ignored,
             scenario_port_taken]


def main(argv):
    binary = os.path.abspath(argv[1])
    passed = failed = 0
    for scenario in SCENARIOS:
        try:
            scenario(binary)
            passed += 1
            print("PASS %s" % scenario.__name__)
        except Exception as e:  # report and go on with the next scenario
            failed += 1
            print("FAIL %s: %s: %s" % (scenario.__name__, type(e).__name__, e))
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
