"""OPFData JSON through the binding, beside Python's own json.loads of the same bytes.

Each public MATPOWER case (1,354, 2,869 and 10,000 buses) is turned into an OPFData snapshot here
(per unit, radians, 0-based rows, from the MATPOWER read's network; untimed), which is then read
(`_parse_memory`, the format inferred, so a network results) and timed by the CPU time of the
calling thread beside `json.loads` of the same bytes.
"""

import json
import math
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
KINDS = {"PQ": 1.0, "PV": 2.0, "REF": 3.0, "ISOLATED": 4.0}


def number(value):
    return {"NaN": math.nan, "Infinity": 1e30, "-Infinity": -1e30}.get(value, value)


def snapshot(net):
    base = net["base_mva"]
    rad = math.pi / 180.0
    index = {bus["id"]: i for i, bus in enumerate(net["buses"])}
    gens, loads, shunts = net["generators"], net["loads"], net["shunts"]
    lines = [b for b in net["branches"] if b["tap"] == 0 and b["shift"] == 0]
    txs = [b for b in net["branches"] if not (b["tap"] == 0 and b["shift"] == 0)]

    def ends(rows):
        return {"senders": [index[b["from"]] for b in rows], "receivers": [index[b["to"]] for b in rows]}

    def coeffs(g):
        c = (g.get("cost") or {}).get("coeffs") or [0.0, 0.0, 0.0]
        c = ([0.0, 0.0, 0.0] + list(c))[-3:]
        return [c[0] * base * base, c[1] * base, c[2]]

    line_features = [[b["angmin"] * rad, b["angmax"] * rad, b["b"] / 2, b["b"] / 2, b["r"], b["x"],
                      b["rate_a"] / base, b["rate_b"] / base, b["rate_c"] / base] for b in lines]
    tx_features = [[b["angmin"] * rad, b["angmax"] * rad, b["r"], b["x"], b["rate_a"] / base, b["rate_b"] / base,
                    b["rate_c"] / base, b["tap"] or 1.0, b["shift"] * rad, b["b"] / 2, b["b"] / 2] for b in txs]
    generator = [[g["mbase"], g["pg"] / base, number(g["pmin"]) / base, number(g["pmax"]) / base, g["qg"] / base,
                  number(g["qmin"]) / base, number(g["qmax"]) / base, g["vg"]] + coeffs(g) for g in gens]
    pg = [g["pg"] / base for g in gens]
    objective = sum(row[8] * p * p + row[9] * p + row[10] for row, p in zip(generator, pg))
    zeros = lambda rows: [[0.0, 0.0, 0.0, 0.0] for _ in rows]  # noqa: E731
    return json.dumps({
        "grid": {
            "nodes": {"bus": [[b["base_kv"], KINDS[b["kind"]], b["vmin"], b["vmax"]] for b in net["buses"]],
                      "generator": generator,
                      "load": [[l["p"] / base, l["q"] / base] for l in loads],
                      "shunt": [[s["b"] / base, s["g"] / base] for s in shunts]},
            "edges": {"ac_line": {**ends(lines), "features": line_features},
                      "transformer": {**ends(txs), "features": tx_features},
                      "generator_link": {"senders": list(range(len(gens))), "receivers": [index[g["bus"]] for g in gens]},
                      "load_link": {"senders": list(range(len(loads))), "receivers": [index[l["bus"]] for l in loads]},
                      "shunt_link": {"senders": list(range(len(shunts))), "receivers": [index[s["bus"]] for s in shunts]}},
            "context": [[[base]]],
        },
        "solution": {
            "nodes": {"bus": [[b["va"] * rad, b["vm"]] for b in net["buses"]],
                      "generator": [[g["pg"] / base, g["qg"] / base] for g in gens]},
            "edges": {"ac_line": {**ends(lines), "features": zeros(lines)},
                      "transformer": {**ends(txs), "features": zeros(txs)}},
        },
        "metadata": {"objective": objective},
    }).encode()


def main() -> int:
    import kelvane._kelvane as native

    per_megabyte = {}
    for label, case in CASES.items():
        if not case.exists():
            print(f"opfdata_read_ms_{label}: skipped ({case} not found)")
            continue
        source = native._KelModule._parse_path(str(case))
        net = json.loads(source._serialize_memory()["artifacts"][0]["data"])["value"]["data"]
        data = snapshot(net)
        read_ms = 1000.0 * best_seconds(lambda: native._KelModule._parse_memory(data, "snapshot.json", None))
        loads_ms = 1000.0 * best_seconds(lambda: json.loads(data))
        per_megabyte[label] = read_ms / (len(data) / 1e6)
        print(f"opfdata_text_mb_{label}: {len(data) / 1e6:.1f} MB")
        print(f"opfdata_read_ms_{label}: {read_ms:.1f} ms")
        print(f"peer_json_loads_ms_{label}: {loads_ms:.1f} ms")
        print(f"opfdata_read_vs_json_loads_{label}: {read_ms / loads_ms:.2f} x")
    if "1354_bus" in per_megabyte and "10000_bus" in per_megabyte:
        print(f"opfdata_read_ms_per_mb_10000_vs_1354: {per_megabyte['10000_bus'] / per_megabyte['1354_bus']:.2f} x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
