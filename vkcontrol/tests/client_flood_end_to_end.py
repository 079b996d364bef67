#!/usr/bin/env python3
"""The whole controller under clients that never read, descriptors running
out, an oversized program and a connect/close loop.

Starts `VkControl -r` on a copy of the sample configuration (run it in a
network namespace of its own: the client ports are fixed), brings the arm to
RUNNING and runs one case:

  rt_stuck          100 clients of the real-time port (30003) that never
                    read: a client that reads beside them gets the stream,
                    the controller gives them up and ends them with a reset,
                    and a client that reads, arriving later, gets the
                    stream
  fd_exhaustion     the controller under a descriptor limit of 256 and 300
                    clients of 30001, 30002, 30011 and 30012 held open: its
                    CPU (against its own rate before the flood) and its log
                    stay bounded, the real-time stream and a connected
                    primary client go on, a new client is served (a flood
                    client is ended to make room, never a client that
                    reads), and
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
                    a state package at least once a second. The flood runs
                    in a process of its own at a lower priority (its
                    clients stand for other machines); the stream's
                    arrivals are the kernel's receive stamps
  frozen_flood      the same with the clients of 30001 and 30002 reading
                    their introduction and then never again
  rt_sender         a client of 30003 sending a textmsg line every 0.1 s for
                    60 s (each once the one before it ran) and never
                    reading: every line runs, its link stays
  rt_reset          300 real-time clients, in five overlapping waves of 60
                    a second apart, that neither read nor send: each is
                    ended by a reset, and the host's TCP memory is back
                    within 10 MB of its start within 10 s of the last end
  program_budget    100 clients each queuing three 4 MiB secondary
                    programs beside a running program: refused beyond the
                    program text budget, with the sender told, every program
                    taken runs, the running program goes on, and the peak
                    resident memory stays within the budget (and 64 MB) of
                    that of one such program compiled alone
  statement_compile a statement sent during another client's 4 MiB compile
                    runs within 0.2 s
  peer_log          bad statements, input to a read-only port, oversized
                    and incomplete Modbus requests, idle Modbus clients
                    timing out and a VADA connect/close loop, all at once
                    for 10 s: the log grows by at most 4 KB a second and a
                    primary client gets at most one robot message a second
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
from client_checks import Failure, check, connect, end_controller, power_on_to_running, report  # noqa: E402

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


def server_sockets(port, peer=None):
    """(remote port, tx_queue bytes, state) of every connection of this
    namespace whose local end is `port` (the controller's ends); with peer,
    an (address, port) pair, only the connection to that peer (the flood
    clients bind other loopback addresses, so a port alone can match two)."""
    found = []
    for line in cp.read("/proc/net/tcp").splitlines()[1:]:
        fields = line.split()
        local, remote, state, queues = fields[1], fields[2], fields[3], fields[4]
        if int(local.split(":")[1], 16) != port:
            continue
        if peer is not None and remote != "%08X:%04X" % (struct.unpack("<I", socket.inet_aton(peer[0]))[0], peer[1]):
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


NETLINK_SOCK_DIAG, SOCK_DIAG_BY_FAMILY, NLMSG_DONE, TCP_LISTEN = 4, 20, 3, 10


def listen_queues():
    """{port: clients waiting to be accepted} of this namespace's listening
    TCP sockets, as the kernel's socket diagnostics tell them."""
    nl = socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM, NETLINK_SOCK_DIAG)
    try:
        # inet_diag_req_v2: family, protocol, extensions, pad, the states
        # asked for, then the 48-byte socket id left zero (any socket).
        request = struct.pack("=BBBBI", socket.AF_INET, socket.IPPROTO_TCP, 0, 0, 1 << TCP_LISTEN) + bytes(48)
        nl.send(struct.pack("=IHHII", 16 + len(request), SOCK_DIAG_BY_FAMILY, 0x301, 1, 0) + request)
        found = {}
        while True:
            data = nl.recv(1 << 16)
            offset = 0
            while offset < len(data):
                length, kind = struct.unpack_from("=IH", data, offset)
                if kind == NLMSG_DONE or length < 16:
                    return found
                # inet_diag_msg after the 16-byte header: the source port
                # (big-endian) at 4, the queue length of a listener at 56.
                port = struct.unpack_from(">H", data, offset + 20)[0]
                found[port] = struct.unpack_from("=I", data, offset + 72)[0]
                offset += (length + 3) & ~3
    finally:
        nl.close()


def open_paced(port, count, prefix="127.0.1", ahead=2):
    """`count` connections to `port` that do nothing (default buffers). The
    controller's listening queues are short (5), as a real peer finds them:
    each connect waits until fewer than `ahead` clients wait in the queue,
    so a loop that accepts promptly takes them all at its own pace."""
    socks = []
    for i in range(count):
        deadline = time.monotonic() + 10
        while listen_queues().get(port, 0) >= ahead:
            check(time.monotonic() < deadline, "port %d accepted nothing for 10 s" % port)
            time.sleep(0.0002)
        sock = socket.socket()
        sock.bind(("%s.%d" % (prefix, 1 + i % 250), 0))
        sock.connect(("127.0.0.1", port))
        socks.append(sock)
    return socks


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
    of each state package, the robot messages (their bodies and arrivals)
    and the texts of runtime exception messages."""

    def __init__(self, sock):
        super().__init__(daemon=True)
        self.packages = cp.Framed(sock)
        self.sock = sock
        self.states = []
        self.running = []
        self.exceptions = []
        self.bodies = []
        self.times = []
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
                elif kind == ROBOT_MESSAGE:
                    self.bodies.append(bytes(body))
                    self.times.append(time.monotonic())
                    if len(body) > 18 and body[9] == RUNTIME_EXCEPTION:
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
    # A reading client beside them gets the stream at once.
    beside = StreamReader()
    beside.start()
    later = None
    try:
        check(cp.wait_for(lambda: len(beside.arrivals) >= 250, 15),
              "a reading client beside 100 that never read got %d packages (%s)" %
              (len(beside.arrivals), beside.error))
        # The controller gives up on each of them once its send queue is
        # full, and ends them with a reset once they have sent nothing for
        # 10 s (the client's kernel then closes its end at once).
        ended = cp.wait_for(lambda: all(tcp_state(s) == TCP_CLOSE for s in stuck), 40)
        count = sum(1 for s in stuck if tcp_state(s) == TCP_CLOSE)
        print("  %d of 100 real-time clients that never read ended by a reset %.1f s after the last one's "
              "arrival" % (count, time.monotonic() - opened), flush=True)
        check(ended, "the controller ended %d of 100 clients that never read" % count)
        check(DISCONTINUED in state["log"](), "no 'Sending discontinued' line")
        # A client that reads, arriving later, gets the stream; the ended
        # clients' connections are gone.
        given_up = time.monotonic()
        later = StreamReader()
        later.start()
        got = cp.wait_for(lambda: len(later.arrivals) >= 250, 15)
        print("  a later reading client: first package %s s after they were ended" %
              ("%.3f" % (later.arrivals[0] - given_up) if later.arrivals else "never"), flush=True)
        check(got, "the later reading client got %d packages (%s)" % (len(later.arrivals), later.error))
        check(beside.error is None and later.error is None, "a reading client lost the stream: %s / %s" %
              (beside.error, later.error))
        check(cp.wait_for(lambda: threads(pid) <= base_threads + 3, 15),
              "%d threads stay for the ended clients (%d before)" % (threads(pid), base_threads))
    finally:
        for reader in (beside, later):
            if reader is not None:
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
    # descriptors run out, the waiting ones wait for room to be made, about
    # one a second: the opening ends when a second passes without one.
    flood, waiting = [], []
    deadline = time.monotonic() + 20
    progress = time.monotonic()
    while len(flood) < 300 and time.monotonic() < min(deadline, progress + 1):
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
        check(served, "no room was made for a new client while descriptors ran out")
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
    sender_end = sender.getsockname()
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
        kept = [st for _, _, st in server_sockets(PRIMARY, sender_end)]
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


SO_TIMESTAMPNS = 35  # <asm-generic/socket.h>; the control message has the same number


def rt_gaps(conn, seconds):
    """In a process of its own: a reader of the real-time stream. Each
    package's arrival is the time the kernel stamped on it as it reached the
    reader's socket, so the reader's own scheduling never counts. Sends the
    largest gap between arrivals, the package count and the largest gap the
    reader itself saw, over `seconds` from its first package."""
    sock = socket.create_connection(("127.0.0.1", RT_PORT), timeout=10)
    sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    last, seen, gap, own_gap, count, error = None, None, 0.0, 0.0, 0, None
    deadline = None
    try:
        while deadline is None or time.monotonic() < deadline:
            # One package per read: the stamp is that of its last segment.
            data, ancillary, _, _ = sock.recvmsg(1220, socket.CMSG_SPACE(16), socket.MSG_WAITALL)
            now = time.monotonic()
            if len(data) != 1220:
                error = "the controller closed the stream" if not data else "a package of %d bytes" % len(data)
                break
            (length,) = struct.unpack_from(">i", data, 0)
            if length != 1220:
                error = "package of length %d" % length
                break
            stamp = None
            for level, kind, payload in ancillary:
                if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                    seconds_part, nanoseconds = struct.unpack_from("=qq", payload)
                    stamp = seconds_part + nanoseconds * 1e-9
            if stamp is None:
                error = "no receive time stamp"
                break
            if last is not None:
                gap = max(gap, stamp - last)
                own_gap = max(own_gap, now - seen)
            else:
                deadline = now + seconds
                conn.send("started")
            last, seen = stamp, now
            count += 1
    except OSError as e:
        error = str(e)
    conn.send((gap, count, error, own_gap))


def start_rt_gaps(seconds):
    import multiprocessing
    ours, theirs = multiprocessing.Pipe()
    process = multiprocessing.get_context("spawn").Process(target=rt_gaps, args=(theirs, seconds), daemon=True)
    process.start()
    check(ours.poll(20) and ours.recv() == "started", "no real-time package for the stream reader")
    return ours, process


class ModbusPollers(threading.Thread):
    """`count` Modbus clients, each reading a register every `period` s."""

    def __init__(self, count, period=10.0):
        super().__init__(daemon=True)
        self.socks = open_paced(MODBUS, count, "127.0.2")
        for sock in self.socks:
            sock.setblocking(False)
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
    socks = open_paced(port, count)
    if frozen:
        for sock in socks:
            sock.settimeout(10)
            got = b""
            while len(got) < 5:
                chunk = sock.recv(4096)
                check(chunk, "a frozen client of %d was closed" % port)
                got += chunk
    return socks


def flood_clients(conn, frozen, cores):
    """The flood, in a process of its own at a lower priority: its clients
    stand for other machines, whose work must not share the test's cores on
    equal terms with the stream reader and the reading client. Opens 1000
    idle (or frozen) clients on each of 30001 and 30002, 1000 idle ones on
    30020 and 1000 Modbus pollers, reports, holds them until told, then
    reports how many are still held and how the polls went."""
    try:
        os.nice(10)
        os.sched_setaffinity(0, cores)
        opened = time.monotonic()
        clients = []
        for port in (PRIMARY, SECONDARY):
            clients += open_clients(port, 1000, frozen)
        clients += open_clients(INTERPRETER, 1000, False)
        pollers = ModbusPollers(1000)
        pollers.start()
        conn.send(("opened", len(clients) + len(pollers.socks), time.monotonic() - opened))
        conn.recv()
        held = sum(1 for sock in clients if tcp_state(sock) == ESTABLISHED)
        pollers.close()
        conn.send(("held", held, len(clients), pollers.answered, pollers.lost))
        for sock in clients:
            sock.close()
    except (Failure, OSError) as e:
        conn.send(("failed", str(e)))


def flood(state, frozen):
    import multiprocessing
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
    flood_end, flood_conn = multiprocessing.Pipe()
    flooder = multiprocessing.get_context("spawn").Process(target=flood_clients, args=(flood_conn, frozen, theirs),
                                                           daemon=True)
    flooder.start()
    check(flood_end.poll(60), "the flood was not opened within 60 s")
    report = flood_end.recv()
    check(report[0] == "opened", "the flood: %s" % (report[1:],))
    print("  %d clients opened in %.1f s (%s)" % (report[1], report[2], "frozen" if frozen else "idle"), flush=True)
    conn, reader = start_rt_gaps(30)
    started = time.monotonic()
    late, most_rss, most_vm, most_threads = {}, rss0, vm0, threads0
    try:
        while True:
            late.update(probe_all("during the flood (%.0f s)" % (time.monotonic() - started)))
            most_rss, most_vm = max(most_rss, status_kb(pid, "VmRSS")), max(most_vm, status_kb(pid, "VmSize"))
            most_threads = max(most_threads, threads(pid))
            if time.monotonic() + 4 > started + 30:
                break
            time.sleep(4)
        check(conn.poll(20), "the real-time stream reader never ended")
        gap, count, error, own_gap = conn.recv()
        primary_gap = primary.largest_gap(started, time.monotonic())
        flood_end.send("report")
        check(flood_end.poll(30), "the flood never reported")
        report = flood_end.recv()
        check(report[0] == "held", "the flood: %s" % (report[1:],))
        _, held, total, answered, lost = report
        print("  held %d of %d clients, Modbus answered %d polls (%d lost); resident +%.1f MB, virtual +%.1f MB, "
              "threads %d -> %d; real-time largest gap %.1f ms over %d packages (%.1f ms as the reader saw it); "
              "primary largest gap %.2f s" %
              (held, total, answered, lost, (most_rss - rss0) / 1024.0, (most_vm - vm0) / 1024.0, threads0,
               most_threads, gap * 1000, count, own_gap * 1000, primary_gap or -1), flush=True)
        check(error is None, "the real-time stream: %s" % error)
        check(held == total, "the controller held %d of %d clients" % (held, total))
        check(lost == 0 and answered >= 3000, "Modbus polls: %d answered, %d lost" % (answered, lost))
        check(not late, "new clients were served late or not at all: %r" % late)
        check(most_rss - rss0 <= 100 * 1024, "the resident memory grew by %.1f MB" % ((most_rss - rss0) / 1024.0))
        check(most_vm - vm0 <= 200 * 1024, "the virtual size grew by %.1f MB" % ((most_vm - vm0) / 1024.0))
        check(gap <= 0.010, "the real-time stream stopped for %.1f ms" % (gap * 1000))
        check(primary.error is None and primary_gap is not None and primary_gap <= 1.0,
              "the reading primary client: largest gap %s s (%s)" % (primary_gap, primary.error))
    finally:
        flooder.join(30)
        if flooder.is_alive():
            flooder.kill()
        primary.stop = True
        primary.sock.close()
        reader.join(5)
    check(not probe_all("after the flood"), "a new client was not served within 1 s after the flood")


def case_idle_flood(state):
    flood(state, frozen=False)


def case_frozen_flood(state):
    flood(state, frozen=True)


# ---- a real-time client that sends and never reads -------------------------------------------------

class TextMessages(StateReader):
    """The robot messages a primary client gets."""

    def __init__(self):
        super().__init__(connect(PRIMARY))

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
            at = time.monotonic()
            try:
                sender.sendall(b'textmsg("rt line %d")\n' % sent)
            except OSError as e:
                error = "%s after %.1f s" % (e, time.monotonic() - started)
                break
            sent += 1
            # A statement replaces a main program that has not started yet
            # (that is what a statement is): the next line goes once this
            # one ran, or after 3 s, so a line missing is a line lost.
            line = sent - 1
            cp.wait_for(lambda: any(re.search(rb"rt line %d(?![0-9])" % line, body)
                                    for body in messages.bodies[-20:]), 3)
            time.sleep(max(0.0, at + 0.1 - time.monotonic()))

        def missing():
            texts = b"\n".join(messages.bodies)
            return [i for i in range(sent) if not re.search(rb"rt line %d(?![0-9])" % i, texts)]

        # The link is read before the wait below: a real-time client that
        # neither reads nor sends for 10 s is ended.
        link = tcp_state(sender)
        # The last lines may still be queued behind the others on a loaded
        # machine: wait for them, bounded.
        cp.wait_for(lambda: not missing(), 8)
        lost = missing()
        ran = sent - len(lost)
        print("  %d lines sent in %.1f s (%s), %d ran; the link is in TCP state %d; the message reader: %s" %
              (sent, time.monotonic() - started, error or "no error", ran, link, messages.error or "no error"),
              flush=True)
        if lost:
            print("  lines that did not run: %s; runtime exceptions told: %s" % (lost[:40], messages.exceptions[:5]),
                  flush=True)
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
    # Five waves of 60, a second apart, overlapping: each client fills its
    # queues, is given up on, and is ended once silent for 10 s.
    waves, opened = [], []
    for wave in range(5):
        if wave:
            time.sleep(max(0.0, opened[0] + wave - time.monotonic()))
        opened.append(time.monotonic())
        waves.append(open_paced(RT_PORT, 60, "127.0.%d" % (3 + wave)))
    most = tcp_memory_pages()
    ends = [{} for _ in waves]
    by_fin = [set() for _ in waves]
    deadline = time.monotonic() + 40
    while time.monotonic() < deadline and any(len(e) + len(f) < 60 for e, f in zip(ends, by_fin)):
        most = max(most, tcp_memory_pages())
        for wave, socks in enumerate(waves):
            for i, sock in enumerate(socks):
                if i in ends[wave] or i in by_fin[wave]:
                    continue
                now_state = tcp_state(sock)
                if now_state == TCP_CLOSE:
                    ends[wave][i] = time.monotonic()
                    sock.close()  # a client told of the reset closes its end (and frees its queue)
                elif now_state == TCP_CLOSE_WAIT:
                    by_fin[wave].add(i)  # kept open, as a client that does nothing
        time.sleep(0.05)
    last = max((t for e in ends for t in e.values()), default=time.monotonic())
    back = cp.wait_for(lambda: (tcp_memory_pages() - start_pages) * page <= 10 * MB, 10)
    after = (tcp_memory_pages() - start_pages) * page
    try:
        for wave, (e, f) in enumerate(zip(ends, by_fin)):
            times = sorted(t - opened[wave] for t in e.values())
            print("  wave %d: %d reset, %d closed by FIN, %d left; ended %.1f-%.1f s after its connects" %
                  (wave, len(e), len(f), 60 - len(e) - len(f), times[0] if times else -1, times[-1] if times else -1),
                  flush=True)
        print("  the host's TCP memory: at most %+.1f MB from the start while they were connected, %+.1f MB %.1f s "
              "after the last end" % ((most - start_pages) * page / MB, after / MB, time.monotonic() - last),
              flush=True)
        for wave, (e, f) in enumerate(zip(ends, by_fin)):
            check(len(e) == 60, "wave %d: %d of 60 real-time clients ended by a reset (%d by FIN)" %
                  (wave, len(e), len(f)))
        check(back, "the host's TCP memory stayed %.1f MB above its start" % (after / MB))
    finally:
        for socks in waves:
            for sock in socks:
                sock.close()


# ---- the program text budget ----------------------------------------------------------------

def secondary_program(name, size, first=b"", last=b"", skipped=False):
    """A secondary program of about `size` bytes: `first`, assignments,
    `last`. `skipped` assignments sit in a branch that never runs: compiled
    all the same, the program ends at once."""
    lines = [b"sec %s():\n" % name, first, b"  if False:\n" if skipped else b""]
    tail = [b"  end\n" if skipped else b"", last, b"end\n"]
    total, k = sum(len(x) for x in lines + tail), 0
    while total < size:
        line = b"  v%d = [%d, %d.5, %d * 2]\n" % (k % 1000, k, k, k)
        lines.append(line)
        total += len(line)
        k += 1
    return b"".join(lines + tail)


def main_program(name, size, first):
    """A main program of about `size` bytes whose first statement is `first`."""
    return b"def" + secondary_program(name, size, first)[3:]


BUDGET_TEXT = b"reaches the limit of"


def case_program_budget(state):
    pid = state["pid"]
    messages = TextMessages()
    messages.start()
    # The running program, which must go on.
    runner = StateReader(connect(SECONDARY))
    runner.start()
    runner.sock.sendall(LOOP)
    check(cp.wait_for(lambda: runner.running and runner.running[-1] == 1, 15), "the looping program never ran")
    # One 4 MiB secondary program alone: the peak its compile takes (it ends
    # at once when it runs, as the queued ones below do: one compile at a
    # time is all they hold beside their text).
    reference = connect(SECONDARY)
    reference.sendall(secondary_program(b"reference", 4 * MB - 64, b'  textmsg("reference ran")\n', skipped=True))
    check(cp.wait_for(lambda: messages.first(b"reference ran") is not None, 60), "the reference never ran")
    time.sleep(1.0)
    peak_one = status_kb(pid, "VmHWM")
    rss_before = status_kb(pid, "VmRSS")
    program = secondary_program(b"queued", 4 * MB - 64, b'  textmsg("queued ran")\n', skipped=True)
    senders = []
    started = time.monotonic()
    for sock in open_paced(SECONDARY, 100, "127.0.4"):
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

    def ran():
        return sum(1 for body in messages.bodies if b"queued ran" in body)
    cp.wait_for(lambda: refused() >= 250, 60)
    # Every program taken runs, one compile at a time.
    all_ran = cp.wait_for(lambda: ran() + refused() >= 300, 120)
    peak = status_kb(pid, "VmHWM")
    budget = 32 * MB // 1024
    print("  300 programs of 4 MiB sent in %.1f s: %d refused for the budget, %d ran (all %.1f s after the "
          "sends); peak resident %.1f MB (one alone %.1f MB, resident %.1f MB before)" %
          (sent, refused(), ran(), time.monotonic() - started - sent, peak / 1024.0, peak_one / 1024.0,
           rss_before / 1024.0), flush=True)
    try:
        check(not errors, "a sender lost its link: %s" % errors[:3])
        check(refused() >= 250, "only %d of 300 programs were refused for the budget" % refused())
        check(all_ran, "of the %d programs taken, %d ran" % (300 - refused(), ran()))
        check(peak <= peak_one + budget + 64 * 1024,
              "the peak resident memory rose to %.1f MB (one alone: %.1f MB)" %
              (peak / 1024.0, peak_one / 1024.0))
        check(runner.error is None and runner.running[-1] == 1, "the running program did not go on")
        check(served_within(PRIMARY) is not None, "the primary port serves no more")
    finally:
        for r in senders:
            r.stop = True
            r.sock.close()
        runner.stop = True
        runner.sock.close()
        reference.close()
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
    # Idle Modbus clients, closed by the controller after eleven 2 s waits
    # (22 s): opened now, their time-outs fall in the window of the other
    # floods below.
    idle = open_paced(MODBUS, 300, "127.0.5")
    idle_opened = time.monotonic()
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
    counts = {name: 0 for name, _ in floods}
    try:
        # The window: 10 s that hold the idle clients' time-outs.
        time.sleep(max(0.0, idle_opened + 14 - time.monotonic()))
        before = os.path.getsize(state["log_path"])
        since = len(messages.bodies)
        started = time.monotonic()

        def run(name, action):
            while time.monotonic() < started + 10:
                try:
                    action()
                except OSError:
                    pass
                counts[name] += 1
                time.sleep(0.002)
        workers = [threading.Thread(target=run, args=flood, daemon=True) for flood in floods]
        for w in workers:
            w.start()
        for w in workers:
            w.join(30)
        seconds = time.monotonic() - started
        time.sleep(0.5)
        grown = os.path.getsize(state["log_path"]) - before
        robot = len(messages.bodies) - since
        timeouts = sum(1 for sock in idle if tcp_state(sock) == TCP_CLOSE_WAIT)
        print("  %s in %.1f s at once, and %d of 300 idle Modbus clients closed for their time-out: the log grew by "
              "%.2f KB/s, %.2f robot messages a second" %
              (", ".join("%d %s" % (counts[name], name) for name, _ in floods), seconds, timeouts,
               grown / 1024.0 / seconds, robot / seconds), flush=True)
        check(all(counts[name] >= 500 for name, _ in floods), "a flood ran too few times: %r" % counts)
        check(grown / 1024.0 / seconds <= 4.0, "the log grew by %.2f KB/s" % (grown / 1024.0 / seconds))
        check(robot / seconds <= 1.0 + 1.0 / 10, "%.2f robot messages a second" % (robot / seconds))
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
        power_on_to_running()
        time.sleep(1)
        CASES[name](state)
        print("PASS %s" % name, flush=True)
    except (Failure, OSError, EOFError) as e:
        failed = True
        print("FAIL %s: %s" % (name, e), flush=True)
    finally:
        failed = end_controller(controller, failed, UNHEALTHY)
    report(failed)


if __name__ == "__main__":
    main()
