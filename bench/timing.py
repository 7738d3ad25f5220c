"""Timing shared by the Python benchmarks."""

import time


def best_seconds(work, repeats=5):
    """The best CPU time of the calling thread over `repeats` runs (the machine may be shared)."""
    best = float("inf")
    for _ in range(repeats):
        start = time.thread_time()
        work()
        best = min(best, time.thread_time() - start)
    return best


# The child-process memory measurements live with the other shared helpers; they are named here too
# for the benchmarks that import them from this module.
from support.children import growth_bytes, peak_bytes  # noqa: E402,F401
