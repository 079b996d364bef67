#!/usr/bin/env python3
"""XML-RPC peer of the script services' tests: Python's xmlrpc.server on
127.0.0.1 with an ephemeral port (printed as the first line), threaded,
allow_none. It ends when its standard input closes.

Methods:
  echo(*args)         the arguments as an array
  first(x)            x itself
  types(*args)        the Python type name of each argument
  member_names(s)     the sorted member names of a struct argument
  fault()             fault 42 "boom" (counted)
  faults()            how many times fault() ran
  fail_next(n)        the next n requests are dropped without an answer
  posts()             how many requests came (dropped ones included)
  a.b.c()             "abc" (a name of three parts)
  pose(), matrix(), empty(), mixed(), nil(), date(), unordered(), pose7()
"""
import datetime
import socketserver
import sys
import threading
import xmlrpc.client
from xmlrpc.server import SimpleXMLRPCRequestHandler, SimpleXMLRPCServer

state = {"fail_next": 0, "posts": 0, "faults": 0}
lock = threading.Lock()


class Handler(SimpleXMLRPCRequestHandler):
    rpc_paths = ()

    def do_POST(self):
        with lock:
            state["posts"] += 1
            drop = state["fail_next"] > 0
            if drop:
                state["fail_next"] -= 1
        if drop:
            self.close_connection = True
            return
        super().do_POST()

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, SimpleXMLRPCServer):
    daemon_threads = True


def fault():
    with lock:
        state["faults"] += 1
    raise xmlrpc.client.Fault(42, "boom")


def fail_next(n):
    with lock:
        state["fail_next"] = n
    return True


server = Server(("127.0.0.1", 0), requestHandler=Handler, allow_none=True, logRequests=False)
server.register_function(lambda *args: list(args), "echo")
server.register_function(lambda x: x, "first")
server.register_function(lambda *args: [type(a).__name__ for a in args], "types")
server.register_function(lambda s: sorted(s.keys()), "member_names")
server.register_function(fault, "fault")
server.register_function(lambda: state["faults"], "faults")
server.register_function(fail_next, "fail_next")
server.register_function(lambda: state["posts"], "posts")
server.register_function(lambda: "abc", "a.b.c")
server.register_function(lambda: {"x": 1, "y": 2.5, "z": 3, "rx": 0.1, "ry": 0.2, "rz": 0.3}, "pose")
server.register_function(lambda: {"x": 1, "y": 2, "z": 3, "rx": 0, "ry": 0, "rz": 0, "w": 7}, "pose7")
server.register_function(lambda: [[1, 2, 3], [4.5, 5, 6]], "matrix")
server.register_function(lambda: [], "empty")
server.register_function(lambda: [1, "a"], "mixed")
server.register_function(lambda: None, "nil")
server.register_function(lambda: datetime.datetime(2020, 1, 2, 3, 4, 5), "date")
server.register_function(lambda: {"b": 1, "a": 2}, "unordered")
threading.Thread(target=server.serve_forever, daemon=True).start()
print(server.server_address[1], flush=True)
sys.stdin.read()
server.shutdown()
