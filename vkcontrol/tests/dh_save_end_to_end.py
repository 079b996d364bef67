#!/usr/bin/env python3
"""What the sender of "dh save" is told, in the whole controller.

    dh_save_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR

Starts `VkControl -r` on a copy of the sample configuration, run in a user,
network and mount namespace of its own (run_in_netns.sh: the client ports are
fixed, and the test makes the configuration folder read-only with a bind
mount, which stops writes for root as well). On the secondary port:
  - "dh set value" and "dh save": "calibration.conf" is written with the new
    value, and the sender is told nothing of a failure;
  - the folder read-only, another value and "dh save": the sender reads that
    the save failed, and "calibration.conf" is unchanged byte for byte;
  - the folder writable again, "dh save" writes the file with that value and
    the sender is again told no failure.
The controller then stops on SIGTERM with exit status 0.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller_process as cp  # noqa: E402
from held_program_end_to_end import Messages  # noqa: E402

FAILED = b"dh save: failed: "
# A command refused at once, whose answer marks that every line before it
# on the connection was acted on.
MARKER = b"get motor constants /etc/motors.txt\n"
MARKER_TEXT = b"GET_MOTOR_CONSTANTS: refused file (/etc/motors.txt)"


fail = cp.fail


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def first_delta_a(content):
    """delta_a of the base joint as the file holds it, or None."""
    for line in (content or b"").decode(errors="replace").splitlines():
        if line.startswith("delta_a ="):
            return float(line.split("=", 1)[1].strip(" []").split(",")[0])
    return None


def mount(*args):
    subprocess.run(["mount"] + list(args), check=True)


def save(sender, value, controller, calibration):
    """Sets delta a of the base joint through "dh set value 1" and saves;
    returns the texts the sender was told up to the marker's answer."""
    start = sender.count()
    sender.send("dh set value 1 %s\ndh save\n" % value)
    sender.sock.sendall(MARKER)
    if sender.wait_text(MARKER_TEXT, 20, start) is None:
        fail("the command after the save was never answered (told %r)" % sender.texts(start), controller.log())
    return sender.texts(start)


def good_save(sender, value, controller, calibration, what):
    """A save of `value` (see `save`) that works: the sender is told no
    failure and the file holds the value; the file's content."""
    told = save(sender, value, controller, calibration)
    if any(FAILED in t for t in told):
        fail("%s was told as failed: %r" % (what, told), controller.log())
    content = read_bytes(calibration)
    if first_delta_a(content) is None or abs(first_delta_a(content) - float(value)) > 1e-12:
        fail("%s did not write the value: %r" % (what, content), controller.log())
    return content


def main():
    if len(sys.argv) != 3:
        fail(__doc__)
    binary, sample = sys.argv[1], sys.argv[2]
    controller = cp.Controller(binary, sample, "vk_dh_save_e2e_", args=["--no-lock-pages"])
    conf = controller.conf
    calibration = os.path.join(conf, "calibration.conf")
    mounted = False
    try:
        cp.wait_until_running(controller.log)
        sender = Messages(cp.SECONDARY)

        # A save that works: the file holds the value, no failure is told.
        first = good_save(sender, "0.0005", controller, calibration, "the good save")

        # The folder read-only: the sender reads the failure, the file stays.
        mount("--bind", conf, conf)
        mounted = True
        mount("-o", "remount,bind,ro", conf)
        told = save(sender, "0.0007", controller, calibration)
        failures = [t for t in told if FAILED in t]
        if not failures:
            fail("the failed save was not told (told %r)" % told, controller.log())
        if b"calibration.conf" not in failures[0] or b"previous calibration" not in failures[0]:
            fail("the failure does not name the file and that it was kept: %r" % failures[0])
        if read_bytes(calibration) != first:
            fail("the failed save changed calibration.conf", controller.log())
        print("told of the failed save: %s" % failures[0].decode(errors="replace"))

        # Writable again: the value held in memory is saved, no failure told.
        mount("-o", "remount,bind,rw", conf)
        good_save(sender, "0.0007", controller, calibration, "the save after the failed one")
        subprocess.run(["umount", conf], check=True)
        mounted = False

        sender.sock.close()
        status = controller.stop()
        if status != 0:
            fail("the controller exited with %s on SIGTERM" % status, controller.log())
        print("passed: a failed dh save is told to its sender and keeps the file; good saves are written, no failure told")
    finally:
        if mounted:
            subprocess.run(["umount", "-l", conf], check=False)
        controller.stop()
    controller.remove()


if __name__ == "__main__":
    main()
