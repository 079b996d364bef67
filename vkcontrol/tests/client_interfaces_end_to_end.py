#!/usr/bin/env python3
"""The controller's client interfaces as outside clients see them.

Starts `VkControl -r -m 5.12.3` on a copy of the sample configuration (run
it in a network namespace of its own: the client ports are fixed) and checks
from outside, each as one named case:

  version      the primary introduction's version message carries -m's
               version
  power_on     while the arm runs (robot mode 7): power on = 1 in the
               state stream, bit 0 of VADA's robot_status_bits and the
               Modbus bit at address 260
  vada_text    a VADA client's text message at levels 0-3 reaches the
               primary client as a VADA text message (source 8) with the
               levels 4, 4, 2, 1
  modbus       with two Modbus signals on a real Modbus peer (pymodbus),
               the Modbus information package is a decoded report of both
               signals with the peer's values
  force_mode   the singularity sub-package is in the stream during force
               mode and not outside it
  tool_voltage the tool data's voltage setting follows set_tool_voltage and
               its supply voltage is the simulated arm's (0 V: it has no
               tool board), not the main voltage
  teach_pendant the additional information's teach pendant state is the
               simulated arm's (1), its freedrive button not pressed
  builtins     is_within_safety_limits answers for the actual joints and a
               far target, set_payload reaches the payload sub-package
  dh_value     after "dh set value" the next kinematics sub-package
               carries the new value
  oversized    a program over the receiver's size limit (and one with an
               over-long line) is dropped whole: the arm does not move and
               its sender gets one runtime exception message
  deviation    position_deviation_protective_stop stops the program with a
               protective stop

Then stops the controller with SIGTERM and checks its exit status.
Every case runs; the summary lists the failed ones.

usage: client_interfaces_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR MODBUS_PEER_SCRIPT
"""
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller_process as cp  # noqa: E402
from client_checks import Failure, VadaClient, check, connect  # noqa: E402

PRIMARY, SECONDARY, VADA, MODBUS = 30001, 30002, 30004, 502
ROBOT_STATE, ROBOT_MESSAGE, MODBUS_INFO = 16, 20, 5
VERSION_MESSAGE, RUNTIME_EXCEPTION, VADA_TEXT = 3, 10, 13
MARKETING = (5, 12, 3)
# The receiver's limits (TCPReceiver.h).
MAX_PROGRAM_LENGTH = 64 << 20
MAX_LINE_LENGTH = 1 << 20
TOLERANCE = 1e-4


def wait_for(predicate, seconds, text):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    raise Failure("timed out after %.0f s: %s" % (seconds, text))


def sub_packages(body):
    try:
        return cp.sub_packages(body)
    except cp.BadPackage as e:
        raise Failure(str(e))


class Stream(threading.Thread):
    """Reads the length + type framed packages of one client port and keeps
    what the cases look for."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.sock = connect(port)
        self.sock.settimeout(None)
        self.lock = threading.Lock()
        self.states = 0           # state packages read
        self.state = None         # sub-packages of the newest
        self.q_history = []       # (state index, q) of every state package
        self.messages = []        # (state index, robot message type, source, content)
        self.modbus = []          # bodies of Modbus information packages
        self.kinematics = []      # (state index, kinematics sub-package)
        self.singularity = []     # state indices with sub-package 13
        self.payload_masses = []  # the mass of every payload sub-package
        self.error = None
        self.start()

    def _read(self, buffer, n):
        while len(buffer) < n:
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                raise EOFError("closed")
            buffer += chunk
        return buffer

    def run(self):
        buffer = b""
        try:
            while True:
                buffer = self._read(buffer, 5)
                length, kind = struct.unpack_from(">iB", buffer, 0)
                if length < 5 or length > 65536:
                    raise Failure("package length %d" % length)
                buffer = self._read(buffer, length)
                body, buffer = buffer[5:length], buffer[length:]
                with self.lock:
                    if kind == ROBOT_STATE:
                        subs = sub_packages(body)
                        self.states += 1
                        self.state = subs
                        if 1 in subs:
                            self.q_history.append(
                                (self.states, [struct.unpack_from(">d", subs[1], 41 * j)[0] for j in range(6)]))
                        if 5 in subs:
                            self.kinematics.append((self.states, subs[5]))
                        if 13 in subs:
                            self.singularity.append(self.states)
                        if 14 in subs:
                            self.payload_masses.append(struct.unpack_from(">d", subs[14], 0)[0])
                    elif kind == ROBOT_MESSAGE:
                        _, source, message_type = struct.unpack_from(">QbB", body, 0)
                        self.messages.append((self.states, message_type, source, body[10:]))
                    elif kind == MODBUS_INFO:
                        self.modbus.append(body)
        except (EOFError, OSError) as e:
            self.error = str(e)
        except Failure as e:
            self.error = str(e)

    def snapshot(self):
        with self.lock:
            return self.states, self.state

    def mode(self):
        with self.lock:
            state = self.state
        return None if state is None else state[0]

    def q(self):
        with self.lock:
            return self.q_history[-1][1] if self.q_history else None

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


def robot_mode(mode_sub):
    return mode_sub[15]


def power_on(mode_sub):
    return mode_sub[10]


def protective_stopped(mode_sub):
    return mode_sub[12]


def program_running(mode_sub):
    return mode_sub[13]


def send_program(text):
    sender = Stream(SECONDARY)
    sender.sock.sendall(text.encode())
    return sender


def wait_program_done(primary, seconds=20):
    """Waits until the stream shows a program running and then none."""
    wait_for(lambda: primary.mode() is not None and program_running(primary.mode()), seconds, "program start")
    wait_for(lambda: not program_running(primary.mode()), seconds, "program end")


# ---- the cases ----------------------------------------------------------------------------

def case_version(primary):
    with primary.lock:
        versions = [m for m in primary.messages if m[1] == VERSION_MESSAGE]
    check(versions, "no version message in the introduction")
    content = versions[0][3]
    n = content[0]
    name = content[1:1 + n]
    major, minor, patch = struct.unpack_from(">BBi", content, 1 + n)
    check((major, minor, patch) == MARKETING,
          "version message of %r carries %d.%d.%d, not -m's %d.%d.%d" % ((name, major, minor, patch) + MARKETING))


def modbus_request(function, address, count):
    sock = connect(MODBUS, 10)
    try:
        sock.sendall(struct.pack(">HHHBBHH", 1, 0, 6, 1, function, address, count))
        reply = b""
        while len(reply) < 9:
            chunk = sock.recv(256)
            check(chunk, "the Modbus server closed the connection")
            reply += chunk
        check(reply[7] == function, "Modbus exception reply %r" % reply)
        n = reply[8]
        while len(reply) < 9 + n:
            reply += sock.recv(256)
        return reply[9:9 + n]
    finally:
        sock.close()


def case_power_on(primary):
    mode = primary.mode()
    check(robot_mode(mode) == 7, "the arm is not running (robot mode %d)" % robot_mode(mode))
    problems = []
    if power_on(mode) != 1:
        problems.append("stream power on = %d in robot mode 7" % power_on(mode))
    bits = modbus_request(2, 260, 1)
    if bits[0] & 1 != 1:
        problems.append("Modbus bit 260 = %d in robot mode 7" % (bits[0] & 1))
    vada = VadaClient(VADA)
    try:
        vada.start_output(10.0, b"robot_status_bits", b"UINT32")
        data = vada.expect("U")
        status = struct.unpack_from(">I", data, 1)[0]
        if status & 1 != 1:
            problems.append("VADA robot_status_bits = %#x in robot mode 7" % status)
        vada.send("P")
    finally:
        vada.close()
    check(not problems, "; ".join(problems))


def case_vada_text(primary):
    vada = VadaClient(VADA)
    try:
        vada.version2()
        with primary.lock:
            start = len(primary.messages)
        for level in range(4):
            text = ("vada text at level %d" % level).encode()
            source = b"e2e"
            vada.send("M", bytes([len(text)]) + text + bytes([len(source)]) + source + bytes([level]))

        def forwarded():
            with primary.lock:
                found = [m for m in primary.messages[start:] if m[1] == VADA_TEXT]
            return found if len(found) >= 4 else None

        found = wait_for(forwarded, 10, "four VADA text messages on the primary port")
    finally:
        vada.close()
    expected = {0: 4, 1: 4, 2: 2, 3: 1}
    for _, _, source, content in found:
        check(source == 8, "VADA text message with source %d" % source)
        n = content[0]
        src = content[1:1 + n]
        m = content[1 + n]
        text = content[2 + n:2 + n + m]
        level = content[2 + n + m]
        check(src == b"e2e", "VADA text message source name %r" % src)
        sent_level = int(text.decode().rsplit(" ", 1)[1])
        check(level == expected[sent_level],
              "VADA text at level %d forwarded at level %d, not %d" % (sent_level, level, expected[sent_level]))


def decode_modbus(body):
    count = struct.unpack_from(">I", body, 0)[0]
    at = 4
    signals = {}
    for _ in range(count):
        n = struct.unpack_from(">H", body, at)[0]
        name = body[at + 2:at + 2 + n].decode()
        value, response, since, status = struct.unpack_from(">HHHB", body, at + 2 + n)
        signals[name] = (value, status)
        at += n + 15
    return signals


def case_modbus(primary, peer_port):
    program = ("sec m():\n"
               "  modbus_add_signal(\"127.0.0.1:%d\", 255, 2, 0, \"e2e_di\")\n"
               "  modbus_add_signal(\"127.0.0.1:%d\", 255, 5, 2, \"e2e_ir\")\n"
               "end\n" % (peer_port, peer_port))
    sender = send_program(program)

    def report():
        with primary.lock:
            bodies = list(primary.modbus[-3:])
        for body in reversed(bodies):
            if len(body) > 4:
                signals = decode_modbus(body)
                if signals.get("e2e_di", (0,))[0] == 1 and signals.get("e2e_ir", (0,))[0] == 40005:
                    return signals
        return None

    try:
        signals = wait_for(report, 15, "a Modbus report of e2e_di = 1 and e2e_ir = 40005 (last: %r)" %
                           (primary.modbus[-1][:64] if primary.modbus else None))
    finally:
        sender.close()
    check(sorted(signals) == ["e2e_di", "e2e_ir"], "Modbus report of %r" % signals)


def case_force_mode(primary):
    with primary.lock:
        before = len(primary.singularity)
    check(before == 0, "singularity sub-package sent outside force mode")
    program = ("def f():\n"
               "  force_mode(p[0,0,0,0,0,0], [0,0,1,0,0,0], [0,0,0,0,0,0], 2, [0.1,0.1,0.05,0.35,0.35,0.35])\n"
               "  sleep(1.5)\n"
               "  end_force_mode()\n"
               "end\n")
    sender = send_program(program)
    try:
        wait_for(lambda: len(primary.singularity) > 0, 10, "sub-package 13 during force mode")
        wait_program_done(primary)
    finally:
        sender.close()
    with primary.lock:
        last = primary.singularity[-1]
        states = primary.states
    wait_for(lambda: primary.states > states + 5, 5, "state packages after force mode")
    with primary.lock:
        check(primary.singularity[-1] == last, "sub-package 13 still sent after force mode")


def case_tool_voltage(primary):
    sender = send_program("def t():\n  set_tool_voltage(24)\n  sleep(0.5)\nend\n")
    try:
        wait_program_done(primary)
    finally:
        sender.close()
    tool = primary.snapshot()[1][2]
    supply = struct.unpack_from(">f", tool, 18)[0]
    setting = tool[22]
    print("tool supply voltage %.3f V, setting %d V" % (supply, setting))
    check(setting == 24, "tool voltage setting %d after set_tool_voltage(24)" % setting)
    # The simulated arm has no tool board: its tool supply voltage is 0 V
    # whatever the setting (the real arm's case, against the bus emulator's
    # tool board, reads the board's 24 V).
    check(supply == 0.0, "the simulated arm's tool supply voltage reads %.3f V, not 0 V" % supply)


def case_teach_pendant(primary):
    # The additional information sub-package: the freedrive button is never
    # pressed on the simulated arm, and its teach pendant state is 1.
    extra = primary.snapshot()[1][8]
    check(len(extra) == 4, "additional information of %d bytes" % len(extra))
    check(extra[0] == 0, "freedrive button pressed %d on the simulated arm" % extra[0])
    check(extra[3] == 1, "teach pendant state %d on the simulated arm, not 1" % extra[3])


def kinematics_values(sub):
    values = struct.unpack_from(">6I24dI", sub, 0)
    return {"theta": values[6:12], "a": values[12:18], "d": values[18:24], "alpha": values[24:30]}


def case_dh_value(primary):
    with primary.lock:
        check(primary.kinematics, "no kinematics sub-package seen")
        current = kinematics_values(primary.kinematics[-1][1])
        seen = len(primary.kinematics)
    wanted = current["a"][1] + 0.0005
    # Index 5: joint 1, its link length a.
    sender = send_program("dh set value 5 %r\n" % wanted)
    try:
        def carried():
            with primary.lock:
                for _, sub in primary.kinematics[seen:]:
                    values = kinematics_values(sub)
                    if abs(values["a"][1] - wanted) < 1e-9:
                        return values
            return None
        values = wait_for(carried, 10, "a kinematics sub-package with a[1] = %r" % wanted)
    finally:
        sender.close()
    for key in ("theta", "d", "alpha"):
        check(all(abs(x - y) < 1e-9 for x, y in zip(values[key], current[key])),
              "%s changed by setting a[1]: %r -> %r" % (key, current[key], values[key]))
    # Unchanged values are not sent again.
    with primary.lock:
        count, states = len(primary.kinematics), primary.states
    wait_for(lambda: primary.states > states + 10, 5, "state packages")
    with primary.lock:
        check(len(primary.kinematics) == count, "the kinematics sub-package is sent with unchanged values")
    # Back to the value it had.
    send_program("dh set value 5 %r\n" % current["a"][1]).close()


def case_oversized(primary):
    start_q = primary.q()
    target = list(start_q)
    target[0] += 0.2
    move = "movej([%s], a=1.4, v=1.05)\n" % ",".join(repr(v) for v in target)
    filler_line = "  # " + "x" * 1020 + "\n"
    lines = ["def big():\n"]
    size = len(lines[0])
    while size <= MAX_PROGRAM_LENGTH + 2 * len(filler_line):
        lines.append(filler_line)
        size += len(filler_line)
    # The tail after the limit: a move at the top level, then the end.
    program = "".join(lines) + move + "end\n"
    long_line = "def long():\n  # " + "y" * (MAX_LINE_LENGTH + 10) + "\n" + move + "end\n"
    for name, text in (("program over the size limit", program), ("program with an over-long line", long_line)):
        sender = Stream(SECONDARY)
        try:
            sender.sock.sendall(text.encode())
            # A marker program after it: once its global variable is
            # published, everything before it was handled.
            sender.sock.sendall(b"def after():\n  sleep(0.5)\nend\n")

            def exceptions():
                with sender.lock:
                    return [m for m in sender.messages if m[1] == RUNTIME_EXCEPTION]

            wait_for(exceptions, 30, "a runtime exception message for the %s" % name)
            wait_program_done(primary)
            # Hold for a few state packages: no move starts.
            states = primary.states
            wait_for(lambda: primary.states > states + 5, 5, "state packages")
            check(len(exceptions()) == 1, "%d runtime exception messages for the %s" % (len(exceptions()), name))
            with primary.lock:
                moved = [q for _, q in primary.q_history[-200:] if abs(q[0] - start_q[0]) > TOLERANCE]
            check(not moved, "the %s moved the arm: q0 %.4f -> %.4f" % (name, start_q[0], moved[-1][0] if moved
                                                                          else 0.0))
        finally:
            sender.close()


def case_deviation(primary):
    sender = send_program("def d():\n  global reached = 0\n  position_deviation_protective_stop(2)\n"
                          "  sleep(1)\n  reached = 1\nend\n")
    try:
        wait_for(lambda: protective_stopped(primary.mode()), 10,
                 "a protective stop after position_deviation_protective_stop")
        wait_for(lambda: not program_running(primary.mode()), 10, "the program stopped")
    finally:
        sender.close()


def case_builtins(primary):
    with primary.lock:
        start = len(primary.messages)
    sender = send_program("def b():\n"
                          "  set_payload(1.5, [0, 0, 0.05])\n"
                          "  textmsg(\"within:\", is_within_safety_limits(get_actual_joint_positions()))\n"
                          "  textmsg(\"far:\", is_within_safety_limits([20, 0, 0, 0, 0, 0]))\n"
                          "  sleep(0.5)\n"
                          "end\n")
    try:
        wait_program_done(primary)
    finally:
        sender.close()

    def text(marker):
        with primary.lock:
            for m in primary.messages[start:]:
                at = m[3].find(marker)
                if at >= 0:
                    return m[3][at:]
        return None

    within = wait_for(lambda: text(b"within:"), 5, "the text message of is_within_safety_limits")
    far = wait_for(lambda: text(b"far:"), 5, "the text message of is_within_safety_limits far out")
    check(b"True" in within, "is_within_safety_limits at the actual joints: %r" % within)
    check(b"False" in far, "is_within_safety_limits 20 rad out: %r" % far)
    # The payload sub-package goes out when the payload changes.
    wait_for(lambda: any(abs(m - 1.5) < 1e-9 for m in primary.payload_masses), 5,
             "a payload sub-package with the mass 1.5 of set_payload (seen: %r)" % primary.payload_masses[-3:])


CASES = [
    ("version", case_version),
    ("power_on", case_power_on),
    ("vada_text", case_vada_text),
    ("modbus", None),
    ("force_mode", case_force_mode),
    ("tool_voltage", case_tool_voltage),
    ("teach_pendant", case_teach_pendant),
    ("dh_value", case_dh_value),
    ("oversized", case_oversized),
    ("builtins", case_builtins),
    ("deviation", case_deviation),
]


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        sys.exit(2)
    binary, sample, peer_script = sys.argv[1:]
    only = set(os.environ.get("VK_E2E_CASES", "").split(",")) - {""}
    work = tempfile.mkdtemp(prefix="vk_client_interfaces_e2e_")
    conf = os.path.join(work, "conf")
    shutil.copytree(sample, conf)
    if os.path.exists(os.path.join(conf, "server.conf")):
        os.remove(os.path.join(conf, "server.conf"))
    home = os.path.join(work, "home")
    var = os.path.join(work, "var")
    os.makedirs(home)
    os.makedirs(var)
    env = dict(os.environ, VK_FORCE_SCHED_OTHER="1", HOME=home, VKCONTROL_CONFDIR=conf, VK_CONFDIR=conf,
               VKCONTROL_VARDIR=var)
    out = open(os.path.join(work, "out.txt"), "w")
    err = open(os.path.join(work, "err.txt"), "w")
    peer = subprocess.Popen([sys.executable, peer_script], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    peer_port = int(peer.stdout.readline())
    controller = subprocess.Popen([binary, "-r", "-u", conf, "-m", "%d.%d.%d" % MARKETING], stdout=out, stderr=err,
                                  stdin=subprocess.DEVNULL, env=env)
    failed = []
    primary = None
    try:
        primary = Stream(PRIMARY)
        wait_for(lambda: primary.mode() is not None and robot_mode(primary.mode()) == 7, 60,
                 "the arm running (robot mode 7)")
        for name, case in CASES:
            if only and name not in only:
                continue
            try:
                if name == "modbus":
                    case_modbus(primary, peer_port)
                else:
                    case(primary)
                check(primary.error is None, "the primary stream ended: %s" % primary.error)
                print("PASS %s" % name, flush=True)
            except Failure as e:
                failed.append(name)
                print("FAIL %s: %s" % (name, e), flush=True)
    except Failure as e:
        failed.append("start-up")
        print("FAIL start-up: %s" % e)
    finally:
        if primary is not None:
            primary.close()
        if controller.poll() is None:
            controller.send_signal(signal.SIGTERM)
        try:
            status = controller.wait(timeout=60)
        except subprocess.TimeoutExpired:
            controller.kill()
            status = controller.wait()
        peer.stdin.close()
        peer.wait(timeout=10)
        out.close()
        err.close()
    log = open(os.path.join(work, "out.txt")).read()
    if status != 0:
        print(log[-4000:])
        print(open(os.path.join(work, "err.txt")).read()[-2000:])
        failed.append("exit status %s" % status)
    errors = open(os.path.join(work, "err.txt")).read()
    sanitizer = [line for line in errors.splitlines() if "runtime error:" in line or "Sanitizer" in line]
    if sanitizer:
        failed.append("sanitizer reports")
        print("\n".join(sanitizer[:20]))
    faults = [line for line in log.splitlines() if "FATAL" in line or "Fault" in line]
    if faults:
        failed.append("faults in the log")
        print("\n".join(faults[:20]))
    if failed:
        print("work folder kept: %s" % work)
        print("FAILED: %s" % ", ".join(failed))
        sys.exit(1)
    shutil.rmtree(work, ignore_errors=True)
    print("all cases passed")


if __name__ == "__main__":
    main()
