#!/usr/bin/env python3
"""The table reader of tools/mutants: a well-formed table reads into its faults whole, and a
malformed one is refused with its line and why, never read with a fault lost or changed."""
import importlib.machinery
import importlib.util
import os
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.dont_write_bytecode = True  # no cache beside the sources
loader = importlib.machinery.SourceFileLoader("mutants", os.path.join(ROOT, "tools", "mutants"))
definition = importlib.util.spec_from_loader("mutants", loader)
mutants = importlib.util.module_from_spec(definition)
loader.exec_module(mutants)

GOOD = """# a comment
fault: W1 written to port 0
file: device/usb_in_out.cpp
find: Send(CmdWritePort, 1,
replace: Send(CmdWritePort, 0,

fault: two lines become one
file: virtual-board/usbuart-emu/main.cpp
loop: wine
tests: ^panel_test$
find: a;\\n  b;
replace: a;
# a comment inside a block
find: c
replace: 

fault: the last, with no blank line after it
file: model/step.h
find: x
replace: y"""

# Each malformed table, the line it must be refused at and words of the reason.
MALFORMED = [
    ("a fault right after another, no blank line between",
     "fault: one\nfile: a.cpp\nfind: x\nreplace: y\nfault: two\nfile: b.cpp\nfind: x\n"
     "replace: y\n", 5, "in the block of the fault on line 1"),
    ("a fault without its file", "fault: one\nfind: x\nreplace: y\n", 1, "no file:"),
    ("a fault without an edit", "fault: one\nfile: a.cpp\n\nfault: two\n", 1,
     "no find: and replace:"),
    ("a find without its replace at the end", "fault: one\nfile: a.cpp\nfind: x\n", 3,
     "without its replace:"),
    ("a find after a find", "fault: one\nfile: a.cpp\nfind: x\nfind: y\nreplace: z\n", 4,
     "a find: after a find:"),
    ("a replace without its find", "fault: one\nfile: a.cpp\nreplace: y\n", 3,
     "without its find:"),
    ("two replaces for one find", "fault: one\nfile: a.cpp\nfind: x\nreplace: y\nreplace: z\n",
     5, "without its find:"),
    ("a second file", "fault: one\nfile: a.cpp\nfile: b.cpp\nfind: x\nreplace: y\n", 3,
     "a second file:"),
    ("tests without loop: wine", "fault: one\nfile: a.cpp\ntests: ^x$\nfind: x\nreplace: y\n",
     3, "no loop: wine"),
    ("a loop that is neither", "fault: one\nfile: a.cpp\nloop: fuzz\nfind: x\nreplace: y\n", 3,
     "native or wine"),
    ("a key misspelt", "fault: one\nfiel: a.cpp\nfind: x\nreplace: y\n", 2,
     "a line starts with"),
    ("an indented line", "fault: one\n  file: a.cpp\nfind: x\nreplace: y\n", 2,
     "a line starts with"),
    ("a line before any fault", "file: a.cpp\n", 1, "a fault starts with fault:"),
    ("a fault without a name", "fault:\nfile: a.cpp\nfind: x\nreplace: y\n", 1,
     "without its name"),
    ("a find of nothing", "fault: one\nfile: a.cpp\nfind:\nreplace: y\n", 3,
     "without the text"),
    ("a name twice", "fault: one\nfile: a.cpp\nfind: x\nreplace: y\n\nfault: one\nfile: b.cpp\n"
     "find: x\nreplace: y\n", 6, "stands on line 1 already"),
]


def read(text):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write(text)
    try:
        return mutants.read_table(f.name)
    finally:
        os.unlink(f.name)


class MutantsTable(unittest.TestCase):
    def test_a_well_formed_table_reads_into_every_fault_whole(self):
        faults = read(GOOD)
        self.assertEqual(faults, [
            {"fault": "W1 written to port 0", "file": "device/usb_in_out.cpp", "loop": "native",
             "tests": "", "edits": [["Send(CmdWritePort, 1,", "Send(CmdWritePort, 0,"]]},
            {"fault": "two lines become one", "file": "virtual-board/usbuart-emu/main.cpp",
             "loop": "wine", "tests": "^panel_test$",
             "edits": [["a;\n  b;", "a;"], ["c", ""]]},
            {"fault": "the last, with no blank line after it", "file": "model/step.h",
             "loop": "native", "tests": "", "edits": [["x", "y"]]},
        ])

    def test_a_malformed_table_is_refused_with_its_line_and_why(self):
        for case, text, line, why in MALFORMED:
            with self.subTest(case):
                with self.assertRaises(mutants.TableError, msg=case) as refused:
                    read(text)
                self.assertIn(", line %d: " % line, str(refused.exception), case)
                self.assertIn(why, str(refused.exception), case)

    def test_the_projects_table_plants_every_fault_it_names(self):
        path = os.path.join(ROOT, "tests", "mutants.txt")
        with open(path) as f:
            named = [line[len("fault:"):].strip() for line in f if line.startswith("fault:")]
        self.assertEqual([f["fault"] for f in mutants.read_table(path)], named)


if __name__ == "__main__":
    unittest.main()
