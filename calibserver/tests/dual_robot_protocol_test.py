#!/usr/bin/env python3
"""The dual-robot requests of group 5 sent by a plain Python front end to
calibserver on its port 29998: every request reaches the back end and is
logged by name before its fields are read, the first one starts the
calibration once, an unknown sub-type gets the failure reply and ends the
connection, and the end of the connection stops the calibration.

    dual_robot_protocol_test.py CALIBSERVER

Runs in a network namespace of its own (run_in_netns.sh): the robot hosts
the requests name are loopback addresses where no controller listens.
"""
import os
import shutil
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frontend import FAILURE, FrontEnd  # noqa: E402
from program_test import PORT, Backend, check, wait_for  # noqa: E402

I = FrontEnd.int_value
S = FrontEnd.string_value

# (sub-type, name, fields)
REQUESTS = [
    (1, "HostnamePacket", S("127.0.0.1") + S("127.0.0.2")),
    (2, "StopRequest", b""),
    (3, "StartManualRequest", b""),
    (4, "StartAutoMeasRequest", I(1)),
    (5, "StartCalibration", I(0)),
    (6, "SaveAndApplyCalibration", b""),
    (7, "ApplyCalibration", b""),
    (8, "StartConnectRobotRequest", b""),
    (9, "ZeroAllJoints", b""),
    (10, "StartDisconnectRobotRequest", b""),
    (11, "StartVerificationRequest", I(2)),
    (12, "SaveAndZeroParameters", I(5)),
    (13, "ResetAndFlush", b""),
    (14, "SaveCalibrationToFile", b""),
    (19, "ReceiveDialogResponse", I(3) + I(1)),
]


def drain(front_end, received):
    """Reads whatever the back end sends until the connection ends."""
    try:
        while True:
            chunk = front_end.sock.recv(65536)
            if not chunk:
                return
            received.append(chunk)
    except OSError:
        return


def main(argv):
    binary = os.path.abspath(argv[1])
    conf = tempfile.mkdtemp(prefix="calibserver-conf.")
    os.environ["VKCONTROL_CONFDIR"] = conf
    b = Backend(binary, ["sim"])
    try:
        check(b.wait_listening(), "listening")
        f = FrontEnd(PORT)
        f.sock.settimeout(None)
        received = []
        reader = threading.Thread(target=drain, args=(f, received), daemon=True)
        reader.start()
        # The exact bytes of a request, written out by hand as the front end
        # sends them, reach the server's operation.
        f.send(bytes.fromhex("00000004 00000504 00000004 00000001"))
        check(wait_for(lambda: "DualRobotProtocol - StartAutoMeasRequest\n" in b.log()), "hand-framed request served")
        for sub_type, name, fields in REQUESTS:
            f.send(I(0x500 + sub_type) + fields)
            # Lines of two threads may interleave value by value in the log;
            # the text of this line is written as one value.
            check(wait_for(lambda: ("DualRobotProtocol - " + name + "\n") in b.log()), "request logged: " + name)
        check(b.log().count("DualRobotProtocol - StartAutoMeasRequest\n") == 2, "both automatic requests served")
        check(wait_for(lambda: os.path.exists(os.path.join(conf, "chainMeasurement0.dat"))), "record of level 0")
        check(os.path.exists(os.path.join(conf, "chainMeasurement.dat")), "record of save-and-apply")
        check(b.log().count("Dual robot calibration - Start\n") == 1, "one start line")
        check("Set Apply arguments to 5" in b.log(), "apply arguments")
        # Status messages of the calibration reached the front end (0x511).
        check(wait_for(lambda: I(0x511) in b"".join(received)), "a coded status message arrived")
        f.send(I(0x500 + 15) + b"\x01\x02")
        check(wait_for(lambda: "Dual robot calibration - unknown packet type received\n" in b.log()), "unknown logged")
        reader.join(15)
        check(not reader.is_alive(), "connection ended after the unknown packet")
        check(FAILURE.encode() in b"".join(received), "failure reply")
        check(wait_for(lambda: "Dual robot calibration - Stop\n" in b.log()), "calibration stopped with the connection")
        FrontEnd(PORT).send_packet(16)
        check(b.exit_status(30) == 0, "exit status 0")
        print("PASS dual_robot_requests")
        return 0
    except Exception as e:
        print("FAIL dual_robot_requests: %s: %s" % (type(e).__name__, e))
        # The calibration's own lines, without the retries of the controller
        # connections that find nobody listening.
        sys.stdout.write("\n".join(l for l in b.lines() if "connectTCP" not in l and "received " not in l)[-6000:])
        return 1
    finally:
        b.kill()
        shutil.rmtree(conf, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
