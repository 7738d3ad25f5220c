"""LinDist3Flow instances from multiconductor modules: the transforms, their metadata and documents."""

import collections
import json
import math
import pathlib
import shutil

import pytest

import kelvane._kelvane as native

K = native._KelModule
DATA = pathlib.Path(__file__).resolve().parents[1] / "data"
RADIAL = DATA / "lindist" / "radial.json"
FEEDER = DATA / "dss" / "feeder"


def radial():
    return json.loads(RADIAL.read_text())


def module_of(network):
    document = {
        "schema": "kel-ir",
        "version": 2,
        "producer": {"name": "kelvane", "version": "0.11.4"},
        "value": {"type": "kelvane.MulticonductorNetwork", "data": network},
    }
    return K._deserialize_memory(json.dumps(document).encode())


def stored_value(module):
    return json.loads(module._serialize_memory()["artifacts"][0]["data"])["value"]


# ---- The expectations, computed here from the network's own records ----

def expected_topology(network):
    """Nodes, oriented conductors, roots and the reference phasor of every node. A terminal its bus
    lists as grounded is the reference conductor: no node, and no source terminal."""
    buses = network["buses"]
    folded = [b["id"].lower() for b in buses]
    bus_of = {name: i for i, name in enumerate(folded)}
    grounded = {(b["id"].lower(), t) for b in buses for t in b.get("grounded", [])}
    terminals = [(b, t) for b in buses for t in b["terminals"] if (b["id"].lower(), t) not in grounded]
    nodes = [(b["id"], t) for b, t in terminals]
    node_of = {(b["id"].lower(), t): i for i, (b, t) in enumerate(terminals)}

    adjacency = collections.defaultdict(list)
    for line in network["lines"]:
        f, t = bus_of[line["bus_from"].lower()], bus_of[line["bus_to"].lower()]
        adjacency[f].append(t)
        adjacency[t].append(f)
    distance = {}
    queue = collections.deque()
    for source in network["sources"]:
        b = bus_of[source["bus"].lower()]
        if b not in distance:
            distance[b] = 0
            queue.append(b)
    while queue:
        b = queue.popleft()
        for n in adjacency[b]:
            if n not in distance:
                distance[n] = distance[b] + 1
                queue.append(n)

    conductors, edges = [], []
    for row, line in enumerate(network["lines"]):
        f, t = bus_of[line["bus_from"].lower()], bus_of[line["bus_to"].lower()]
        for k, (a, b) in enumerate(zip(line["terminal_map_from"], line["terminal_map_to"])):
            from_node, to_node = node_of[(folded[f], a)], node_of[(folded[t], b)]
            parent_is_from = distance[f] < distance[t] or (distance[f] == distance[t] and folded[f] <= folded[t])
            parent, child = (from_node, to_node) if parent_is_from else (to_node, from_node)
            conductors.append({"line": line["name"], "source_line_row": row, "conductor_position": k,
                               "parent": nodes[parent], "child": nodes[child], "reversed": not parent_is_from})
            edges.append((from_node, to_node))

    # Conductor islands and the phasor each one carries from its source terminal.
    island = list(range(len(nodes)))

    def find(i):
        while island[i] != i:
            i = island[i]
        return i

    meshed = False
    for a, b in edges:
        ra, rb = find(a), find(b)
        if ra == rb:
            meshed = True
        else:
            island[max(ra, rb)] = min(ra, rb)
    phasor_of_root, root_node = {}, {}
    for source in network["sources"]:
        for label, vm, va in zip(source["terminal_map"], source["v_magnitude"], source["v_angle"]):
            if (source["bus"].lower(), label) in grounded:
                continue
            node = node_of[(source["bus"].lower(), label)]
            phasor_of_root[find(node)] = (vm, va)
            root_node[find(node)] = nodes[node]
    roots = [root_node[r] for r in sorted({find(i) for i in range(len(nodes))})]
    voltages = [phasor_of_root[find(i)] for i in range(len(nodes))]
    return nodes, conductors, roots, voltages, meshed


# ---- Transforms ----

@pytest.mark.parametrize("method, kind", [
    ("_to_lindist3flow_opf_instance", "kelvane.LinDist3FlowOpfInstance"),
    ("_to_lindist3flow_pf_instance", "kelvane.LinDist3FlowPfInstance"),
])
def test_metadata_matches_the_network(method, kind):
    network = radial()
    instance = getattr(module_of(network), method)()
    assert instance._type_name == kind
    metadata = instance._lindist3flow_metadata()
    nodes, conductors, roots, voltages, meshed = expected_topology(network)
    assert list(metadata) == ["nodes", "conductors", "meshed", "preparation_policy", "preparation_actions",
                              "roots", "reference_voltages", "reference_provenance"]
    assert metadata["nodes"] == nodes
    assert metadata["conductors"] == conductors
    assert [list(c) for c in metadata["conductors"]] == [
        ["line", "source_line_row", "conductor_position", "parent", "child", "reversed"]] * len(conductors)
    assert metadata["meshed"] is meshed is False
    assert metadata["preparation_policy"] == "reject"
    assert metadata["preparation_actions"] == []
    assert metadata["roots"] == roots == [("src", "1"), ("src", "2"), ("src", "3")]
    assert metadata["reference_voltages"] == voltages
    assert metadata["reference_provenance"] == "source_propagated"
    # The line written towards the source runs against its own order; the rotated line does not.
    assert {c["line"] for c in metadata["conductors"] if c["reversed"]} == {"l3"}
    assert metadata["reference_voltages"][nodes.index(("b2", "2"))] == (7200.0, 0.0)


def test_parallel_line_is_meshed_and_still_builds():
    network = radial()
    twin = dict(network["lines"][1], name="l2b")
    network["lines"].append(twin)
    metadata = module_of(network)._to_lindist3flow_opf_instance()._lindist3flow_metadata()
    assert metadata["meshed"] is True
    assert metadata["conductors"] == expected_topology(network)[1]


def test_history_entry_records_the_default_options():
    module = module_of(radial())
    instance = module._to_lindist3flow_pf_instance()
    entry = json.loads(instance._serialize_memory()["artifacts"][0]["data"])["history"][-1]
    assert entry["id"] == "to_lindist3flow_pf_instance"
    assert entry["name"] == "to_lindist3flow_pf_instance"
    assert entry["input_type"] == "kelvane.MulticonductorNetwork"
    assert entry["output_type"] == "kelvane.LinDist3FlowPfInstance"
    assert list(entry["parameters"].items()) == [
        ("reference_policy", "auto"), ("require_neutral_provenance", False), ("unsupported", "reject")]
    # The input module is untouched and a second transform of the result is a plain copy.
    assert module._type_name == "kelvane.MulticonductorNetwork"
    again = instance._to_lindist3flow_pf_instance()
    assert again._serialize_memory() == instance._serialize_memory()


def test_refusals():
    with pytest.raises(native.KelvaneError) as wrong:
        module_of(radial())._to_lindist3flow_opf_instance()._to_lindist3flow_pf_instance()
    assert wrong.value.code == "REQUEST.MODULE.WRONG_MODEL_KIND"
    assert str(wrong.value) == (
        "REQUEST.MODULE.WRONG_MODEL_KIND: to_lindist3flow_pf_instance requires kelvane.MulticonductorNetwork; "
        "the module contains kelvane.LinDist3FlowOpfInstance")

    no_source = radial()
    no_source["sources"] = []
    with pytest.raises(native.KelvaneError) as anchor:
        module_of(no_source)._to_lindist3flow_opf_instance()
    assert anchor.value.code == "BUILD.INSTANCE.SHAPE_MISMATCH"

    ranged = radial()
    ranged["generators"][0].update(p_min=[0.0, 0.0, 0.0], p_max=[2000.0, 2000.0, 2000.0])
    assert module_of(ranged)._to_lindist3flow_opf_instance()._type_name == "kelvane.LinDist3FlowOpfInstance"
    with pytest.raises(native.KelvaneError) as fixed:
        module_of(ranged)._to_lindist3flow_pf_instance()
    assert fixed.value.code == "BUILD.LINDIST3FLOW.FIXED_DISPATCH_REQUIRED"

    current = radial()
    current["loads"][1]["voltage_model"]["alpha_i"] = [0.1]
    with pytest.raises(native.KelvaneError) as model:
        module_of(current)._to_lindist3flow_opf_instance()
    assert model.value.code == "BUILD.LINDIST3FLOW.UNSUPPORTED_COMPONENT"

    with pytest.raises(TypeError, match="^expected a LinDist3Flow calculation$"):
        module_of(radial())._lindist3flow_metadata()


def test_calculation_network_is_the_instance_network():
    network = radial()
    instance = module_of(network)._to_lindist3flow_opf_instance()
    handle = instance._multiconductor_calculation_network()
    assert handle.n_buses() == 4 and handle.n_lines() == 3
    with pytest.raises(TypeError, match="^kelvane.MulticonductorNetwork does not contain a multiconductor calculation$"):
        module_of(network)._multiconductor_calculation_network()


@pytest.mark.parametrize("method, tag", [
    ("_to_lindist3flow_opf_instance", "kelvane.LinDist3FlowOpfInstance"),
    ("_to_lindist3flow_pf_instance", "kelvane.LinDist3FlowPfInstance"),
])
def test_instance_documents(method, tag):
    network = radial()
    module = module_of(network)
    instance = getattr(module, method)()
    value = stored_value(instance)
    assert value["type"] == tag
    record = value["data"]
    if tag.endswith("PfInstance"):
        assert list(record) == ["formulation"]
        record = record["formulation"]
        objective, conductor_limits = {}, {"select": "none"}
    else:
        objective, conductor_limits = {"terms": [{"term": "active_power_dispatch_cost"}]}, {"select": "all"}
    assert list(record) == ["base", "options"]
    assert record["options"] == {"reference_policy": "auto", "unsupported": "reject",
                                 "require_neutral_provenance": False}
    base = record["base"]
    assert list(base) == ["network", "objective", "constraints"]
    assert base["network"] == stored_value(module)["data"]
    assert base["objective"] == objective
    assert base["constraints"]["conductor_limits"] == conductor_limits
    assert base["constraints"]["terminal_voltage_bounds"] == {"select": "all"}
    # The document reads back to an instance of its kind, which writes the same document.
    text = instance._serialize_memory()["artifacts"][0]["data"]
    back = K._deserialize_memory(text)
    assert back._type_name == tag
    assert back._serialize_memory()["artifacts"][0]["data"] == text


def test_emitting_an_instance_goes_to_the_network_writer():
    # An instance writes its network: the same script as the network itself.
    module = module_of(radial())
    written = module._emit_memory("dss")
    assert written["fidelity"] == "canonical"
    for method in ("_to_lindist3flow_opf_instance", "_to_lindist3flow_pf_instance"):
        assert getattr(module, method)()._emit_memory("dss")["artifacts"] == written["artifacts"]


# ---- The OpenDSS feeder ----

def first_error_finding(network):
    """The first error of the strict slice's checks, in their order, as (code, message)."""
    grounded = {(b["id"].lower(), t) for b in network["buses"] for t in b.get("grounded", [])}

    def channels_fit(device):
        t, n = len(device["terminal_map"]), len(device["p_nom"])
        conf = device["configuration"]
        if conf == "wye":
            ends = sum((device["bus"].lower(), label) in grounded for label in device["terminal_map"])
            return n == t or (ends == 1 and n + 1 == t)
        if conf == "delta":
            return (t, n) in ((2, 1), (3, 3))
        return n == t or (t, n) == (2, 1)

    def finite(values):
        return all(isinstance(v, (int, float)) and abs(v) != float("inf") and v == v for v in values)

    for load in network["loads"]:
        n = len(load["p_nom"])
        model = load["voltage_model"]
        v_nom_ok = True
        if model["model"] in ("constant_impedance", "zip"):
            v_nom_ok = len(model["v_nom"]) in (1, n) and finite(model["v_nom"]) and min(model["v_nom"]) > 0
        if model["model"] == "zip":
            for key in ("alpha_z", "alpha_i", "alpha_p", "beta_z", "beta_i", "beta_p"):
                v_nom_ok = v_nom_ok and len(model[key]) in (1, n) and finite(model[key])
        if not (n >= 1 and len(load["q_nom"]) == n and finite(load["p_nom"] + load["q_nom"]) and channels_fit(load)
                and v_nom_ok):
            return ("BUILD.LINDIST3FLOW.DEVICE_INVALID",
                    f"load `{load['name']}` has invalid channel, connection, nominal-power, or voltage-model dimensions")
    assert not network["generators"]
    for shunt in network["shunts"]:
        n = len(shunt["terminal_map"])
        if not all(len(m) == n and all(len(row) == n and finite(row) for row in m) for m in (shunt["g"], shunt["b"])):
            return ("BUILD.LINDIST3FLOW.DEVICE_INVALID",
                    f"shunt `{shunt['name']}` admittance matrices are not finite {n}x{n} arrays")
    for bus in network["buses"]:
        terminals = bus["terminals"]
        phases = [t for t in terminals if t not in ("n", "N") and not (t == "4" and sorted(terminals) == ["1", "2", "3", "4"])]
        reference = [t for t in terminals if t not in phases and t in bus.get("grounded", [])]
        if len(phases) + len(reference) != len(terminals):
            return ("BUILD.LINDIST3FLOW.EXPLICIT_NEUTRAL",
                    f"bus `{bus['id']}` still declares an explicit neutral conductor; apply neutral_kron_reduce first")
    codes = {}
    for code in network["linecodes"]:
        codes.setdefault(code["name"].lower(), code)
    for line in network["lines"]:
        code = codes.get(line["linecode"].lower())
        if code and any(v != 0 for key in ("g_from", "b_from", "g_to", "b_to") for row in code[key] for v in row):
            return ("BUILD.LINDIST3FLOW.UNSUPPORTED_COMPONENT",
                    f"line `{line['name']}` has pi shunt admittance; endpoint-shunt lowering is not implemented yet")
    for load in network["loads"]:
        model = load["voltage_model"]
        zip_without_current = model["model"] == "zip" and all(
            abs(v) <= 2.220446049250313e-16 for v in model["alpha_i"] + model["beta_i"])
        if model["model"] not in ("constant_power", "constant_impedance") and not zip_without_current:
            return ("BUILD.LINDIST3FLOW.UNSUPPORTED_COMPONENT",
                    f"load `{load['name']}` needs a current/exponential approximation outside the strict model")
    for key, word in (("switches", "switch"), ("transformers", "transformer"), ("capacitors", "capacitor"),
                      ("ibrs", "IBR"), ("untyped", "untyped object")):
        if network.get(key):
            return ("BUILD.LINDIST3FLOW.UNSUPPORTED_COMPONENT",
                    f"the initial strict LinDist3Flow slice does not yet compile {len(network[key])} {word} record(s)")
    raise AssertionError("the feeder was expected to leave the strict slice")


def feeder_copy_without_geometry(tmp_path):
    copy = tmp_path / "feeder"
    shutil.copytree(FEEDER, copy)
    lines = copy / "network" / "lines.dss"
    kept = [row for row in lines.read_text().splitlines(keepends=True)
            if not row.startswith(("New WireData", "New LineGeometry", "~ cond=", "New Line.L05"))]
    lines.write_text("".join(kept))
    return copy / "feeder.dss"


def test_opendss_feeder(tmp_path):
    with pytest.raises(native.KelvaneError) as not_ready:
        K._parse_path(str(FEEDER / "feeder.dss"))._to_lindist3flow_opf_instance()
    assert not_ready.value.code == "BUILD.DIST.ELECTRICAL_INCOMPLETE"

    module = K._parse_path(str(feeder_copy_without_geometry(tmp_path)))
    code, message = first_error_finding(stored_value(module)["data"])
    with pytest.raises(native.KelvaneError) as refused:
        module._to_lindist3flow_opf_instance()
    assert refused.value.code == code
    assert str(refused.value).endswith(message)


# ---- Networks read from OpenDSS scripts ----

RIVERSIDE = DATA / "dss" / "radial" / "radial.dss"
THREE_LINES = (b"New Circuit.F basekv=12.47\n"
               b"New Line.a bus1=sourcebus bus2=b2 length=1 r1=0.1 x1=0.2 c1=0 c0=0\n"
               b"New Load.L1 bus1=b2 kw=100\n")


def dss_modules():
    return [("three_lines", K._parse_memory(THREE_LINES, "case.dss")), ("riverside", K._parse_path(str(RIVERSIDE)))]


@pytest.mark.parametrize("method, tag", [
    ("_to_lindist3flow_opf_instance", "kelvane.LinDist3FlowOpfInstance"),
    ("_to_lindist3flow_pf_instance", "kelvane.LinDist3FlowPfInstance"),
])
def test_opendss_scripts_build_instances(method, tag):
    # The reader grounds the star point of the source and of every wye device on a fourth terminal
    # of its bus; that terminal is the reference conductor, not a phase channel.
    for name, module in dss_modules():
        network = stored_value(module)["data"]
        assert any(bus["grounded"] for bus in network["buses"]), name
        assert network["sources"][0]["v_magnitude"][-1] == 0.0, name
        instance = getattr(module, method)()
        assert instance._type_name == tag, name
        metadata = instance._lindist3flow_metadata()
        nodes, conductors, roots, voltages, meshed = expected_topology(network)
        assert metadata["nodes"] == nodes, name
        assert metadata["conductors"] == conductors, name
        assert metadata["roots"] == roots, name
        assert metadata["reference_voltages"] == voltages, name
        assert metadata["meshed"] is meshed is False, name
        # Every phase node holds the source's line-to-neutral phasor of its phase.
        basekv, pu = (12.47, 1.0) if name == "three_lines" else (4.16, 1.02)
        magnitude = basekv * 1000 * pu / (2 * math.sin(math.pi / 3))
        angle = {"1": 0.0, "2": -2 * math.pi / 3, "3": 2 * math.pi / 3}
        for (bus, terminal), (vm, va) in zip(nodes, metadata["reference_voltages"]):
            assert vm == pytest.approx(magnitude, rel=1e-12), (name, bus)
            assert va == pytest.approx(angle[terminal], abs=1e-12), (name, bus)
        # The instance reads back from its document to the same bytes.
        text = instance._serialize_memory()["artifacts"][0]["data"]
        back = K._deserialize_memory(text)
        assert back._type_name == tag
        assert back._serialize_memory()["artifacts"][0]["data"] == text


def test_opendss_riverside_keeps_its_devices():
    network = stored_value(K._parse_path(str(RIVERSIDE)))["data"]
    assert [load["configuration"] for load in network["loads"]] == [
        "delta", "single_phase", "single_phase", "single_phase", "single_phase", "single_phase", "wye"]
    assert network["generators"][0]["terminal_map"] == ["1", "2", "3", "4"]
    assert len(network["lines"]) == 8


def test_line_charging_still_leaves_the_strict_slice():
    # Without c1=0 c0=0 the inline code carries the default shunt capacitance, which the strict
    # slice does not model: the refusal names the line, not a device of the grounded star point.
    script = THREE_LINES.replace(b" c1=0 c0=0", b"")
    with pytest.raises(native.KelvaneError) as refused:
        K._parse_memory(script, "case.dss")._to_lindist3flow_pf_instance()
    assert refused.value.code == "BUILD.LINDIST3FLOW.UNSUPPORTED_COMPONENT"
    assert str(refused.value).endswith(
        "line `a` has pi shunt admittance; endpoint-shunt lowering is not implemented yet")


@pytest.mark.parametrize("edit, message", [
    # A wye load whose fourth terminal is not grounded still ends beyond its channels.
    (b"New Load.L2 bus1=b2.1.2.3.5 kw=10\n",
     "load `L2` has invalid channel, connection, nominal-power, or voltage-model dimensions"),
    # A source that holds 0 volts on a phase terminal.
    (b"Edit Vsource.source pu=0\n",
     "voltage source `source` has invalid terminal, phasor, or cost dimensions"),
])
def test_malformed_devices_are_still_refused(edit, message):
    with pytest.raises(native.KelvaneError) as refused:
        K._parse_memory(THREE_LINES + edit, "case.dss")._to_lindist3flow_opf_instance()
    assert refused.value.code == "BUILD.LINDIST3FLOW.DEVICE_INVALID"
    assert str(refused.value).endswith(message)


@pytest.mark.parametrize("policy", ["lower", "approximate", "permissive"])
def test_three_line_script_builds_under_a_preparation_policy(policy):
    # The script as written: the grounded star points are reduced, the line charging becomes two
    # endpoint shunts, and both instance kinds over that network read from their documents and
    # write the same bytes again.
    module = K._parse_memory(THREE_LINES.replace(b" c1=0 c0=0", b""), "case.dss")
    base_doc = json.loads(module._to_mc_ac_opf_instance()._serialize_memory()["artifacts"][0]["data"])
    options = {"reference_policy": "auto", "unsupported": policy, "require_neutral_provenance": False}
    base = base_doc["value"]["data"]
    fixed = dict(base, objective={}, constraints=dict(base["constraints"], conductor_limits={"select": "none"}))
    bodies = {"kelvane.LinDist3FlowOpfInstance": {"base": base, "options": options},
              "kelvane.LinDist3FlowPfInstance": {"formulation": {"base": fixed, "options": options}}}
    for tag, body in bodies.items():
        doc = dict({key: base_doc[key] for key in ("schema", "version", "producer")},
                   value={"type": tag, "data": body})
        instance = K._deserialize_memory(json.dumps(doc).encode())
        assert instance._type_name == tag
        actions = [(a["kind"], a["source"]) for a in instance._lindist3flow_metadata()["preparation_actions"]]
        assert actions == [("neutral_kron_reduced", "network")] + [("line_shunt_lowered", "line.a")] * 2, tag
        text = instance._serialize_memory()["artifacts"][0]["data"]
        assert K._deserialize_memory(text)._serialize_memory()["artifacts"][0]["data"] == text
