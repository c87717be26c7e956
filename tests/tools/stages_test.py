#!/usr/bin/env python3
"""tools/stages, which make test runs its stages with: the stages of a group side by side, each
one's output whole under a line naming it, no group after a failed one, and the failed stages
named in the last lines."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# A make that runs test-NAME as the test says: each stage writes three lines, apart in time so
# that stages side by side would interleave them, and a stage named in FAIL fails.
FAKE_MAKE = textwrap.dedent("""\
    #!/bin/sh
    name=${2#test-}
    echo "$name started" >>"$STAGES_TRACE"
    for i in 1 2 3; do echo "$name line $i"; sleep 0.1; done
    case " $FAIL " in *" $name "*) echo "$name went wrong" >&2; exit 3;; esac
    exit 0
    """)


def stages(groups, fail, make=None):
    with tempfile.TemporaryDirectory() as folder:
        fake = os.path.join(folder, "make")
        with open(fake, "w") as f:
            f.write(FAKE_MAKE)
        os.chmod(fake, 0o755)
        make = make or fake
        trace = os.path.join(folder, "trace")
        open(trace, "w").close()
        env = dict(os.environ, FAIL=" ".join(fail), STAGES_TRACE=trace)
        done = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "stages"), "--make", make,
                               "--logs", os.path.join(folder, "logs")] + groups,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
        with open(trace) as f:
            started = [line.split()[0] for line in f]
    return done.returncode, done.stdout.splitlines(), started


def block(lines, name):
    """A stage's lines as shown: from the line that names it to the next such line."""
    start = next(i for i, l in enumerate(lines)
                 if l.startswith(("==== make test: test-%s passed " % name,
                                  "==== make test: test-%s FAILED " % name)))
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("==== ")),
               len(lines))
    return lines[start + 1:end]


class Stages(unittest.TestCase):
    def test_every_stage_passing_shows_each_ones_output_whole(self):
        status, lines, started = stages(["a", "b+c", "d"], [])
        self.assertEqual(status, 0, lines)
        self.assertEqual(sorted(started), ["a", "b", "c", "d"])
        self.assertEqual(started[0], "a")
        self.assertEqual(started[3], "d")
        for name in "abcd":
            self.assertEqual(block(lines, name), ["%s line %d" % (name, i) for i in (1, 2, 3)],
                             name)
        self.assertTrue(lines[-1].startswith("==== make test: every stage passed"), lines)

    def test_a_failed_stage_lets_its_group_finish_and_is_named_last(self):
        status, lines, started = stages(["a", "b+c", "d"], ["b"])
        self.assertEqual(status, 1, lines)
        self.assertEqual(sorted(started), ["a", "b", "c"], "no group after the failed one")
        self.assertEqual(block(lines, "b"), ["b line 1", "b line 2", "b line 3", "b went wrong"])
        self.assertEqual(block(lines, "c"), ["c line 1", "c line 2", "c line 3"])
        self.assertIn("test-b FAILED (exit code 3)", "\n".join(lines))
        self.assertTrue(lines[-3].startswith("==== make test: FAILED: test-b, "), lines)
        self.assertEqual(lines[-2], "==== make test: not run after that: test-d")

    def test_stages_that_fail_side_by_side_are_all_named(self):
        status, lines, _ = stages(["a+b+c"], ["a", "c"])
        self.assertEqual(block(lines, "b"), ["b line 1", "b line 2", "b line 3"])
        self.assertEqual(status, 1, lines)
        self.assertTrue(lines[-2].startswith("==== make test: FAILED: test-a and test-c, "),
                        lines)

    def test_a_stage_that_cannot_start_has_failed(self):
        status, lines, _ = stages(["a"], [], make="/nonexistent/make")
        self.assertEqual(status, 1, lines)
        self.assertTrue(lines[-2].startswith("==== make test: FAILED: test-a, "), lines)


if __name__ == "__main__":
    unittest.main()
