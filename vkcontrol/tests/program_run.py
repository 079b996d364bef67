"""Runs one program in the whole controller, for the whole-program tests.

`run_program` starts `VkControl -r -s FILE` on a copy of the sample
configuration with a program, in the caller's namespaces (run the test
through run_in_netns.sh: fixed client ports and a /dev/shm of its own), in
temporary HOME, VKCONTROL_CONFDIR, VK_CONFDIR and VKCONTROL_VARDIR, waits
(bounded) until the program has ended or failed and a caller's condition
holds, stops the controller with SIGTERM and gives its log.
"""
import os
import shutil
import signal
import subprocess
import tempfile
import time

STARTED = "Starting program: "
ENDED = "from PROGRAM_STATE_RUNNING to PROGRAM_STATE_STOPPING"
FAILURES = ("Assert failed", "Runtime error", "rotective stop", "FATAL", "Fault")


def failures_in(log):
    return [line for line in log.splitlines() if any(f in line for f in FAILURES)
            or " ERROR " in line or "ERROR   -" in line]


class Run:
    """One controller process; `log()` reads what it wrote so far."""

    def __init__(self, binary, sample, program, extra_args=()):
        self.work = tempfile.mkdtemp(prefix="vk_program_")
        conf = os.path.join(self.work, "conf")
        shutil.copytree(sample, conf)
        if os.path.exists(os.path.join(conf, "server.conf")):
            os.remove(os.path.join(conf, "server.conf"))
        for d in ("vk", "var", "home", "bin"):
            os.makedirs(os.path.join(self.work, d))
        shutil.copy(os.path.join(sample, "safety.conf"), os.path.join(self.work, "vk"))
        script = os.path.join(self.work, "program.script")
        with open(script, "w") as f:
            f.write(program)
        env = dict(os.environ, HOME=os.path.join(self.work, "home"), VKCONTROL_CONFDIR=conf,
                   VK_CONFDIR=os.path.join(self.work, "vk"), VKCONTROL_VARDIR=os.path.join(self.work, "var"),
                   VK_BINDIR=os.path.join(self.work, "bin"), VK_FORCE_SCHED_OTHER="1")
        self.log_path = os.path.join(self.work, "log.txt")
        self.out = open(self.log_path, "w")
        self.process = subprocess.Popen([binary, "-r", "-u", conf, "--no-lock-pages", "-s", script]
                                        + list(extra_args), env=env, stdout=self.out,
                                        stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def wait_until(self, predicate, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if predicate(self.log()) or self.process.poll() is not None:
                return predicate(self.log())
            time.sleep(0.05)
        return False

    def wait_for_end(self, seconds=60):
        """True when the program ended (or failed) within the time."""
        return self.wait_until(lambda log: ENDED in log or bool(failures_in(log)), seconds)

    def stop(self):
        """SIGTERM, bounded wait; the exit status (None when it had to be killed)."""
        status = None
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.out.close()
        return status

    def remove(self):
        shutil.rmtree(self.work, ignore_errors=True)
