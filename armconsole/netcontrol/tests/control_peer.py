#!/usr/bin/env python3
"""An independent client of the console daemon's control port.

Usage: control_peer.py PORT ACTION...
  send:HEX      send the bytes (one or more framed messages: length byte, payload)
  read:N        read N status messages; print "msg <length> <hex of the body>"
  sleep:S       wait S seconds without reading
  waitclose:S   read and discard until the daemon closes the connection (print
                "closed") or S seconds pass (print "open")
Connects to 127.0.0.1 and prints "connected" first. Exit status 0 unless a
read ended early (status 2).
"""
import socket
import struct
import sys
import time


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def main():
    port = int(sys.argv[1])
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    print("connected", flush=True)
    status = 0
    for action in sys.argv[2:]:
        kind, _, arg = action.partition(":")
        if kind == "send":
            sock.sendall(bytes.fromhex(arg))
        elif kind == "read":
            for _ in range(int(arg)):
                header = read_exact(sock, 4)
                if header is None:
                    print("eof", flush=True)
                    return 2
                (length,) = struct.unpack(">I", header)
                body = read_exact(sock, length - 4)
                if body is None:
                    print("eof", flush=True)
                    return 2
                print("msg %d %s" % (length, body.hex()), flush=True)
        elif kind == "sleep":
            time.sleep(float(arg))
        elif kind == "waitclose":
            deadline = time.monotonic() + float(arg)
            closed = False
            while time.monotonic() < deadline:
                sock.settimeout(max(0.01, deadline - time.monotonic()))
                try:
                    chunk = sock.recv(65536)
                except socket.timeout:
                    break
                except ConnectionResetError:
                    closed = True
                    break
                if not chunk:
                    closed = True
                    break
            print("closed" if closed else "open", flush=True)
    sock.close()
    return status


if __name__ == "__main__":
    sys.exit(main())
