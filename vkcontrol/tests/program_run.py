"""Runs one program in the whole controller, for the whole-program tests.

`run_program` starts `VkControl -r -s FILE` on a copy of the sample
configuration with a program, in the caller's namespaces (run the test
through run_in_netns.sh: fixed client ports and a /dev/shm of its own), in
temporary HOME, VKCONTROL_CONFDIR, VK_CONFDIR and VKCONTROL_VARDIR, waits
(bounded) until the program has ended or failed and a caller's condition
holds, stops the controller with SIGTERM and gives its log.
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from controller_process import Controller  # noqa: E402

STARTED = "Starting program: "
ENDED = "from PROGRAM_STATE_RUNNING to PROGRAM_STATE_STOPPING"
FAILURES = ("Assert failed", "Runtime error", "rotective stop", "FATAL", "Fault")


def failures_in(log):
    return [line for line in log.splitlines() if any(f in line for f in FAILURES)
            or " ERROR " in line or "ERROR   -" in line]


class Run(Controller):
    """One controller process running `program`; `log()` reads what it wrote so far."""

    def __init__(self, binary, sample, program, extra_args=()):
        super().__init__(binary, sample, "vk_program_", args=["--no-lock-pages"] + list(extra_args),
                         program=program, bin_dir=True)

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
