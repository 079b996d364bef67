#!/usr/bin/env python3
"""The whole controller under clients that never read, descriptors running
out, an oversized program and a connect/close loop.

Starts `VkControl -r` on a copy of the sample configuration (run it in a
network namespace of its own: the client ports are fixed), brings the arm to
RUNNING and runs one case:

  rt_stuck          100 clients of the real-time port (30003) that never
                    read: once the controller has given up on them (the
                    "Sending discontinued" lines) they are ended, and a
                    client that reads, arriving later, gets the stream
  fd_exhaustion     the controller under a descriptor limit of 256 and 300
                    clients of 30001, 30002, 30011 and 30012 held open: its
                    CPU (against its own rate before the flood) and its log
                    stay bounded, the real-time stream and a connected
                    primary client go on, and once the flood has gone a new
                    client of 30001 and a Modbus client are served
  state_nonreaders  300 clients of 30001 that never read, beside one that
                    never reads but sends a comment line every second: the
                    port serves at most 100, each of the controller's send
                    queues stays small, the non-readers are discontinued, a
                    later reading client is served by closing one of them,
                    and the client that sends is kept
  program_size      a main program of 5 MiB on the secondary port is refused
                    with a message to its sender, the running program goes
                    on, and the controller's peak resident memory stays low
  accept_log        clients connect and close at once for 10 s on the
                    primary, secondary, real-time and Modbus ports: the log
                    grows by at most 4 KB a second

The controller's log must show no fault and no protective stop, and it must
exit with status 0 on SIGTERM.

usage: client_flood_end_to_end.py CASE VKCONTROL SAMPLE_CONFIG_DIR
       (VK_E2E_KEEP=1 keeps the controller's folder, with its log, after a
       passing run too)
"""
import os
import re
import resource
import select
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller_process as cp  # noqa: E402
from client_checks import Failure, check, connect  # noqa: E402

PRIMARY, SECONDARY, RT_PORT, MODBUS = 30001, 30002, 30003, 502
PRIMARY_RO, SECONDARY_RO = 30011, 30012
ROBOT_STATE, ROBOT_MESSAGE, RUNTIME_EXCEPTION = 16, 20, 10
UNHEALTHY = re.compile(r"Controller Fault|Protective stop|protective stop|PROTECTIVE_STOP|Path sanity|"
                       r"Assert failed|FATAL|Runtime is too much behind|changed.* to [A-Z_]*(FAULT|VIOLATION)")
MB = 1024 * 1024
DISCONTINUED = "Sending discontinued"


def threads(pid):
    return len(os.listdir("/proc/%d/task" % pid))


def cpu_seconds(pid):
    fields = cp.read("/proc/%d/stat" % pid).rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def status_kb(pid, key):
    for line in cp.read("/proc/%d/status" % pid).splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    raise Failure("no %s for process %d" % (key, pid))


def server_sockets(port):
    """(remote port, tx_queue bytes, state) of every connection of this
    namespace whose local end is `port` (the controller's ends)."""
    found = []
    for line in cp.read("/proc/net/tcp").splitlines()[1:]:
        fields = line.split()
        local, remote, state, queues = fields[1], fields[2], fields[3], fields[4]
        if int(local.split(":")[1], 16) != port:
            continue
        found.append((int(remote.split(":")[1], 16), int(queues.split(":")[0], 16), int(state, 16)))
    return found


ESTABLISHED = 1


def non_reader(port, rcvbuf=8192, address="127.0.1.1"):
    """A non-blocking connection that will never be read, with a small
    receive buffer so that the controller's side fills soon."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.bind((address, 0))
    s.setblocking(False)
    s.connect_ex(("127.0.0.1", port))
    return s


def open_taken(port, count, seconds=40):
    """`count` non-readers of `port`, each one taken (readable: the stream
    began, or the controller closed it) before the next is opened, a few
    waiting at a time: the controller's listening queue is short."""
    socks, waiting = [], []
    deadline = time.monotonic() + seconds
    while (len(socks) < count or waiting) and time.monotonic() < deadline:
        while len(socks) < count and len(waiting) < 4:
            s = non_reader(port, address="127.0.1.%d" % (1 + len(socks) % 250))
            socks.append(s)
            waiting.append(s)
        readable, _, _ = select.select(waiting, [], [], 0.5)
        for s in readable:
            waiting.remove(s)
    return socks, len(socks) - len(waiting)


def closed_by_peer(s):
    try:
        while True:
            chunk = s.recv(1 << 16)
            if chunk == b"":
                return True
    except BlockingIOError:
        return False
    except OSError:
        return True


class StreamReader(threading.Thread):
    """Reads the real-time stream, keeping each package's arrival time."""

    def __init__(self, seconds=10):
        super().__init__(daemon=True)
        self.sock = connect(RT_PORT, seconds)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        self.arrivals = []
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
                while len(buffer) >= 4:
                    (length,) = struct.unpack_from(">i", buffer, 0)
                    if length != 1220:
                        self.error = "package of length %d" % length
                        return
                    if len(buffer) < length:
                        break
                    self.arrivals.append(now)
                    buffer = buffer[length:]
        except OSError as e:
            if not self.stop:
                self.error = "stream read failed: %s" % e

    def largest_gap(self, since, until):
        times = [t for t in self.arrivals if since <= t <= until]
        return max((b - a for a, b in zip(times, times[1:])), default=None)


class StateReader(threading.Thread):
    """Reads one primary or secondary client's packages, keeping the arrival
    of each state package and the texts of runtime exception messages."""

    def __init__(self, sock):
        super().__init__(daemon=True)
        self.packages = cp.Framed(sock)
        self.sock = sock
        self.states = []
        self.running = []
        self.exceptions = []
        self.error = None
        self.stop = False

    def run(self):
        try:
            while not self.stop:
                kind, body = self.packages.next()
                if kind == ROBOT_STATE:
                    self.states.append(time.monotonic())
                    found = cp.sub_packages(body)
                    if 0 in found:
                        self.running.append(found[0][13])
                elif kind == ROBOT_MESSAGE and len(body) > 18 and body[9] == RUNTIME_EXCEPTION:
                    self.exceptions.append(bytes(body[18:]).decode(errors="replace"))
        except (EOFError, OSError, cp.BadPackage) as e:
            if not self.stop:
                self.error = str(e)

    def largest_gap(self, since, until):
        times = [t for t in self.states if since <= t <= until]
        return max((b - a for a, b in zip(times, times[1:])), default=None)


def modbus_read(seconds=10):
    """One read of holding register 128 on the Modbus port; True once answered."""
    sock = connect(MODBUS, seconds)
    try:
        sock.settimeout(5)
        sock.sendall(struct.pack(">HHHBBHH", 7, 0, 6, 1, 3, 128, 1))
        reply = b""
        while len(reply) < 11:
            chunk = sock.recv(64)
            if not chunk:
                return False
            reply += chunk
        return reply[7] == 3
    finally:
        sock.close()


# ---- the real-time port's bound and clients that never read ------------------------------------

def case_rt_stuck(state):
    pid = state["pid"]
    base_threads = threads(pid)
    stuck, taken = open_taken(RT_PORT, 100)
    opened = time.monotonic()
    check(taken == 100, "the controller took %d of 100 real-time clients" % taken)
    # The controller gives up on each of them once its send queue is full.
    discontinued = cp.wait_for(lambda: state["log"]().count(DISCONTINUED) >= 100, 60)
    print("  %d real-time clients discontinued within %.1f s of the last one's arrival" %
          (state["log"]().count(DISCONTINUED), time.monotonic() - opened), flush=True)
    check(discontinued, "the controller discontinued %d of 100 clients that never read" %
          state["log"]().count(DISCONTINUED))
    given_up = time.monotonic()
    reader = StreamReader()
    reader.start()
    try:
        got = cp.wait_for(lambda: len(reader.arrivals) >= 250, 15)
        first = reader.arrivals[0] - given_up if reader.arrivals else None
        print("  a later reading client: first package %s s after the last discontinued line" %
              ("%.2f" % first if first is not None else "never"), flush=True)
        check(got, "the later reading client got %d packages (%s)" % (len(reader.arrivals), reader.error))
        # The clients given up on are ended: their connections and threads go.
        check(cp.wait_for(lambda: threads(pid) <= base_threads + 3, 15),
              "%d threads stay for the ended clients (%d before)" % (threads(pid), base_threads))
        closed = sum(1 for s in stuck if closed_by_peer(s))
        check(closed == 100, "the controller closed %d of the 100 clients it gave up on" % closed)
    finally:
        reader.stop = True
        reader.sock.close()
        for s in stuck:
            s.close()


# ---- descriptors running out ----------------------------------------------------------------

def case_fd_exhaustion(state):
    pid = state["pid"]
    rt = StreamReader()
    rt.start()
    primary = StateReader(connect(PRIMARY))
    primary.start()
    check(cp.wait_for(lambda: len(rt.arrivals) > 250 and len(primary.states) > 5, 20),
          "no stream before the flood")
    cpu0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(5)
    baseline = (cpu_seconds(pid) - cpu0) / (time.monotonic() - t0)
    log_before = os.path.getsize(state["log_path"])
    ports = [PRIMARY, SECONDARY, PRIMARY_RO, SECONDARY_RO]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 1024)), hard))
    # The listening queues are short: a few connections wait at a time; once
    # descriptors run out, the waiting ones stay waiting.
    flood, waiting = [], []
    deadline = time.monotonic() + 20
    progress = time.monotonic()
    while len(flood) < 300 and time.monotonic() < min(deadline, progress + 3):
        while len(flood) < 300 and len(waiting) < 8:
            s = non_reader(ports[len(flood) % 4], address="127.0.1.%d" % (1 + len(flood) % 250))
            flood.append(s)
            waiting.append(s)
        readable, _, _ = select.select(waiting, [], [], 0.2)
        for s in readable:
            waiting.remove(s)
            progress = time.monotonic()
    print("  %d clients opened, %d of them taken" % (len(flood), len(flood) - len(waiting)), flush=True)
    started = time.monotonic()
    cpu1 = cpu_seconds(pid)
    try:
        time.sleep(10)
        ended = time.monotonic()
        rate = (cpu_seconds(pid) - cpu1) / (ended - started)
        grown = os.path.getsize(state["log_path"]) - log_before
        text = state["log"]()
        print("  CPU %.3f s/s before the flood, %.3f s/s during; log +%.1f KB over %.1f s" %
              (baseline, rate, grown / 1024.0, ended - started), flush=True)
        check("Too many open files" in text, "the controller never ran out of descriptors")
        check(rate <= baseline + 0.3, "the controller spent %.3f s/s of CPU in the flood (%.3f s/s before)" %
              (rate, baseline))
        check(grown <= 200 * 1024, "the log grew by %.1f KB in the flood" % (grown / 1024.0))
        check(rt.error is None and primary.error is None, "a connected client lost its stream: %s / %s" %
              (rt.error, primary.error))
        gap = rt.largest_gap(started, ended)
        check(gap is not None and gap <= 0.05, "the real-time stream stopped for %s s" % gap)
        gap = primary.largest_gap(started, ended)
        check(gap is not None and gap <= 1.0, "the primary client got no state package for %s s" % gap)
    finally:
        for s in flood:
            s.close()
    # Once the flood has gone, new clients are served.
    check(cp.wait_for(lambda: modbus_read(), 20), "no Modbus reply after the flood")
    late = StateReader(connect(PRIMARY, 20))
    late.start()
    try:
        check(cp.wait_for(lambda: len(late.states) >= 2, 20), "a new primary client got no state package")
    finally:
        for reader in (rt, primary, late):
            reader.stop = True
            reader.sock.close()


# ---- state-stream clients that never read ---------------------------------------------------------

def case_state_nonreaders(state):
    pid = state["pid"]
    base_threads = threads(pid)
    # A client that sends and never reads: it must be kept.
    sender = non_reader(PRIMARY)
    select.select([sender], [], [], 10)
    sender_port = sender.getsockname()[1]
    keep_sending = threading.Event()

    def send_comments():
        while not keep_sending.wait(1.0):
            try:
                sender.send(b"# still here\n")
            except OSError:
                return
    talker = threading.Thread(target=send_comments, daemon=True)
    talker.start()
    started = time.monotonic()
    flood, taken = open_taken(PRIMARY, 300, 20)
    most_threads, most_queue, most_total = base_threads, 0, 0

    def sample():
        nonlocal most_threads, most_queue, most_total
        most_threads = max(most_threads, threads(pid))
        queues = [q for _, q, _ in server_sockets(PRIMARY)]
        most_queue = max([most_queue] + queues)
        most_total = max(most_total, sum(queues))
    try:
        while time.monotonic() < started + 20:
            sample()
            time.sleep(0.2)
        discontinued = state["log"]().count(DISCONTINUED)
        print("  %d of 300 taken; threads %d before, at most %d; largest send queue %.1f KB, all of them at "
              "most %.2f MB; %d discontinued" % (taken, base_threads, most_threads, most_queue / 1024.0,
                                                 most_total / MB, discontinued), flush=True)
        check(most_threads <= base_threads + 100 + 5, "the controller ran %d threads for the flood (%d before)" %
              (most_threads, base_threads))
        check(most_queue <= 256 * 1024, "a send queue of the controller held %.1f KB" % (most_queue / 1024.0))
        check(most_total <= 100 * 256 * 1024, "the controller's send queues held %.2f MB" % (most_total / MB))
        check(discontinued >= 90, "only %d clients that never read were discontinued" % discontinued)
        # The port is full; a reading client is served in the place of one
        # that was discontinued long ago and sent nothing.
        late = StateReader(connect(PRIMARY, 20))
        late.start()
        try:
            check(cp.wait_for(lambda: len(late.states) >= 3, 20) and late.error is None,
                  "a later reading client was not served (%d packages, %s)" % (len(late.states), late.error))
        finally:
            late.stop = True
            late.sock.close()
        sample()
        kept = [s for p, _, s in server_sockets(PRIMARY) if p == sender_port]
        check(kept == [ESTABLISHED], "the client that sends was not kept (%r)" % kept)
        check(most_threads <= base_threads + 100 + 5, "the controller ran %d threads (%d before)" %
              (most_threads, base_threads))
    finally:
        keep_sending.set()
        sender.close()
        for s in flood:
            s.close()


# ---- program size ------------------------------------------------------------------------------

LOOP = b"""def keep_going():
  n = 0
  while True:
    n = n + 1
    sync()
  end
end
"""


def big_program(size):
    lines = [b"def too_big():\n"]
    total, k = len(lines[0]), 0
    while total < size:
        line = b"  v%d = [%d, %d.5, %d * 2]\n" % (k % 1000, k, k, k)
        lines.append(line)
        total += len(line)
        k += 1
    lines.append(b"end\n")
    return b"".join(lines)


def case_program_size(state):
    pid = state["pid"]
    secondary = StateReader(connect(SECONDARY))
    secondary.start()
    secondary.sock.sendall(LOOP)
    check(cp.wait_for(lambda: secondary.running and secondary.running[-1] == 1, 15),
          "the looping program never ran")
    peak_before = status_kb(pid, "VmHWM")
    rss_before = status_kb(pid, "VmRSS")
    program = big_program(5 * MB)
    secondary.sock.sendall(program)
    refused = cp.wait_for(lambda: any("longer than the limit" in e for e in secondary.exceptions), 60)
    time.sleep(0.5)
    peak_after = status_kb(pid, "VmHWM")
    print("  a %.1f MB program: %s; resident %.1f MB before, peak %.1f MB before, %.1f MB after" %
          (len(program) / float(MB), "refused" if refused else "not refused", rss_before / 1024.0,
           peak_before / 1024.0, peak_after / 1024.0), flush=True)
    try:
        check(refused, "the sender was not told that its program is too large (%r)" % secondary.exceptions)
        check(peak_after <= max(peak_before, rss_before) + 64 * 1024,
              "the peak resident memory rose from %.1f MB to %.1f MB" % (peak_before / 1024.0, peak_after / 1024.0))
        since = len(secondary.running)
        check(cp.wait_for(lambda: len(secondary.running) >= since + 3, 10), "no state package after the refusal")
        check(all(r == 1 for r in secondary.running[since:]), "the running program did not go on")
        check("too_big" not in state["log"](), "the refused program shows in the log")
        secondary.sock.sendall(b"stop program\n")
    finally:
        secondary.stop = True
        secondary.sock.close()


# ---- a connect/close loop --------------------------------------------------------------------

def case_accept_log(state):
    # One client of each port first, so that every first-time line is out.
    for port in (PRIMARY, SECONDARY, RT_PORT, MODBUS):
        sock = connect(port)
        select.select([sock], [], [], 2)
        sock.close()
    time.sleep(1.5)
    before = os.path.getsize(state["log_path"])
    started = time.monotonic()
    done = 0
    ports = (PRIMARY, SECONDARY, RT_PORT, MODBUS)
    while time.monotonic() < started + 10:
        try:
            sock = socket.create_connection(("127.0.0.1", ports[done % 4]), timeout=2)
        except OSError:
            continue
        # Taken once the stream began (Modbus sends nothing first).
        if ports[done % 4] != MODBUS:
            select.select([sock], [], [], 1)
        sock.close()
        done += 1
    seconds = time.monotonic() - started
    time.sleep(1.5)
    grown = os.path.getsize(state["log_path"]) - before
    print("  %d connections in %.1f s: the log grew by %.1f KB (%.2f KB/s)" %
          (done, seconds, grown / 1024.0, grown / 1024.0 / seconds), flush=True)
    check(done >= 200, "only %d connections in %.1f s" % (done, seconds))
    check(grown <= 4 * 1024 * seconds, "the log grew by %.1f KB/s" % (grown / 1024.0 / seconds))


CASES = {"rt_stuck": case_rt_stuck, "fd_exhaustion": case_fd_exhaustion,
         "state_nonreaders": case_state_nonreaders, "program_size": case_program_size,
         "accept_log": case_accept_log}


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in CASES:
        print(__doc__)
        sys.exit(2)
    name, binary, sample = sys.argv[1], sys.argv[2], sys.argv[3]
    state = {}
    limit = resource.getrlimit(resource.RLIMIT_NOFILE)
    if name == "fd_exhaustion":
        # The controller inherits the low limit; the test raises its own
        # again for the flood.
        resource.setrlimit(resource.RLIMIT_NOFILE, (256, limit[1]))
    try:
        controller = cp.Controller(binary, sample, "vk_client_flood_e2e_", args=["--no-lock-pages"])
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, limit)
    state["log"] = controller.log
    state["pid"] = controller.process.pid
    state["log_path"] = controller.log_path
    failed = False
    try:
        primary = connect(PRIMARY, 60)
        secondary = connect(SECONDARY, 60)
        try:
            modes, _ = cp.robot_modes(primary, cp.RUNNING, 90, on_mode=cp.power_on_and_run(secondary))
        finally:
            primary.close()
            secondary.close()
        check(modes and modes[-1] == cp.RUNNING, "the arm never ran (modes %r)" % modes)
        time.sleep(1)
        CASES[name](state)
        print("PASS %s" % name, flush=True)
    except (Failure, OSError, EOFError) as e:
        failed = True
        print("FAIL %s: %s" % (name, e), flush=True)
    finally:
        text = controller.log()
        status = controller.stop()
        bad = cp.unhealthy_lines(text, UNHEALTHY)
        if status != 0 or bad:
            failed = True
            print("FAIL the controller exited with %s; unhealthy lines:\n%s" % (status, "\n".join(bad[:12])))
        if failed:
            print("--- log tail:\n" + controller.log()[-3000:])
        elif not os.environ.get("VK_E2E_KEEP"):
            controller.remove()
    if failed:
        print("0 passed, 1 failed")
        sys.exit(1)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
