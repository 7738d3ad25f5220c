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


# A child process that imports the module, runs `prelude`, starts the peak resident size again from
# the current size, runs `statement`, and prints the bytes the peak rose above that size.
_PEAK = """
import sys
import kelvane._kelvane as native

def resident_kb(key):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(key):
                return int(line.split()[1])
    return -1

"""


def peak_bytes(statement, *args, prelude="", python=None, env=None):
    """The peak resident memory `statement` adds in a fresh process (`sys.argv[1:]` are `args`), in
    bytes: (bytes, None), or (None, the last line of the child's error output) when it fails."""
    import subprocess
    import sys

    script = (_PEAK + prelude + "\nwith open('/proc/self/clear_refs', 'w') as clear:\n    clear.write('5')\n"
              "baseline = resident_kb('VmRSS:')\n" + statement + "\nprint((resident_kb('VmHWM:') - baseline) * 1024)\n")
    run = subprocess.run([str(python or sys.executable), "-c", script, *map(str, args)], capture_output=True,
                         text=True, env=env)
    if run.returncode != 0:
        return None, (run.stderr.strip().splitlines() or ["?"])[-1]
    return int(run.stdout.split()[-1]), None


def growth_bytes(statement, *args, repeats=10, prelude="", python=None, env=None):
    """How far the resident size of a fresh process rises over `repeats` more runs of `statement`
    after two first ones (flat when nothing is kept from one run to the next), in bytes: (bytes,
    None), or (None, the last line of the child's error output) when it fails. The baseline is taken
    after two runs because glibc raises its mmap threshold when the first run frees its large blocks,
    so the second run keeps them on the heap once; that step is the allocator's, not a run's."""
    import subprocess
    import sys

    script = (_PEAK + prelude + f"\n{statement}\n{statement}\nbaseline = resident_kb('VmRSS:')\nfor _ in range({repeats}):\n"
              f"    {statement}\nprint((resident_kb('VmRSS:') - baseline) * 1024)\n")
    run = subprocess.run([str(python or sys.executable), "-c", script, *map(str, args)], capture_output=True,
                         text=True, env=env)
    if run.returncode != 0:
        return None, (run.stderr.strip().splitlines() or ["?"])[-1]
    return int(run.stdout.split()[-1]), None
