#!/usr/bin/env python3
"""The rules of tools/virtual-board-session that need no Wine: a run that differs from the kept
session only in its times and handles is the kept one; one that differs shows its change alone,
with the command that keeps it; and keeping it makes each README excerpt anew, the same
stretches of the session with what changed in them."""
import contextlib
import importlib.machinery
import importlib.util
import io
import os
import re
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.dont_write_bytecode = True  # no cache beside the sources
loader = importlib.machinery.SourceFileLoader(
    "virtual_board_session", os.path.join(ROOT, "tools", "virtual-board-session"))
definition = importlib.util.spec_from_loader(loader.name, loader)
vbs = importlib.util.module_from_spec(definition)
loader.exec_module(vbs)

with open(vbs.KEPT) as f:
    KEPT = f.read()
with open(os.path.join(os.path.dirname(vbs.KEPT), "session.vcd"), encoding="utf-8") as f:
    RECORDING = f.read()


def another_run(text):
    """The kept session as another run shows it: every time later, other handle numbers, a slow
    read, the recording in another folder."""
    text = re.sub(r"^( *)(\d+\.\d{3})  ",
                  lambda m: "%s%.3f  " % (m.group(1), float(m.group(2)) + 1.25), text,
                  flags=re.M)
    text = re.sub(r"#(\d+) ", lambda m: "#%d " % (int(m.group(1)) + 10), text)
    text = re.sub(r"handle (\d+)", lambda m: "handle %d" % (int(m.group(1)) + 8), text)
    text = text.replace("4.00 ms per step", "3.61 ms per step")
    # A loaded machine's scan, which takes more than 10 ms for a read.
    text = text.replace("board 0: answers: port 0 reads 5A, port 1 reads 0C",
                        "board 0: answers, slowly: port 0 reads 5A, port 1 reads 0C; a read took "
                        "16.40 ms")
    return re.sub(r"Z:\\\S+\\session\.vcd", lambda _: "Z:\\elsewhere\\session.vcd", text)


def changed(text):
    """A real change in a run: port 1 answers 0D after the first step, and a request more."""
    lines = text.splitlines(True)
    at = next(i for i, l in enumerate(lines) if l.endswith("  reg0<-40\n"))
    lines.insert(at + 1, lines[at].replace("reg0<-40", "reg1<-00"))
    for i in range(at, len(lines)):
        if "#" in lines[i] and lines[i].endswith("port1->0C\n"):
            lines[i] = lines[i].replace("port1->0C", "port1->0D")
            break
    return "".join(lines)


# The session's first lines as a README shows them, the recording in a user's folder.
OPENING = re.sub(r"Recording into [A-Z]:\\\S*\\session\.vcd", lambda _: "Recording into Z:\\home\\me\\session.vcd",
                 "\n".join(KEPT.splitlines()[:4]))
README = """# A README

<!-- a real session: tools/virtual-board-session -->
```
""" + OPENING.replace("%", "%%") + """
...
%s
%s
...
```

<!-- a real session: tools/virtual-board-session -->
```
> usbuart-check
board 0: answers: port 0 reads 5A, port 1 reads 0C
board 1: not there: File not found. (error 2)
...
```
"""


def excerpt_lines():
    """Two lines of the kept session around the change, as a README shows them."""
    lines = KEPT.splitlines()
    at = next(i for i, l in enumerate(lines) if l.endswith("  reg0<-40"))
    return lines[at], lines[at + 1]


class Files:
    """The kept session, its recording and a README in a folder of their own."""

    def __init__(self, folder):
        self.kept = os.path.join(folder, "session-output.txt")
        self.readme = os.path.join(folder, "README.md")
        with open(self.kept, "w") as f:
            f.write(KEPT)
        with open(os.path.join(folder, "session.vcd"), "w", encoding="utf-8") as f:
            f.write(RECORDING)
        with open(self.readme, "w") as f:
            f.write(README % excerpt_lines())

    def read(self, name):
        with open(name) as f:
            return f.read()


def quietly(call, *args):
    err, out = io.StringIO(), io.StringIO()
    with contextlib.redirect_stderr(err), contextlib.redirect_stdout(out):
        status = call(*args)
    return status, err.getvalue() + out.getvalue()


class VirtualBoardSession(unittest.TestCase):
    def test_only_times_and_handles_changed_is_the_kept_session(self):
        with tempfile.TemporaryDirectory() as folder:
            files = Files(folder)
            for mode in ("check", "write"):
                if mode == "check":
                    status, said = quietly(vbs.check, another_run(KEPT), RECORDING, folder,
                                           files.kept, [files.readme])
                else:
                    status, said = quietly(vbs.write, another_run(KEPT), RECORDING, files.kept,
                                           [files.readme])
                self.assertEqual(status, 0, "%s: %s" % (mode, said))
                self.assertEqual(files.read(files.kept), KEPT, mode)
                self.assertEqual(files.read(files.readme), README % excerpt_lines(), mode)

    def test_a_change_is_shown_alone_with_the_command_that_keeps_it(self):
        with tempfile.TemporaryDirectory() as folder:
            files = Files(folder)
            status, said = quietly(vbs.check, changed(another_run(KEPT)), RECORDING, folder,
                                   files.kept, [files.readme])
            self.assertEqual(status, 1, said)
            diff = [l for l in said.splitlines() if l[:1] in "+-" and l[:3] not in ("---", "+++")]
            self.assertEqual(diff, ["+T.TTT      0  #N  reg1<-00",
                                    "-T.TTT      0  #N  port1->0C",
                                    "+T.TTT      0  #N  port1->0D"], said)
            command = said.split("run:\n  ", 1)[1].strip()
            self.assertIn("/wine-session start %s && " % folder, command)
            self.assertIn("/virtual-board-session --write %s %s %s; " %
                          (folder, files.kept, files.readme), command)
            # The project's own session is kept by make.
            self.assertEqual(vbs.hint(folder, vbs.KEPT, []), "make -C %s session" % ROOT)

    def test_keeping_a_change_makes_each_excerpt_anew(self):
        with tempfile.TemporaryDirectory() as folder:
            files = Files(folder)
            run = changed(another_run(KEPT))
            status, said = quietly(vbs.write, run, RECORDING, files.kept, [files.readme])
            self.assertEqual(status, 0, said)
            self.assertEqual(files.read(files.kept), run)
            lines = run.splitlines()
            at = next(i for i, l in enumerate(lines) if l.endswith("  reg0<-40"))
            # The stretch the excerpt showed, now with the request added in it, and the
            # recording in a user's folder; usbuart-check stays at its Windows prompt.
            self.assertEqual(files.read(files.readme), README.replace("%s\n%s", "%s\n%s\n%s") % (
                lines[at], lines[at + 1], lines[at + 2]))
            self.assertIn("reg1<-00", lines[at + 1])
            status, said = quietly(vbs.check, run, RECORDING, folder, files.kept, [files.readme])
            self.assertEqual(status, 0, said)

    def test_an_excerpt_that_is_not_the_sessions_is_named_and_not_rewritten(self):
        with tempfile.TemporaryDirectory() as folder:
            files = Files(folder)
            with open(files.readme, "w") as f:
                f.write((README % excerpt_lines()).replace("board 1: not", "board 2: not"))
            stale = files.read(files.readme)
            status, said = quietly(vbs.check, KEPT, RECORDING, folder, files.kept,
                                   [files.readme])
            self.assertEqual(status, 1)
            self.assertIn("README.md, lines 17-20: the excerpt is not made of the lines", said)
            status, said = quietly(vbs.write, changed(KEPT), RECORDING, files.kept,
                                   [files.readme])
            self.assertEqual(status, 1)
            self.assertIn("lines 17-20: it is not made of the kept session's lines", said)
            self.assertEqual(files.read(files.readme), stale)


if __name__ == "__main__":
    unittest.main()
