"""Whether a README's excerpt of a program's output is made of that output's lines: the one rule
tools/demo-trace and tools/virtual-board-session check their excerpts by."""


def runs(part):
    """The excerpt's runs of lines, apart where "..." leaves lines out."""
    found, run = [], []
    for line in part:
        if line == "...":
            if run:
                found.append(run)
            run = []
        else:
            run.append(line)
    if run:
        found.append(run)
    return found


def locate(part, whole):
    """Where each run of `part` stands in `whole`, as (first, past the last) line numbers from 0,
    the runs in order and each at the first place it fits after the one before; None when
    `part` is not made of `whole`'s lines so."""
    at, places = 0, []
    for run in runs(part):
        start = next((i for i in range(at, len(whole) - len(run) + 1)
                      if whole[i:i + len(run)] == run), None)
        if start is None:
            return None
        places.append((start, start + len(run)))
        at = start + len(run)
    return places


def follows(part, whole):
    """Whether `part` is lines of `whole` in order, "..." standing for any run of lines left out
    and every other line of `part` following the one before it directly."""
    return locate(part, whole) is not None
