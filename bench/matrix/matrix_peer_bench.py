"""Network matrices through Python, and the dense numpy way of computing the sensitivities.

Prints `ybus_py_ms` (the `ybus_parts` call of the network handle with its conversion to Python) on
the 10,000-bus PGLib case, and the peer figures: `peer_dense_ptdf_ms` (the inverse of the grounded
DC bus matrix and H = Bf X with numpy) and `peer_dense_sensitivities_ms` (the same plus the LODF
from H), numpy held to one BLAS thread as the library runs on one. When bench_matrix ran first, its
stage times are in $KELVANE_BENCH_DIR and the ratios are printed too.
"""

import os

# One BLAS thread, set before numpy loads its BLAS.
for variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS"):
    os.environ[variable] = "1"

import time  # noqa: E402
from pathlib import Path  # noqa: E402

import numpy as np  # noqa: E402
import scipy.sparse as sp  # noqa: E402

import kelvane._kelvane as native  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
CASE = ROOT.parent / "shared" / "data" / "matpower" / "pglib_opf_case10000_goc.m"


def best_ms(work, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - start)
    return best * 1000.0


def coo(parts):
    values, rows, cols, shape = parts
    return sp.csr_matrix((values, (rows, cols)), shape=shape)


def main():
    if not CASE.is_file():
        print(f"ybus_py_ms: skipped ({CASE} not found)")
        return
    network = native._KelModule._parse_path(str(CASE)).as_balanced_network()
    print(f"ybus_py_ms: {best_ms(network.ybus_parts, 15):.2f} ms (target < 50)")

    # The DC model the library's sensitivities use: B and Bf of the series susceptances, positive
    # for inductive branches, grounded at the reference buses.
    bus_matrix = -coo(network.calc_bus_susceptance_matrix())
    flow_matrix = -coo(network.calc_branch_flow_matrix())
    incidence = coo(network.calc_incidence_matrix())
    kinds = [line.split()[1] for line in _bus_lines(CASE)]
    keep = np.array([kind != "3" for kind in kinds])
    grounded = bus_matrix[keep][:, keep].toarray()
    flow = flow_matrix[:, keep]
    ends = incidence.tocsr()
    from_bus = np.asarray(ends.argmax(axis=1)).ravel()
    to_bus = np.asarray(ends.argmin(axis=1)).ravel()

    start = time.perf_counter()
    inverse = np.linalg.inv(grounded)
    transfer = np.zeros((flow.shape[0], len(kinds)))
    transfer[:, keep] = flow @ inverse
    ptdf_ms = (time.perf_counter() - start) * 1000.0
    del inverse
    lodf_start = time.perf_counter()
    outage = transfer[:, from_bus] - transfer[:, to_bus]
    self_share = np.diag(outage).copy()
    with np.errstate(divide="ignore", invalid="ignore"):
        outage /= 1.0 - self_share
    np.fill_diagonal(outage, -1.0)
    sensitivities_ms = ptdf_ms + (time.perf_counter() - lodf_start) * 1000.0
    del outage, transfer
    print(f"peer_dense_ptdf_ms: {ptdf_ms:.0f} ms")
    print(f"peer_dense_sensitivities_ms: {sensitivities_ms:.0f} ms")

    bench_dir = os.environ.get("KELVANE_BENCH_DIR")
    timing = Path(bench_dir) / "matrix_sensitivities_ms.txt" if bench_dir else None
    if timing and timing.is_file():
        ptdf_stage_ms, native_ms = (float(value) for value in timing.read_text().split())
        print(f"peer_dense_ptdf_ratio: {ptdf_ms / ptdf_stage_ms:.1f} x (target >= 10)")
        print(f"peer_dense_sensitivities_ratio: {sensitivities_ms / native_ms:.1f} x (target >= 10)")


def _bus_lines(path):
    """The rows of `mpc.bus`, for the bus kinds."""
    lines = path.read_text().splitlines()
    start = next(i for i, line in enumerate(lines) if line.strip().startswith("mpc.bus ="))
    rows = []
    for line in lines[start + 1:]:
        text = line.split("%")[0].strip()
        if text.startswith("];"):
            break
        if text:
            rows.append(text.rstrip(";"))
    return rows


if __name__ == "__main__":
    main()
