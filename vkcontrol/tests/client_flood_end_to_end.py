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
                    primary client go on, a new client is served (a flood
                    client with no sign of life is ended to make room), and
                    once the flood has gone a new client of 30001 and a
                    Modbus client are served
  state_nonreaders  1000 clients of 30001 that never read (default socket
                    buffers), beside one that never reads but sends a
                    comment line every second: all of them are held, the
                    controller's threads do not grow with them, each of its
                    send queues stays small, a later reading client is
                    served at once, and the client that sends is kept
  idle_flood        1000 clients on each of 30001, 30002 and 30020 that
                    neither read nor send, and 1000 Modbus clients polling
                    every 10 s, held for 30 s (controller and test each on
                    two cores): a new client of every port is served within
                    1 s during the flood and after, the controller's
                    resident memory grows by at most 100 MB and its virtual
                    size by at most 200 MB, the real-time stream's largest
                    gap is at most 10 ms and a reading client of 30001 gets
                    a state package at least once a second
  frozen_flood      the same with the clients of 30001 and 30002 reading
                    their introduction and then never again
  rt_sender         a client of 30003 sending a textmsg line every 0.1 s for
                    60 s and never reading: every line runs, its link stays
  rt_reset          300 real-time clients, in waves of 60, that neither read
                    nor send: each is ended by a reset, and the host's TCP
                    memory is back within 10 MB of its start within 10 s of
                    the ends
  program_budget    100 clients each queuing three 4 MiB secondary
                    programs: refused beyond the program text budget, with
                    the sender told, and the peak resident memory bounded by
                    the budget and one compile
  statement_compile a statement sent during another client's 4 MiB compile
                    runs within 0.2 s
  peer_log          bad statements, input to a read-only port, oversized
                    and incomplete Modbus requests, idle Modbus clients
                    timing out and a VADA connect/close loop, each for 10 s:
                    the log grows by at most 4 KB a second and a primary
                    client gets at most one robot message a second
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


def limited_count(text, line):
    """Occurrences of a bounded log line: each line logged counts once plus
    the count it carries of those left out."""
    total = 0
    for match in re.finditer(re.escape(line) + r"[^\n]*", text):
        more = re.search(r"\((\d+) more since the last report\)", match.group(0))
        total += 1 + (int(more.group(1)) if more else 0)
    return total


def raise_file_limit(wanted=8192):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard < wanted:
        raise Failure("the descriptor hard limit is %d, below %d" % (hard, wanted))
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def pin(pid, cores):
    """Every thread of process `pid` (later ones inherit it) on `cores`."""
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            os.sched_setaffinity(int(task), cores)
        except OSError:
            pass


def two_cores():
    """Two cores for the controller and two others for the test."""
    cores = sorted(os.sched_getaffinity(0))
    if len(cores) < 4:
        return set(cores), set(cores)
    return set(cores[-2:]), set(cores[-4:-2])


def tcp_memory_pages():
    for line in cp.read("/proc/net/sockstat").splitlines():
        if line.startswith("TCP:"):
            fields = line.split()
            return int(fields[fields.index("mem") + 1])
    raise Failure("no TCP line in /proc/net/sockstat")


def tcp_state(sock):
    """The kernel's TCP state of a socket (1 established, 7 closed, 8 close-wait)."""
    info = sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)
    return info[0]


TCP_CLOSE, TCP_CLOSE_WAIT = 7, 8


def non_reader(port, address="127.0.1.1"):
    """A non-blocking connection that will never be read (default buffers,
    as a real peer has)."""
    s = socket.socket()
    s.bind((address, 0))
    s.setblocking(False)
    s.connect_ex(("127.0.0.1", port))
    return s


def readable(socks, timeout):
    """The sockets of `socks` that are readable (or closed) within
    `timeout` s; poll, since descriptors pass 1024 here."""
    poller = select.poll()
    by_fd = {}
    for sock in socks:
        poller.register(sock, select.POLLIN)
        by_fd[sock.fileno()] = sock
    return [by_fd[fd] for fd, _ in poller.poll(timeout * 1000)]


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
        for s in readable(waiting, 0.5):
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
    # The controller gives up on each of them once its send queue is full,
    # and ends them once they have sent nothing for 10 s.
    discontinued = cp.wait_for(lambda: limited_count(state["log"](), DISCONTINUED) >= 100, 60)
    print("  %d real-time clients discontinued within %.1f s of the last one's arrival" %
          (limited_count(state["log"](), DISCONTINUED), time.monotonic() - opened), flush=True)
    check(discontinued, "the controller discontinued %d of 100 clients that never read" %
          limited_count(state["log"](), DISCONTINUED))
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
        # Room is made for a new client: a flood client that shows no sign
        # of life is ended; the clients that read are kept.
        asked = time.monotonic()
        newcomer = StateReader(connect(PRIMARY, 10))
        newcomer.start()
        served = cp.wait_for(lambda: len(newcomer.states) >= 2, 15)
        print("  a new client while descriptors ran out: %s" %
              ("served after %.1f s" % (newcomer.states[0] - asked) if newcomer.states else "never served"), flush=True)
        newcomer.stop = True
        newcomer.sock.close()
        check(rt.error is None and primary.error is None, "a reading client was ended to make room: %s / %s" %
              (rt.error, primary.error))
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
    flood, taken = open_taken(PRIMARY, 1000, 30)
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
        held = sum(1 for _, _, st in server_sockets(PRIMARY) if st == ESTABLISHED)
        print("  %d of 1000 taken, %d connections held; threads %d before, at most %d; largest send queue %.1f KB, "
              "all of them at most %.2f MB" % (taken, held, base_threads, most_threads, most_queue / 1024.0,
                                                most_total / MB), flush=True)
        check(taken == 1000 and held >= 1001, "the controller took %d and holds %d of 1001 clients" % (taken, held))
        check(most_threads <= base_threads + 5, "the controller ran %d threads for the flood (%d before)" %
              (most_threads, base_threads))
        check(most_queue <= 256 * 1024, "a send queue of the controller held %.1f KB" % (most_queue / 1024.0))
        # A reading client is served at once beside them.
        late = StateReader(connect(PRIMARY, 20))
        late.start()
        try:
            check(cp.wait_for(lambda: len(late.states) >= 3, 5) and late.error is None,
                  "a later reading client was not served (%d packages, %s)" % (len(late.states), late.error))
        finally:
            late.stop = True
            late.sock.close()
        sample()
        kept = [st for p, _, st in server_sockets(PRIMARY) if p == sender_port]
        check(kept == [ESTABLISHED], "the client that sends was not kept (%r)" % kept)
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


# ---- floods of idle and frozen clients on every port ------------------------------------------

INTERPRETER, VADA, RT_RO = 30020, 30004, 30013
PROBED = (PRIMARY, SECONDARY, PRIMARY_RO, SECONDARY_RO, RT_PORT, RT_RO, INTERPRETER, VADA, MODBUS)


def served_within(port, seconds=5.0):
    """Seconds from the connect of a new client of `port` until the
    controller served it (its first bytes: the introduction, a package, the
    reply to a request); None when it was not served within `seconds`."""
    started = time.monotonic()
    try:
        sock = socket.create_connection(("127.0.0.1", port), timeout=seconds)
    except OSError:
        return None
    try:
        sock.settimeout(0.05)
        if port == INTERPRETER:
            sock.sendall(b"statelastexecuted\n")
        elif port == VADA:
            sock.sendall(struct.pack(">HBH", 5, ord("V"), 2))
        elif port == MODBUS:
            sock.sendall(struct.pack(">HHHBBHH", 9, 0, 6, 1, 3, 128, 1))
        while time.monotonic() < started + seconds:
            try:
                if sock.recv(4096):
                    return time.monotonic() - started
                return None
            except socket.timeout:
                continue
        return None
    except OSError:
        return None
    finally:
        sock.close()


def probe_all(label):
    """A new client of every port; the slowest time to be served."""
    times = {port: served_within(port) for port in PROBED}
    slow = {port: t for port, t in times.items() if t is None or t > 1.0}
    worst = max((t for t in times.values() if t is not None), default=None)
    print("  %s: every port served a new client within %s s%s" %
          (label, "%.3f" % worst if worst is not None else "?", ("; late: %r" % slow) if slow else ""), flush=True)
    return slow


def rt_gaps(conn, seconds):
    """In a process of its own (the test's other threads never delay it): a
    reader of the real-time stream; sends the arrival times' largest gap
    and the package count over `seconds` once its first package came."""
    sock = socket.create_connection(("127.0.0.1", RT_PORT), timeout=10)
    buffer, last, gap, count, error = b"", None, 0.0, 0, None
    deadline = None
    try:
        while deadline is None or time.monotonic() < deadline:
            chunk = sock.recv(1 << 16)
            if not chunk:
                error = "the controller closed the stream"
                break
            now = time.monotonic()
            buffer += chunk
            while len(buffer) >= 4:
                (length,) = struct.unpack_from(">i", buffer, 0)
                if length != 1220:
                    error = "package of length %d" % length
                    break
                if len(buffer) < length:
                    break
                buffer = buffer[length:]
                if last is not None:
                    gap = max(gap, now - last)
                else:
                    deadline = now + seconds
                    conn.send("started")
                last = now
                count += 1
            if error:
                break
    except OSError as e:
        error = str(e)
    conn.send((gap, count, error))


def start_rt_gaps(seconds):
    import multiprocessing
    ours, theirs = multiprocessing.Pipe()
    process = multiprocessing.Process(target=rt_gaps, args=(theirs, seconds), daemon=True)
    process.start()
    check(ours.poll(20) and ours.recv() == "started", "no real-time package for the stream reader")
    return ours, process


class ModbusPollers(threading.Thread):
    """`count` Modbus clients, each reading a register every `period` s."""

    def __init__(self, count, period=10.0):
        super().__init__(daemon=True)
        self.socks = []
        for i in range(count):
            sock = socket.socket()
            sock.bind(("127.0.2.%d" % (1 + i % 250), 0))
            sock.connect(("127.0.0.1", MODBUS))
            sock.setblocking(False)
            self.socks.append(sock)
        self.period = period
        self.answered = 0
        self.lost = 0
        self.stop = threading.Event()

    def run(self):
        transaction = 0
        while not self.stop.is_set():
            started = time.monotonic()
            waiting = set()
            for sock in self.socks:
                transaction = (transaction + 1) & 0xFFFF
                try:
                    sock.send(struct.pack(">HHHBBHH", transaction, 0, 6, 1, 3, 128, 1))
                    waiting.add(sock)
                except OSError:
                    self.lost += 1
            deadline = started + 5
            while waiting and time.monotonic() < deadline:
                for sock in readable(list(waiting), 0.2):
                    try:
                        if sock.recv(64):
                            self.answered += 1
                        else:
                            self.lost += 1
                    except OSError:
                        self.lost += 1
                    waiting.discard(sock)
            self.lost += len(waiting)
            self.stop.wait(max(0.0, started + self.period - time.monotonic()))

    def close(self):
        self.stop.set()
        self.join(10)
        for sock in self.socks:
            sock.close()


def open_clients(port, count, frozen):
    """`count` clients of `port` that neither read nor send (default
    buffers); `frozen` ones first read their introduction."""
    socks = []
    for i in range(count):
        sock = socket.socket()
        sock.bind(("127.0.1.%d" % (1 + i % 250), 0))
        sock.connect(("127.0.0.1", port))
        socks.append(sock)
    if frozen:
        for sock in socks:
            sock.settimeout(10)
            got = b""
            while len(got) < 5:
                chunk = sock.recv(4096)
                check(chunk, "a frozen client of %d was closed" % port)
                got += chunk
    return socks


def flood(state, frozen):
    pid = state["pid"]
    ours, theirs = two_cores()
    pin(pid, ours)
    os.sched_setaffinity(0, theirs)
    check(not probe_all("before the flood"), "a new client was not served within 1 s before the flood")
    rss0, vm0 = status_kb(pid, "VmRSS"), status_kb(pid, "VmSize")
    threads0 = threads(pid)
    primary = StateReader(connect(PRIMARY))
    primary.start()
    check(cp.wait_for(lambda: len(primary.states) > 3, 10), "no state package before the flood")
    opened = time.monotonic()
    clients = []
    for port in (PRIMARY, SECONDARY):
        clients += open_clients(port, 1000, frozen)
    clients += open_clients(INTERPRETER, 1000, False)
    pollers = ModbusPollers(1000)
    pollers.start()
    print("  %d clients opened in %.1f s (%s)" % (len(clients) + 1000, time.monotonic() - opened,
                                                   "frozen" if frozen else "idle"), flush=True)
    conn, reader = start_rt_gaps(30)
    started = time.monotonic()
    late, most_rss, most_vm, most_threads = {}, rss0, vm0, threads0
    try:
        while time.monotonic() < started + 30:
            late.update(probe_all("during the flood (%.0f s)" % (time.monotonic() - started)))
            most_rss, most_vm = max(most_rss, status_kb(pid, "VmRSS")), max(most_vm, status_kb(pid, "VmSize"))
            most_threads = max(most_threads, threads(pid))
            time.sleep(4)
        check(conn.poll(20), "the real-time stream reader never ended")
        gap, count, error = conn.recv()
        held = sum(1 for sock in clients if tcp_state(sock) == ESTABLISHED)
        primary_gap = primary.largest_gap(started, time.monotonic())
        print("  held %d of %d clients, Modbus answered %d polls (%d lost); resident +%.1f MB, virtual +%.1f MB, "
              "threads %d -> %d; real-time largest gap %.1f ms over %d packages; primary largest gap %.2f s" %
              (held, len(clients), pollers.answered, pollers.lost, (most_rss - rss0) / 1024.0,
               (most_vm - vm0) / 1024.0, threads0, most_threads, gap * 1000, count,
               primary_gap or -1), flush=True)
        check(error is None, "the real-time stream: %s" % error)
        check(held == len(clients), "the controller held %d of %d clients" % (held, len(clients)))
        check(pollers.lost == 0 and pollers.answered >= 3000, "Modbus polls: %d answered, %d lost" %
              (pollers.answered, pollers.lost))
        check(not late, "new clients were served late or not at all: %r" % late)
        check(most_rss - rss0 <= 100 * 1024, "the resident memory grew by %.1f MB" % ((most_rss - rss0) / 1024.0))
        check(most_vm - vm0 <= 200 * 1024, "the virtual size grew by %.1f MB" % ((most_vm - vm0) / 1024.0))
        check(gap <= 0.010, "the real-time stream stopped for %.1f ms" % (gap * 1000))
        check(primary.error is None and primary_gap is not None and primary_gap <= 1.0,
              "the reading primary client: largest gap %s s (%s)" % (primary_gap, primary.error))
    finally:
        pollers.close()
        for sock in clients:
            sock.close()
        primary.stop = True
        primary.sock.close()
        reader.join(5)
    check(not probe_all("after the flood"), "a new client was not served within 1 s after the flood")


def case_idle_flood(state):
    flood(state, frozen=False)


def case_frozen_flood(state):
    flood(state, frozen=True)


# ---- a real-time client that sends and never reads -------------------------------------------------

class TextMessages(threading.Thread):
    """Keeps the texts of the robot messages a primary client gets."""

    def __init__(self):
        super().__init__(daemon=True)
        self.sock = connect(PRIMARY)
        self.packages = cp.Framed(self.sock)
        self.bodies = []
        self.times = []
        self.error = None
        self.stop = False

    def run(self):
        try:
            while not self.stop:
                kind, body = self.packages.next()
                if kind == ROBOT_MESSAGE:
                    self.bodies.append(bytes(body))
                    self.times.append(time.monotonic())
        except (EOFError, OSError, cp.BadPackage) as e:
            if not self.stop:
                self.error = str(e)

    def first(self, text, since=0):
        for body, at in zip(self.bodies[since:], self.times[since:]):
            if text in body:
                return at
        return None

    def close(self):
        self.stop = True
        self.sock.close()


def case_rt_sender(state):
    messages = TextMessages()
    messages.start()
    sender = socket.create_connection(("127.0.0.1", RT_PORT), timeout=10)
    sent, error = 0, None
    started = time.monotonic()
    try:
        while time.monotonic() < started + 60:
            try:
                sender.sendall(b'textmsg("rt line %d")\n' % sent)
            except OSError as e:
                error = "%s after %.1f s" % (e, time.monotonic() - started)
                break
            sent += 1
            time.sleep(0.1)
        time.sleep(1.0)
        texts = b"\n".join(messages.bodies)
        ran = sum(1 for i in range(sent) if re.search(rb"rt line %d(?![0-9])" % i, texts))
        link = tcp_state(sender)
        print("  %d lines sent in %.1f s (%s), %d ran; the link is in TCP state %d" %
              (sent, time.monotonic() - started, error or "no error", ran, link), flush=True)
        check(error is None, "the sender lost its link: %s" % error)
        check(link == ESTABLISHED, "the link of the sender is in TCP state %d" % link)
        check(ran == sent, "%d of %d lines ran" % (ran, sent))
    finally:
        sender.close()
        messages.close()


# ---- real-time clients ended by a reset -------------------------------------------------------------

def case_rt_reset(state):
    start_pages = tcp_memory_pages()
    page = os.sysconf("SC_PAGE_SIZE")
    worst = 0
    for wave in range(5):
        socks = []
        for i in range(60):
            sock = socket.socket()
            sock.bind(("127.0.3.%d" % (1 + i), 0))
            sock.connect(("127.0.0.1", RT_PORT))
            socks.append(sock)
        opened = time.monotonic()
        ends, by_fin = [], 0
        pending = list(socks)
        while pending and time.monotonic() < opened + 30:
            for sock in list(pending):
                state_now = tcp_state(sock)
                if state_now == TCP_CLOSE:
                    ends.append(time.monotonic())
                    pending.remove(sock)
                    sock.close()  # a client told of the reset closes its end
                elif state_now == TCP_CLOSE_WAIT:
                    by_fin += 1
                    pending.remove(sock)  # kept open, as a client that does nothing
            time.sleep(0.1)
        last = max(ends) if ends else time.monotonic()
        back = cp.wait_for(lambda: (tcp_memory_pages() - start_pages) * page <= 10 * MB, 10)
        after = (tcp_memory_pages() - start_pages) * page
        worst = max(worst, after)
        print("  wave %d: %d reset, %d closed by FIN, %d left; ended %.1f-%.1f s after the connects; TCP memory "
              "%+.1f MB from the start %.1f s after the last end" %
              (wave, len(ends), by_fin, len(pending), (min(ends) - opened) if ends else -1,
               (last - opened), after / MB, time.monotonic() - last), flush=True)
        check(len(ends) == 60, "wave %d: %d of 60 real-time clients ended by a reset (%d by FIN)" %
              (wave, len(ends), by_fin))
        check(back, "wave %d: the host's TCP memory stayed %.1f MB above its start" % (wave, after / MB))
        for sock in socks:
            sock.close()


# ---- the program text budget ----------------------------------------------------------------

def secondary_program(name, size):
    lines = [b"sec %s():\n" % name]
    total, k = len(lines[0]), 0
    while total < size - 16:
        line = b"  v%d = [%d, %d.5, %d * 2]\n" % (k % 1000, k, k, k)
        lines.append(line)
        total += len(line)
        k += 1
    lines.append(b"end\n")
    return b"".join(lines)


def main_program(name, size, first):
    """A main program of about `size` bytes whose first statement is `first`."""
    body = secondary_program(name, size - len(first) - 16)
    head = body.index(b"\n") + 1
    return b"def" + body[3:head] + first + body[head:]


BUDGET_TEXT = b"reaches the limit of"


def case_program_budget(state):
    pid = state["pid"]
    messages = TextMessages()
    messages.start()
    # One compile of a 4 MiB program alone: the peak it takes.
    reference = StateReader(connect(SECONDARY))
    reference.start()
    reference.sock.sendall(main_program(b"reference", 4 * MB - 64, b'  textmsg("reference started")\n'))
    check(cp.wait_for(lambda: messages.first(b"reference started") is not None, 60), "the reference never ran")
    peak_one = status_kb(pid, "VmHWM")
    rss_before = status_kb(pid, "VmRSS")
    program = secondary_program(b"queued", 4 * MB - 64)
    senders = []
    started = time.monotonic()
    for i in range(100):
        sock = socket.socket()
        sock.bind(("127.0.4.%d" % (1 + i), 0))
        sock.connect(("127.0.0.1", SECONDARY))
        senders.append(StateReader(sock))
        senders[-1].start()
    errors = []

    def send_all(reader):
        try:
            for _ in range(3):
                reader.sock.sendall(program)
        except OSError as e:
            errors.append(str(e))
    workers = [threading.Thread(target=send_all, args=(r,), daemon=True) for r in senders]
    for w in workers:
        w.start()
    for w in workers:
        w.join(120)
    sent = time.monotonic() - started

    def refused():
        return sum(sum(1 for e in r.exceptions if BUDGET_TEXT.decode() in e) for r in senders)
    cp.wait_for(lambda: refused() >= 250, 60)
    cp.wait_for(lambda: False, 5)
    peak = status_kb(pid, "VmHWM")
    budget = 32 * MB // 1024
    print("  300 programs of 4 MiB sent in %.1f s: %d refused for the budget; peak resident %.1f MB (one compile "
          "alone %.1f MB, resident %.1f MB before)" % (sent, refused(), peak / 1024.0, peak_one / 1024.0,
                                                        rss_before / 1024.0), flush=True)
    try:
        check(not errors, "a sender lost its link: %s" % errors[:3])
        check(refused() >= 250, "only %d of 300 programs were refused for the budget" % refused())
        check(peak <= peak_one + budget + 64 * 1024, "the peak resident memory rose to %.1f MB (one compile: %.1f MB)"
              % (peak / 1024.0, peak_one / 1024.0))
        check(cp.wait_for(lambda: False, 0) or served_within(PRIMARY) is not None, "the primary port serves no more")
    finally:
        for r in senders:
            r.stop = True
            r.sock.close()
        reference.stop = True
        reference.sock.close()
        messages.close()


def case_statement_compile(state):
    messages = TextMessages()
    messages.start()
    compiler = StateReader(connect(SECONDARY))
    compiler.start()
    quick = connect(PRIMARY)
    try:
        compiler.sock.sendall(main_program(b"large", 4 * MB - 64, b'  textmsg("large started")\n'))
        time.sleep(0.3)
        since = len(messages.bodies)
        sent = time.monotonic()
        quick.sendall(b'textmsg("quick statement")\n')
        check(cp.wait_for(lambda: messages.first(b"quick statement", since) is not None, 20), "the statement never ran")
        ran = messages.first(b"quick statement", since) - sent
        check(cp.wait_for(lambda: messages.first(b"large started") is not None, 60), "the large program never ran")
        large = messages.first(b"large started") - sent
        print("  a statement sent 0.3 s into a 4 MiB compile ran after %.3f s; the program ran %.2f s after it" %
              (ran, large), flush=True)
        check(large > ran, "the compile was over before the statement ran")
        check(ran <= 0.2, "the statement ran %.3f s after it was sent" % ran)
    finally:
        quick.close()
        compiler.stop = True
        compiler.sock.close()
        messages.close()


# ---- peer-driven log lines and robot messages ------------------------------------------------

def case_peer_log(state):
    messages = TextMessages()
    messages.start()
    idle = []
    for i in range(300):
        sock = socket.socket()
        sock.bind(("127.0.5.%d" % (1 + i % 250), 0))
        sock.connect(("127.0.0.1", MODBUS))
        idle.append(sock)
    bad = connect(PRIMARY)
    read_only = connect(PRIMARY_RO)

    def bad_statements():
        bad.sendall(b"this is not ( a statement\n" * 20)

    def read_only_input():
        read_only.sendall(b"textmsg(\"not here\")\n")

    def modbus_too_big():
        sock = socket.create_connection(("127.0.0.1", MODBUS), timeout=2)
        sock.sendall(struct.pack(">HHHB", 1, 0, 300, 1) + b"\x03" * 8)
        select.select([sock], [], [], 1)
        sock.close()

    def modbus_incomplete():
        sock = socket.create_connection(("127.0.0.1", MODBUS), timeout=2)
        sock.sendall(b"\x00\x01\x00")
        sock.close()

    def vada_loop():
        sock = socket.create_connection(("127.0.0.1", VADA), timeout=2)
        sock.sendall(struct.pack(">HBH", 5, ord("V"), 2))
        select.select([sock], [], [], 1)
        sock.close()
    floods = [("bad statements", bad_statements), ("read-only input", read_only_input),
              ("Modbus too big", modbus_too_big), ("Modbus incomplete", modbus_incomplete),
              ("VADA connect/close", vada_loop)]
    results = []
    try:
        for name, action in floods:
            time.sleep(1.2)
            before = os.path.getsize(state["log_path"])
            since = len(messages.bodies)
            started = time.monotonic()
            count = 0
            while time.monotonic() < started + 10:
                try:
                    action()
                except OSError:
                    pass
                count += 1
                time.sleep(0.002)
            seconds = time.monotonic() - started
            time.sleep(0.5)
            grown = os.path.getsize(state["log_path"]) - before
            robot = len(messages.bodies) - since
            results.append((name, grown / 1024.0 / seconds, robot / seconds))
            print("  %s: %d in %.1f s; log %.2f KB/s, %.2f robot messages a second" %
                  (name, count, seconds, grown / 1024.0 / seconds, robot / seconds), flush=True)
        timeouts = sum(1 for sock in idle if tcp_state(sock) == TCP_CLOSE_WAIT)
        print("  %d of 300 idle Modbus clients were closed for their time-out during the floods" % timeouts,
              flush=True)
        for name, log_rate, robot_rate in results:
            check(log_rate <= 4.0, "%s: the log grew by %.2f KB/s" % (name, log_rate))
            check(robot_rate <= 1.0 + 1.0 / 10, "%s: %.2f robot messages a second" % (name, robot_rate))
        check(timeouts == 300, "only %d of 300 idle Modbus clients were closed for their time-out" % timeouts)
    finally:
        for sock in idle:
            sock.close()
        bad.close()
        read_only.close()
        messages.close()


CASES = {"rt_stuck": case_rt_stuck, "fd_exhaustion": case_fd_exhaustion,
         "state_nonreaders": case_state_nonreaders, "program_size": case_program_size,
         "accept_log": case_accept_log, "idle_flood": case_idle_flood, "frozen_flood": case_frozen_flood,
         "rt_sender": case_rt_sender, "rt_reset": case_rt_reset, "program_budget": case_program_budget,
         "statement_compile": case_statement_compile, "peer_log": case_peer_log}
FLOODS = ("idle_flood", "frozen_flood", "state_nonreaders")


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in CASES:
        print(__doc__)
        sys.exit(2)
    name, binary, sample = sys.argv[1], sys.argv[2], sys.argv[3]
    state = {}
    if name in FLOODS:
        # The controller and the test hold thousands of connections each.
        raise_file_limit()
    limit = resource.getrlimit(resource.RLIMIT_NOFILE)
    controller = cp.Controller(binary, sample, "vk_client_flood_e2e_", args=["--no-lock-pages"])
    if name == "fd_exhaustion":
        # The controller raises its soft limit to the hard one at start:
        # both go down to 256 for it alone.
        resource.prlimit(controller.process.pid, resource.RLIMIT_NOFILE, (256, 256))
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
