#!/usr/bin/env python3
"""A long run of the whole controller that samples its memory, for finding leaks.

Starts `VkControl -r` (or, with --emulator, the arm's own driver code beside
the bus emulator) in a network namespace of its own (it re-runs itself
through ../run_in_netns.sh), brings the arm to RUNNING and keeps it busy
until --minutes have passed:

  - a looping blended program (movej with a blend radius, digital outputs,
    output registers and a message every few laps, and a thread of its own
    that writes outputs) sent on the secondary port, and replaced by a new
    text of it every round;
  - in each round "set speed" (the slider), "pause program", "resume
    program", "stop program" and the program sent again;
  - a Modbus TCP client polling 125 registers every 20 ms, connecting anew
    every minute;
  - a reader of the 500 Hz real-time stream (its largest arrival gap kept
    per sample);
  - every --burst-every rounds, --burst idle connections to the primary,
    secondary, real-time and Modbus ports, held for 10 s, then closed;
  - with --emulator, every --stall-every rounds the emulator stopped
    (SIGSTOP) for 3 s and continued (SIGCONT): the bus is lost, the arm is
    powered on and run again.

Every --interval seconds it writes one row to --csv: the time, the
controller's VmRSS, RssAnon, VmSize (kB), threads, open descriptors, robot
mode, protective stops seen so far, Modbus replies, real-time packages and
the largest real-time gap (ms) in the sample, and what happened in it
("burst", "stall"). At the end it prints the resident growth per minute
after the first 30 minutes (least squares over the samples outside bursts
and stalls).

VK_SOAK_PRELOAD names a library the controller is started with
(LD_PRELOAD), e.g. the allocation counter beside this script; its
variables (ALLOC_COUNT_DIR, ALLOC_COUNT_EVERY) pass through.

usage: memory_soak.py [--emulator VKBUS_EMULATOR] [--minutes M] [--csv PATH] [--round-seconds S]
                      [--keep] VKCONTROL SAMPLE_CONFIG_DIR
       memory_soak.py --report CSV [AFTER_MINUTES [ROUND_SECONDS]]   (the figures of a run's
                      CSV so far, growth from AFTER_MINUTES on, 30 by default; with
                      ROUND_SECONDS, the run's --round-seconds, also the least RssAnon
                      about rounds 10, 20, 40, 80, 120 and its growth per round after
                      round 30)
"""
import argparse
import os
import random
import resource
import shutil
import signal
import socket
import struct
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import controller_process as cp  # noqa: E402

RT_PORT, MODBUS = 30003, 502
ROUND_SECONDS = 60


def program(k, centre):
    """The k-th text of the looping program: each differs in its constants.
    It moves about the joint positions `centre` (absolute targets, so that a
    program replaced in mid-motion never walks the arm towards its limits)."""
    amplitude = 0.2 + 0.01 * (k % 10)
    q = "[%s]" % ", ".join("%.6f" % x for x in centre)
    return """def soak_%d():
  q0 = %s
  thread outputs():
    n = 0
    while True:
      set_standard_digital_out(n %% 8, (n %% 2) == 0)
      write_output_integer_register(1, n)
      n = n + 1
      sleep(0.1)
    end
  end
  t = run outputs()
  lap = 0
  while True:
    q1 = q0
    q1[0] = q0[0] + %.3f
    q1[5] = q0[5] - %.3f
    movej(q1, a=1.4, v=1.05, r=0.05)
    q2 = q0
    q2[0] = q0[0] - %.3f
    movej(q2, a=1.4, v=1.05, r=0.05)
    movej(q0, a=1.4, v=1.05)
    write_output_integer_register(0, lap)
    set_standard_digital_out(7, get_standard_digital_in(0))
    if lap %% 5 == 0:
      textmsg("soak lap ", lap)
    end
    lap = lap + 1
  end
end
""" % (k, q, amplitude, amplitude, amplitude)


def status(pid):
    """VmRSS, RssAnon, VmSize in kB and the thread count of a process."""
    values = {}
    for line in cp.read("/proc/%d/status" % pid).splitlines():
        key, _, rest = line.partition(":")
        if key in ("VmRSS", "RssAnon", "VmSize", "Threads"):
            values[key] = int(rest.split()[0])
    return values


class ModeKeeper(threading.Thread):
    """Follows the robot mode on the primary port and powers the arm on and
    runs it whenever it is off or idle; counts the protective stops."""

    def __init__(self):
        super().__init__(daemon=True)
        self.mode = None
        self.protective_stops = 0
        self.stopped = False
        self.finish = False
        self.lock = threading.Lock()
        self.secondary = None

    def send(self, line):
        with self.lock:
            try:
                if self.secondary is None:
                    self.secondary = cp.connect(cp.SECONDARY, 30, timeout=10)
                self.secondary.sendall(line)
            except (OSError, AttributeError):
                if self.secondary is not None:
                    self.secondary.close()
                self.secondary = None

    def run(self):
        while not self.finish:
            sock = cp.connect(cp.PRIMARY, 30, timeout=10)
            if sock is None:
                continue
            states = cp.RobotStates(sock)
            last_command = 0.0
            try:
                while not self.finish:
                    mode, stopped = states.mode()
                    if stopped and not self.stopped:
                        self.protective_stops += 1
                    self.stopped = bool(stopped)
                    self.mode = mode
                    now = time.monotonic()
                    if mode in (cp.POWER_OFF, cp.IDLE) and now - last_command > 2:
                        last_command = now
                        self.send(b"power on\n" if mode == cp.POWER_OFF else b"set robotmode run\n")
                    elif stopped and now - last_command > 6:
                        # Counted, then cleared so that the run goes on.
                        last_command = now
                        self.send(b"set unlock protective\n")
            except (OSError, EOFError, cp.BadPackage):
                pass
            sock.close()


class StreamReader(threading.Thread):
    """Reads the real-time stream; counts packages and keeps the largest
    arrival gap since the last `take`."""

    def __init__(self):
        super().__init__(daemon=True)
        self.packages = 0
        self.gap = 0.0
        self.first_q = None  # the target joint positions of the first package
        self.finish = False

    def take(self):
        gap, self.gap = self.gap, 0.0
        return gap

    def run(self):
        while not self.finish:
            sock = cp.connect(RT_PORT, 30, timeout=10)
            if sock is None:
                continue
            buffer = b""
            last = None
            try:
                while not self.finish:
                    chunk = sock.recv(1 << 16)
                    if not chunk:
                        break
                    now = time.monotonic()
                    buffer += chunk
                    while len(buffer) >= 4:
                        (length,) = struct.unpack_from(">i", buffer)
                        if length <= 0 or len(buffer) < length:
                            break
                        if self.first_q is None and length >= 12 + 48:
                            self.first_q = struct.unpack_from(">6d", buffer, 12)
                        buffer = buffer[length:]
                        self.packages += 1
                        if last is not None:
                            self.gap = max(self.gap, now - last)
                        last = now
            except OSError:
                pass
            sock.close()


class ModbusPoller(threading.Thread):
    """Reads 125 holding registers from 128 every 20 ms, on a connection
    made anew every minute."""

    def __init__(self):
        super().__init__(daemon=True)
        self.replies = 0
        self.failures = 0
        self.finish = False

    def run(self):
        tid = 0
        while not self.finish:
            sock = cp.connect(MODBUS, 30, timeout=5)
            if sock is None:
                continue
            until = time.monotonic() + 60
            try:
                while not self.finish and time.monotonic() < until:
                    tid = (tid + 1) & 0xFFFF
                    sock.sendall(struct.pack(">HHHBBHH", tid, 0, 6, 1, 3, 128, 125))
                    reply = b""
                    while len(reply) < 9 + 250:
                        chunk = sock.recv(4096)
                        if not chunk:
                            raise OSError("closed")
                        reply += chunk
                    self.replies += 1
                    time.sleep(0.02)
            except OSError:
                self.failures += 1
            sock.close()


def burst(count, seconds):
    """`count` idle connections spread over four ports, held for `seconds`."""
    ports = (cp.PRIMARY, cp.SECONDARY, RT_PORT, MODBUS)
    held = []
    for k in range(count):
        try:
            s = socket.create_connection(("127.0.0.1", ports[k % len(ports)]), timeout=5)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            held.append(s)
        except OSError:
            pass
    time.sleep(seconds)
    for s in held:
        s.close()
    return len(held)


class Sampler(threading.Thread):
    def __init__(self, pid, path, interval, keeper, stream, modbus):
        super().__init__(daemon=True)
        self.pid, self.path, self.interval = pid, path, interval
        self.keeper, self.stream, self.modbus = keeper, stream, modbus
        self.events = set()
        self.active = set()
        self.rows = []
        self.finish = False
        self.start_time = time.monotonic()

    def begin(self, event):
        """Marks the samples from now until `end` with `event`."""
        self.events.add(event)
        self.active.add(event)

    def end(self, event):
        self.active.discard(event)

    def run(self):
        with open(self.path, "w") as out:
            out.write("seconds,rss_kb,rss_anon_kb,vmsize_kb,threads,fds,mode,protective_stops,"
                      "modbus_replies,rt_packages,rt_max_gap_ms,events\n")
            out.flush()
            while not self.finish:
                time.sleep(self.interval - (time.monotonic() - self.start_time) % self.interval)
                try:
                    st = status(self.pid)
                    fds = len(os.listdir("/proc/%d/fd" % self.pid))
                except OSError:
                    return
                if "VmRSS" not in st:
                    return  # the controller has ended (a zombie has no memory figures); the run reports how
                events = "+".join(sorted(self.events | self.active))
                self.events.clear()
                row = (time.monotonic() - self.start_time, st["VmRSS"], st["RssAnon"], st["VmSize"],
                       st["Threads"], fds, self.keeper.mode, self.keeper.protective_stops,
                       self.modbus.replies, self.stream.packages, 1000 * self.stream.take(), events)
                self.rows.append(row)
                out.write("%.0f,%d,%d,%d,%d,%d,%s,%d,%d,%d,%.1f,%s\n" % row)
                out.flush()


def growth_per_minute(rows, after_seconds, column=1):
    """Least-squares slope of a column (VmRSS by default, kB per minute) over
    the quiet samples (no burst, no stall) after `after_seconds`."""
    points = [(r[0] / 60, r[column]) for r in rows if r[0] >= after_seconds and not r[11]]
    if len(points) < 3:
        return None
    n = len(points)
    mx = sum(p[0] for p in points) / n
    my = sum(p[1] for p in points) / n
    sxx = sum((p[0] - mx) ** 2 for p in points)
    return sum((p[0] - mx) * (p[1] - my) for p in points) / sxx if sxx else None


def run(args):
    # SIGTERM (and SIGINT, which a shell's background job ignores) end the
    # run through its clean-up: the controller and the emulator are stopped.
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda number, frame: sys.exit("stopped by signal %d" % number))
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))
    work = tempfile.mkdtemp(prefix="vk_soak_")
    emulator = bus = None
    print("work folder %s" % work, flush=True)
    if args.emulator:
        bus = os.path.join(work, "bus")
        emulator, started = cp.start_emulator(args.emulator, bus, os.path.join(work, "emu.log"),
                                              ["--silent-board", "11"])
        if not started:
            sys.exit("the emulator did not start")
    conf, env = cp.folders(args.sample, work, bin_dir=True)
    if os.environ.get("VK_SOAK_PRELOAD"):
        env["LD_PRELOAD"] = os.environ["VK_SOAK_PRELOAD"]
    log_path = os.path.join(work, "vk.log")
    controller = cp.start_controller(args.vkcontrol, conf, env, log_path, simulated=bus is None,
                                     args=["--lock-pages" if args.lock_pages else "--no-lock-pages"], bus=bus)
    keeper, stream, modbus = ModeKeeper(), StreamReader(), ModbusPoller()
    keeper.start()
    if not cp.wait_for(lambda: keeper.mode == cp.RUNNING, 120):
        print(cp.read(log_path)[-3000:])
        sys.exit("the arm never ran (mode %s)" % keeper.mode)
    stream.start()
    modbus.start()
    if not cp.wait_for(lambda: stream.first_q is not None, 30):
        sys.exit("no real-time package")
    centre = stream.first_q
    sampler = Sampler(controller.pid, args.csv, args.interval, keeper, stream, modbus)
    sampler.start()
    rng = random.Random(7)
    end = time.monotonic() + 60 * args.minutes
    k = 0
    try:
        while time.monotonic() < end and controller.poll() is None:
            started = time.monotonic()

            def at(seconds):
                seconds *= args.round_seconds / ROUND_SECONDS
                time.sleep(max(0.0, started + seconds - time.monotonic()))

            keeper.send(program(k, centre).encode())
            k += 1
            at(10)
            keeper.send(program(k, centre).encode())  # replaces the running one
            k += 1
            at(15)
            keeper.send(b"set speed %.2f\n" % rng.uniform(0.2, 1.0))
            at(20)
            keeper.send(b"pause program\n")
            at(23)
            keeper.send(b"resume program\n")
            at(30)
            keeper.send(b"set speed 1.0\n")
            at(35)
            keeper.send(b"stop program\n")
            at(37)
            keeper.send(program(k, centre).encode())
            k += 1
            rounds = k // 3
            if args.burst and rounds % args.burst_every == 0:
                sampler.begin("burst")
                burst(args.burst, min(10, args.round_seconds / 6))
                sampler.end("burst")
            if emulator is not None and rounds % args.stall_every == 0:
                sampler.begin("stall")
                emulator.send_signal(signal.SIGSTOP)
                time.sleep(3)
                emulator.send_signal(signal.SIGCONT)
                cp.wait_for(lambda: keeper.mode == cp.RUNNING, 60)
                sampler.end("stall")
            at(ROUND_SECONDS)
    finally:
        sampler.finish = keeper.finish = stream.finish = modbus.finish = True
        status_ = cp.stop(controller)
        if emulator is not None:
            cp.stop(emulator)
    slope = growth_per_minute(sampler.rows, 30 * 60)
    rows = sampler.rows
    if rows:
        print("samples %d, VmRSS %d -> %d kB, threads %d -> %d, fds %d -> %d, protective stops %d, "
              "Modbus replies %d (failures %d), programs sent %d, exit status %s" %
              (len(rows), rows[0][1], rows[-1][1], rows[0][4], rows[-1][4], rows[0][5], rows[-1][5],
               keeper.protective_stops, modbus.replies, modbus.failures, k, status_))
    print("resident growth after 30 min: %s kB/min" % ("%.2f" % slope if slope is not None else "n/a"))
    if args.keep:
        print("kept %s" % work)
    else:
        shutil.rmtree(work, ignore_errors=True)


def round_levels(quiet, round_seconds):
    """The least RssAnon about rounds 10, 20, 40, 80 and 120 (of rounds
    within 5 of each) and the growth per round of each round's least value
    after round 30: the heap's settling counted in rounds, for runs whose
    rounds are shorter than a minute."""
    least = {}
    for r in quiet:
        key = int(r[0] // round_seconds)
        least[key] = min(least.get(key, r[2]), r[2])
    levels = []
    for at in (10, 20, 40, 80, 120, 160, 200):
        near = [v for k, v in least.items() if abs(k - at) <= 5]
        if near:
            levels.append("round %d: %d kB" % (at, min(near)))
    points = [(k, 0, least[k], 0, 0, 0, 0, 0, 0, 0, 0, "") for k in sorted(least) if k >= 30]
    # growth_per_minute takes seconds and gives a slope per minute: with the
    # round number as minutes the slope is per round.
    slope = growth_per_minute([(60 * p[0],) + p[1:] for p in points], 30 * 60, 2)
    print("  least RssAnon by round (rounds of %g s): %s; growth after round 30: %s kB/round" %
          (round_seconds, ", ".join(levels), "%.2f" % slope if slope is not None else "n/a"))


def report(path, after_minutes, round_seconds=None):
    """The figures of a soak's CSV so far (a run still going may be read)."""
    rows = []
    with open(path) as f:
        next(f)
        for line in f:
            fields = line.rstrip("\n").split(",")
            if len(fields) == 12:
                rows.append(tuple(float(x) for x in fields[:11]) + (fields[11],))
    # A sample that holds a burst's connections is not quiet either (a
    # burst may span more samples than it marks). The usual count is the
    # median: a stall of the bus drops the count for a moment.
    usual_fds = sorted(r[5] for r in rows)[len(rows) // 2] if rows else 0
    rows = [r if r[5] <= usual_fds + 5 else r[:11] + (r[11] or "burst",) for r in rows]
    after = [r for r in rows if r[0] >= 60 * after_minutes]
    quiet = [r for r in after if not r[11]]
    if not quiet:
        sys.exit("no quiet samples after %g minutes" % after_minutes)
    print("%s: %d samples to %.1f min; after %g min: VmRSS %d -> %d kB, RssAnon %d -> %d kB, "
          "threads %d-%d, fds %d-%d (quiet samples), VmSize %d-%d kB, protective stops %d" %
          (path, len(rows), rows[-1][0] / 60, after_minutes, quiet[0][1], quiet[-1][1], quiet[0][2],
           quiet[-1][2], min(r[4] for r in quiet), max(r[4] for r in quiet), min(r[5] for r in quiet),
           max(r[5] for r in quiet), min(r[3] for r in quiet), max(r[3] for r in quiet), rows[-1][7]))
    for name, column in (("VmRSS", 1), ("RssAnon", 2), ("VmSize", 3)):
        slope = growth_per_minute(rows, 60 * after_minutes, column)
        print("  %s growth: %s kB/min" % (name, "%.2f" % slope if slope is not None else "n/a"))
    # The program's phase within a round moves the figure up and down by
    # hundreds of kB: the least value of each round's quiet samples follows
    # the trend with less of that.
    by_round = {}
    for r in quiet:
        key = int(r[0] // ROUND_SECONDS)
        if key not in by_round or r[2] < by_round[key][2]:
            by_round[key] = r
    minima = [by_round[k] for k in sorted(by_round)]
    slope = growth_per_minute(minima, 60 * after_minutes, 2)
    print("  RssAnon growth, least value of each round: %s kB/min over %d rounds" %
          ("%.2f" % slope if slope is not None else "n/a", len(minima)))
    if round_seconds:
        round_levels([r for r in rows if not r[11]], round_seconds)


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "--report":
        report(sys.argv[2], float(sys.argv[3]) if len(sys.argv) > 3 else 30,
               float(sys.argv[4]) if len(sys.argv) > 4 else None)
        return
    parser = argparse.ArgumentParser(description="memory soak of the controller")
    parser.add_argument("vkcontrol")
    parser.add_argument("sample")
    parser.add_argument("--emulator")
    parser.add_argument("--minutes", type=float, default=120)
    parser.add_argument("--csv", default="soak.csv")
    parser.add_argument("--interval", type=float, default=10)
    parser.add_argument("--burst", type=int, default=300)
    parser.add_argument("--burst-every", type=int, default=5)
    parser.add_argument("--stall-every", type=int, default=7)
    parser.add_argument("--round-seconds", type=float, default=ROUND_SECONDS,
                        help="the length of one round of program events (60 s); shorter runs them faster")
    parser.add_argument("--lock-pages", action="store_true",
                        help="run the controller with its memory locked, as on the arm: run as root, "
                             "the namespaces are then made without a user namespace (mlockall needs the "
                             "machine's CAP_IPC_LOCK)")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    if os.environ.get("VK_SOAK_IN_NETNS") != "1":
        os.environ["VK_SOAK_IN_NETNS"] = "1"
        paths = [os.path.abspath(p) if os.path.exists(p) else p for p in sys.argv[1:]]
        command = [sys.executable, os.path.abspath(__file__)] + paths
        if args.lock_pages:
            if os.geteuid() != 0:
                sys.exit("--lock-pages needs root")
            os.execvp("unshare", ["unshare", "--net", "--mount", "bash", "-c",
                                  'mount -t tmpfs -o mode=1777 vk-netns /dev/shm && ip link set lo up && exec "$@"',
                                  "memory_soak"] + command)
        os.execv("/bin/bash", ["bash", os.path.join(os.path.dirname(HERE), "run_in_netns.sh")] + command)
    run(args)


if __name__ == "__main__":
    main()
