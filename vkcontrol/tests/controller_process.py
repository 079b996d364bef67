"""The controller and the bus emulator as processes, for the whole-program tests.

`folders` lays out a copy of the sample configuration and the temporary
HOME, VKCONTROL_CONFDIR, VK_CONFDIR and VKCONTROL_VARDIR of one test;
`start_controller` starts `VkControl` (with -r for the simulated arm) on
them, `Controller` does both in a temporary folder of its own;
`start_emulator` starts the bus emulator and waits for its bus folder;
`stop` ends a process with SIGTERM. `RunningArm` brings a controller
on the simulated arm or beside the emulator to RUNNING,
`wait_until_running` waits for RUNNING, `fail` ends a test with the tail
of a log. `Framed` reads a client port's
packages, `joint_positions` the joints of a robot state package;
`robot_modes` follows the robot mode on the primary port's robot state
stream, `power_on_and_run` answers it as a user would; `unhealthy_lines`
finds the fault and stop lines in a log. Run the tests in a network
namespace of their own: the client ports are fixed.
"""
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

PRIMARY, SECONDARY = 30001, 30002
ROBOT_STATE = 16
POWER_OFF, IDLE, RUNNING = 3, 5, 7
# A control frame every 4 ms of wall time (the controller's clock still counts
# 1 ms per frame): the controller runs without real-time scheduling here, and
# a loaded machine (a sanitizer build beside other tests) would otherwise
# leave its runtime thread late for the 1 ms frames and make the driver's
# timing checks complain.
FRAME_PERIOD_US = 4000


def fail(text, log=None, tail=6000):
    """Ends the test (exit status 1) with the last `tail` characters of
    `log` (a log's text, when given) and the failure."""
    if log is not None:
        print(log[-tail:])
    print("FAILED: " + text)
    sys.exit(1)


def read(path):
    with open(path, errors="replace") as f:
        return f.read()


def wait_for(condition, seconds):
    """Polls `condition` until it holds (True) or the time is up (False)."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def connect(port, seconds, timeout=30):
    """A connection to a local port (reads time out after `timeout`), tried
    again until it is accepted; None after `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=timeout)
        except OSError:
            if time.monotonic() > deadline:
                return None
            time.sleep(0.05)


def folders(sample, work, remove=("server.conf",), bin_dir=False):
    """A copy of the configuration (without the files named in `remove`),
    the test's own folders, and the environment naming them. With `bin_dir`
    also a VK_BINDIR with a firmware folder."""
    conf = os.path.join(work, "conf")
    shutil.copytree(sample, conf)
    for name in remove:
        if os.path.exists(os.path.join(conf, name)):
            os.remove(os.path.join(conf, name))
    for d in ("vk", "var", "home") + (("bin/firmware",) if bin_dir else ()):
        os.makedirs(os.path.join(work, d))
    if os.path.exists(os.path.join(sample, "safety.conf")):
        shutil.copy(os.path.join(sample, "safety.conf"), os.path.join(work, "vk"))
    env = dict(os.environ, HOME=os.path.join(work, "home"), VKCONTROL_CONFDIR=conf,
               VK_CONFDIR=os.path.join(work, "vk"), VKCONTROL_VARDIR=os.path.join(work, "var"),
               VK_FORCE_SCHED_OTHER="1")
    if bin_dir:
        env["VK_BINDIR"] = os.path.join(work, "bin")
    return conf, env


def start_controller(binary, conf, env, log_path, simulated=True, args=(), bus=None, wrapper=()):
    """`VkControl` on `conf`, its standard output and error in `log_path`.
    Without `simulated` it drives the arm's own driver code on the bus folder `bus`.
    `wrapper` is a command that runs it (a network namespace of its own, say)."""
    command = list(wrapper) + [binary] + (["-r"] if simulated else []) + ["-u", conf] + list(args)
    if bus is not None:
        env = dict(env, VKCONTROL_BUS_DIR=bus + "/")
    with open(log_path, "w") as log:
        return subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)


def start_emulator(binary, bus, log_path, args=()):
    """The bus emulator in lockstep on the folder `bus`; (process, whether
    its bus folder appeared within 30 s)."""
    with open(log_path, "w") as log:
        process = subprocess.Popen([binary, "--dir", bus, "--lockstep", "--answer-timeout", "2000",
                                    "--frame-period", str(FRAME_PERIOD_US)] + list(args),
                                   stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    return process, wait_for(lambda: os.path.exists(os.path.join(bus, "config")), 30)


def stop(process, seconds=30):
    """Ends a process with SIGTERM (unless it has ended already) and returns
    its exit status; None when it had to be killed after `seconds`."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
    try:
        return process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return None


class Controller:
    """One `VkControl` in a temporary folder of its own (see `folders`), its
    log in "vk.log" there; with `program` the text of a script it runs (-s)."""

    def __init__(self, binary, sample, prefix, simulated=True, args=(), program=None, bin_dir=False, bus=None):
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.conf, self.env = folders(sample, self.work, bin_dir=bin_dir)
        if program is not None:
            self.script = os.path.join(self.work, "program.script")
            with open(self.script, "w") as f:
                f.write(program)
            args = ["-s", self.script] + list(args)
        self.log_path = os.path.join(self.work, "vk.log")
        self.process = start_controller(binary, self.conf, self.env, self.log_path, simulated, args, bus)

    def log(self):
        return read(self.log_path)

    def stop(self):
        """SIGTERM, bounded wait; the exit status (None when it had to be killed)."""
        return stop(self.process)

    def remove(self):
        shutil.rmtree(self.work, ignore_errors=True)


def simulated_or_real(argv, usage):
    """(mode, VKCONTROL, VKBUS_EMULATOR or None, SAMPLE_CONFIG_DIR) of a test
    run as `simulated VKCONTROL SAMPLE_CONFIG_DIR` or as `real VKCONTROL
    VKBUS_EMULATOR SAMPLE_CONFIG_DIR`; other arguments fail with `usage`."""
    mode = argv[1] if len(argv) > 1 else ""
    if mode == "simulated" and len(argv) == 4:
        return mode, argv[2], None, argv[3]
    if mode == "real" and len(argv) == 5:
        return mode, argv[2], argv[3], argv[4]
    fail(usage)


class RunningArm:
    """One `VkControl` in a temporary folder of its own (see `folders`, with
    a VK_BINDIR; its log in "vk.log" there), brought to RUNNING: on the
    simulated arm, or with `emulator_binary` on the arm's own driver code
    beside the bus emulator (with its silent board 11), powered on and
    run through the primary and secondary ports, where a protective stop on
    the way fails. On entry `conf`, `controller`, `emulator` (None on the
    simulated arm), `secondary` (a secondary port connection) and `rec` (a
    motion_stream.Recorder that has seen RUNNING) are set; a step that
    fails ends the test. On exit the controller (unless set to None) and
    the emulator are stopped and the folder removed."""

    def __init__(self, vkcontrol, emulator_binary, sample, prefix):
        self.vkcontrol, self.emulator_binary, self.sample = vkcontrol, emulator_binary, sample
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.log_path = os.path.join(self.work, "vk.log")
        self.controller = self.emulator = None

    def log(self):
        return read(self.log_path)

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        import motion_stream as ms
        self.conf, env = folders(self.sample, self.work, bin_dir=True)
        bus = None
        if self.emulator_binary is not None:
            bus = os.path.join(self.work, "bus")
            emulator_log = os.path.join(self.work, "emu.log")
            self.emulator, started = start_emulator(self.emulator_binary, bus, emulator_log, ["--silent-board", "11"])
            if not started:
                fail("the emulator did not start", read(emulator_log))
        self.controller = start_controller(self.vkcontrol, self.conf, env, self.log_path, simulated=bus is None,
                                           args=["--no-lock-pages"], bus=bus)
        self.secondary = connect(SECONDARY, 60) or fail("port %d never accepted a connection" % SECONDARY)
        if bus is not None:
            primary = connect(PRIMARY, 60) or fail("port %d never accepted a connection" % PRIMARY)
            modes, stopped = robot_modes(primary, RUNNING, 90, power_on_and_run(self.secondary), until_stopped=True)
            primary.close()
            if not modes or modes[-1] != RUNNING or stopped:
                fail("the arm did not reach RUNNING (modes %s)" % modes, self.log())
        self.rec = ms.Recorder().start()
        if self.rec.wait(lambda s: s.robot_mode == RUNNING, 60, since=0) is None:
            fail("the arm never ran", self.log())

    def __exit__(self, *exc):
        if self.controller is not None:
            stop(self.controller, seconds=5)
        if self.emulator is not None:
            stop(self.emulator)
        shutil.rmtree(self.work, ignore_errors=True)
        return False


def wait_until_running(log, seconds=60):
    """Waits on the real-time port until the robot mode reads RUNNING; fails
    with the log (`log` gives its text) when it does not within `seconds`."""
    import motion_stream as ms
    rec = ms.Recorder().start()
    if rec.wait(lambda s: s.robot_mode == RUNNING, seconds, since=0) is None:
        fail("the arm never ran", log())
    rec.stop()


class BadPackage(Exception):
    pass


class Framed:
    """The length + type framed packages of one client port's socket."""

    closed = "the controller closed the connection"

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError(self.closed)
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def next(self):
        """(type, body) of the next package; BadPackage for a length out of range."""
        length, kind = struct.unpack(">iB", self._read(5))
        if length < 5 or length > 65536:
            raise BadPackage("package length %d out of range" % length)
        return kind, self._read(length - 5)


class RobotStates(Framed):
    """(robot mode, protective-stop flag) from the primary port's robot state packages."""

    def mode(self):
        while True:
            kind, body = self.next()
            if kind != ROBOT_STATE:
                continue
            at = 0
            while at + 5 <= len(body):
                sub, sub_kind = struct.unpack_from(">iB", body, at)
                if sub < 5:
                    break
                if sub_kind == 0 and sub >= 5 + 16:
                    mode = body[at + 5:at + sub]
                    return mode[15], mode[12]
                at += sub


def sub_packages(body):
    """The sub-packages of a robot state package, by type; BadPackage for one
    whose length does not fit the body."""
    found = {}
    at = 0
    while at < len(body):
        length, kind = struct.unpack_from(">iB", body, at)
        if length < 5 or at + length > len(body):
            raise BadPackage("sub-package at %d has length %d in a body of %d" % (at, length, len(body)))
        found[kind] = body[at + 5:at + length]
        at += length
    return found


def joint_positions(body):
    """The six joint positions of a robot state package's joint data; BadPackage without one."""
    at = 0
    while at + 5 <= len(body):
        length, kind = struct.unpack_from(">iB", body, at)
        if length < 5:
            break
        if kind == 1:
            return [struct.unpack_from(">d", body, at + 5 + 41 * j)[0] for j in range(6)]
        at += length
    raise BadPackage("robot state package without joint data")


def robot_modes(sock, wanted, seconds, on_mode=None, until_stopped=False):
    """Follows the robot mode until `wanted` (or, with `until_stopped`, a
    protective stop), for at most `seconds` or until the connection ends;
    (the modes seen, whether the last state was protectively stopped).
    `on_mode` is called with each new mode. A malformed package raises BadPackage."""
    states = RobotStates(sock)
    modes = []
    stopped = 0
    deadline = time.monotonic() + seconds
    try:
        while time.monotonic() < deadline:
            mode, stopped = states.mode()
            if not modes or modes[-1] != mode:
                modes.append(mode)
                if on_mode is not None:
                    on_mode(mode)
            if mode == wanted or (until_stopped and stopped):
                break
    except (EOFError, OSError):
        pass
    return modes, stopped


def power_on_and_run(secondary):
    """An `on_mode` for `robot_modes`: "power on" once the arm is powered off,
    "set robotmode run" once it is idle, on the secondary port's socket."""
    commands = {POWER_OFF: b"power on\n", IDLE: b"set robotmode run\n"}
    return lambda mode: secondary.sendall(commands[mode]) if mode in commands else None


def unhealthy_lines(text, unhealthy, error_line=None, explained=()):
    """The log's lines that match `unhealthy`, or `error_line` unless they
    hold one of the `explained` texts."""
    return [line for line in text.splitlines()
            if unhealthy.search(line)
            or (error_line is not None and error_line.search(line) and not any(e in line for e in explained))]
