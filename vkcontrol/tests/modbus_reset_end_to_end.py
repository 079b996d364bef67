#!/usr/bin/env python3
"""A blocking modbus_reset_connection after an outage, in the whole controller.

    modbus_reset_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR

Starts `VkControl -r` on a copy of the sample configuration (run it in a
network namespace of its own: the client ports are fixed) and a Modbus TCP
server of the test's own on 127.0.0.1:5020, which answers every request
with its echo (a write of a single register is answered so). A program
sends a custom command to that server (the unit then holds only custom
commands) once a second, which the server answers. Right after its third
answer the server restarts: it resets its connections and, for two seconds, accepts new ones but answers
nothing. The program sees the connection fail, resets it at once, blocking,
and writes a text message when the reset ends.

The reset must not end while the server answers nothing, although the new
connection is made at once and the custom command was answered before; it
ends only after the server has answered a request on the new connection:
the text message arrives after that answer.
The arm stays RUNNING and NORMAL throughout.
"""
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import motion_stream as ms  # noqa: E402
from controller_process import Controller, Framed, connect  # noqa: E402

PRIMARY, SECONDARY = 30001, 30002
ROBOT_MESSAGE = 20
TEXT_MESSAGE = 0
ROBOT_RUNNING, SAFETY_NORMAL = 7, 1
SERVER = ("127.0.0.1", 5020)
AWAY_SECONDS = 2.0
# The custom command is the unit's only signal ("customName"); the program
# resets the connection in the cycle after it sees the connection fail.
PROGRAM = b"""def watch():
  modbus_send_custom_command("127.0.0.1:5020", 1, 6, [0, 7])
  modbus_set_signal_update_frequency("customName", 1)
  while modbus_get_error("customName", 2) == 0:
  end
  textmsg("reset begins")
  modbus_reset_connection("127.0.0.1:5020", True)
  textmsg("reset ended")
end
"""


def fail(text, controller=None):
    if controller is not None:
        print(controller.log()[-6000:])
    print("FAIL: " + text)
    sys.exit(1)


class EchoServer:
    """A Modbus TCP server that answers each request with its echo, and
    notes when it answered and on which connection."""

    def __init__(self):
        self.lock = threading.Lock()
        self.answers = []  # (time, connection number)
        self.connections = 0
        self.listener = None
        self.clients = []
        self.muted = False
        self.restart_after = None
        self.up()

    def up(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(SERVER)
        listener.listen(4)
        self.listener = listener
        threading.Thread(target=self._accept, args=(listener,), daemon=True).start()

    def outage(self):
        """The server restarts: its connections are reset, and it accepts
        new ones but answers nothing until `resume`."""
        self.muted = True
        with self.lock:
            clients, self.clients = self.clients, []
        for c in clients:
            # A reset, not an orderly close: the controller's next receive
            # fails at once.
            c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            c.close()

    def resume(self):
        self.muted = False

    def down(self):
        """The server goes away: no listener, no connection."""
        listener, self.listener = self.listener, None
        # Shut down first: a close alone leaves it listening while the accept
        # thread waits in it.
        try:
            listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        listener.close()
        with self.lock:
            clients, self.clients = self.clients, []
        for c in clients:
            # A reset, not an orderly close: the controller's next receive
            # fails at once.
            c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            c.close()

    def _accept(self, listener):
        while True:
            try:
                client, _ = listener.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
                number = self.connections
                self.clients.append(client)
            threading.Thread(target=self._serve, args=(client, number), daemon=True).start()

    def _serve(self, client, number):
        framed = b""
        try:
            while True:
                chunk = client.recv(4096)
                if not chunk:
                    return
                framed += chunk
                while len(framed) >= 6:
                    (length,) = struct.unpack_from(">H", framed, 4)
                    if len(framed) < 6 + length:
                        break
                    frame, framed = framed[:6 + length], framed[6 + length:]
                    if self.muted:
                        continue
                    client.sendall(frame)
                    with self.lock:
                        self.answers.append((time.monotonic(), number))
                        restart = len(self.answers) == self.restart_after
                    if restart:
                        self.outage()
                        return
        except OSError:
            return

    def answered(self, since_connection=0):
        with self.lock:
            return [a for a in self.answers if a[1] > since_connection]


class Primary(threading.Thread):
    """The text messages of the primary port, with their arrival times."""

    def __init__(self):
        super().__init__(daemon=True)
        self.sock = connect(PRIMARY, 60)
        if self.sock is None:
            fail("the primary port never accepted a connection")
        self.sock.settimeout(None)
        self.lock = threading.Lock()
        self.texts = []
        self.start()

    def run(self):
        framed = Framed(self.sock)
        try:
            while True:
                kind, body = framed.next()
                now = time.monotonic()
                if kind == ROBOT_MESSAGE and len(body) > 10 and body[9] == TEXT_MESSAGE:
                    with self.lock:
                        self.texts.append((now, body[10:]))
        except (EOFError, OSError):
            pass

    def text(self, marker):
        with self.lock:
            for when, text in self.texts:
                if marker in text:
                    return when
        return None


def wait(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    return None


def main():
    if len(sys.argv) != 3:
        fail(__doc__)
    binary, sample = sys.argv[1], sys.argv[2]
    server = EchoServer()
    controller = Controller(binary, sample, "vk_modbus_reset_e2e_")
    try:
        rec = ms.Recorder().start()
        primary = Primary()
        sender = connect(SECONDARY, 60) or fail("the secondary port never accepted a connection")
        up = rec.wait(lambda s: s.robot_mode == ROBOT_RUNNING and s.safety_mode == SAFETY_NORMAL, 60, since=0)
        if up is None:
            fail("the arm never ran", controller)
        # The server restarts right after its third answer, while the custom
        # command waits a second for its next request.
        server.restart_after = 3
        sender.sendall(PROGRAM)
        if not wait(lambda: server.muted, 30):
            fail("the server never answered the custom command three times", controller)
        before = 1
        begun = wait(lambda: primary.text(b"reset begins"), 10)
        if begun is None:
            fail("the program never saw the connection fail", controller)
        # Away for a while: the reset waits.
        time.sleep(AWAY_SECONDS)
        ended = primary.text(b"reset ended")
        if ended is not None:
            fail("the reset ended %.2f s after it began, while the server was away" % (ended - begun), controller)
        if server.connections <= before:
            fail("the reset made no new connection", controller)
        server.resume()
        ended = wait(lambda: primary.text(b"reset ended"), 20)
        if ended is None:
            fail("the reset never ended after the server came back", controller)
        answers = server.answered(since_connection=before)
        if not answers:
            fail("the reset ended but the server never answered on a new connection", controller)
        if ended <= answers[0][0]:
            fail("the reset ended %.3f s before the new connection's first answer" % (answers[0][0] - ended),
                 controller)
        print("the reset waited %.2f s, ended %.3f s after the new connection's first answer" %
              (ended - begun, ended - answers[0][0]))
        samples = rec.stop()
        if any(s.robot_mode != ROBOT_RUNNING or s.safety_mode != SAFETY_NORMAL
               for s in samples if s.timestamp >= up.timestamp):
            fail("the arm left RUNNING or NORMAL", controller)
        sender.close()
    finally:
        status = controller.stop()
        if server.listener is not None:
            server.down()
    if status != 0:
        fail("the controller exited with %s on SIGTERM" % status, controller)
    bad = [line for line in controller.log().splitlines() if "Runtime error" in line or "EXCEPTION_XXX" in line]
    if bad:
        fail("script errors in the log: %s" % bad[:3], controller)
    controller.remove()
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
