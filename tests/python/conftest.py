"""What the Python tests share: the build tree's programs under Wine, in the prefix tools/wine-env
set up for the test (tests/python/run), and the reference host as the host of a run.

The tests run in Debian's /usr/bin/python3 with its pytest; the module they test uses Python's
standard library only."""
import os
import re
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCES = os.path.normpath(os.path.join(HERE, "..", ".."))
EXAMPLES = os.path.join(SOURCES, "virtual-board", "examples")
sys.path[:0] = [os.path.join(SOURCES, "virtual-board", "python"), EXAMPLES]

TREE = os.environ["BROVANT_TREE"]  # the cross build's tree, where the programs are
EMU = os.path.join(TREE, "usbuart-emu.exe")
WINE = os.environ.get("WINE", "wine")
SESSION = os.path.join(SOURCES, "virtual-board", "usbuart-emu", "session.txt")


def wine(program, *args, **kwargs):
    """A program of the tree under Wine, to its end: its exit code and output."""
    return subprocess.run([WINE, os.path.join(TREE, program)] + list(args),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=kwargs.pop("timeout", 120), **kwargs)


class Host:
    """The reference host running a scenario against the boards usbuart-emu plugged
    (refhost --attached), in a process of the prefix of its own."""

    def __init__(self, folder, scenario, name="host.txt"):
        path = os.path.join(str(folder), name)
        if os.path.exists(scenario):
            with open(scenario) as f:
                scenario = f.read()
        with open(path, "w") as f:
            f.write(scenario)
        self.process = subprocess.Popen(
            [WINE, os.path.join(TREE, "refhost.exe"), "--attached", name], cwd=str(folder),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.output = ""

    def wait(self, timeout=120):
        """Waits for its end; fails the test when the host saw a call the model did not predict
        or an expectation of the scenario failed."""
        out, _ = self.process.communicate(timeout=timeout)
        self.output = out.decode("utf-8", "replace")
        assert self.process.returncode == 0, "the host failed:\n" + self.output
        return self

    @property
    def requests(self):
        """The requests its last line counts."""
        return int(re.search(r"(\d+) requests?,", self.output).group(1))


@pytest.fixture
def host(tmp_path):
    """host(scenario): the reference host started on a scenario (a file, or its text)."""
    started = []

    def start(scenario, name="host.txt"):
        h = Host(tmp_path, scenario, name)
        started.append(h)
        return h
    yield start
    for h in started:
        if h.process.poll() is None:
            h.process.kill()
            h.process.wait()


def board_is_gone(number=0):
    """Whether nothing answers as board N in the prefix: usbuart-check says so."""
    check = wine("usbuart-check.exe", str(number))
    return b"not there" in check.stdout


def steps(count, first=1):
    """A scenario's lines: `count` steps of component A that write port 0 in turn with two
    bytes, so that each step writes, then reads both ports."""
    return "".join("step A: W0=0x%02X\n" % (0x55 if (first + i) % 2 else 0xAA)
                   for i in range(count))
