"""A stepper motor with an end switch, for a circuit that drives one: run it beside the host.

The circuit drives the motor's driver on port 0 of board 0: a pulse on W00 (STEP) moves the
motor one step, in the direction W01 (DIR) says, 1 towards the end switch. The axis ends at
step 200, where the motor stands still however many pulses come, and the end switch, wired to
R10, closes (reads 1). The motor's position is Python's own state; each pulse reaches it as a
change of W00.

    python3 stepper.py      # board 0 plugged; start the host, then Ctrl+C ends it
"""
import os
import sys
import time

# usbuart_board.py lies beside this folder in the zip.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import usbuart_board  # noqa: E402

END = 200  # where the axis ends and the switch closes


class Stepper:
    def __init__(self, board):
        self.board = board
        self.position = 0
        self.switch = False
        board.set_reads(1, 0)                  # R10: the switch is open
        board.on_change("W00", self.pulse)     # every change of STEP, in order

    def pulse(self, change):
        if change.value != 1:                  # a step on each rising edge
            return
        towards_the_end = change.pins["W01"] == 1
        self.position = min(END, self.position + (1 if towards_the_end else -1))
        switch = self.position == END
        if switch != self.switch:
            self.board.set_reads(1, 1 if switch else 0)  # in effect once it returns
            self.switch = switch
            print("step %d: the end switch %s" % (self.position, "closes" if switch else "opens"),
                  flush=True)


if __name__ == "__main__":
    with usbuart_board.VirtualBoard(0) as board:
        motor = Stepper(board)
        print("board 0 plugged: start the host (Ctrl+C ends)", flush=True)
        try:
            while True:
                time.sleep(1)
        except KeyboardInterrupt:
            pass
    print("the motor stands at step %d; board 0 got %d requests"
          % (motor.position, board.summary["tallies"][0]["requests"]))
