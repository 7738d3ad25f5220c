"""The PowerModelsDistribution ENGINEERING read and write through the binding, on feeders generated here.

The radial feeders of bench/dss (20,000 and 100,000 lines, a load on every bus) are read from their
OpenDSS scripts and written as PMD documents, untimed. Then, timed by the CPU time of the calling
thread (the machine may be shared), best of a few rounds:
- pmd_read_ms: `_parse_memory` of the document, text to value;
- pmd_write_ms: `_emit_memory("pmd")` of that value (a copy without its source, so nothing replays);
- peer_json_loads_ms: `json.loads` of the same bytes (no package on PyPI reads this format);
- pmd_read_peak_rss_mb: the peak resident memory of one read in a process of its own, above the
  process's size before the read, and its ratio to the document's size.
The growth row divides the read times of the two documents each read as a user reads one: the
first read of a process (after one read of a one-line feeder's document, which sets up what any
first read sets up once), best of a few processes, the two sizes in turn. Repeated reads in one
process do not compare like with like: glibc returns freed heap to the kernel above 64 MB
(100,000 lines, not 20,000), so there only the larger read faults its pages in again, while a first
read faults in its pages at either size. pmd_read_growth_repeated gives the ratio of the repeated
reads above, and pmd_read_growth_kept_memory the same ratio from a child process whose allocator
keeps freed memory (glibc's trim and mmap thresholds raised).
Targets: read at most 1x json.loads, write at most 1x the read, growth from 20,000 to 100,000 lines at
most 5.5x, peak memory under 8x the document's size.
"""

import importlib.util
import json
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from timing import best_seconds, peak_bytes  # noqa: E402

# The module documents of the largest feeders pass the default 64 MiB read budget: the budget is
# raised for this run (and the children it starts) the documented way, before any read.
os.environ.setdefault("KELVANE_MAX_PRIMARY_BYTES", str(1 << 30))

ROOT = Path(__file__).resolve().parents[2]
SIZES = (20_000, 100_000)

def dss_feeder():
    spec = importlib.util.spec_from_file_location("dss_bench", ROOT / "bench" / "dss" / "dss_bench.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.feeder


def main() -> int:
    import tempfile

    import kelvane._kelvane as native

    K = native._KelModule
    feeder = dss_feeder()
    read_ms = {}
    with tempfile.TemporaryDirectory() as folder:
        for lines in SIZES:
            script = K._parse_memory(feeder(lines).encode(), "feeder.dss")
            report = script._emit_memory("pmd")
            text = report["artifacts"][0]["data"]
            text = text.encode() if isinstance(text, str) else bytes(text)
            # The reads are timed in a process holding the document alone, as a user's would: the
            # feeder that made it (hundreds of megabytes at 100,000 lines) is let go first.
            del script, report
            size = len(text)
            # The same number of rounds at both sizes, so that the growth compares like with like.
            repeats = 7
            read = best_seconds(lambda: K._parse_memory(text, "case.json"), repeats)
            value = K._deserialize_memory(K._parse_memory(text, "case.json")._serialize_memory()["artifacts"][0]["data"])
            write = best_seconds(lambda: value._emit_memory("pmd"), repeats)
            del value
            peer = best_seconds(lambda: json.loads(text), repeats)
            read_ms[lines] = read * 1e3
            print(f"pmd_document_bytes_{lines}_lines: {size} bytes")
            print(f"pmd_read_ms_{lines}_lines: {read * 1e3:.1f} ms")
            print(f"pmd_write_ms_{lines}_lines: {write * 1e3:.1f} ms")
            print(f"peer_json_loads_ms_{lines}_lines: {peer * 1e3:.1f} ms")
            print(f"pmd_read_vs_json_loads_{lines}_lines: {read / peer:.2f} x (target at most 1.00)")
            print(f"pmd_write_vs_read_{lines}_lines: {write / read:.2f} x (target at most 1.00)")
            path = Path(folder) / f"feeder_{lines}.json"
            path.write_bytes(text)
            above, error = peak_bytes('native._KelModule._parse_memory(text, "case.json")', path,
                                      prelude='text = open(sys.argv[1], "rb").read()')
            if error:
                print(f"pmd_read_peak_rss_mb_{lines}_lines: failed")
                continue
            print(f"pmd_read_peak_rss_mb_{lines}_lines: {above / 1e6:.1f} MB "
                  f"({above / size:.2f} x the document, target under 8)")
        tiny = Path(folder) / "feeder_1.json"
        first = K._parse_memory(feeder(1).encode(), "feeder.dss")._emit_memory("pmd")["artifacts"][0]["data"]
        tiny.write_bytes(first.encode() if isinstance(first, str) else bytes(first))
        fresh = first_read_ms([Path(folder) / f"feeder_{lines}.json" for lines in SIZES], tiny)
        if fresh is None:
            print(f"pmd_read_growth_{SIZES[0]}_to_{SIZES[1]}_lines: failed")
        else:
            print(f"pmd_read_growth_{SIZES[0]}_to_{SIZES[1]}_lines: {fresh[1] / fresh[0]:.2f} x "
                  f"(first reads, {fresh[0]:.1f} -> {fresh[1]:.1f} ms; target at most 5.5)")
        print(f"pmd_read_growth_repeated_{SIZES[0]}_to_{SIZES[1]}_lines: "
              f"{read_ms[SIZES[1]] / read_ms[SIZES[0]]:.2f} x")
        kept = kept_memory_read_ms([Path(folder) / f"feeder_{lines}.json" for lines in SIZES])
        if kept is None:
            print("pmd_read_growth_kept_memory: failed")
        else:
            print(f"pmd_read_growth_kept_memory_{SIZES[0]}_to_{SIZES[1]}_lines: {kept[1] / kept[0]:.2f} x "
                  f"({kept[0]:.1f} -> {kept[1]:.1f} ms)")
    return 0


# The CPU time of the first read of a document in a process, after one read of a small document.
_FIRST_READ = """
import sys, time
import kelvane._kelvane as native
text = open(sys.argv[1], "rb").read()
native._KelModule._parse_memory(open(sys.argv[2], "rb").read(), "case.json")
start = time.thread_time()
native._KelModule._parse_memory(text, "case.json")
print((time.thread_time() - start) * 1e3)
"""


def first_read_ms(paths, small, rounds=7):
    """The best first-read time of each document over `rounds` processes each, the documents in turn
    (forwards, then backwards), so that a busy spell of the machine falls on every size alike."""
    import subprocess

    best = [float("inf")] * len(paths)
    for k in range(rounds):
        order = range(len(paths)) if k % 2 == 0 else reversed(range(len(paths)))
        for i in order:
            run = subprocess.run([sys.executable, "-c", _FIRST_READ, str(paths[i]), str(small)], capture_output=True,
                                 text=True)
            if run.returncode != 0:
                return None
            best[i] = min(best[i], float(run.stdout.split()[-1]))
    return best


# Best CPU time of a few reads of each document, in a process whose allocator keeps what is freed.
_KEPT_MEMORY_READS = """
import sys, time
import kelvane._kelvane as native
for path in sys.argv[1:]:
    text = open(path, "rb").read()
    best = float("inf")
    for _ in range(5):
        start = time.thread_time()
        native._KelModule._parse_memory(text, "case.json")
        best = min(best, time.thread_time() - start)
    print(best * 1e3)
"""


def kept_memory_read_ms(paths):
    import os
    import subprocess

    env = dict(os.environ, MALLOC_TRIM_THRESHOLD_=str(1 << 40), MALLOC_MMAP_THRESHOLD_=str(1 << 30))
    run = subprocess.run([sys.executable, "-c", _KEPT_MEMORY_READS, *map(str, paths)], capture_output=True,
                         text=True, env=env)
    if run.returncode != 0:
        return None
    return [float(line) for line in run.stdout.split()]


if __name__ == "__main__":
    sys.exit(main())
