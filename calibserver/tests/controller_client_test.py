#!/usr/bin/env python3
"""calibserver's controller client against our own controller, as whole
programs.

    controller_client_test.py VKCONTROL CALIBSERVER SAMPLE_CONFIG_DIR MODE [CONTROLLER_SIM CALIB_FRONTEND]

MODE "client": one `VkControl -r` on 127.0.0.1 and calibserver beside it.
A plate front end on port 29998 asks for the parameter listing: the back
end's controller client has read the controller's configuration (the
factory DH values of its robot type) and its kinematics information from
the controller's stream, without a length complaint about any sub-package.

MODE "dual-apply" (two more arguments: CONTROLLER_SIM CALIB_FRONTEND): a
dual-robot calibration measured and calculated against the rig
(controller-sim on 127.0.0.1 and 127.0.0.2, hidden joint offsets and a
perturbed geometry; calib-frontend plays the operator), its full chains
applied to the rig; then the front end gives two `VkControl -r` as the
hosts, each in a network namespace of its own, reached on 127.0.0.3:30002
and 127.0.0.4:30002 through a relay over a local socket (each controller
binds every address of its namespace, so the two cannot share one), and
asks for the apply again. The calibration keeps its fitted result across
the change of hosts: the 31 "dh set" values go to each controller and are
confirmed by what each reports back in its kinematics sub-package; those
values are the ones the rig received, which find the rig's arm up to its
last joint axis where the nominal chain does not; and each controller runs
a `movej` that turns every joint to its end with them (no fault or
protective stop in its log, the arm at its target and at rest).

MODE "plate-save": one `VkControl -r` and calibserver beside it. A plate
front end calibrates with tool positions of the controller's own chain (an
apply sends only a calibration the connection made), applies it with the
joints' checksums that the controller's kinematics sub-package shows (the
controller confirms the values, checksums and status 1) and then asks to
save it as the default:
the back end sends "dh set status 2", sees status 2 reported back and sends
"dh save". The controller writes "calibration.conf" with status 2, and a
new connection to the controller reads calibration status 2.

Runs in a network namespace of its own (run_in_netns.sh); all addresses are
loopback.
"""
import os
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

# The controller's folders, start and stop of the whole-program tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "vkcontrol", "tests"))
from controller_process import (Framed, connect, folders, joint_positions,  # noqa: E402
                                start_controller as start_vkcontrol, stop, wait_for)

PORT = 29998
PRIMARY, SECONDARY = 30001, 30002


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def I(v):
    return struct.pack(">ii", 4, v)


class FrontEnd(Framed):
    """The back end's value framing: ints, strings, the dual-robot codes."""

    closed = "the back end closed the connection"

    def __init__(self, deadline):
        sock = connect(PORT, deadline - time.monotonic(), timeout=60)
        if sock is None:
            fail("calibserver never accepted a connection")
        super().__init__(sock)
        self.messages = []
        self.lock = threading.Lock()

    def send(self, data):
        self.sock.sendall(data)

    def int_value(self):
        length, value = struct.unpack(">ii", self._read(8))
        if length != 4:
            raise ValueError("int of length %d" % length)
        return value

    def string(self):
        (n,) = struct.unpack(">i", self._read(4))
        return self._read(n).decode(errors="replace")


def packages(sock, deadline):
    """The next robot state package (type 16) of a primary port."""
    buffer = b""
    while time.monotonic() < deadline:
        while len(buffer) < 5 or len(buffer) < struct.unpack(">i", buffer[:4])[0]:
            chunk = sock.recv(65536)
            if not chunk:
                fail("the controller closed its primary port")
            buffer += chunk
        length, kind = struct.unpack(">iB", buffer[:5])
        body, buffer = buffer[5:length], buffer[length:]
        if kind == 16:
            return body
    fail("no robot state package on the primary port")


def start_controller(binary, sample, work, name, netns_wrapper=None):
    conf, env = folders(sample, os.path.join(work, name))
    return start_vkcontrol(binary, conf, env, os.path.join(work, name + ".out"), wrapper=netns_wrapper or ())


def start_server(binary, work, args=()):
    env = dict(os.environ, VKCONTROL_CONFDIR=os.path.join(work, "calib-conf"), VKCONTROL_VARDIR=work,
               HOME=os.path.join(work, "calib-home"))
    os.makedirs(env["VKCONTROL_CONFDIR"], exist_ok=True)
    os.makedirs(env["HOME"])
    return subprocess.Popen([binary] + list(args), stdout=open(os.path.join(work, "server.out"), "w"),
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)


def calibration_log(work):
    try:
        with open(os.path.join(work, "calibration.log"), errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def run_client(vkcontrol, server_bin, sample, work, procs):
    procs.append(start_controller(vkcontrol, sample, work, "vk"))
    primary = connect(PRIMARY, 60) or fail("the controller's primary port never opened")
    primary.settimeout(10)
    q = joint_positions(packages(primary, time.monotonic() + 30))
    procs.append(start_server(server_bin, work))
    front = FrontEnd(time.monotonic() + 30)
    # The listing loads the factory values once the controller's
    # configuration data is there: asked until it is.
    if not wait_for(lambda: "received configuration information id:" in calibration_log(work), 60):
        fail("the back end never read the controller's configuration")
    front.send(I(0x207))
    texts = []
    listing = None
    while listing is None:
        kind = front.int_value()
        if kind == 0x200:
            texts.append(front.string())
        elif kind == 0x208:
            listing = front.string()
        else:
            fail("unexpected reply %#x" % kind)
    loaded = "".join(texts[:5])
    if not loaded.startswith("Factory DH values loaded for robot type "):
        fail("no factory values from the controller: %r" % texts)
    robot_type = texts[1]
    if texts[3] != robot_type or not robot_type.isdigit() or robot_type == "0":
        fail("robot type %r" % texts)
    if not listing.startswith("Robot has "):
        fail("listing %r" % listing[:200])
    log = calibration_log(work)
    for needed in ("received configuration information id:", "received kinematics information id:",
                   " from 127.0.0.1"):
        if needed not in log:
            fail("no %r in the calibration log" % needed)
    for bad in ("parse length", "shorter than its fields", "reaches past the end"):
        if bad in log:
            fail("a sub-package the client did not read exactly (%r)" % bad)
    print("controller robot type %s, joints %s" % (robot_type, " ".join("%.5f" % v for v in q)))
    print("PASS controller client")


class Relay(threading.Thread):
    """Accepts on host:30002 and joins each client to a local socket."""

    def __init__(self, host, path):
        super().__init__(daemon=True)
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((host, SECONDARY))
        self.listener.listen(4)
        self.path = path

    def run(self):
        def upstream():
            u = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            u.connect(self.path)
            return u
        join_each(self.listener, upstream)


def join_each(listener, connect_upstream):
    """Joins each connection the listener accepts to a new upstream one."""
    while True:
        client, _ = listener.accept()
        try:
            upstream = connect_upstream()
        except OSError:
            client.close()
            continue
        for a, b in ((client, upstream), (upstream, client)):
            threading.Thread(target=pipe, args=(a, b), daemon=True).start()


def pipe(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    for s in (a, b):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def end_with_parent(parent):
    """The relay ends with the process that started it (the shell that then
    becomes the controller): a SIGTERM when that process ends, and at once
    when it has ended already."""
    import ctypes
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
    if os.getppid() != parent:
        sys.exit(0)


def inner_relay(path, parent):
    """Inside a controller's own namespace: the local socket at path joined
    to the controller's secondary port."""
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    end_with_parent(parent)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(4)

    def upstream():
        u = socket.create_connection(("127.0.0.1", SECONDARY), timeout=5)
        u.settimeout(None)
        return u
    join_each(listener, upstream)


def end_relays(work):
    """Every inner relay the run started has ended (each ends with its
    controller); one still running is ended here, and counted."""
    left = 0
    for arm in (1, 2):
        try:
            with open(os.path.join(work, "arm%d.sock.pid" % arm)) as f:
                pid = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            continue
        if not wait_for(lambda: not os.path.exists("/proc/%d" % pid) or
                        open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()[0] == "Z", 5):
            left += 1
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    return left


# The calibration of the dual-robot apply: measured and calculated against
# the rig (controller-sim on 127.0.0.1 and 127.0.0.2), its full chains fitted
# on a perturbed geometry and applied to the rig; then the hosts change to
# the two controllers (127.0.0.3, 127.0.0.4), which keeps the calibration,
# and the same result is applied there. Each part ends with the calibration
# idle.
RIG_POSES = 16
FIT_STEPS = """connect 127.0.0.1 29998 60
controller %(ctl)s
question Mount 1 mount
hosts 127.0.0.1 127.0.0.2
wait-code 1 Robot1 30
wait-code 1 Robot2 30
wait-code 0x8001 MainState 30
mark
request 8
wait-code 0x300B MainState 120
wait-then 0x300B 0x8001 MainState 60
mark
request 4 0
wait-code 0x1202 MainState 120
wait-code %(last)d NumberOfMeasurements 30
wait-then 0x1202 0x8001 MainState 60
mark
request 5 1
wait-code 0x1101 MainState 60
wait-code 0x1104 MainState 120
wait-then 0x1104 0x8001 MainState 60
mark
request 7
wait-code 4 Robot1 120
wait-code 4 Robot2 120
wait-then 0x8002 0x8001 MainState 60
hosts 127.0.0.3 127.0.0.4
"""
APPLY_STEPS = """mark
request 7
wait-code 4 Robot1 120
wait-code 4 Robot2 120
wait-then 0x8002 0x8001 MainState 60
"""
CONTROLLERS = (("Robot1", "127.0.0.3"), ("Robot2", "127.0.0.4"))


def run_dual_apply(vkcontrol, server_bin, sample, work, procs, sim_bin, frontend_bin):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform",
                                    "calib_frontend", "tests"))
    from dual_robot_e2e import FIT_FLOOR, axis_difference, chain, control, departure_from_nominal
    from dh_movej import ArmState, movej_checked
    relays = []
    for arm, (_, host) in enumerate(CONTROLLERS, 1):
        path = os.path.join(work, "arm%d.sock" % arm)
        # The controller and the inner relay share a network namespace of
        # their own, with its loopback up.
        script = os.path.join(work, "inner%d.sh" % arm)
        with open(script, "w") as f:
            # The relay's pid is kept, so that the test ends it too.
            f.write("ip link set lo up\npython3 %s --inner-relay %s $$ &\necho $! > %s\nexec \"$@\"\n" % (
                shlex.quote(os.path.abspath(__file__)), shlex.quote(path), shlex.quote(path + ".pid")))
        procs.append(start_controller(vkcontrol, sample, work, "vk%d" % arm,
                                      ["unshare", "--net", "bash", script]))
        if not wait_for(lambda: os.path.exists(path), 60):
            fail("the relay of controller %d did not start" % arm)
        relay = Relay(host, path)
        relay.start()
        relays.append(relay)
    # Each controller answers on its secondary port through its relay.
    for _, host in CONTROLLERS:
        def answers():
            try:
                s = socket.create_connection((host, SECONDARY), timeout=5)
                s.settimeout(5)
                data = s.recv(5)
                s.close()
                return len(data) == 5
            except OSError:
                return False
        if not wait_for(answers, 60):
            fail("no controller answers on %s:%d" % (host, SECONDARY))
    # The rig: hidden joint offsets and a perturbed geometry, noise-free.
    conf = os.path.join(work, "calib-conf")
    os.makedirs(conf)
    ctl = os.path.join(work, "sim.ctl")
    procs.append(subprocess.Popen([sim_bin, "--rate", "100", "--time-scale", "0.1", "--control", ctl,
                                   "--trajectories", conf, str(RIG_POSES), "--spread", "0.35", "--offsets", "0.002",
                                   "7", "--noise", "0", "3", "--perturb", "5e-5", "11", "127.0.0.1", "127.0.0.2"],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=open(os.path.join(work, "sim.err"), "wb")))
    if not wait_for(lambda: os.path.exists(ctl), 60):
        fail("controller-sim did not start")
    procs.append(start_server(server_bin, work, ["tool=1"]))
    front = subprocess.Popen([frontend_bin], stdin=subprocess.PIPE,
                             stdout=open(os.path.join(work, "frontend.out"), "w"), stderr=subprocess.STDOUT)
    procs.append(front)
    front.stdin.write((FIT_STEPS % {"ctl": ctl, "last": RIG_POSES - 1}).encode())
    front.stdin.flush()
    # The apply waits until the back end has read both controllers'
    # configuration and kinematics (two lines that name the host).
    for _, host in CONTROLLERS:
        if not wait_for(lambda: calibration_log(work).count(" from %s\n" % host) >= 2 or front.poll() is not None,
                        240):
            fail("the back end never read the controller on %s" % host)
        if front.poll() is not None:
            fail("the front end ended before the apply (exit %d): %s" % (
                front.returncode, open(os.path.join(work, "frontend.out")).read()[-3000:]))
    # The proxies take an apply only on an arm that runs (robot mode 7):
    # each controller powers its arm up and runs it by itself.
    for name, host in CONTROLLERS:
        stream = socket.create_connection((host, SECONDARY), timeout=30)
        try:
            state = ArmState(stream)
            if not state.wait(lambda: state.mode == 7, 120):
                fail("the arm of %s never ran (robot mode %r)" % (name, state.mode))
        finally:
            stream.close()
    front.stdin.write(APPLY_STEPS.encode())
    front.stdin.close()
    try:
        code = front.wait(300)
    except subprocess.TimeoutExpired:
        code = None
    log = calibration_log(work)
    for name, host in CONTROLLERS:
        refused = "Calibration was NOT applied on %s@%s" % (name, host)
        if refused in log or "Calibration is applied on %s@%s" % (name, host) not in log:
            differing = [l for l in log.splitlines() if l.split(" ")[1:2] == [name] and
                         any(k in l for k in ("theta:", "a:", "d:", "alpha:"))]
            fail("%s did not confirm the applied values (the controller reports other DH values than "
                 "\"dh set value\" set): %s" % (name, differing[-1:]))
    if code != 0:
        fail("the front end's steps failed (exit %r): %s" % (
            code, open(os.path.join(work, "frontend.out")).read()[-3000:]))
    if "nothing applied" in log:
        fail("the apply was refused")
    nominal = chain(control(ctl, "nominal"))
    for arm, (name, host) in enumerate(CONTROLLERS):
        # What the back end sent the rig: the fitted chain, which finds the
        # rig's arm up to its last joint axis (the nominal chain does not).
        fitted = chain(control(ctl, "dh %d" % arm))
        truth = chain(control(ctl, "truth %d" % arm))
        axis, before = axis_difference(fitted, truth, arm), axis_difference(nominal, truth, arm)
        lengths, angles, _ = departure_from_nominal(fitted, nominal)
        print("%s: the fitted chain finds the rig's last axis to %.3g m (nominal chain: %.3g m); it is %.3g m and "
              "%.3g rad from the nominal one" % (name, axis, before, lengths, angles))
        if not axis < FIT_FLOOR or not before > 100 * FIT_FLOOR:
            fail("%s: the chain sent to the rig is %.3g m from its truth (nominal %.3g m): not a fitted result" % (
                name, axis, before))
        # The controller reports the fitted values, and moves with them.
        stream = socket.create_connection((host, SECONDARY), timeout=30)
        secondary = socket.create_connection((host, SECONDARY), timeout=30)
        try:
            state = ArmState(stream)
            wanted = [[r[k] for r in fitted] for k in range(4)]
            if not state.wait(lambda: state.kinematics is not None, 30):
                fail("%s reports no kinematics" % name)
            off = max(abs(g - w) for gs, ws in zip(state.kinematics, wanted) for g, w in zip(gs, ws))
            print("%s on %s reports the fitted values to %.3g" % (name, host, off))
            if not off < 1e-10:
                fail("%s reports DH values %.3g from the fitted ones: %r" % (name, off, state.kinematics))
            out = os.path.join(work, "vk%d.out" % (arm + 1))
            problems = movej_checked(state, secondary, lambda: open(out, errors="replace").read())
            if problems:
                fail("%s with the fitted values: %s" % (name, "; ".join(problems)))
        finally:
            stream.close()
            secondary.close()
    print("PASS dual-robot apply of a fitted calibration on two controllers, a movej run to its end on each")


def kinematics(sock, deadline):
    """(six checksums, calibration status) of the next kinematics sub-package."""
    while time.monotonic() < deadline:
        body = packages(sock, deadline)
        at = 0
        while at + 5 <= len(body):
            length, kind = struct.unpack_from(">iB", body, at)
            if length < 5:
                break
            if kind == 5:
                values = struct.unpack_from(">6I24dI", body, at + 5)
                return list(values[:6]), values[30]
            at += length
    fail("no kinematics sub-package on the primary port")


def plate_texts(front, count_until, seconds):
    """The back end's text replies (0x200) until one holds `count_until`."""
    texts = []
    deadline = time.monotonic() + seconds
    front.sock.settimeout(seconds)
    while time.monotonic() < deadline:
        kind = front.int_value()
        if kind != 0x200:
            fail("unexpected plate reply %#x after %r" % (kind, texts))
        texts.append(front.string())
        if any(c in "".join(texts) for c in count_until):
            return "".join(texts)
    fail("no reply of %r: %r" % (count_until, texts))


def plate_code(front, seconds):
    """The back end's replies to a calibration until its code (0x204): the
    code and the texts (0x200); the per-measurement results (0x209) are
    read past."""
    texts = []
    front.sock.settimeout(seconds)
    while True:
        kind = front.int_value()
        if kind == 0x200:
            texts.append(front.string())
        elif kind == 0x209:
            for _ in range(front.int_value()):
                front.int_value()
            for _ in range(front.int_value()):
                front._read(12)
        elif kind == 0x204:
            return front.int_value(), "".join(texts)
        else:
            fail("unexpected plate reply %#x after %r" % (kind, texts))


def run_plate_save(vkcontrol, server_bin, sample, work, procs):
    conf, env = folders(sample, os.path.join(work, "vk"))
    procs.append(start_vkcontrol(vkcontrol, conf, env, os.path.join(work, "vk.out")))
    primary = connect(PRIMARY, 60) or fail("the controller's primary port never opened")
    primary.settimeout(10)
    # The arm powers up and runs; the joints have reported by then.
    modes = []
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        body = packages(primary, deadline)
        modes.append(body[5 + 15] if len(body) > 20 else None)
        if modes[-1] == 7:
            break
    else:
        fail("the arm never ran: %s" % modes[-5:])
    checksums, status = kinematics(connect(PRIMARY, 10), time.monotonic() + 30)
    print("the controller shows joint checksums %s, calibration status %d" % (checksums, status))
    procs.append(start_server(server_bin, work))
    front = FrontEnd(time.monotonic() + 30)
    if not wait_for(lambda: "received configuration information id:" in calibration_log(work), 60):
        fail("the back end never read the controller's configuration")
    # A calibration of this connection first: eight tool positions of the
    # controller's own chain (its kinematics values), the shoulder's offset
    # selected; the fit keeps the chain.
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform",
                                    "calib_frontend", "tests"))
    from dual_robot_e2e import flange
    from dh_movej import ArmState
    from frontend_faults_test import DV, S, selections
    state = ArmState(connect(PRIMARY, 10))
    if not state.wait(lambda: state.kinematics is not None, 30):
        fail("no kinematics values on the primary port")
    rows = [[state.kinematics[k][j] for k in range(4)] for j in range(6)]
    tool = [0.0, 0.0, 0.1]
    vectors = b""
    for i in range(8):
        q = [0.4 * i - 1.5, -1.2 + 0.05 * i, 1.1 - 0.1 * i, -1.4, -1.57 + 0.2 * i, 0.1 * i]
        t = flange(rows, q)
        point = [sum(t[r][c] * tool[c] for c in range(3)) + t[r][3] for r in range(3)]
        vectors += (S("p%d" % i) + DV([0.0] * 6) + DV(point) + DV([0.0] * 3) + DV(tool) + DV([0.0] * 3) + DV(q) +
                    I(i))
    front.send(I(0x201) + selections([[], ["theta"]]) + I(8) + vectors)
    code, fitted = plate_code(front, 120)
    # Noise-free data: the uncertainty the fit reports is of no use (code 4).
    if code not in (4, 4098, 4099):
        fail("the calibration was not taken (code %d): %r" % (code, fitted[-300:]))
    print("a calibration of the controller's own chain: code %d, %s" % (
        code, fitted[fitted.index("Largest"):].splitlines()[0]))
    # The apply: the six checksums as the front end sends them (signed).
    signed = [c - (1 << 32) if c >= 1 << 31 else c for c in checksums]
    front.send(I(0x203) + I(6) + b"".join(I(c) for c in signed))
    applied = plate_texts(front, ("Calibration applied to the controller", "NOT applied"), 120)
    if "Calibration applied to the controller" not in applied:
        fail("the apply was not confirmed: %r" % applied)
    front.send(I(0x205))
    saved = plate_texts(front, ("Saved as default", "NOT applied"), 120)
    if "Saved as default calibration on the controller" not in saved:
        fail("save as default failed: %r" % saved)
    # "dh save" reaches the controller's file; a new connection reads status 2.
    path = os.path.join(conf, "calibration.conf")
    if not wait_for(lambda: os.path.exists(path) and "calibration_status = 2" in open(path).read(), 30):
        fail("calibration.conf was not saved with status 2: %r" %
             (open(path).read() if os.path.exists(path) else None))
    fresh, status = kinematics(connect(PRIMARY, 10), time.monotonic() + 30)
    if status != 2 or fresh != checksums:
        fail("a new connection reads calibration status %d, checksums %s" % (status, fresh))
    print("PASS plate calibration saved as default, status 2 read back by a new connection")


def main(argv):
    if len(argv) == 4 and argv[1] == "--inner-relay":
        inner_relay(argv[2], int(argv[3]))
        return 0
    if len(argv) != (7 if argv[4:5] == ["dual-apply"] else 5):
        fail(__doc__)
    vkcontrol, server_bin, sample, mode = argv[1:5]
    work = tempfile.mkdtemp(prefix="calib-controller.")
    procs = []
    ok = False
    try:
        if mode == "client":
            run_client(vkcontrol, server_bin, sample, work, procs)
        elif mode == "dual-apply":
            run_dual_apply(vkcontrol, server_bin, sample, work, procs, *argv[5:7])
        elif mode == "plate-save":
            run_plate_save(vkcontrol, server_bin, sample, work, procs)
        else:
            fail("unknown mode " + mode)
        ok = True
    finally:
        for p in reversed(procs):
            stop(p)
        left = end_relays(work)
        if left:
            print("FAIL: %d inner relays still ran after their controllers ended" % left)
            ok = False
        if not ok:
            for name in ("calibration.log", "server.out", "frontend.out", "sim.err", "vk.out", "vk1.out", "vk2.out"):
                try:
                    with open(os.path.join(work, name), errors="replace") as f:
                        print("--- end of %s ---\n%s" % (name, f.read()[-4000:]))
                except OSError:
                    pass
            print("kept", work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
