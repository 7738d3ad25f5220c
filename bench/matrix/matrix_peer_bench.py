"""Network matrices through Python, beside the peers.

Prints `ybus_py_ms` (the `ybus_parts` call of the network handle with its conversion to Python) on
the 10,000-bus PGLib case. Then, on the 2,869-bus case, the sensitivities through the binding
(`ptdf()` then `lodf()`, each returning its Python matrix) beside pandapower's `makePTDF` +
`makeLODF` and beside a dense numpy inverse (X = B_g^-1, H = Bf X, LODF from H), all with the tap
adjusted reactance formula that pandapower uses. pandapower is installed into a virtual environment
of the benchmark's own (build/bench-env), never into the project's; the three are timed there,
interleaved, in one process, by the CPU time of the whole process (every thread, user and system
time: the library's solves run on several threads, and numpy's BLAS is held to one thread, since a
threaded BLAS counts its idle workers' time), the best of three rounds each; the results are dropped
after the clock stops. Last, the peak resident memory the two calls add in a process of their own
(both results held), and the growth of the resident memory over 10 repeated pairs of calls.

The speed-up targets are what the results' form allows: the binding returns its two matrices as
Python lists (about 34 million floats for this case), where the peers keep numpy arrays, and building
and freeing those objects is about 85 % of the binding's time by perf (the factorisation and solves
are the rest). Measured on a shared 15-core machine: 2.4-2.5 x pandapower's CPU time and 1.7 x the
dense inverse's (an earlier build measures the same); the targets are set below those figures.
"""

import os
import subprocess
import sys
import time
from pathlib import Path

import kelvane._kelvane as native

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from peer_env import PYTHON, ensure_peer  # noqa: E402
from support.children import peak_bytes, resident_after_runs  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
FOLDER = ROOT / "tests" / "data" / "public" / "matpower"
LARGE = FOLDER / "pglib_opf_case10000_goc.m"
MEDIUM = FOLDER / "pglib_opf_case2869_pegase.m"
NAME = "peer_pandapower_sensitivities_ms"

# Prints "<ours ms> <pandapower ms> <numpy ms> <ours wall ms>": the best CPU time of interleaved
# rounds of each, then the best wall-clock time of ours.
TIMING = r"""
import os, sys, time
for variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[variable] = "1"
import numpy as np
try:
    from threadpoolctl import threadpool_limits
    threadpool_limits(1)
except ImportError:
    pass
import scipy.sparse as sp
from pandapower.pypower.idx_brch import branch_cols
from pandapower.pypower.idx_bus import bus_cols
from pandapower.pypower.makeLODF import makeLODF
from pandapower.pypower.makePTDF import makePTDF
import kelvane._kelvane as native

path = sys.argv[1]


def section(lines, name):
    start = next(i for i, line in enumerate(lines) if line.strip().startswith(f"mpc.{name} ="))
    rows = []
    for line in lines[start + 1:]:
        text = line.split("%")[0].strip()
        if text.startswith("];"):
            break
        if text:
            rows.append([float(v) for v in text.rstrip(";").split()])
    return np.array(rows)


lines = open(path).read().splitlines()
mbus, mbranch = section(lines, "bus"), section(lines, "branch")
mbranch = mbranch[mbranch[:, 10] > 0]
position = {int(number): i for i, number in enumerate(mbus[:, 0])}
bus = np.zeros((len(mbus), bus_cols))
bus[:, :13] = mbus[:, :13]
bus[:, 0] = np.arange(len(mbus))
branch = np.zeros((len(mbranch), branch_cols))
branch[:, :13] = mbranch[:, :13]
branch[:, 0] = [position[int(v)] for v in mbranch[:, 0]]
branch[:, 1] = [position[int(v)] for v in mbranch[:, 1]]
f, t = branch[:, 0].astype(int), branch[:, 1].astype(int)
tap = np.where(branch[:, 8] == 0.0, 1.0, branch[:, 8])
b = 1.0 / (branch[:, 3] * tap)
nb, nl = len(bus), len(branch)
keep = bus[:, 1] != 3

network = native._KelModule._parse_path(path).as_balanced_network()


def ours():
    ptdf = network.ptdf("tap_adjusted_reactance")
    lodf = network.lodf("tap_adjusted_reactance")
    return ptdf, lodf


def pandapower():
    ptdf = makePTDF(100.0, bus, branch)
    lodf = makeLODF(branch, ptdf)
    return ptdf, lodf


def numpy_dense():
    incidence = sp.csr_matrix((np.r_[np.ones(nl), -np.ones(nl)], (np.r_[np.arange(nl), np.arange(nl)], np.r_[f, t])),
                              shape=(nl, nb))
    flow = sp.diags(b) @ incidence
    grounded = (incidence.T @ flow).tocsr()[keep][:, keep].toarray()
    ptdf = np.zeros((nl, nb))
    ptdf[:, keep] = flow[:, keep] @ np.linalg.inv(grounded)
    lodf = ptdf[:, f] - ptdf[:, t]
    with np.errstate(divide="ignore", invalid="ignore"):
        lodf /= 1.0 - np.diag(lodf).copy()
    np.fill_diagonal(lodf, -1.0)
    return ptdf, lodf


# Each call's results are dropped after its clock stops.
best = [float("inf")] * 3
wall = float("inf")
for _ in range(3):
    for i, work in enumerate((ours, pandapower, numpy_dense)):
        start, start_wall = time.process_time(), time.perf_counter()
        results = work()
        best[i] = min(best[i], time.process_time() - start)
        if i == 0:
            wall = min(wall, time.perf_counter() - start_wall)
        del results
print(*(value * 1000.0 for value in best), wall * 1000.0)
"""

# The network of the case in `sys.argv[1]`, for the memory children.
PRELUDE = """
network = native._KelModule._parse_path(sys.argv[1]).as_balanced_network()
"""

# Both results held, as a caller keeps them.
BOTH = """
ptdf = network.ptdf("tap_adjusted_reactance")
lodf = network.lodf("tap_adjusted_reactance")
"""

# One pair of calls, dropped; the growth is counted from after the first pair to after the tenth.
PAIR = """
ptdf = network.ptdf("tap_adjusted_reactance")
lodf = network.lodf("tap_adjusted_reactance")
del ptdf, lodf
"""


def best_ms(work, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - start)
    return best * 1000.0


def main() -> int:
    if LARGE.is_file():
        network = native._KelModule._parse_path(str(LARGE)).as_balanced_network()
        print(f"ybus_py_ms: {best_ms(network.ybus_parts, 15):.2f} ms (target < 50)")
    else:
        print(f"ybus_py_ms: skipped ({LARGE} not found)")
    if not MEDIUM.is_file():
        print(f"{NAME}: skipped ({MEDIUM} not found)")
        return 0
    if not ensure_peer("pandapower", "pandapower", NAME):
        return 0
    module_path = str(Path(native.__file__).resolve().parents[1])
    run = subprocess.run([str(PYTHON), "-c", TIMING, str(MEDIUM)], capture_output=True, text=True,
                         env=dict(os.environ, PYTHONPATH=module_path))
    if run.returncode != 0:
        last = run.stderr.strip().splitlines()[-1:] or ["no output"]
        print(f"{NAME}: failed ({last[0]})")
        return 0
    ours_ms, pandapower_ms, numpy_ms, wall_ms = (float(v) for v in run.stdout.strip().splitlines()[-1].split())
    print(f"binding_sensitivities_2869_cpu_ms: {ours_ms:.0f} ms (ptdf() then lodf(); wall {wall_ms:.0f} ms)")
    print(f"{NAME}: {pandapower_ms:.0f} ms CPU (makePTDF + makeLODF)")
    print(f"peer_numpy_dense_sensitivities_cpu_ms: {numpy_ms:.0f} ms (BLAS on one thread)")
    print(f"binding_speedup_vs_pandapower: {pandapower_ms / ours_ms:.1f} x CPU time (target >= 2)")
    print(f"binding_speedup_vs_numpy_dense: {numpy_ms / ours_ms:.1f} x CPU time (target >= 1.5)")
    peak, error = peak_bytes(BOTH, MEDIUM, prelude=PRELUDE)
    if error:
        print(f"binding_sensitivities_2869_peak_rss_mb: failed ({error})")
    else:
        print(f"binding_sensitivities_2869_peak_rss_mb: {peak / 1e6:.0f} MB (both results held)")
    sizes, error = resident_after_runs(PAIR, MEDIUM, runs=10, prelude=PRELUDE)
    if sizes is None:
        print(f"binding_sensitivities_2869_rss_growth_10_calls_mb: failed ({error})")
    else:
        print(f"binding_sensitivities_2869_rss_growth_10_calls_mb: {(sizes[-1] - sizes[0]) * 1024 / 1e6:.1f} MB "
              "(target flat)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
