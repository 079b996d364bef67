#!/usr/bin/env python3
"""Programs that the controller holds, and programs run again, in the whole
controller.

    held_program_end_to_end.py held|rerun VKCONTROL SAMPLE_CONFIG_DIR

Starts `VkControl -r` on a copy of the sample configuration (run it in a
network namespace of its own: the client ports are fixed) and drives it on
the secondary port, as a client would, reading the primary port's robot
messages and the real-time stream.

"held": a program that the controller loads but does not start tells its
sender why, in a text message on the sender's own connection, in each of
the ways a program is held:
  - sent during a protective stop (protective_stop());
  - sent in the safety mode FAULT (a failed assert);
  - sent under "set sim" while the arm itself is powered off;
  - the same with a name of 227 characters (the name is shortened, the
    reason kept whole);
  - a single statement sent while the arm is powered off (and one of two-byte
    characters, whose shortened name stays whole characters).
None of them runs (no text of theirs, no start message, the run state stays
Stopped), and after the last case the arm is brought back to RUNNING,
healthy.

"rerun": a program that turns the base by 0.2 rad runs to its end; "run
program" then runs it again from its start: its text comes twice, two start
messages, and the base turns twice, healthy, and ends at rest 0.4 rad from
where it began.
"""
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import motion_stream as ms  # noqa: E402
from controller_process import Controller, Framed, connect  # noqa: E402

PRIMARY, SECONDARY = 30001, 30002
ROBOT_MESSAGE = 20
TEXT_MESSAGE = 0
STOPPED, RUNNING = 1, 2
ROBOT_POWER_OFF, ROBOT_IDLE, ROBOT_RUNNING = 3, 5, 7
SAFETY_NORMAL, SAFETY_PROTECTIVE_STOP, SAFETY_FAULT = 1, 3, 9
TURN = 0.2
NOT_STARTED = b"loaded but not started: "


def fail(text, controller=None):
    if controller is not None:
        print(controller.log()[-6000:])
    print("FAIL: " + text)
    sys.exit(1)


class Messages(threading.Thread):
    """The robot messages of one client connection, in a thread."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.sock = connect(port, 60)
        if self.sock is None:
            fail("port %d never accepted a connection" % port)
        self.sock.settimeout(None)
        self.framed = Framed(self.sock)
        self.lock = threading.Lock()
        self.bodies = []
        self.start()

    def run(self):
        try:
            while True:
                kind, body = self.framed.next()
                if kind == ROBOT_MESSAGE:
                    with self.lock:
                        self.bodies.append(body)
        except (EOFError, OSError):
            pass

    def count(self):
        with self.lock:
            return len(self.bodies)

    def since(self, start):
        with self.lock:
            return list(self.bodies[start:])

    def texts(self, start=0):
        """The contents of the text messages (robot-message type 0)."""
        return [b[10:] for b in self.since(start) if len(b) > 10 and b[9] == TEXT_MESSAGE]

    def containing(self, marker, start=0):
        return [b for b in self.since(start) if marker in b]

    def wait_text(self, marker, seconds, start=0):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            found = [t for t in self.texts(start) if marker in t]
            if found:
                return found[0]
            time.sleep(0.05)
        return None

    def send(self, text):
        self.sock.sendall(text.encode())


def wait_state(rec, predicate, seconds, what, controller):
    sample = rec.wait(predicate, seconds, since=0 if what.startswith("!") else None)
    if sample is None:
        latest = rec.latest()
        fail("%s (latest: robot mode %s, safety mode %s, run state %s)" %
             (what.lstrip("!"), latest.robot_mode, latest.safety_mode, latest.runtime_state), controller)
    return sample


def moving_program(name):
    return ("def %s():\n"
            "  textmsg(\"%s ran\")\n"
            "  q = get_target_joint_positions()\n"
            "  q[0] = q[0] + %r\n"
            "  movej(q, a=1.4, v=1.05)\n"
            "end\n" % (name, name, TURN))


def check_held(sender, primary, rec, controller, name, program, reasons, label=None):
    """Sends a program that must be held, and checks that its sender was
    told with one of the reasons, and that it did not run (`label`: the
    name of its start message, the program's name by default)."""
    label = label or name
    sent_at = primary.count()
    before = rec.count()
    sender_start = sender.count()
    sender.send(program)
    told = sender.wait_text(NOT_STARTED, 10, sender_start)
    if told is None:
        fail("the sender of %s was never told that it was held (its messages: %r)" %
             (name, sender.texts(sender_start)), controller)
    expected_head = ("Program '%s' " % name).encode() if not program.startswith("textmsg") else b"Statement '"
    if not told.startswith(expected_head) or not any(r in told for r in reasons):
        fail("%s: the sender was told %r, not the reason %r" % (name, told, reasons), controller)
    # Held: no start message, no text of the program, the run state stays
    # Stopped, for a second after the message.
    rec.wait(lambda s: False, 1.0)
    if any(s.runtime_state != STOPPED for s in rec.samples()[before:]):
        fail("%s was held but the run state left Stopped" % name, controller)
    if primary.containing(("PROGRAM_XXX_STARTED" + label).encode(), sent_at):
        fail("%s was held but a start message went out" % name, controller)
    if primary.containing(("%s ran" % name).encode(), sent_at):
        fail("%s was held but ran" % name, controller)
    print("held %s, its sender told: %s" % (name, told.decode(errors="replace")))


def run_held(controller):
    rec = ms.Recorder().start()
    primary = Messages(PRIMARY)
    sender = Messages(SECONDARY)
    other = Messages(SECONDARY)  # the commands that bring the arm into each case
    wait_state(rec, lambda s: s.robot_mode == ROBOT_RUNNING and s.safety_mode == SAFETY_NORMAL, 60,
               "!the arm never ran", controller)

    # A protective stop.
    other.send("def stopper():\n  protective_stop()\nend\n")
    wait_state(rec, lambda s: s.safety_mode == SAFETY_PROTECTIVE_STOP and s.runtime_state == STOPPED, 20,
               "protective_stop() gave no protective stop", controller)
    check_held(sender, primary, rec, controller, "in_stop", moving_program("in_stop"), [b"PROTECTIVE_STOP"])
    other.send("set unlock protective\n")
    wait_state(rec, lambda s: s.safety_mode == SAFETY_NORMAL, 20, "the unlock left the protective stop", controller)

    # The safety mode FAULT.
    other.send("def failing():\n  assert(False)\nend\n")
    wait_state(rec, lambda s: s.safety_mode == SAFETY_FAULT and s.runtime_state == STOPPED, 20,
               "the failed assert gave no fault", controller)
    check_held(sender, primary, rec, controller, "in_fault", moving_program("in_fault"), [b"FAULT"])
    other.send("set unlock protective\n")
    wait_state(rec, lambda s: s.safety_mode == SAFETY_NORMAL, 20, "the unlock left the fault", controller)
    other.send("power on\n")
    wait_state(rec, lambda s: s.robot_mode in (ROBOT_IDLE, ROBOT_RUNNING), 20, "power on never reached IDLE",
               controller)
    other.send("set robotmode run\n")
    wait_state(rec, lambda s: s.robot_mode == ROBOT_RUNNING, 20, "the arm never ran again", controller)

    # Simulating while the arm itself is powered off.
    other.send("set sim\npower off\n")
    wait_state(rec, lambda s: s.robot_mode == ROBOT_POWER_OFF, 20, "power off under set sim never showed",
               controller)
    check_held(sender, primary, rec, controller, "in_sim", moving_program("in_sim"), [b"the arm is not running"])
    # A name too long for the text message is shortened; the reason is kept.
    long_name = "in_sim_" + "n" * 220
    start = sender.count()
    sender.send(moving_program(long_name))
    told = sender.wait_text(NOT_STARTED, 10, start)
    if told is None or not told.startswith(("Program '%s" % long_name[:100]).encode()) or \
            b"...' loaded but not started: the arm is not running" not in told:
        fail("a program of a %d-character name: its sender was told %r" % (len(long_name), told), controller)
    print("held a program of a %d-character name, its sender told: %s" % (len(long_name),
                                                                         told.decode(errors="replace")))

    # A single statement while the arm is powered off.
    other.send("set real\n")
    check_held(sender, primary, rec, controller, "statement", "textmsg(\"statement ran\")\n",
               [b"the arm is not running"], label="textmsg")
    # A statement of two-byte characters: its name is cut on a character
    # boundary, the notice stays valid UTF-8.
    start = sender.count()
    sender.send("textmsg(\"%s\")\n" % ("\u00e9" * 100))
    told = sender.wait_text(NOT_STARTED, 10, start)
    if told is None:
        fail("a statement of 100 two-byte characters: its sender was never told", controller)
    try:
        told.decode("utf-8")
    except UnicodeDecodeError as e:
        fail("the notice of a statement of 100 two-byte characters is not UTF-8 (%s): %r" % (e, told), controller)
    print("held a statement of 100 two-byte characters, its sender told: %s" % told.decode())

    # Back to a healthy, running arm.
    other.send("power on\n")
    wait_state(rec, lambda s: s.robot_mode in (ROBOT_IDLE, ROBOT_RUNNING), 20, "power on never reached IDLE",
               controller)
    other.send("set robotmode run\n")
    up = wait_state(rec, lambda s: s.robot_mode == ROBOT_RUNNING, 20, "the arm never ran at the end", controller)
    later = rec.wait(lambda s: s.timestamp > up.timestamp + 0.5, 10)
    if later is None or later.safety_mode != SAFETY_NORMAL or later.robot_mode != ROBOT_RUNNING:
        fail("the arm did not stay RUNNING and NORMAL at the end: %s" % (later,), controller)
    samples = rec.stop()
    ms.assert_healthy_motion([s for s in samples if s.timestamp >= up.timestamp], ms.joint_limits(controller.conf))


def run_rerun(controller):
    rec = ms.Recorder().start()
    primary = Messages(PRIMARY)
    sender = Messages(SECONDARY)
    up = wait_state(rec, lambda s: s.robot_mode == ROBOT_RUNNING and s.safety_mode == SAFETY_NORMAL, 60,
                    "!the arm never ran", controller)
    start = rec.wait(lambda s: s.timestamp > up.timestamp + 0.2, 10)
    begin = rec.count()
    start_q = list(start.q)
    sender.send(moving_program("twice"))
    for run in (1, 2):
        wait_state(rec, lambda s: s.runtime_state == RUNNING, 10, "run %d never started" % run, controller)
        ended = wait_state(rec, lambda s: s.runtime_state == STOPPED, 30, "run %d never ended" % run, controller)
        rec.wait(lambda s: s.timestamp > ended.timestamp + 0.2, 10)
        target = list(start_q)
        target[0] += TURN * run
        problems = ms.check_at_rest(rec.samples(), target)
        if problems:
            fail("after run %d: %s" % (run, problems), controller)
        if run == 1:
            sender.send("run program\n")
    deadline = time.monotonic() + 5
    while len(primary.texts()) < 2 and time.monotonic() < deadline:
        time.sleep(0.05)
    ran = [t for t in primary.texts() if b"twice ran" in t]
    started = primary.containing(b"PROGRAM_XXX_STARTEDtwice")
    if len(ran) != 2 or len(started) != 2:
        fail("\"run program\" after the end: %d texts and %d start messages of the program, not 2 each" %
             (len(ran), len(started)), controller)
    samples = rec.stop()
    target = list(start_q)
    target[0] += 2 * TURN
    ms.assert_healthy_motion(samples[begin:], ms.joint_limits(controller.conf), target_q=target, tolerance=1e-6)
    print("the program ran twice: two texts, two starts, the base turned by %.3f" % (2 * TURN))


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("held", "rerun"):
        fail(__doc__)
    mode, binary, sample = sys.argv[1:4]
    controller = Controller(binary, sample, "vk_%s_program_e2e_" % mode)
    try:
        (run_held if mode == "held" else run_rerun)(controller)
    finally:
        status = controller.stop()
    if status != 0:
        fail("the controller exited with %s on SIGTERM" % status, controller)
    text = controller.log()
    bad = [line for line in text.splitlines() if "Runtime error" in line or "EXCEPTION_XXX" in line]
    if bad:
        fail("script errors in the log: %s" % bad[:3], controller)
    controller.remove()
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
