"""Problem instances of the 10,000-bus public MATPOWER case, through the binding.

Times the read of the case beside the builds of its DC power-flow, AC power-flow and AC OPF instance
modules (best of several runs each), and measures in a process of its own how much resident memory
twenty AC power-flow instance modules add to the module they come from: they share its network, so
the figure stays small. Each measurement prints lines "name: value unit"; add one by appending a
function to `MEASUREMENTS` that returns (name, value, unit) triples.
"""

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from support.children import resident_added_kb  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
CASE = ROOT / "tests" / "data" / "public" / "matpower" / "pglib_opf_case10000_goc.m"
REPEATS = 5
HELD = 20

# The module and a first use of the code paths, dropped at once; then the instances held.
PRELUDE = """
module = native._KelModule._parse_path(sys.argv[1])
module._to_ac_pf_instance()
"""
HOLD = "held = [module._to_ac_pf_instance() for _ in range(int(sys.argv[2]))]"


def best_ms(work, repeats=REPEATS):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - start)
    return best * 1e3


def instance_times():
    native = __import__("kelvane._kelvane", fromlist=["_KelModule"])
    module = native._KelModule._parse_path(str(CASE))
    return [
        ("matpower_read_ms", best_ms(lambda: native._KelModule._parse_path(str(CASE))), "ms"),
        ("dc_pf_instance_ms", best_ms(module._to_dc_pf_instance), "ms"),
        ("ac_pf_instance_ms", best_ms(module._to_ac_pf_instance), "ms"),
        ("ac_opf_instance_ms", best_ms(module._to_ac_opf_instance), "ms"),
    ]


def instances_held():
    added, error = resident_added_kb(HOLD, CASE, HELD, prelude=PRELUDE)
    if added is None:
        raise RuntimeError(error)
    return [("instances_held_mb", added / 1024, "MB")]


MEASUREMENTS = [instance_times, instances_held]


def main():
    if not CASE.is_file():
        print(f"problem_bench: skipped ({CASE.name} not among the public cases)")
        return
    for measure in MEASUREMENTS:
        try:
            lines = measure()
        except Exception as failure:  # one failed measurement does not hide the others
            print(f"{measure.__name__}: failed ({failure})")
            continue
        for name, value, unit in lines:
            print(f"{name}: {value:.1f} {unit}")


if __name__ == "__main__":
    main()
