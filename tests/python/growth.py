"""Growth checks: whether what a call costs grows in proportion to its input.

The checks measure so that a loaded machine or a sanitized build does not fail a cost that grows in
proportion, while a quadratic step still fails them:
- the CPU time of the process, not the time on the wall, and the least of several runs at each size
  (the least run is the least disturbed one);
- the sizes are measured in rounds, one run of each size a round, in turn forwards and backwards,
  so that a busy spell of the machine falls on every size alike rather than on one of them;
- a check that fails is measured for a few more rounds before it is believed: a busy spell passes,
  a quadratic step does not;
- four times the input may cost up to six times as much (a quadratic step costs sixteen times): the
  caches a larger input spills out of are shared with whatever else runs, and make a loaded
  machine's larger runs dearer than its smaller ones.
A floor keeps timer noise and the allocator's first arenas out of the smallest inputs.
"""

import os
import pathlib
import select
import subprocess
import sys
import tempfile
import time

import kelvane

PACKAGE_ROOT = pathlib.Path(kelvane.__file__).resolve().parent.parent
# A sanitized build (its runtimes preloaded) holds freed memory back and pads every allocation.
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")

# Four times the input costs less than this many times as much.
GROWTH_LIMIT = 6.0
# Rounds measured before a check is judged, and the most rounds measured in all.
ROUNDS = 3
MOST_ROUNDS = 9


def cpu_seconds(call, repeats=3):
    """The least CPU time of a few runs of `call` (the least is the least disturbed by the machine)."""
    best = float("inf")
    for _ in range(repeats):
        start = time.process_time()
        call()
        best = min(best, time.process_time() - start)
    return best


def excess(sizes, costs, floor, limit=GROWTH_LIMIT, factor=4):
    """The pairs (small, large) of measured sizes `factor` times apart whose costs grow by more than
    `limit` (a cost below `floor` counts as the floor), with their costs."""
    at = dict(zip(sizes, costs))
    return [(size, factor * size, at[size], at[factor * size]) for size in sizes
            if factor * size in at and at[factor * size] >= limit * max(at[size], floor)]


def least_costs(measure_round, judged, rounds=ROUNDS, most_rounds=MOST_ROUNDS):
    """The least cost of each size over rounds of `measure_round(k)` (k counts the rounds from 0,
    each giving one cost per size): `rounds` rounds, then one more at a time, up to `most_rounds`,
    while `judged(least)` is false."""
    least = None
    for k in range(most_rounds):
        costs = measure_round(k)
        least = list(costs) if least is None else [min(a, b) for a, b in zip(least, costs)]
        if k + 1 >= rounds and judged(least):
            break
    return least


def in_turn(items, k):
    """The items forwards in even rounds and backwards in odd ones."""
    return list(items) if k % 2 == 0 else list(reversed(items))


def grows_linearly(build, call, small, factor=4, limit=GROWTH_LIMIT, floor=0.05, sizes=None):
    """In this process: `factor` times the input (`build(size)`) costs less than `limit` times the CPU
    time of `call` on the input of `small` (at least `floor` seconds). With `sizes`, each size and
    the one `factor` times it are compared. Returns the least costs, in the order of the sizes."""
    sizes = sizes or [small, factor * small]
    inputs = {size: build(size) for size in sizes}
    call(inputs[sizes[0]])  # warm caches and the import

    def measure_round(k):
        costs = {}
        for size in in_turn(sizes, k):
            costs[size] = cpu_seconds(lambda: call(inputs[size]), repeats=1)
        return [costs[size] for size in sizes]

    least = least_costs(measure_round, lambda costs: not excess(sizes, costs, floor, limit, factor))
    assert not excess(sizes, least, floor, limit, factor), list(zip(sizes, least))
    return least


# A process that builds its input of `size` once, then measures the call each time it is asked to:
# one line "run" gives one line of CPU seconds, and the end of its input the growth of its peak
# resident memory over all its runs, in bytes.
GROWTH_CHILD = """
import resource, sys, time, kelvane
size = int(sys.argv[1])
{setup}
def measured():
    {call}
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
for line in sys.stdin:
    if line.strip() != "run":
        break
    start = time.process_time()
    measured()
    print(time.process_time() - start, flush=True)
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024, flush=True)
"""


class GrowthChild:
    """A fresh process for one size of `setup` and `call` (see GROWTH_CHILD)."""

    def __init__(self, setup, call, size, timeout=600):
        self.size = size
        self.timeout = timeout
        self.errors = tempfile.TemporaryFile(mode="w+")
        self.process = subprocess.Popen(
            [sys.executable, "-c", GROWTH_CHILD.format(setup=setup, call=call), str(size)], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=self.errors, text=True, env={**os.environ, "PYTHONPATH": str(PACKAGE_ROOT)})

    def _line(self):
        ready, _, _ = select.select([self.process.stdout], [], [], self.timeout)
        line = self.process.stdout.readline() if ready else ""
        if not line:
            self.process.kill()
            self.process.wait()
            self.errors.seek(0)
            raise AssertionError(f"the process of size {self.size} gave no answer: {self.errors.read()}")
        return line

    def run(self):
        """The CPU seconds of one run of the call."""
        self.process.stdin.write("run\n")
        self.process.stdin.flush()
        return float(self._line())

    def finish(self):
        """The growth of peak memory over the runs, in bytes; the process ends."""
        self.process.stdin.close()
        grown = int(self._line())
        self.process.wait(timeout=self.timeout)
        self.errors.close()
        return grown

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.errors.close()


def run_once(setup, call, size):
    """The CPU seconds of one run of `call` and the growth of peak memory over it, in a fresh process."""
    child = GrowthChild(setup, call, size)
    try:
        return child.run(), child.finish()
    finally:
        child.close()


def costs_in_proportion(setup, call, small, cpu_floor=0.05, memory_floor=16e6, limit=GROWTH_LIMIT):
    """At n, 2n, 4n and 8n, each in a fresh process (`setup` makes the input from `size`, `call` is
    measured; both are code, the call indented as the body of a function): four times the input
    costs less than `limit` times the CPU time, and less than five times the peak memory (not
    checked under the sanitizer). Returns the (CPU seconds, memory growth) of each size."""
    sizes = [small, 2 * small, 4 * small, 8 * small]
    children = [GrowthChild(setup, call, size) for size in sizes]
    try:
        def measure_round(k):
            costs = {}
            for child in in_turn(children, k):
                costs[child.size] = child.run()
            return [costs[size] for size in sizes]

        cpu = least_costs(measure_round, lambda costs: not excess(sizes, costs, cpu_floor, limit))
        grown = [child.finish() for child in children]
    finally:
        for child in children:
            child.close()
    measured = list(zip(cpu, grown))
    assert not excess(sizes, cpu, cpu_floor, limit), measured
    if not SANITIZED:
        assert not excess(sizes, grown, memory_floor, 5), measured
    return measured
