"""Geographic layers through the binding, beside a plain GeoJSON load with shapely.

Generated inputs of 10,000 and 100,000 buses: a headerless buscoords text, and a GeoJSON
FeatureCollection of those buses plus as many routed branches (three points each). Timed by the CPU
time of the calling thread (the machine may be shared), best of a few rounds:
- geo_parse_ms: `parse_geo` of both texts (read, then the canonical document written);
- geo_apply_ms: `apply_geo_layer` of the GeoJSON text on a generated network of as many buses and
  branches (read and placed);
- geo_write_ms: `to_geo_layer_json` of the placed network;
- peer_geojson_ms: `json.loads` of the GeoJSON text and `shapely.geometry.shape` of every geometry,
  in the benchmarks' own environment (build/bench-env).
"""

import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from peer_env import PYTHON, ensure_peer  # noqa: E402

SIZES = {"10000_bus": 10_000, "100000_bus": 100_000}
REPEATS = 5
PEER = "peer_geojson_ms"

# Prints the best time in milliseconds of loading the file and shaping every geometry.
PEER_TIMING = """
import json, sys, time
from shapely.geometry import shape
text = open(sys.argv[1], encoding="utf-8").read()
best = float("inf")
for _ in range(3):
    start = time.thread_time()
    for feature in json.loads(text)["features"]:
        shape(feature["geometry"])
    best = min(best, time.thread_time() - start)
print(best * 1000.0)
"""


def best_ms(work, repeats=REPEATS):
    best = float("inf")
    for _ in range(repeats):
        start = time.thread_time()
        work()
        best = min(best, time.thread_time() - start)
    return best * 1000.0


def position(i):
    return -120.0 + (i % 1000) * 0.05, 30.0 + (i // 1000) * 0.01


def buscoords_text(n):
    return "\n".join(f"{i},{position(i)[0]:.6f},{position(i)[1]:.6f}" for i in range(1, n + 1))


def geojson_text(n):
    features = []
    for i in range(1, n + 1):
        x, y = position(i)
        features.append({"type": "Feature", "geometry": {"type": "Point", "coordinates": [x, y]},
                         "properties": {"bus": i}})
    for i in range(1, n + 1):
        j = i % n + 1
        (x0, y0), (x1, y1) = position(i), position(j)
        features.append({"type": "Feature",
                         "geometry": {"type": "LineString",
                                      "coordinates": [[x0, y0], [(x0 + x1) / 2, (y0 + y1) / 2 + 0.001], [x1, y1]]},
                         "properties": {"fbus": i, "tbus": j, "branch": f"L{i}"}})
    return json.dumps({"type": "FeatureCollection", "features": features})


def network(native, n):
    buses = [{"id": i, "kind": "REF" if i == 1 else "PQ", "vm": 1.0, "va": 0.0, "base_kv": 100.0, "vmax": 1.1,
              "vmin": 0.9, "area": 1, "zone": 1, "extras": {}} for i in range(1, n + 1)]
    branches = [{"from": i, "to": i % n + 1, "r": 0.01, "x": 0.1, "b": 0.0, "rate_a": 0.0, "rate_b": 0.0,
                 "rate_c": 0.0, "tap": 0.0, "shift": 0.0, "in_service": True, "angmin": -360.0, "angmax": 360.0,
                 "extras": {}} for i in range(1, n + 1)]
    body = {"name": "generated", "base_mva": 100.0, "buses": buses, "loads": [], "shunts": [], "branches": branches,
            "generators": [], "storage": [], "hvdc": [], "source_format": "matpower"}
    document = {"schema": "kel-ir", "version": 2, "producer": {"name": "bench", "version": "1"},
                "value": {"type": "kelvane.BalancedNetwork", "data": body}}
    return native._KelModule._deserialize_memory(json.dumps(document).encode()).as_balanced_network()


def main() -> int:
    import kelvane._kelvane as native

    peer_ready = ensure_peer("shapely", "shapely.geometry", PEER)
    results = {}
    for label, n in SIZES.items():
        coords = buscoords_text(n)
        geojson = geojson_text(n)
        base = network(native, n)
        parse_ms = best_ms(lambda: (native.parse_geo(coords), native.parse_geo(geojson)))
        apply_ms = best_ms(lambda: base.apply_geo_layer(geojson))
        placed, report = base.apply_geo_layer(geojson)
        assert report["matched_buses"] == n and report["matched_branches"] == n, report
        write_ms = best_ms(lambda: placed.to_geo_layer_json())
        results[label] = (parse_ms, apply_ms, write_ms)
        print(f"geo_geojson_mb_{label}: {len(geojson) / 1e6:.1f} MB")
        print(f"geo_parse_ms_{label}: {parse_ms:.1f} ms")
        print(f"geo_apply_ms_{label}: {apply_ms:.1f} ms")
        print(f"geo_write_ms_{label}: {write_ms:.1f} ms")
        print(f"geo_apply_vs_parse_{label}: {apply_ms / parse_ms:.2f} x")
        print(f"geo_write_vs_parse_{label}: {write_ms / parse_ms:.2f} x")
        if peer_ready:
            with tempfile.NamedTemporaryFile("w", suffix=".geojson", encoding="utf-8") as file:
                file.write(geojson)
                file.flush()
                run = subprocess.run([str(PYTHON), "-c", PEER_TIMING, file.name], capture_output=True, text=True)
            if run.returncode != 0:
                last = run.stderr.strip().splitlines()[-1:] or ["no output"]
                print(f"{PEER}_{label}: failed ({last[0]})")
            else:
                peer_ms = float(run.stdout.strip().splitlines()[-1])
                print(f"{PEER}_{label}: {peer_ms:.1f} ms")
                print(f"geo_parse_vs_peer_{label}: {parse_ms / peer_ms:.2f} x")
    if len(results) == 2:
        small, large = results["10000_bus"], results["100000_bus"]
        for name, index in (("parse", 0), ("apply", 1), ("write", 2)):
            print(f"geo_{name}_growth_100000_vs_10000: {large[index] / small[index]:.2f} x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
