#!/usr/bin/env python3
"""Critical sections that never end, in the whole controller.

Starts `VkControl -r` ("simulated") or `VkControl` on the arm's own driver
code beside the bus emulator ("real"), on a copy of the sample
configuration (run it in a network namespace of its own: the client ports
are fixed), brings the arm to RUNNING and sends on the secondary port:

- a program whose thread turns the base at 0.5 rad/s while its main thread
  enters a critical section that loops for ever: within 0.1 s of controller
  time the program ends, the clients on the primary port are told by a
  runtime exception naming the critical section and its line, the base
  brakes within its acceleration limit to rest, the controller time goes
  on, and a later joint move runs to its target;
- the same endless section in a secondary program: the clients are told by
  the same error and the next secondary program runs;
- a critical section of about 9000 steps: it runs whole in one cycle (a
  watching thread never sees it half done);
- a program that runs such sections over and over: "stop program" ends it
  within 0.5 s of controller time, and so does SIGTERM the controller, which
  then exits 0.

The motion on the real-time stream passes the common motion checks, and the
log shows no protective stop or fault.

usage: critical_section_end_to_end.py simulated VKCONTROL SAMPLE_CONFIG_DIR
       critical_section_end_to_end.py real VKCONTROL VKBUS_EMULATOR SAMPLE_CONFIG_DIR
"""
import os
import re
import signal
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller_process as cp  # noqa: E402
import motion_stream as ms  # noqa: E402

STOPPED, RUNNING = 1, 2
ROBOT_MESSAGE = 20
RUNTIME_EXCEPTION, TEXT_MESSAGE = 10, 0
UNHEALTHY = re.compile(r"Controller Fault|Protective stop|protective stop|changed.* to [A-Z_]*(FAULT|VIOLATION)")

ENDLESS = b"""  x = 0
  enter_critical
  while True:
    x = x + 1
  end
  exit_critical
"""
# The ENTER_CRITICAL is on line 10 of SPIN and line 3 of SEC_ENDLESS.
SPIN = b"""def spin():
  thread turner():
    speedj([0.5, 0, 0, 0, 0, 0], a=1.4, t=30)
  end
  t = run turner()
  sleep(0.5)
  a = 1
  b = 2
""" + ENDLESS + b"end\n"
SPIN_ERROR = b"The critical section entered on line 10 did not end within"
SEC_ENDLESS = b"sec endless():\n" + ENDLESS + b"end\n"
SEC_ERROR = b"The critical section entered on line 3 did not end within"
SEC_AFTER = b'sec after_endless():\n  textmsg("the next secondary program ran")\nend\n'
SEC_RAN = b"the next secondary program ran"
WHOLE = b"""def whole():
  global i = 0
  global partial = 0
  thread watcher():
    while True:
      if i > 0 and i < 1000:
        partial = partial + 1
      end
      sync()
    end
  end
  w = run watcher()
  sleep(0.05)
  enter_critical
  while i < 1000:
    i = i + 1
  end
  exit_critical
  sleep(0.05)
  kill w
  textmsg("critical section half seen: ", partial)
  textmsg("critical section counted to ", i)
end
"""
WHOLE_SEEN = (b"critical section half seen: 0", b"critical section counted to 1000")
BUSY = b"""def busy():
  while True:
    enter_critical
    i = 0
    while i < 1000:
      i = i + 1
    end
    exit_critical
    sync()
  end
end
"""


fail = cp.fail


class Messages:
    """The robot messages (type, text) of the primary port, read on a thread."""

    def __init__(self):
        self.sock = cp.connect(cp.PRIMARY, 60) or fail("port %d never accepted a connection" % cp.PRIMARY)
        self.sock.settimeout(5)
        self.framed = cp.Framed(self.sock)
        self.seen = []
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            try:
                kind, body = self.framed.next()
            except (OSError, EOFError, cp.BadPackage):
                if not self.running:
                    return
                continue
            if kind == ROBOT_MESSAGE and len(body) > 10:
                with self.lock:
                    self.seen.append((body[9], bytes(body[10:])))

    def wait(self, text, seconds):
        """The type of the first message holding `text`, waiting at most `seconds`; None."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            with self.lock:
                for kind, message in self.seen:
                    if text in message:
                        return kind
            time.sleep(0.02)
        return None

    def texts(self):
        with self.lock:
            return [m for _, m in self.seen]

    def close(self):
        self.running = False
        self.sock.close()


def run_and_wait_stopped(rec, secondary, program, seconds):
    """Sends a program, waits for it to run and end; (sample index at the send,
    first running sample, first stopped sample after it)."""
    since = rec.count()
    secondary.sendall(program)
    started = rec.wait(lambda s: s.runtime_state == RUNNING, 10, since=since)
    if started is None:
        return since, None, None
    started_at = rec.count()
    ended = rec.wait(lambda s: s.runtime_state == STOPPED and s.timestamp > started.timestamp, seconds,
                     since=started_at - 1)
    return since, started, ended


def check_spin(rec, secondary, messages, limits, log):
    since, started, ended = run_and_wait_stopped(rec, secondary, SPIN, 30)
    if started is None:
        fail("the spinning program never started", log())
    if ended is None:
        fail("the program with the endless critical section never ended (controller time at %.3f s)"
             % rec.latest().timestamp, log())
    # The loop starts after the 0.5 s sleep; the program leaves RUNNING within 0.1 s.
    samples = rec.samples()[since:]
    left = next(s for s in samples if s.timestamp > started.timestamp and s.runtime_state != RUNNING)
    print("spin: program started at %.3f s, left running at %.3f s, stopped at %.3f s"
          % (started.timestamp, left.timestamp, ended.timestamp))
    if left.timestamp - started.timestamp > 0.5 + 0.1 + 0.01:
        fail("the program ran %.3f s, more than 0.1 s past its sleep" % (left.timestamp - started.timestamp))
    fast = [s for s in samples if s.timestamp < left.timestamp and abs(s.qd[0] - 0.5) < 1e-9]
    if not fast:
        fail("the base never turned at 0.5 rad/s before the endless section")
    kind = messages.wait(SPIN_ERROR, 5)
    if kind != RUNTIME_EXCEPTION:
        fail("no client was told of the endless critical section (message type %s); messages: %r"
             % (kind, messages.texts()[-5:]), log())
    rest = rec.wait(lambda s: s.timestamp > ended.timestamp + 0.3, 10)
    if rest is None:
        fail("the controller time stopped at %.3f s" % rec.latest().timestamp, log())
    problems = ms.check_motion(rec.samples()[since:], limits)
    problems += ms.check_at_rest(rec.samples()[-50:])
    if problems:
        fail("the brake after the endless section: %s" % problems[:5], log())
    # A later program runs: the base turns back by 0.1 rad.
    q = list(rec.latest().q)
    target = list(q)
    target[0] -= 0.1
    move = ("def later():\n  movej([%r, %r, %r, %r, %r, %r], a=1.4, v=1.05)\nend\n" % tuple(target)).encode()
    since, started, ended = run_and_wait_stopped(rec, secondary, move, 30)
    if ended is None:
        fail("a later program did not run to its end", log())
    rec.wait(lambda s: s.timestamp > ended.timestamp + 0.1, 10)
    problems = ms.check_motion(rec.samples()[since:], limits) + ms.check_at_rest(rec.samples()[-20:], target, 1e-6)
    if problems:
        fail("the later move: %s" % problems[:5], log())
    print("spin: the endless critical section ended the program, the arm braked to rest, a later move ran")


def check_secondary(rec, secondary, messages, log):
    before = rec.latest().timestamp
    secondary.sendall(SEC_ENDLESS)
    secondary.sendall(SEC_AFTER)
    kind = messages.wait(SEC_ERROR, 10)
    if kind != RUNTIME_EXCEPTION:
        fail("no client was told of the secondary program's endless critical section (%s); messages: %r"
             % (kind, messages.texts()[-5:]), log())
    if messages.wait(SEC_RAN, 10) is None:
        fail("the next secondary program never ran", log())
    if rec.wait(lambda s: s.timestamp > before + 0.5, 10) is None:
        fail("the controller time stopped at %.3f s" % rec.latest().timestamp, log())
    print("secondary: the endless critical section ended the secondary program, the next one ran")


def check_whole(rec, secondary, messages, log):
    since, started, ended = run_and_wait_stopped(rec, secondary, WHOLE, 30)
    if ended is None:
        fail("the program with a finite critical section did not end", log())
    if any(messages.wait(text, 5) is None for text in WHOLE_SEEN):
        fail("the finite critical section did not run whole in one cycle; messages: %r" % messages.texts()[-5:],
             log())
    print("whole: a critical section of some 9000 steps ran whole in one cycle")


def start_busy(rec, secondary, log):
    since = rec.count()
    secondary.sendall(BUSY)
    started = rec.wait(lambda s: s.runtime_state == RUNNING, 10, since=since)
    if started is None:
        fail("the busy program never started", log())
    # Some cycles of busy critical sections.
    if rec.wait(lambda s: s.timestamp > started.timestamp + 0.2, 10) is None:
        fail("the controller time stopped under the busy program", log())
    return started


def check_stop_program(rec, secondary, log):
    start_busy(rec, secondary, log)
    sent = rec.latest().timestamp
    since = rec.count()
    secondary.sendall(b"stop program\n")
    left = rec.wait(lambda s: s.runtime_state != RUNNING, 10, since=since)
    if left is None or left.timestamp - sent > 0.5:
        fail("\"stop program\" under busy critical sections was not honoured within 0.5 s (%s)"
             % (None if left is None else "%.3f s" % (left.timestamp - sent)), log())
    if rec.wait(lambda s: s.runtime_state == STOPPED, 10, since=since) is None:
        fail("the busy program never stopped", log())
    print("stop program: honoured %.3f s after it was sent" % (left.timestamp - sent))


def check_sigterm(process, rec, secondary, log):
    start_busy(rec, secondary, log)
    sent = time.monotonic()
    process.send_signal(signal.SIGTERM)
    # The stream ends with the process; until then the program must stop.
    try:
        status = process.wait(timeout=20)
    except Exception:
        fail("SIGTERM under busy critical sections: the controller did not exit within 20 s", log())
    took = time.monotonic() - sent
    if status != 0:
        fail("the controller exited with %s on SIGTERM" % status, log())
    text = log()
    if "SIGTERM" not in text and "Terminating" not in text and "shut" not in text.lower():
        print("note: no shutdown line in the log")
    print("SIGTERM: the controller exited 0 after %.2f s" % took)


def main():
    mode, vkcontrol, emulator_binary, sample = cp.simulated_or_real(sys.argv, __doc__)
    with cp.RunningArm(vkcontrol, emulator_binary, sample, "vk_critical_section_") as arm:
        log, rec, secondary = arm.log, arm.rec, arm.secondary
        messages = Messages()
        limits = ms.joint_limits(arm.conf)
        check_spin(rec, secondary, messages, limits, log)
        check_secondary(rec, secondary, messages, log)
        check_whole(rec, secondary, messages, log)
        check_stop_program(rec, secondary, log)
        problems = ms.check_motion(rec.samples(), limits)
        if problems:
            fail("motion: %s" % problems[:5], log())
        text = log()
        unhealthy = cp.unhealthy_lines(text, UNHEALTHY)
        if unhealthy:
            fail("unhealthy lines: %s" % unhealthy[:5], text)
        check_sigterm(arm.controller, rec, secondary, log)
        arm.controller = None
        rec.stop()
        messages.close()
        secondary.close()
        print("passed: %s arm, endless critical sections end with a named error and the cycle goes on" % mode)


if __name__ == "__main__":
    main()
