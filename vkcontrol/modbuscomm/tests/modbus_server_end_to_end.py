"""The whole controller's Modbus TCP server on port 502, with Debian's clients.

Starts `VkControl -r` on a copy of the sample configuration (run it in a
network namespace of its own, where port 502 can be bound and no other
controller shares it), waits until port 502 accepts, runs the peer script
(pymodbus and mbpoll, see modbus_server_peer.py) against it with the
simulated arm's outputs, sends a program whose map builtin writes a
register that a Modbus client then reads, then stops the controller with SIGTERM and checks
its exit status and the server's log lines.

usage: modbus_server_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR PEER_SCRIPT
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

PORT = 502
SECONDARY = 30002
PROGRAM = "def modbus_map():\n  write_register(3, 4242)\nend\n"
DEBIAN_PYTHON = "/usr/bin/python3"


def fail(text):
    print("FAIL: " + text, flush=True)
    sys.exit(1)


def drain(sock):
    try:
        while sock.recv(65536):
            pass
    except OSError:
        pass


def wait_for_port(deadline):
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", PORT), timeout=2).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def main():
    if len(sys.argv) != 4:
        fail(__doc__)
    binary, sample, peer = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="vk_modbus_e2e_")
    conf = os.path.join(work, "conf")
    shutil.copytree(sample, conf)
    server_conf = os.path.join(conf, "server.conf")
    if os.path.exists(server_conf):
        os.remove(server_conf)
    out_path = os.path.join(work, "out.txt")
    out = open(out_path, "w")
    err = open(os.path.join(work, "err.txt"), "w")
    env = dict(os.environ, VK_FORCE_SCHED_OTHER="1")
    controller = subprocess.Popen([binary, "-r", "-u", conf], stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                  env=env)
    try:
        if not wait_for_port(time.monotonic() + 30):
            fail("port 502 never accepted a connection")
        done = subprocess.run([DEBIAN_PYTHON, peer, str(PORT), "--device-outputs"], capture_output=True, text=True,
                              timeout=120)
        print(done.stdout + done.stderr, flush=True)
        if done.returncode != 0:
            fail("the Modbus clients saw failures")
        # A program's map builtins reach the same map: what it writes to its
        # general-purpose register 3 a Modbus client reads at register 131.
        # The program is sent again until the arm runs it (bounded).
        # The client stays connected (its state stream is read and dropped)
        # while the program runs.
        secondary = socket.create_connection(("127.0.0.1", SECONDARY), timeout=5)
        threading.Thread(target=drain, args=(secondary,), daemon=True).start()
        deadline = time.monotonic() + 40
        while True:
            secondary.sendall(PROGRAM.encode())
            done = subprocess.run([DEBIAN_PYTHON, peer, str(PORT), "--expect", "131=4242"], capture_output=True,
                                  text=True, timeout=60)
            if done.returncode == 0:
                print("ok   a program's write_register(3, 4242) reads at register 131", flush=True)
                break
            if time.monotonic() > deadline:
                print(done.stdout + done.stderr, flush=True)
                fail("register 131 never showed the program's value")
    finally:
        controller.send_signal(signal.SIGTERM)
        try:
            status = controller.wait(timeout=60)
        except subprocess.TimeoutExpired:
            controller.kill()
            controller.wait()
            fail("the controller did not stop within 60 s of SIGTERM")
        out.close()
        err.close()
    log = open(out_path).read()
    if status != 0:
        fail("the controller ended with status %d" % status)
    for line in ("ModbusServerConnection: Modbus server connection opened with 127.0.0.1",
                 "ModbusServerConnection: Message too big",
                 "ModbusServerConnection: Modbus server connection closed with 127.0.0.1"):
        if line not in log:
            fail("the log lacks %r" % line)
    shutil.rmtree(work, ignore_errors=True)
    print("ok: the controller's Modbus server served pymodbus and mbpoll on port 502")
    return 0


if __name__ == "__main__":
    sys.exit(main())
