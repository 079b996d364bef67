#!/usr/bin/env python3
"""Bad client input against the whole controller, from outside.

Starts `VkControl -r` on a copy of the sample configuration (run it in a
network namespace of its own: the client ports are fixed) and checks, each
as one named case:

  modbus_short_frames  requests of functions 3, 6, 15 and 16 whose length
                       field is below what the function reads are answered
                       with exception 3 in a well-framed reply, and the same
                       connection then serves a good read
  vada_analog_output   a VADA client's standard analog output: NaN and
                       infinity leave the output as it was, values outside
                       [0, 1] are clamped (read back on VADA's own stream)
  modbus_alias_reads   while a program writes one counter into general-
                       purpose registers 0-99 every cycle, multi-register
                       reads of 128-227 and of their aliases 10128-10227
                       each show one cycle's value in every register
  power_limit          a fast joint move on the sample configuration, then
                       the same move with the normal limit set's power limit
                       lowered in "safety.conf" (a second controller): the
                       second move runs at a lower speed scaling and takes
                       longer, and both reach their target at rest with no
                       protective stop and a healthy real-time stream

Every case runs; the summary lists the failed ones. The controller's log
must show no fault and no protective stop, and it must exit with status 0
on SIGTERM.

usage: client_input_checks_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR SAFETYCRC
"""
import math
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller_process as cp  # noqa: E402
from client_checks import Failure, VadaClient, check, connect  # noqa: E402
import motion_stream as ms  # noqa: E402

MODBUS, VADA = 502, 30004
STOPPED, RUNNING = 1, 2
UNHEALTHY = re.compile(r"Controller Fault|Protective stop|protective stop|PROTECTIVE_STOP|Path sanity|"
                       r"Assert failed|FATAL|Runtime is too much behind|changed.* to [A-Z_]*(FAULT|VIOLATION)")
# The lowered power limit of the second controller, in watts: above what the
# idle arm draws (46 W), far below what the fast move's speeds need.
LOWERED_POWER = 60

# The fast move: the base turns by 1.5 rad at the joints' top speed.
TURN = 1.5
MOVE = """def fast():
  sleep(0.5)
  q0 = get_target_joint_positions()
  q1 = q0
  q1[0] = q0[0] + %r
  movej(q1, a=12, v=3.1)
  sleep(0.3)
end
""" % TURN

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


def recv_exactly(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        check(chunk, "the peer closed the connection")
        data += chunk
    return data


# ---- Modbus -------------------------------------------------------------------------------

def modbus_frame(tid, length, function, body):
    """A request whose header announces `length` (unit id and function
    code included), followed by `body`."""
    return struct.pack(">HHHBB", tid, 0, length, 1, function) + body


def modbus_reply(sock):
    """(transaction id, function code, data) of the next reply."""
    tid, protocol, length, unit = struct.unpack(">HHHB", recv_exactly(sock, 7))
    check(protocol == 0 and 2 <= length <= 254, "reply header with protocol %d, length %d" % (protocol, length))
    pdu = recv_exactly(sock, length - 1)
    return tid, pdu[0], pdu[1:]


def read_registers(sock, tid, address, count):
    sock.sendall(modbus_frame(tid, 6, 3, struct.pack(">HH", address, count)))
    got_tid, function, data = modbus_reply(sock)
    check(got_tid == tid, "reply to transaction %d carries %d" % (tid, got_tid))
    check(function == 3, "read of %d+%d answered with function %#x, data %r" % (address, count, function, data))
    check(data[0] == 2 * count and len(data) == 1 + 2 * count, "read of %d registers returned %r" % (count, data))
    return list(struct.unpack(">%dH" % count, data[1:]))


# name, function, length field, body sent (exactly length - 2 bytes)
SHORT_FRAMES = [
    ("read registers without address or count", 3, 2, b""),
    ("read registers with an address only", 3, 4, struct.pack(">H", 128)),
    ("write register without address or value", 6, 2, b""),
    ("write register with an address only", 6, 4, struct.pack(">H", 130)),
    ("write register one byte short", 6, 5, struct.pack(">HB", 130, 0)),
    ("write coils with a byte count of 2 and one byte", 15, 8, struct.pack(">HHBB", 0, 16, 2, 0xFF)),
    ("write coils without a byte count", 15, 6, struct.pack(">HH", 0, 8)),
    ("write registers with a byte count of 4 and two bytes", 16, 9, struct.pack(">HHBH", 130, 2, 4, 7)),
    ("write registers without a byte count", 16, 6, struct.pack(">HH", 130, 1)),
]


def case_modbus_short_frames(state):
    sock = connect(MODBUS)
    try:
        before = read_registers(sock, 1, 130, 1)
        problems = []
        for tid, (name, function, length, body) in enumerate(SHORT_FRAMES, start=100):
            sock.sendall(modbus_frame(tid, length, function, body))
            got_tid, got_function, data = modbus_reply(sock)
            if (got_tid, got_function, data) != (tid, function | 0x80, b"\x03"):
                problems.append("%s: reply transaction %d, function %#x, data %r" % (name, got_tid, got_function,
                                                                                     data))
            # The connection still frames and serves a good request.
            after = read_registers(sock, tid + 1000, 130, 1)
            if after != before:
                problems.append("%s: register 130 changed from %d to %d" % (name, before[0], after[0]))
        check(not problems, "; ".join(problems))
    finally:
        sock.close()


# ---- VADA ---------------------------------------------------------------------------------

def case_vada_analog_output(state):
    vada = VadaClient(VADA)
    try:
        vada.send("V", struct.pack(">H", 2))
        check(vada.expect("V") == b"\x01", "VADA protocol version 2 refused")
        vada.send("O", struct.pack(">d", 125.0) + b"input_int_register_0,standard_analog_output0")
        setup = vada.expect("O")
        check(setup[1:] == b"INT32,DOUBLE", "VADA output set-up refused: %r" % setup)
        vada.send("I", b"input_int_register_0,standard_analog_output_mask,standard_analog_output_type,"
                       b"standard_analog_output_0")
        setup = vada.expect("I")
        check(setup[0] != 0 and setup[1:] == b"INT32,UINT8,UINT8,DOUBLE", "VADA input set-up refused: %r" % setup)
        recipe = setup[0]
        vada.send("S")
        check(vada.expect("S") == b"\x01", "VADA start refused")

        def apply(sequence, value):
            """Sends `value` for output 0 with the marker `sequence`; the
            output read in the first data package that shows the marker."""
            vada.send("U", struct.pack(">BiBBd", recipe, sequence, 1, 0, value))
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                kind, payload = vada.receive()
                if kind == "U" and len(payload) == 13:
                    marker, output = struct.unpack(">id", payload[1:])
                    if marker == sequence:
                        return output
            raise Failure("the VADA stream never showed marker %d" % sequence)

        one = apply(1, 1.0)
        zero = apply(2, 0.0)
        check(math.isfinite(one) and math.isfinite(zero) and one != zero,
              "outputs 1.0 and 0.0 read back as %r and %r" % (one, zero))
        quarter = apply(3, 0.25)
        # (value sent, what the output must read after it)
        table = [(float("nan"), quarter), (float("inf"), quarter), (7.0, one), (float("-inf"), one),
                 (-3.0, zero), (float("nan"), zero), (1e300, one)]
        problems = []
        for sequence, (value, want) in enumerate(table, start=10):
            got = apply(sequence, value)
            if not got == want:
                problems.append("after %r the output reads %r, not %r" % (value, got, want))
        check(not problems, "; ".join(problems))
        vada.send("P")
    finally:
        vada.close()


# ---- Modbus aliases -----------------------------------------------------------------------

def case_modbus_alias_reads(state):
    sender = connect(cp.SECONDARY)
    sock = connect(MODBUS)
    try:
        sender.sendall(COUNTER.encode())
        deadline = time.monotonic() + 20
        while read_registers(sock, 1, 128, 1)[0] == 0:
            check(time.monotonic() < deadline, "the counter program never wrote register 128")
            time.sleep(0.02)
        problems = []
        seen = {128: [], 10128: []}
        for k in range(600):
            start = 128 if k % 2 else 10128
            values = read_registers(sock, 2 + k, start, 100)
            seen[start].append(values[0])
            if len(set(values)) != 1 and len(problems) < 5:
                problems.append("a read of %d-%d shows %d values: %r" % (start, start + 99, len(set(values)),
                                                                         sorted(set(values))))
        for start, firsts in seen.items():
            if firsts[-1] <= firsts[0]:
                problems.append("reads of %d never saw the counter advance (%d..%d)" % (start, firsts[0],
                                                                                        firsts[-1]))
        check(not problems, "; ".join(problems))
    finally:
        sock.close()
        sender.close()


# ---- power limit --------------------------------------------------------------------------

def run_move(state):
    """Runs the fast move on the running controller; (samples from the
    program's start on, problems)."""
    rec = ms.Recorder().start()
    sender = connect(cp.SECONDARY)
    try:
        sender.sendall(MOVE.encode())
        started = rec.wait(lambda s: s.runtime_state == RUNNING, 30, since=0)
        check(started is not None, "the move program never ran (%s)" % rec.error)
        ended = rec.wait(lambda s: s.runtime_state == STOPPED, 60)
        check(ended is not None, "the move program never ended (%s)" % rec.error)
        rec.wait(lambda s: s.timestamp > ended.timestamp + 0.2, 10)
    finally:
        samples = rec.stop()
        sender.close()
    first = next(i for i, s in enumerate(samples) if s.runtime_state == RUNNING)
    run = samples[first:]
    check(moving(run), "the arm never moved")
    # The arm is at rest when the program starts: the target is its start
    # with the base turned.
    target = list(run[0].q)
    target[0] += TURN
    problems = ms.check_motion(run, state["limits"]) + ms.check_at_rest(run, target, 1e-6)
    return run, problems


def moving(samples):
    return [s for s in samples if any(abs(v) > 1e-9 for v in s.qd)]


def move_time(samples):
    """Seconds from the first to the last sample in which a joint moves."""
    m = moving(samples)
    return m[-1].timestamp - m[0].timestamp


def lowest_scaling(samples):
    """The lowest speed scaling while a joint moves."""
    return min(s.speed_scaling for s in moving(samples))


def lowered_power_conf(state, conf_dirs):
    """Lowers the normal limit set's power limit in every "safety.conf" of
    `conf_dirs` and stores the checksum that the lowered file needs."""
    for folder in conf_dirs:
        path = os.path.join(folder, "safety.conf")
        text = cp.read(path)
        section = text.index("[NormalModeSafetyLimits]")
        at = text.index("maxPower = ", section)
        end = text.index("\n", at)
        text = text[:at] + "maxPower = %d" % LOWERED_POWER + text[end:]
        with open(path, "w") as f:
            f.write(text)
    out = subprocess.run([state["safetycrc"], conf_dirs[0]], capture_output=True, text=True, timeout=30,
                         env=state["env"])
    check(out.returncode == 0, "safetycrc failed: %s" % out.stderr)
    found = re.search(r"safetyParameters = (0x[0-9A-Fa-f]+)", out.stdout)
    check(found is not None, "safetycrc printed no checksum: %r" % out.stdout)
    crc = found.group(1)
    for folder in conf_dirs:
        path = os.path.join(folder, "safety.conf")
        text = re.sub(r"(?m)^safetyParameters = 0x[0-9A-Fa-f]+", "safetyParameters = " + crc, cp.read(path))
        with open(path, "w") as f:
            f.write(text)


def case_power_limit_baseline(state):
    samples, problems = run_move(state)
    check(not problems, "the move on the sample configuration: " + "; ".join(problems))
    state["baseline"] = (move_time(samples), lowest_scaling(samples))


def case_power_limit(state):
    check("baseline" in state, "no baseline move")
    samples, problems = run_move(state)
    check(not problems, "the move with a lowered power limit: " + "; ".join(problems))
    slow, scaling = move_time(samples), lowest_scaling(samples)
    fast, base_scaling = state["baseline"]
    print("  move %.3f s (speed scaling down to %.3f) against %.3f s (%.3f) on the sample limits" %
          (slow, scaling, fast, base_scaling), flush=True)
    # The sample limits already slow this move a little (300 W); the lowered
    # limit slows it further.
    check(slow > fast * 1.03 and scaling < base_scaling - 0.02,
          "the lowered power limit did not slow the move: %.3f s, scaling %.3f against %.3f s, %.3f" %
          (slow, scaling, fast, base_scaling))


# ---- the controllers ----------------------------------------------------------------------

def start(state, prefix, prepare=None):
    work = tempfile.mkdtemp(prefix=prefix)
    conf, env = cp.folders(state["sample"], work)
    state["env"] = env
    if prepare is not None:
        prepare(state, [conf, env["VK_CONFDIR"]])
    log_path = os.path.join(work, "vk.log")
    process = cp.start_controller(state["binary"], conf, env, log_path)
    primary = connect(cp.PRIMARY, 60)
    secondary = connect(cp.SECONDARY, 60)
    try:
        modes, _ = cp.robot_modes(primary, cp.RUNNING, 60, on_mode=cp.power_on_and_run(secondary))
    finally:
        primary.close()
        secondary.close()
    return work, process, log_path, modes


def run_controller(state, prefix, cases, failed, prepare=None):
    work, process, log_path, modes = start(state, prefix, prepare)
    try:
        if not modes or modes[-1] != cp.RUNNING:
            for name, _ in cases:
                failed.append(name)
                print("FAIL %s: the arm never ran (modes %r)" % (name, modes), flush=True)
            return
        for name, case in cases:
            try:
                case(state)
                print("PASS %s" % name, flush=True)
            except (Failure, OSError, EOFError) as e:
                failed.append(name)
                print("FAIL %s: %s" % (name, e), flush=True)
    finally:
        status = cp.stop(process)
        text = cp.read(log_path)
        bad = cp.unhealthy_lines(text, UNHEALTHY)
        if status != 0 or bad:
            failed.append("%s controller" % prefix)
            print("FAIL the controller (%s) exited with %s; unhealthy lines:\n%s\n--- log tail:\n%s" %
                  (prefix, status, "\n".join(bad[:12]), text[-3000:]), flush=True)
        else:
            shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        sys.exit(2)
    state = {"binary": sys.argv[1], "sample": sys.argv[2], "safetycrc": sys.argv[3],
             "limits": ms.joint_limits(sys.argv[2])}
    only = set(os.environ.get("VK_E2E_CASES", "").split(",")) - {""}
    wanted = lambda name: not only or name in only  # noqa: E731
    failed = []
    first = [(n, c) for n, c in (("modbus_short_frames", case_modbus_short_frames),
                                  ("vada_analog_output", case_vada_analog_output),
                                  ("power_limit_baseline", case_power_limit_baseline),
                                  ("modbus_alias_reads", case_modbus_alias_reads))
             if wanted(n) or (n == "power_limit_baseline" and wanted("power_limit"))]
    if first:
        run_controller(state, "vk_input_checks_e2e_", first, failed)
    if wanted("power_limit"):
        run_controller(state, "vk_input_checks_power_e2e_", [("power_limit", case_power_limit)], failed,
                       prepare=lowered_power_conf)
    if failed:
        print("failed: %s" % ", ".join(failed))
        sys.exit(1)
    print("all cases passed")


if __name__ == "__main__":
    main()
