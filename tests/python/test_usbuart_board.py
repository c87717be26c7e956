"""usbuart_board against the real DLL: the reference host plays the host in a process of the
prefix while the module drives usbuart-emu --json. Its pins and waits, its reactions, and its
end in every way a run ends; and usbuart-emu --json itself, read raw, for what a program that
misbehaves gets: garbage and half lines, a reader that stops."""
import json
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import usbuart_board
from conftest import EMU, SESSION, SOURCES, WINE, board_is_gone, steps


def test_pins_waits_and_the_summary_follow_the_host(host):
    with usbuart_board.VirtualBoard(0, exe=EMU) as board:
        board.set_reads(1, 0x0C)
        h = host(SESSION)
        board.wait_until(opened=True, timeout=60)
        pins = board.wait_until(W0=0x02, timeout=30)
        assert (pins["IS00"], pins["PU0"], pins["W01"], pins["W00"]) == (64, 0xFF, 1, 0)
        h.wait()
        board.wait_until(opened=False, timeout=10)
        pins = board.pins
        # What the host wrote, its pull-ups as the component's pins, what its reads got.
        assert (pins.W0, pins.W1, pins.PU0, pins.PU1, pins.IS00, pins.IS01) == (2, 0, 0xFF, 0, 64, 0)
        assert (pins.R0, pins.R1, pins.R12, pins.R10) == (0x02, 0x0C, 1, 0)
        with pytest.raises(usbuart_board.WaitTimedOut) as timed_out:
            board.wait_until(W0=0x77, timeout=0.3)
        said = str(timed_out.value)
        assert "board 0: W0 = 0x77 did not hold within 0.3 s" in said, said
        assert "now Pins(W0=0x02, " in said and "; W0 last changed at " in said, said
        assert said.endswith(" s (port0<-02)"), said
        with pytest.raises(usbuart_board.CommandRefused) as refused:
            board.set_reads(2, 1)
        assert "a port takes a whole number from 0 to 1, not 2" in refused.value.reason
    tally = board.summary["tallies"][0]
    assert board.summary["unplugged"] and board.summary["why"] == "the end of the input"
    assert (tally["board"], tally["opens"], tally["closes"]) == (0, 1, 1)
    assert tally["requests"] == h.requests == board.requests
    assert board.events_lost == 0 and board.summary["records_lost"] == 0
    assert board_is_gone(0)


def test_the_events_come_in_the_order_the_board_saw_them(host):
    with usbuart_board.VirtualBoard(0, exe=EMU) as board:
        events = board.events(timeout=30)
        h = host(SESSION)
        kinds = []
        for event in events:
            kinds.append(event["kind"])
            if event["kind"] == "close":
                break
        h.wait()
    assert kinds[0] == "open" and kinds[-1] == "close", kinds
    assert kinds[1:-1] == ["request"] * h.requests, kinds


def test_a_run_that_cannot_start_says_why():
    with pytest.raises(usbuart_board.BoardError, match="unknown option"):
        usbuart_board.VirtualBoard(0, exe=EMU, options=["--nonsense"])
    with usbuart_board.VirtualBoard(0, exe=EMU):
        with pytest.raises(usbuart_board.BoardError, match="another usbuart-emu runs in this "
                                                           "prefix already"):
            usbuart_board.VirtualBoard(1, exe=EMU)
    with pytest.raises(usbuart_board.BoardError, match="no usbuart-emu.exe at /nowhere"):
        usbuart_board.VirtualBoard(0, exe="/nowhere/usbuart-emu.exe")


def test_a_callback_reacts_to_each_change_and_its_command_holds(host):
    """A reaction written in Python: port 1 reads the low half of what the host writes to port
    0. Each change comes once, in order; once the last reaction is taken, the host reads it."""
    seen = []
    with usbuart_board.VirtualBoard(0, exe=EMU) as board:
        def react(change):
            change.board.set_reads(1, change.value & 0x0F)  # in effect once it returns
            seen.append((change.name, change.old, change.value))
        board.on_change("W0", react)
        host("component A 0\nstart\n" +
             "".join("step A: W0=0x%02X\nstep\n" % v for v in (0x11, 0x12, 0x12, 0x23, 0x34)) +
             "stop\n").wait()
        board.wait_until(lambda p: len(seen) == 4, timeout=10)
        # Another start: the board keeps what was written, so nothing changes, and the host
        # reads what the last reaction set.
        host("component A 0\nstart\nstep A: W0=0x34\nexpect A: R1=0x4\nstop\n", "again.txt").wait()
    assert seen == [("W0", None, 0x11), ("W0", 0x11, 0x12), ("W0", 0x12, 0x23), ("W0", 0x23, 0x34)]


def test_an_exception_in_a_callback_ends_the_next_wait_and_the_run_ends_cleanly(host):
    calls = []
    with usbuart_board.VirtualBoard(0, exe=EMU) as board:
        def broken(change):
            calls.append(change)
            raise ValueError("the model of the motor broke at %s" % _hex(change.value))
        board.on_change(["W0", "opened"], broken)
        host(SESSION).wait()
        with pytest.raises(ValueError, match="the model of the motor broke"):
            board.wait_until(W0=0x99, timeout=30)
        # It is called no more, and what follows goes on.
        board.set_reads(0, 0x55)
        host(SESSION, "again.txt").wait()
    assert len(calls) == 1, calls
    assert board.summary["unplugged"] and board_is_gone(0)


def _hex(value):
    return "None" if value is None else "%02X" % value


CHILD = """
import os, sys, time
sys.path.insert(0, %r)
import usbuart_board
board = None
try:
    with usbuart_board.VirtualBoard(0, exe=%r) as board:
        print("pid", board.process.pid, flush=True)
        %s
finally:
    print("summary", board.summary["unplugged"], board.summary["why"], flush=True)
"""


def _child(body):
    script = CHILD % (os.path.join(SOURCES, "virtual-board", "python"), EMU, body)
    child = subprocess.Popen([sys.executable, "-c", script], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    line = child.stdout.readline()
    assert line.startswith("pid "), line + child.stdout.read()
    return child, int(line.split()[1])


def _ended(pid, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except OSError:
            return True
        try:
            with open("/proc/%d/stat" % pid) as f:
                if f.read().split(")")[-1].split()[0] == "Z":  # ended, not yet reaped
                    return True
        except OSError:
            return True
        time.sleep(0.05)
    return False


@pytest.mark.parametrize("how", ["an exception", "Ctrl+C", "a kill"])
def test_the_run_ends_with_its_boards_unplugged_however_python_ends(how):
    """An exception in the block and Ctrl+C end the run through the module; a program killed in
    the middle leaves usbuart-emu its input's end, on which it ends as it always does."""
    body = {"an exception": "sys.stdin.readline(); raise RuntimeError('a test failed')",
            "Ctrl+C": "time.sleep(60)",
            "a kill": "time.sleep(60)"}[how]
    child, emu = _child(body)
    assert not board_is_gone(0)
    if how == "an exception":
        child.stdin.write("go\n")
        child.stdin.flush()
    elif how == "Ctrl+C":
        child.send_signal(signal.SIGINT)
    else:
        child.kill()
    out, _ = child.communicate(timeout=60)
    assert _ended(emu), "usbuart-emu still runs after " + how
    if how != "a kill":
        assert "summary True the end of the input" in out, out
    assert ("RuntimeError: a test failed" in out) == (how == "an exception"), out
    assert ("KeyboardInterrupt" in out) == (how == "Ctrl+C"), out
    assert board_is_gone(0)
    # And the prefix takes the next run at once.
    with usbuart_board.VirtualBoard(0, exe=EMU) as board:
        board.set_reads(0, 1)
    assert board.summary["unplugged"]


# --- usbuart-emu --json read raw


class Raw:
    """usbuart-emu --json as a child, its events read as they come, or not read at all."""

    def __init__(self, *options, cwd=None):
        self.process = subprocess.Popen([WINE, EMU, "--json"] + list(options),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, cwd=cwd)
        self.events = []

    def read(self, until=None, timeout=60):
        """Reads events until `until` holds for one (or the output ends)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if not line:
                return None
            event = json.loads(line)
            assert line.endswith(b"\n") and event["schema"] == 1, line
            self.events.append(event)
            if until and until(event):
                return event
        raise AssertionError("no such event within %g s: %r" % (timeout, self.events[-5:]))

    def write(self, data):
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def end(self, status=0):
        self.process.stdin.close()
        self.read(lambda e: e["kind"] == "summary")
        assert self.process.wait(timeout=30) == status, self.process.stderr.read()
        assert self.events[-1]["kind"] == "summary", self.events[-3:]
        return self.events[-1]

    def of(self, kind):
        return [e for e in self.events if e["kind"] == kind]


def test_garbage_and_half_lines_get_refusals_not_a_stall(host):
    emu = Raw("0")
    emu.read(lambda e: e["kind"] == "started")
    emu.write(b"\x00\xff\xfe garbage \"\\ \x1b[2J\n"
              b"board 0 port 9 reads 1\n" + b"x" * 5000 + b"\n"
              b"board 0 port 1 reads 0x0C # the switches\n"
              b"\n# a comment\n"
              b"board 0 port 0 rea")  # half a line, and then nothing for a while
    answers = [emu.read(lambda e: e["kind"] == "answer") for _ in range(6)]
    assert [(a["line"], a["taken"]) for a in answers] == [(1, False), (2, False), (3, False),
                                                         (4, True), (5, True), (6, True)]
    assert "holds U+0000 (character 1)" in answers[0]["reason"], answers[0]
    assert "not 9" in answers[1]["reason"] and "too long" in answers[2]["reason"], answers
    # The command's own event came before its answer.
    command = [e for e in emu.events if e["kind"] == "command"][-1]
    assert command["said"] == "board 0: port 1 reads 0C" and command["line"] == 4, command
    assert emu.events.index(command) < emu.events.index(answers[3])
    # The half line holds up nothing: the host's requests come as ever.
    h = host(SESSION)
    emu.read(lambda e: e["kind"] == "close")
    h.wait()
    emu.write(b"ds 0x0C\nboard 0 absent\n")
    emu.read(lambda e: e["kind"] == "answer" and e["line"] == 8)
    summary = emu.end()
    assert [(a["line"], a["taken"]) for a in emu.of("answer")][6:] == [(7, True), (8, True)]
    assert [c["said"] for c in emu.of("command")][-2:] == ["board 0: port 0 reads 0C",
                                                           "board 0 absent"]
    assert summary["tallies"][0]["requests"] == h.requests
    assert len(emu.of("request")) == h.requests
    assert all(r["answer"][1] == 0x0C for r in emu.of("request") if r["text"].startswith("port1->"))


def test_a_reader_that_stops_is_told_exactly_how_many_events_it_missed(host):
    """A reader that stops reading holds up nothing: the host runs its steps, usbuart-emu leaves
    out records once a megabyte waits, and what the reader gets once it reads again plus what
    it is told it missed are every record of the run, none twice."""
    emu = Raw("0", "--backlog", "1")
    emu.read(lambda e: e["kind"] == "started")
    h = host("component A 0\nstart\n" + steps(6000) + "stop\n")
    h.wait(timeout=300)  # unread meanwhile
    emu.write(b"board 0 absent\n")  # said after every record of the run
    emu.read(lambda e: e["kind"] == "answer")
    summary = emu.end()
    lost = sum(e["count"] for e in emu.of("events_lost"))
    tally = summary["tallies"][0]
    records = tally["opens"] + tally["requests"] + tally["closes"] + tally["other_calls"]
    read = len(emu.of("open") + emu.of("request") + emu.of("close") + emu.of("other_call"))
    assert lost > 0, "the reader never fell behind"
    assert read + lost == records == h.requests + 2, (read, lost, records)
    assert summary["records_lost"] == 0
    # Everything but records reached it, in order: the command, then its answer, then the end.
    kinds = [e["kind"] for e in emu.events if e["kind"] not in ("request", "events_lost")]
    assert kinds[-3:] == ["command", "answer", "summary"], kinds[-5:]


def test_a_test_file_says_its_steps_and_reactions_as_events(host, tmp_path):
    (tmp_path / "counter.txt").write_text(
        "when W01 is 1 board 0 port 1 reads 0x05\n"
        "wait until board 0 opened within 30 s\n"
        "wait until W0 is 0x02 within 10 s\n"
        "expect IS00 is 64\n"
        "expect W0 is 0x03\n")
    emu = Raw("--test", "counter.txt", "0", cwd=str(tmp_path))
    started = emu.read(lambda e: e["kind"] == "started")
    assert started["test"] == "counter.txt", started
    host(SESSION).wait()
    summary = emu.end(status=1)  # a step failed
    steps = [(e["line"], e["result"], e["check"]) for e in emu.of("step")]
    assert steps == [(1, "passed", False), (2, "passed", True), (3, "passed", True),
                     (4, "passed", True), (5, "failed", True)], steps
    failed = emu.of("step")[-1]
    assert failed["failure"].startswith("expected W0 = 03, got 02"), failed
    fired = emu.of("reaction")
    assert [(r["reaction"], r["said"]) for r in fired] == [(1, "board 0: port 1 reads 05")], fired
    # Its command follows it, from the reaction, if it fell due before the test ended.
    for c in emu.of("command"):
        if c["from"] == "reaction":
            assert (c["reaction"], c["said"]) == (1, "board 0: port 1 reads 05"), c
            assert emu.events.index(fired[0]) < emu.events.index(c)
    assert (summary["why"], summary["steps_passed"], summary["steps_failed"]) == (
        "the end of the test", 3, 1), summary
