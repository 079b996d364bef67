#!/usr/bin/env python3
"""One bound for the controller's DH values, whichever way they arrive, in
the whole controller.

    dh_bounds_end_to_end.py VKCONTROL SAMPLE_CONFIG_DIR

`VkControl -r` on a copy of the sample configuration (run it in a network
namespace of its own: the client ports are fixed), driven on the secondary
port as a client would, its DH values read from the kinematics sub-package
of the primary port:
  - a stored "calibration.conf" whose delta_a[1] = -4.9 makes a[0] = -5.32 m
    (beyond the 5 m "dh set value" holds a to) is refused whole at start-up,
    with its log line, and the controller runs the nominal chain;
  - "dh load" of that file at run time is refused the same way, and the
    values set before it stay;
  - "dh set value 2 -12.5" (alpha of the base joint, near the 4 pi bound; as
    a correction of the nominal pi/2 beyond it) is taken and saved with
    "dh save"; after a restart the controller loads the file and runs with
    alpha[0] = -12.5 and the value set before.
The log holds no fault.
"""
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "calibserver", "tests"))
from controller_process import (PRIMARY, SECONDARY, ROBOT_STATE, Framed, connect, folders,  # noqa: E402
                                start_controller, stop, sub_packages, wait_for)
from dh_movej import KINEMATICS, kinematics_values  # noqa: E402

REFUSED = "refused: a DH correction is not finite or beyond the physical bounds"


def fail(text, log=""):
    print(log[-4000:])
    print("FAIL: " + text)
    sys.exit(1)


class Kinematics:
    """theta, a, d and alpha of the six joints from the primary port."""

    def __init__(self):
        sock = connect(PRIMARY, 60)
        if sock is None:
            fail("the primary port never opened")
        self.stream = Framed(sock)

    def values(self):
        while True:
            kind, body = self.stream.next()
            if kind == ROBOT_STATE:
                subs = sub_packages(body)
                if KINEMATICS in subs:
                    return dict(zip(("theta", "a", "d", "alpha"), kinematics_values(subs[KINEMATICS])))

    def wait(self, predicate, seconds=20):
        deadline = 100 * seconds  # packages at 10 Hz and more
        for _ in range(deadline):
            got = self.values()
            if predicate(got):
                return got
        return None


def main(argv):
    vkcontrol, sample = argv[1:3]
    work = tempfile.mkdtemp(prefix="dh_bounds_")
    conf, env = folders(sample, work)
    log_path = os.path.join(work, "vk.log")
    calibration = os.path.join(conf, "calibration.conf")
    with open(calibration, "w") as f:
        f.write("[mounting]\ncalibration_status = 2\ndelta_a = [0, -4.9, 0, 0, 0, 0]\n")
    bad = open(calibration).read()
    process = start_controller(vkcontrol, conf, env, log_path)
    ok = False
    try:
        log = lambda: open(log_path, errors="replace").read()  # noqa: E731
        kin = Kinematics()
        nominal = kin.values()
        if not wait_for(lambda: REFUSED in log(), 10):
            fail("the stored file with delta_a[1] = -4.9 was not refused at start-up", log())
        line = [l for l in log().splitlines() if REFUSED in l][0]
        if "delta_a[1] = -4.9 makes a = -5.32" not in line:
            fail("the refusal does not name the value: %r" % line, log())
        if abs(nominal["a"][1] - (-0.42)) > 1e-12:
            fail("the controller does not run the nominal chain: a = %r" % nominal["a"], log())
        print("start-up: the stored file refused (%s), a[1] = %r" % (line[line.index("delta_a"):], nominal["a"][1]))

        secondary = connect(SECONDARY, 30)
        secondary.sendall(b"dh set value 5 -0.43\ndh set value 2 -12.5\n")
        if kin.wait(lambda v: v["a"][1] == -0.43 and v["alpha"][0] == -12.5) is None:
            fail("\"dh set value\" was not taken: %r" % kin.values(), log())
        refusals = log().count(REFUSED)
        secondary.sendall(b"dh load\n")
        if not wait_for(lambda: log().count(REFUSED) > refusals, 10):
            fail("\"dh load\" of the file was not refused", log())
        kept = kin.values()
        if kept["a"][1] != -0.43 or kept["alpha"][0] != -12.5:
            fail("the values did not stay after the refused load: %r" % kept, log())
        print("dh load: the file refused, a[1] = %r and alpha[0] = %r kept" % (kept["a"][1], kept["alpha"][0]))

        secondary.sendall(b"dh save\n")
        if not wait_for(lambda: open(calibration).read() != bad and "delta_alpha" in open(calibration).read(), 20):
            fail("\"dh save\" wrote no file", log())
        saved = [l for l in open(calibration).read().splitlines() if l.startswith(("delta_alpha", "delta_a "))]
        secondary.close()
        if stop(process) != 0:
            fail("the controller did not stop cleanly", log())

        # The restart loads what the controller itself saved.
        process = start_controller(vkcontrol, conf, env, log_path)
        kin = Kinematics()
        loaded = kin.wait(lambda v: v["alpha"][0] == -12.5 and v["a"][1] == -0.43, 20)
        if loaded is None or REFUSED in log():
            fail("after the restart the saved file was not loaded (%r): %r" % (saved, kin.values()), log())
        print("restart: the saved file (%s) loaded, alpha[0] = %r, a[1] = %r" % (
            "; ".join(saved), loaded["alpha"][0], loaded["a"][1]))
        faults = [l for l in log().splitlines() if "Fault" in l or "rotective stop" in l]
        if faults:
            fail("faults in the log: %r" % faults[:3], log())
        ok = True
        print("PASS")
    finally:
        status = stop(process)
        if not ok:
            print("kept", work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 0 if ok and status == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
