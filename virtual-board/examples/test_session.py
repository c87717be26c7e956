"""The README's session circuit, checked by pytest: a counter on W0 that the host steps twice,
with a level on IS00 that follows it and every pull-up of PU0 on, while the switches on port 1
read 0C. Run it, then start the host with the circuit (or name the command that starts it in
USBUART_HOST, as CI does):

    python3 -m pytest test_session.py
"""


def test_the_counter_counts_and_the_host_reads_the_switches(board):
    board.set_reads(1, 0x0C)                    # the switches on port 1
    board.start_host()                          # USBUART_HOST, if it names one
    board.wait_until(opened=True, timeout=60)   # the host started the simulation
    counted = board.wait_until(W0=0x02, timeout=10)
    assert counted["IS00"] == 64                # the level follows the count
    assert counted["PU0"] == 0xFF               # every pull-up of port 0 on
    board.wait_until(opened=False, timeout=10)  # and the host stopped it
    assert board.pins["R1"] == 0x0C             # its reads got the switches
    assert board.pins["R0"] == 0x02             # and port 0 back as written
