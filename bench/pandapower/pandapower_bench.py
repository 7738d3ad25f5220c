"""pandapower JSON through the binding, beside pandapower's own `from_json` of the same files.

pandapower is installed into a virtual environment of the benchmark's own (build/bench-env), never
into the project's. Untimed, in that environment, `pandapower.converter.from_mpc` (with
matpowercaseframes for the .m text) converts the 2,869- and 10,000-bus public MATPOWER cases and
`pandapower.to_json` saves them. Then, in that environment with the built module on its path, each
saved file is read by the binding (`_parse_path`) and by `pandapower.from_json`, and the network of
the MATPOWER case is written (`_emit_memory("pandapower-json")`), each timed by the CPU time of the
calling thread (the machine may be shared), best of its runs. The two reads are timed in runs of their
own calls, three runs of each in turn (pandapower's of 3 calls, ours of at least 5 and as many as fit
in half a second of CPU, at most 200), so that each is timed as warm as the other: timed call by call
in turn, ours always followed 300 ms of pandas work that leaves its caches cold, while pandapower's
followed a read of a twentieth of its time. The first of our reads after each run of pandapower's is
printed beside it (`pandapower_read_ms_first_after_from_json`), without a target. The peak resident
memory of one read is measured in a process of its own.
"""

import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from peer_env import PYTHON, ensure_peer, module_path  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
FOLDER = ROOT / "tests" / "data" / "public" / "matpower"
CASES = {
    "2869_bus": FOLDER / "pglib_opf_case2869_pegase.m",
    "10000_bus": FOLDER / "pglib_opf_case10000_goc.m",
}
SAVED = ROOT / "build" / "pandapower-bench"
# How many times faster than pandapower's `from_json` our read is to be, on both networks.
TARGET = 30

CONVERT = """
import sys, warnings
warnings.simplefilter("ignore")
import pandapower
from pandapower.converter.matpower import from_mpc  # reads .m text through matpowercaseframes
net = from_mpc(sys.argv[1], f_hz=50)
pandapower.to_json(net, sys.argv[2])
"""

TIMING = """
import sys, time, warnings
warnings.simplefilter("ignore")
import pandapower
import kelvane._kelvane as native
path = sys.argv[1]
peer = ours = write = float("inf")
# The write is timed from the MATPOWER read: a network read from the saved file itself would replay
# its source text rather than write.
source = native._KelModule._parse_path(sys.argv[2])
# Each read is timed in a run of its own calls, the runs of the two in turn, so that both start warm
# alike; the first of our reads after each run of pandapower's is kept apart (its caches cold).
after_peer = float("inf")
for _ in range(3):
    for _ in range(3):
        start = time.thread_time()
        pandapower.from_json(path)
        peer = min(peer, time.thread_time() - start)
    runs, spent = 0, 0.0
    while runs < 5 or (spent < 0.5 and runs < 200):
        start = time.thread_time()
        native._KelModule._parse_path(path)
        took = time.thread_time() - start
        if runs == 0:
            after_peer = min(after_peer, took)
        ours, spent, runs = min(ours, took), spent + took, runs + 1
for _ in range(5):
    start = time.thread_time()
    source._emit_memory("pandapower-json")
    write = min(write, time.thread_time() - start)
print(peer * 1000.0, ours * 1000.0, write * 1000.0, after_peer * 1000.0)
"""

MEMORY = """
import sys
import kelvane._kelvane as native

def resident_kb(key):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(key):
                return int(line.split()[1])
    return -1

with open("/proc/self/clear_refs", "w") as clear:
    clear.write("5")  # the peak starts again from the current size
baseline = resident_kb("VmRSS:")
handle = native._KelModule._parse_path(sys.argv[1])
print(baseline, resident_kb("VmHWM:"))
"""






def run(script, *args):
    env = {"PYTHONPATH": module_path(), "PATH": "/usr/bin:/bin"}
    return subprocess.run([str(PYTHON), "-c", script, *map(str, args)], capture_output=True, text=True, env=env)


def main() -> int:
    if not CASES["10000_bus"].exists():
        print(f"pandapower_read_ms: skipped ({CASES['10000_bus']} not found)")
        return 0
    if not ensure_peer(["pandapower", "matpowercaseframes"], "pandapower, matpowercaseframes",
                       "peer_pandapower_from_json_ms"):
        return 0
    SAVED.mkdir(parents=True, exist_ok=True)
    per_megabyte = {}
    for label, case in CASES.items():
        saved = SAVED / f"{case.stem}.json"
        if not saved.exists():
            converted = run(CONVERT, case, saved)
            if converted.returncode != 0:
                print(f"pandapower_read_ms_{label}: skipped (conversion failed: "
                      f"{(converted.stderr.strip().splitlines() or ['?'])[-1]})")
                continue
        timed = run(TIMING, saved, case)
        if timed.returncode != 0:
            print(f"pandapower_read_ms_{label}: failed ({(timed.stderr.strip().splitlines() or ['?'])[-1]})")
            continue
        peer_ms, read_ms, write_ms, after_peer_ms = (float(value) for value in timed.stdout.split())
        megabytes = saved.stat().st_size / 1e6
        per_megabyte[label] = read_ms / megabytes
        suffix = "" if label == "10000_bus" else f"_{label}"
        print(f"pandapower_file_mb{suffix}: {megabytes:.1f} MB")
        print(f"pandapower_read_ms{suffix}: {read_ms:.1f} ms")
        print(f"pandapower_read_ms_first_after_from_json{suffix}: {after_peer_ms:.1f} ms")
        print(f"pandapower_write_ms{suffix}: {write_ms:.1f} ms")
        print(f"peer_pandapower_from_json_ms{suffix}: {peer_ms:.1f} ms")
        print(f"pandapower_read_speedup_vs_from_json{suffix}: {peer_ms / read_ms:.1f} x (target at least {TARGET} x)")
        if label == "10000_bus":
            memory = run(MEMORY, saved)
            if memory.returncode == 0:
                baseline, peak = (int(value) for value in memory.stdout.split())
                print(f"pandapower_read_peak_rss_mb: {(peak - baseline) / 1024:.1f} MB")
                print(f"pandapower_read_peak_rss_file_ratio: {(peak - baseline) * 1024 / saved.stat().st_size:.2f} x")
    if "2869_bus" in per_megabyte and "10000_bus" in per_megabyte:
        print(f"pandapower_read_ms_per_mb_10000_vs_2869: {per_megabyte['10000_bus'] / per_megabyte['2869_bus']:.2f} x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
