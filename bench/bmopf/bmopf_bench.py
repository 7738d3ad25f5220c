"""The BMOPF read through the binding, on radial feeders generated here.

Untimed, a feeder of 20,000 and one of 100,000 buses is written as a BMOPF document: four-wire lines
on one line code, a single-phase load on every bus and a single-phase transformer per 50 buses.
Then, timed by the CPU time of the calling thread (the machine may be shared), best of a few rounds:
- bmopf_read_ms: `_parse_memory` of the document, text to value;
- peer_json_loads_ms: `json.loads` of the same bytes (no package on PyPI reads this format);
- bmopf_read_peak_rss_mb: the peak resident memory of one read in a process of its own, above the
  process's size before the read, and its ratio to the document's size.
- bmopf_write_ms: `_emit_memory("bmopf-json")` of the network read from the document (a copy without
  its source, so nothing replays);
- peer_json_dumps_ms: `json.dumps(indent=2)` of the same document as Python objects.
Targets: read within 3x json.loads, growth from 20,000 to 100,000 buses at most 5.5x, peak memory under
8x the document's size; write within 2x json.dumps, linear growth.
"""

import json
import os
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from timing import best_seconds, peak_bytes  # noqa: E402

# The module documents of the largest feeders pass the default 64 MiB read budget: the budget is
# raised for this run (and the children it starts) the documented way, before any read.
os.environ.setdefault("KELVANE_MAX_PRIMARY_BYTES", str(1 << 30))

SIZES = (20_000, 100_000)
SCHEMA_0_2_0 = ("https://raw.githubusercontent.com/bmopf-community/bmopf-json-schema/refs/tags/0.2.0/schema/0.2.0/"
                "bmopf-network-schema/bmopf-network.schema.json")

def feeder(buses):
    """A radial BMOPF document of `buses` buses."""
    four = ["1", "2", "3", "4"]
    document = {
        "meta": {"$schema": SCHEMA_0_2_0, "schema_version": "0.2.0",
                 "frequency": 60},
        "name": f"radial {buses}",
        "bus": {},
        "linecode": {"lc": {f"{m}_{r}_{c}": (0.2 if r == c else 0.05) * (3 if m == "X_series" else 1)
                            for m in ("R_series", "X_series") for r in range(1, 5) for c in range(1, r + 1)}},
        "line": {},
        "load": {},
        "transformer": {"single_phase": {}},
        "voltage_source": {"source": {"bus": "b0", "terminal_map": four, "v_magnitude": [7200, 7200, 7200, 0],
                                      "v_angle": [0, -2.0943951023931953, 2.0943951023931953, 0]}},
    }
    for i in range(buses):
        document["bus"][f"b{i}"] = {"terminal_names": four, "perfectly_grounded_terminals": ["4"],
                                    "vpn_min": [6840.0] * 3, "vpn_max": [7560.0] * 3}
        if i > 0:
            document["line"][f"l{i}"] = {"bus_from": f"b{i - 1}", "bus_to": f"b{i}", "terminal_map_from": four,
                                         "terminal_map_to": four, "linecode": "lc", "length": 0.1}
            phase = str(1 + i % 3)
            document["load"][f"d{i}"] = {"bus": f"b{i}", "terminal_map": [phase, "4"], "configuration": "WYE",
                                         "p_nom": [2500.0 + i % 7], "q_nom": [800.0], "v_nom": [7200.0]}
        if i % 50 == 49:
            document["bus"][f"s{i}"] = {"terminal_names": ["1", "2", "n"], "perfectly_grounded_terminals": ["n"]}
            document["transformer"]["single_phase"][f"t{i}"] = {
                "bus_from": f"b{i}", "bus_to": f"s{i}", "terminal_map_from": ["1", "4"], "terminal_map_to": ["1", "n"],
                "s_rating": 50000, "v_nom_from": 7200, "v_nom_to": 240, "r_series_from": 5.0, "x_series_from": 20.0,
                "r_series_to": 0.005, "x_series_to": 0.02}
    return json.dumps(document).encode()


def main() -> int:
    import kelvane._kelvane as native

    K = native._KelModule
    read_ms = {}
    write_ms = {}
    with tempfile.TemporaryDirectory() as folder:
        for buses in SIZES:
            text = feeder(buses)
            size = len(text)
            repeats = 5 if buses <= 20_000 else 3
            read = best_seconds(lambda: K._parse_memory(text, "case.json", "bmopf"), repeats)
            peer = best_seconds(lambda: json.loads(text), repeats)
            read_ms[buses] = read * 1e3
            print(f"bmopf_document_bytes_{buses}_buses: {size} bytes")
            print(f"bmopf_read_ms_{buses}_buses: {read * 1e3:.1f} ms")
            print(f"peer_json_loads_ms_{buses}_buses: {peer * 1e3:.1f} ms")
            print(f"bmopf_read_vs_json_loads_{buses}_buses: {read / peer:.2f} x (target at most 3.00)")
            # A copy without its source, so the writer runs instead of replaying the text.
            stored = K._parse_memory(text, "case.json", "bmopf")._serialize_memory()["artifacts"][0]["data"]
            handle = K._deserialize_memory(stored)
            objects = json.loads(text)
            write = best_seconds(lambda: handle._emit_memory("bmopf-json"), repeats)
            dumps = best_seconds(lambda: json.dumps(objects, indent=2), repeats)
            write_ms[buses] = write * 1e3
            print(f"bmopf_write_ms_{buses}_buses: {write * 1e3:.1f} ms")
            print(f"peer_json_dumps_ms_{buses}_buses: {dumps * 1e3:.1f} ms")
            print(f"bmopf_write_vs_json_dumps_{buses}_buses: {write / dumps:.2f} x (target at most 2.00)")
            del handle, objects, stored
            path = Path(folder) / f"feeder_{buses}.json"
            path.write_bytes(text)
            above, error = peak_bytes('native._KelModule._parse_memory(text, "case.json", "bmopf")', path,
                                      prelude='text = open(sys.argv[1], "rb").read()')
            if error:
                print(f"bmopf_read_peak_rss_mb_{buses}_buses: failed")
                continue
            print(f"bmopf_read_peak_rss_mb_{buses}_buses: {above / 1e6:.1f} MB "
                  f"({above / size:.2f} x the document, target under 8)")
    print(f"bmopf_read_growth_{SIZES[0]}_to_{SIZES[1]}_buses: {read_ms[SIZES[1]] / read_ms[SIZES[0]]:.2f} x "
          f"(target at most 5.5)")
    print(f"bmopf_write_growth_{SIZES[0]}_to_{SIZES[1]}_buses: {write_ms[SIZES[1]] / write_ms[SIZES[0]]:.2f} x "
          f"(linear: {SIZES[1] / SIZES[0]:.1f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
