#!/usr/bin/env python3
"""The whole controller's Modbus client against Debian's pymodbus server.

Starts the test server (modbus_test_server.py, on a port the system
chooses) and `VkControl -r -s FILE` with a program that
  - defines a register input on "localhost:PORT" (a host name, looked up off
    the control thread) and reads its status at once: the value must be the
    server's, not a connection error;
  - sends a custom command of 251 elements, write multiple registers (16)
    of 123 registers from 100 on, each 0x0101.
Then a pymodbus client reads registers 100-222 of the server and finds the
program's values, and the controller's log shows the program's end and no
script error, failed assert or fault.

Run it through run_in_netns.sh.

usage: modbus_client_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR TEST_SERVER
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from program_run import Run, failures_in, ENDED  # noqa: E402

from pymodbus.client import ModbusTcpClient  # noqa: E402

PROGRAM = """def modbus_client():
  modbus_add_signal("localhost:%(port)d", 255, 5, 2, "ir")
  v = modbus_get_signal_status("ir")
  assert(v == 40005)
  l = make_list(251, 1)
  l[0] = 0
  l[1] = 100
  l[2] = 0
  l[3] = 123
  l[4] = 246
  modbus_send_custom_command("127.0.0.1:%(port)d", 1, 16, l)
end
"""


def fail(text, log=""):
    if log:
        print(log[-6000:])
    print("FAILED: " + text, flush=True)
    sys.exit(1)


def main():
    binary, sample, server_script = sys.argv[1:4]
    server = subprocess.Popen(["/usr/bin/python3", server_script], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    run = None
    try:
        port = int(server.stdout.readline())
        run = Run(binary, sample, PROGRAM % {"port": port})
        if not run.wait_for_end(60):
            fail("the program did not end", run.log())
        bad = failures_in(run.log())
        if bad:
            fail(bad[0], run.log())
        # The custom command reaches the server: its registers hold the values.
        client = ModbusTcpClient("127.0.0.1", port=port)
        if not client.connect():
            fail("cannot connect to the test server")
        values = None
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            reply = client.read_holding_registers(100, 123, slave=1)
            values = None if reply.isError() else list(reply.registers)
            if values == [0x0101] * 123:
                break
            time.sleep(0.05)
        client.close()
        if values != [0x0101] * 123:
            fail("the server's registers 100-222 are %r, not the custom command's" % (values,), run.log())
        status = run.stop()
        if status != 0:
            fail("the controller ended with status %r" % status, run.log())
        if ENDED not in run.log():
            fail("no program end in the log", run.log())
        print("passed: a host-name signal read at once, a 251-element custom command reached the server")
    finally:
        if run is not None:
            if run.process.poll() is None:
                run.stop()
            run.remove()
        server.stdin.close()
        server.wait(timeout=30)


if __name__ == "__main__":
    main()
