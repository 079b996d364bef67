#!/usr/bin/env python3
"""A saved calibration goes into the section the controller reads it from,
in the whole controller.

    calibration_sections_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR

`VkControl -r` on a copy of the sample configuration (run it in a network
namespace of its own: the client ports are fixed), its "calibration.conf"
holding a section before [mounting] with a "delta_a" line of its own and a
section after it with a "delta_d" line; [mounting] itself has neither key.
On the secondary port "dh set value 5 -0.4251" (a of the shoulder) and "dh
set value 8 0.0005" (d of the elbow), then "dh save"; after a restart the
kinematics sub-package of the primary port carries the values set, and
every line of the file outside [mounting] is as it was. The log holds no
fault. Then the same with a file whose lines end in CR LF (written on
another system): the save writes into its one [mounting] section, and
every line of the saved file still ends in CR LF.
"""
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from controller_process import SECONDARY, connect, folders, start_controller, stop, wait_for  # noqa: E402
from dh_bounds_end_to_end import Kinematics, fail  # noqa: E402

BEFORE = ["[other]", "delta_a = [9, 9, 9, 9, 9, 9]", "owner = lab 2"]
MOUNTING = ["[mounting]", "calibration_status = 2"]
AFTER = ["[last]", "delta_d = [7, 7, 7, 7, 7, 7]"]


def outside_mounting(lines):
    """The lines of every section but [mounting], in order."""
    kept, inside = [], False
    for line in lines:
        if line.startswith("["):
            inside = line == "[mounting]"
        if not inside:
            kept.append(line)
    return kept


def run(vkcontrol, sample, line_end):
    """One file with lines ending in `line_end`; True when it passed."""
    work = tempfile.mkdtemp(prefix="calibration_sections_")
    conf, env = folders(sample, work)
    log_path = os.path.join(work, "vk.log")
    calibration = os.path.join(conf, "calibration.conf")
    original = line_end.join(BEFORE + MOUNTING + AFTER) + line_end
    with open(calibration, "w", newline="") as f:
        f.write(original)
    process = start_controller(vkcontrol, conf, env, log_path)
    ok = False
    try:
        log = lambda: open(log_path, errors="replace").read()  # noqa: E731
        kin = Kinematics()
        start = kin.values()
        secondary = connect(SECONDARY, 30)
        secondary.sendall(b"dh set value 5 -0.4251\ndh set value 8 0.0005\n")
        if kin.wait(lambda v: v["a"][1] == -0.4251 and v["d"][2] == 0.0005) is None:
            fail("\"dh set value\" was not taken: %r" % kin.values(), log())
        secondary.sendall(b"dh save\n")
        if not wait_for(lambda: open(calibration, newline="").read() != original, 20):
            fail("\"dh save\" wrote no file", log())
        secondary.close()
        if stop(process) != 0:
            fail("the controller did not stop cleanly", log())
        text = open(calibration, newline="").read()
        lines = text.splitlines()
        print("saved file (%r line ends):\n  %s" % (line_end, "\n  ".join(lines)))
        if outside_mounting(lines) != BEFORE + AFTER:
            fail("the lines outside [mounting] changed: %r" % outside_mounting(lines))
        if lines.count("[mounting]") != 1:
            fail("the saved file holds %d [mounting] sections" % lines.count("[mounting]"))
        ends = {l[len(l.rstrip("\r\n")):] for l in text.splitlines(True)}
        if ends != {line_end}:
            fail("the saved file's line ends are %r, the file's were %r" % (sorted(ends), line_end))

        process = start_controller(vkcontrol, conf, env, log_path)
        kin = Kinematics()
        loaded = kin.wait(lambda v: v["a"][1] == -0.4251 and v["d"][2] == 0.0005, 20)
        if loaded is None:
            got = kin.values()
            fail("after the restart a[1] = %r and d[2] = %r, set were -0.4251 and 0.0005 (at the first start %r, %r)" % (
                got["a"][1], got["d"][2], start["a"][1], start["d"][2]), log())
        print("restart: a[1] = %r, d[2] = %r as set" % (loaded["a"][1], loaded["d"][2]))
        faults = [l for l in log().splitlines() if "Fault" in l or "rotective stop" in l]
        if faults:
            fail("faults in the log: %r" % faults[:3], log())
        ok = True
    finally:
        status = stop(process)
        if not ok:
            print("kept", work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return ok and status == 0


def main(argv):
    vkcontrol, sample = argv[1:3]
    for line_end in ("\n", "\r\n"):
        if not run(vkcontrol, sample, line_end):
            return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
