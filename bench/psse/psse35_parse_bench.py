"""The PSS/E RAW 35 read through `kelvane.parse` of the largest real PGLib cases, as our psse35
writer writes them.

MATPOWER's 13,659-bus PEGASE case is not among the public cases here: the largest PEGASE case
(2,869 buses) and the 10,000-bus case stand in for it. Each is read from its MATPOWER file, written
with `_emit_memory("psse35")`, untimed; then `kelvane.parse(bytes, "psse35")` and, beside it,
`kelvane.parse` of the MATPOWER text of the same network are timed, best of 7 by the CPU time of the
calling thread (the machine may be shared). Printed per case: the two read times and their ratio.
Target: the RAW read at most 4.5 x the MATPOWER read of the same network (the RAW text is larger and
its records are split field by field; measured 3.5 x and 3.8-3.85 x at commit 3cbe8524, before
repeated load, machine and branch records were told apart, and 3.6 x and 4.0 x now, on a loaded
machine): the ratio moves little with the machine's load, and a slower RAW read shows in it.
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from timing import best_seconds  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
FOLDER = ROOT / "tests" / "data" / "public" / "matpower"
CASES = {"2869_pegase": "pglib_opf_case2869_pegase.m", "10000_goc": "pglib_opf_case10000_goc.m"}


def main() -> int:
    import kelvane
    import kelvane._kelvane as native

    for label, name in CASES.items():
        path = FOLDER / name
        if not path.exists():
            print(f"psse35_parse_ms_{label}: skipped ({path} not found)")
            continue
        matpower = path.read_bytes()
        raw = native._KelModule._parse_path(str(path))._emit_memory("psse35")["artifacts"][0]["data"]
        raw = raw.encode() if isinstance(raw, str) else bytes(raw)
        ours = best_seconds(lambda: kelvane.parse(raw, "psse35"), 7)
        beside = best_seconds(lambda: kelvane.parse(matpower, "matpower"), 7)
        print(f"psse35_parse_ms_{label}: {ours * 1e3:.1f} ms ({len(raw) / 1e6:.2f} MB)")
        print(f"psse35_parse_matpower_parse_ms_{label}: {beside * 1e3:.1f} ms")
        print(f"psse35_parse_vs_matpower_{label}: {ours / beside:.2f} x (target at most 4.5)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
