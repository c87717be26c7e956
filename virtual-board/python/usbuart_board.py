"""The virtual board as Python objects: a peripheral or a test in a few lines.

usbuart_board starts usbuart-emu.exe under Wine with --json, in the Wine prefix that WINEPREFIX
names (the one the host runs in), and turns what it says into objects: the latest state of
every pin of each board, the events as they come, the board commands (each waits for its answer
and raises CommandRefused when it is refused), callbacks on a change of a pin or a group, waits
for a condition with a timeout, and a clean end (the boards unplugged, the summary) when the
`with` block ends, by an exception or Ctrl+C too. Python's standard library only, Python 3.9 and
later, on the Linux side of Wine.

    import usbuart_board

    with usbuart_board.VirtualBoard(0) as board:      # board 0 plugged while the block runs
        board.set_reads(1, 0x0C)                       # port 1 reads 0C from now on
        board.wait_until(opened=True, timeout=60)      # start the host now
        board.wait_until(W0=0x5A, timeout=10)          # the circuit wrote 5A to port 0
        board.on_change("W03", lambda change: print(change))
        print(board.pins["R1"], board.pins["IS02"])
    print(board.summary["tallies"])

Pins go by the component's names: W00-W07 and W10-W13 (what the host wrote), PU00-PU13 (its
pull-ups), IS00-IS07 and IS10-IS13 (its levels, 0 to 255) and R00-R13 (what its reads got); the
groups W0, W1, PU0, PU1, R0 and R1 as numbers (bit i is pin i). A value the host has not written
since the board was plugged is None.

usbuart-emu.exe is looked for beside this file, or where USBUART_EMU names it; `wine` is the
program WINE names, or wine on PATH.
"""

import atexit
import collections
import collections.abc
import json
import os
import select
import shlex
import signal
import subprocess
import threading
import time
import weakref

__all__ = [
    "VirtualBoard", "Board", "Pins", "Change", "Host", "BoardError", "CommandRefused",
    "WaitTimedOut", "fixture",
]

SCHEMA = 1  # the version of usbuart-emu's --json objects this module reads

# The groups of pins: name, pins, whether a group's value is a pattern (not levels).
GROUPS = (("W0", 8, True), ("W1", 4, True), ("PU0", 8, True), ("PU1", 4, True),
          ("IS0", 8, False), ("IS1", 4, False), ("R0", 8, True), ("R1", 4, True))
PATTERNS = tuple(g for g, _, pattern in GROUPS if pattern)
PIN_NAMES = tuple("%s%d" % (g, i) for g, count, _ in GROUPS for i in range(count))


class BoardError(Exception):
    """usbuart-emu could not run, or ended under the program."""


class CommandRefused(BoardError):
    """A board command was not carried out; `reason` says why."""

    def __init__(self, line, reason):
        super().__init__(reason or "refused: %s" % line)
        self.line = line
        self.reason = reason


class WaitTimedOut(BoardError, TimeoutError):
    """A wait's condition did not hold in time."""


class Pins(collections.abc.Mapping):
    """What a board's pins were at one moment: pins["W03"], pins["W0"], pins.W0.

    Pins and groups the host has not written since the board was plugged are None; so is a
    group of which a pin is not known. `opened` says whether a host holds the board open.
    """

    def __init__(self, values, opened=False):
        self._values = dict(values)
        self.opened = opened

    def __getitem__(self, name):
        if name in self._values:
            return self._values[name]
        for group, count, pattern in GROUPS:
            if name == group and pattern:
                bits = [self._values["%s%d" % (group, i)] for i in range(count)]
                if None in bits:
                    return None
                return sum(bit << i for i, bit in enumerate(bits))
        raise KeyError("no pin or group %r: pins are %s ... R13, groups %s"
                       % (name, PIN_NAMES[0], ", ".join(PATTERNS)))

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        try:
            return self[name]
        except KeyError as e:
            raise AttributeError(str(e)) from None

    def __iter__(self):
        return iter(PIN_NAMES)

    def __len__(self):
        return len(PIN_NAMES)

    def __repr__(self):
        shown = ["%s=%s" % (g, _hex(self[g])) for g in PATTERNS]
        shown += ["%s=%s" % (n, self[n]) for n in PIN_NAMES if n.startswith("IS")
                  and self[n] is not None]
        return "Pins(%s%s)" % (", ".join(shown), ", opened" if self.opened else "")


class Change:
    """A pin, a group or `opened` changed: `name`, `old` and `value`, the `pins` right after,
    the `event` that changed it, its `time_us`, and the `board` (a Board)."""

    def __init__(self, board, name, old, value, pins, event):
        self.board, self.name, self.old, self.value = board, name, old, value
        self.pins, self.event = pins, event
        self.time_us = event.get("time_us")

    def __repr__(self):
        return "Change(board %d: %s %s -> %s at %s us)" % (
            self.board.number, self.name, _hex(self.old), _hex(self.value), self.time_us)


def _hex(value):
    return "None" if value is None else "0x%02X" % value


def _names(names):
    """A name, or several, checked."""
    names = [names] if isinstance(names, str) else list(names)
    for name in names:
        if name != "opened" and name not in PIN_NAMES and name not in PATTERNS:
            raise KeyError("no pin or group %r" % (name,))
    return names


def _value_of(pins, name):
    return pins.opened if name == "opened" else pins[name]


def windows_path(path):
    """A Linux path as Wine's programs name it (Z: is the Linux root), quoted when it holds a
    blank."""
    path = os.path.abspath(path)
    name = "Z:" + path.replace("/", "\\")
    return '"%s"' % name if " " in name or "\t" in name else name


class Board:
    """One board of a VirtualBoard: its pins, its commands, its callbacks and waits."""

    def __init__(self, virtual, number):
        self._virtual = virtual
        self.number = number
        self._values = dict.fromkeys(PIN_NAMES)
        self._changed = {}  # pin, group or "opened": the latest event that changed it
        self._handles = set()
        self.plugged = True
        self.requests = 0  # requests it got since the run began
        self.failed = 0    # of them, those that failed or were refused

    # --- what it is now

    @property
    def pins(self):
        """The pins now, as a Pins."""
        with self._virtual._lock:
            return self._snapshot()

    @property
    def opened(self):
        """Whether a host holds the board open."""
        with self._virtual._lock:
            return bool(self._handles)

    def _snapshot(self):
        return Pins(self._values, bool(self._handles))

    # --- board commands: each waits for its answer, and raises CommandRefused if refused

    def command(self, words, timeout=10.0):
        """Any board command for this board, without "board N": command("fails next 2")."""
        return self._virtual.command("board %d %s" % (self.number, words), timeout)

    def set_reads(self, port, byte, timeout=10.0):
        """Port 0 or 1 reads `byte` from now on, whatever the host writes to it."""
        return self.command("port %d reads %d" % (port, byte), timeout)

    def loop_back(self, port, timeout=10.0):
        """The port reads what the host last wrote to it again (the default)."""
        return self.command("port %d loops back" % port, timeout)

    def read_through(self, port, source, table, timeout=10.0):
        """Port `port` reads, at once and in the same step, table[b] where b is what the host
        last wrote to port `source`: `table` is 256 bytes, or a function of a byte. The table
        goes into a file beside the others this run wrote, which the command names."""
        if callable(table):
            table = [table(b) for b in range(256)]
        table = [int(b) & 0xFF for b in table]
        if len(table) > 256:
            raise ValueError("a table holds 256 bytes at most")
        path = self._virtual._table_file(self.number, port, table)
        return self.command("port %d reads port %d through %s" % (port, source,
                                                                  windows_path(path)), timeout)

    def plug(self, timeout=10.0):
        return self.command("plugged", timeout)

    def unplug(self, timeout=10.0):
        """The board goes, as if its cable were pulled."""
        return self.command("absent", timeout)

    def fail_next(self, count, timeout=10.0):
        return self.command("fails next %d" % count, timeout)

    def answer_short(self, count, length, timeout=10.0):
        return self.command("answers next %d with %d bytes" % (count, length), timeout)

    def answer_late(self, count, ms, timeout=10.0):
        return self.command("answers next %d late by %d ms" % (count, ms), timeout)

    # --- reactions and waits

    def on_change(self, names, callback):
        """Calls callback(change) whenever one of `names` (a pin, a group, "opened", or a list
        of them) changes, in the order the board saw it, on a thread of the module's own; it may
        give board commands. An exception in it ends the wait or the `with` block that comes
        next, and the callback is called no more. Returns a function that removes it."""
        names = _names(names)
        return self._virtual._watch(self, names, callback)

    def wait_until(self, condition=None, timeout=10.0, **pins):
        """Waits until `condition` (a function of a Pins) and each pin or group given (W0=0x5A,
        W03=1, IS02=128, opened=True) hold, now or later, and returns the Pins then. Raises
        WaitTimedOut, saying what the pins were and the last change, when `timeout` seconds
        pass first."""
        names = _names(pins) if pins else []

        def holds(p):
            return (all(_value_of(p, n) == v for n, v in pins.items())
                    and (condition is None or bool(condition(p))))

        said = " and ".join(["%s = %s" % (n, _hex(v) if n in PATTERNS else v)
                             for n, v in pins.items()] +
                            ([getattr(condition, "__name__", "the condition")]
                             if condition else []))
        return self._virtual._wait(self, holds, timeout, said or "the condition", names)

    def __repr__(self):
        return "Board(%d, %r)" % (self.number, self.pins)


class Host:
    """A host program started for a run (start_host): its process, and its output once it
    ended."""

    def __init__(self, command, cwd, env):
        self.command = command
        self.process = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.output = ""

    def wait(self, timeout=None):
        """Its exit code, once it ended."""
        out, _ = self.process.communicate(timeout=timeout)
        self.output = (out or b"").decode("utf-8", "replace")
        return self.process.returncode


class VirtualBoard:
    """usbuart-emu --json with boards plugged (board 0 unless named), while it runs.

    Its own boards are board(N) or self[N]; what a Board offers, a VirtualBoard offers for its
    first board (board.set_reads, board.pins, ...). `events` iterates over the events as they
    come; `summary` is the last one's, once it ended; `events_lost` counts those a reader that
    fell behind missed (a callback too slow for the host, say).
    """

    def __init__(self, *boards, exe=None, wine=None, prefix=None, options=(), cwd=None,
                 start_timeout=60.0):
        self.numbers = [int(b) for b in boards] or [0]
        self.boards = {n: Board(self, n) for n in self.numbers}
        self.summary = None
        self.events_lost = 0
        self.started = None
        self._lock = threading.RLock()
        self._news = threading.Condition(self._lock)
        self._answers = {}
        self._lines_sent = 0
        self._writing = threading.Lock()  # lines go out in the order they are numbered
        self._watchers = []
        self._waiters = []
        self._listeners = []
        self._recent = collections.deque(maxlen=50)
        self._callbacks = collections.deque()
        self._callback_ready = threading.Condition(threading.Lock())
        self._failure = None  # the first exception of a callback
        self._hosts = []
        self._tables = []
        self._closed = False
        self._stderr = []
        self._ended = False  # its output ended, or it was given up on
        here = os.path.dirname(os.path.abspath(__file__))
        self.exe = exe or os.environ.get("USBUART_EMU") or os.path.join(here, "usbuart-emu.exe")
        self.wine = wine or os.environ.get("WINE") or "wine"
        self.env = dict(os.environ)
        if prefix:
            self.env["WINEPREFIX"] = os.path.abspath(prefix)
        self.env.setdefault("WINEDEBUG", "-all")
        self.env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
        if not os.path.exists(self.exe):
            raise BoardError("no usbuart-emu.exe at %s (give exe=, or set USBUART_EMU)"
                             % self.exe)
        command = [self.wine, self.exe, "--json"] + [str(n) for n in self.numbers] + \
            list(options)
        try:
            # A session of its own: Ctrl+C in a terminal reaches Python alone, which then ends
            # the run cleanly; if Python is killed, usbuart-emu's input ends and it ends itself.
            self.process = subprocess.Popen(command, stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                            cwd=cwd, env=self.env, start_new_session=True)
        except OSError as e:
            raise BoardError("cannot start %s: %s" % (" ".join(command), e)) from None
        self._reader = threading.Thread(target=self._read, name="usbuart-emu output",
                                        daemon=True)
        self._reader.start()
        self._errors = threading.Thread(target=self._read_errors, name="usbuart-emu errors",
                                        daemon=True)
        self._errors.start()
        self._dispatcher = threading.Thread(target=self._dispatch, name="usbuart_board callbacks",
                                            daemon=True)
        self._dispatcher.start()
        _open_boards.add(self)
        deadline = time.monotonic() + start_timeout
        with self._news:
            while self.started is None and not self._ended:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._news.wait(left)
        if self.started is None:
            self._give_up()
            raise BoardError("usbuart-emu did not start%s" % self._said())

    # --- the boards

    def board(self, number):
        return self.boards[number]

    def __getitem__(self, number):
        return self.boards[number]

    def __getattr__(self, name):
        if name.startswith("_") or "boards" not in self.__dict__:
            raise AttributeError(name)
        return getattr(self.boards[self.numbers[0]], name)

    # --- commands

    def command(self, line, timeout=10.0):
        """One line for usbuart-emu's input, a board command: waits for its answer and returns
        it, or raises CommandRefused."""
        if "\n" in line or "\r" in line:
            raise ValueError("a command is one line")
        self._raise_failure()
        with self._writing:
            if self._closed or self._ended:
                raise BoardError("usbuart-emu has ended")
            self._lines_sent += 1
            number = self._lines_sent
            try:
                self.process.stdin.write(line.encode("utf-8") + b"\n")
                self.process.stdin.flush()
            except (OSError, ValueError):
                raise BoardError("usbuart-emu has ended%s" % self._said()) from None
        with self._news:
            deadline = time.monotonic() + timeout
            while number not in self._answers:
                left = deadline - time.monotonic()
                if self._ended or left <= 0:
                    raise BoardError("no answer to %r within %g s%s"
                                     % (line, timeout, self._said()))
                self._news.wait(left)
            answer = self._answers.pop(number)
        if not answer["taken"]:
            raise CommandRefused(line, answer.get("reason", ""))
        return answer

    def start_host(self, command=None, cwd=None):
        """Starts a host program for this run: `command` (a list, or a string split as a shell
        would), or what USBUART_HOST says; nothing when neither names one. The run's end waits
        for it (60 s at most). Returns a Host, or None."""
        command = command or os.environ.get("USBUART_HOST")
        if not command:
            return None
        if isinstance(command, str):
            command = shlex.split(command)
        host = Host(command, cwd, self.env)
        self._hosts.append(host)
        return host

    # --- events

    def events(self, timeout=None):
        """The events from this call on, as they come (dicts, as --json writes them), until the
        run ends; with `timeout`, until none came for that long."""
        box = collections.deque()
        with self._lock:
            self._listeners.append(box)
        return self._follow(box, timeout)

    def _follow(self, box, timeout):
        try:
            while True:
                with self._news:
                    deadline = None if timeout is None else time.monotonic() + timeout
                    while not box and not self._ended:
                        left = None if deadline is None else deadline - time.monotonic()
                        if left is not None and left <= 0:
                            return
                        self._news.wait(left)
                    if not box:
                        return
                    event = box.popleft()
                yield event
                if event["kind"] == "summary":
                    return
        finally:
            with self._lock:
                self._listeners.remove(box)

    def on_event(self, callback):
        """Calls callback(event) for every event, on the callbacks' thread. Returns a function
        that removes it."""
        return self._watch(None, None, callback)

    # --- the end

    def close(self, timeout=30.0):
        """Ends the run: its input ends, so usbuart-emu unplugs its boards and sums up; returns
        the summary. Raises what a callback raised, if one did."""
        if not self._closed:
            try:
                # The hosts first: the boards stay until they are done.
                for host in self._hosts:
                    try:
                        host.wait(timeout=60)
                    except subprocess.TimeoutExpired:
                        pass
            finally:
                for host in self._hosts:
                    if host.process.poll() is None:
                        host.process.kill()
                        host.wait()
                self._end(timeout)
        self._raise_failure()
        if self.summary is None:
            raise BoardError("usbuart-emu ended without its summary%s" % self._said())
        return self.summary

    def _end(self, timeout):
        self._closed = True
        with self._writing:
            try:
                self.process.stdin.close()
            except OSError:
                pass
        with self._news:
            deadline = time.monotonic() + timeout
            while self.summary is None and not self._ended:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._news.wait(left)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self._give_up()
        with self._news:
            self._ended = True
            self._news.notify_all()
        with self._callback_ready:
            self._callback_ready.notify_all()
        self._dispatcher.join(timeout=10)
        for path in self._tables:
            try:
                os.remove(path)
            except OSError:
                pass
        _open_boards.discard(self)

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        if kind is None:
            self.close()
            return False
        try:
            self.close()
        except BoardError:
            pass  # the exception that ended the block says more
        return False

    # --- inside

    def _give_up(self):
        """usbuart-emu would not end: Ctrl+C (which it ends on cleanly), then a kill."""
        for how, wait in ((signal.SIGINT, 10), (signal.SIGKILL, 5)):
            if self.process.poll() is not None:
                break
            try:
                self.process.send_signal(how)
                self.process.wait(timeout=wait)
            except (OSError, subprocess.TimeoutExpired):
                pass
        with self._news:
            self._ended = True
            self._news.notify_all()

    def _said(self):
        code = self.process.poll()
        if code is not None:
            # What it said before it ended may still be in the pipe, unread.
            self._errors.join(timeout=5)
        text = "".join(self._stderr).strip()
        return "%s%s" % ("" if code is None else " (exit code %d)" % code,
                         ": " + text if text else "")

    def _pieces(self, stream, done, rest=False):
        """What one of usbuart-emu's outputs brings, its whole lines (bytes) a list at a time,
        until it ends, or until nothing comes and done() holds: Wine's own programs may hold an
        output open after usbuart-emu ended. With rest, a last line without its end comes
        last."""
        fd = stream.fileno()
        pending = b""
        while True:
            ready, _, _ = select.select([fd], [], [], 0.2)
            if not ready:
                if done():
                    break
                continue
            chunk = os.read(fd, 1 << 16)
            if not chunk:
                break
            lines = (pending + chunk).split(b"\n")
            pending = lines.pop()
            yield lines
        if rest and pending:
            yield [pending]

    def _read_errors(self):
        for lines in self._pieces(self.process.stderr, lambda: self.process.poll() is not None,
                                  rest=True):
            for line in lines:
                if len(self._stderr) < 100:
                    self._stderr.append(line.decode("utf-8", "replace") + "\n")

    def _read(self):
        for lines in self._pieces(self.process.stdout,
                                  lambda: self.process.poll() is not None or self._ended):
            events = []
            for line in lines:
                try:
                    events.append(json.loads(line))
                except ValueError:
                    events.append({"kind": "unreadable", "text": line.decode("ascii", "replace")})
            self._take(events)
            if self.summary is not None and self.process.poll() is not None:
                break
        with self._news:
            self._ended = True
            self._news.notify_all()
        with self._callback_ready:
            self._callback_ready.notify_all()

    def _take(self, events):
        calls = []
        with self._news:
            for event in events:
                self._apply(event, calls)
            self._news.notify_all()
        if calls:
            with self._callback_ready:
                self._callbacks.extend(calls)
                self._callback_ready.notify()

    def _apply(self, event, calls):
        """One event, with the lock held: the state, the waits it ends, the callbacks it
        makes."""
        kind = event.get("kind")
        self._recent.append(event)
        for box in self._listeners:
            box.append(event)
        board = self.boards.get(event.get("board"))
        # What changed is looked at only where someone looks.
        looked_at = board is not None and (
            any(owner is board for owner, _, _ in self._watchers) or
            any(w["board"] is board for w in self._waiters))
        before = board._snapshot() if looked_at else None
        if kind == "started":
            self.started = event
        elif kind == "answer" and event.get("from") == "input":
            self._answers[event["line"]] = event
        elif kind == "summary":
            self.summary = event
        elif kind == "events_lost":
            self.events_lost += event["count"]
        elif board is None:
            pass
        elif kind == "request":
            board.requests += 1
            board.failed += event["outcome"] in ("failed", "refused")
            changed = [n for n, v in event["pins"].items() if board._values[n] != v]
            board._values.update(event["pins"])
            for name in changed + ([event["group"]] if changed and "group" in event else []):
                board._changed[name] = event
        elif kind == "open" and event["outcome"] == "ok":
            if not board._handles:
                board._changed["opened"] = event
            board._handles.add(event["handle"])
        elif kind == "close":
            board._handles.discard(event["handle"])
            if not board._handles:
                board._changed["opened"] = event
        elif kind == "command" and event["action"] == "plugged":
            # A board plugged (again) starts as one just attached: nothing written is known.
            board._values = dict.fromkeys(PIN_NAMES)
            board._changed.clear()
            board.plugged = True
        elif kind == "command" and event["action"] == "absent":
            board.plugged = False
        for entry in self._watchers:
            if entry[1] is None:
                calls.append((entry, event))
        if not looked_at:
            return
        after = board._snapshot()
        for entry in self._watchers:
            owner, names, _ = entry
            if owner is not board:
                continue
            for name in names:
                old, new = _value_of(before, name), _value_of(after, name)
                if old != new:
                    calls.append((entry, Change(board, name, old, new, after, event)))
        for waiter in self._waiters:
            if waiter["board"] is board and not waiter["done"]:
                self._check(waiter, after)

    def _check(self, waiter, pins):
        try:
            if waiter["holds"](pins):
                waiter["done"], waiter["pins"] = True, pins
        except Exception as e:  # the condition's own error ends its wait
            waiter["done"], waiter["error"] = True, e

    def _wait(self, board, holds, timeout, said, names):
        self._raise_failure()
        began = time.monotonic()
        waiter = {"board": board, "holds": holds, "done": False, "pins": None, "error": None}
        with self._news:
            self._check(waiter, board._snapshot())
            self._waiters.append(waiter)
            try:
                while not waiter["done"] and not self._ended and self._failure is None:
                    left = began + timeout - time.monotonic()
                    if left <= 0:
                        break
                    self._news.wait(left)
            finally:
                self._waiters.remove(waiter)
            now = board._snapshot()
            changes = [(n, board._changed.get(n)) for n in names]
        self._raise_failure()
        if waiter["error"] is not None:
            raise waiter["error"]
        if waiter["done"]:
            return waiter["pins"]
        waited = time.monotonic() - began
        seen = "".join(
            "; %s last changed at %.3f s (%s)" % (n, e["time_us"] / 1e6, e.get("text", e["kind"]))
            if e else "; %s never changed" % n for n, e in changes)
        raise WaitTimedOut("board %d: %s did not hold within %g s (waited %.3f s%s); now %r%s"
                           % (board.number, said, timeout, waited,
                              "" if not self._ended else ", and usbuart-emu ended", now, seen))

    def _watch(self, board, names, callback):
        entry = (board, names, callback)
        with self._lock:
            self._watchers.append(entry)

        def remove():
            with self._lock:
                if entry in self._watchers:
                    self._watchers.remove(entry)
        return remove

    def _dispatch(self):
        while True:
            with self._callback_ready:
                while not self._callbacks and not self._ended:
                    self._callback_ready.wait()
                if not self._callbacks:
                    return
                entry, argument = self._callbacks.popleft()
            with self._lock:
                if entry not in self._watchers:  # removed, or it raised before
                    continue
            try:
                entry[2](argument)
                # A condition may look at what a callback keeps (a motor's position).
                with self._news:
                    for waiter in self._waiters:
                        if not waiter["done"]:
                            self._check(waiter, waiter["board"]._snapshot())
                    self._news.notify_all()
            except BaseException as e:
                # A command of a callback as the run ends is no fault; anything else is said at
                # the next wait, command or end, and the callback is called no more.
                if isinstance(e, BoardError) and self._closed:
                    continue
                with self._news:
                    if entry in self._watchers:
                        self._watchers.remove(entry)
                    if self._failure is None:
                        self._failure = e
                    self._news.notify_all()

    def _raise_failure(self):
        failure = self._failure
        if failure is not None:
            self._failure = None
            raise failure

    def _table_file(self, board, port, table):
        import tempfile
        handle, path = tempfile.mkstemp(prefix="usbuart-table-%d-%d-" % (board, port),
                                        suffix=".txt")
        with os.fdopen(handle, "w") as f:
            f.write("# board %d port %d: byte i of the source port reads as value i\n"
                    % (board, port))
            for at in range(0, len(table), 16):
                f.write(" ".join("0x%02X" % b for b in table[at:at + 16]) + "\n")
        self._tables.append(path)
        return path


def fixture():
    """A board for a pytest test, as a fixture: `board = pytest.fixture(usbuart_board.fixture)`
    in conftest.py, then `def test_it(board): ...`. The boards are those USBUART_BOARDS names
    (board 0 unless it does); a host USBUART_HOST names starts when the test calls
    board.start_host()."""
    numbers = [int(n) for n in os.environ.get("USBUART_BOARDS", "0").split()]
    with VirtualBoard(*numbers) as board:
        yield board


# Runs still open when Python ends (not ended by a `with` block or close()) end cleanly too.
_open_boards = weakref.WeakSet()


@atexit.register
def _close_all():
    for virtual in list(_open_boards):
        try:
            virtual.close()
        except Exception:
            pass
