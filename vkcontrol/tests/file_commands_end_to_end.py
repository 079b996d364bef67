#!/usr/bin/env python3
"""The file command "get motor constants" against the controller's own files.

    file_commands_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR

Starts `VkControl -r` on a copy of the sample configuration (run it in a
network namespace of its own: the client ports are fixed), waits for the arm
to run, and sends on the secondary port "get motor constants" naming each
file of the configuration folder (the main, safety and joint files, the
last-seen joint positions), files of that folder that are not there yet
("calibration.conf", the boards' "firmware_appinfo.yaml", any other name)
and an existing file of the variable-data folder that the command did not
write. Each is refused with a reason the sender reads, and every file stays
as it was, byte for byte (none is made). A new file in the variable-data
folder is written (through a temporary file: no other file appears) and may
be written again; once the user has written it anew, edited it in place or
put a hard link to another file at its name, it is refused as a file the
command did not write, and stays as the user left it. The controller then
stops on SIGTERM
with exit status 0, and a second start on the same folders reaches RUNNING
with a clean log.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller_process as cp  # noqa: E402
import motion_stream as ms  # noqa: E402
from held_program_end_to_end import Messages  # noqa: E402

REFUSED = "GET_MOTOR_CONSTANTS: refused file (%s): "
CONTROLLER_FILE = "a file the controller reads"
NOT_MADE_HERE = "an existing file this command did not write"


fail = cp.fail


def snapshot(folder):
    found = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                found[name] = f.read()
    return found


def told(sender, marker, start, log):
    text = sender.wait_text(marker.encode(), 10, start)
    if text is None:
        fail("the sender was never told %r (its messages: %r)" % (marker, sender.texts(start)), log())
    return text.decode(errors="replace")


def main():
    if len(sys.argv) != 3:
        fail(__doc__)
    binary, sample = sys.argv[1], sys.argv[2]
    controller = cp.Controller(binary, sample, "vk_file_commands_e2e_", args=["--no-lock-pages"])
    conf, var = controller.conf, controller.env["VKCONTROL_VARDIR"]
    second = None
    try:
        cp.wait_until_running(controller.log)
        sender = Messages(cp.SECONDARY)
        # The last-seen positions are in the folder once the controller has
        # written them; a copy stands in where it has not yet.
        last_seen = os.path.join(conf, ".last_seen_joint_positions.conf")
        if not os.path.exists(last_seen):
            with open(last_seen, "w") as f:
                f.write("[LastSeenJointPositions]\nangles = [0, -1.57, 0, -1.57, 0, 0]\n")
        elsewhere = os.path.join(var, "notes.txt")
        with open(elsewhere, "w") as f:
            f.write("kept\n")
        conf_before, var_before = snapshot(conf), snapshot(var)
        cases = [(os.path.join(conf, name), CONTROLLER_FILE) for name in conf_before]
        for name in ("calibration.conf", "firmware_appinfo.yaml", "motors.txt"):
            cases.append((os.path.join(conf, name), CONTROLLER_FILE))
        cases.append((elsewhere, NOT_MADE_HERE))
        start = sender.count()
        for path, why in cases:
            sender.sock.sendall(b"get motor constants %s\n" % path.encode())
            text = told(sender, REFUSED % path, start, controller.log)
            if not text.endswith(why):
                fail("%s was refused as %r, not as %r" % (path, text, why), controller.log())

        def write_own(written):
            before = sender.count()
            sender.sock.sendall(b"get motor constants %s\n" % written.encode())
            if not cp.wait_for(lambda: os.path.exists(written), 10):
                fail("the new file was not written (told %r)" % sender.texts(before), controller.log())
            # The command's answer comes before the next control command's.
            sender.sock.sendall(b"get motor constants /etc/motors.txt\n")
            told(sender, REFUSED % "/etc/motors.txt", before, controller.log)
            if any(b"refused file (%s)" % written.encode() in t for t in sender.texts(before)):
                fail("writing its own file again was refused: %r" % sender.texts(before), controller.log())
            with open(written) as f:
                content = f.read()
            if not content.endswith(",") or len(content.split(",")) != 7:
                fail("the motor constants file holds %r" % content)

        written = os.path.join(var, "motors.txt")
        for _ in range(2):
            write_own(written)

        # The user's own changes at a name the command wrote make the file
        # theirs: each is refused and kept as the user left it.
        def written_anew(path):
            os.unlink(path)
            with open(path, "w") as f:
                f.write("the user's own file\n")

        def edited_in_place(path):
            with open(path, "a") as f:
                f.write("0.2,")

        def linked(path):
            os.unlink(path)
            os.link(elsewhere, path)

        for n, change in enumerate((written_anew, edited_in_place, linked)):
            path = os.path.join(var, "motors%d.txt" % n)
            write_own(path)
            write_own(path)
            change(path)
            with open(path, "rb") as f:
                kept = f.read()
            start = sender.count()
            sender.sock.sendall(b"get motor constants %s\n" % path.encode())
            text = told(sender, REFUSED % path, start, controller.log)
            if not text.endswith(NOT_MADE_HERE):
                fail("%s (%s) was refused as %r" % (path, change.__name__, text), controller.log())
            with open(path, "rb") as f:
                if f.read() != kept:
                    fail("%s (%s) was replaced" % (path, change.__name__), controller.log())
            cases.append((path, NOT_MADE_HERE))
        if snapshot(conf) != conf_before:
            changed = [n for n in conf_before if snapshot(conf).get(n) != conf_before[n]]
            fail("configuration files changed: %s" % changed, controller.log())
        var_after = snapshot(var)
        for name, content in var_before.items():
            if name.endswith(".log"):
                continue
            if var_after.get(name) != content:
                fail("%s changed" % name, controller.log())
        mine = ("motors.txt", "motors0.txt", "motors1.txt", "motors2.txt")
        extra = [n for n in var_after if n not in var_before and n not in mine and not n.endswith(".log")]
        if extra:
            fail("files left beside the written one: %s" % extra)
        print("refused: %d names, each with its reason; every file unchanged; new files written twice, "
              "then refused once the user changed them" % len(cases))
        sender.sock.close()
        status = controller.stop()
        if status != 0:
            fail("the controller exited with %s on SIGTERM" % status, controller.log())
        # The next start on the same folders is clean.
        log_path = os.path.join(controller.work, "vk2.log")
        second = cp.start_controller(binary, conf, controller.env, log_path, args=["--no-lock-pages"])
        rec = ms.Recorder().start()
        up = rec.wait(lambda s: s.robot_mode == cp.RUNNING, 60, since=0)
        rec.stop()
        text = cp.read(log_path)
        if up is None or "Section unknown" in text:
            fail("the next start did not reach RUNNING cleanly", text)
        status = cp.stop(second)
        second = None
        if status != 0:
            fail("the second controller exited with %s" % status, cp.read(log_path))
        print("passed: the controller's files refused to the file command, the next start clean")
    finally:
        if second is not None:
            cp.stop(second, seconds=5)
        controller.stop()
    controller.remove()


if __name__ == "__main__":
    main()
