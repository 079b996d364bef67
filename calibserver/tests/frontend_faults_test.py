#!/usr/bin/env python3
"""calibserver as a program, driven by a Python front end on its fixed port
29998, with requests that used to cost the front end its connection, the
back end its CPU or the log its size:

- a plate request refused because no controller sent its configuration:
  the plate protocol's own failure replies, and the connection goes on;
- a key pair whose tool position holds five values: that pair refused, the
  pairs after it kept, the connection goes on;
- a program correction whose configuration list announces a million
  vectors, sends three and closes: it fails at once (CPU, and the receive
  calls after the close counted with strace);
- a plate calibration with a NaN in a taught configuration, or +inf in a
  tool position, beside a controller stand-in: refused by the check (code 5,
  "Non-finite measurement received"), no fit; one with a tool position of
  1e300 m or a joint angle of 1e308 rad likewise (code 5, "Measurement out
  of physical range received ..."), no fit, and the apply that follows
  sends nothing to the controller;
- the controllers lost (the stand-in ends) while the back end is connected
  to them: the reconnects go on every 100 ms, and each connection's failure
  lines, which name its controller, are bounded to the first and then one a
  second (a 10 s window here, for the bound of 61 lines a minute).

    frontend_faults_test.py CALIBSERVER CONTROLLER_SIM [SCENARIO...]

Runs in a network namespace of its own (run_in_netns.sh), so the port is
private to the run and nothing listens on 127.0.0.1:30002 unless a scenario
starts the stand-in. Prints one line per scenario and "N passed, N failed".
"""
import math
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

PORT = 29998
STAMP = re.compile(r"^[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3} ")
TICKS = os.sysconf("SC_CLK_TCK")


def I(v):
    return struct.pack(">ii", 4, v)


def S(text):
    data = text.encode()
    return struct.pack(">i", len(data)) + data


def B(v):
    return struct.pack(">iB", 1, v)


def DV(values):
    return I(len(values)) + b"".join(struct.pack(">id", 8, v) for v in values)


def IV(values):
    return I(len(values)) + b"".join(I(v) for v in values)


def wait_for(predicate, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


def check(condition, what):
    if not condition:
        raise AssertionError(what)


class Process:
    """A process of the test, ended with it."""

    def __init__(self, argv, folder, name, env=None):
        self.out_path = os.path.join(folder, name + ".out")
        self.out = open(self.out_path, "wb")
        self.proc = subprocess.Popen(argv, env=env, stdout=self.out, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, cwd=folder, start_new_session=True)

    def output(self):
        with open(self.out_path, errors="replace") as f:
            return f.read()

    def cpu_seconds(self, pid=None):
        with open("/proc/%d/stat" % (pid or self.proc.pid)) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS

    def end(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()
        self.out.close()


class Backend(Process):
    def __init__(self, binary, folder, wrapper=()):
        self.folder = folder
        conf = os.path.join(folder, "conf")
        os.makedirs(conf, exist_ok=True)
        env = dict(os.environ, VKCONTROL_VARDIR=folder, HOME=folder, VKCONTROL_CONFDIR=conf)
        super().__init__(list(wrapper) + [binary], folder, "calibserver", env)

    def log(self):
        try:
            with open(os.path.join(self.folder, "calibration.log"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def lines(self):
        return [STAMP.sub("", l) for l in self.log().splitlines()]


class FrontEnd:
    def __init__(self, timeout=20.0):
        end = time.monotonic() + 10
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=timeout)
                return
            except OSError:
                if time.monotonic() > end:
                    raise
                time.sleep(0.05)

    def send(self, data):
        self.sock.sendall(data)

    def exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError("the back end closed the connection after %d of %d bytes" % (len(data), n))
            data += chunk
        return data

    def int_value(self):
        length, value = struct.unpack(">ii", self.exact(8))
        check(length == 4, "int of length %d" % length)
        return value

    def string(self):
        (n,) = struct.unpack(">i", self.exact(4))
        return self.exact(n).decode(errors="replace")

    def dv(self):
        n = self.int_value()
        out = []
        for _ in range(n):
            length, value = struct.unpack(">id", self.exact(12))
            check(length == 8, "double of length %d" % length)
            out.append(value)
        return out

    def place(self):
        return self.int_value(), self.string(), self.string()

    def plate_reply(self):
        """One reply of the plate protocol: (type, text or code or None)."""
        kind = self.int_value()
        if kind in (0x200, 0x208):
            return kind, self.string()
        if kind == 0x204:
            return kind, self.int_value()
        if kind == 0x209:
            ids = [self.int_value() for _ in range(self.int_value())]
            errors = [struct.unpack(">id", self.exact(12))[1] for _ in range(self.int_value())]
            return kind, (ids, errors)
        if kind == 1:
            return kind, self.string()
        raise AssertionError("unexpected reply %#x" % kind)

    def plate_until_status(self):
        replies = []
        while True:
            kind, value = self.plate_reply()
            replies.append((kind, value))
            if kind in (0x204, 1):
                return replies

    def still_served(self, word):
        """The connection is open and in step: a status text is echoed."""
        self.send(I(3) + S(word))
        code = self.int_value()
        text = self.string()
        check((code, text) == (3, "Status message: " + word), "echo %r" % ((code, text),))


def selections(selected):
    """Joint count, then per joint its named entries with their flags."""
    out = I(len(selected))
    for names in selected:
        out += I(len(names)) + b"".join(S(n) + B(1) for n in names)
    return out


def test_vector(config, tool=(0.0, 0.0, 0.1), ident=0):
    return (S("p%d" % ident) + DV([0.0] * 6) + DV(list(tool)) + DV([0.0, 0.0, 0.0]) + DV([0.4, 0.1, 0.3]) +
            DV([0.0, 0.0, 0.0]) + DV(list(config)) + I(ident))


def plate_request(poison=None):
    """A plate calibration (0x201) of eight tool-position measurements with
    the base joint's offset selected; poison puts a value that is not a
    number into one of them."""
    vectors = b""
    for i in range(8):
        config = [0.3 * i - 1.0, -1.2 + 0.05 * i, 1.1, -1.4, -1.57, 0.1 * i]
        tool = [0.0, 0.0, 0.1]
        if poison == "nan-config" and i == 3:
            config[2] = float("nan")
        if poison == "inf-tool" and i == 5:
            tool[1] = float("inf")
        if poison == "huge-tool" and i == 4:
            tool[0] = 1e300
        if poison == "huge-config" and i == 2:
            config[1] = 1e308
        vectors += test_vector(config, tool, i)
    return I(0x201) + selections([["theta"]]) + I(8) + vectors


def place(ident, checksum, name):
    return I(ident) + S(checksum) + S(name)


# ---- the scenarios ------------------------------------------------------------


def scenario_plate_refused_without_controller(args, folder):
    b = Backend(args.calibserver, folder)
    try:
        f = FrontEnd()
        f.still_served("first")
        start = time.monotonic()
        f.send(plate_request())
        replies = f.plate_until_status()
        waited = time.monotonic() - start
        check(replies == [(0x200, "Request refused: no configuration data from the controller\n"), (0x204, 5)],
              "calibration refused with the protocol's text and code 5: %r" % replies)
        check(waited >= 4.9, "refused only after the wait for the configuration (%.2f s)" % waited)
        f.still_served("after the calibration")
        # The apply: refused with the apply's own failure text.
        f.send(I(0x203) + IV([1, 2, 3, 4, 5, 6]))
        texts = [f.plate_reply(), f.plate_reply()]
        check(texts == [(0x200, "Request refused: no configuration data from the controller\n"),
                        (0x200, "\nCalibration was NOT applied to the controller, try again\n")],
              "apply refused: %r" % texts)
        f.still_served("after the apply")
        # Save as default: the status never reaches 2 without a controller;
        # the front end is told to try again and keeps its connection.
        f.send(I(0x205))
        text = f.plate_reply()
        check(text == (0x200, "\nCalibration status was NOT applied to the controller, try again\n"),
              "save refused: %r" % (text,))
        f.still_served("after the save")
        lines = b.lines()
        check(lines.count("plate calibration - no configuration data from the controller, request refused") == 2,
              "two refusals logged")
        check("End socketHandler unexpected" not in lines and not any("Unknown packet type" in l for l in lines),
              "the connection went on: %r" % lines[-10:])
    finally:
        b.end()


def scenario_short_tool_position_refused(args, folder):
    b = Backend(args.calibserver, folder)
    try:
        f = FrontEnd()
        a, c = place(7, "x", "A"), place(8, "y", "B")
        q1, q2 = [0.1, -1.2, 1.0, -1.3, -1.5, 0.2], [0.2, -1.1, 1.1, -1.4, -1.6, 0.3]
        # The short pair first, then a whole one, in one send.
        f.send(I(0x404) + a + c + DV(q1) + DV(q2) + S("short") + DV([0.0, 0.0, 0.1, 0.0, 0.0]) +
               I(0x404) + a + c + DV(q2) + DV(q1) + S("whole") + DV([0.0, 0.0, 0.1, 0.0, 0.0, 0.0]))
        f.still_served("after the pairs")
        f.send(I(0x407) + I(7) + S("x"))
        check(f.int_value() == 0x417, "key pair list reply")
        lists = f.int_value()
        check(lists == 1, "one list of A: %d" % lists)
        other, requested = f.place(), f.place()
        check((other, requested) == ((8, "y", "B"), (7, "x", "A")), "places %r %r" % (other, requested))
        pairs = f.int_value()
        listed = []
        for _ in range(pairs):
            f.dv()
            f.dv()
            listed.append(f.string())
            f.dv()
        check(listed == ["whole"], "only the whole pair stored: %r" % listed)
        f.still_served("after the list")
        lines = b.lines()
        check(any("programTransReceiveKeyPairRequest - key pair refused, six values needed" in l
                  for l in lines), "refusal logged")
        check(not any("Unknown packet type" in l for l in lines), "no unknown packet: %r" % lines[-8:])
    finally:
        b.end()


def robot_block(ident):
    theta, d = [0.0] * 6, [0.089159, 0.0, 0.0, 0.10915, 0.09465, 0.0823]
    alpha, a = [math.pi / 2, 0.0, 0.0, math.pi / 2, -math.pi / 2, 0.0], [0.0, -0.425, -0.39225, 0.0, 0.0, 0.0]
    return DV(theta) + DV(d) + DV(alpha) + DV(a) + IV([0] * 6) + I(ident)


def correction_flood(sock):
    """0x409 whose configuration list announces a million vectors and sends
    three; then the front end closes."""
    body = (I(0x409) + place(3, "s", "P1") + place(4, "t", "P2") + robot_block(3) + robot_block(4) + I(1000000) +
            b"".join(DV([0.1 * k, -1.2, 1.0, -1.3, -1.5, 0.2]) for k in range(3)))
    sock.sendall(body)
    sock.close()


def scenario_correction_flood_cpu(args, folder):
    b = Backend(args.calibserver, folder)
    try:
        f = FrontEnd()
        f.still_served("ready")
        before = b.cpu_seconds()
        correction_flood(f.sock)
        check(wait_for(lambda: "End socketHandler unexpected" in b.lines(), 20), "the request ended within 20 s")
        used = b.cpu_seconds() - before
        print("  CPU of the failed request: %.3f s" % used)
        check(used <= 0.1, "the request failed within 0.1 s of CPU: %.3f s" % used)
    finally:
        b.end()


def scenario_correction_flood_receives(args, folder):
    trace = os.path.join(folder, "trace.txt")
    b = Backend(args.calibserver, folder, ["strace", "-f", "-qq", "-e", "trace=accept4,recvfrom", "-o", trace])
    try:
        f = FrontEnd()
        f.still_served("ready")
        correction_flood(f.sock)
        check(wait_for(lambda: "End socketHandler unexpected" in b.lines(), 30), "the request ended within 30 s")
        time.sleep(0.5)
        with open(trace, errors="replace") as t:
            text = t.read()
        accepted = re.findall(r"accept4\([^\n]*\) = ([0-9]+)", text)
        check(accepted, "the connection's accept in the trace")
        fd = accepted[0]
        calls = re.findall(r"recvfrom\(%s, [^\n]*\) = (-?[0-9]+)" % fd, text)
        first_end = calls.index("0") if "0" in calls else len(calls)
        after = len(calls) - first_end
        print("  receive calls after the close: %d" % after)
        check(after < 10, "under 10 receive calls after the close: %d" % after)
    finally:
        b.end()


def start_controllers(args, folder, addresses):
    sim = Process([args.controller_sim, "--rate", "50"] + addresses, folder, "controller-sim")
    check(wait_for(lambda: "listening" in sim.output(), 30), "controller-sim listening")
    return sim


def scenario_plate_non_finite(args, folder):
    sim = start_controllers(args, folder, ["127.0.0.1"])
    b = Backend(args.calibserver, folder)
    try:
        # The connection's plate protocol has its own controller connection.
        f = FrontEnd(timeout=60)
        check(wait_for(lambda: "received configuration information id:" in b.log(), 30),
              "the back end read the controller's configuration")
        for poison in ("nan-config", "inf-tool"):
            f.send(plate_request(poison))
            replies = f.plate_until_status()
            texts = [v for k, v in replies if k == 0x200]
            check(replies[-1] == (0x204, 5), "%s: code 5: %r" % (poison, replies[-3:]))
            check(texts[-1] == "Non-finite measurement received\n", "%s: refused by the check: %r" % (poison, texts))
            # The calibration's closing text for a failed check follows the code.
            after = f.plate_reply()
            check(after == (0x200, "Failed precalibration check\n"), "%s: %r" % (poison, after))
            check(not any(k == 0x209 for k, _ in replies), "%s: no fit, no results" % poison)
        # The same data without the bad value passes that test (the rest of
        # the check judges it as before).
        f.send(plate_request())
        replies = f.plate_until_status()
        check(replies[-1][0] == 0x204 and not any(v == "Non-finite measurement received\n" for _, v in replies),
              "finite data not refused as non-finite: %r" % replies[-3:])
        if replies[-1][1] in (5, 6, 7, 8):
            check(f.plate_reply() == (0x200, "Failed precalibration check\n"), "the check's closing text")
        f.still_served("after the requests")
    finally:
        b.end()
        sim.end()


OUT_OF_RANGE = ("Measurement out of physical range received (positions up to 10 m, joint and rotation angles "
                "up to three turns)\n")


def scenario_plate_out_of_range(args, folder):
    sim = start_controllers(args, folder, ["127.0.0.1"])
    b = Backend(args.calibserver, folder)
    try:
        f = FrontEnd(timeout=60)
        check(wait_for(lambda: "received configuration information id:" in b.log(), 30),
              "the back end read the controller's configuration")
        for poison in ("huge-tool", "huge-config"):
            f.send(plate_request(poison))
            replies = f.plate_until_status()
            texts = [v for k, v in replies if k == 0x200]
            check(replies[-1] == (0x204, 5), "%s: code 5: %r" % (poison, replies[-3:]))
            check(texts[-1:] == [OUT_OF_RANGE], "%s: refused by the check: %r" % (poison, texts[-3:]))
            after = f.plate_reply()
            check(after == (0x200, "Failed precalibration check\n"), "%s: %r" % (poison, after))
            check(not any(k == 0x209 for k, _ in replies), "%s: no fit, no results" % poison)
            # The apply that a front end sends next is refused: nothing of
            # the refused data reaches the controller.
            f.send(I(0x203) + IV([1, 2, 3, 4, 5, 6]))
            said = f.plate_reply()
            check(said == (0x200, "Can not apply the calibration: the last calibration was refused\n"),
                  "%s: the apply after it: %r" % (poison, said))
            check("Calibration applied to the controller" not in b.log(), "%s: applied" % poison)
        f.still_served("after the requests")
    finally:
        b.end()
        sim.end()


def failure_lines(lines, hosts=None):
    """The failure lines' texts from the marker on; with `hosts` a list,
    the host each line names is appended to it."""
    marker = "connectTCP: socket connect failed."
    found = []
    for l in lines:
        if marker in l:
            m = re.search(r"Controller ([0-9.]+): " + re.escape(marker), l)
            if hosts is not None:
                hosts.append(m.group(1) if m else None)
            found.append(l[l.index(marker):])
    return found


def scenario_lost_controllers_bounded_log(args, folder):
    sim = start_controllers(args, folder, ["127.0.0.1", "127.0.0.2"])
    b = Backend(args.calibserver, folder)
    try:
        f = FrontEnd()
        # Both arms' hosts: the dual-robot proxies connect to them (and the
        # plate protocol of the connection to 127.0.0.1).
        f.send(I(0x501) + S("127.0.0.1") + S("127.0.0.2"))
        # Counted in the whole text: a line another thread writes at the same
        # moment can interleave with it value by value.
        check(wait_for(lambda: b.log().count("Connected to controller ") >= 3, 30),
              "three controller connections: %r" % b.lines()[-10:])
        sim.end()
        start = time.monotonic()
        check(wait_for(lambda: failure_lines(b.lines()), 10), "a first failure line")
        window = 10.0
        time.sleep(window - (time.monotonic() - start))
        hosts = []
        lines = failure_lines(b.lines(), hosts)
        elapsed = time.monotonic() - start
        # The retries go on: every line after the first tells how many
        # attempts were left out since the one before.
        skipped = [int(m.group(1)) for m in (re.search(r"\(([0-9]+) more since the last report\)$", l) for l in lines)
                   if m]
        attempts = len(lines) + sum(skipped)
        print("  %d failure lines in %.1f s for %d failed connects" % (len(lines), elapsed, attempts))
        # Each of the three connections (two to 127.0.0.1: the plate
        # protocol's and a proxy's) bounds its own lines, each naming its
        # controller.
        check(len(lines) <= 3 * (1 + math.floor(elapsed)),
              "at most the first and one a second per connection: %d lines in %.1f s" % (len(lines), elapsed))
        check(set(hosts) == {"127.0.0.1", "127.0.0.2"}, "the lines name their controllers: %r" % sorted(set(hosts)))
        # The first attempt may meet the ending controller's listening socket
        # as it closes (a reset), the later ones find nothing (refused).
        check(lines[0] in ("connectTCP: socket connect failed. Error_message = Connection refused",
                           "connectTCP: socket connect failed. Error_message = Connection reset by peer"),
              "the first as it reads: %r" % lines[0])
        check(attempts >= 3 * 10 * (window - 1.5) * 0.8, "reconnects every 100 ms go on: %d" % attempts)
    finally:
        b.end()
        sim.end()


SCENARIOS = {
    "plate_refused": scenario_plate_refused_without_controller,
    "short_tool": scenario_short_tool_position_refused,
    "flood_cpu": scenario_correction_flood_cpu,
    "flood_receives": scenario_correction_flood_receives,
    "plate_non_finite": scenario_plate_non_finite,
    "plate_out_of_range": scenario_plate_out_of_range,
    "lost_controllers": scenario_lost_controllers_bounded_log,
}


class Args:
    pass


def run_scenarios(scenarios, args, names, prefix):
    """Runs each named scenario in a folder of its own (kept, with the end of
    its calibration log shown, when it fails); the exit status."""
    passed = failed = 0
    for name in names:
        folder = tempfile.mkdtemp(prefix=prefix)
        try:
            scenarios[name](args, folder)
            passed += 1
            print("PASS %s" % name)
            shutil.rmtree(folder, ignore_errors=True)
        except Exception as e:  # report and go on with the next scenario
            failed += 1
            print("FAIL %s: %s: %s" % (name, type(e).__name__, e))
            try:
                with open(os.path.join(folder, "calibration.log"), errors="replace") as f:
                    print("--- end of calibration.log ---\n" + f.read()[-3000:])
            except OSError:
                pass
            print("kept", folder)
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


def main(argv):
    args = Args()
    args.calibserver, args.controller_sim = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    return run_scenarios(SCENARIOS, args, argv[3:] or list(SCENARIOS), "calib-faults.")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
