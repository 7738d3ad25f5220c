"""The balanced network handle on the 10,000-bus PGLib case: record rows, islands, normalisation.

`python_dict_rows_ms` is Python building the same bus dictionaries from tuples in the same run,
the yardstick of the summary rows (targets: summary rows within 3x of it, an empty complete-row
table under 1 ms, `n_islands` under 10 ms).
"""

import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
CASE = ROOT / "tests" / "data" / "public" / "matpower" / "pglib_opf_case10000_goc.m"
BUS_KEYS = ("id", "kind", "vm", "va", "base_kv", "area", "zone", "vmax", "vmin", "uid")


def best_ms(call, rounds=7):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best * 1000.0


def main() -> int:
    if not CASE.exists():
        print(f"handles: skipped ({CASE} not found)")
        return 0
    import kelvane._kelvane as native

    network = native._KelModule._parse_path(str(CASE)).as_balanced_network()
    assert network.n_storage == 0, "storage_rows_ms measures an empty complete-row table"
    tuples = [tuple(row[key] for key in BUS_KEYS) for row in network.buses]

    def python_dict_rows():
        return [
            {"id": a, "kind": b, "vm": c, "va": d, "base_kv": e, "area": f, "zone": g, "vmax": h, "vmin": i,
             "uid": j}
            for a, b, c, d, e, f, g, h, i, j in tuples
        ]

    results = {
        "buses_rows_ms": best_ms(lambda: network.buses),
        "branches_rows_ms": best_ms(lambda: network.branches),
        "generators_rows_ms": best_ms(lambda: network.generators),
        "storage_rows_ms": best_ms(lambda: network.storage),
        "n_islands_ms": best_ms(lambda: network.n_islands),
        "to_normalized_ms": best_ms(network.to_normalized, rounds=3),
        "python_dict_rows_ms": best_ms(python_dict_rows),
    }
    for name, value in results.items():
        print(f"{name}: {value:.3f} ms")
    print(f"buses_rows_vs_python: {results['buses_rows_ms'] / results['python_dict_rows_ms']:.2f} x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
