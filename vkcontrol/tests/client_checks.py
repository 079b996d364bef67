"""What the whole-program client tests share: a failure that ends a case, the
check that raises it, a connection to a controller port and a VADA client."""
import struct
import time

import controller_process as cp


class Failure(Exception):
    pass


def check(condition, text):
    if not condition:
        raise Failure(text)


def connect(port, seconds=30):
    """A connection to a local port (reads time out after 10 s); a Failure
    when it is not accepted within `seconds`."""
    sock = cp.connect(port, seconds, timeout=10)
    check(sock is not None, "port %d never accepted a connection" % port)
    return sock


class VadaClient:
    """A VADA connection: packages framed as a big-endian 16-bit size (the
    header included), a type byte and the payload."""

    def __init__(self, port):
        self.sock = connect(port)
        self.buffer = b""

    def send(self, kind, payload=b""):
        self.sock.sendall(struct.pack(">HB", 3 + len(payload), ord(kind)) + payload)

    def receive(self):
        while len(self.buffer) < 3 or len(self.buffer) < struct.unpack_from(">H", self.buffer)[0]:
            chunk = self.sock.recv(1 << 16)
            check(chunk, "the VADA connection closed")
            self.buffer += chunk
        size, kind = struct.unpack_from(">HB", self.buffer)
        payload, self.buffer = self.buffer[3:size], self.buffer[size:]
        return chr(kind), payload

    def expect(self, kind, seconds=10):
        """The payload of the next package of type `kind`, others passed over."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            got, payload = self.receive()
            if got == kind:
                return payload
        raise Failure("no VADA %r reply" % kind)

    def close(self):
        self.sock.close()
