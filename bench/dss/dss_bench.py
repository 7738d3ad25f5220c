"""The OpenDSS read through the binding, as a user calls it, on feeders generated here.

A radial feeder of N lines (N = 10,000 and 100,000): a source, a dozen line codes (sequence and
matrix forms), a chain of three-phase lines and a single-phase load on every bus. The script is
written to a file and read with `_parse_path(path)`, file to value; the figures are MB of script
per second, the time per line at both sizes (their ratio shows linear growth) and the peak resident
memory of one read in a process of its own, against the script's size.

The write: feeders of 20,000 and 100,000 lines, read untimed and taken out of their read state (so
the script is regenerated, not replayed), written to dss in memory; the figures are the write time
beside our read of the same feeder, its growth from 20,000 to 100,000 lines (5.00 is linear), the
peak resident memory of one write, and OpenDSSDirect.py compiling the written 20,000-line script.

The peer OpenDSSDirect.py compiles the same 10,000-line script, and the IEEE 8500-node feeder as
published (tests/data/public/opendss/ieee8500/Master.dss) is read beside its compile. The peer is
installed into a virtual environment of the benchmark's own (build/bench-env), never into the
project's; both reads are timed alike, interleaved, in that environment's process, by the CPU time
of the thread that runs them (the machine may be shared).
"""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import peer_env  # noqa: E402
from timing import best_seconds  # noqa: E402

# The module documents of the largest feeders pass the default 64 MiB read budget: the budget is
# raised for this run (and the children it starts) the documented way, before any read.
os.environ.setdefault("KELVANE_MAX_PRIMARY_BYTES", str(1 << 30))

ROOT = Path(__file__).resolve().parents[2]
SIZES = (10_000, 100_000)
PEER_SIZE = 10_000
CODES = 12
NAME = "dss_parse_path"
PEER_NAME = "peer_opendssdirect_compile_ms"
WRITE_SIZES = (20_000, 100_000)
# The IEEE 8500-node feeder as published (its service transformers by XfmrCode), read from its
# master script, beside the peer compiling the same script.
FEEDER_8500 = ROOT / "tests" / "data" / "public" / "opendss" / "ieee8500" / "Master.dss"
FEEDER_NAME = "dss_ieee8500_parse_path_ms"
PEER_FEEDER_NAME = "peer_opendssdirect_ieee8500_compile_ms"
WRITE_NAME = "dss_write"
PEER_WRITE_NAME = "peer_dss_compile_ms"

# The head of the memory programs: the binding and the reading of the process's resident sizes.
RESIDENT = """
import sys
import kelvane._kelvane as native

def resident_kb(key):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(key):
                return int(line.split()[1])
    return -1
"""

WRITE_MEMORY = RESIDENT + """
read = native._KelModule._parse_path(sys.argv[1])
module = native._KelModule._deserialize_memory(read._serialize_memory()["artifacts"][0]["data"])
del read
with open("/proc/self/clear_refs", "w") as clear:
    clear.write("5")
baseline = resident_kb("VmRSS:")
written = module._emit_memory("dss")
print(baseline, resident_kb("VmHWM:"))
"""

# Prints the best CPU time in ms of the peer compiling the written script (the script named last).
PEER_COMPILE = """
import os, sys, time
import opendssdirect as dss
path = os.path.abspath(sys.argv[1])
os.chdir(os.path.dirname(path))
best = float("inf")
for _ in range(3):
    start = time.thread_time()
    dss.Text.Command("Clear")
    dss.Text.Command('Compile "' + path + '"')
    best = min(best, time.thread_time() - start)
if dss.Lines.Count() != int(sys.argv[2]):
    raise SystemExit("the peer compiled " + str(dss.Lines.Count()) + " lines")
print(best * 1000.0)
"""

MEMORY = RESIDENT + """
with open("/proc/self/clear_refs", "w") as clear:
    clear.write("5")  # the peak starts again from the current size
baseline = resident_kb("VmRSS:")
handle = native._KelModule._parse_path(sys.argv[1])
print(baseline, resident_kb("VmHWM:"))
"""

# Prints "<peer ms> <ours ms>": the best of interleaved rounds of each read of the script.
PEER_TIMING = """
import sys, time
import opendssdirect as dss
import kelvane._kelvane as native
path = sys.argv[1]
peer = ours = float("inf")
for _ in range(3):
    start = time.thread_time()
    dss.Text.Command("Clear")
    dss.Text.Command('Compile "' + path + '"')
    peer = min(peer, time.thread_time() - start)
    if dss.Lines.Count() != int(sys.argv[2]) or dss.Loads.Count() != int(sys.argv[2]):
        raise SystemExit("the peer compiled " + str(dss.Lines.Count()) + " lines")
    start = time.thread_time()
    native._KelModule._parse_path(path)
    ours = min(ours, time.thread_time() - start)
print(peer * 1000.0, ours * 1000.0)
"""


# Prints "<peer ms> <ours ms> <transformers>": the best of interleaved rounds of each read of the
# 8500-node feeder, ours checked to hold every transformer the peer has.
PEER_FEEDER_TIMING = """
import json, os, sys, time
import opendssdirect as dss
import kelvane._kelvane as native
path = sys.argv[1]
peer = ours = float("inf")
for _ in range(5):
    start = time.thread_time()
    dss.Text.Command("Clear")
    dss.Text.Command('Compile "' + path + '"')
    peer = min(peer, time.thread_time() - start)
    start = time.thread_time()
    module = native._KelModule._parse_path(path)
    ours = min(ours, time.thread_time() - start)
data = json.loads(module._serialize_memory()["artifacts"][0]["data"])["value"]["data"]
if len(data["transformers"]) != dss.Transformers.Count():
    raise SystemExit("we read " + str(len(data["transformers"])) + " transformers")
print(peer * 1000.0, ours * 1000.0, dss.Transformers.Count())
"""


def feeder(lines):
    """The script of a radial feeder of `lines` lines with a load on every bus."""
    out = ["Clear", "New Circuit.Bench basekv=12.47 pu=1.05 angle=30 phases=3 bus1=sourcebus"]
    for k in range(CODES):
        if k % 3 == 2:
            out.append(f"New Linecode.lc{k} nphases=1 rmatrix=({0.3 + 0.01 * k:.3f}) xmatrix=({0.6 + 0.01 * k:.3f}) "
                       f"cmatrix=(3.4) units=kft normamps={400 + 10 * k} emergamps={600 + 10 * k}")
        else:
            out.append(f"New Linecode.lc{k} nphases=3 r1={0.3 + 0.01 * k:.3f} x1={0.6 + 0.01 * k:.3f} "
                       f"r0={0.6 + 0.01 * k:.3f} x0={1.2 + 0.01 * k:.3f} c1=3.4 c0=1.6 units=kft "
                       f"normamps={400 + 10 * k} emergamps={600 + 10 * k}")
    three_phase = [k for k in range(CODES) if k % 3 != 2]
    for i in range(1, lines + 1):
        start = "sourcebus" if i == 1 else f"b{i - 1}"
        code = three_phase[(i * 7) % len(three_phase)]
        out.append(f"New Line.l{i} bus1={start}.1.2.3 bus2=b{i}.1.2.3 linecode=lc{code} "
                   f"length={0.05 + (i % 17) * 0.01:.2f} units=kft")
        out.append(f"New Load.ld{i} bus1=b{i}.{1 + i % 3} phases=1 kv=7.2 kw={5 + i % 23} kvar={1 + i % 7} "
                   f"model=1 conn=wye")
    out.append("Set voltagebases=[12.47]")
    return "\n".join(out) + "\n"


def peak_memory(path, size):
    run = subprocess.run([sys.executable, "-c", MEMORY, str(path)], capture_output=True, text=True)
    if run.returncode != 0:
        return None
    baseline, peak = (int(value) for value in run.stdout.split())
    return (peak - baseline) * 1024 / size


def ensure_peer():
    """The peer environment's interpreter with OpenDSSDirect.py at the release the tests pin, or None."""
    return peer_env.PYTHON if peer_env.ensure_peer("opendssdirect.py", "opendssdirect", PEER_NAME) else None


def write_figures(native, folder):
    """Times the regenerated write; gives the path of the written 20,000-line script."""
    totals = {}
    written_path = None
    for lines in WRITE_SIZES:
        path = Path(folder) / f"write_{lines}.dss"
        path.write_text(feeder(lines))
        read = native._KelModule._parse_path(str(path))
        module = native._KelModule._deserialize_memory(read._serialize_memory()["artifacts"][0]["data"])
        del read
        repeats = 3
        read_seconds = best_seconds(lambda: native._KelModule._parse_path(str(path)), repeats)
        write_seconds = best_seconds(lambda: module._emit_memory("dss"), repeats)
        totals[lines] = write_seconds
        print(f"{WRITE_NAME}_ms_{lines}_lines: {write_seconds * 1e3:.1f} ms "
              f"({write_seconds / read_seconds:.2f} x our read of {read_seconds * 1e3:.1f} ms)")
        run = subprocess.run([sys.executable, "-c", WRITE_MEMORY, str(path)], capture_output=True, text=True)
        if run.returncode == 0:
            baseline, peak = (int(value) for value in run.stdout.split())
            print(f"{WRITE_NAME}_peak_rss_mb_{lines}_lines: {(peak - baseline) / 1024:.1f} MB")
        else:
            print(f"{WRITE_NAME}_peak_rss_mb_{lines}_lines: failed")
        if lines == WRITE_SIZES[0]:
            out = Path(folder) / "written"
            out.mkdir()
            for artifact in module._emit_memory("dss")["artifacts"]:
                (out / artifact["name"].split("/")[-1]).write_bytes(artifact["data"])
            written_path = out / "case.dss"
    print(f"{WRITE_NAME}_growth_{WRITE_SIZES[1]}_vs_{WRITE_SIZES[0]}: "
          f"{totals[WRITE_SIZES[1]] / totals[WRITE_SIZES[0]]:.2f} x (5.00 is linear)")
    return written_path, totals[WRITE_SIZES[0]]


def feeder_figures(python):
    """The 8500-node feeder read through the binding and compiled by the peer, interleaved."""
    run = subprocess.run([str(python), "-c", PEER_FEEDER_TIMING, str(FEEDER_8500)], capture_output=True, text=True)
    if run.returncode != 0:
        last = run.stderr.strip().splitlines()[-1:] or ["no output"]
        print(f"{FEEDER_NAME}: failed ({last[0]})")
        return
    peer_ms, ours_ms, transformers = run.stdout.strip().splitlines()[-1].split()
    peer_ms, ours_ms = float(peer_ms), float(ours_ms)
    print(f"{FEEDER_NAME}: {ours_ms:.1f} ms ({transformers} transformers)")
    print(f"{PEER_FEEDER_NAME}: {peer_ms:.1f} ms")
    print(f"{FEEDER_NAME}_speedup_vs_opendssdirect: {peer_ms / ours_ms:.1f} x")


def main() -> int:
    import kelvane._kelvane as native

    per_line = {}
    with tempfile.TemporaryDirectory() as folder:
        paths = {}
        for lines in SIZES:
            path = Path(folder) / f"feeder_{lines}.dss"
            path.write_text(feeder(lines))
            paths[lines] = path
            size = path.stat().st_size
            handle = native._KelModule._parse_path(str(path))
            del handle
            seconds = best_seconds(lambda: native._KelModule._parse_path(str(path)), 5 if lines <= 10_000 else 3)
            per_line[lines] = seconds / lines
            print(f"{NAME}_mb_s_{lines}_lines: {size / 1e6 / seconds:.1f} MB/s ({size} bytes, {seconds * 1e3:.1f} ms)")
            print(f"{NAME}_us_per_line_{lines}_lines: {per_line[lines] * 1e6:.2f} us")
            ratio = peak_memory(path, size)
            if ratio is None:
                print(f"{NAME}_peak_rss_script_ratio_{lines}_lines: failed")
            else:
                print(f"{NAME}_peak_rss_script_ratio_{lines}_lines: {ratio:.2f} x")
        print(f"{NAME}_per_line_{SIZES[1]}_vs_{SIZES[0]}: {per_line[SIZES[1]] / per_line[SIZES[0]]:.2f} x (1.00 is linear)")
        written_path, write_seconds = write_figures(native, folder)
        python = ensure_peer()
        if python is None:
            return 0
        run = subprocess.run([str(python), "-c", PEER_COMPILE, str(written_path), str(WRITE_SIZES[0])],
                             capture_output=True, text=True)
        if run.returncode != 0:
            last = run.stderr.strip().splitlines()[-1:] or ["no output"]
            print(f"{PEER_WRITE_NAME}_{WRITE_SIZES[0]}_lines: failed ({last[0]})")
        else:
            peer_ms = float(run.stdout.strip().splitlines()[-1])
            print(f"{PEER_WRITE_NAME}_{WRITE_SIZES[0]}_lines: {peer_ms:.1f} ms "
                  f"(our write {write_seconds * 1e3 / peer_ms:.3f} x the peer's compile of it)")
        feeder_figures(python)
        run = subprocess.run([str(python), "-c", PEER_TIMING, str(paths[PEER_SIZE]), str(PEER_SIZE)],
                             capture_output=True, text=True)
        if run.returncode != 0:
            last = run.stderr.strip().splitlines()[-1:] or ["no output"]
            print(f"{PEER_NAME}_{PEER_SIZE}_lines: failed ({last[0]})")
            return 0
        peer_ms, ours_ms = (float(value) for value in run.stdout.strip().splitlines()[-1].split())
        print(f"{PEER_NAME}_{PEER_SIZE}_lines: {peer_ms:.1f} ms")
        print(f"{NAME}_ms_{PEER_SIZE}_lines_beside_peer: {ours_ms:.1f} ms")
        print(f"{NAME}_speedup_vs_opendssdirect_{PEER_SIZE}_lines: {peer_ms / ours_ms:.1f} x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
