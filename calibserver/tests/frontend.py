#!/usr/bin/env python3
"""A calibration front end in plain Python: the big-endian value framing of
the back end's port (every value preceded by its 32-bit length) and a few
scripted sessions that the back end's tests run against it.

    frontend.py PORT SESSION [ARGS...]

Prints "ok" and exits 0 when the session saw what it expected; otherwise
prints what went wrong and exits 1.
"""
import socket
import struct
import sys
import time

FAILURE = "PacketReceiveHandler not successful"


class FrontEnd:
    def __init__(self, port, host="127.0.0.1", timeout=10.0):
        self.sock = socket.create_connection((host, port), timeout=timeout)

    def close(self):
        self.sock.close()

    def send(self, data):
        self.sock.sendall(data)

    @staticmethod
    def int_value(v):
        return struct.pack(">ii", 4, v)

    @staticmethod
    def string_value(text):
        data = text.encode("utf-8")
        return struct.pack(">i", len(data)) + data

    def send_packet(self, packet_type, *values):
        self.send(self.int_value(packet_type) + b"".join(values))

    def send_text(self, packet_type, text):
        self.send_packet(packet_type, self.string_value(text))

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError("connection closed after %d of %d bytes" % (len(data), n))
            data += chunk
        return data

    def recv_int(self):
        length, value = struct.unpack(">ii", self.recv_exact(8))
        if length != 4:
            raise ValueError("int with length %d" % length)
        return value

    def recv_text_message(self):
        code = self.recv_int()
        (length,) = struct.unpack(">i", self.recv_exact(4))
        return code, self.recv_exact(length).decode("utf-8")

    def at_end(self, timeout=10.0):
        """True once the back end has closed the connection."""
        self.sock.settimeout(timeout)
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False


def expect(got, want, what):
    if got != want:
        raise AssertionError("%s: got %r, expected %r" % (what, got, want))


def session_texts(port):
    f = FrontEnd(port)
    f.send_text(2, "x")
    expect(f.recv_text_message(), (3, "Warning message: x"), "warning echo")
    f.send_text(1, "")
    expect(f.recv_text_message(), (3, "Error message: "), "error echo")
    f.send_text(3, "done")
    expect(f.recv_text_message(), (3, "Status message: done"), "status echo")
    f.close()


def session_unknown(port, packet_type):
    f = FrontEnd(port)
    # The type and three stray bytes in one send: they wait together.
    f.send(FrontEnd.int_value(int(packet_type)) + b"\x01\x02\x03")
    expect(f.recv_text_message(), (1, FAILURE), "failure reply")
    expect(f.at_end(), True, "connection closed after the reply")


def session_groups(port):
    f = FrontEnd(port)
    f.send_packet(515)
    f.send_packet(66051)
    f.send_text(3, "sync")  # answered only after both packets were handled
    expect(f.recv_text_message(), (3, "Status message: sync"), "status echo")
    f.close()


def session_connect_close(port, count):
    # Paced, so that the server's queue of ten pending connections never
    # overflows (an overflow only delays a connect by the SYN retry).
    for _ in range(int(count)):
        FrontEnd(port).close()
        time.sleep(0.005)


def session_terminate(port):
    idle = FrontEnd(port)
    other = FrontEnd(port)
    other.send_text(3, "before")
    expect(other.recv_text_message(), (3, "Status message: before"), "status echo")
    other.send_packet(16)
    expect(other.at_end(), True, "requesting connection closed")
    expect(idle.at_end(), True, "idle connection closed")


def session_hold(port):
    """Stays connected, idle, until the back end closes the connection."""
    f = FrontEnd(port)
    f.send_text(3, "here")
    expect(f.recv_text_message(), (3, "Status message: here"), "status echo")
    print("connected", flush=True)
    expect(f.at_end(timeout=30.0), True, "closed by the back end")


SESSIONS = {
    "texts": session_texts,
    "unknown": session_unknown,
    "groups": session_groups,
    "connect-close": session_connect_close,
    "terminate": session_terminate,
    "hold": session_hold,
}


def main(argv):
    port = int(argv[1])
    try:
        SESSIONS[argv[2]](port, *argv[3:])
    except Exception as e:  # report, do not trace
        print("front end %s: %s: %s" % (argv[2], type(e).__name__, e))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
