"""What the whole-program client tests share: a failure that ends a case, the
check that raises it, a connection to a controller port, a VADA client, the
power on and run to RUNNING before a case, and the end of a case's
controller and its result line."""
import os
import struct
import sys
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


def power_on_to_running():
    """Powers the arm on and releases its brakes on the secondary port as the
    primary port's robot modes ask; a Failure unless it reaches RUNNING."""
    primary = connect(cp.PRIMARY, 60)
    secondary = connect(cp.SECONDARY, 60)
    try:
        modes, _ = cp.robot_modes(primary, cp.RUNNING, 90, on_mode=cp.power_on_and_run(secondary))
    finally:
        primary.close()
        secondary.close()
    check(modes and modes[-1] == cp.RUNNING, "the arm never ran (modes %r)" % modes)


def end_controller(controller, failed, unhealthy):
    """Stops a case's `cp.Controller`; whether the case failed: it did
    already (`failed`), or the controller did not exit with status 0, or its
    log up to the stop (shutting down powers the arm off) holds lines that
    match `unhealthy`. A failure prints the log's tail; a pass removes the
    controller's folder unless VK_E2E_KEEP is set."""
    text = controller.log()
    status = controller.stop()
    bad = cp.unhealthy_lines(text, unhealthy)
    if status != 0 or bad:
        failed = True
        print("FAIL the controller exited with %s; unhealthy lines:\n%s" % (status, "\n".join(bad[:12])))
    if failed:
        print("--- log tail:\n" + controller.log()[-3000:])
    elif not os.environ.get("VK_E2E_KEEP"):
        controller.remove()
    return failed


def report(failed):
    """The result line of a run of one case; exit status 1 when it failed."""
    if failed:
        print("0 passed, 1 failed")
        sys.exit(1)
    print("1 passed, 0 failed")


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

    def version2(self):
        """Asks for protocol version 2; a Failure when it is refused."""
        self.send("V", struct.pack(">H", 2))
        check(self.expect("V") == b"\x01", "VADA protocol version 2 refused")

    def start_output(self, frequency, variables, types):
        """Protocol version 2, the output of `variables` (comma-separated
        names) at `frequency` Hz, answered with `types`, and the start; a
        Failure where one is refused."""
        self.version2()
        self.send("O", struct.pack(">d", frequency) + variables)
        setup = self.expect("O")
        check(setup[0] != 0 and setup[1:] == types, "VADA output set-up refused: %r" % setup)
        self.send("S")
        check(self.expect("S") == b"\x01", "VADA start refused")

    def close(self):
        self.sock.close()
