"""Module documents through the binding, beside Python's own json module on the same bytes.

The document of the 10,000-bus public MATPOWER case is read as written (`type` before `data`) and
held (`data` first, so the value is held before its kind is known), each beside `json.loads` of the
same bytes in the same process; a document whose `extras` hold 1,000,000 members likewise. Writing
is compared with `json.dumps(indent=2)`. Peak resident memory of one read and resident memory after
one and after ten reads are measured in processes of their own, without trimming the allocator; the
peak of one held read likewise.

A generated 100,000-bus multiconductor feeder (lines of one line code, zip loads, transformers and
inverter-based resources) is read the same two ways, beside `json.loads` of the same bytes, with the
peak of one read of each in a process of its own.

AC OPF solution documents of the 10,000-bus and the 1,354-bus cases (every list one value per row
of its table) are read type first and data first and written, each beside `json.loads` and
`json.dumps(indent=2)` of the same bytes; one read's peak memory in a process of its own; and the
per-byte time of the two sizes side by side.

A series of 300 operating points over the 1,354-bus case (bus voltage magnitude and angle,
generator active power) is read beside `json.loads` of the same bytes; target: at least 3 x as fast.

A contingency set of 100,000 cases of three actions each (the `.con` text is written here) is read
and written the same way, its reads also at 10,000 cases for the time per case.

A generated detail-heavy balanced network (5,000 substations with a node-breaker voltage level each,
50,000 connectivity nodes, switches and terminals, 10,000 operational limit groups, 5,000 tap
changers) is read type first and data first and written, beside `json.loads` (and `orjson.loads`
where it is installed) of the same bytes; one read's peak in a process of its own; and the read time
of the document four times as large against the first.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from timing import best_seconds  # noqa: E402

# The module documents of the larger cases pass the default 64 MiB read budget: the budget is raised
# for this run (and the children it starts) the documented way, before any read.
os.environ.setdefault("KELVANE_MAX_PRIMARY_BYTES", str(1 << 30))

ROOT = Path(__file__).resolve().parents[2]
CASE = ROOT / "tests" / "data" / "public" / "matpower" / "pglib_opf_case10000_goc.m"
SMALL_CASE = ROOT / "tests" / "data" / "public" / "matpower" / "pglib_opf_case1354_pegase.m"
REPEATS = 5

MEMORY = """
import sys
import kelvane._kelvane as native

def resident_kb(key):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(key):
                return int(line.split()[1])
    return -1

data = open(sys.argv[1], "rb").read()
reads = int(sys.argv[2])
with open("/proc/self/clear_refs", "w") as clear:
    clear.write("5")  # the peak starts again from the current size
baseline = resident_kb("VmRSS:")
handle = native._KelModule._deserialize_memory(data)
peak = resident_kb("VmHWM:")
del handle
after_one = resident_kb("VmRSS:")
for _ in range(reads - 1):
    handle = native._KelModule._deserialize_memory(data)
    del handle
print(baseline, peak, after_one, resident_kb("VmRSS:"))
"""


def compare(name, data, repeats=REPEATS, target=""):
    """Reads `data` as a document and with json.loads; prints both speeds and their ratio (with
    `target`, the ratio's target, when given)."""
    native = __import__("kelvane._kelvane", fromlist=["_KelModule"])
    ours = best_seconds(lambda: native._KelModule._deserialize_memory(data), repeats)
    theirs = best_seconds(lambda: json.loads(data), repeats)
    megabytes = len(data) / 1e6
    print(f"{name}_mb_s: {megabytes / ours:.0f} MB/s")
    print(f"{name}_python_json_loads_mb_s: {megabytes / theirs:.0f} MB/s")
    print(f"{name}_vs_json_loads: {theirs / ours:.2f} x" + (f" (target {target})" if target else ""))


def memory(folder, data, name="module_document_read"):
    """Peak resident memory of one read, in a process of its own; with the default name also the
    resident memory after one and after ten reads."""
    path = Path(folder) / f"{name}.kel.json"
    path.write_bytes(data)
    runs = {}
    repeated = name == "module_document_read"
    for reads in (1, 10) if repeated else (1,):
        run = subprocess.run([sys.executable, "-c", MEMORY, str(path), str(reads)], capture_output=True, text=True)
        if run.returncode != 0:
            print(f"{name}_peak_rss_mb: failed ({(run.stderr.strip().splitlines() or ['?'])[-1]})")
            return
        runs[reads] = [int(value) for value in run.stdout.split()]
    baseline, peak, after_one, _ = runs[1]
    size_kb = len(data) / 1024
    print(f"{name}_peak_rss_mb: {(peak - baseline) / 1024:.1f} MB")
    print(f"{name}_peak_rss_document_ratio: {(peak - baseline) / size_kb:.2f} x")
    if not repeated:
        return
    _, _, _, after_ten = runs[10]
    print(f"module_document_rss_after_one_read_mb: {after_one / 1024:.1f} MB")
    print(f"module_document_rss_after_ten_reads_mb: {after_ten / 1024:.1f} MB")
    print(f"module_document_rss_ten_vs_one_read: {after_ten / after_one:.3f} x")


def feeder_network(buses=100_000):
    """A radial three-phase feeder of `buses` buses in the stored multiconductor form: a line from each
    bus to the next, a zip load on every second bus, a transformer every 1,000 buses and an inverter
    every 100."""
    phases = ["1", "2", "3"]
    matrix = [[0.3 if i == j else 0.1 for j in range(3)] for i in range(3)]
    network = {
        "name": "feeder", "base_frequency": 60.0,
        "buses": [{"id": f"b{i}", "terminals": phases + ["4"], "grounded": ["4"], "v_min": 0.95, "v_max": 1.05,
                   "vpn_min": None, "vpn_max": None, "vpp_min": None, "vpp_max": None, "extras": {}}
                  for i in range(buses)],
        "linecodes": [{"name": "lc", "n_conductors": 3, "r_series": matrix, "x_series": matrix,
                       "g_from": [], "b_from": [], "g_to": [], "b_to": [], "i_max": [400.0] * 3, "s_max": None,
                       "extras": {}}],
        "lines": [{"name": f"l{i}", "bus_from": f"b{i}", "bus_to": f"b{i + 1}", "terminal_map_from": phases,
                   "terminal_map_to": phases, "linecode": "lc", "length": 0.125 + (i % 7) * 0.01, "extras": {}}
                  for i in range(buses - 1)],
        "switches": [],
        "transformers": [{"name": f"t{i}", "windings": [
            {"bus": f"b{i}", "terminal_map": phases + ["4"], "conn": "wye", "v_ref": 12470.0, "s_rating": 500000.0,
             "r_pct": 0.5, "tap": 1.0},
            {"bus": f"b{i + 1}", "terminal_map": phases, "conn": "delta", "v_ref": 480.0, "s_rating": 500000.0,
             "r_pct": 0.5, "tap": 1.0}], "xsc_pct": [2.0], "phases": 3, "extras": {}}
            for i in range(0, buses - 1, 1000)],
        "loads": [{"name": f"ld{i}", "bus": f"b{i}", "terminal_map": phases, "configuration": "wye",
                   "p_nom": [1000.0 + i % 13, 1000.0, 1000.0], "q_nom": [300.0, 300.0, 300.0 + i % 11],
                   "voltage_model": {"model": "zip", "v_nom": [7200.0] * 3, "alpha_z": [0.2] * 3,
                                     "alpha_i": [0.3] * 3, "alpha_p": [0.5] * 3, "beta_z": [0.2] * 3,
                                     "beta_i": [0.3] * 3, "beta_p": [0.5] * 3},
                   "extras": {}} for i in range(1, buses, 2)],
        "generators": [],
        "ibrs": [{"name": f"pv{i}", "bus": f"b{i}", "terminal_map": phases, "topology": "THREE_LEG",
                  "prime_mover": "PV", "s_max": [5000.0] * 3, "i_max": None, "p_avail": 12000.0,
                  "p_min": [0.0] * 3, "p_max": [4000.0] * 3, "q_min": [-2000.0] * 3, "q_max": [2000.0] * 3,
                  "control_profile": None, "voltage_aggregation": "AVERAGE", "extras": {}}
                 for i in range(50, buses, 100)],
        "shunts": [], "sources": [{"name": "source", "bus": "b0", "terminal_map": phases,
                                   "v_magnitude": [7200.0] * 3, "v_angle": [0.0, -2.0943951023931953,
                                                                            2.0943951023931953], "extras": {}}],
        "untyped": [], "commands": [], "options": [], "source_format": None, "extras": {},
    }
    return {"schema": "kel-ir", "version": 2, "producer": {"name": "kelvane", "version": "0.11.4"},
            "value": {"type": "kelvane.MulticonductorNetwork", "data": network}}


def multiconductor(folder):
    """The feeder document as our writer writes it, read type first and data first."""
    import kelvane._kelvane as native

    generated = json.dumps(feeder_network()).encode()
    written = native._KelModule._deserialize_memory(generated)._serialize_memory()["artifacts"][0]["data"]
    data = written.encode() if isinstance(written, str) else bytes(written)
    print(f"mc_document_bytes: {len(data)} bytes")
    compare("mc_document_read", data)
    tree = json.loads(data)
    tree["value"] = {"data": tree["value"]["data"], "type": tree["value"]["type"]}
    held_data = json.dumps(tree, indent=2).encode()
    del tree
    compare("mc_document_read_held", held_data)
    for name, document in (("mc_document_read", data), ("mc_document_read_held", held_data)):
        memory(folder, document, name)


def detail_network(substations=5_000):
    """A balanced network whose detailed connectivity gives every substation one node-breaker voltage
    level of ten connectivity nodes, ten switches between them, ten terminals, two operational limit
    groups and one tap changer."""
    def cid(component_type, local_id):
        return {"component_type": component_type, "local_id": local_id}

    detail = {name: [] for name in ("substations", "voltage_levels", "connectivity_nodes", "switches", "terminals",
                                    "operational_limit_groups", "tap_changers")}
    for s in range(substations):
        substation, level = cid("substation", f"S{s}"), cid("voltage_level", f"V{s}")
        nodes = [cid("connectivity_node", f"N{s}_{k}") for k in range(10)]
        detail["substations"].append({"component": substation, "country": "FR", "operator": f"op{s % 7}",
                                      "geographical_tags": []})
        detail["voltage_levels"].append({"component": level, "substation": substation, "nominal_kv": 225.0,
                                         "low_voltage_limit_kv": 200.0, "high_voltage_limit_kv": 245.0,
                                         "topology_kind": "node_breaker", "buses": []})
        for k, node in enumerate(nodes):
            detail["connectivity_nodes"].append({"component": node, "voltage_level": level, "node_number": k})
            detail["switches"].append({
                "component": cid("switch", f"W{s}_{k}"), "voltage_level": level,
                "kind": "breaker" if k % 3 else "disconnector",
                "endpoint1": {"kind": "node", "component": node},
                "endpoint2": {"kind": "node", "component": nodes[(k + 1) % 10]},
                "open": k == 9, "retained": k % 2 == 0})
            detail["terminals"].append({
                "equipment": cid("load", f"L{s}_{k}"), "terminal": 1, "voltage_level": level, "node": node,
                "connected": True, "active_power_mw": 10.0 + k, "reactive_power_mvar": 2.5})
        for k in range(2):
            detail["operational_limit_groups"].append({
                "equipment": cid("line", f"A{s}_{k}"), "terminal": 1 + k, "id": "DEFAULT", "properties": {},
                "selected": True, "current_limits": {
                    "permanent_limit": 1000.0, "permanent_limit_name": "PATL", "temporary_limits": [
                        {"name": "TATL 20", "value": 1200.0, "acceptable_duration_seconds": 1200, "fictitious": False},
                        {"name": "TATL 1", "value": 1500.0, "acceptable_duration_seconds": 60, "fictitious": False}]}})
        detail["tap_changers"].append({
            "transformer": cid("branch", f"T{s}"), "winding": 1, "kind": "ratio", "tap_position": 0,
            "low_tap_position": -2, "neutral_tap_position": 0, "load_tap_changing_capabilities": True,
            "regulating": True, "regulation_mode": "voltage", "regulation_value": 225.0, "target_deadband": 1.0,
            "steps": [{"position": p, "rho": 1.0 + 0.0125 * p, "alpha_degrees": 0.0,
                       "resistance_deviation_percent": 0.0, "reactance_deviation_percent": 0.0,
                       "conductance_deviation_percent": 0.0, "susceptance_deviation_percent": 0.0}
                      for p in range(-2, 3)]})
    body = {"name": "detail", "base_mva": 100.0, "loads": [], "shunts": [], "branches": [], "generators": [],
            "storage": [], "hvdc": [], "source_format": "psse", "detailed_connectivity": detail,
            "buses": [{"id": 1, "kind": "REF", "vm": 1.0, "va": 0.0, "base_kv": 225.0, "vmax": 1.1, "vmin": 0.9,
                       "area": 1, "zone": 1, "extras": {}}]}
    return {"schema": "kel-ir", "version": 2, "producer": {"name": "kelvane", "version": "0.11.4"},
            "value": {"type": "kelvane.BalancedNetwork", "data": body}}


ORJSON = """
import sys, time
import orjson
data = open(sys.argv[1], "rb").read()
best = float("inf")
for _ in range(int(sys.argv[2])):
    start = time.thread_time()
    orjson.loads(data)
    best = min(best, time.thread_time() - start)
print(best)
"""


def orjson_loads_ms(folder, data):
    """orjson.loads of `data`, here or with the first `python3` on the path that has orjson."""
    try:
        import orjson
    except ImportError:
        path = Path(folder) / "orjson_input.json"
        path.write_bytes(data)
        for python in dict.fromkeys(filter(None, [shutil.which("python3"), "/usr/bin/python3"])):
            run = subprocess.run([python, "-c", ORJSON, str(path), str(REPEATS)], capture_output=True, text=True)
            if run.returncode == 0:
                return f"{float(run.stdout) * 1e3:.1f} ms"
        return "skipped (orjson not installed)"
    return f"{best_seconds(lambda: orjson.loads(data)) * 1e3:.1f} ms"


def detail_documents(folder):
    """The detail-heavy document as our writer writes it: read type first and data first, written,
    beside json.loads (and orjson.loads) of the same bytes; the peak of one read; growth to 4x."""
    import kelvane._kelvane as native

    def written(substations):
        generated = json.dumps(detail_network(substations)).encode()
        module = native._KelModule._deserialize_memory(generated)
        text = module._serialize_memory()["artifacts"][0]["data"]
        return module, text.encode() if isinstance(text, str) else bytes(text)

    module, data = written(5_000)
    print(f"detail_document_bytes: {len(data)} bytes")
    tree = json.loads(data)
    held = dict(tree)
    held["value"] = {"data": tree["value"]["data"], "type": tree["value"]["type"]}
    held_data = json.dumps(held, indent=2).encode()
    del held, tree
    text_read = best_seconds(lambda: native._KelModule._deserialize_memory(data))
    held_read = best_seconds(lambda: native._KelModule._deserialize_memory(held_data))
    write = best_seconds(lambda: module._serialize_memory())
    loads = best_seconds(lambda: json.loads(data))
    print(f"detail_read_text_ms: {text_read * 1e3:.1f} ms")
    print(f"detail_read_held_ms: {held_read * 1e3:.1f} ms")
    print(f"detail_write_ms: {write * 1e3:.1f} ms")
    print(f"detail_python_json_loads_ms: {loads * 1e3:.1f} ms")
    print(f"detail_orjson_loads_ms: {orjson_loads_ms(folder, data)}")
    print(f"detail_read_text_vs_json_loads: {text_read / loads:.2f} x")
    print(f"detail_read_held_vs_text: {held_read / text_read:.2f} x")
    memory(folder, data, "detail_document_read")
    del module
    _, large = written(20_000)
    large_read = best_seconds(lambda: native._KelModule._deserialize_memory(large), 3)
    print(f"detail_document_4x_bytes: {len(large)} bytes")
    print(f"detail_read_text_4x_ms: {large_read * 1e3:.1f} ms")
    print(f"detail_read_per_byte_4x_vs_1x: {(large_read / len(large)) / (text_read / len(data)):.2f} x")


def solution_document(path):
    """An AC OPF solution document over the case at `path`, written by the binding."""
    native = __import__("kelvane._kelvane", fromlist=["_KelModule"])
    instance = native._KelModule._parse_path(str(path))._to_ac_opf_instance()
    envelope = json.loads(instance._serialize_memory()["artifacts"][0]["data"])
    data = envelope["value"]["data"]
    network = data["network"]
    counts = {"bus": len(network["buses"]), "branch": len(network["branches"]),
              "generator": len(network["generators"])}

    def column(kind, seed):
        return [seed + 1e-3 * (i % 977) for i in range(counts[kind])]

    body = {"instance": data, "termination": {"kind": "converged"},
            "residuals": {"max_active_power_mismatch": 1e-8, "max_reactive_power_mismatch": None},
            "bus_voltage_magnitude": column("bus", 1.0), "bus_voltage_angle": column("bus", -0.1),
            "bus_active_injection": column("bus", 0.5), "bus_reactive_injection": column("bus", 0.2),
            "branch_from_active_flow": column("branch", 0.7), "branch_from_reactive_flow": column("branch", 0.1),
            "branch_to_active_flow": column("branch", -0.7), "branch_to_reactive_flow": column("branch", -0.1),
            "generator_active_power": column("generator", 1.5), "generator_reactive_power": column("generator", 0.3),
            "three_winding_transformer_terminal_powers": [], "objective": 1.0e6,
            "bus_active_power_marginal": column("bus", 20.0), "bus_reactive_power_marginal": column("bus", 2.0),
            "branch_from_limit_multiplier": column("branch", 0.0), "branch_to_limit_multiplier": column("branch", 0.0)}
    envelope.pop("diagnostics", None)
    envelope.pop("source_map", None)
    envelope["value"] = {"type": "kelvane.AcOpfSolution", "data": body}
    module = native._KelModule._deserialize_memory(json.dumps(envelope).encode())
    written = module._serialize_memory()["artifacts"][0]["data"]
    return module, written.encode() if isinstance(written, str) else bytes(written)


def solution_speeds(folder):
    """The solution document figures; the per-byte read time of the 1,354-bus document against the
    10,000-bus one."""
    native = __import__("kelvane._kelvane", fromlist=["_KelModule"])
    per_byte = {}
    for label, path in (("", CASE), ("_1354", SMALL_CASE)):
        if not path.exists():
            print(f"solution_document{label}: skipped ({path} not found)")
            continue
        module, data = solution_document(path)
        print(f"solution_document{label}_bytes: {len(data)} bytes")
        seconds = best_seconds(lambda: native._KelModule._deserialize_memory(data))
        per_byte[label] = seconds / len(data)
        if label:
            continue
        compare("solution_document_read", data)
        tree = json.loads(data)
        held = dict(tree)
        held["value"] = {"data": tree["value"]["data"], "type": tree["value"]["type"]}
        compare("solution_document_read_held", json.dumps(held, indent=2).encode())
        write = best_seconds(lambda: module._serialize_memory())
        dumps = best_seconds(lambda: json.dumps(tree, indent=2))
        print(f"solution_document_write_mb_s: {len(data) / 1e6 / write:.0f} MB/s")
        print(f"solution_document_write_python_json_dumps_mb_s: {len(data) / 1e6 / dumps:.0f} MB/s")
        print(f"solution_document_write_vs_json_dumps: {dumps / write:.2f} x")
        memory(folder, data, "solution_document_read")
    if len(per_byte) == 2:
        print(f"solution_document_per_byte_1354_vs_10000: {per_byte['_1354'] / per_byte['']:.2f} x")


def point_series_document(points=300):
    """A series of `points` operating points over the 1,354-bus case (bus voltage magnitude and
    angle, generator active power), in the stored form our writer writes."""
    native = __import__("kelvane._kelvane", fromlist=["_KelModule"])
    written = native._KelModule._parse_path(str(SMALL_CASE))._serialize_memory()["artifacts"][0]["data"]
    network = json.loads(written)["value"]["data"]
    buses = [str(bus["id"]) for bus in network["buses"]]
    generators = [generator["uid"] for generator in network["generators"]]

    def quantity(identities, base, t):
        return {"identities": identities, "values": [base + 1e-4 * ((i * 31 + t * 7) % 997) for i in range(len(identities))]}

    values = [{"quantities": {"bus_voltage_angle": quantity(buses, -0.2, t),
                              "bus_voltage_magnitude": quantity(buses, 0.95, t),
                              "generator_active_power": quantity(generators, 40.0, t)}} for t in range(points)]
    document = {"schema": "kel-ir", "version": 2, "producer": {"name": "kelvane", "version": "0.11.4"},
                "value": {"type": "kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.BalancedNetwork>>",
                          "data": {"network": network, "time_points": [{"label": f"t{t}"} for t in range(points)],
                                   "values": values}}}
    module = native._KelModule._deserialize_memory(json.dumps(document).encode())
    again = module._serialize_memory()["artifacts"][0]["data"]
    return again.encode() if isinstance(again, str) else bytes(again)


def point_series_speeds():
    """The operating-point series document read beside json.loads of the same bytes."""
    if not SMALL_CASE.exists():
        print(f"op_series_document_read: skipped ({SMALL_CASE} not found)")
        return
    data = point_series_document()
    print(f"op_series_document_bytes: {len(data)} bytes (300 points)")
    compare("op_series_document_read", data, 3, "at least 3 x")


def contingency_text(cases):
    """A contingency file of `cases` cases, each opening a line, removing a machine and changing a load."""
    lines = ["/ generated contingencies"]
    for i in range(cases):
        lines += [f"CONTINGENCY 'C{i}'", f"  OPEN LINE FROM BUS {i + 1} TO BUS {i + 2} CIRCUIT 1",
                  f"  REMOVE MACHINE {i % 9 + 1} FROM BUS {i + 3}", f"  INCREASE BUS {i + 4} LOAD BY 2.5 MW", "END"]
    lines.append("END")
    return ("\n".join(lines) + "\n").encode()


def contingency_documents():
    """Reads, writes and the peak of one read of contingency-set documents, beside json."""
    import kelvane._kelvane as native

    per_case = {}
    for cases in (10_000, 100_000):
        handle = native._KelModule._parse_memory(contingency_text(cases), "bench.con")
        data = handle._serialize_memory()["artifacts"][0]["data"]
        data = data.encode() if isinstance(data, str) else bytes(data)
        seconds = best_seconds(lambda: native._KelModule._deserialize_memory(data), 3)
        per_case[cases] = seconds / cases
        if cases != 100_000:
            continue
        print(f"contingency_set_document_bytes: {len(data)} bytes")
        compare("contingency_set_document_read", data, 3)
        tree = json.loads(data)
        held = dict(tree)
        held["value"] = {"data": tree["value"]["data"], "type": tree["value"]["type"]}
        held_data = json.dumps(held, indent=2).encode()
        compare("contingency_set_document_read_held", held_data, 3)
        write = best_seconds(lambda: handle._serialize_memory(), 3)
        dumps = best_seconds(lambda: json.dumps(tree, indent=2), 3)
        print(f"contingency_set_document_write_mb_s: {len(data) / 1e6 / write:.0f} MB/s")
        print(f"contingency_set_document_write_vs_json_dumps: {dumps / write:.2f} x")
        folder = os.environ.get("KELVANE_BENCH_DIR")
        with tempfile.TemporaryDirectory() as temporary:
            memory(folder or temporary, data, "contingency_set_document_read")
    print(f"contingency_set_document_read_us_per_case_10000: {per_case[10_000] * 1e6:.2f} us")
    print(f"contingency_set_document_read_us_per_case_100000: {per_case[100_000] * 1e6:.2f} us")
    print(f"contingency_set_document_read_per_case_100000_vs_10000: {per_case[100_000] / per_case[10_000]:.2f} x")


def main() -> int:
    contingency_documents()
    point_series_speeds()
    if not CASE.exists():
        print(f"module_document_read_mb_s: skipped ({CASE} not found)")
        with tempfile.TemporaryDirectory() as temporary:
            multiconductor(os.environ.get("KELVANE_BENCH_DIR") or temporary)
            detail_documents(os.environ.get("KELVANE_BENCH_DIR") or temporary)
        return 0
    import kelvane._kelvane as native

    handle = native._KelModule._parse_path(str(CASE))
    written = handle._serialize_memory()["artifacts"][0]["data"]
    data = written.encode() if isinstance(written, str) else bytes(written)
    print(f"module_document_bytes: {len(data)} bytes")

    write = best_seconds(lambda: handle._serialize_memory())
    tree = json.loads(data)
    dumps = best_seconds(lambda: json.dumps(tree, indent=2))
    print(f"module_document_write_mb_s: {len(data) / 1e6 / write:.0f} MB/s")
    print(f"module_document_write_vs_json_dumps: {dumps / write:.2f} x")

    compare("module_document_read", data, target="at least 5 x")

    held = dict(tree)
    held["value"] = {"data": tree["value"]["data"], "type": tree["value"]["type"]}
    held_data = json.dumps(held, indent=2).encode()
    compare("module_document_read_held", held_data)

    data_first = json.loads(data)
    data_first["value"]["data"]["buses"][0]["extras"] = {f"member{i:07d}": i for i in range(1_000_000)}
    large = json.dumps(data_first, indent=2).encode()
    del data_first
    print(f"module_document_large_extras_bytes: {len(large)} bytes")
    compare("module_document_read_large_extras", large, 3)

    folder = os.environ.get("KELVANE_BENCH_DIR")
    with tempfile.TemporaryDirectory() as temporary:
        for name, document in (("module_document_read", data), ("module_document_read_held", held_data)):
            memory(folder or temporary, document, name)
        multiconductor(folder or temporary)
        detail_documents(folder or temporary)
        solution_speeds(folder or temporary)
    return 0


if __name__ == "__main__":
    sys.exit(main())
