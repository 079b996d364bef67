#!/usr/bin/env python3
"""Runs the README's commands and checks that each program reaches its healthy state.

Takes every command block of README.md (the lines indented by four spaces)
and runs the program recipes in a sandbox laid out like a clone that has run
`bash scripts/build.sh`: a copy of config/, the repository's scripts/ and
platform/, build/bin/ holding the programs this build made, and build-test/
the build folder itself. Each recipe runs as written, through bash, with
three changes a test needs: the fixed bus folder /tmp/vkbus becomes one
folder in the sandbox, which every recipe shares as a user's would, the
emulator gets `--frame-period 4000` (a loaded machine, no real-time
scheduling), and run-sim.sh runs with VK_SKIP_BUILD=1 on the programs built
here. HOME, VKCONTROL_VARDIR and VK_CONFDIR name sandbox folders unless the
recipe sets them itself.

  bash scripts/run-sim.sh                         the primary port shows RUNNING
  bash scripts/run-sim.sh -s <example script>     RUNNING, and the script's control command echoed
  the armconsole recipe                           its control port shows POWER_OFF, POWER_ON, IDLE after
                                                  power on; no "Safety configuration values are invalid!";
                                                  Escape ends the console with status 0 and the recipe
                                                  then stops its own emulator, which leaves the bus
                                                  folder without devices
  the real-arm recipe                             POWER_OFF, then RUNNING after "power on" and
                                                  "set robotmode run", on the bus folder the
                                                  armconsole recipe used; run with the
                                                  VK_BINDIR the recipe sets (none of the
                                                  sandbox's), no error about the firmware
                                                  folder in its output

The build, test-suite, sanitizer and fuzzing commands are the suite and CI
themselves and are not run; for them the script checks that build.sh builds
every program the README runs from build/bin/. Run it in a network namespace
of its own (the client ports are fixed).

usage: readme_commands_end_to_end.py SOURCE_DIR BUILD_DIR
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from controller_process import PRIMARY, SECONDARY, RUNNING, connect, power_on_and_run, robot_modes  # noqa: E402

CONSOLE = 50008
NOT_RUN = re.compile(r"^(bash scripts/(build|test|fuzz)\.sh|BUILD_DIR=|cmake |ctest )")
failures = []


def fail(text, detail=None):
    if detail:
        print(detail[-4000:])
    print("FAILED: " + text, flush=True)
    failures.append(text)


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def command_blocks(readme):
    blocks, current = [], []
    for line in read(readme).split("\n"):
        if line.startswith("    "):
            current.append(line[4:])
        elif current and line.strip() == "":
            current.append("")
        elif current:
            blocks.append("\n".join(current).strip())
            current = []
    if current:
        blocks.append("\n".join(current).strip())
    return blocks


class Sandbox:
    def __init__(self, source, build):
        self.source, self.build = source, build
        self.root = tempfile.mkdtemp(prefix="vk_readme_")
        shutil.copytree(os.path.join(source, "config"), os.path.join(self.root, "config"))
        for name in ("scripts", "platform"):
            os.symlink(os.path.join(source, name), os.path.join(self.root, name))
        os.makedirs(os.path.join(self.root, "build"))
        os.symlink(os.path.join(build, "bin"), os.path.join(self.root, "build", "bin"))
        os.symlink(build, os.path.join(self.root, "build-test"))
        self.count = 0
        self.pids = os.path.join(self.root, "background.pids")

    def end_background(self, seconds=30):
        for text in read(self.pids).split():
            pid = int(text)
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                continue
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                try:
                    os.kill(pid, 0)
                except ProcessLookupError:
                    break
                time.sleep(0.1)
            else:
                os.kill(pid, signal.SIGKILL)
        if os.path.exists(self.pids):
            os.remove(self.pids)

    def env(self, name):
        work = os.path.join(self.root, "work-" + name)
        for d in ("home", "var", "vk", "bin/firmware"):
            os.makedirs(os.path.join(work, d), exist_ok=True)
        return dict(os.environ, HOME=os.path.join(work, "home"), VKCONTROL_VARDIR=os.path.join(work, "var"),
                    VK_CONFDIR=os.path.join(work, "vk"), VK_BINDIR=os.path.join(work, "bin"),
                    VK_FORCE_SCHED_OTHER="1", VK_SKIP_BUILD="1")

    def bus(self):
        """The one bus folder of the sandbox, in place of /tmp/vkbus."""
        return os.path.join(self.root, "vkbus")

    def adapt(self, command, name):
        # Every recipe uses the same bus folder, as on a user's machine: an
        # emulator a recipe leaves behind is in the next one's way.
        command = command.replace("/tmp/vkbus", self.bus())
        # The background emulator's process id goes to a file, so that the
        # test ends it by its id if the recipe does not.
        return re.sub(r"(--lockstep[^&\n]*?) ?&", r"\1 --answer-timeout 2000 --frame-period 4000 & echo $! >>%s"
                      % self.pids, command)

    def background_alive(self):
        """The background processes of the recipes that still run."""
        alive = []
        for text in read(self.pids).split():
            try:
                os.kill(int(text), 0)
                alive.append(int(text))
            except ProcessLookupError:
                pass
        return alive

    def start(self, name, command, env):
        """The recipe as one bash script in its own process group; its output in a file."""
        self.count += 1
        out = os.path.join(self.root, "%s.out" % name)
        script = os.path.join(self.root, "%s.sh" % name)
        with open(script, "w") as f:
            f.write(self.adapt(command, name) + "\n")
        with open(out, "w") as log:
            process = subprocess.Popen(["bash", script], cwd=self.root, env=env, stdout=log, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL, start_new_session=True)
        return process, out

    def cleanup(self):
        if os.environ.get("VK_KEEP_TEST_DIRS") == "1":
            print("kept " + self.root)
        else:
            shutil.rmtree(self.root, ignore_errors=True)


def end(box, process, seconds=30):
    """SIGTERM to the recipe's process group, then to its background emulator."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    try:
        process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    # The recipe's shell ends at once; the program it started shuts down in
    # its own time, and the next recipe needs the ports it holds.
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            os.killpg(process.pid, 0)
        except ProcessLookupError:
            break
        time.sleep(0.1)
    else:
        os.killpg(process.pid, signal.SIGKILL)
    box.end_background(seconds)


def run_controller(box, name, command, power_on, expect_output=(), forbid_output=(), user_bindir=False):
    env = box.env(name)
    if user_bindir:
        # VK_BINDIR as on a user's machine: what the recipe sets, or nothing.
        env.pop("VK_BINDIR", None)
    process, out = box.start(name, command, env)
    try:
        modes = []
        deadline = time.monotonic() + 150
        # A connection the controller closes while it starts is made again.
        while (not modes or modes[-1] != RUNNING) and time.monotonic() < deadline and process.poll() is None:
            sock = connect(PRIMARY, 120)
            if sock is None:
                break
            secondary = connect(SECONDARY, 60) if power_on else None
            on_mode = power_on_and_run(secondary) if power_on else None
            modes += robot_modes(sock, RUNNING, max(1, deadline - time.monotonic()), on_mode)[0]
            sock.close()
            if secondary:
                secondary.close()
        if not modes or modes[-1] != RUNNING:
            fail("%s: no RUNNING on the primary port (modes %s)" % (name, modes), read(out))
            return
        for text in expect_output:
            deadline = time.monotonic() + 30
            while text not in read(out) and time.monotonic() < deadline:
                time.sleep(0.1)
            if text not in read(out):
                fail("%s: %r not in its output" % (name, text), read(out))
                return
        for text in forbid_output:
            if text in read(out):
                fail("%s: %r in its output" % (name, text), read(out))
                return
        print("ok: %s reached RUNNING (modes %s)" % (name, modes), flush=True)
    finally:
        end(box, process)


def run_armconsole(box, command):
    env = box.env("armconsole")
    tmux = shutil.which("tmux")
    if tmux is None:
        fail("armconsole: tmux is needed to give the console a terminal")
        return
    # The console needs a terminal: the recipe runs in a detached tmux pane.
    socket_name = "vkreadme%d" % os.getpid()
    script = os.path.join(box.root, "armconsole.sh")
    out = os.path.join(box.root, "armconsole.out")
    with open(script, "w") as f:
        f.write(box.adapt(command, "armconsole") + "\necho \"armconsole exited: $?\"\nsleep 120\n")
    env_args = []
    for key in ("HOME", "VKCONTROL_VARDIR", "VK_CONFDIR", "VK_BINDIR", "VK_FORCE_SCHED_OTHER"):
        env_args += ["-e", "%s=%s" % (key, env[key])]
    subprocess.run([tmux, "-L", socket_name, "-f", "/dev/null", "new-session", "-d", "-s", "t", "-x", "200", "-y",
                    "60", "-c", box.root, "-e", "TERM=tmux-256color"] + env_args +
                   ["bash %s 2>%s" % (script, out)], check=True)
    try:
        client = os.path.join(box.source, "armconsole", "tests", "e2e_client.py")
        result = None
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if connect(CONSOLE, 1) is not None:
                result = subprocess.run([sys.executable, client, str(CONSOLE), "60"], capture_output=True, text=True)
                break
        screen = subprocess.run([tmux, "-L", socket_name, "capture-pane", "-p", "-t", "t"], capture_output=True,
                                text=True).stdout
        if result is None:
            fail("armconsole: its control port never opened", screen + read(out))
            return
        if result.returncode != 0 or not re.search(r"^modes ([0-9]+ )*3 4 ([0-9]+ )*5$", result.stdout, re.M):
            fail("armconsole: power on did not bring the arm to IDLE: %s" % result.stdout.strip(),
                 screen + read(out))
            return
        logs = screen + read(out)
        for folder in (env["VKCONTROL_VARDIR"], env["HOME"]):
            for base, _, files in os.walk(folder):
                for name in files:
                    logs += read(os.path.join(base, name))
        if "Safety configuration values are invalid!" in logs:
            fail("armconsole: it runs on default safety limits", logs)
            return
        print("ok: armconsole powered the arm on to IDLE (%s)" % result.stdout.strip(), flush=True)
        # The user ends the console; the recipe goes on as written and must
        # stop the emulator it started.
        subprocess.run([tmux, "-L", socket_name, "send-keys", "-t", "t", "Escape"], check=True)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            screen = subprocess.run([tmux, "-L", socket_name, "capture-pane", "-p", "-t", "t"], capture_output=True,
                                    text=True).stdout
            if "armconsole exited: " in screen:
                break
            time.sleep(0.2)
        if "armconsole exited: 0" not in screen:
            fail("armconsole: Escape did not end the console with status 0", screen + read(out))
            return
        deadline = time.monotonic() + 30
        while box.background_alive() and time.monotonic() < deadline:
            time.sleep(0.1)
        if box.background_alive():
            fail("armconsole: the recipe leaves its emulator running (pids %s)" % box.background_alive())
            return
        left = [n for n in ("robot_ctrl_us", "status") if os.path.exists(os.path.join(box.bus(), n))]
        if left:
            fail("armconsole: the bus folder still holds devices after the recipe: %s" % left)
            return
        print("ok: armconsole ended with Escape and the recipe stopped its emulator", flush=True)
    finally:
        subprocess.run([tmux, "-L", socket_name, "kill-server"], capture_output=True)
        box.end_background()


def main():
    source, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    readme = os.path.join(source, "README.md")
    blocks = command_blocks(readme)
    # One command builds every program the README runs from build/bin/.
    build_script = read(os.path.join(source, "scripts", "build.sh"))
    targets = set(re.findall(r"--target ([^\n]*)", build_script)[0].split()) if "--target" in build_script else set()
    for program in sorted(set(re.findall(r"\./build/bin/([A-Za-z0-9_-]+)", read(readme)))):
        if program not in targets:
            fail("scripts/build.sh does not build %s, which the README runs" % program)
    if "bash scripts/build.sh" not in blocks:
        fail("the README does not show bash scripts/build.sh")
    box = Sandbox(source, build)
    try:
        for block in blocks:
            first = block.split("\n")[0]
            if NOT_RUN.match(first):
                print("not run (the suite or CI itself): %s" % first)
            elif block == "bash scripts/run-sim.sh":
                run_controller(box, "run-sim", block, power_on=False)
            elif block.startswith("bash scripts/run-sim.sh -s "):
                run_controller(box, "run-sim-script", block, power_on=False, expect_output=("set speed 1.0",))
            elif "./build/bin/armconsole" in block:
                run_armconsole(box, block)
            elif "./build/bin/VkControl" in block:
                run_controller(box, "real-arm", block, power_on=True,
                               forbid_output=("Unable to open the firmware directory",), user_bindir=True)
            elif first.startswith("./build-test/tests/"):
                result = subprocess.run(["bash", "-c", block], cwd=box.root, env=box.env("gtest"),
                                        capture_output=True, text=True, timeout=120)
                if result.returncode != 0:
                    fail("%s: exit status %d" % (first, result.returncode), result.stdout + result.stderr)
                else:
                    print("ok: %s" % first)
            else:
                fail("a README command this test does not know: %s" % first)
    finally:
        box.cleanup()
    if failures:
        print("%d README command(s) failed" % len(failures))
        sys.exit(1)
    print("passed: every README command that runs a program reached its healthy state")


if __name__ == "__main__":
    main()
