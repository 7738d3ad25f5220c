"""GridFM datasets read and written beside pyarrow.

A synthetic 2,000-bus case (3,000 branches, 400 generators) with 50 scenarios is written untimed by
pyarrow in the layout gridfm-datakit 1.1.0 writes (raw/<table>.parquet/scenario_partition=<k>/,
nullable columns, int8 flags). Then, by the CPU time of the calling thread, best of a few runs:
our `_parse_path` of the folder (a scenario set of 50 networks) beside pyarrow's single-threaded
`read_table` of the three tables split by scenario; and our dataset export of one scenario's
network beside pyarrow's `write_table` (Snappy) of the same four tables. The read is also timed at
10 scenarios (linear growth), its peak resident size taken in a process of its own, and a hostile
bus table (a footer stating 2^40 rows) timed and measured the same way.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import timing  # noqa: E402

import numpy as np

try:
    import pyarrow as pa
    import pyarrow.parquet as pq
except ImportError:  # pyarrow is a development requirement
    pa = None

BUSES, BRANCHES, GENS = 2000, 3000, 400
REPEATS = 3


def best_seconds(work, repeats=REPEATS):
    return timing.best_seconds(work, repeats)


def tables(scenarios):
    rng = np.random.default_rng(7)
    n = BUSES * scenarios
    s = np.repeat(np.arange(scenarios), BUSES)
    k = np.tile(np.arange(BUSES), scenarios)
    kind = np.tile(rng.choice([0, 1], BUSES, p=[0.8, 0.2]), scenarios)
    ref = (k == 0).astype(np.int8)
    f64 = lambda lo, hi, size: rng.uniform(lo, hi, size)  # noqa: E731
    bus = {"scenario": s, "load_scenario_idx": s, "bus": k, "Pd": f64(0, 50, n), "Qd": f64(-5, 20, n),
           "Pg": np.zeros(n), "Qg": np.zeros(n), "Vm": f64(0.95, 1.05, n), "Va": f64(-30, 30, n),
           "PQ": ((kind == 0) & (ref == 0)).astype(np.int8), "PV": ((kind == 1) & (ref == 0)).astype(np.int8),
           "REF": ref, "vn_kv": np.full(n, 230.0), "min_vm_pu": np.full(n, 0.9), "max_vm_pu": np.full(n, 1.1),
           "GS": np.zeros(n), "BS": f64(0, 0.01, n)}
    m = BRANCHES * scenarios
    frm = rng.integers(0, BUSES, BRANCHES)
    to = (frm + rng.integers(1, BUSES, BRANCHES)) % BUSES
    sb = np.repeat(np.arange(scenarios), BRANCHES)
    branch = {"scenario": sb, "load_scenario_idx": sb, "idx": np.tile(np.arange(BRANCHES), scenarios),
              "from_bus": np.tile(frm, scenarios), "to_bus": np.tile(to, scenarios)}
    for name in ("pf", "qf", "pt", "qt", "r", "x", "b", "Yff_r", "Yff_i", "Yft_r", "Yft_i", "Ytf_r", "Ytf_i",
                 "Ytt_r", "Ytt_i"):
        branch[name] = f64(0.001, 0.1, m)
    branch.update({"tap": np.ones(m), "shift": np.zeros(m), "ang_min": np.full(m, -30.0),
                   "ang_max": np.full(m, 30.0), "rate_a": f64(100, 900, m), "br_status": np.ones(m, dtype=np.int8)})
    g = GENS * scenarios
    sg = np.repeat(np.arange(scenarios), GENS)
    gen = {"scenario": sg, "load_scenario_idx": sg, "idx": np.tile(np.arange(GENS), scenarios),
           "bus": np.tile(rng.choice(BUSES, GENS, replace=False), scenarios)}
    for name in ("p_mw", "q_mvar", "min_p_mw", "max_p_mw", "min_q_mvar", "max_q_mvar", "cp0_eur", "cp1_eur_per_mw",
                 "cp2_eur_per_mw2"):
        gen[name] = f64(0, 100, g)
    gen.update({"in_service": np.ones(g, dtype=np.int8), "is_slack_gen": (gen["bus"] == 0).astype(np.int8)})
    return {"bus_data": bus, "gen_data": gen, "branch_data": branch}


def write_datakit(folder, scenarios):
    raw = Path(folder) / "raw"
    raw.mkdir(parents=True)
    for name, columns in tables(scenarios).items():
        columns = dict(columns, scenario_partition=columns["scenario"] // 10)
        table = pa.table({key: pa.array(value) for key, value in columns.items()})
        pq.write_to_dataset(table, raw / f"{name}.parquet", partition_cols=["scenario_partition"])
    (raw / "gridfm_meta.json").write_text(json.dumps({"case_name": "synthetic", "base_mva": 100.0}))


def peer_read(folder):
    for name in ("bus_data", "gen_data", "branch_data"):
        table = pq.read_table(Path(folder) / "raw" / f"{name}.parquet", use_threads=False)
        table = table.sort_by("scenario")
        ids, counts = np.unique(table.column("scenario").to_numpy(), return_counts=True)
        start = 0
        for count in counts:
            table.slice(start, count)
            start += count


PEAK = """
import sys, time
import kelvane._kelvane as native
start = time.perf_counter()
outcome = "read"
if len(sys.argv) > 1:
    try:
        native._KelModule._parse_path(sys.argv[1])
    except native.KelvaneError as error:
        outcome = error.code
elapsed = time.perf_counter() - start
# The high-water mark of this process's own memory (ru_maxrss would carry the parent's over exec).
with open("/proc/self/status") as status:
    hwm = next(line.split()[1] for line in status if line.startswith("VmHWM:"))
print(hwm, elapsed, outcome)
"""


def peak(folder=None):
    """Peak resident size of a process that reads the folder, beyond one that only imports the
    module (MB); the read's wall time (ms); and its outcome ("read" or the error code)."""
    def run(*args):
        done = subprocess.run([sys.executable, "-c", PEAK, *args], capture_output=True, text=True, env=os.environ)
        kib, seconds, outcome = done.stdout.split()
        return int(kib), float(seconds), outcome
    base, _, _ = run()
    kib, seconds, outcome = run(str(folder))
    return (kib - base) / 1024.0, seconds * 1000.0, outcome


def main() -> int:
    if pa is None:
        print("gridfm_read_ms: skipped (pyarrow is not installed)")
        return 0
    import kelvane._kelvane as native

    work = Path(tempfile.mkdtemp(prefix="gridfm-bench-", dir=os.environ.get("KELVANE_BENCH_DIR")))
    try:
        read_ms = {}
        for scenarios in (10, 50):
            folder = work / f"s{scenarios}"
            write_datakit(folder, scenarios)
            read_ms[scenarios] = 1000.0 * best_seconds(lambda: native._KelModule._parse_path(str(folder)))
        folder = work / "s50"
        peer_ms = 1000.0 * best_seconds(lambda: peer_read(folder))
        rss_mb, _, _ = peak(folder)
        print(f"gridfm_read_ms: {read_ms[50]:.1f} ms")
        print(f"gridfm_read_peak_rss_mb: {rss_mb:.1f} MB")
        print(f"peer_pyarrow_read_ms: {peer_ms:.1f} ms")
        print(f"gridfm_read_vs_pyarrow: {read_ms[50] / peer_ms:.2f} x")
        print(f"gridfm_read_ms_per_scenario_50_vs_10: {(read_ms[50] / 50) / (read_ms[10] / 10):.2f} x")

        module = native._KelModule._parse_path(str(folder))._scenario_get("0")
        counter = iter(range(1000))
        write_ms = 1000.0 * best_seconds(lambda: module._emit_path("gridfm", str(work / f"out{next(counter)}")))
        written = {p.name: pq.read_table(p) for p in (work / "out0").glob("*.parquet")}
        peer_write_ms = 1000.0 * best_seconds(
            lambda: [pq.write_table(t, work / f"peer-{name}", compression="snappy") for name, t in written.items()])
        print(f"gridfm_write_ms: {write_ms:.1f} ms")
        print(f"peer_pyarrow_write_ms: {peer_write_ms:.1f} ms")
        print(f"gridfm_write_vs_pyarrow: {write_ms / peer_write_ms:.2f} x")

        hostile = work / "hostile"
        shutil.copytree(work / "s10", hostile)
        bus = hostile / "raw" / "bus_data.parquet"
        shutil.rmtree(bus)
        bus.write_bytes(hostile_rows_file())
        rss_mb, ms, outcome = peak(hostile)
        print(f"gridfm_hostile_refusal_ms: {ms:.1f} ms ({outcome})")
        print(f"gridfm_hostile_peak_rss_mb: {rss_mb:.1f} MB")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


def hostile_rows_file():
    """A bus table whose footer states 2^40 rows: the row counts of a real one-row file rewritten
    (both are the Thrift varint of 1, rewritten as the varint of 2^40 with the footer length fixed)."""
    import io
    import struct
    sink = io.BytesIO()
    pq.write_table(pa.table({"scenario": pa.array([0], pa.int64())}), sink, compression="none",
                   write_statistics=False, store_schema=False)
    data = sink.getvalue()
    length = struct.unpack("<I", data[-8:-4])[0]
    footer = data[-8 - length:-8]
    # num_rows (field 3, i64: header 0x16) and the row group's num_rows (field 3 after field 2).
    one = b"\x02"  # zigzag varint of 1
    big = bytearray()
    value = (1 << 40) << 1
    while value >= 0x80:
        big.append((value & 0x7F) | 0x80)
        value >>= 7
    big.append(value)
    patched = footer.replace(b"\x16" + one, b"\x16" + bytes(big))
    return data[:-8 - length] + patched + struct.pack("<I", len(patched)) + b"PAR1"


if __name__ == "__main__":
    sys.exit(main())
