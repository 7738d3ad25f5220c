"""Speed and peak memory of reading CGMES profile sets into a network, beside the peer pypowsybl.

Inputs: the public pypowsybl exports of tests/data/public/cgmes, four sets pypowsybl exports here in the
benchmarks' own environment (build/bench-env: IEEE 300, the Eurostag tutorial, the four-substations
node-breaker network, as CGMES 2.4.15 except the last, 3.0), and the 2,869- and 10,000-bus sets
that cgmes_bench.py writes from public MATPOWER cases. Printed per set:
- cgmes_read_ms: one whole `_parse_path` (gathering, loading, checks and network assembly), best
  CPU time of the calling thread over three warm reads;
- cgmes_read_peak_rss: the resident size one read adds in a fresh process, against the XML size;
- cgmes_read_rss_growth_10_reads: how far the resident size of a fresh process rises over ten more
  reads after a first one (flat: nothing is kept from one read to the next);
- cgmes_read_vs_pypowsybl: `pypowsybl.network.load` of the same folder, warm, best of three, in the
  benchmarks' own environment, and how many times faster our read is;
- cgmes_read_crosscheck: buses, lines, two-winding transformers, loads and generators matched by
  identity against pypowsybl's network (each family only once our network carries it).
Targets: at least 10 x faster than pypowsybl; peak RSS below 5 x the XML size; linear growth.
"""

import json
import re
import sys
from pathlib import Path
from urllib.parse import unquote

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
sys.path.insert(0, str(Path(__file__).resolve().parent))
from cgmes_bench import SHARED, WORK, written_set, xml_bytes  # noqa: E402
from peer_env import PYTHON as PEER_PYTHON, ensure_peer, last_line, with_module  # noqa: E402
from support.children import growth_bytes, peak_bytes  # noqa: E402

OURS = """
import sys
sys.path.insert(0, sys.argv[2])
from timing import best_seconds
import kelvane._kelvane as native
read = lambda: native._KelModule._parse_path(sys.argv[1])
read()
print(best_seconds(read, 3) * 1000.0)
"""

PEER = """
import sys, time
import pypowsybl.network as pn
pn.load(sys.argv[1])
best = float("inf")
for _ in range(3):
    start = time.perf_counter()
    pn.load(sys.argv[1])
    best = min(best, time.perf_counter() - start)
print(best * 1000.0)
"""

EXPORT = """
import sys
import pypowsybl.network as pn
make = {"ieee300": pn.create_ieee300, "eurostag_tutorial": pn.create_eurostag_tutorial_example1_network,
        "four_substations_node_breaker": pn.create_four_substations_node_breaker_network}[sys.argv[1]]
version = "100" if sys.argv[1] == "four_substations_node_breaker" else "16"
make().save(sys.argv[2], format="CGMES", parameters={"iidm.export.cgmes.cim-version": version})
"""

# pypowsybl's view of the network, as JSON keyed by identity without a leading "_".
PEER_VIEW = """
import json, sys
import pypowsybl.network as pn
net = pn.load(sys.argv[1])
strip = lambda frame: {str(k).lstrip("_"): v for k, v in frame.to_dict("index").items()}
buses = strip(net.get_bus_breaker_view_buses()[["v_mag", "v_angle"]])
bus_view = net.get_buses()[["v_mag", "v_angle"]].values.tolist()
lines = strip(net.get_lines(all_attributes=True)[["r", "x", "voltage_level1_id", "voltage_level2_id"]])
levels = net.get_voltage_levels()["nominal_v"].to_dict()
for line in lines.values():
    line["kv"] = levels[line.pop("voltage_level1_id")]
    line["kv2"] = levels[line.pop("voltage_level2_id")]
transformers = strip(net.get_2_windings_transformers()[["rated_u1", "rated_u2"]])
loads = strip(net.get_loads()[["p0", "q0"]])
generators = strip(net.get_generators()[["target_p"]])
print(json.dumps({"buses": buses, "bus_view": bus_view, "lines": lines, "transformers": transformers, "loads": loads,
                  "generators": generators}))
"""

OUR_VIEW = """
import json, sys
import kelvane._kelvane as native
handle = native._KelModule._parse_path(sys.argv[1])
print(json.dumps(json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]))
"""


def exported(name: str) -> Path | None:
    folder = WORK / f"export_{name}"
    if not folder.is_dir() or not any(folder.iterdir()):
        folder.mkdir(parents=True, exist_ok=True)
        _, error = last_line(PEER_PYTHON, EXPORT, name, folder / name)
        if error:
            print(f"cgmes_read_ms_{name}: skipped ({error})")
            return None
    return folder


def energy_sources(path: Path) -> set:
    """Identities of the EnergySource objects of a folder's documents: pypowsybl reads them as loads,
    our reader reports them as unmapped."""
    found = set()
    if path.is_dir():
        for member in path.glob("*.xml"):
            found.update(re.findall(r'<cim:EnergySource rdf:ID="_?([^"]+)"', member.read_text(errors="replace")))
    return {unquote(identity) for identity in found}


def cross_check(label: str, path: Path) -> None:
    theirs, error = last_line(PEER_PYTHON, PEER_VIEW, path)
    if error:
        print(f"cgmes_read_crosscheck_{label}: skipped ({error})")
        return
    ours, error = last_line(sys.executable, OUR_VIEW, path)
    if error:
        print(f"cgmes_read_crosscheck_{label}: failed ({error})")
        return
    peer = json.loads(theirs)
    net = json.loads(ours)
    # Identities keep the percent escapes of the RDF text ("%23"); pypowsybl shows them decoded.
    for family in ("buses", "branches", "loads", "generators"):
        for record in net[family]:
            if record.get("uid"):
                record["uid"] = unquote(record["uid"])
    unmapped_sources = energy_sources(path)
    buses = {bus["uid"]: bus for bus in net["buses"]}
    problems = []
    compared = {}
    # Buses: pypowsybl's bus-breaker buses are the TopologicalNodes that carry equipment. A set it
    # reads as node-breaker names its buses itself: those of its bus view are matched by voltage.
    matched = 0
    if not any(identity in buses for identity in peer["buses"]):
        remaining = [(bus["vm"] * bus["base_kv"], bus["va"]) for bus in net["buses"]]
        for v_mag, v_angle in peer["bus_view"]:
            match = next((i for i, (v, a) in enumerate(remaining)
                          if abs(v - v_mag) <= 1e-6 * v_mag and abs(a - v_angle) <= 1e-6), None)
            if match is None:
                problems.append(f"no bus at {v_mag} kV, {v_angle} degrees")
            else:
                remaining.pop(match)
                matched += 1
        peer["buses"] = {}
    for identity, bus in peer["buses"].items():
        mine = buses.get(identity)
        if mine is None:
            problems.append(f"bus {identity} missing")
            continue
        matched += 1
        if bus["v_mag"] == bus["v_mag"] and abs(mine["vm"] * mine["base_kv"] - bus["v_mag"]) > 1e-6 * bus["v_mag"]:
            problems.append(f"bus {identity} v {mine['vm'] * mine['base_kv']} != {bus['v_mag']}")
    compared["buses"] = matched
    branches = {branch.get("uid"): branch for branch in net["branches"]}
    if branches:
        count = 0
        for identity, line in peer["lines"].items():
            mine = branches.get(identity)
            if mine is None:
                problems.append(f"line {identity} missing")
                continue
            count += 1
            # A line between levels of different nominal voltage is in per unit on kV1 x kV2 / 100.
            scale = line["kv"] * line["kv2"] / 100.0
            for key in ("r", "x"):
                if abs(mine[key] * scale - line[key]) > 1e-6 * max(abs(line[key]), 1e-12):
                    problems.append(f"line {identity} {key} {mine[key] * scale} != {line[key]}")
        compared["lines"] = count
        transformers = [b for b in net["branches"] if b.get("uid") in peer["transformers"]]
        if len(transformers) != len(peer["transformers"]):
            problems.append(f"{len(transformers)} two-winding transformers, pypowsybl {len(peer['transformers'])}")
        compared["transformers"] = len(transformers)
    for family, ours_key, fields in (("loads", "loads", (("p", "p0"), ("q", "q0"))),
                                     ("generators", "generators", (("pg", "target_p"),))):
        records = {record.get("uid"): record for record in net[ours_key]}
        if not records:
            continue
        count = 0
        for identity, record in peer[family].items():
            mine = records.get(identity)
            if mine is None and family == "loads" and identity in unmapped_sources:
                continue
            if mine is None:
                problems.append(f"{family} {identity} missing")
                continue
            count += 1
            for our_field, their_field in fields:
                if abs(mine[our_field] - record[their_field]) > 1e-9 * max(abs(record[their_field]), 1.0):
                    problems.append(f"{family} {identity} {our_field} {mine[our_field]} != {record[their_field]}")
        compared[family] = count
    summary = ", ".join(f"{count} {family}" for family, count in compared.items())
    if unmapped_sources:
        summary += f"; {len(unmapped_sources)} EnergySource loads reported unmapped"
    verdict = "agrees" if not problems else f"{len(problems)} differences, first: {problems[0]}"
    print(f"cgmes_read_crosscheck_{label}: {verdict} ({summary})")


def main() -> int:
    WORK.mkdir(parents=True, exist_ok=True)
    sets = {}
    for name in ("ieee14_cgmes_2_4_15", "ieee14_cgmes_3_0", "ieee14_cgmes_3_0.zip",
                 "four_substations_node_breaker_cgmes_3_0"):
        if (SHARED / "cgmes" / name).exists():
            sets[name.replace(".", "_")] = SHARED / "cgmes" / name
    peer = ensure_peer(["pypowsybl", "pandapower", "matpowercaseframes", "scipy"], "pypowsybl,pandapower,matpowercaseframes",
                       "cgmes_read_ms_exported")
    if peer:
        for name in ("ieee300", "eurostag_tutorial", "four_substations_node_breaker"):
            folder = exported(name)
            if folder is not None:
                sets[name] = folder
        for case in ("pglib_opf_case2869_pegase", "pglib_opf_case10000_goc"):
            folder = written_set(case)
            if folder is not None:
                sets[case] = folder

    per_byte = {}
    bench_dir = Path(__file__).resolve().parents[1]
    for label, path in sets.items():
        size = xml_bytes(path)
        value, error = last_line(sys.executable, OURS, path, bench_dir)
        if error:
            print(f"cgmes_read_ms_{label}: failed ({error})")
            continue
        ours = float(value)
        per_byte[label] = ours / size
        print(f"cgmes_read_ms_{label}: {ours:.1f} ms ({size / 1e6:.2f} MB of XML, {size / 1e6 / (ours / 1e3):.0f} MB/s)")
        peak, error = peak_bytes("native._KelModule._parse_path(sys.argv[1])", path, env=with_module())
        if not error:
            print(f"cgmes_read_peak_rss_{label}: {peak / 1e6:.1f} MB ({peak / size:.2f} x the XML size)")
        growth, error = growth_bytes("native._KelModule._parse_path(sys.argv[1])", path, env=with_module())
        if not error:
            print(f"cgmes_read_rss_growth_10_reads_{label}: {growth / 1e6:.1f} MB ({growth / size:.2f} x the XML size)")
        if peer and path.is_dir():
            theirs, error = last_line(PEER_PYTHON, PEER, path)
            if error:
                print(f"cgmes_read_vs_pypowsybl_{label}: skipped ({error})")
            else:
                print(f"cgmes_read_vs_pypowsybl_{label}: pypowsybl {float(theirs):.1f} ms, "
                      f"ours {float(theirs) / ours:.1f} x faster")
            cross_check(label, path)
    if "pglib_opf_case2869_pegase" in per_byte and "pglib_opf_case10000_goc" in per_byte:
        print(f"cgmes_read_growth_per_byte_case10000: "
              f"{per_byte['pglib_opf_case10000_goc'] / per_byte['pglib_opf_case2869_pegase']:.2f} x the case2869 set")
    return 0


if __name__ == "__main__":
    sys.exit(main())
