#!/usr/bin/env python3
"""The arm's bus lost and back under one running controller.

Starts the standalone bus emulator and `VkControl` without -r beside it (as
real_arm_end_to_end.py does; run it in a network namespace of its own: the
client ports are fixed), then, with the same controller:

1. the emulator killed (SIGKILL) while the arm is powered off: the robot
   mode becomes DISCONNECTED (0) and the log says the bus is lost; a new
   emulator on the same folder is joined (POWER_OFF again), and power on
   reaches RUNNING;
2. the emulator killed while a program moves joint 0: within 0.9 s (0.3 s
   with 3x slack) the robot mode leaves RUNNING and the program is stopped
   (not paused), no state published without a new frame shows a speed or
   RUNNING, and the clients get error C271A6 (the lost link) once; a new
   emulator is joined, power on reaches RUNNING and a program moves the
   arm to its target;
3. the emulator stopped (SIGTERM) and started again: every channel reopens
   (the controller holds no descriptor of the old devices, power on reaches
   RUNNING again and a program moves) and the log lines about the gone
   devices stay bounded (first, then one a second).

4. the emulator killed while the boards boot after a power on (an emulator
   started with --bootloader, robot mode BOOTING): the robot mode reads
   DISCONNECTED on the real-time and primary ports for the whole loss.

In 2, every package sent while the bus is lost reads the actual joint
speeds 0.0 (real-time and primary ports), and the target stays where the
loss found it, with no target speed.

With the part "pauses" instead, the same controller sees its emulator
paused (SIGSTOP, then SIGCONT) while a program turns joint 0:
- 0.2 s changes nothing: the program runs to its end, RUNNING and NORMAL,
  and no client gets an error;
- 0.5 s, 2 s and 10 s: within 0.4 s of the last frame (1.2 s with 3x slack)
  the robot mode is DISCONNECTED and the clients get C271A6 once, the
  program is stopped (not paused), no package while it lasts shows a
  target speed, an actual speed or a target that moved; after the resume
  the arm goes to POWER_OFF and stays there until power on and run, after
  which a program runs; no client gets the resume errors C271A1 or C271A3;
  the time-stamp warning of the real-time output is logged at most once a
  second.

At the end the log holds no protective stop or fault but the lost-bus ones.

usage: bus_rejoin_end_to_end.py VKCONTROL VKBUS_EMULATOR SAMPLE_CONFIG_DIR [rejoin|pauses]
"""
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller_process as cp  # noqa: E402
import motion_stream as ms  # noqa: E402

DISCONNECTED, BOOTING, POWER_OFF, IDLE, RUNNING = 0, 2, 3, 5, 7
PROGRAM_STOPPED, PROGRAM_RUNNING, PROGRAM_PAUSED = 1, 2, 4
ROBOT_MESSAGE = 20
ROBOT_STATE = 16
ERROR_MESSAGE = 6
LOST_LINK = struct.pack(">II", 271, 6)
# The errors of a bus that answers again after a stall it was not lost in.
RESUME_ERRORS = (struct.pack(">II", 271, 1), struct.pack(">II", 271, 3))
# 0.3 s from the last frame to the stop, with 3x slack.
STOP_WITHIN = 0.9
# A stalled bus: 0.4 s from the last frame to DISCONNECTED, with 3x slack.
LOSS_WITHIN = 1.2

UNHEALTHY = re.compile(r"Protective stop|protective stop|TIME_BALANCE_AND_PACKET_QUEUE|"
                       r"Runtime is too much behind|falling check|Invalid energy eater|C305A12")

# Joint 0 at 0.5 rad/s for long enough to be killed under.
MOVING = """def turning():
  q = get_actual_joint_positions()
  q[0] = q[0] + 1.5
  movej(q, a=1.0, v=0.5)
end
"""

# A short move there and back.
SHORT = """def short():
  q0 = get_actual_joint_positions()
  q1 = q0
  q1[0] = q0[0] - 0.2
  movej(q1, a=1.4, v=1.0)
  movej(q0, a=1.4, v=1.0)
end
"""


def fail(text, log_path=None):
    if log_path is not None:
        print(cp.read(log_path)[-8000:])
    print("FAILED: " + text)
    sys.exit(1)


class Messages(threading.Thread):
    """The primary port in a thread: its robot messages (type 20) and, of its
    robot state packages, the robot mode and the actual joint speeds."""

    def __init__(self):
        super().__init__(daemon=True)
        self.sock = cp.connect(cp.PRIMARY, 60) or fail("port %d never accepted a connection" % cp.PRIMARY)
        self.sock.settimeout(None)
        self.framed = cp.Framed(self.sock)
        self.lock = threading.Lock()
        self.bodies = []
        self.states = []  # (monotonic time, robot mode, actual joint speeds)
        self.start()

    def run(self):
        try:
            while True:
                kind, body = self.framed.next()
                if kind == ROBOT_MESSAGE:
                    with self.lock:
                        self.bodies.append(body)
                elif kind == ROBOT_STATE:
                    subs = cp.sub_packages(body)
                    if 0 in subs and 1 in subs:
                        state = self.state(subs)
                        with self.lock:
                            self.states.append(state)
        except (EOFError, OSError, cp.BadPackage):
            pass

    def state(self, subs):
        """What `states` keeps of a robot state package with robot mode and
        joint data (its sub-packages by type): (monotonic time, robot mode,
        actual joint speeds)."""
        qd = [struct.unpack_from(">d", subs[1], 41 * j + 16)[0] for j in range(6)]
        return (time.monotonic(), subs[0][15], qd)

    def count(self, code):
        """The error messages (robot-message type 6) with this code and sub-code."""
        with self.lock:
            return sum(1 for b in self.bodies if len(b) >= 18 and b[9] == ERROR_MESSAGE and b[10:18] == code)

    def states_since(self, t):
        with self.lock:
            return [st for st in self.states if st[0] >= t]


class Bus:
    """The emulator on one folder, started again as often as asked."""

    def __init__(self, binary, work):
        self.binary, self.work = binary, work
        self.folder = os.path.join(work, "bus")
        self.process = None
        self.starts = 0

    def start(self, log_path, args=()):
        self.starts += 1
        self.log_path = os.path.join(self.work, "emu%d.log" % self.starts)
        # The folder of a killed emulator is there already: wait for new devices.
        before = os.stat(os.path.join(self.folder, "config")).st_ino if os.path.exists(
            os.path.join(self.folder, "config")) else None
        with open(self.log_path, "w") as log:
            self.process = subprocess.Popen(
                [self.binary, "--dir", self.folder, "--lockstep", "--answer-timeout", "2000",
                 "--frame-period", str(cp.FRAME_PERIOD_US), "--silent-board", "11"] + list(args),
                stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        config = os.path.join(self.folder, "config")

        def fresh():
            try:
                return os.stat(config).st_ino != before
            except OSError:
                return False
        if not cp.wait_for(fresh, 30):
            fail("emulator %d did not start" % self.starts, log_path)

    def signal(self, sig):
        self.process.send_signal(sig)
        self.process.wait(30)
        self.process = None

    def stop(self):
        if self.process is not None:
            self.process.send_signal(signal.SIGCONT)  # a paused one ends too
            cp.stop(self.process)
            self.process = None


class BesideEmulator:
    """`VkControl` without -r on the arm's own driver code beside the bus
    emulator, in a temporary folder of its own (prefix `prefix`): on entry
    the emulator (`bus`), the controller (`controller`, its log at
    `log_path`), a Recorder of the real-time port (`rec`), the primary
    port's messages (`messages`, a `messages_class`) and a connection to
    the secondary port (`secondary`) are started in that order, and the arm
    reads POWER_OFF. `finish` ends a passing run; on exit whatever still
    runs is stopped and the folder removed."""

    def __init__(self, vkcontrol, emulator_binary, sample, prefix, messages_class=None):
        self.vkcontrol, self.sample = vkcontrol, sample
        self.messages_class = messages_class or Messages
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.bus = Bus(emulator_binary, self.work)
        self.controller = None
        self.rec = None
        self.log_path = os.path.join(self.work, "vk.log")

    def __enter__(self):
        try:
            conf, env = cp.folders(self.sample, self.work, bin_dir=True)
            os.makedirs(self.bus.folder)
            self.bus.start(self.log_path)
            self.controller = cp.start_controller(self.vkcontrol, conf, env, self.log_path, simulated=False,
                                                  args=["--no-lock-pages"], bus=self.bus.folder)
            self.rec = ms.Recorder().start()
            self.messages = self.messages_class()
            self.secondary = cp.connect(cp.SECONDARY, 60) or fail("port %d never accepted a connection" %
                                                                  cp.SECONDARY)
            wait_mode(self.rec, POWER_OFF, 60, "start", self.log_path, since=0)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def finish(self):
        """Closes the secondary port's connection, stops the Recorder and
        the controller; fails unless the controller exits with status 0."""
        self.secondary.close()
        self.rec.stop()
        self.rec = None
        status = cp.stop(self.controller)
        self.controller = None
        if status != 0:
            fail("the controller's exit status is %s" % status, self.log_path)

    def __exit__(self, *exc):
        if self.rec is not None:
            self.rec.stop()
        if self.controller is not None:
            cp.stop(self.controller)
        self.bus.stop()
        shutil.rmtree(self.work, ignore_errors=True)
        return False


def check_healthy(log_path, unhealthy=UNHEALTHY):
    """Fails when a line of the controller's log matches `unhealthy`."""
    bad = cp.unhealthy_lines(cp.read(log_path), unhealthy)
    if bad:
        fail("unhealthy lines: %s" % bad[:5], log_path)


def stale_devices(pid, folder):
    """The controller's open descriptors on devices of the bus folder that
    are no longer there (those of an emulator gone)."""
    stale = []
    fd_dir = "/proc/%d/fd" % pid
    for fd in os.listdir(fd_dir):
        try:
            target = os.readlink(os.path.join(fd_dir, fd))
        except OSError:
            continue
        if target.startswith(folder) and target.endswith("(deleted)"):
            stale.append(target)
    return stale


def wait_mode(rec, mode, seconds, what, log_path, since=None):
    s = rec.wait(lambda s: s.robot_mode == mode, seconds, since=since)
    if s is None:
        latest = rec.latest()
        fail("%s: robot mode %d not reached (now %s)" % (what, mode, latest.robot_mode if latest else None), log_path)
    return s


def power_on_to_running(rec, secondary, log_path, what):
    secondary.sendall(b"power on\n")
    wait_mode(rec, IDLE, 60, what + ", power on", log_path, since=None)
    secondary.sendall(b"set robotmode run\n")
    wait_mode(rec, RUNNING, 60, what + ", brake release", log_path, since=None)


def run_program(rec, secondary, text, log_path, what):
    since = rec.count()
    secondary.sendall(text.encode())
    if rec.wait(lambda s: s.runtime_state == PROGRAM_RUNNING, 30, since=since) is None:
        fail(what + ": the program never ran", log_path)
    # Its end: stopped after it ran (the states before it began read stopped too).
    began = next(i for i, s in enumerate(rec.samples()) if i >= since and s.runtime_state == PROGRAM_RUNNING)
    end = rec.wait(lambda s: s.runtime_state == PROGRAM_STOPPED, 60, since=began)
    if end is None:
        fail(what + ": the program never ended", log_path)
    samples = rec.samples()[since:]
    problems = [s for s in samples if s.safety_mode != 1 or s.robot_mode != RUNNING]
    if problems:
        fail(what + ": the program ran with safety mode %d, robot mode %d" %
             (problems[0].safety_mode, problems[0].robot_mode), log_path)
    print("%s: a program ran to its end in RUNNING, NORMAL" % what)


def check_still_while_lost(samples, states, log_path, what):
    """Every real-time package of the loss (robot mode DISCONNECTED from
    the first one on) keeps the target where the last package before it had
    it, with no target speed, and reads the actual joint speeds 0.0; so do
    the primary port's robot states of the loss. `samples` start before the
    loss, `states` are the primary port's from its start on."""
    first = next((i for i, s in enumerate(samples) if s.robot_mode == DISCONNECTED), None)
    if first is None or first == 0:
        fail("%s: no real-time package before and during the loss" % what, log_path)
    held = samples[first - 1].q
    loss = samples[first:]
    for s in loss:
        if s.robot_mode != DISCONNECTED:
            fail("%s: robot mode %d during the loss (t = %.3f)" % (what, s.robot_mode, s.timestamp), log_path)
        if any(v != 0.0 for v in s.actual_qd) or any(v != 0.0 for v in s.qd):
            fail("%s: a package of the loss (t = %.3f) reads actual speeds %s, target speeds %s" %
                 (what, s.timestamp, s.actual_qd, s.qd), log_path)
        if s.q != held:
            fail("%s: the target moved during the loss (t = %.3f): %s, before it (t = %.3f) %s" %
                 (what, s.timestamp, s.q, samples[first - 1].timestamp, held), log_path)
        if s.runtime_state == PROGRAM_PAUSED:
            fail("%s: the program was paused, not stopped" % what, log_path)
    lost_states = [st for st in states if st[1] == DISCONNECTED]
    if not lost_states:
        fail("%s: the primary port showed no DISCONNECTED state" % what, log_path)
    moving = [st for st in lost_states if any(v != 0.0 for v in st[2])]
    if moving:
        fail("%s: a primary robot state of the loss reads actual speeds %s" % (what, moving[0][2]), log_path)
    print("%s: %d real-time and %d primary packages of the loss, all with actual speeds 0.0, the target held" %
          (what, len(loss), len(lost_states)))
    return loss


def check_lost_while_moving(rec, bus, messages, log_path):
    """Kills the emulator while joint 0 turns; checks the stop."""
    since = rec.count()
    turning = rec.wait(lambda s: s.runtime_state == PROGRAM_RUNNING and abs(s.qd[0]) > 0.45, 30, since=since)
    if turning is None:
        fail("the turning program never reached its speed", log_path)
    killed_at_index = rec.count()
    killed = time.monotonic()
    bus.signal(signal.SIGKILL)
    stopped = rec.wait(lambda s: s.robot_mode != RUNNING and s.runtime_state == PROGRAM_STOPPED, 10,
                       since=killed_at_index)
    took = time.monotonic() - killed
    if stopped is None:
        latest = rec.latest()
        fail("after the kill the arm stayed: robot mode %d, program state %d" %
             (latest.robot_mode, latest.runtime_state), log_path)
    if took > STOP_WITHIN:
        fail("the stop came %.2f s after the kill (at most %.1f s)" % (took, STOP_WITHIN), log_path)
    print("robot mode %d, program stopped %.3f s after the kill" % (stopped.robot_mode, took))
    # Wait a little longer, then check every state published after the kill.
    cp.wait_for(lambda: rec.wait(lambda s: s.robot_mode == DISCONNECTED, 0.1, since=killed_at_index), 10)
    samples = rec.samples()
    for prev, s in zip(samples[killed_at_index - 1:], samples[killed_at_index:]):
        if s.timestamp <= prev.timestamp and (s.robot_mode == RUNNING or any(abs(v) > 0 for v in s.qd)):
            fail("a state without a new frame (t = %.3f) shows robot mode %d, speeds %s" %
                 (s.timestamp, s.robot_mode, s.qd), log_path)
        if s.runtime_state == PROGRAM_PAUSED:
            fail("the program was paused, not stopped", log_path)
    if not cp.wait_for(lambda: messages.count(LOST_LINK) >= 1, 10):
        fail("no client got error C271A6 for the lost link", log_path)
    # A second of the loss, on both ports.
    time.sleep(1.0)
    loss = check_still_while_lost(rec.samples()[killed_at_index - 1:], messages.states_since(killed),
                                  log_path, "kill while turning")
    if loss[-1].runtime_state != PROGRAM_STOPPED:
        fail("the program is not stopped during the loss (state %d)" % loss[-1].runtime_state, log_path)


def check_lost_while_booting(rec, bus, messages, secondary, log_path):
    """An emulator whose boards start in their boot loader, killed while they
    boot after a power on: DISCONNECTED for the whole loss, on both ports."""
    bus.signal(signal.SIGTERM)
    wait_mode(rec, DISCONNECTED, 10, "before the booting kill", log_path)
    bus.start(log_path, ["--bootloader"])
    wait_mode(rec, POWER_OFF, 60, "an emulator booting its boards", log_path)
    since = rec.count()
    secondary.sendall(b"power on\n")
    wait_mode(rec, BOOTING, 60, "the boards booting after power on", log_path, since=since)
    killed_at_index = rec.count()
    killed = time.monotonic()
    bus.signal(signal.SIGKILL)
    lost = rec.wait(lambda s: s.robot_mode != BOOTING, 10, since=killed_at_index)
    if lost is None or lost.robot_mode != DISCONNECTED:
        fail("killed while booting, the robot mode became %s, not DISCONNECTED" %
             (lost.robot_mode if lost else "nothing"), log_path)
    print("killed while booting: DISCONNECTED %.3f s after the kill" % (time.monotonic() - killed))
    time.sleep(3.0)
    first = next(i for i, s in enumerate(rec.samples()) if i >= killed_at_index and s.robot_mode == DISCONNECTED)
    modes = set(s.robot_mode for s in rec.samples()[first:])
    if modes != {DISCONNECTED}:
        fail("killed while booting, the real-time port showed robot modes %s during the loss" % sorted(modes),
             log_path)
    primary = [st[1] for st in messages.states_since(killed)]
    first_lost = primary.index(DISCONNECTED) if DISCONNECTED in primary else None
    if first_lost is None or set(primary[first_lost:]) != {DISCONNECTED}:
        fail("killed while booting, the primary port showed robot modes %s" % primary, log_path)
    print("4. killed while booting: DISCONNECTED for the whole loss (%d real-time, %d primary packages)" %
          (len(rec.samples()) - first, len(primary) - first_lost))
    bus.start(log_path)
    wait_mode(rec, POWER_OFF, 60, "rejoin after the booting kill", log_path)


def check_pause(rec, bus, messages, secondary, seconds, log_path):
    """The emulator paused for `seconds` while joint 0 turns."""
    what = "paused %.1f s" % seconds
    since = rec.count()
    secondary.sendall(MOVING.encode())
    if rec.wait(lambda s: s.runtime_state == PROGRAM_RUNNING and abs(s.qd[0]) > 0.45, 30, since=since) is None:
        fail(what + ": the turning program never reached its speed", log_path)
    lost_before = messages.count(LOST_LINK)
    resume_before = [messages.count(code) for code in RESUME_ERRORS]
    mark = len(cp.read(log_path))
    at = rec.count()
    paused = time.monotonic()
    bus.process.send_signal(signal.SIGSTOP)
    lost = None
    if seconds > 0.3:
        lost = rec.wait(lambda s: s.robot_mode == DISCONNECTED, 10, since=at)
        took = time.monotonic() - paused
        if lost is None:
            fail(what + ": the robot mode never became DISCONNECTED", log_path)
        if took > LOSS_WITHIN:
            fail("%s: DISCONNECTED %.2f s after the pause (at most %.1f s)" % (what, took, LOSS_WITHIN), log_path)
        if not cp.wait_for(lambda: messages.count(LOST_LINK) > lost_before, LOSS_WITHIN):
            fail(what + ": no client got C271A6", log_path)
        print("%s: DISCONNECTED and C271A6 %.3f s after the pause" % (what, time.monotonic() - paused))
    time.sleep(max(0.0, seconds - (time.monotonic() - paused)))
    resumed_at = rec.count()
    resumed = time.monotonic()
    bus.process.send_signal(signal.SIGCONT)
    if lost is None:
        # Nothing changed: the program runs to its end, running and normal.
        end = rec.wait(lambda s: s.runtime_state == PROGRAM_STOPPED, 60, since=at)
        if end is None:
            fail(what + ": the program never ended", log_path)
        odd = [s for s in rec.samples()[since:] if s.robot_mode != RUNNING or s.safety_mode != 1]
        if odd:
            fail("%s: robot mode %d, safety mode %d" % (what, odd[0].robot_mode, odd[0].safety_mode), log_path)
        if messages.count(LOST_LINK) != lost_before:
            fail(what + ": the clients got C271A6", log_path)
        print("%s: the program ran to its end in RUNNING, NORMAL, no client got C271A6" % what)
    else:
        loss = check_still_while_lost(rec.samples()[at - 1:resumed_at], messages.states_since(paused), log_path, what)
        if loss[-1].runtime_state != PROGRAM_STOPPED:
            fail("%s: the program is not stopped during the loss (state %d)" % (what, loss[-1].runtime_state),
                 log_path)
        # Back: powered off, and it stays so until asked.
        wait_mode(rec, POWER_OFF, 30, what + ", after the resume", log_path, since=resumed_at)
        print("%s: POWER_OFF %.3f s after the resume" % (what, time.monotonic() - resumed))
        moved = rec.wait(lambda s: s.robot_mode != POWER_OFF, 2.0)
        if moved is not None:
            fail("%s: after the resume the arm went to robot mode %d by itself" % (what, moved.robot_mode), log_path)
        power_on_to_running(rec, secondary, log_path, what)
        run_program(rec, secondary, SHORT, log_path, what + ", after power on and run")
        lost = messages.count(LOST_LINK) - lost_before
        if lost != 1:
            fail("%s: the clients got %d lost-link errors for one loss" % (what, lost), log_path)
        text = cp.read(log_path)[mark:]
        stamps = text.count("collectRTOutputData() - time stamp not changed")
        # The first, then at most one a second (the pause and the power on
        # after it).
        bound = 2 + int(time.monotonic() - paused)
        if stamps > bound:
            fail("%s: %d time-stamp lines (at most %d)" % (what, stamps, bound), log_path)
        print("%s: %d time-stamp lines" % (what, stamps))
    resume = [messages.count(code) - before for code, before in zip(RESUME_ERRORS, resume_before)]
    if any(resume):
        fail("%s: the clients got the resume errors C271A1 %d times, C271A3 %d times" % (what, resume[0], resume[1]),
             log_path)


def pauses(rec, bus, messages, secondary, log_path):
    power_on_to_running(rec, secondary, log_path, "start")
    for seconds in (0.2, 0.5, 2.0, 10.0):
        check_pause(rec, bus, messages, secondary, seconds, log_path)
    print("pauses: 0.2 s changed nothing; 0.5, 2 and 10 s lost the bus, powered off after it, ran again")


def rejoins(rec, bus, messages, secondary, controller, log_path):
    # 1. Killed while powered off, a new emulator on the folder.
    bus.signal(signal.SIGKILL)
    wait_mode(rec, DISCONNECTED, 10, "idle kill", log_path)
    if not cp.wait_for(lambda: "the arm's bus is lost" in cp.read(log_path), 10):
        fail("the log does not say that the bus is lost", log_path)
    bus.start(log_path)
    wait_mode(rec, POWER_OFF, 60, "rejoin after the idle kill", log_path)
    power_on_to_running(rec, secondary, log_path, "after the idle kill")
    print("1. idle kill: DISCONNECTED, rejoined, RUNNING after power on")

    # 2. Killed while joint 0 turns.
    lost_before = messages.count(LOST_LINK)
    secondary.sendall(MOVING.encode())
    check_lost_while_moving(rec, bus, messages, log_path)
    bus.start(log_path)
    wait_mode(rec, POWER_OFF, 60, "rejoin after the kill while moving", log_path)
    power_on_to_running(rec, secondary, log_path, "after the kill while moving")
    run_program(rec, secondary, SHORT, log_path, "2. after the kill while moving")
    lost = messages.count(LOST_LINK) - lost_before
    if lost != 1:
        fail("the clients got %d lost-link errors for one loss" % lost, log_path)

    # 3. Stopped and started again, the arm running.
    mark = len(cp.read(log_path))
    bus.signal(signal.SIGTERM)
    wait_mode(rec, DISCONNECTED, 10, "SIGTERM", log_path)
    gone = time.monotonic()
    # Senders go on sending to the gone devices for a while.
    time.sleep(3)
    bus.start(log_path)
    wait_mode(rec, POWER_OFF, 60, "restart after SIGTERM", log_path)
    seconds = time.monotonic() - gone
    power_on_to_running(rec, secondary, log_path, "after SIGTERM and restart")
    run_program(rec, secondary, SHORT, log_path, "3. after SIGTERM and restart")
    text = cp.read(log_path)[mark:]
    # Every channel (control, data, priority data, status, config) is on
    # the new emulator's devices.
    stale = stale_devices(controller.pid, bus.folder)
    if stale:
        fail("after the restart the controller still holds the old devices: %s" % stale, log_path)
    for pattern in (r"DataSender \S+ write package", r"DeviceException connectIfNot"):
        n = len(re.findall(pattern, text))
        # First, then one a second, per sender (two senders), up to the power on.
        bound = 2 * (2 + int(seconds + 60))
        if n > bound:
            fail("%d lines '%s' while the emulator was gone %.1f s" % (n, pattern, seconds), log_path)
        print("%d lines '%s' while the emulator was gone for %.1f s" % (n, pattern, seconds))

    # 4. Killed while the boards boot.
    check_lost_while_booting(rec, bus, messages, secondary, log_path)

    # 5. Replaced at once under a running arm, by an emulator whose boards
    # start in their boot loader and by a plain one: the arm comes back
    # powered off and stays so until powered on (a loss of a few cycles must
    # not leave the arm's power-on standing).
    for args, what in ((["--bootloader"], "boot loader"), ([], "plain")):
        power_on_to_running(rec, secondary, log_path, "5. before the replacement (%s)" % what)
        at = rec.count()
        bus.signal(signal.SIGTERM)
        bus.start(log_path, args)
        wait_mode(rec, POWER_OFF, 60, "5. replaced at once (%s)" % what, log_path, since=at)
        time.sleep(1.5)
        modes = [s.robot_mode for s in rec.samples()[at:]]
        after = modes[modes.index(POWER_OFF):]
        if max(after) > POWER_OFF:
            fail("5. replaced at once (%s): the arm powered on by itself (robot modes %s after power off)" %
                 (what, sorted(set(after))), log_path)
        print("5. replaced at once (%s): powered off, %d packages after it all at most POWER_OFF" %
              (what, len(after)))


def main():
    vkcontrol, emulator_binary, sample = sys.argv[1], sys.argv[2], sys.argv[3]
    part = sys.argv[4] if len(sys.argv) > 4 else "rejoin"
    with BesideEmulator(vkcontrol, emulator_binary, sample, "vk_bus_rejoin_") as arm:
        if part == "pauses":
            pauses(arm.rec, arm.bus, arm.messages, arm.secondary, arm.log_path)
        else:
            rejoins(arm.rec, arm.bus, arm.messages, arm.secondary, arm.controller, arm.log_path)
        check_healthy(arm.log_path)
        arm.finish()
        print("passed: " + ("the controller lost a paused bus three times and worked again after each resume"
                            if part == "pauses" else
                            "the controller lost the bus four times and worked again with each new emulator"))


if __name__ == "__main__":
    main()
