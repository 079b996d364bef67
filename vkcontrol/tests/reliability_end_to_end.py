#!/usr/bin/env python3
"""The whole controller under floods of clients, churn and bad values.

Starts `VkControl -r` on a copy of the sample configuration (run it in a
network namespace of its own: the client ports are fixed), brings the arm to
RUNNING and runs one case:

  rt_flood          two clients read the real-time stream (port 30003) while
                    1500 more connect and never read (from other loopback
                    addresses, in another process): the controller takes
                    every one without a thread each, both readers get every
                    package to the end, no gap over 50 ms in the stream's
                    timestamps or in arrival, and the log says "Sending
                    discontinued" for neither of them
  modbus_snapshot   while a program writes one counter into general-purpose
                    registers 0-99 every cycle, three Modbus TCP clients read
                    128-227 (or an alias) at the same time, each with several
                    requests outstanding: none of 10000 replies mixes two
                    cycles' values
  dh_not_finite     "dh set value 3 1e999" and "dh offset 3 -1e999" are refused
                    (an error line naming the parameter and the value); the
                    tool pose stays finite and a following movel runs to its
                    end without a protective stop
  memory_churn      1000 connections to the primary and secondary ports,
                    a hundred at a time, each sending one bad line: the
                    controller's resident memory grows by at most 30 MB
  memory_burst      1000 connections to the four state ports at once, each
                    sending one bad line, all of them held at once: once
                    they have closed, the controller's resident memory is
                    at most 30 MB above where it started, and so is its
                    locked memory where it may lock it (--lock-pages;
                    skipped, and said so, where it may not)
  memory_loads      1000 loads of the same program on the secondary port,
                    each 40 ms after the previous one started (VK_LOAD_REST
                    seconds): over the last 500 the resident memory grows
                    by at most 2 MB
  profisafe_log     the arm's own driver code beside the bus emulator: a
                    PROFIsafe client (port 40003) sends frames of 255 data
                    bytes, too large for the priority channel, 100 a second
                    for 12 s: the drop is logged for the first frame, then
                    at most once a second with the count since

The controller's log must show no fault and no protective stop, and it must
exit with status 0 on SIGTERM.

usage: reliability_end_to_end.py CASE VKCONTROL SAMPLE_CONFIG_DIR [VKBUS_EMULATOR]
       (VKBUS_EMULATOR for profisafe_log; VK_E2E_KEEP=1 keeps the controller's
       folder, with its log, after a passing run too)
"""
import os
import re
import resource
import select
import selectors
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller_process as cp  # noqa: E402
from client_checks import Failure, check, connect, end_controller, power_on_to_running, report  # noqa: E402
import motion_stream as ms  # noqa: E402

RT_PORT, MODBUS = 30003, 502
STOPPED, RUNNING = 1, 2
UNHEALTHY = re.compile(r"Controller Fault|Protective stop|protective stop|PROTECTIVE_STOP|Path sanity|"
                       r"Assert failed|FATAL|Runtime is too much behind|changed.* to [A-Z_]*(FAULT|VIOLATION)")
MB = 1024 * 1024


def rss(pid):
    """The resident memory of a process, in bytes."""
    for line in cp.read("/proc/%d/status" % pid).splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
    raise Failure("no VmRSS for process %d" % pid)


def held_connections(ports):
    """The connections of this namespace whose local end is one of `ports`
    and that the controller still holds (established, or closed by the
    client and not yet by the controller)."""
    held = 0
    for line in cp.read("/proc/net/tcp").splitlines()[1:]:
        fields = line.split()
        if int(fields[1].split(":")[1], 16) in ports and int(fields[3], 16) in (1, 8):
            held += 1
    return held


def threads(pid):
    return len(os.listdir("/proc/%d/task" % pid))


# ---- real-time flood ----------------------------------------------------------------------

class StreamReader(threading.Thread):
    """Reads the real-time stream from 127.0.0.1 and keeps, per package, the
    arrival time and the stream's timestamp."""

    def __init__(self):
        super().__init__(daemon=True)
        self.sock = socket.create_connection(("127.0.0.1", RT_PORT), timeout=5)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        self.local = self.sock.getsockname()
        self.arrivals = []
        self.stamps = []
        self.error = None
        self.stop = False

    def run(self):
        buffer = b""
        try:
            while not self.stop:
                chunk = self.sock.recv(1 << 16)
                if not chunk:
                    self.error = "the controller closed the stream"
                    return
                now = time.monotonic()
                buffer += chunk
                while len(buffer) >= 12:
                    (length,) = struct.unpack_from(">i", buffer, 0)
                    if length != 1220:
                        self.error = "package of length %d" % length
                        return
                    if len(buffer) < length:
                        break
                    self.stamps.append(struct.unpack_from(">d", buffer, 4)[0])
                    self.arrivals.append(now)
                    buffer = buffer[length:]
        except OSError as e:
            self.error = "stream read failed: %s" % e

    def gaps(self, since):
        """(largest arrival gap, largest timestamp step) over the packages
        that arrived after `since`."""
        first = next((i for i, t in enumerate(self.arrivals) if t >= since), len(self.arrivals))
        arrivals, stamps = self.arrivals[first:], self.stamps[first:]
        if len(arrivals) < 2:
            return None, None
        return (max(b - a for a, b in zip(arrivals, arrivals[1:])),
                max(b - a for a, b in zip(stamps, stamps[1:])))


def flood(count, seconds):
    """The flooding process: `count` clients of the real-time port from
    127.0.1.x that never read, held open `seconds` after the last one was
    taken; prints how many were taken and how many the controller closed.

    The controller's listening queue is short: a connection whose handshake
    has completed may still wait there, and a full queue drops new ones. So
    at most WINDOW connections wait at a time; one counts as taken once it
    is readable (the controller sends it the stream, or closes it)."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, count + 64)), hard))
    window = 4
    selector = selectors.DefaultSelector()
    socks, waiting = [], 0
    deadline = time.monotonic() + 40
    while (len(socks) < count or waiting) and time.monotonic() < deadline:
        while len(socks) < count and waiting < window:
            s = socket.socket()
            s.bind(("127.0.1.%d" % (1 + len(socks) % 250), 0))
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", RT_PORT))
            selector.register(s, selectors.EVENT_READ)
            socks.append(s)
            waiting += 1
        for key, _ in selector.select(0.5):
            selector.unregister(key.fileobj)
            waiting -= 1
    taken = len(socks) - waiting
    time.sleep(seconds)
    closed = 0
    for s in socks:
        try:
            if s.recv(1, socket.MSG_PEEK) == b"":
                closed += 1
        except BlockingIOError:
            pass
        except OSError:
            closed += 1
        s.close()
    print("taken %d closed %d of %d" % (taken, closed, count), flush=True)


def case_rt_flood(state):
    readers = [StreamReader(), StreamReader()]
    for r in readers:
        r.start()
    try:
        check(cp.wait_for(lambda: all(len(r.stamps) > 250 for r in readers), 20), "the readers get no stream")
        started = time.monotonic()
        base_threads = threads(state["pid"])
        flooder = subprocess.Popen([sys.executable, os.path.abspath(__file__), "flood", "1500", "5"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        most_threads = base_threads
        while flooder.poll() is None and time.monotonic() < started + 60:
            most_threads = max(most_threads, threads(state["pid"]))
            time.sleep(0.2)
        out, err = flooder.communicate(timeout=30)
        check(flooder.returncode == 0, "the flooding process failed: %s" % err[-2000:])
        print("  flood: %s; controller threads %d before, at most %d during" % (out.strip(), base_threads,
                                                                              most_threads), flush=True)
        found = re.search(r"taken (\d+) closed (\d+)", out)
        check(found and int(found.group(1)) == 1500,
              "the controller did not take every flooding client: %s" % out.strip())
        ended = time.monotonic()
        # The readers still get the stream after the flood.
        counts = [len(r.stamps) for r in readers]
        check(cp.wait_for(lambda: all(len(r.stamps) > c + 500 for r, c in zip(readers, counts)), 10),
              "a reader lost the stream (packages %r, then %r; %r)" %
              (counts, [len(r.stamps) for r in readers], [r.error for r in readers]))
        for n, r in enumerate(readers):
            check(r.error is None, "reader %d: %s" % (n, r.error))
            arrival, step = r.gaps(started - 0.5)
            during = len([t for t in r.arrivals if started <= t <= ended])
            print("  reader %d: %d packages during the flood, largest arrival gap %.3f s, largest timestamp "
                  "step %.3f s" % (n, during, arrival, step), flush=True)
            check(step <= 0.05 + 1e-6, "reader %d: the stream skipped %.3f s" % (n, step))
            check(arrival <= 0.05, "reader %d: no package for %.3f s" % (n, arrival))
        text = state["log"]()
        dropped = [line for line in text.splitlines() if "Sending discontinued" in line and "127.0.0.1." in line]
        check(not dropped, "a reader was discontinued: %s" % dropped[:2])
        # Every client is held without a thread of its own.
        check(most_threads <= base_threads + 5, "the controller ran %d threads for the flood (%d before)" %
              (most_threads, base_threads))
    finally:
        for r in readers:
            r.stop = True
            r.sock.close()


# ---- Modbus snapshot ----------------------------------------------------------------------

# One counter in registers 0-99 every cycle, written one register at a time.
COUNTER = """def counter():
  c = 0
  while c < 60000:
    c = c + 1
    i = 0
    while i < 100:
      write_register(i, c)
      i = i + 1
    end
    sync()
  end
end
"""

# Three Modbus TCP clients at once, each reading 128-227 or its alias
# 10128-10227 with up to PIPELINE requests outstanding (transactions told
# apart by their identifier, as the protocol allows), until they have made
# `total` reads between them.
PIPELINE = 16
READS = int(os.environ.get("VK_MODBUS_READS", "10000"))


def pipelined_reader(start, shared, lock, total):
    sock = connect(MODBUS)
    sock.settimeout(10)
    tid, outstanding, buffer, first, last = 0, 0, b"", None, None
    try:
        while True:
            with lock:
                more = shared["sent"] < total
                while more and outstanding < PIPELINE:
                    shared["sent"] += 1
                    tid = (tid + 1) & 0xFFFF
                    sock.sendall(struct.pack(">HHHBBHH", tid, 0, 6, 1, 3, start, 100))
                    outstanding += 1
                    more = shared["sent"] < total
            if outstanding == 0:
                break
            while len(buffer) < 6 or len(buffer) < 6 + struct.unpack_from(">H", buffer, 4)[0]:
                chunk = sock.recv(1 << 16)
                if not chunk:
                    raise Failure("the Modbus server closed the connection")
                buffer += chunk
            size = 6 + struct.unpack_from(">H", buffer, 4)[0]
            reply, buffer = buffer[:size], buffer[size:]
            outstanding -= 1
            if reply[7] != 3 or reply[8] != 200:
                with lock:
                    shared["errors"].append(reply[:12].hex())
                continue
            values = struct.unpack_from(">100H", reply, 9)
            first = values[0] if first is None else first
            last = values[0]
            with lock:
                shared["reads"] += 1
                if len(set(values)) != 1:
                    shared["torn"].append(sorted(set(values)))
    except (OSError, Failure) as e:
        with lock:
            shared["errors"].append(str(e))
    finally:
        sock.close()
    if first is not None and last > first:
        with lock:
            shared["advanced"] += 1


def read_register_128():
    sock = connect(MODBUS)
    try:
        sock.sendall(struct.pack(">HHHBBHH", 1, 0, 6, 1, 3, 128, 1))
        reply = b""
        while len(reply) < 11:
            chunk = sock.recv(64)
            check(chunk, "the Modbus server closed the connection")
            reply += chunk
        return struct.unpack_from(">H", reply, 9)[0]
    finally:
        sock.close()


def case_modbus_snapshot(state):
    sender = connect(cp.SECONDARY)
    try:
        sender.sendall(COUNTER.encode())
        check(cp.wait_for(lambda: read_register_128() != 0, 20), "the counter program never wrote register 128")
        shared = {"sent": 0, "reads": 0, "torn": [], "errors": [], "advanced": 0}
        lock = threading.Lock()
        readers = [threading.Thread(target=pipelined_reader, args=(start, shared, lock, READS))
                   for start in (128, 10128, 128)]
        for r in readers:
            r.start()
        for r in readers:
            r.join(120)
        print("  %d reads by three clients, %d torn (first: %r), %d errors (first: %r)" %
              (shared["reads"], len(shared["torn"]), shared["torn"][:3], len(shared["errors"]),
               shared["errors"][:2]), flush=True)
        check(not shared["errors"], "failed reads: %r" % shared["errors"][:3])
        check(shared["reads"] == READS, "only %d of %d reads answered" % (shared["reads"], READS))
        check(not shared["torn"], "%d replies mixed two cycles' values" % len(shared["torn"]))
        check(shared["advanced"] == 3, "a client never saw the counter advance")
    finally:
        sender.close()


# ---- DH values that are not finite --------------------------------------------------------

MOVEL = """def small_movel():
  p = get_actual_tcp_pose()
  p[2] = p[2] + 0.01
  movel(p, a=0.5, v=0.1)
end
"""


def case_dh_not_finite(state):
    rec = ms.Recorder().start()
    sender = connect(cp.SECONDARY)
    try:
        check(rec.wait(lambda s: True, 20, since=0) is not None, "no real-time stream (%s)" % rec.error)
        sender.sendall(b"dh set value 3 1e999\n")
        sender.sendall(b"dh offset 3 -1e999\n")
        check(cp.wait_for(lambda: "DHParameterHandler::setDHOffset: -inf for parameter 3 is not a finite value"
                          in state["log"](), 10), "no refusal of \"dh offset 3 -1e999\" in the log")
        check("DHParameterHandler::setDH: inf for parameter 3 is not a finite value" in state["log"](),
              "no refusal of \"dh set value 3 1e999\" in the log")
        since = rec.count()
        check(rec.wait(lambda s: True, 5, since=since + 250) is not None, "the stream stopped")
        poses = [s.tcp_pose for s in rec.samples()[since:]]
        check(all(abs(v) < 10 for p in poses for v in p), "the tool pose is no longer finite: %r" % poses[-1])
        sender.sendall(MOVEL.encode())
        started = rec.wait(lambda s: s.runtime_state == RUNNING, 20)
        check(started is not None, "the movel program never ran")
        ended = rec.wait(lambda s: s.runtime_state == STOPPED, 30)
        check(ended is not None, "the movel program never ended")
        samples = rec.samples()
        check(all(s.safety_mode not in ms.UNHEALTHY_SAFETY_MODES for s in samples),
              "the arm stopped protectively")
        check("must be positive" not in state["log"](), "the movel was refused")
        moved = abs(ended.tcp_pose[2] - started.tcp_pose[2])
        check(abs(moved - 0.01) < 1e-4, "the movel moved the tool by %.6f m, not 0.01 m" % moved)
    finally:
        rec.stop()
        sender.close()


# ---- memory ----------------------------------------------------------------------------------

STATE_PORTS = (30001, 30002, 30011, 30012)


def wait_connections_gone(seconds=30):
    return cp.wait_for(lambda: held_connections(STATE_PORTS) <= 2, seconds)


def case_memory_churn(state):
    pid = state["pid"]
    start = rss(pid)
    done = 0
    for batch in range(10):
        socks = []
        for k in range(100):
            sock = connect(cp.PRIMARY if k % 2 else cp.SECONDARY)
            sock.sendall(b"this is not a command %d\n" % (batch * 100 + k))
            socks.append(sock)
            # The listening queue is short: the next client once the
            # controller has taken this one (its stream has begun).
            select.select([sock], [], [], 5)
        time.sleep(0.1)
        for sock in socks:
            sock.close()
        done += len(socks)
        wait_connections_gone()
    check(wait_connections_gone(), "the controller still holds %d connections" % held_connections(STATE_PORTS))
    after = rss(pid)
    print("  %d connections: resident memory %.1f MB -> %.1f MB" % (done, start / MB, after / MB), flush=True)
    check(after <= start + 30 * MB, "resident memory grew by %.1f MB over %d connections" %
          ((after - start) / MB, done))


def vm_locked(pid):
    for line in cp.read("/proc/%d/status" % pid).splitlines():
        if line.startswith("VmLck:"):
            return int(line.split()[1]) * 1024
    return 0


def case_memory_burst(state):
    pid = state["pid"]
    base_threads = threads(pid)
    start = rss(pid)
    locked_start = vm_locked(pid)
    socks = []
    try:
        for k in range(1000):
            sock = connect(STATE_PORTS[k % len(STATE_PORTS)])
            sock.sendall(b"this is not a command %d\n" % k)
            socks.append(sock)
            # The listening queue is short: the next client once the
            # controller has taken this one (its stream has begun).
            select.select([sock], [], [], 5)
        held = rss(pid)
        held_threads = threads(pid)
        held_at_once = held_connections(STATE_PORTS)
    finally:
        for sock in socks:
            sock.close()
    check(held_at_once >= 1000, "the controller held %d of the 1000 connections at once" % held_at_once)
    check(held_threads <= base_threads + 5, "the controller ran %d threads for them (%d before)" %
          (held_threads, base_threads))
    check(wait_connections_gone(60), "the controller still holds %d connections" % held_connections(STATE_PORTS))
    # What the controller gives back after the last connection ended.
    cp.wait_for(lambda: rss(pid) <= start + 30 * MB, 5)
    after = rss(pid)
    print("  1000 connections in a burst, %d held at once: resident memory %.1f MB at start, %.1f MB while held "
          "(%d threads), %.1f MB after they closed" % (held_at_once, start / MB, held / MB, held_threads, after / MB),
          flush=True)
    check(after <= start + 30 * MB, "resident memory grew by %.1f MB over 1000 connections held at once" %
          ((after - start) / MB))
    locked = vm_locked(pid)
    if locked_start == 0:
        print("  memory not locked here (VmLck 0 kB): the bound on locked memory was skipped", flush=True)
    else:
        print("  locked memory %.1f MB at start, %.1f MB after" % (locked_start / MB, locked / MB), flush=True)
        check(locked <= locked_start + 30 * MB, "locked memory grew by %.1f MB over 1000 connections held at once" %
              ((locked - locked_start) / MB))


# A program of some size that ends at once: 40 functions, each with a few
# statements.
def load_program():
    lines = ["def churn():"]
    for k in range(40):
        lines += ["  def f%d(x):" % k, "    y = [x, %d, 2.5, x * 2]" % k, "    if y[0] > 3:",
                  "      return y[1] + %d" % k, "    end", "    return y[2]", "  end"]
    lines += ["  z = f0(1) + f39(5)", "end", ""]
    return "\n".join(lines)


class LogFollower:
    """Counts a text in what a log file gained since the last call."""

    def __init__(self, path, text):
        self.path, self.text, self.offset, self.count, self.tail = path, text, 0, 0, ""

    def update(self):
        with open(self.path, errors="replace") as f:
            f.seek(self.offset)
            new = f.read()
            self.offset = f.tell()
        joined = self.tail + new
        self.count += joined.count(self.text)
        # A text cut at the end of the read is counted with the next one.
        keep = len(self.text) - 1
        cut = max(0, len(joined) - keep)
        self.tail = joined[cut:]
        self.count -= self.tail.count(self.text)
        return self.count


REST = float(os.environ.get("VK_LOAD_REST", "0.04"))


def case_memory_loads(state):
    pid = state["pid"]
    program = load_program().encode()
    starts = LogFollower(state["log_path"], "Starting program")
    base = starts.update()
    sender = connect(cp.SECONDARY)
    marks = {}
    try:
        for k in range(1, 1001):
            sender.sendall(program)
            # One load at a time, as a client loads programs: the next once
            # this one has started and run for a moment.
            deadline = time.monotonic() + 10
            while starts.update() < base + k:
                check(time.monotonic() < deadline, "program %d never started" % k)
                time.sleep(0.002)
            time.sleep(REST)
            if k in (500, 1000):
                time.sleep(0.5)
                marks[k] = rss(pid)
    finally:
        sender.close()
    print("  resident memory after 500 loads %.2f MB, after 1000 %.2f MB" % (marks[500] / MB, marks[1000] / MB),
          flush=True)
    check(marks[1000] - marks[500] <= 2 * MB, "resident memory grew by %.2f MB over the last 500 loads" %
          ((marks[1000] - marks[500]) / MB))


# ---- PROFIsafe frames too large for the priority channel ----------------------------------

PROFISAFE = 40003
PUSH_FAILURE = "DataSender pdata_ds push package type C7 returned an exception"
# Frames of 255 data bytes at 100 a second, for FLOOD_SECONDS: a minute of
# such a client scaled down to 12 s (the bound is per second).
FLOOD_SECONDS = 12


def case_profisafe_log(state):
    before = state["log"]().count(PUSH_FAILURE)
    sock = connect(PROFISAFE)
    frame = bytes([0x11, 0x22, 255]) + bytes(range(255))
    sent = 0
    try:
        started = time.monotonic()
        while time.monotonic() < started + FLOOD_SECONDS:
            sock.sendall(frame)
            sent += 1
            time.sleep(max(0.0, started + sent * 0.01 - time.monotonic()))
        # The bridge has read what was sent (a short read drains the socket).
        time.sleep(1.5)
    finally:
        sock.close()
    lines = [line for line in state["log"]().splitlines() if PUSH_FAILURE in line][before:]
    counted = re.compile(r"\((\d+) push failures since the last report\)")
    reported = 1 + sum(int(m.group(1)) for m in (counted.search(line) for line in lines[1:]) if m)
    print("  %d frames of 255 bytes over %d s: %d warning lines, %d failures reported" %
          (sent, FLOOD_SECONDS, len(lines), reported), flush=True)
    check(lines, "no warning for a frame too large for the priority channel")
    check("Attempted to push payload length" in lines[0], "the first warning does not give the cause: %s" % lines[0])
    # The first failure, then at most one line a second (and one more for a
    # second that the flood only began).
    check(len(lines) <= 1 + FLOOD_SECONDS + 2, "%d warning lines over %d s" % (len(lines), FLOOD_SECONDS))
    check(all(counted.search(line) for line in lines[1:]), "a later warning line without its count: %r" %
          [line for line in lines[1:] if not counted.search(line)][:1])
    check(reported <= sent and reported >= sent - 150, "the warnings count %d failures of %d frames sent" %
          (reported, sent))


CASES = {"rt_flood": case_rt_flood, "modbus_snapshot": case_modbus_snapshot, "dh_not_finite": case_dh_not_finite,
         "memory_churn": case_memory_churn, "memory_burst": case_memory_burst, "memory_loads": case_memory_loads,
         "profisafe_log": case_profisafe_log}


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "flood":
        flood(int(sys.argv[2]), float(sys.argv[3]))
        return
    if len(sys.argv) not in (4, 5) or sys.argv[1] not in CASES:
        print(__doc__)
        sys.exit(2)
    name, binary, sample = sys.argv[1], sys.argv[2], sys.argv[3]
    state = {}
    emulator = bus = None
    if name == "memory_burst":
        # 1000 connections at once, here and in the controller, which
        # inherits the limit.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))
    if name == "profisafe_log":
        # The real arm's driver code beside the bus emulator.
        work = tempfile.mkdtemp(prefix="vk_reliability_bus_")
        bus = os.path.join(work, "bus")
        emulator, started = cp.start_emulator(sys.argv[4], bus, os.path.join(work, "emu.log"),
                                              ["--silent-board", "11"])
        if not started:
            print("FAIL the emulator did not start\n" + cp.read(os.path.join(work, "emu.log"))[-3000:])
            cp.stop(emulator)
            sys.exit(1)
    # The burst asks for locked memory, as on the real arm; where the
    # process may not lock (no CAP_IPC_LOCK in a user namespace) it runs
    # unlocked and says so.
    lock = "--lock-pages" if name == "memory_burst" else "--no-lock-pages"
    controller = cp.Controller(binary, sample, "vk_reliability_e2e_", simulated=bus is None,
                               args=[lock], bin_dir=bus is not None, bus=bus)
    state["log"] = controller.log
    state["pid"] = controller.process.pid
    state["log_path"] = controller.log_path
    failed = False
    try:
        power_on_to_running()
        time.sleep(1)
        CASES[name](state)
        print("PASS %s" % name, flush=True)
    except (Failure, OSError, EOFError) as e:
        failed = True
        print("FAIL %s: %s" % (name, e), flush=True)
    finally:
        failed = end_controller(controller, failed, UNHEALTHY)
    if emulator is not None:
        cp.stop(emulator)
        if not failed:
            shutil.rmtree(os.path.dirname(bus), ignore_errors=True)
    report(failed)


if __name__ == "__main__":
    main()
