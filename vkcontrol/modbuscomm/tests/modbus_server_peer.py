"""Real Modbus TCP clients against the controller's Modbus server.

usage: modbus_server_peer.py PORT [--device-outputs]
       modbus_server_peer.py PORT (--write A=V | --expect A=V | --coil A=B)...

Talks to 127.0.0.1:PORT with Debian's pymodbus client and with mbpoll, and
with a plain socket for the close rules. It expects the controller's
register map: general-purpose registers 128-255, the register file's input
bits at coils 300-427, the tool voltage at register 20. With
--device-outputs the device takes written outputs up (the simulated arm):
coil 16 is read back after it was written.

Multi-register reads of 128-255 see the snapshot of the last control cycle,
so a value written is read back within a bounded number of retries.

Prints one line per check and exits 0 when every check passed.
"""

import socket
import struct
import subprocess
import sys
import time

from pymodbus.client import ModbusTcpClient
from pymodbus.other_message import ReportSlaveIdRequest

HOST = "127.0.0.1"
failures = []


def check(name, condition, detail=""):
    print(("ok   " if condition else "FAIL ") + name + ((": " + str(detail)) if detail else ""), flush=True)
    if not condition:
        failures.append(name)


def eventually(read, want, seconds=3.0):
    """Reads until the value is `want` or the bound passes; the last value."""
    deadline = time.monotonic() + seconds
    value = read()
    while value != want and time.monotonic() < deadline:
        time.sleep(0.01)
        value = read()
    return value


def registers(client, address, count):
    rr = client.read_holding_registers(address, count, slave=1)
    return None if rr.isError() else list(rr.registers)


def exception_code(rr):
    return getattr(rr, "exception_code", None) if rr.isError() else None


def mbpoll(port, *args):
    cmd = ["mbpoll", "-m", "tcp", "-p", str(port), "-0", "-1", "-o", "2"] + list(args)
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=20)
    return done.returncode, done.stdout + done.stderr


def raw_frame(fields, payload=b""):
    return struct.pack(">HHHBB", *fields) + payload


def closes_without_answer(port, data):
    """Sends data; true when the server closes the connection without a byte back."""
    with socket.create_connection((HOST, port), timeout=10) as s:
        s.sendall(data)
        s.settimeout(10)
        try:
            return s.recv(64) == b""
        except ConnectionResetError:
            return True


def exchange(port, args):
    """--write A=V writes holding register A; --expect A=V reads it back
    (after the next snapshot); --coil A=0|1 reads coil A. In the order
    given."""
    client = ModbusTcpClient(HOST, port=port, timeout=5)
    check("pymodbus connects", client.connect())
    for option, pair in zip(args[::2], args[1::2]):
        address, value = (int(x, 0) for x in pair.split("="))
        if option == "--write":
            check("write register %d=%d" % (address, value),
                  not client.write_register(address, value, slave=1).isError())
        elif option == "--expect":
            got = eventually(lambda: registers(client, address, 1), [value])
            check("register %d reads %d" % (address, value), got == [value], got)
        elif option == "--coil":
            rr = client.read_coils(address, 1, slave=1)
            check("coil %d reads %d" % (address, value), not rr.isError() and rr.bits[0] == bool(value), rr)
    client.close()
    print("failures: %d" % len(failures), flush=True)
    return 1 if failures else 0


def main():
    port = int(sys.argv[1])
    if any(a in ("--write", "--expect", "--coil") for a in sys.argv[2:]):
        return exchange(port, sys.argv[2:])
    device_outputs = "--device-outputs" in sys.argv[2:]

    client = ModbusTcpClient(HOST, port=port, timeout=5)
    check("pymodbus connects", client.connect())

    # Holding registers: single and multiple writes, multi-register reads.
    check("pymodbus write_register 130", not client.write_register(130, 1234, slave=1).isError())
    got = eventually(lambda: registers(client, 128, 4), [0, 0, 1234, 0])
    check("pymodbus reads 128-131 after the next snapshot", got == [0, 0, 1234, 0], got)
    check("pymodbus write_registers 140-142", not client.write_registers(140, [1, 2, 0xFFFF], slave=1).isError())
    got = eventually(lambda: registers(client, 140, 3), [1, 2, 0xFFFF])
    check("pymodbus reads 140-142", got == [1, 2, 0xFFFF], got)
    rr = client.read_input_registers(10140, 1, slave=1)
    check("input register 10140 aliases 140", not rr.isError() and rr.registers == [1], rr)

    # Coils on the register file's input bits.
    check("pymodbus write_coil 305", not client.write_coil(305, True, slave=1).isError())
    rr = client.read_coils(300, 8, slave=1)
    check("pymodbus read_coils 300-307", not rr.isError() and rr.bits[:8] == [False] * 5 + [True, False, False], rr)
    check("pymodbus write_coils 310-312",
          not client.write_coils(310, [True, False, True], slave=1).isError())
    rr = client.read_discrete_inputs(310, 3, slave=1)
    check("pymodbus read_discrete_inputs 310-312", not rr.isError() and rr.bits[:3] == [True, False, True], rr)

    if device_outputs:
        check("write coil 16 (standard output 0)", not client.write_coil(16, True, slave=1).isError())
        got = eventually(lambda: client.read_coils(16, 1, slave=1).bits[0], True)
        check("coil 16 reads back on", got is True, got)

    # Exception codes 1, 2 and 3.
    rr = client.execute(ReportSlaveIdRequest(slave=1))
    check("function 17 answers exception 1", exception_code(rr) == 1, rr)
    rr = client.read_holding_registers(100, 30, slave=1)
    check("registers 100-129 answer exception 2", exception_code(rr) == 2, rr)
    rr = client.write_register(20, 5, slave=1)
    check("tool voltage 5 answers exception 3", exception_code(rr) == 3, rr)
    rr = client.read_coils(0, 2001, slave=1)
    check("2001 coils answer exception 3", exception_code(rr) == 3, rr)
    rr = client.write_registers(254, [7, 8, 9], slave=1)
    check("registers 254-256 answer exception 2", exception_code(rr) == 2, rr)
    got = eventually(lambda: registers(client, 254, 2), [7, 8])
    check("254 and 255 keep what was written before 256", got == [7, 8], got)
    client.close()

    # mbpoll: a write, a read, and the exception texts.
    rc, out = mbpoll(port, "-t", "4", "-r", "150", HOST, "4321")
    check("mbpoll writes register 150", rc == 0 and "Written 1 references" in out, out)
    got = eventually(lambda: registers_via_mbpoll(port, 150), "4321")
    check("mbpoll reads register 150", got == "4321", got)
    rc, out = mbpoll(port, "-t", "4", "-r", "100", "-c", "30", HOST)
    check("mbpoll sees exception 2", rc != 0 and "Illegal data address" in out, out)
    rc, out = mbpoll(port, "-t", "4", "-r", "20", HOST, "5")
    check("mbpoll sees exception 3", rc != 0 and "Illegal data value" in out, out)

    # The close rules: an oversized length and a foreign protocol end the
    # connection without an answer.
    check("length 258 closes the connection", closes_without_answer(port, raw_frame((1, 0, 258, 1, 3), bytes(256))))
    check("protocol 1 closes the connection",
          closes_without_answer(port, raw_frame((2, 1, 6, 1, 3), struct.pack(">HH", 128, 1))))
    check("a header in pieces closes the connection", closes_without_answer(port, b"\x00\x03\x00"))
    # The server still serves a new client afterwards.
    client = ModbusTcpClient(HOST, port=port, timeout=5)
    check("a new client is served", client.connect() and registers(client, 130, 1) == [1234])
    client.close()

    print("failures: %d" % len(failures), flush=True)
    return 1 if failures else 0


def registers_via_mbpoll(port, address):
    rc, out = mbpoll(port, "-t", "4", "-r", str(address), HOST)
    for line in out.splitlines():
        if line.startswith("[%d]:" % address):
            return line.split(":", 1)[1].strip()
    return None


if __name__ == "__main__":
    sys.exit(main())
