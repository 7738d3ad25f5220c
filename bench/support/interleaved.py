"""Two readers timed against each other in turns, so that a ratio between them holds from run to run.

Each side is a long-lived child process (its own interpreter and environment) that is sent a file and
answers with the best wall-clock time of a few reads of it, after one untimed read the first time it
sees the file. Each read's result is held until its time is taken and dropped after: the peer's
network is released by its collector later, outside any timed span, so the teardown of our result is
left out alike. The two sides are asked in turns, the side asked first changing every round, and the
ratio is taken round by round: whatever slows the machine for a while slows both sides of a round
alike, and the median of the rounds' ratios leaves out the rounds one side was unlucky in. Wall-clock
time is what a caller waits for; a peer that does part of a read on other threads (a collector) is
then counted as fully as a reader that does all of it on the calling one.
"""

import statistics
import subprocess
import sys
from pathlib import Path

_WORKER = """
import sys, time
{setup}
def read(path):
    return {call}
seen = set()
for line in sys.stdin:
    path, budget = line.rstrip("\\n").rsplit("\\t", 1)
    if path not in seen:
        read(path)
        seen.add(path)
    best, spent, runs = float("inf"), 0.0, 0
    while runs < 2 or (spent < float(budget) and runs < 100):
        start = time.perf_counter()
        result = read(path)
        took = time.perf_counter() - start
        del result
        best, spent, runs = min(best, took), spent + took, runs + 1
    print(best * 1000.0, flush=True)
"""


class Reader:
    """A child process that times `call` (a statement reading `path`) after `setup` (imports)."""

    def __init__(self, python, setup: str, call: str, env=None):
        self._child = subprocess.Popen([str(python or sys.executable), "-c", _WORKER.format(setup=setup, call=call)],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       text=True, env=env)

    def best_ms(self, path: Path, budget: float) -> float:
        """The best of at least two timed reads of `path`, and of as many as fit in `budget` seconds."""
        self._child.stdin.write(f"{path}\t{budget}\n")
        self._child.stdin.flush()
        line = self._child.stdout.readline()
        if not line:
            error = self._child.stderr.read().strip().splitlines() or ["?"]
            raise RuntimeError(error[-1])
        return float(line)

    def close(self):
        if self._child.poll() is None:
            self._child.stdin.close()
            self._child.wait()


def rounds(ours: Reader, peer: Reader, path: Path, count: int = 11, budget: float = 0.1):
    """(our best ms, the peer's best ms) of `path` for each of `count` rounds, the two asked in turns."""
    times = []
    for round_ in range(count):
        if round_ % 2:
            theirs = peer.best_ms(path, budget)
            mine = ours.best_ms(path, budget)
        else:
            mine = ours.best_ms(path, budget)
            theirs = peer.best_ms(path, budget)
        times.append((mine, theirs))
    return times


def summary(times):
    """(our median ms, the peer's median ms, the median of the rounds' ratios peer / ours, and that
    ratio's spread: the half-width of its middle half as a share of it)."""
    ratios = sorted(theirs / mine for mine, theirs in times)
    median = statistics.median(ratios)
    quartiles = statistics.quantiles(ratios, n=4) if len(ratios) > 1 else [median, median, median]
    return (statistics.median(m for m, _ in times), statistics.median(t for _, t in times), median,
            (quartiles[2] - quartiles[0]) / 2 / median)
