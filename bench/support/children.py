"""Resident memory measured in child processes, shared by the Python benchmarks.

Each helper runs a script of its own in a fresh interpreter (`python`, this one by default, with
`env`), the script's `sys.argv[1:]` being `args`: it imports the module as `native`, defines
`resident_kb(key)` (a field of /proc/self/status in kB, VmRSS by default), runs `prelude`, then
measures around `statement`. Each gives (figure, None), or (None, the last line of the child's error
output) when the child fails.
"""

import subprocess
import sys
import textwrap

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
