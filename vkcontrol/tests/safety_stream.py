"""The controller as a client sees it, for the safety-limit tests: `VkControl -r`
on a copy of the sample configuration (optionally with a changed safety
file), programs sent on the secondary port (30002), and the 500 Hz real-time
stream (30003) recorded by motion_stream's recorder (its samples carry the
commanded joint positions, speeds and moments, the safety mode and the
program state).

    run = Run(binary, sample, safety_conf_text=None)   # starts, waits for the arm
    cycles = run.program(text, seconds)                # the cycles of one program
    run.log(); run.finish()                            # the log; stop and clean up
    text = with_checksum(text, sample, safetycrc)      # a safety file's new checksum

`Run.program` returns the cycles from the program's start until it stopped
(or the arm stood still in a protective stop) plus half a second more.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller_process as cp  # noqa: E402
import motion_stream as ms  # noqa: E402

PERIOD = 0.002
ROBOT_RUNNING = 7
PROGRAM_STOPPED, PROGRAM_RUNNING = 1, 2
SAFETY_PROTECTIVE_STOP = 3

class Recorder:
    """The stream as motion_stream's recorder takes it, read by index: the
    cycles so far, and the index of the first one from `since` on for which
    a predicate holds."""

    def __init__(self):
        self._recorder = ms.Recorder().start()

    @property
    def cycles(self):
        return self._recorder.samples()

    @property
    def error(self):
        return self._recorder.error

    def wait(self, predicate, seconds, since):
        """The index of the first cycle from `since` on for which predicate
        holds; None when the time ran out or the stream ended."""
        found = self._recorder.wait(predicate, seconds, since=since)
        if found is None:
            return None
        cycles = self._recorder.samples()
        return next(i for i in range(since, len(cycles)) if cycles[i] is found)

    def stop(self):
        self._recorder.stop()


def fail(text):
    print("FAIL: " + text)
    raise SystemExit(1)


class Run:
    """One controller with its recorder and a secondary-port connection."""

    def __init__(self, binary, sample, safety_conf_text=None, prefix="vk_safety_e2e_"):
        self.controller = None
        work_sample = sample
        if safety_conf_text is not None:
            import tempfile
            self.sample_copy = tempfile.mkdtemp(prefix=prefix + "sample_")
            work_sample = os.path.join(self.sample_copy, "config")
            shutil.copytree(sample, work_sample)
            with open(os.path.join(work_sample, "safety.conf"), "w") as f:
                f.write(safety_conf_text)
        else:
            self.sample_copy = None
        self.controller = cp.Controller(binary, work_sample, prefix)
        self.recorder = Recorder()
        if self.recorder.wait(lambda c: c.robot_mode == ROBOT_RUNNING, 60, 0) is None:
            self.finish()
            fail("the arm never ran (robot mode 7); log:\n%s" % self.log()[-3000:])
        self.secondary = cp.connect(cp.SECONDARY, 30)
        if self.secondary is None:
            self.finish()
            fail("the secondary port never accepted a connection")

    def log(self):
        return self.controller.log() if self.controller is not None else ""

    def program(self, text, seconds=60, speed=None):
        """The cycles of one program: from its start until it stopped (or
        the arm stood still in a protective stop), and half a second more.
        With `speed` the speed slider is set to it first ("set speed")."""
        rec = self.recorder
        if speed is not None:
            self.secondary.sendall(("set speed %r\n" % speed).encode())
            time.sleep(0.2)
        start_at = len(rec.cycles)
        self.secondary.sendall(text.encode())
        first = rec.wait(lambda c: c.runtime_state == PROGRAM_RUNNING, 20, start_at)
        if first is None:
            fail("the program never ran (%s); log:\n%s" % (rec.error, self.log()[-3000:]))
        end = rec.wait(lambda c: c.runtime_state == PROGRAM_STOPPED or
                       (c.safety_mode == SAFETY_PROTECTIVE_STOP and max(abs(v) for v in c.qd) == 0.0),
                       seconds, first)
        if end is None:
            fail("the program never ended (%s)" % rec.error)
        t = rec.cycles[end].timestamp
        rec.wait(lambda c: c.timestamp > t + 0.5, 10, end)
        return rec.cycles[first:]

    def finish(self):
        if self.recorder is not None:
            self.recorder.stop()
        status = self.controller.stop() if self.controller is not None else 0
        return status

    def remove(self):
        self.controller.remove()
        if self.sample_copy is not None:
            shutil.rmtree(self.sample_copy, ignore_errors=True)


def joint_accelerations(conf_dir):
    """a_max of the six joints from the configuration's joint files."""
    main = open(os.path.join(conf_dir, "vkcontrol.conf")).read()
    names = [n.strip() for n in re.search(r"^\s*joint\s*=\s*\[([^\]]*)\]", main, re.M).group(1).split(",")]
    return [float(re.search(r"^\s*a_max\s*=\s*(\S+)", open(os.path.join(conf_dir, n)).read(), re.M).group(1))
            for n in names]


def safety_value(text, section, key):
    """A value (a number or a list of numbers) of one section of a safety file."""
    block = re.search(r"^\[%s\]\s*$(.*?)(?=^\[|\Z)" % re.escape(section), text, re.M | re.S).group(1)
    raw = re.search(r"^\s*%s\s*=\s*(.+?)\s*$" % re.escape(key), block, re.M).group(1)
    if raw.startswith("["):
        return [float(x) for x in raw.strip("[]").split(",")]
    return float(raw)


def set_value(text, section, key, value):
    """The safety file's text with the one key of one section set to value
    (ValueError unless the section has exactly one such key)."""
    start = text.index("[%s]" % section)
    following = text.find("\n[", start + 1)
    end = len(text) if following < 0 else following
    block, n = re.subn(r"(?m)^%s = .*$" % re.escape(key), "%s = %s" % (key, value), text[start:end])
    if n != 1:
        raise ValueError("no single %s in [%s]" % (key, section))
    return text[:start] + block + text[end:]


def with_checksum(text, sample, safetycrc):
    """A safety file's text with its safetyParameters checksum recomputed by
    safetycrc (on a copy of the configuration folder `sample` holding it)."""
    work = tempfile.mkdtemp(prefix="vk_safety_crc_")
    folder = os.path.join(work, "config")
    try:
        shutil.copytree(sample, folder)
        with open(os.path.join(folder, "safety.conf"), "w") as f:
            f.write(text)
        out = subprocess.run([safetycrc, folder], capture_output=True, text=True, timeout=30)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    found = re.search(r"safetyParameters\s*=\s*(0x[0-9A-Fa-f]+)", out.stdout)
    if out.returncode != 0 or found is None:
        fail("safetycrc failed (%d): %s %s" % (out.returncode, out.stdout, out.stderr))
    return re.sub(r"(?m)^safetyParameters = 0x[0-9A-Fa-f]+", "safetyParameters = " + found.group(1), text)
