"""The examples of virtual-board/examples/ against the real DLL, the reference host playing the
circuit: the stepper motor's state in Python, the keypad's table, and the README's session as
a pytest file, which also fails at its line for a circuit that counts wrong. The users' README
shows a run of the stepper and of pytest: each must be made of this run's lines."""
import os
import re
import shlex
import signal
import subprocess
import sys

import pytest

import usbuart_board
from conftest import EMU, EXAMPLES, SESSION, SOURCES, TREE, WINE, wine

sys.path.insert(0, os.path.join(SOURCES, "tools"))
from excerpt import follows  # noqa: E402

README = os.path.join(SOURCES, "dist", "README.md")


def readme_excerpt(mark):
    """The code block after the line `<!-- a real run: MARK -->` in the users' README, without
    the indentation of a list item."""
    with open(README) as f:
        lines = f.read().splitlines()
    at = [line.strip() for line in lines].index("<!-- a real run: %s -->" % mark)
    indent = len(lines[at]) - len(lines[at].lstrip())
    block = [line[indent:] for line in lines[at + 1:]]
    assert block[0].startswith("```"), block[0]
    return block[1:block.index("```", 1)]


def pulses(count, towards=1):
    """STEP pulsed `count` times, DIR towards the end (1) or away from it (0)."""
    return "step A: W01=%d\n" % (5 * towards) + "step A: W00=5\nstep A: W00=0\n" * count


def test_the_stepper_stops_at_its_end_and_closes_the_switch(host):
    import stepper
    with usbuart_board.VirtualBoard(0, exe=EMU) as board:
        motor = stepper.Stepper(board)
        # 199 steps: the switch is open; 11 more, and the motor stands at its end.
        host("component A 0\nstart\n" + pulses(199) + "expect A: R1=0x0\n" +
             pulses(11) + "stop\n").wait()
        board.wait_until(lambda p: motor.switch, timeout=10)
        assert motor.position == stepper.END
        # The host reads the switch closed; five steps back open it again.
        host("component A 0\nstart\nstep A: W01=5\nexpect A: R1=0x1\n" + pulses(5, 0) + "stop\n",
             "back.txt").wait()
        board.wait_until(lambda p: motor.position == stepper.END - 5, timeout=10)
        assert not motor.switch
    assert board.events_lost == 0


def run_stepper_script(host):
    env = dict(os.environ, USBUART_EMU=EMU, PYTHONPATH=os.path.dirname(usbuart_board.__file__))
    script = subprocess.Popen([sys.executable, os.path.join(EXAMPLES, "stepper.py")], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    lines = [script.stdout.readline()]
    assert lines[0].startswith("board 0 plugged"), lines[0] + script.stdout.read()
    host("component A 0\nstart\n" + pulses(210) + "stop\n").wait()
    lines.append(script.stdout.readline())
    assert lines[-1] == "step 200: the end switch closes\n", lines
    script.send_signal(signal.SIGINT)
    out, _ = script.communicate(timeout=60)
    return ["$ python3 stepper.py"] + [line.rstrip("\n") for line in lines + out.splitlines(True)]


def test_the_stepper_as_a_script_says_what_the_readme_shows(host):
    said = run_stepper_script(host)
    assert said[-1].startswith("the motor stands at step 200; board 0 got "), said
    assert follows(readme_excerpt("tests/python/test_examples.py, the stepper"), said), said


def test_the_keypad_is_read_in_the_same_step_as_its_row_is_written(host):
    usage = wine("usbuart-emu.exe", "--help").stdout.decode()
    if "through" not in usage:
        pytest.skip("this usbuart-emu has no `board N port P reads port Q through FILE` yet")
    import keypad
    rows = (0x0E, 0x0D, 0x0B, 0x07)  # W00 low, then W01, W02, W03
    with usbuart_board.VirtualBoard(0, exe=EMU) as board:
        pad = keypad.Keypad(board)
        for held, columns in (((), (0xF, 0xF, 0xF, 0xF)), (("5",), (0xF, 0xD, 0xF, 0xF)),
                              (("1", "D"), (0xE, 0xF, 0xF, 0x7))):
            pad.press(*held)
            host("component A 0\nstart\n" + "".join(
                "step A: W0=0x%02X\nexpect A: R1=0x%X\n" % (r, c) for r, c in zip(rows, columns))
                + "stop\n", "scan%s.txt" % "".join(held)).wait()


def run_pytest_example(tmp_path, scenario):
    """python3 -m pytest test_session.py in the examples' folder, the host started on
    `scenario` (USBUART_HOST)."""
    with open(scenario) as f:
        text = f.read()
    circuit = tmp_path / "circuit.txt"
    circuit.write_text(text)
    host_command = " ".join(shlex.quote(word) for word in (
        WINE, os.path.join(TREE, "refhost.exe"), "--attached",
        usbuart_board.windows_path(str(circuit))))
    env = dict(os.environ, USBUART_EMU=EMU, USBUART_HOST=host_command, COLUMNS="80",
               PYTHONDONTWRITEBYTECODE="1")
    run = subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider",
                          "test_session.py"], cwd=EXAMPLES, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, timeout=300)
    return run.returncode, ["$ python3 -m pytest test_session.py"] + run.stdout.splitlines()


def mask(lines):
    return [re.sub(r"^(=+ \d+ \w+) in [\d.]+s =+$", r"\1 in T s ==", line) for line in lines]


def test_the_session_checked_by_pytest_passes_as_the_readme_shows(tmp_path):
    status, said = run_pytest_example(tmp_path, SESSION)
    assert status == 0, "\n".join(said)
    assert follows(mask(readme_excerpt("tests/python/test_examples.py, pytest")), mask(said)), \
        "\n".join(said)


def test_a_circuit_that_counts_wrong_fails_the_session_at_its_line(tmp_path):
    broken = tmp_path / "broken.txt"
    with open(SESSION) as f:
        broken.write_text(f.read().replace("W0=0x02", "W0=0x03"))
    status, said = run_pytest_example(tmp_path, str(broken))
    text = "\n".join(said)
    assert status == 1, text
    assert re.search(r"^>\s+counted = board\.wait_until\(W0=0x02, timeout=10\)$", text, re.M), text
    assert "board 0: W0 = 0x02 did not hold within 10 s" in text, text
    assert "1 failed" in text, text
