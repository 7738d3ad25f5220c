"""Module documents through the binding, beside Python's own json module on the same bytes.

The document of the 10,000-bus public MATPOWER case is read as written (`type` before `data`) and
held (`data` first, so the value is held before its kind is known), each beside `json.loads` of the
same bytes in the same process; a document whose `extras` hold 1,000,000 members likewise. Writing
is compared with `json.dumps(indent=2)`. Peak resident memory of one read and resident memory after
one and after ten reads are measured in processes of their own, without trimming the allocator; the
peak of one held read likewise.

A contingency set of 100,000 cases of three actions each (the `.con` text is written here) is read
and written the same way, its reads also at 10,000 cases for the time per case.
"""

import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
CASE = ROOT.parent / "shared" / "data" / "matpower" / "pglib_opf_case10000_goc.m"
REPEATS = 5

MEMORY = """
import sys
import kelvane._kelvane as native

def resident_kb(key):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(key):
                return int(line.split()[1])
    return -1

data = open(sys.argv[1], "rb").read()
reads = int(sys.argv[2])
with open("/proc/self/clear_refs", "w") as clear:
    clear.write("5")  # the peak starts again from the current size
baseline = resident_kb("VmRSS:")
handle = native._KelModule._deserialize_memory(data)
peak = resident_kb("VmHWM:")
del handle
after_one = resident_kb("VmRSS:")
for _ in range(reads - 1):
    handle = native._KelModule._deserialize_memory(data)
    del handle
print(baseline, peak, after_one, resident_kb("VmRSS:"))
"""


def best_seconds(work, repeats=REPEATS):
    """The best CPU time of the calling thread over `repeats` runs (the machine may be shared)."""
    best = float("inf")
    for _ in range(repeats):
        start = time.thread_time()
        work()
        best = min(best, time.thread_time() - start)
    return best


def compare(name, data, repeats=REPEATS):
    """Reads `data` as a document and with json.loads; prints both speeds and their ratio."""
    native = __import__("kelvane._kelvane", fromlist=["_KelModule"])
    ours = best_seconds(lambda: native._KelModule._deserialize_memory(data), repeats)
    theirs = best_seconds(lambda: json.loads(data), repeats)
    megabytes = len(data) / 1e6
    print(f"{name}_mb_s: {megabytes / ours:.0f} MB/s")
    print(f"{name}_python_json_loads_mb_s: {megabytes / theirs:.0f} MB/s")
    print(f"{name}_vs_json_loads: {theirs / ours:.2f} x")


def memory(folder, data, name="module_document_read"):
    """Peak resident memory of one read, in a process of its own; with the default name also the
    resident memory after one and after ten reads."""
    path = Path(folder) / f"{name}.kel.json"
    path.write_bytes(data)
    runs = {}
    repeated = name == "module_document_read"
    for reads in (1, 10) if repeated else (1,):
        run = subprocess.run([sys.executable, "-c", MEMORY, str(path), str(reads)], capture_output=True, text=True)
        if run.returncode != 0:
            print(f"{name}_peak_rss_mb: failed ({(run.stderr.strip().splitlines() or ['?'])[-1]})")
            return
        runs[reads] = [int(value) for value in run.stdout.split()]
    baseline, peak, after_one, _ = runs[1]
    size_kb = len(data) / 1024
    print(f"{name}_peak_rss_mb: {(peak - baseline) / 1024:.1f} MB")
    print(f"{name}_peak_rss_document_ratio: {(peak - baseline) / size_kb:.2f} x")
    if not repeated:
        return
    _, _, _, after_ten = runs[10]
    print(f"module_document_rss_after_one_read_mb: {after_one / 1024:.1f} MB")
    print(f"module_document_rss_after_ten_reads_mb: {after_ten / 1024:.1f} MB")
    print(f"module_document_rss_ten_vs_one_read: {after_ten / after_one:.3f} x")


def contingency_text(cases):
    """A contingency file of `cases` cases, each opening a line, removing a machine and changing a load."""
    lines = ["/ generated contingencies"]
    for i in range(cases):
        lines += [f"CONTINGENCY 'C{i}'", f"  OPEN LINE FROM BUS {i + 1} TO BUS {i + 2} CIRCUIT 1",
                  f"  REMOVE MACHINE {i % 9 + 1} FROM BUS {i + 3}", f"  INCREASE BUS {i + 4} LOAD BY 2.5 MW", "END"]
    lines.append("END")
    return ("\n".join(lines) + "\n").encode()


def contingency_documents():
    """Reads, writes and the peak of one read of contingency-set documents, beside json."""
    import kelvane._kelvane as native

    per_case = {}
    for cases in (10_000, 100_000):
        handle = native._KelModule._parse_memory(contingency_text(cases), "bench.con")
        data = handle._serialize_memory()["artifacts"][0]["data"]
        data = data.encode() if isinstance(data, str) else bytes(data)
        seconds = best_seconds(lambda: native._KelModule._deserialize_memory(data), 3)
        per_case[cases] = seconds / cases
        if cases != 100_000:
            continue
        print(f"contingency_set_document_bytes: {len(data)} bytes")
        compare("contingency_set_document_read", data, 3)
        tree = json.loads(data)
        held = dict(tree)
        held["value"] = {"data": tree["value"]["data"], "type": tree["value"]["type"]}
        held_data = json.dumps(held, indent=2).encode()
        compare("contingency_set_document_read_held", held_data, 3)
        write = best_seconds(lambda: handle._serialize_memory(), 3)
        dumps = best_seconds(lambda: json.dumps(tree, indent=2), 3)
        print(f"contingency_set_document_write_mb_s: {len(data) / 1e6 / write:.0f} MB/s")
        print(f"contingency_set_document_write_vs_json_dumps: {dumps / write:.2f} x")
        folder = os.environ.get("KELVANE_BENCH_DIR")
        with tempfile.TemporaryDirectory() as temporary:
            memory(folder or temporary, data, "contingency_set_document_read")
    print(f"contingency_set_document_read_us_per_case_10000: {per_case[10_000] * 1e6:.2f} us")
    print(f"contingency_set_document_read_us_per_case_100000: {per_case[100_000] * 1e6:.2f} us")
    print(f"contingency_set_document_read_per_case_100000_vs_10000: {per_case[100_000] / per_case[10_000]:.2f} x")


def main() -> int:
    contingency_documents()
    if not CASE.exists():
        print(f"module_document_read_mb_s: skipped ({CASE} not found)")
        return 0
    import kelvane._kelvane as native

    handle = native._KelModule._parse_path(str(CASE))
    written = handle._serialize_memory()["artifacts"][0]["data"]
    data = written.encode() if isinstance(written, str) else bytes(written)
    print(f"module_document_bytes: {len(data)} bytes")

    write = best_seconds(lambda: handle._serialize_memory())
    tree = json.loads(data)
    dumps = best_seconds(lambda: json.dumps(tree, indent=2))
    print(f"module_document_write_mb_s: {len(data) / 1e6 / write:.0f} MB/s")
    print(f"module_document_write_vs_json_dumps: {dumps / write:.2f} x")

    compare("module_document_read", data)

    held = dict(tree)
    held["value"] = {"data": tree["value"]["data"], "type": tree["value"]["type"]}
    held_data = json.dumps(held, indent=2).encode()
    compare("module_document_read_held", held_data)

    data_first = json.loads(data)
    data_first["value"]["data"]["buses"][0]["extras"] = {f"member{i:07d}": i for i in range(1_000_000)}
    large = json.dumps(data_first, indent=2).encode()
    del data_first
    print(f"module_document_large_extras_bytes: {len(large)} bytes")
    compare("module_document_read_large_extras", large, 3)

    folder = os.environ.get("KELVANE_BENCH_DIR")
    with tempfile.TemporaryDirectory() as temporary:
        for name, document in (("module_document_read", data), ("module_document_read_held", held_data)):
            memory(folder or temporary, document, name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
