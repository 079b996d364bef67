#!/usr/bin/env python3
"""Plate calibrations judged before they are applied, as whole programs:
calibserver; controller-sim on 127.0.0.1, the plate protocol's controller,
which counts every "dh set" line it receives; the plate probe's touches
(plate-touches, noise-free) sent by a Python front end; then `VkControl -r`
given the DH values the controller received, as "dh set value" lines.

    plate_end_to_end.py CALIBSERVER CONTROLLER_SIM PLATE_TOUCHES VKCONTROL SAMPLE_CONFIG [SCENARIO...]

- refused: a touch whose joint 1 reads a radian off, then a plate point 5 m
  away, each on the connection of the one before: refused with code 5, and
  the apply after it sends no "dh set" line; the next clean request on the
  same connection fits the touches to 1e-9 m or better and is applied, and
  `VkControl -r` given those values reports them.
- tilt: the probe's true arm with an in-plane tilt of 3e-4 and of 9e-4 rad
  between the shoulder and the elbow axes, the tilt selected. Either the
  largest error the back end reports for the DH values it sends equals,
  within 1e-6 m, the largest tool-point error `VkControl -r` gives with the
  values sent against the probe's true points, or the request is refused
  with code 5 and the apply sends nothing.
- failed: each failed request (no measurements, not enough, codes 6, 7 and
  8), on a fresh connection and after an applied calibration, followed by
  an apply: no "dh set" line reaches the controller.
- noise: 121 touches with joint noise of 3e-5, 6e-5, 1.2e-4 and 2.4e-4 rad
  (0.025-0.2 mm rms at the tool), and 2.4e-4 rad with ten seeds, each on a
  connection of its own, five parameters selected: every fit applied, no
  touch named; `VkControl -r` given each applied chain puts the tool nearer
  the probe's true points than the factory chain does, and, with the mean
  over each plate taken off (what the fitted plate poses absorb), within
  0.1 mm of them at 0.025-0.1 mm noise and 0.25 mm at 0.2 mm (the figures
  printed).
- named: one touch 0.3 mm off its plate, or with joint 1 a radian off, among
  touches of 0.05 mm noise: refused with code 5 after the two result replies,
  the refusal names that touch and no other, and the apply sends nothing.
- in-a-row: seven requests on one connection (clean, clean on other poses,
  good, a touch off its plate, noisy at 0.2 mm, dependent, good), each also
  on a fresh connection: the same code, and where applied the same values
  within 1e-6 m or rad.

Beside `VkControl -r` as the controller (the sample configuration with the
probe's nominal arm; every new client of its secondary port gets the
configuration data again, whose DH values are the chain it holds,
calibration included), the controller running and healthy at the end:
- vk-reapply: a fit applied again after another connection's apply and
  after a DH value set on the controller: confirmed, the controller holds
  the fit's values.
- vk-dependent: the last joint's link offset alone (which the plates take
  up, the flange axis being pressed against each plate's normal): code 7 on
  a fresh connection and after an applied fit, and the apply sends nothing.
- vk-noise: 121 touches with joint noise of 3e-5, 6e-5, 1.2e-4 and 2.4e-4
  rad, each on a connection of its own: every fit applied, no touch named.
- vk-in-a-row: five requests on one connection (good, a touch 0.3 mm off
  its plate, noisy at 0.2 mm, dependent, good), each followed by the same
  request on a fresh connection (which starts from the chain the controller
  holds): the same code, and where applied the same values within 1e-6.
- vk-form: a fit applied; the controller's values, read from its state
  stream, each within the bounds a calibration stays in of the values it
  had (a and d 10 mm, alpha 0.01 rad, theta 0.05 rad: no a of the other
  sign, no alpha or theta moved by pi); then the noise-free request gives
  the uncalibrated controller's code on the same connection and a fresh one;
  a[1] set 14 mm off in two 7 mm steps: the re-apply is refused, its text
  says how far the controller's DH values moved (14 mm from the chain the
  noise-free fit after the apply was made on).
- vk-after-apply: a fit applied, then, with no other client joining the
  controller in between, a request of noisier touches on other poses on
  the same connection and (the controller's chain put back) on a fresh
  one: the same code, the values within 1e-6.
- vk-open-set: DH values set over a user's connection that stays open
  (the controller sends no new configuration data for them): a re-apply
  after a[1] moved 14 mm is refused with its distance and sends nothing,
  and after a small change a request gives on the used connection what it
  gives on a fresh one.
- vk-stale-apply: the controller's process stopped (SIGSTOP) after a fit:
  the apply says it was not applied, a refused fit and a refused apply
  follow; once the controller runs again it holds the values it had, and
  the back end's log says what of the apply it dropped.
- vk-race-set: a DH value set over a user's open connection, then 0-60 ms
  later a request on the used connection and on a fresh one, 16 times:
  the same code and the listed values within 1e-6.

Runs in a network namespace of its own (run_in_netns.sh): calibserver's
port, the controller's and `VkControl`'s are fixed. controller-sim and
`VkControl` both serve 127.0.0.1:30002, so the controller runs once the
back end's part is done. Prints one line per scenario and "N passed, N
failed".
"""
import math
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "vkcontrol", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "platform", "calib_frontend", "tests"))
from frontend_faults_test import (DV, I, IV, S, Backend, FrontEnd, Process, check, run_scenarios,  # noqa: E402
                                  selections, wait_for)
from dh_movej import UNHEALTHY, ArmState  # noqa: E402
from controller_process import PRIMARY, SECONDARY, Controller, connect  # noqa: E402
from held_program_end_to_end import Messages  # noqa: E402
from dual_robot_e2e import control  # noqa: E402

CHECKSUMS = [11, 12, 13, 14, 15, 16]
# The parameters the probe's true arm deviates in (its own deviations).
DEVIATED = [[], ["theta", "a"], ["a"], ["theta"]]
TILTED = [[], ["theta", "a", "pitch"], ["a"], ["theta"]]
# The deviated parameters and the elbow's offset besides.
FIVE = [[], ["theta", "a"], ["theta", "a"], ["theta"]]
LARGEST = "Largest position error with the DH values sent: "


class Touches:
    """The probe's tool point and touches, from plate-touches."""

    def __init__(self, binary, *args, per_plate=30):
        out = subprocess.run([binary, "--per-plate", str(per_plate)] + list(args), check=True, capture_output=True,
                             text=True).stdout
        self.rows = []
        for line in out.splitlines():
            words = line.split()
            if words[0] == "tcp":
                self.tcp = [float(v) for v in words[1:4]]
            else:
                values = [float(v) for v in words[3:]]
                self.rows.append({"plate": int(words[1]), "id": int(words[2]), "q": values[0:6],
                                  "relative": values[6:9], "world": values[9:12]})
        check(len(self.rows) >= 45, "the probe reached %d touches" % len(self.rows))

    def request(self, selection, rows=None):
        body = I(0x211) + selections(selection)
        rows = self.rows if rows is None else rows
        body += I(len(rows))
        for t in rows:
            body += S("node") + I(t["plate"]) + DV(t["q"]) + DV(t["relative"]) + DV(self.tcp) + I(t["id"])
        return body

    def tool_positions(self, selection, rows):
        """The touches as tool-position measurements (0x201): the measured
        point as the tool position, the tool on the flange as the target."""
        body = I(0x201) + selections(selection) + I(len(rows))
        for t in rows:
            body += (S("vector") + DV(t["q"]) + DV(t["world"]) + DV([0.0] * 3) + DV(self.tcp) + DV([0.0] * 3) +
                     DV(t["q"]) + I(t["id"]))
        return body


def calibrate(f, body, replies_out=None):
    """Sends a calibration; (code, texts, whether the fit ran)."""
    f.send(body)
    replies = f.plate_until_status()
    if replies_out is not None:
        replies_out[:] = replies
    texts = [v for k, v in replies if k == 0x200]
    fitted = "#" in texts
    if not fitted:
        # A refusal of the check ends with its own text after the code.
        check(f.plate_reply() == (0x200, "Failed precalibration check\n"), "the check's closing text")
    return replies[-1][1], texts, fitted


def largest_reported(texts):
    check(LARGEST in texts, "no largest error reported: %r" % texts[-12:])
    return float(texts[texts.index(LARGEST) + 1])


def apply(f):
    """The apply; the texts it answered with."""
    f.send(I(0x203) + IV(CHECKSUMS))
    texts = []
    while not any(k in "".join(texts) for k in ("applied to the controller", "Can not apply")):
        kind, value = f.plate_reply()
        check(kind == 0x200, "apply reply %#x" % kind)
        texts.append(value)
    return "".join(texts)


class Rig:
    """controller-sim on 127.0.0.1 and calibserver beside it, one front end."""

    def __init__(self, args, folder):
        self.ctl = os.path.join(folder, "sim.ctl")
        self.sim = Process([args.controller_sim, "--rate", "50", "--control", self.ctl, "127.0.0.1"], folder,
                           "controller-sim")
        check(wait_for(lambda: "listening" in self.sim.output(), 30), "controller-sim listening")
        self.backend = Backend(args.calibserver, folder)
        self.front = None

    def connect(self):
        """A new front-end connection (and with it a new plate protocol and
        controller connection), once its controller connection has read the
        configuration."""
        if self.front is not None:
            self.front.sock.close()
        seen = self.backend.log().count("received configuration information id:")
        self.front = FrontEnd(timeout=120)
        check(wait_for(lambda: self.backend.log().count("received configuration information id:") > seen, 30),
              "the back end read the controller's configuration")
        return self.front

    def control(self, line):
        return control(self.ctl, line)

    def dh_lines(self):
        return int(self.control("dh-set-lines 0").split()[0])

    def dh(self):
        """The controller's DH values: (theta, a, d, alpha) per joint."""
        rows = [l.split() for l in self.control("dh 0").splitlines() if l and l not in ("ok", "error")]
        return [[float(v) for v in r] for r in rows]

    def end(self):
        self.backend.end()
        self.sim.end()


def applied_values(rig, f, what):
    """An apply of the fit on the connection: confirmed, 31 lines more (on
    controller-sim, which counts them); the controller's values after it."""
    before = rig.dh_lines()
    said = apply(f)
    check("\nCalibration applied to the controller\n" in said, "%s: the apply was not confirmed: %r" % (what, said))
    if before is not None:
        check(rig.dh_lines() == before + 31, "%s: %d dh set lines" % (what, rig.dh_lines() - before))
    return rig.dh()


def refused_apply(rig, f, what):
    """An apply refused: nothing reaches the controller (no "dh set" line
    on controller-sim, the same values on VkControl)."""
    before = rig.dh_lines()
    values = rig.dh() if before is None else None
    said = apply(f)
    check(said.startswith("Can not apply the calibration: "), "%s: the apply said %r" % (what, said))
    if before is not None:
        check(rig.dh_lines() == before, "%s: %d dh set lines reached the controller" % (what, rig.dh_lines() - before))
    else:
        check(rig.dh() == values, "%s: the controller's values changed" % what)
    return said


class ArmWatch(threading.Thread):
    """The robot state of one primary-port connection, read in a thread:
    the latest kinematics values (theta, a, d, alpha per joint) and robot
    mode."""

    def __init__(self):
        super().__init__(daemon=True)
        sock = connect(PRIMARY, 60)
        check(sock is not None, "VkControl's primary port never opened")
        sock.settimeout(None)
        self.state = ArmState(sock)
        self.lock = threading.Lock()
        self.rows = self.mode = None
        self.packages = 0
        self.start()

    def run(self):
        try:
            while True:
                self.state.next()
                with self.lock:
                    k = self.state.kinematics
                    if k is not None:
                        self.rows = [[k[f][j] for f in range(4)] for j in range(6)]
                    self.mode = self.state.mode
                    self.packages += 1
        except (EOFError, OSError):
            pass

    def current(self):
        with self.lock:
            return self.rows, self.mode

    def caught_up(self):
        """Once the reader has read a good many states after this call (the
        controller sends one every few milliseconds and the thread reads
        them as they come), what it holds is what the controller had when
        the call was made."""
        with self.lock:
            start = self.packages
        check(wait_for(lambda: self.packages >= start + 25, 20), "VkControl's state stream stopped")


# The nominal chain of the probe's arm, as the controller's [DH] lines.
PROBE_ARM = {"a": "[0, -0.425, -0.39225, 0, 0, 0]", "d": "[0.089159, 0, 0, 0.10915, 0.09465, 0.0823]"}


class VkRig:
    """`VkControl -r` as the plate protocol's controller on 127.0.0.1 and
    calibserver beside it, one front end, as a user runs them."""

    def __init__(self, args, folder):
        # The sample configuration with the probe's nominal arm, as a user of
        # the probe sets the controller up.
        sample = os.path.join(folder, "sample")
        shutil.copytree(args.sample, sample)
        path = os.path.join(sample, "vkcontrol.conf")
        with open(path) as f:
            lines = f.read().splitlines()
        for i, line in enumerate(lines):
            key = line.split("=")[0].strip()
            if key in PROBE_ARM:
                lines[i] = "%s = %s" % (key, PROBE_ARM[key])
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.vk = Controller(args.vkcontrol, sample, "plate_e2e_vkrig_")
        self.watch = ArmWatch()
        check(wait_for(lambda: self.watch.current()[1] == 7 and self.watch.current()[0] is not None, 60),
              "VkControl's arm never ran")
        self.backend = Backend(args.calibserver, folder)
        self.front = None
        self.secondary = None

    connect = Rig.connect

    def dh(self):
        self.watch.caught_up()
        return self.watch.current()[0]

    def dh_lines(self):
        return None

    def set_values(self, lines):
        """"dh set" lines from a client of the secondary port of its own."""
        if self.secondary is None:
            self.secondary = connect(SECONDARY, 30)
        self.secondary.sendall(("\n".join(lines) + "\n").encode())

    def end(self):
        """Ends both; the controller ends healthy: running, no fault or
        protective stop in its log, a clean exit."""
        rows, mode = self.watch.current()
        self.backend.end()
        if self.secondary is not None:
            self.secondary.close()
        status = self.vk.stop()
        log = self.vk.log()
        bad = [l for l in log.splitlines() if UNHEALTHY.search(l)]
        self.vk.remove()
        check(mode == 7, "VkControl's robot mode %r at the end" % mode)
        check(not bad, "VkControl's log: %r" % bad[:3])
        check(status == 0, "VkControl exited with %r" % status)


# ---- VkControl with the values sent ------------------------------------------------------


class VkControl:
    """One `VkControl -r`, its arm running, taking DH values and programs."""

    def __init__(self, args):
        self.controller = Controller(args.vkcontrol, args.sample, "plate_e2e_vk_")
        primary = connect(PRIMARY, 60)
        check(primary is not None, "VkControl's primary port never opened")
        self.state = ArmState(primary)
        check(self.state.wait(lambda: self.state.mode == 7, 60), "VkControl's arm never ran")
        self.secondary = connect(SECONDARY, 30)
        self.messages = Messages(PRIMARY)

    def take(self, rows):
        """The values as "dh set value" lines; True once reported back."""
        lines = []
        for i, (theta, a, d, alpha) in enumerate(rows):
            lines += ["dh set value %d %r" % (4 * i + 3, theta), "dh set value %d %r" % (4 * i + 2, alpha),
                      "dh set value %d %r" % (4 * i + 1, a), "dh set value %d %r" % (4 * i, d)]
        self.secondary.sendall(("\n".join(lines) + "\n").encode())
        wanted = [[r[k] for r in rows] for k in range(4)]

        def carried():
            got = self.state.kinematics
            return got is not None and all(abs(g - w) < 1e-12 for gs, ws in zip(got, wanted) for g, w in zip(gs, ws))
        return self.state.wait(carried, 20)

    def largest_tool_error(self, touches):
        """The largest distance of the tool point get_forward_kin gives at a
        touch's joints from the probe's true point, as the controller
        computes it."""
        start = self.messages.count()
        tcp = "p[%r, %r, %r, 0, 0, 0]" % tuple(touches.tcp)
        body = ["def plate_tool_error():", "  largest = 0"]
        for t in touches.rows:
            body += ["  p = get_forward_kin([%s], %s)" % (", ".join(repr(v) for v in t["q"]), tcp),
                     "  e = sqrt(pow(p[0] - %r, 2) + pow(p[1] - %r, 2) + pow(p[2] - %r, 2))" % tuple(t["world"]),
                     "  if e > largest:", "    largest = e", "  end"]
        body += ["  textmsg(\"tool error \", largest * 1000000)", "end", ""]
        self.secondary.sendall("\n".join(body).encode())
        text = self.messages.wait_text(b"tool error ", 30, start)
        check(text is not None, "the program gave no tool error: %s" % self.controller.log()[-2000:])
        said = [m for m in self.messages.texts(start) if m.startswith(b"tool error ")][0]
        return float(said[len(b"tool error "):].decode()) / 1e6

    def largest_plate_error(self, touches):
        """The largest distance, as the controller computes it, of the tool
        point at a touch's joints from the probe's true point once the mean
        of those distances over the touch's plate is taken off: the part of
        the chain's error that a plate's own pose cannot take up. The plates
        lie at about the same height and reach, so a shift of the shoulder
        offset against the wrist's moves every touch by nearly the same
        height, which the fitted plate heights absorb; noise on the joints
        then leaves that shift undetermined and it is no measure of the fit."""
        start = self.messages.count()
        tcp = "p[%r, %r, %r, 0, 0, 0]" % tuple(touches.tcp)
        plates = sorted({t["plate"] for t in touches.rows})
        body = ["def plate_relative_error():", "  largest = 0"]
        for k in plates:
            body += ["  sx%d = 0" % k, "  sy%d = 0" % k, "  sz%d = 0" % k]
        for t in touches.rows:
            k = t["plate"]
            body += ["  p = get_forward_kin([%s], %s)" % (", ".join(repr(v) for v in t["q"]), tcp),
                     "  sx%d = sx%d + p[0] - %r" % (k, k, t["world"][0]),
                     "  sy%d = sy%d + p[1] - %r" % (k, k, t["world"][1]),
                     "  sz%d = sz%d + p[2] - %r" % (k, k, t["world"][2])]
        for k in plates:
            n = sum(1 for t in touches.rows if t["plate"] == k)
            body += ["  sx%d = sx%d / %d" % (k, k, n), "  sy%d = sy%d / %d" % (k, k, n), "  sz%d = sz%d / %d" % (k, k, n)]
        for t in touches.rows:
            k = t["plate"]
            body += ["  p = get_forward_kin([%s], %s)" % (", ".join(repr(v) for v in t["q"]), tcp),
                     "  e = sqrt(pow(p[0] - %r - sx%d, 2) + pow(p[1] - %r - sy%d, 2) + pow(p[2] - %r - sz%d, 2))" % (
                         t["world"][0], k, t["world"][1], k, t["world"][2], k),
                     "  if e > largest:", "    largest = e", "  end"]
        body += ["  textmsg(\"plate error \", largest * 1000000)", "end", ""]
        self.secondary.sendall("\n".join(body).encode())
        text = self.messages.wait_text(b"plate error ", 30, start)
        check(text is not None, "the program gave no plate error: %s" % self.controller.log()[-2000:])
        said = [m for m in self.messages.texts(start) if m.startswith(b"plate error ")][0]
        return float(said[len(b"plate error "):].decode()) / 1e6

    def end(self):
        for s in (self.secondary,):
            s.close()
        status = self.controller.stop()
        log = self.controller.log()
        self.controller.remove()
        return status, log


# ---- the scenarios -------------------------------------------------------------------------


def scenario_refused(args, folder):
    touches = Touches(args.plate_touches)
    rig = Rig(args, folder)
    try:
        f = rig.connect()
        wrong = [dict(t) for t in touches.rows]
        wrong[7] = dict(wrong[7], q=[v + (1.0 if i == 1 else 0.0) for i, v in enumerate(wrong[7]["q"])])
        far = [dict(t) for t in touches.rows]
        far[7] = dict(far[7], relative=[5.0, 0.0, 0.0])
        for name, rows in (("a touch a radian off", wrong), ("a plate point 5 m away", far)):
            code, texts, fitted = calibrate(f, touches.request(DEVIATED, rows))
            check(fitted and code == 5, "%s: code %r" % (name, code))
            check("The calibration is refused; nothing of it is applied\n" in texts, "%s: %r" % (name, texts[-6:]))
            print("  %s: refused, the DH values sent would miss by %.3g m" % (name, largest_reported(texts)))
            refused_apply(rig, f, name)
        code, texts, _ = calibrate(f, touches.request(DEVIATED))
        check(code in (4098, 4099), "the clean request: code %r: %r" % (code, texts[-6:]))
        largest = largest_reported(texts)
        print("  the clean request after them: code %d, largest error %.3g m" % (code, largest))
        check(largest <= 1e-9, "the clean request fits to %.3g m" % largest)
        rows = applied_values(rig, f, "the clean request")
    finally:
        rig.end()
    vk = VkControl(args)
    try:
        check(vk.take(rows), "VkControl does not report the values applied: %r" % vk.state.kinematics)
        print("  VkControl -r reports the values applied")
    finally:
        status, log = vk.end()
    check(status == 0, "VkControl exited with %r" % status)


def scenario_tilt(args, folder):
    cases = []
    rig = Rig(args, folder)
    try:
        for tilt in (3e-4, 9e-4):
            # A connection of its own: the fit starts from the factory values.
            f = rig.connect()
            touches = Touches(args.plate_touches, "--deviation", "1", "pitch", repr(tilt))
            code, texts, fitted = calibrate(f, touches.request(TILTED))
            check(fitted, "tilt %g: no fit: %r" % (tilt, texts[-6:]))
            reported = largest_reported(texts)
            if code == 5:
                print("  tilt %g: refused, the DH values sent would miss by %.3g m" % (tilt, reported))
                refused_apply(rig, f, "tilt %g" % tilt)
            else:
                check(code in (4098, 4099), "tilt %g: code %r" % (tilt, code))
                cases.append((tilt, touches, reported, applied_values(rig, f, "tilt %g" % tilt)))
        check(cases, "every tilt refused")
    finally:
        rig.end()
    vk = VkControl(args)
    try:
        for tilt, touches, reported, rows in cases:
            check(vk.take(rows), "tilt %g: VkControl does not report the values applied" % tilt)
            measured = vk.largest_tool_error(touches)
            print("  tilt %g: reported %.9g m, VkControl's tool point against the truth %.9g m" % (
                tilt, reported, measured))
            check(abs(reported - measured) <= 1e-6, "tilt %g: %.3g m apart" % (tilt, abs(reported - measured)))
    finally:
        status, log = vk.end()
    check(status == 0, "VkControl exited with %r" % status)


def scenario_failed(args, folder):
    touches = Touches(args.plate_touches)
    rows = touches.rows
    lo = min(t["q"][0] for t in rows)
    hi = max(t["q"][0] for t in rows)
    narrow = [dict(t, q=[lo + (t["q"][0] - lo) * 3.0 / (hi - lo)] + t["q"][1:]) for t in rows]
    # The base height and the height of the one plate every touch is on:
    # the same effect on every measurement.
    one_plate = [dict(rows[i], plate=0, q=[-2.0 + 0.4 * i] + rows[i]["q"][1:]) for i in range(10)]
    eleven = [[], ["theta", "a", "pitch", "yaw"], ["theta", "a", "pitch", "yaw"], ["a", "d", "alpha"]]
    failing = [
        ("no measurements", touches.request(DEVIATED, []), 5, "No measurements received\n"),
        ("not enough", touches.request(eleven, rows[:10]), 5, "Not enough measurements received\n"),
        ("code 6", touches.request(DEVIATED, narrow), 6,
         "Not enough measurements variation on the base joint, need at least 180 deg\n"),
        ("code 7", touches.request([["d"]], one_plate), 7,
         "Need more varying measurements or too many calibration cases are selected\n"),
        # Tool positions, which have no plate for the check to count.
        ("code 8", touches.tool_positions([], rows), 8, "No parameters are selected in the calibration\n"),
    ]
    rig = Rig(args, folder)
    try:
        # On a fresh connection: the model is the factory chain.
        f = rig.connect()
        name, body, wanted, text = failing[0]
        code, texts, _ = calibrate(f, body)
        check(code == wanted and text in texts, "fresh, %s: code %r, %r" % (name, code, texts))
        refused_apply(rig, f, "fresh, " + name)
        # After an applied calibration, each on a connection of its own (a
        # fit starts from the factory values).
        for name, body, wanted, text in failing:
            f = rig.connect()
            code, texts, _ = calibrate(f, touches.request(DEVIATED))
            check(code in (4098, 4099), "the calibration before %s: code %r" % (name, code))
            applied_values(rig, f, "before " + name)
            code, texts, _ = calibrate(f, body)
            check(code == wanted and text in texts, "%s: code %r, %r" % (name, code, texts))
            refused_apply(rig, f, name)
            print("  %s (code %d), then apply: nothing sent" % (name, code))
    finally:
        rig.end()


NAMED = " disagrees with the others"


def named_touches(texts):
    return [t.split()[1] for t in texts if t.startswith("Touch ") and NAMED in t]


def scenario_noise(args, folder):
    truth = Touches(args.plate_touches, per_plate=61)
    check(len(truth.rows) >= 120, "the probe reached %d touches" % len(truth.rows))
    cases = [(n, 7) for n in (3e-5, 6e-5, 1.2e-4)] + [(2.4e-4, seed) for seed in range(7, 17)]
    applied = []
    rig = Rig(args, folder)
    try:
        factory = rig.dh()
        for noise, seed in cases:
            f = rig.connect()
            touches = Touches(args.plate_touches, "--noise", repr(noise), "--seed", str(seed), per_plate=61)
            code, texts, fitted = calibrate(f, touches.request(FIVE))
            what = "noise %g seed %d" % (noise, seed)
            check(fitted and code in (4098, 4099), "%s: code %r: %r" % (what, code, texts[-8:]))
            check(not named_touches(texts), "%s: touches named: %r" % (what, named_touches(texts)))
            applied.append((what, applied_values(rig, f, what)))
    finally:
        rig.end()
    vk = VkControl(args)
    try:
        check(vk.take(factory), "VkControl does not report the factory values")
        nominal = vk.largest_tool_error(truth)
        nominal_plate = vk.largest_plate_error(truth)
        print("  the factory chain: the tool %.3f mm from the probe's true points at most, %.3f mm on its plate" % (
            nominal * 1000, nominal_plate * 1000))
        for (what, rows), (noise, _) in zip(applied, cases):
            check(vk.take(rows), "%s: VkControl does not report the values applied" % what)
            got = vk.largest_tool_error(truth)
            on_plate = vk.largest_plate_error(truth)
            print("  %s: applied, the tool %.3f mm from the true points at most, %.3f mm on its plate" % (
                what, got * 1000, on_plate * 1000))
            check(got < nominal, "%s: %.3g m, the factory chain %.3g m" % (what, got, nominal))
            bound = 1e-4 if noise <= 1.2e-4 else 2.5e-4
            check(on_plate <= bound, "%s: %.3g m on its plate, more than %.3g m" % (what, on_plate, bound))
    finally:
        status, log = vk.end()
    check(status == 0, "VkControl exited with %r" % status)


def scenario_named(args, folder):
    clean = Touches(args.plate_touches, "--noise", "6e-5", per_plate=61)
    off = [dict(t) for t in clean.rows]
    off[17] = dict(off[17], relative=[off[17]["relative"][0], off[17]["relative"][1], off[17]["relative"][2] + 3e-4])
    joint = [dict(t) for t in clean.rows]
    joint[17] = dict(joint[17], q=[v + (1.0 if i == 1 else 0.0) for i, v in enumerate(joint[17]["q"])])
    rig = Rig(args, folder)
    try:
        f = rig.connect()
        for name, rows in (("a touch 0.3 mm off its plate", off), ("a touch with joint 1 a radian off", joint)):
            replies = []
            code, texts, fitted = calibrate(f, clean.request(DEVIATED, rows), replies)
            check(fitted and code == 5, "%s: code %r" % (name, code))
            kinds = [k for k, _ in replies]
            check(kinds[-3:] == [0x209, 0x209, 0x204], "%s: the replies end with %r" % (name, [hex(k) for k in kinds[-3:]]))
            named = named_touches(texts)
            check(named == [str(rows[17]["id"])], "%s: named %r, the wrong touch is %d" % (name, named, rows[17]["id"]))
            said = [t for t in texts if t.startswith("Touch ")][0]
            print("  %s: refused, %s" % (name, said.strip()))
            refused_apply(rig, f, name)
    finally:
        rig.end()


def scenario_in_a_row(args, folder):
    good = Touches(args.plate_touches, "--noise", "3e-5", per_plate=61)
    noisy = Touches(args.plate_touches, "--noise", "2.4e-4", "--seed", "3", per_plate=61)
    again = Touches(args.plate_touches, "--noise", "3e-5", "--seed", "11", per_plate=61)
    off = [dict(t) for t in good.rows]
    off[17] = dict(off[17], relative=[off[17]["relative"][0], off[17]["relative"][1], off[17]["relative"][2] + 3e-4])
    one_plate = [dict(good.rows[i], plate=0, q=[-2.0 + 0.4 * i] + good.rows[i]["q"][1:]) for i in range(10)]
    clean = Touches(args.plate_touches)
    other = Touches(args.plate_touches, per_plate=25)
    requests = [("clean", clean.request(DEVIATED)), ("clean, other poses", other.request(DEVIATED)),
                ("good", good.request(DEVIATED)), ("a touch off its plate", good.request(DEVIATED, off)),
                ("noisy", noisy.request(DEVIATED)), ("dependent", good.request([["d"]], one_plate)),
                ("good again", again.request(DEVIATED))]
    rig = Rig(args, folder)
    try:
        results = []
        f = rig.connect()
        for name, body in requests:
            code, texts, _ = calibrate(f, body)
            rows = applied_values(rig, f, "in a row, " + name) if code in (4098, 4099) else None
            results.append((code, rows))
        for (name, body), (code, rows) in zip(requests, results):
            fresh = rig.connect()
            alone, texts, _ = calibrate(fresh, body)
            check(alone == code, "%s: code %r in a row, %r on a fresh connection" % (name, code, alone))
            if rows is None:
                print("  %s: code %d in a row and on a fresh connection" % (name, code))
                continue
            values = applied_values(rig, fresh, "fresh, " + name)
            apart = max(abs(a - b) for r, s in zip(rows, values) for a, b in zip(r, s))
            print("  %s: code %d in a row and on a fresh connection, values %.3g apart" % (name, code, apart))
            check(apart <= 1e-6, "%s: the values are %.3g apart" % (name, apart))
        check([c for c, _ in results][3] == 5 and [c for c, _ in results][5] == 7, "codes %r" % results)
    finally:
        rig.end()


# ---- beside VkControl ------------------------------------------------------------------------
# `VkControl -r` as the controller: every new client of its secondary port
# (a front end's controller connection, a user's client) gets the
# configuration data again, whose DH values are the calibrated chain the
# controller holds.

# The last joint's link offset alone: the touches press the flange axis
# against each plate's normal, so it moves every touch of a plate along the
# same line, which the plate's own pose takes up.
LAST_D = [[], [], [], [], [], ["d"]]
DEPENDENT = "Need more varying measurements or too many calibration cases are selected\n"


def apart(rows, values):
    """The largest difference of two controllers' values; angles (theta,
    alpha) on the circle, as the controller takes them."""
    def off(k, a, b):
        return abs(math.remainder(a - b, 2 * math.pi)) if k in (0, 3) else abs(a - b)
    return max(off(k, a, b) for r, s in zip(rows, values) for k, (a, b) in enumerate(zip(r, s)))


def scenario_vk_dependent(args, folder):
    good = Touches(args.plate_touches, "--noise", "3e-5", per_plate=61)
    rig = VkRig(args, folder)
    try:
        f = rig.connect()
        code, texts, _ = calibrate(f, good.request(LAST_D))
        check(code == 7 and DEPENDENT in texts, "fresh: code %r, %r" % (code, texts[-6:]))
        refused_apply(rig, f, "fresh, dependent")
        code, texts, _ = calibrate(f, good.request(DEVIATED))
        check(code in (4098, 4099), "the good request: code %r: %r" % (code, texts[-6:]))
        applied_values(rig, f, "the good request")
        code, texts, _ = calibrate(f, good.request(LAST_D))
        check(code == 7 and DEPENDENT in texts, "after an applied fit: code %r, %r" % (code, texts[-6:]))
        refused_apply(rig, f, "used, dependent")
        print("  the last joint's d alone: code 7 on a fresh connection and after an applied fit")
    finally:
        rig.end()


def scenario_vk_reapply(args, folder):
    good = Touches(args.plate_touches, "--noise", "3e-5", per_plate=61)
    again = Touches(args.plate_touches, "--noise", "3e-5", "--seed", "11", per_plate=61)
    rig = VkRig(args, folder)
    try:
        a = rig.connect()
        code, texts, _ = calibrate(a, good.request(DEVIATED))
        check(code in (4098, 4099), "the first connection's fit: code %r: %r" % (code, texts[-6:]))
        mine = applied_values(rig, a, "the first connection's fit")
        b = FrontEnd(timeout=120)
        code, texts, _ = calibrate(b, again.request(DEVIATED))
        check(code in (4098, 4099), "the second connection's fit: code %r: %r" % (code, texts[-6:]))
        theirs = applied_values(rig, b, "the second connection's fit")
        check(apart(mine, theirs) > 1e-9, "the two fits gave the same values")
        values = applied_values(rig, a, "the first fit again, after another connection's apply")
        check(apart(values, mine) <= 1e-10, "the controller holds values %.3g from the first fit" % apart(values, mine))
        print("  re-applied after another connection's apply (%.3g apart from it)" % apart(mine, theirs))
        # A user's own DH value on the controller: the elbow's d a tenth of a
        # millimetre longer.
        d = values[2][2] + 1e-4
        rig.set_values(["dh set value 8 %r" % d])
        check(wait_for(lambda: rig.dh()[2][2] == d, 20), "the controller did not take the DH value set")
        values = applied_values(rig, a, "the first fit again, after a DH value set on the controller")
        check(apart(values, mine) <= 1e-10, "the controller holds values %.3g from the first fit" % apart(values, mine))
        print("  re-applied after a DH value set on the controller")
        b.sock.close()
    finally:
        rig.end()


def scenario_vk_noise(args, folder):
    rig = VkRig(args, folder)
    try:
        for noise in (3e-5, 6e-5, 1.2e-4, 2.4e-4):
            f = rig.connect()
            touches = Touches(args.plate_touches, "--noise", repr(noise), per_plate=61)
            code, texts, fitted = calibrate(f, touches.request(FIVE))
            what = "noise %g" % noise
            check(fitted and code in (4098, 4099), "%s: code %r: %r" % (what, code, texts[-8:]))
            check(not named_touches(texts), "%s: touches named: %r" % (what, named_touches(texts)))
            applied_values(rig, f, what)
            print("  %s: applied" % what)
    finally:
        rig.end()


def scenario_vk_in_a_row(args, folder):
    good = Touches(args.plate_touches, "--noise", "3e-5", per_plate=61)
    noisy = Touches(args.plate_touches, "--noise", "2.4e-4", "--seed", "3", per_plate=61)
    again = Touches(args.plate_touches, "--noise", "3e-5", "--seed", "11", per_plate=61)
    off = [dict(t) for t in good.rows]
    off[17] = dict(off[17], relative=[off[17]["relative"][0], off[17]["relative"][1], off[17]["relative"][2] + 3e-4])
    requests = [("good", good.request(DEVIATED)), ("a touch 0.3 mm off its plate", good.request(DEVIATED, off)),
                ("noisy at 0.2 mm", noisy.request(DEVIATED)), ("dependent", good.request(LAST_D)),
                ("good again", again.request(DEVIATED))]
    rig = VkRig(args, folder)
    try:
        f = rig.connect()
        codes = []
        # Each request on the one connection, then on a fresh one. Both
        # start from the chain the controller holds, the last fit applied.
        for name, body in requests:
            code, texts, _ = calibrate(f, body)
            codes.append(code)
            rows = applied_values(rig, f, "in a row, " + name) if code in (4098, 4099) else None
            fresh = FrontEnd(timeout=120)
            alone, texts, _ = calibrate(fresh, body)
            check(alone == code, "%s: code %r in a row, %r on a fresh connection" % (name, code, alone))
            if rows is None:
                print("  %s: code %d in a row and on a fresh connection" % (name, code))
            else:
                values = applied_values(rig, fresh, "fresh, " + name)
                print("  %s: code %d in a row and on a fresh connection, values %.3g apart" % (
                    name, code, apart(rows, values)))
                check(apart(rows, values) <= 1e-6, "%s: the values are %.3g apart: %r, %r" % (
                    name, apart(rows, values), rows, values))
            fresh.sock.close()
        check(codes[1] == 5 and codes[3] == 7, "codes %r" % codes)
    finally:
        rig.end()


def set_chain(rig, rows):
    """The controller's chain set to rows (theta, a, d, alpha per joint) as
    "dh set value" lines over the rig's own secondary connection; once the
    controller reports them."""
    lines = []
    for i, (theta, a, d, alpha) in enumerate(rows):
        lines += ["dh set value %d %r" % (4 * i + 3, theta), "dh set value %d %r" % (4 * i + 2, alpha),
                  "dh set value %d %r" % (4 * i + 1, a), "dh set value %d %r" % (4 * i, d)]
    rig.set_values(lines)
    check(wait_for(lambda: apart(rig.dh(), rows) <= 1e-12, 20), "the controller did not take the chain")


def same_and_fresh(rig, f, name, body):
    """The request on the used connection f and then, with the controller's
    chain put back to what it was before it, on a fresh connection (which
    loads the chain the controller holds). Both fits are applied to read
    their values; the codes must agree, and the values within 1e-6."""
    start = rig.dh()
    code, texts, _ = calibrate(f, body)
    check(code in (4098, 4099), "%s, used connection: code %r: %r" % (name, code, texts[-6:]))
    used = applied_values(rig, f, "%s, used connection" % name)
    set_chain(rig, start)
    seen = rig.backend.log().count("received configuration information id:")
    fresh = FrontEnd(timeout=120)
    check(wait_for(lambda: rig.backend.log().count("received configuration information id:") > seen, 30),
          "the back end read the controller's configuration")
    alone, texts, _ = calibrate(fresh, body)
    check(alone == code, "%s: code %r on the used connection, %r on a fresh one" % (name, code, alone))
    values = applied_values(rig, fresh, "%s, fresh connection" % name)
    fresh.sock.close()
    print("  %s: code %d on the used connection and a fresh one, values %.3g apart" % (name, code, apart(used, values)))
    check(apart(used, values) <= 1e-6, "%s: the values are %.3g apart: %r, %r" % (name, apart(used, values), used,
                                                                              values))


def scenario_vk_after_apply(args, folder):
    good = Touches(args.plate_touches, "--noise", "3e-5", per_plate=61)
    noisy = Touches(args.plate_touches, "--noise", "1.2e-4", "--seed", "5", per_plate=25)
    rig = VkRig(args, folder)
    try:
        f = rig.connect()
        code, texts, _ = calibrate(f, good.request(DEVIATED))
        check(code in (4098, 4099), "the good request: code %r: %r" % (code, texts[-6:]))
        applied_values(rig, f, "the good request")
        # No other client joins the controller in between: the used
        # connection's next request starts from the chain its apply left.
        same_and_fresh(rig, f, "noisy at 0.1 mm after the connection's own apply", noisy.request(DEVIATED))
    finally:
        rig.end()


def scenario_vk_open_set(args, folder):
    good = Touches(args.plate_touches, "--noise", "3e-5", per_plate=61)
    noisy = Touches(args.plate_touches, "--noise", "1.2e-4", "--seed", "5", per_plate=25)
    rig = VkRig(args, folder)
    try:
        # A user's console, connected before the back end and left open:
        # its DH values come after its connection was taken in.
        rig.set_values([])
        f = rig.connect()
        code, texts, _ = calibrate(f, good.request(DEVIATED))
        check(code in (4098, 4099), "the good request: code %r: %r" % (code, texts[-6:]))
        fitted = applied_values(rig, f, "the good request")
        # The shoulder's length moved by 14 mm in two 7 mm steps over the
        # open connection: the re-apply is judged against the chain the
        # controller holds now, and refused.
        shoulder = fitted[1][1]
        for step in (1, 2):
            rig.set_values(["dh set value 5 %r" % (shoulder - 0.007 * step)])
            check(wait_for(lambda: rig.dh()[1][1] == shoulder - 0.007 * step, 20), "the controller did not take a[1]")
        values = rig.dh()
        said = apply(f)
        check(rig.dh() == values, "after the chain moved 14 mm over an open connection: the controller's values changed")
        lead = "Can not apply the calibration: the controller's DH values are "
        check(lead in said and "farther than the 10 mm and 0.01 rad a calibration corrects an arm by" in said, said)
        distance = float(said[said.index(lead) + len(lead):].split()[0])
        check(13 <= distance <= 15, "the refusal says the chain moved %g mm" % distance)
        print("  re-apply after a[1] moved 14 mm over an open connection: %r" % said.strip()[:140])
        # The fitted chain back, with the elbow's d a tenth of a millimetre
        # longer: a new fit on the connection starts from that chain, as a
        # fresh connection's does.
        moved = [list(r) for r in fitted]
        moved[2][2] += 1e-4
        set_chain(rig, moved)
        same_and_fresh(rig, f, "noisy at 0.1 mm after DH values set over an open connection", noisy.request(DEVIATED))
    finally:
        rig.end()


# The bounds a calibration stays within from the controller's own values:
# a and d (m), alpha (rad); theta by the controller's two turns either way.
BOUNDS = [4 * math.pi, 0.010, 0.010, 0.01]


def scenario_vk_form(args, folder):
    clean = Touches(args.plate_touches, per_plate=61)
    good = Touches(args.plate_touches, "--noise", "3e-5", per_plate=61)
    rig = VkRig(args, folder)
    try:
        nominal = rig.dh()
        f = rig.connect()
        uncalibrated, texts, _ = calibrate(f, clean.request(FIVE))
        check(uncalibrated in (4098, 4099), "uncalibrated: code %r: %r" % (uncalibrated, texts[-6:]))
        code, texts, _ = calibrate(f, good.request(FIVE))
        check(code in (4098, 4099), "the good request: code %r: %r" % (code, texts[-6:]))
        rows = applied_values(rig, f, "the good request")
        # The controller's chain reads as a small correction of its own: each
        # value in the form the controller had, near it (no a of the other
        # sign, no alpha or theta moved by pi).
        worst = [max(abs(r[k] - n[k]) for r, n in zip(rows, nominal)) for k in range(4)]
        check(all(w <= b for w, b in zip(worst, BOUNDS)) and worst[0] < 0.05,
              "the applied values are %r from the controller's (theta, a, d, alpha): %r" % (worst, rows))
        print("  applied: theta %.3g rad, a and d %.3g mm, alpha %.3g rad from the controller's own values" % (
            worst[0], max(worst[1], worst[2]) * 1000, worst[3]))
        # The same noise-free request after the apply: what it gave the
        # uncalibrated controller, on the same connection and a fresh one.
        again, texts, _ = calibrate(f, clean.request(FIVE))
        check(again == uncalibrated, "after the apply, same connection: code %r: %r" % (again, texts[-6:]))
        fresh = FrontEnd(timeout=120)
        alone, texts, _ = calibrate(fresh, clean.request(FIVE))
        check(alone == uncalibrated, "after the apply, fresh connection: code %r: %r" % (alone, texts[-6:]))
        fresh.sock.close()
        print("  the noise-free request after the apply: code %d on both connections, as before it" % again)
        # A user's DH values move the shoulder's length by 14 mm in two 7 mm
        # steps: more than a calibration corrects, and the apply says so.
        shoulder = rig.dh()[1][1]
        for step in (1, 2):
            # Each step from a client of its own, as a user's console sends it.
            seen = rig.backend.log().count("received configuration information id:")
            user = connect(SECONDARY, 30)
            user.sendall(("dh set value 5 %r\n" % (shoulder - 0.007 * step)).encode())
            check(wait_for(lambda: rig.dh()[1][1] == shoulder - 0.007 * step, 20), "the controller did not take a[1]")
            user.close()
            # The back end has the controller's chain as it is now.
            check(wait_for(lambda: rig.backend.log().count("received configuration information id:") > seen, 20),
                  "the back end did not read the controller's new chain")
        # The apply's request loads the moved chain first (its text comes
        # before the refusal); nothing reaches the controller.
        values = rig.dh()
        said = apply(f)
        check(rig.dh() == values, "after the chain moved 14 mm: the controller's values changed")
        # 14 mm from the chain the fit held was made on: the noise-free
        # request after the apply started from the chain the apply left, as
        # the fresh connection's did.
        check("Can not apply the calibration: the controller's DH values are 14 mm" in said and
              "farther than the 10 mm and 0.01 rad a calibration corrects an arm by" in said, said)
        print("  re-apply after a[1] moved 14 mm: %r" % said.strip()[:140])
    finally:
        rig.end()


def listed_chain(f):
    """The model's DH values as the listing (sub-type 7) shows them after a
    plate calibration: the numbers of its "name = value" lines, in order."""
    f.send(I(0x207))
    texts = []
    while texts.count("\n") < 3:
        kind, value = f.plate_reply()
        check(kind in (0x200, 0x208), "listing reply %#x" % kind)
        # Texts (0x200) say what the request loaded first.
        if kind == 0x208:
            texts.append(value)
    values = []
    for line in texts[0].splitlines():
        if " = " in line:
            values.append(float(line.split(" = ")[1].split()[0]))
    check(len(values) >= 24, "the listing shows %d values: %r" % (len(values), texts[0][:400]))
    return values


def scenario_vk_stale_apply(args, folder):
    good = Touches(args.plate_touches, "--noise", "3e-5", per_plate=61)
    off = [dict(t) for t in good.rows]
    off[17] = dict(off[17], relative=[off[17]["relative"][0], off[17]["relative"][1], off[17]["relative"][2] + 3e-4])
    rig = VkRig(args, folder)
    try:
        f = rig.connect()
        code, texts, _ = calibrate(f, good.request(DEVIATED))
        check(code in (4098, 4099), "the good request: code %r: %r" % (code, texts[-6:]))
        before = rig.dh()
        # The controller stops answering (its process stopped): the apply is
        # given up, and so is what it queued for the controller.
        os.kill(rig.vk.process.pid, signal.SIGSTOP)
        try:
            said = apply(f)
            check("\nCalibration was NOT applied to the controller, try again\n" in said, "apply while stopped: %r" % said)
            code, texts, _ = calibrate(f, good.request(DEVIATED, off))
            check(code == 5, "the touch 0.3 mm off: code %r" % code)
            said = apply(f)
            check(said.startswith("Can not apply the calibration: the last calibration was refused"), said)
        finally:
            os.kill(rig.vk.process.pid, signal.SIGCONT)
        # The controller runs again and the connection's link hears it (a
        # request starts from a package received after it arrived): text
        # still queued on the link would have gone out by then.
        rig.dh()
        listed_chain(f)
        after = rig.dh()
        check(after == before, "the controller's values changed by %.3g after an apply reported as not applied" %
              apart(after, before))
        check("lines of the apply not sent to the controller are dropped" in rig.backend.log(),
              "the back end's log does not say what it dropped")
        print("  an apply given up while the controller was stopped never reaches it")
    finally:
        rig.end()


def scenario_vk_race_set(args, folder):
    touches = Touches(args.plate_touches, "--noise", "1e-5")
    body = touches.request(DEVIATED)
    rig = VkRig(args, folder)
    try:
        # A user's console, connected before the back end and left open.
        rig.set_values([])
        f = rig.connect()
        code, texts, _ = calibrate(f, body)
        check(code in (4098, 4099), "the first request: code %r: %r" % (code, texts[-6:]))
        base = rig.dh()[0][2]
        worst = 0.0
        # The base's d 2 mm longer, then back, over the open connection; the
        # request on the used connection a few milliseconds after each change
        # (the controller reports its chain every 100 ms), then on a fresh
        # connection, which gets the chain the controller holds when it joins.
        for k in range(16):
            d = base + (0.002 if k % 2 == 0 else 0.0)
            rig.set_values(["dh set value 0 %r" % d])
            time.sleep((k * 4 % 64) / 1000.0)
            used, _, _ = calibrate(f, body)
            used_values = listed_chain(f)
            fresh = FrontEnd(timeout=120)
            alone, _, _ = calibrate(fresh, body)
            fresh_values = listed_chain(fresh)
            fresh.sock.close()
            gap = max(abs(a - b) for a, b in zip(used_values, fresh_values))
            worst = max(worst, gap)
            # The listing's six digits: values within 1e-6 print at most
            # 2e-6 apart.
            check(used == alone and gap <= 2e-6, "round %d, %d ms after the change: code %r on the used connection, "
                  "%r on a fresh one, values %.3g apart" % (k, k * 4 % 64, used, alone, gap))
        print("  16 requests 0-60 ms after a DH value set over an open connection: as on a fresh one (%.3g apart)" %
              worst)
    finally:
        rig.end()


SCENARIOS = {"refused": scenario_refused, "tilt": scenario_tilt, "failed": scenario_failed, "noise": scenario_noise,
             "named": scenario_named, "in-a-row": scenario_in_a_row, "vk-dependent": scenario_vk_dependent,
             "vk-reapply": scenario_vk_reapply, "vk-noise": scenario_vk_noise, "vk-in-a-row": scenario_vk_in_a_row,
             "vk-form": scenario_vk_form, "vk-after-apply": scenario_vk_after_apply,
             "vk-open-set": scenario_vk_open_set, "vk-stale-apply": scenario_vk_stale_apply,
             "vk-race-set": scenario_vk_race_set}


class Args:
    pass


def main(argv):
    args = Args()
    (args.calibserver, args.controller_sim, args.plate_touches, args.vkcontrol,
     args.sample) = [os.path.abspath(a) for a in argv[1:6]]
    return run_scenarios(SCENARIOS, args, argv[6:] or list(SCENARIOS), "calib-plate.")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
