"""An XML-RPC server for the rpc_factory tests, on Python's standard library.

Listens on 127.0.0.1 at a port the system chooses, prints that port as one
line on standard output, serves until its standard input ends (the test
closes it, or the test process ends), then stops.

Methods: add(a, b) gives a + b; echo(x) gives x.
"""

import sys
import threading
from xmlrpc.server import SimpleXMLRPCServer


def main():
    server = SimpleXMLRPCServer(("127.0.0.1", 0), logRequests=False, allow_none=True)
    server.register_function(lambda a, b: a + b, "add")
    server.register_function(lambda x: x, "echo")
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
