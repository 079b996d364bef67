#!/usr/bin/env python3
"""calibserver as a program, driven by a plain Python front end (socket and
struct) on its fixed port 29998: one plate-calibration request (the
parameter listing, 0x207) and program-correction requests (add a place,
0x402; its names, 0x401; save, 0x408, then the cache file in the
configuration folder).

    frontend_requests.py CALIBSERVER

Runs in a network namespace of its own, so the port is private to the run
and no controller answers on 127.0.0.1:30002. Exits 0 when every check held.
"""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

PORT = 29998


def int_value(v):
    return struct.pack(">ii", 4, v)


def string_value(text):
    data = text.encode("utf-8")
    return struct.pack(">i", len(data)) + data


class FrontEnd:
    def __init__(self):
        end = time.monotonic() + 10
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=10)
                return
            except OSError:
                if time.monotonic() > end:
                    raise
                time.sleep(0.05)

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError("closed after %d of %d bytes" % (len(data), n))
            data += chunk
        return data

    def recv_int(self):
        length, value = struct.unpack(">ii", self.recv_exact(8))
        assert length == 4, "int with length %d" % length
        return value

    def recv_string(self):
        (n,) = struct.unpack(">i", self.recv_exact(4))
        return self.recv_exact(n).decode("utf-8")


def main(binary):
    folder = tempfile.mkdtemp(prefix="calibserver-plate.")
    conf = os.path.join(folder, "conf")
    os.mkdir(conf)
    env = dict(os.environ, VKCONTROL_VARDIR=folder, HOME=folder, VKCONTROL_CONFDIR=conf)
    out = open(os.path.join(folder, "stdout.txt"), "wb")
    proc = subprocess.Popen([binary], env=env, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                            cwd=folder)
    try:
        f = FrontEnd()
        # Plate calibration: the listing of the factory model, as 0x208 texts.
        f.sock.sendall(int_value(0x207))
        assert f.recv_int() == 0x208
        listing = f.recv_string()
        assert listing.startswith("Robot has "), listing
        assert "Joint 5\n" in listing, listing
        assert f.recv_int() == 0x208 and f.recv_string() == "\n"
        # Program correction: a place, its names, and the saved cache.
        f.sock.sendall(int_value(0x402) + int_value(6699) + string_value("a b") + string_value("it's"))
        assert f.recv_int() == 0x411
        assert f.recv_int() == 6699
        assert f.recv_string() == "a b"
        assert f.recv_int() == 1
        assert f.recv_string() == "it's"
        f.sock.sendall(int_value(0x401) + int_value(6699) + string_value("a b"))
        assert f.recv_int() == 0x411 and f.recv_int() == 6699 and f.recv_string() == "a b"
        assert f.recv_int() == 1 and f.recv_string() == "it's"
        f.sock.sendall(int_value(0x408) + int_value(16))
        assert proc.wait(10) == 0, "exit status"
        with open(os.path.join(conf, "keypairCache.dat")) as cache:
            text = cache.read()
        assert "0 0x1a2b a\\spaceb it\\citats\n" in text, text
        print("ok")
        return 0
    except Exception as e:  # noqa: BLE001
        print("FAILED: %r" % (e,))
        try:
            print(open(os.path.join(folder, "calibration.log"), errors="replace").read()[-3000:])
        except OSError:
            pass
        return 1
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        out.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
