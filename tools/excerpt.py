"""Whether a README's excerpt of a program's output is made of that output's lines: the one rule
tools/demo-trace and tools/virtual-board-session check their excerpts by."""


def follows(part, whole):
    """Whether `part` is lines of `whole` in order, "..." standing for any run of lines left out
    and every other line of `part` following the one before it directly."""
    at, skipping = 0, True
    for line in part:
        if line == "...":
            skipping = True
            continue
        if skipping:
            while at < len(whole) and whole[at] != line:
                at += 1
        if at >= len(whole) or whole[at] != line:
            return False
        at, skipping = at + 1, False
    return True
