"""Brask JSON through the binding, beside Python's own json of the same document.

Each public MATPOWER case (1,354, 2,869 and 10,000 buses) is written as a Brask document by our
writer (untimed once); that document is read (`_parse_memory`) and the MATPOWER network written
(`_emit_memory`) again, each timed by the CPU time of the calling thread (the machine may be
shared), beside `json.loads` of the same bytes and `json.dumps` of the loaded document: no package
on PyPI reads the format into a network, so the plain JSON parse and dump are the peers.
"""

import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from timing import best_seconds  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
FOLDER = ROOT / "tests" / "data" / "public" / "matpower"
CASES = {
    "1354_bus": FOLDER / "pglib_opf_case1354_pegase.m",
    "2869_bus": FOLDER / "pglib_opf_case2869_pegase.m",
    "10000_bus": FOLDER / "pglib_opf_case10000_goc.m",
}
REPEATS = 5


def main() -> int:
    import kelvane._kelvane as native

    per_megabyte = {}
    for label, case in CASES.items():
        if not case.exists():
            print(f"brask_read_ms_{label}: skipped ({case} not found)")
            continue
        source = native._KelModule._parse_path(str(case))
        data = source._emit_memory("brask-json")["artifacts"][0]["data"]
        read_ms = 1000.0 * best_seconds(lambda: native._KelModule._parse_memory(data, "case.json", "brask-json"))
        write_ms = 1000.0 * best_seconds(lambda: source._emit_memory("brask-json"))
        loads_ms = 1000.0 * best_seconds(lambda: json.loads(data))
        document = json.loads(data)
        dumps_ms = 1000.0 * best_seconds(lambda: json.dumps(document, indent=2, sort_keys=True))
        per_megabyte[label] = read_ms / (len(data) / 1e6)
        print(f"brask_text_mb_{label}: {len(data) / 1e6:.1f} MB")
        print(f"brask_read_ms_{label}: {read_ms:.1f} ms")
        print(f"brask_write_ms_{label}: {write_ms:.1f} ms")
        print(f"peer_json_loads_ms_{label}: {loads_ms:.1f} ms")
        print(f"peer_json_dumps_ms_{label}: {dumps_ms:.1f} ms")
        print(f"brask_read_vs_json_loads_{label}: {read_ms / loads_ms:.2f} x")
        print(f"brask_write_vs_json_dumps_{label}: {write_ms / dumps_ms:.2f} x")
    if "1354_bus" in per_megabyte and "10000_bus" in per_megabyte:
        print(f"brask_read_ms_per_mb_10000_vs_1354: {per_megabyte['10000_bus'] / per_megabyte['1354_bus']:.2f} x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
