"""The board fixture for the tests here: `def test_it(board):` gets board 0 plugged (or the
boards USBUART_BOARDS names), unplugged again when the test ends, however it ends."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, ".."), os.path.join(here, "..", "python")]  # zip, sources

import pytest  # noqa: E402
import usbuart_board  # noqa: E402

board = pytest.fixture(usbuart_board.fixture)
