"""Resident memory measured in child processes, shared by the Python benchmarks.

Each helper runs a script of its own in a fresh interpreter (`python`, this one by default, with
`env`), the script's `sys.argv[1:]` being `args`: it imports the module as `native`, defines
`resident_kb(key)` (a field of /proc/self/status in kB, VmRSS by default), runs `prelude`, then
measures around `statement`. Each gives (figure, None), or (None, the last line of the child's error
output) when the child fails.
"""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

RESIDENT_KB = """
def resident_kb(key="VmRSS:"):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(key):
                return int(line.split()[1])
    return -1
"""

_HEADER = "import sys\nimport kelvane._kelvane as native\n" + RESIDENT_KB + "\n"


def _run(body, args, python, env):
    """The numbers of the last output line of a child running the header and `body`."""
    run = subprocess.run([str(python or sys.executable), "-c", _HEADER + body, *map(str, args)],
                         capture_output=True, text=True, env=env)
    if run.returncode != 0:
        return None, (run.stderr.strip().splitlines() or ["?"])[-1]
    return [int(value) for value in run.stdout.strip().splitlines()[-1].split()], None


def _loop(statement, count):
    return f"for _ in range({count}):\n" + textwrap.indent(statement.strip("\n"), "    ") + "\n"


def peak_bytes(statement, *args, prelude="", python=None, env=None):
    """The peak resident memory `statement` adds, in bytes: the peak is started again from the
    current size once `prelude` has run."""
    body = (prelude + "\nwith open('/proc/self/clear_refs', 'w') as clear:\n    clear.write('5')\n"
            "baseline = resident_kb('VmRSS:')\n" + statement + "\nprint((resident_kb('VmHWM:') - baseline) * 1024)\n")
    figures, error = _run(body, args, python, env)
    return (figures[-1], None) if figures else (None, error)


def heap_counter():
    """The heap counter built beside the module the benchmarks import (bench/support/heap_peak.cpp,
    <build>/bench/libkelvane_heap_peak.so), or None where it was not built."""
    import importlib.util

    spec = importlib.util.find_spec("kelvane")
    if spec is None or spec.origin is None:
        return None
    library = Path(spec.origin).resolve().parents[2] / "bench" / "libkelvane_heap_peak.so"
    return library if library.exists() else None


def heap_peak_bytes(statement, *args, prelude="", python=None, env=None):
    """The most heap memory `statement` holds above what the process held once `prelude` has run,
    in bytes, counted by the heap counter preloaded into the child: what the statement allocates,
    whatever free room the process's heap had before it (which changes the resident memory a
    statement adds, not what it allocates). (None, the reason) where the counter was not built."""
    library = heap_counter()
    if library is None:
        return None, "the heap counter (bench/support/heap_peak.cpp) was not built"
    child_env = dict(env if env is not None else os.environ)
    child_env["LD_PRELOAD"] = " ".join(filter(None, [child_env.get("LD_PRELOAD", ""), str(library)]))
    body = (prelude + "\nimport ctypes\nheap = ctypes.CDLL(None)\nheap.kelvane_heap_peak_added.restype = ctypes.c_int64\n"
            "heap.kelvane_heap_mark()\n" + statement + "\nprint(heap.kelvane_heap_peak_added())\n")
    figures, error = _run(body, args, python, child_env)
    return (figures[-1], None) if figures else (None, error)


def growth_bytes(statement, *args, repeats=10, prelude="", python=None, env=None):
    """How far the resident size rises over `repeats` more runs of `statement` after two first ones
    (flat when nothing is kept from one run to the next), in bytes. The baseline is taken after two
    runs because glibc raises its mmap threshold when the first run frees its large blocks, so the
    second run keeps them on the heap once; that step is the allocator's, not a run's."""
    body = (prelude + f"\n{statement}\n{statement}\nbaseline = resident_kb('VmRSS:')\n" + _loop(statement, repeats) +
            "print((resident_kb('VmRSS:') - baseline) * 1024)\n")
    figures, error = _run(body, args, python, env)
    return (figures[-1], None) if figures else (None, error)


def resident_after_runs(statement, *args, runs=10, prelude="", python=None, env=None):
    """The resident size in kB after each of `runs` runs of `statement` (a list)."""
    body = prelude + "\nsizes = []\n" + _loop(statement + "\nsizes.append(resident_kb())", runs) + "print(*sizes)\n"
    return _run(body, args, python, env)


def resident_added_kb(statement, *args, prelude="", python=None, env=None):
    """The resident kB that `statement` adds to the size after `prelude`, what it makes held."""
    body = prelude + "\nbaseline = resident_kb()\n" + statement + "\nprint(resident_kb() - baseline)\n"
    figures, error = _run(body, args, python, env)
    return (figures[-1], None) if figures else (None, error)
