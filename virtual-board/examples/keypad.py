"""A keypad of 4 rows and 4 columns that the circuit scans, for a circuit that reads one.

The circuit drives the rows on W00-W03, one low at a time, and in the same step reads the
columns on R10-R13: a key held down pulls its column low while its row is low. The host writes
a row and reads the columns at once, faster than any Python callback can answer, so Python
computes what port 1 reads for every byte port 0 may hold, and hands that table to the board,
which answers each read from it in the same step (board 0 port 1 reads port 0 through FILE).
Pressing or releasing a key makes a new table.

    python3 keypad.py       # board 0 plugged; type a key and Enter to press it, Enter alone
                            # releases it; Ctrl+D ends
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import usbuart_board  # noqa: E402

KEYS = ("123A", "456B", "789C", "*0#D")  # by row, W00 to W03; by column, R10 to R13


class Keypad:
    def __init__(self, board):
        self.board = board
        self.held = set()
        self.send()

    def columns(self, rows):
        """What R10-R13 read while the rows are driven so (a row low is selected)."""
        columns = 0x0F
        for row, keys in enumerate(KEYS):
            for column, key in enumerate(keys):
                if not rows >> row & 1 and key in self.held:
                    columns &= ~(1 << column)
        return columns

    def send(self):
        self.board.read_through(1, 0, self.columns)

    def press(self, *keys):
        self.held = set(keys)
        self.send()

    def release(self):
        self.press()


if __name__ == "__main__":
    with usbuart_board.VirtualBoard(0) as board:
        keypad = Keypad(board)
        print("board 0 plugged: start the host; type a key (%s) to hold it down"
              % " ".join(KEYS), flush=True)
        for line in sys.stdin:
            keypad.press(*line.strip())
            print("held:", " ".join(sorted(keypad.held)) or "nothing", flush=True)
