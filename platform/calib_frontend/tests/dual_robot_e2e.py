#!/usr/bin/env python3
"""A whole dual-robot calibration of two simulated arms, end to end:
controller-sim serves 127.0.0.1:30002 and 127.0.0.2:30002, calibserver runs,
and calib-frontend plays the operator from a step script.

    dual_robot_e2e.py CONTROLLER_SIM CALIBSERVER CALIB_FRONTEND SCRIPT MODE [WORDS...]

MODE "real": the applied DH chains against the rig's truth (the full
chains, E2E_MODE=1, up to the last joint axis, which is all the closed loop
determines; the joint offsets, E2E_MODE=0, at the flange), the 32 "dh set"
lines (31 of the apply, one of the save) and the "dh save" each controller
received, every sent value within 10 mm (a, d) and 0.01 rad (theta,
alpha) of the nominal one, and the record files; with E2E_MOVEJ="VKCONTROL
SAMPLE_CONFIG" each arm's sent values are then given to `VkControl -r`,
which has to run a joint move to its end with them (calibserver/tests/
dh_movej.py). MODE "offsets-only": as "real", but the
rig's geometry is perturbed, which joint offsets alone cannot take up: the
applied chains need only be nearer the truth than the nominal chain. MODE
"rejected": a fit that cannot find the arms ends as failed, the front end is
told why in a message, and nothing reaches either controller ("dh set"
lines). MODE "stopped": a calculation stopped while its fit runs ends
without a result (0x1103), the apply after it sends no "dh set" line to
either controller, and the front end is told in a message that the
calculation was stopped. MODE "sim" (calibserver run with "sim"): no Modbus
line in any program and no "dh set" text at all. All: no text that the controller
stand-in did not recognise.

Runs in a network namespace of its own (the ports are fixed). Prints the
failed step and the end of the calibration log on failure.
"""
import math
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


# The rig's hidden joint offsets (rad, standard deviation) and the noise of
# the reported joints (rad, standard deviation). The test runs noise-free, so
# its bound is the tightest; E2E_NOISE=3.5e-6 adds the rounding of a 19-bit
# encoder count (2 pi / 2^19 / sqrt(12)) and the bound widens with it.
OFFSETS = os.environ.get("E2E_OFFSETS", "0.002")
NOISE = os.environ.get("E2E_NOISE", "0")
# The measured poses lie within this many radians of the start poses, per
# joint.
SPREAD = os.environ.get("E2E_SPREAD", "0.35")
# The calculation's mode (0: joint offsets only, 1: the full chains) and the
# rig's hidden geometry perturbation of a, d and alpha (standard deviation,
# m and rad; 0 for none).
MODE = os.environ.get("E2E_MODE", "0")
PERTURB = os.environ.get("E2E_PERTURB", "0")


def chain(text):
    rows = [l.split() for l in text.splitlines() if l and l not in ("ok", "error")]
    return [[float(v) for v in r] for r in rows]


def matmul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(4)) for j in range(4)] for i in range(4)]


def link(theta, a, d, alpha, q):
    """Rz(theta + q) Tz(d) Tx(a) Rx(alpha), the rig's convention."""
    ct, st = math.cos(theta + q), math.sin(theta + q)
    ca, sa = math.cos(alpha), math.sin(alpha)
    return [[ct, -st * ca, st * sa, a * ct], [st, ct * ca, -ct * sa, a * st], [0, sa, ca, d], [0, 0, 0, 1]]


def flange(rows, q):
    t = [[1 if i == j else 0 for j in range(4)] for i in range(4)]
    for (theta, a, d, alpha), qi in zip(rows, q):
        t = matmul(t, link(theta, a, d, alpha, qi))
    return t


# The arms' start poses; the measured poses lie within SPREAD of them.
STARTS = ([-3.40832, -1.66294, 2.21857, -2.0001, -1.60521, -0.26455],
          [-3.40487, -1.70311, 2.13816, -1.87941, -1.60477, -0.26112])


def pose_difference(got, truth, arm):
    """The largest flange position difference (m) of the two chains over
    seeded joint configurations of the measured region."""
    rnd = random.Random(arm)
    worst = 0.0
    for _ in range(50):
        q = [c + rnd.uniform(-float(SPREAD), float(SPREAD)) for c in STARTS[arm]]
        a, b = flange(got, q), flange(truth, q)
        worst = max(worst, math.sqrt(sum((a[i][3] - b[i][3]) ** 2 for i in range(3))))
    return worst


def prefix(rows, q, n):
    t = [[1 if i == j else 0 for j in range(4)] for i in range(4)]
    for (theta, a, d, alpha), qi in list(zip(rows, q))[:n]:
        t = matmul(t, link(theta, a, d, alpha, qi))
    return t


def axis_difference(got, truth, arm):
    """The largest distance (m) of the truth's last joint axis from the
    applied chain's, over seeded configurations of the measured region: two
    points of the truth's axis, 0.1 m apart, each to the applied axis. The
    closed loop sees the arm up to that axis; where the flange sits on it
    (its offset and turn about the axis) it cannot tell from the tool."""
    rnd = random.Random(arm)
    worst = 0.0
    for _ in range(50):
        q = [c + rnd.uniform(-float(SPREAD), float(SPREAD)) for c in STARTS[arm]]
        g, t = prefix(got, q, 5), prefix(truth, q, 5)
        og, zg = [g[i][3] for i in range(3)], [g[i][2] for i in range(3)]
        for s in (0.0, 0.1):
            p = [t[i][3] + s * t[i][2] for i in range(3)]
            v = [p[i] - og[i] for i in range(3)]
            along = sum(v[i] * zg[i] for i in range(3))
            worst = max(worst, math.sqrt(sum((v[i] - along * zg[i]) ** 2 for i in range(3))))
    return worst


def noise_lever(rows, arm):
    """The flange's displacement (m) per radian of independent noise on each
    of the six joints at the arm's start pose: sqrt(sum |dp/dq_i|^2)."""
    q = STARTS[arm]
    p0 = flange(rows, q)
    total = 0.0
    for i in range(6):
        moved = list(q)
        moved[i] += 1e-6
        p = flange(rows, moved)
        total += sum(((p[k][3] - p0[k][3]) / 1e-6) ** 2 for k in range(3))
    return math.sqrt(total)


# The applied chain's worst flange difference to the truth in the measured
# region may be this many times the displacement that the rig's noise gives
# one reading (noise_lever times the noise), plus FIT_FLOOR for the fit's own
# precision on noise-free joints (about 1e-11 m is reached, also on a loaded
# machine). Over some forty runs with 8 or 12 poses, alone and beside a
# loaded test suite, the difference stayed below twelve times that
# displacement (typically three to five times); the noise draws each sample
# gets depend on the timing of the packages, so the bound keeps a margin of
# more than three over the largest seen.
NOISE_FACTOR = 40.0
FIT_FLOOR = 1e-6


# A calibration corrects an arm's geometry by millimetres: every a, d and
# alpha sent stays this near the nominal one (metres, radians). Its joint
# offsets (theta) may be of any size a controller takes: two turns.
NEAR_LENGTH = 0.010
NEAR_ANGLE = 0.01
CONTROLLER_ANGLE = 4 * math.pi


def departure_from_nominal(got, nominal):
    """The largest length and alpha difference of the sent DH values from
    the nominal ones (alpha compared on the circle), and the largest theta."""
    lengths = angles = thetas = 0.0
    for g, n in zip(got, nominal):
        angles = max(angles, abs((g[3] - n[3] + math.pi) % (2 * math.pi) - math.pi))
        thetas = max(thetas, abs(g[0]))
        for k in (1, 2):
            lengths = max(lengths, abs(g[k] - n[k]))
    return lengths, angles, thetas


def control(path, line):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(60)
    s.connect(path)
    s.sendall((line + "\n").encode())
    data = b""
    while not data.endswith(b"ok\n") and not data.endswith(b"error\n"):
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    s.close()
    return data.decode(errors="replace")


def wait_for(pred, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.05)
    return pred()


def main(argv):
    sim_bin, server_bin, frontend_bin, script, mode = argv[1:6]
    words = argv[6:]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    work = tempfile.mkdtemp(prefix="dual-e2e.")
    conf = os.path.join(work, "conf")
    os.makedirs(conf)
    ctl = os.path.join(work, "sim.ctl")
    env = dict(os.environ, VKCONTROL_CONFDIR=conf, VKCONTROL_VARDIR=work, HOME=work)
    procs = []
    failed = False
    try:
        sim = subprocess.Popen([sim_bin, "--rate", "100", "--time-scale", os.environ.get("E2E_TIME_SCALE", "0.1"),
                                "--control", ctl, "--trajectories", conf, os.environ.get("E2E_POSES", "12"),
                                "--spread", SPREAD,
                                "--offsets", OFFSETS, "7", "--noise", NOISE, "3", "--perturb", PERTURB, "11",
                                "127.0.0.1", "127.0.0.2"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "sim.err"), "wb"))
        procs.append(sim)
        if not wait_for(lambda: os.path.exists(ctl), 60):
            print("FAIL controller-sim did not start")
            failed = True
            return 1
        server = subprocess.Popen([server_bin] + words, env=env, stdin=subprocess.DEVNULL,
                                  stdout=open(os.path.join(work, "server.out"), "wb"), stderr=subprocess.STDOUT)
        procs.append(server)
        with open(script) as f:
            poses = int(os.environ.get("E2E_POSES", "12"))
            steps = f.read().replace("@CTL@", ctl).replace("@LAST@", str(poses - 1)).replace("@MODE@", MODE)
            steps = steps.replace("@DONE@", "0x1104" if MODE == "1" else "0x1102")
        # The front end writes to a file, so that its steps are there also
        # when the run is stopped from outside (a time-out).
        with open(os.path.join(work, "frontend.out"), "wb") as fe_out:
            fe = subprocess.run([frontend_bin], input=steps.encode(), stdout=fe_out, stderr=subprocess.STDOUT,
                                env=env, timeout=280)
        if fe.returncode != 0:
            print("FAIL front end (exit %d)" % fe.returncode)
            failed = True
            return 1
        failures = []
        sent = []
        if mode == "stopped":
            with open(os.path.join(work, "frontend.out"), errors="replace") as f:
                said = f.read()
            told = "title=Calibration not applied text=The last calculation was stopped before it ended"
            if told not in said:
                failures.append("the front end was not told that the calculation was stopped")
            else:
                print("the front end was told: " + said[said.index(told):].splitlines()[0][6:])
        if mode == "rejected":
            with open(os.path.join(work, "frontend.out"), errors="replace") as f:
                said = f.read()
            if "title=Calculation failed text=" not in said:
                failures.append("the front end was not told why the calculation failed")
            else:
                print("the front end was told: " + said[said.index("title=Calculation failed text="):].split(
                    "The result is not applied.")[0].replace("\n", " ")[30:])
        for arm in (0, 1):
            transcript = control(ctl, "transcript %d" % arm)
            dh_lines = int(control(ctl, "dh-set-lines %d" % arm).split()[0])
            dh_saves = int(control(ctl, "dh-saves %d" % arm).split()[0])
            unknown = control(ctl, "unknown %d" % arm)
            if unknown.strip() != "--end--\nok":
                failures.append("unknown texts on arm %d: %s" % (arm, unknown))
            if mode in ("rejected", "stopped"):
                if dh_lines != 0 or dh_saves != 0:
                    failures.append("arm %d: %d dh set lines, %d dh save after a %s fit" % (
                        arm, dh_lines, dh_saves, "failed" if mode == "rejected" else "stopped"))
                before = pose_difference(chain(control(ctl, "nominal")), chain(control(ctl, "truth %d" % arm)), arm)
                print("arm %d: the nominal chain is %.3g m from the rig's truth; nothing applied" % (arm, before))
            elif mode in ("real", "offsets-only"):
                got = chain(control(ctl, "dh %d" % arm))
                truth = chain(control(ctl, "truth %d" % arm))
                nominal = chain(control(ctl, "nominal"))
                applied = pose_difference(got, truth, arm)
                before = pose_difference(nominal, truth, arm)
                axis = axis_difference(got, truth, arm)
                bound = FIT_FLOOR + NOISE_FACTOR * float(NOISE) * noise_lever(nominal, arm)
                print("arm %d: flange difference to the rig's truth %.3g m, last axis %.3g m, bound %.3g m "
                      "(nominal chain: %.3g m)" % (arm, applied, axis, bound, before))
                # The full chains (mode 1) are judged up to the last joint
                # axis, all the loop determines; joint offsets alone (mode 0,
                # the rig's geometry its own) at the flange.
                judged = axis if MODE == "1" else applied
                if mode == "offsets-only":
                    if not applied < before:
                        failures.append("arm %d: applied chain %.3g m from the truth, the nominal %.3g m" %
                                        (arm, applied, before))
                elif not judged < bound:
                    failures.append("arm %d: applied chain %.3g m from the truth, bound %.3g m" % (arm, judged, bound))
                lengths, angles, thetas = departure_from_nominal(got, nominal)
                offsets = max(abs(r[0]) for r in truth)
                print("arm %d: sent DH values within %.3g m and %.3g rad (alpha) of the nominal ones, joint offsets up "
                      "to %.3g rad (the rig's up to %.3g rad)" % (arm, lengths, angles, thetas, offsets))
                if not (lengths <= NEAR_LENGTH and angles <= NEAR_ANGLE and thetas <= CONTROLLER_ANGLE):
                    failures.append("arm %d: sent DH values %.3g m and %.3g rad from the nominal ones, theta up to "
                                    "%.3g rad (limits %g m, %g rad, %g rad): %r" % (
                                        arm, lengths, angles, thetas, NEAR_LENGTH, NEAR_ANGLE, CONTROLLER_ANGLE, got))
                sent.append(got)
                if dh_lines != 32 or dh_saves != 1:
                    failures.append("arm %d: %d dh set lines, %d dh save" % (arm, dh_lines, dh_saves))
                if "modbus_set_output_register" not in transcript:
                    failures.append("arm %d: no Modbus line in the synchronised moves" % arm)
            else:
                if dh_lines != 0 or dh_saves != 0:
                    failures.append("arm %d: %d dh set lines, %d dh save in simulation" % (arm, dh_lines, dh_saves))
                # The signal helpers are defined but never called.
                if "modbus_set_output_register" in transcript or "modbus_get_signal_status" in transcript or \
                        "\taddModbusSignals()\n" in transcript:
                    failures.append("arm %d: a Modbus line in simulation" % arm)
        if mode in ("real", "offsets-only"):
            for name in ("chainMeasurement%s.dat" % MODE, "chainMeasurement.dat"):
                if not os.path.exists(os.path.join(conf, name)):
                    failures.append("no record " + name)
        # E2E_MOVEJ="VKCONTROL SAMPLE_CONFIG": each arm's sent values given
        # to the controller, and a joint move run with them to its end (the
        # stand-in's ports first freed).
        if os.environ.get("E2E_MOVEJ") and len(sent) == 2:
            for p in reversed(procs):
                if p.poll() is None:
                    p.kill()
                    p.wait()
            sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                            "calibserver", "tests"))
            from dh_movej import movej_with_dh
            vkcontrol, sample = os.environ["E2E_MOVEJ"].split()
            for arm, rows in enumerate(sent):
                failures += ["arm %d in VkControl: %s" % (arm, p) for p in movej_with_dh(vkcontrol, sample, rows)]
        if failures:
            print("FAIL " + "; ".join(failures))
            failed = True
            return 1
        print("PASS")
        return 0
    except BaseException:
        failed = True
        raise
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.kill()
                p.wait()
        if failed:
            # What the back end and the controller stand-in said, for the
            # failed run; the folder is kept as well.
            for name, size in (("frontend.out", 12000), ("calibration.log", 6000), ("server.out", 8000),
                               ("sim.err", 4000)):
                try:
                    with open(os.path.join(work, name), errors="replace") as f:
                        print("--- end of %s ---\n%s" % (name, f.read()[-size:]))
                except OSError:
                    pass
        if failed or os.environ.get("E2E_KEEP"):
            print("kept", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
