#!/usr/bin/env python3
"""A real-time data exchange client as a third party would write it: plain
socket and struct, no code of the controller. It walks the protocol against
the controller on PORT and checks every reply byte for byte.

usage: vada_client.py PORT
Prints one "OK ..." line per step; exits 1 with the reason on a mismatch.
"""
import socket
import struct
import sys


def fail(text):
    print("FAIL " + text)
    sys.exit(1)


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.pending = b""

    def send(self, kind, payload=b""):
        self.sock.sendall(struct.pack(">HB", 3 + len(payload), ord(kind)) + payload)

    def read_package(self):
        while True:
            if len(self.pending) >= 3:
                size = struct.unpack(">H", self.pending[:2])[0]
                if len(self.pending) >= size:
                    package, self.pending = self.pending[:size], self.pending[size:]
                    return package
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.pending += chunk

    def expect(self, what, kind, payload, skip_data=False):
        want = struct.pack(">HB", 3 + len(payload), ord(kind)) + payload
        while True:
            got = self.read_package()
            if skip_data and got is not None and got[2:3] == b"U":
                continue
            break
        if got != want:
            fail("%s: expected %r, got %r" % (what, want, got))
        print("OK " + what)


def v2_text(message, source, level):
    m, s = message.encode(), source.encode()
    return bytes([len(m)]) + m + bytes([len(s)]) + s + bytes([level])


def check_rate(stamps, period, what):
    """The record time stamps (simulated time, 2 ms per control cycle)
    advance by the period on average. A sender reads the newest record, which
    may be a cycle or two younger than its tick on a loaded machine, and a
    package it missed shows as a longer step; no package ever comes twice
    per record, and the mean step is never shorter than the period."""
    steps = [round(b - a, 6) for a, b in zip(stamps, stamps[1:])]
    mean = (stamps[-1] - stamps[0]) / (len(stamps) - 1)
    if min(steps) <= 0 or mean < period * 0.9 or mean > period * 2:
        fail("%s: %r" % (what, steps))


def main():
    port = int(sys.argv[1])
    c = Client(port)

    # Version 1 until a version request is accepted.
    c.send("S")
    c.expect("start without an output recipe is refused", "S", b"\x00")
    c.send("v")
    got = c.read_package()
    if got is None or len(got) != 19 or got[2:3] != b"v":
        fail("controller version: %r" % got)
    major, minor, patch, build = struct.unpack(">IIII", got[3:])
    if build != 0:
        fail("build number %d" % build)
    print("OK controller version %d.%d.%d" % (major, minor, patch))
    c.send("O", b"timestamp,actual_q")
    c.expect("version 1 output set-up has no recipe byte", "O", b"DOUBLE,VECTOR6D")
    c.send("V", struct.pack(">H", 3))
    c.expect("version 3 is refused", "V", b"\x00")
    c.send("V", b"\x00")
    c.expect("a version request of one byte is a parse error (version 1 layout)", "M",
             b"\x00" + b"Parse Error: package type not supported or package invalid, package type: V data: \x00")

    c.send("V", struct.pack(">H", 2))
    c.expect("version 2 is accepted", "V", b"\x01")
    c.expect("the safety notice follows in version 2", "M",
             v2_text("SafetySetup has not been confirmed yet, therefore no data will be send yet", "VkControl", 2))

    c.send("O", struct.pack(">d", 50.0) + b"timestamp, input_int_register_0 ,input_double_register_0\r\n")
    c.expect("version 2 output set-up", "O", b"\x01DOUBLE,INT32,DOUBLE")
    c.send("O", struct.pack(">d", 10.0) + b"timestamp,no_such_variable")
    c.expect("an unknown output name keeps the recipe", "O", b"\x01DOUBLE,NOT_FOUND")
    c.send("O", b"\x00\x00")
    c.expect("an output set-up shorter than its frequency", "M",
             v2_text("Parse Error: package type not supported or package invalid, package type: O data: \x00\x00",
                     "VADA", 0))

    c.send("I", b"input_int_register_0,input_double_register_0")
    c.expect("first input recipe", "I", b"\x01INT32,DOUBLE")
    c.send("I", b"input_int_register_1,nothing")
    c.expect("a failed input set-up answers id 0", "I", b"\x00INT32,NOT_FOUND")
    c.send("I", b"")
    c.expect("an empty input recipe still gets the next id", "I", b"\x02")
    c.send("U", b"\x03abc")
    c.expect("data for an input recipe that does not exist", "M",
             v2_text("Parse Error: package invalid, size: 2, id: \x03, data: \x03abc", "VADA", 0))
    c.send("U", b"\x01\x00")
    c.expect("data of the wrong length", "M", v2_text("Parse Error: recipe invalid (id: 1)", "VADA", 0))
    c.send("M", b"\x02hi\x06client\x07")
    c.expect("a text message of an unknown level", "M",
             v2_text("Parse Error: message type not supported, message type: \x07", "VADA", 0))
    c.send("M", b"\x09")
    c.expect("a text message whose length runs past its end", "M",
             v2_text("Parse Error: package type not supported or package invalid, package type: M data: \x09",
                     "VADA", 0))
    c.send("M", b"\x05hello\x06client\x02")
    c.send("X", b"")
    c.expect("an unknown package type", "M",
             v2_text("Parse Error: package type not supported or package invalid, package type: X data: ", "VADA", 0))

    # Input data: int 42 and double 2.5 into the registers the recipe reads.
    c.send("U", b"\x01" + struct.pack(">id", 42, 2.5))
    c.send("U", b"\x02")

    c.send("S")
    c.expect("start", "S", b"\x01")
    stamps = []
    while len(stamps) < 12:
        got = c.read_package()
        if got is None:
            fail("stream ended")
        if got[2:3] != b"U":
            fail("unexpected package while streaming: %r" % got)
        if len(got) != 4 + 8 + 4 + 8 or got[3] != 1:
            fail("data package layout: %r" % got)
        stamp, value, number = struct.unpack(">did", got[4:])
        if value == 42 and number == 2.5:
            stamps.append(stamp)
    check_rate(stamps, 0.02, "50 Hz means one package every 10 cycles")
    print("OK data packages at 50 Hz carry the written inputs")

    # While streaming, a new set-up switches content and rate.
    c.send("O", struct.pack(">d", 100.0) + b"timestamp")
    c.expect("output set-up while streaming", "O", b"\x01DOUBLE", skip_data=True)
    stamps = []
    while len(stamps) < 12:
        got = c.read_package()
        if got is None:
            fail("stream ended")
        if len(got) == 12 and got[2:4] == b"U\x01":
            stamps.append(struct.unpack(">d", got[4:])[0])
    check_rate(stamps, 0.01, "100 Hz means one package every 5 cycles")
    print("OK the new recipe streams at 100 Hz")

    c.send("P")
    c.expect("pause", "P", b"\x01", skip_data=True)
    c.send("P")
    c.expect("pause again", "P", b"\x01", skip_data=True)

    # A size field below the header closes the connection.
    c.sock.sendall(b"\x00\x02V")
    while True:
        got = c.read_package()
        if got is None:
            break
        if got[2:3] != b"U":  # a package sent before the pause took effect
            fail("the connection stayed open after a size of 2: %r" % got)
    print("OK a size field of 2 closes the connection")


if __name__ == "__main__":
    main()
