#!/usr/bin/env python3
"""No client holds back another: the whole controller with hostile clients
beside a moving arm.

Starts `VkControl -r` on a copy of the sample configuration (run it in a
network namespace of its own: the client ports are fixed), brings the arm to
RUNNING, starts a program that moves the arm back and forth, reads the
real-time stream beside it (its largest gap reported, from the kernel's
receive stamps) and runs one case:

  held_lines    111 clients of 30001 and 30002 send the start of a line and
                never its line feed, in tiers 1.5 s apart (31 of 1 MiB, 16
                of 64 KiB, 16 of 4 KiB, 48 of 100 bytes: the program text
                budget of all clients is full); then a 30020 query gets its
                "state:" reply and a long 30020 line a "discard:" text
                reply, "stop program" from a new 30001 client stops the arm
                within 0.5 s, a new client's textmsg runs within 1 s, and,
                once the holders were silent for 10 s, a holder's line is
                refused with a message saying so
  modbus_stall  a Modbus client with a 4 KiB receive buffer pipelines reads
                of 125 registers and never reads: a client connected before
                and a new one are each answered within 0.1 s at +3 s and
                +10 s, and what the stalled client gets is in step
  worker_turns  40 clients of 30002 send failing statements as fast as their
                link takes them: a new 30020 client's reply, "stop program"
                from a new 30001 client and a new client's textmsg each come
                within 0.2 s, and every flooder's input goes on being read
  vada_silent   seven VADA connections that never send a byte, then a VADA
                client that sets up an output recipe is served its data
  reset_lines   a new 30002 client sends a moving program and a new 30001
                client "stop program", each just before closing with data
                unread (a reset): the program runs and the stop brings the
                arm to rest, six rounds
  state_rate    3000 clients of 30001 that read the state stream: it keeps
                at least 9.5 packages a second

The controller's log must show no fault and no protective stop, and it must
exit with status 0 on SIGTERM.

usage: client_fairness_end_to_end.py CASE VKCONTROL SAMPLE_CONFIG_DIR
"""
import os
import resource
import select
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import client_flood_end_to_end as cf  # noqa: E402
import controller_process as cp  # noqa: E402
import motion_stream as ms  # noqa: E402
from client_checks import Failure, VadaClient, check, connect, end_controller, power_on_to_running, report  # noqa: E402

PRIMARY, SECONDARY, INTERPRETER, VADA, MODBUS = 30001, 30002, 30020, 30004, 502
STOPPED = 1
MB = 1024 * 1024
# A peer that sends nothing for this long loses its unfinished text.
SILENT_SECONDS = 10.0


def mover_program(q):
    there = list(q)
    there[0] += 0.3
    joints = lambda v: ", ".join("%.6f" % x for x in v)  # noqa: E731
    return ("def mover():\n  while True:\n    movej([%s], a=1.4, v=1.05)\n    movej([%s], a=1.4, v=1.05)\n"
            "  end\nend\n" % (joints(there), joints(q))).encode()


def moving(sample):
    return sample is not None and max(abs(v) for v in sample.qd) > 0.05


class Arm:
    """The arm moving under a looping program, watched on the real-time
    stream (decoded) and by a stream reader of its own that reports the
    largest gap between packages."""

    def __init__(self):
        self.recorder = ms.Recorder().start()
        first = self.recorder.wait(lambda s: True, 20)
        check(first is not None, "no real-time package")
        self.home = first.q
        self.runner = cf.StateReader(connect(SECONDARY))
        self.runner.start()
        self.gaps, self.gap_process = None, None

    def start(self):
        self.runner.sock.sendall(mover_program(self.home))
        check(self.recorder.wait(moving, 15) is not None, "the arm never moved")

    def watch_gaps(self, seconds):
        self.gaps, self.gap_process = cf.start_rt_gaps(seconds)

    def largest_gap(self):
        check(self.gaps.poll(120), "the stream reader never reported")
        gap, count, error, _ = self.gaps.recv()
        self.gap_process.join(5)
        check(error is None, "the real-time stream: %s" % error)
        print("  real-time stream: %d packages, the largest gap %.1f ms" % (count, gap * 1000), flush=True)
        return gap

    def stopped_within(self, sender, seconds):
        """Sends "stop program" on `sender`; the seconds until the runtime
        stopped and the arm was at rest (None when not within `seconds`)."""
        since = self.recorder.count()
        started = time.monotonic()
        sender.sendall(b"stop program\n")
        rest = self.recorder.wait(lambda s: s.runtime_state == STOPPED and max(abs(v) for v in s.qd) < 1e-9,
                                  seconds, since)
        return None if rest is None else time.monotonic() - started

    def still_moving(self):
        return self.recorder.wait(moving, 5) is not None

    def close(self):
        self.runner.stop = True
        self.runner.sock.close()
        self.recorder.stop()
        check(self.recorder.error is None, "the real-time recorder: %s" % self.recorder.error)


def interpreter_reply(line, seconds=5.0):
    """(seconds to the reply, the reply) of a new 30020 client's line."""
    sock = connect(INTERPRETER)
    try:
        started = time.monotonic()
        sock.sendall(line)
        sock.settimeout(seconds)
        reply = b""
        while not reply.endswith(b"\n"):
            chunk = sock.recv(4096)
            if not chunk:
                break
            reply += chunk
            if len(reply) >= 4 and not reply[:1].isalpha():
                break  # a binary package
        return time.monotonic() - started, reply
    except socket.timeout:
        return None, reply
    finally:
        sock.close()


def textmsg_within(messages, marker, seconds):
    """A new client of 30001 sends a textmsg line; the seconds until the
    message reached the primary reader (None when not within `seconds`)."""
    since = len(messages.bodies)
    sock = connect(PRIMARY)
    try:
        started = time.monotonic()
        sock.sendall(b'textmsg("%s")\n' % marker)
        if not cp.wait_for(lambda: messages.first(marker, since) is not None, seconds):
            return None
        return messages.first(marker, since) - started
    finally:
        sock.close()


# ---- the program text budget filled by unfinished lines ---------------------------------------

def case_held_lines(arm, state):
    messages = cf.TextMessages()
    messages.start()
    arm.watch_gaps(30)
    arm.start()
    holders = []
    tiers = [(31, MB), (16, 64 << 10), (16, 4 << 10), (48, 100)]
    for t, (count, size) in enumerate(tiers):
        if t:
            time.sleep(1.5)
        for i in range(count):
            sock = socket.create_connection(("127.0.0.1", PRIMARY if i % 2 == 0 else SECONDARY), timeout=30)
            sock.sendall(b"x" * size)
            holders.append(sock)
    last_byte = time.monotonic()
    print("  111 holders sent %.1f MiB of unfinished lines" % (sum(c * s for c, s in tiers) / MB), flush=True)
    try:
        took, reply = interpreter_reply(b"statelastexecuted\n")
        print("  30020 query: %r after %s s" % (reply[:60], "%.3f" % took if took is not None else "-"), flush=True)
        check(reply.startswith(b"state: ") and reply.endswith(b": statelastexecuted\n"),
              "a 30020 query got %r" % reply[:40])
        # A refused line on the interpreter port gets a text reply.
        long_line = b"x = 1 # " + b"y" * MB + b"\n"
        _, reply = interpreter_reply(long_line)
        print("  a 30020 line over 1 MiB: %r" % reply[:110], flush=True)
        check(reply.startswith(b"discard: Line not run: ") and b": x = 1 # y" in reply
              and reply.endswith(b"...\n"), "a long 30020 line got %r" % reply[:40])
        check(arm.still_moving(), "the arm did not move beside the holders")
        stopper = connect(PRIMARY)
        stop = arm.stopped_within(stopper, 5)
        stopper.close()
        print("  stop program: the arm at rest after %s s" % ("%.3f" % stop if stop is not None else "-"), flush=True)
        check(stop is not None and stop <= 0.5, "\"stop program\" did not stop the arm within 0.5 s")
        took = textmsg_within(messages, b"held probe", 5)
        print("  a new client's textmsg ran after %s s" % ("%.3f" % took if took is not None else "-"), flush=True)
        check(took is not None and took <= 1.0, "a new client's textmsg did not run within 1 s")
        # The holders' text goes once they were silent for 10 s: the line
        # of one of them is refused at its line feed, and its sender told.
        time.sleep(max(0.0, last_byte + SILENT_SECONDS + 1.0 - time.monotonic()))
        holder = cf.StateReader(holders[0])
        holder.start()
        holders[0].sendall(b"\n")
        told = cp.wait_for(lambda: any("sent nothing for" in e for e in holder.exceptions), 5)
        print("  a holder's line after its silence: %r" % (holder.exceptions[-1:]), flush=True)
        holder.stop = True
        check(told, "the silent holder was not told that its line was refused")
        # The budget is free again: a statement of 64 KiB from a new client runs.
        since = len(messages.bodies)
        sock = connect(SECONDARY)
        sock.sendall(b'textmsg("after the holders") # ' + b"z" * (64 << 10) + b"\n")
        ran = cp.wait_for(lambda: messages.first(b"after the holders", since) is not None, 5)
        sock.close()
        check(ran, "a long statement did not run once the holders' text was dropped")
        check(arm.largest_gap() < 0.1, "the real-time stream stalled")
    finally:
        for sock in holders:
            sock.close()
        messages.close()


# ---- a Modbus client that never reads -------------------------------------------------------------

def modbus_answer_time(sock, tid):
    started = time.monotonic()
    sock.sendall(struct.pack(">HHHBBHH", tid, 0, 6, 1, 3, 128, 1))
    sock.settimeout(2)
    reply = b""
    try:
        while len(reply) < 11:
            chunk = sock.recv(64)
            if not chunk:
                return None
            reply += chunk
    except socket.timeout:
        return None
    if struct.unpack_from(">H", reply)[0] != tid:
        return None
    return time.monotonic() - started


def case_modbus_stall(arm, state):
    arm.watch_gaps(20)
    arm.start()
    before = connect(MODBUS)
    check(modbus_answer_time(before, 1) is not None, "the Modbus server does not answer")
    stalled = socket.socket()
    stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    stalled.connect(("127.0.0.1", MODBUS))
    stalled.settimeout(0.5)
    sent = [0]

    def pipeline():
        requests = b"".join(struct.pack(">HHHBBHH", n & 0xFFFF, 0, 6, 1, 3, 128, 125) for n in range(100000))
        at = 0
        try:
            while at < len(requests):
                at += stalled.send(requests[at:at + 65536])
                sent[0] = at // 12
        except OSError:
            pass
    pipeliner = threading.Thread(target=pipeline, daemon=True)
    started = time.monotonic()
    pipeliner.start()
    times = {}
    try:
        tid = 10
        for mark in (3.0, 10.0):
            time.sleep(max(0.0, started + mark - time.monotonic()))
            tid += 1
            fresh = connect(MODBUS)
            times[mark] = (modbus_answer_time(before, tid), modbus_answer_time(fresh, tid + 100))
            fresh.close()
            print("  +%.0f s: the client connected before answered after %s s, a new one after %s s "
                  "(the stalled client sent %d requests)" %
                  (mark, *("%.3f" % t if t is not None else "-" for t in times[mark]), sent[0]), flush=True)
        # What the stalled client gets, read now, is in step.
        stalled.settimeout(2)
        got, expected, broken = b"", 0, None
        try:
            while True:
                chunk = stalled.recv(1 << 16)
                if not chunk:
                    break
                got += chunk
                while len(got) >= 9 and broken is None:
                    tid_got, proto, length = struct.unpack_from(">HHH", got)
                    if len(got) < 6 + length:
                        break
                    if tid_got != expected & 0xFFFF or proto != 0 or length != 3 + 250:
                        broken = "response %d: id %d, length %d" % (expected, tid_got, length)
                    got = got[6 + length:]
                    expected += 1
        except OSError:
            pass
        print("  the stalled client read %d responses in step%s" % (expected, "; " + broken if broken else ""),
              flush=True)
        check(broken is None, "the stalled client's stream is out of step: %s" % broken)
        check(expected > 0, "the stalled client got no response")
        for mark, (old, new) in times.items():
            check(old is not None and old <= 0.1 and new is not None and new <= 0.1,
                  "at +%.0f s a Modbus client was not answered within 0.1 s" % mark)
        check(arm.still_moving(), "the arm stopped moving")
        check(arm.largest_gap() < 0.1, "the real-time stream stalled")
    finally:
        stalled.close()
        before.close()


# ---- workers served in turn ---------------------------------------------------------------------

def read_by_controller(socks):
    """Of each client socket, the bytes the controller's program read: what
    the controller's kernel acknowledged less what still waits in its
    receive queue (what a client's sends return says little: the kernel
    opens the window in large steps)."""
    waiting = {}
    for line in cp.read("/proc/net/tcp").splitlines()[1:]:
        fields = line.split()
        if int(fields[1].split(":")[1], 16) == SECONDARY:
            waiting[int(fields[2].split(":")[1], 16)] = int(fields[4].split(":")[1], 16)
    read = []
    for sock in socks:
        acked = struct.unpack_from("=Q", sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 232), 120)[0]
        read.append(acked - waiting.get(sock.getsockname()[1], 0))
    return read


def case_worker_turns(arm, state):
    messages = cf.TextMessages()
    messages.start()
    arm.watch_gaps(20)
    arm.start()
    flood = b"x = = 1\n" * 128
    stop = [False]
    socks = [socket.create_connection(("127.0.0.1", SECONDARY), timeout=30) for _ in range(40)]

    def flooder(i):
        sock = socks[i]
        drain = cf.StateReader(sock)
        drain.start()
        try:
            while not stop[0]:
                sock.sendall(flood)
        except OSError:
            pass
        finally:
            drain.stop = True
            sock.close()
    flooders = [threading.Thread(target=flooder, args=(i,), daemon=True) for i in range(40)]
    for f in flooders:
        f.start()
    try:
        time.sleep(3)
        before, at = read_by_controller(socks), time.monotonic()
        took, reply = interpreter_reply(b"statelastexecuted\n")
        print("  30020 reply after %s s: %r" % ("%.3f" % took if took is not None else "-", reply[:40]), flush=True)
        check(took is not None and took <= 0.2 and reply.startswith(b"state: "),
              "a new 30020 client was not answered within 0.2 s")
        check(arm.still_moving(), "the arm did not move beside the flooders")
        stopper = connect(PRIMARY)
        stopped = arm.stopped_within(stopper, 5)
        stopper.close()
        print("  stop program: the arm at rest after %s s" % ("%.3f" % stopped if stopped is not None else "-"),
              flush=True)
        check(stopped is not None and stopped <= 0.5, "\"stop program\" did not stop the arm")
        took = textmsg_within(messages, b"turn probe", 5)
        print("  a new client's textmsg ran after %s s" % ("%.3f" % took if took is not None else "-"), flush=True)
        check(took is not None and took <= 0.2, "a new client's textmsg did not run within 0.2 s")
        time.sleep(max(0.0, at + 5.0 - time.monotonic()))
        grown = [after - b for after, b in zip(read_by_controller(socks), before)]
        print("  the controller read %.1f MiB of the flooders' lines meanwhile, of each at least %.0f KiB" %
              (sum(grown) / MB, min(grown) / 1024.0), flush=True)
        check(min(grown) > 0, "a flooder's input was not read any more")
        # The reply of a stop within 0.2 s of its send, measured as the
        # runtime leaving RUNNING: the arm is restarted for it.
        arm.start()
        stopper = connect(PRIMARY)
        since = arm.recorder.count()
        sent_at = time.monotonic()
        stopper.sendall(b"stop program\n")
        taken = arm.recorder.wait(lambda s: s.runtime_state != 2, 5, since)
        took = time.monotonic() - sent_at if taken is not None else None
        stopper.close()
        print("  stop program taken after %s s" % ("%.3f" % took if took is not None else "-"), flush=True)
        check(took is not None and took <= 0.2, "\"stop program\" was not taken within 0.2 s")
        check(arm.largest_gap() < 0.1, "the real-time stream stalled")
    finally:
        stop[0] = True
        for f in flooders:
            f.join(10)
        messages.close()


# ---- lines sent just before a reset ----------------------------------------------------------

def send_and_reset(port, text):
    """A new client reads a byte of what the controller sends it, makes sure
    more waits unread, sends `text` and closes: the close is a reset."""
    sock = connect(port)
    try:
        sock.settimeout(5)
        check(sock.recv(1) != b"", "port %d closed at once" % port)
        check(select.select([sock], [], [], 5)[0] != [], "port %d sent no more than one byte" % port)
        sock.sendall(text)
    finally:
        sock.close()


def case_reset_lines(arm, state):
    arm.watch_gaps(10)
    rounds = 6
    for i in range(rounds):
        since = arm.recorder.count()
        send_and_reset(SECONDARY, mover_program(arm.home))
        check(arm.recorder.wait(moving, 5, since) is not None,
              "round %d: a program sent just before a reset never ran" % i)
        since = arm.recorder.count()
        started = time.monotonic()
        send_and_reset(PRIMARY, b"stop program\n")
        rest = arm.recorder.wait(lambda s: s.runtime_state == STOPPED and max(abs(v) for v in s.qd) < 1e-9, 3, since)
        check(rest is not None, "round %d: \"stop program\" sent just before a reset did not stop the arm" % i)
        print("  round %d: the program ran, the stop brought the arm to rest after %.3f s" %
              (i, time.monotonic() - started), flush=True)
    check(arm.largest_gap() < 0.1, "the real-time stream stalled")


# ---- VADA slots -------------------------------------------------------------------------------

def case_vada_silent(arm, state):
    arm.watch_gaps(10)
    arm.start()
    silent = [connect(VADA) for _ in range(7)]
    try:
        time.sleep(1.0)
        vada = VadaClient(VADA)
        try:
            vada.start_output(125.0, b"timestamp,actual_q", b"DOUBLE,VECTOR6D")
            stamps = [struct.unpack_from(">d", vada.expect("U"), 1)[0] for _ in range(20)]
            print("  beside 7 silent connections a VADA client got 20 packages over %.3f s of controller time" %
                  (stamps[-1] - stamps[0]), flush=True)
            check(stamps == sorted(stamps) and stamps[-1] > stamps[0], "VADA data out of order")
        finally:
            vada.close()
        for sock in silent:
            check(select.select([sock], [], [], 0)[0] == [] or sock.recv(1, socket.MSG_PEEK) != b"",
                  "a silent VADA connection was closed")
        check(arm.still_moving(), "the arm stopped moving")
        check(arm.largest_gap() < 0.1, "the real-time stream stalled")
    finally:
        for sock in silent:
            sock.close()


# ---- the state stream's rate under 3000 readers -------------------------------------------------------

def state_readers(conn, count, prefix, watch, seconds):
    """In a process of its own: `count` clients of 30001 that read
    everything sent to them; with `watch`, the arrivals of one client's
    state packages are kept. Sends "open" once all are connected, then, after
    `seconds` of reading, (the rate of the watched client's state packages
    over its last 10 s, or None; an error or None)."""
    readers = cf.open_paced(PRIMARY, count, prefix)
    conn.send("open")
    for sock in readers:
        sock.setblocking(False)
    poller = select.epoll()
    by_fd = {}
    for sock in readers:
        poller.register(sock.fileno(), select.EPOLLIN)
        by_fd[sock.fileno()] = sock
    watched = readers[-1].fileno() if watch else None
    scratch = bytearray(1 << 16)
    arrivals, buffer, error = [], b"", None
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and error is None:
        for fd, _ in poller.poll(0.2):
            sock = by_fd[fd]
            try:
                if fd != watched:
                    if sock.recv_into(scratch) == 0:
                        error = "the controller closed a state client"
                    continue
                data = sock.recv(1 << 16)
            except BlockingIOError:
                continue
            if not data:
                error = "the controller closed the watched state client"
                break
            buffer += data
            while len(buffer) >= 5:
                length, kind = struct.unpack_from(">iB", buffer)
                if len(buffer) < length:
                    break
                if kind == cf.ROBOT_STATE:
                    arrivals.append(time.monotonic())
                buffer = buffer[length:]
    rate = None
    if len(arrivals) > 2:
        window = [t for t in arrivals if t >= arrivals[-1] - 10.0]
        rate = (len(window) - 1) / (window[-1] - window[0])
    conn.send((rate, error))


def case_state_rate(arm, state):
    import multiprocessing
    arm.watch_gaps(60)
    arm.start()
    # Six processes of 500 readers each: one process alone could not take
    # what 3000 clients are sent.
    context = multiprocessing.get_context("spawn")
    pipes, processes = [], []
    for i in range(6):
        ours, theirs = multiprocessing.Pipe()
        process = context.Process(target=state_readers, args=(theirs, 500, "127.0.%d" % (5 + i), i == 5, 30),
                                  daemon=True)
        process.start()
        pipes.append(ours)
        processes.append(process)
    try:
        for ours in pipes:
            check(ours.poll(60) and ours.recv() == "open", "the state readers could not connect")
        results = []
        for ours in pipes:
            check(ours.poll(60), "a state reader never reported")
            results.append(ours.recv())
        errors = [e for _, e in results if e]
        check(not errors, "state readers: %s" % errors[:3])
        rate = results[-1][0]
        check(rate is not None, "the watched state client got no stream")
        print("  with 3000 reading clients the state stream ran at %.2f Hz" % rate, flush=True)
        check(rate >= 9.5, "the state stream ran at %.2f Hz with 3000 clients" % rate)
        check(arm.still_moving(), "the arm stopped moving")
        check(arm.largest_gap() < 0.1, "the real-time stream stalled")
    finally:
        for process in processes:
            process.join(10)
            if process.is_alive():
                process.kill()


CASES = {"held_lines": case_held_lines, "modbus_stall": case_modbus_stall, "worker_turns": case_worker_turns,
         "vada_silent": case_vada_silent, "state_rate": case_state_rate, "reset_lines": case_reset_lines}


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in CASES:
        print(__doc__)
        sys.exit(2)
    name, binary, sample = sys.argv[1], sys.argv[2], sys.argv[3]
    cf.raise_file_limit()
    print("  descriptor limit %r" % (resource.getrlimit(resource.RLIMIT_NOFILE),), flush=True)
    controller = cp.Controller(binary, sample, "vk_client_fairness_e2e_", args=["--no-lock-pages"])
    failed = False
    arm = None
    try:
        power_on_to_running()
        arm = Arm()
        try:
            CASES[name](arm, {"pid": controller.process.pid})
        finally:
            # The healthy end: the program stopped, the arm at rest.
            ender = connect(SECONDARY)
            rest = arm.stopped_within(ender, 10)
            ender.close()
        latest = arm.recorder.latest()
        check(rest is not None, "the arm did not come to rest at the end")
        check(latest is not None and latest.robot_mode == cp.RUNNING and latest.safety_mode == 1,
              "the arm is not RUNNING and NORMAL at the end")
        print("PASS %s" % name, flush=True)
    except (Failure, OSError, EOFError) as e:
        failed = True
        print("FAIL %s: %s" % (name, e), flush=True)
    finally:
        if arm is not None:
            try:
                arm.close()
            except Failure as e:
                failed = True
                print("FAIL %s" % e, flush=True)
        failed = end_controller(controller, failed, cf.UNHEALTHY)
    report(failed)


if __name__ == "__main__":
    main()
