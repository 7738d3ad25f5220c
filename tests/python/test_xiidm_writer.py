"""XIIDM and JIIDM writing: public MATPOWER cases and IIDM files written and read back, and
cross-checks of what we write against pypowsybl (run in the peer environment)."""

import json
import math
import re

import numpy as np
import pytest

import kelvane._kelvane as native

K = native._KelModule

MATPOWER_CASES = ["pglib_opf_case14_ieee", "pglib_opf_case30_ieee", "pglib_opf_case118_ieee",
                  "pglib_opf_case300_ieee"]


def network(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def fresh(handle):
    """The same network without its source, so that writing it runs the writer."""
    return K._deserialize_memory(handle._serialize_memory()["artifacts"][0]["data"])


def written(handle, target):
    emitted = handle._emit_memory(target)
    return emitted["artifacts"][0]["data"], emitted["diagnostics"]


def close(a, b, rel=1e-12):
    return math.isclose(a, b, rel_tol=rel, abs_tol=1e-300)


@pytest.mark.parametrize("case", MATPOWER_CASES)
@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
def test_matpower_cases_read_back(public_data, case, target):
    handle = K._parse_path(str(public_data / "matpower" / f"{case}.m"))
    data, diagnostics = written(handle, target)
    assert all(d.code.startswith("EMIT.") for d in diagnostics)
    back = network(K._parse_memory(data, f"case.{target}", None))
    source = network(handle)
    assert len(back["buses"]) == len(source["buses"])
    # The bus ids the writer makes carry the bus numbers, which the reader gives back.
    assert [bus["id"] for bus in back["buses"]] == [bus["id"] for bus in source["buses"]]
    for bus, again in zip(source["buses"], back["buses"]):
        assert close(bus["vm"], again["vm"]) and close(bus["va"], again["va"])
        assert close(bus["base_kv"], again["base_kv"])
    lines = {b["uid"]: b for b in back["branches"]}
    for branch in source["branches"]:
        again = lines[branch["uid"]]
        assert (branch["from"], branch["to"]) == (again["from"], again["to"])
        assert close(branch["r"], again["r"]) and close(branch["x"], again["x"])
        assert close(branch["tap"], again["tap"]) and close(branch["shift"], again["shift"])
    generators = {g["uid"]: g for g in back["generators"]}
    for gen in source["generators"]:
        again = generators[gen["uid"]]
        for key in ("pg", "qg", "pmin", "pmax", "qmin", "qmax", "vg"):
            assert close(gen[key], again[key]), (gen["uid"], key)
    loads = {load["uid"]: load for load in back["loads"]}
    for load in source["loads"]:
        assert close(load["p"], loads[load["uid"]]["p"]) and close(load["q"], loads[load["uid"]]["q"])


@pytest.mark.parametrize("name", ["eurostag_tutorial_v1_17.xiidm", "ieee14_v1_0.xiidm", "four_substations_nb_v1_17.xiidm"])
def test_public_iidm_files_write_and_read_back(public_data, name):
    handle = fresh(K._parse_path(str(public_data / "xiidm" / name)))
    source = network(handle)
    for target in ("xiidm", "jiidm"):
        data, _ = written(handle, target)
        back = network(K._parse_memory(data, f"case.{target}", None))
        for key in ("substations", "voltage_levels", "bus_breaker_buses", "calculated_buses", "busbar_sections",
                    "switches", "internal_connections"):
            assert back["detailed_connectivity"][key] == source["detailed_connectivity"][key], (target, key)
        assert len(back["buses"]) == len(source["buses"])


def test_dc_detail_writes_and_reads_back(test_data):
    handle = fresh(K._parse_path(str(test_data / "xiidm" / "dc_detail.xiidm")))
    source = network(handle)["detailed_connectivity"]
    assert source["voltage_source_converters"] and source["dc_lines"]
    for target in ("xiidm", "jiidm"):
        data, diagnostics = written(handle, target)
        assert not [d for d in diagnostics if "RECORD_DROPPED" in str(d)], target
        back = network(K._parse_memory(data, f"case.{target}", None))["detailed_connectivity"]
        for key in ("dc_nodes", "dc_switches", "dc_grounds", "dc_lines", "voltage_source_converters",
                    "line_commutated_converters", "terminals", "component_metadata"):
            assert back[key] == source[key], (target, key)


def test_written_bytes_are_stable(test_data):
    handle = K._parse_path(str(test_data / "matpower" / "case_sections.m"))
    for target in ("xiidm", "jiidm"):
        assert written(handle, target)[0] == written(handle, target)[0]


# ---- Cross-checks against pypowsybl (run in the peer environment) ----


def peer_load(pypowsybl, tmp_path, data, target):
    path = tmp_path / f"written.{target}"
    path.write_bytes(data)
    return pypowsybl.network.load(str(path))


@pytest.mark.parametrize("case", MATPOWER_CASES + ["pglib_opf_case1354_pegase"])
@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
def test_peer_reads_our_matpower_cases(public_data, tmp_path, case, target):
    import pypowsybl
    handle = K._parse_path(str(public_data / "matpower" / f"{case}.m"))
    data, _ = written(handle, target)
    peer = peer_load(pypowsybl, tmp_path, data, target)
    source = network(handle)
    kv = {bus["id"]: bus["base_kv"] for bus in source["buses"]}
    assert len(peer.get_bus_breaker_view_buses()) == len(source["buses"])
    lines = peer.get_lines()
    transformers = peer.get_2_windings_transformers()
    for branch in source["branches"]:
        v1, v2 = kv[branch["from"]], kv[branch["to"]]
        if branch["tap"] == 0 and branch["shift"] == 0:
            row = lines.loc[branch["uid"]]
            assert math.isclose(row["r"], branch["r"] * v1 * v2 / 100, rel_tol=1e-9, abs_tol=1e-12)
            assert math.isclose(row["x"], branch["x"] * v1 * v2 / 100, rel_tol=1e-9, abs_tol=1e-12)
        else:
            row = transformers.loc[branch["uid"]]
            assert math.isclose(row["rated_u2"], v2, rel_tol=1e-9)
            assert math.isclose(row["rated_u1"], branch["tap"] * v1, rel_tol=1e-9)
    loads = peer.get_loads()
    for load in source["loads"]:
        assert math.isclose(loads.loc[load["uid"], "p0"], load["p"], rel_tol=1e-9, abs_tol=1e-12)
        assert math.isclose(loads.loc[load["uid"], "q0"], load["q"], rel_tol=1e-9, abs_tol=1e-12)
    generators = peer.get_generators()
    for gen in source["generators"]:
        row = generators.loc[gen["uid"]]
        assert math.isclose(row["target_p"], gen["pg"], rel_tol=1e-9, abs_tol=1e-12)
        assert math.isclose(row["target_v"] / kv[gen["bus"]], gen["vg"], rel_tol=1e-9)
        assert math.isclose(row["min_p"], gen["pmin"], rel_tol=1e-9, abs_tol=1e-12)
        assert math.isclose(row["max_p"], gen["pmax"], rel_tol=1e-9, abs_tol=1e-12)


@pytest.mark.parametrize("name", ["eurostag_tutorial_v1_17.xiidm", "ieee14_v1_17.xiidm", "four_substations_nb_v1_17.xiidm"])
@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
def test_peer_reads_our_rewrite_of_public_files(public_data, tmp_path, name, target):
    import pypowsybl
    handle = fresh(K._parse_path(str(public_data / "xiidm" / name)))
    data, _ = written(handle, target)
    peer = peer_load(pypowsybl, tmp_path, data, target)
    original = pypowsybl.network.load(str(public_data / "xiidm" / name))
    assert len(peer.get_buses()) == len(original.get_buses())
    assert sorted(peer.get_lines().index) == sorted(original.get_lines().index)


def test_peer_load_flow_agrees_on_our_rewrite(tmp_path):
    import pypowsybl
    example = pypowsybl.network.create_ieee14()
    source = tmp_path / "example.xiidm"
    example.save(str(source), format="XIIDM")
    handle = fresh(K._parse_path(str(source)))
    data, _ = written(handle, "xiidm")
    ours = peer_load(pypowsybl, tmp_path, data, "xiidm")
    pypowsybl.loadflow.run_ac(example)
    pypowsybl.loadflow.run_ac(ours)
    expected = example.get_buses()
    got = ours.get_buses()
    nominal = example.get_voltage_levels()["nominal_v"]
    assert len(got) == len(expected)
    for (_, a), (_, b) in zip(expected.sort_values("voltage_level_id").iterrows(),
                              got.sort_values("voltage_level_id").iterrows()):
        assert abs(a["v_mag"] - b["v_mag"]) / nominal[a["voltage_level_id"]] < 1e-6
        assert abs(a["v_angle"] - b["v_angle"]) < 1e-4


@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
def test_peer_reads_our_dc_detail(test_data, tmp_path, target):
    import pypowsybl
    handle = fresh(K._parse_path(str(test_data / "xiidm" / "dc_detail.xiidm")))
    source = network(handle)["detailed_connectivity"]
    data, _ = written(handle, target)
    peer = peer_load(pypowsybl, tmp_path, data, target)
    nodes = peer.get_dc_nodes()
    for node in source["dc_nodes"]:
        assert close(nodes.loc[node["component"]["local_id"], "nominal_v"], node["nominal_voltage_kv"])
    lines = peer.get_dc_lines()
    for line in source["dc_lines"]:
        assert close(lines.loc[line["component"]["local_id"], "r"], line["resistance_ohm"])
    switches = peer.get_dc_switches()
    for dc_switch in source["dc_switches"]:
        row = switches.loc[dc_switch["component"]["local_id"]]
        assert row["kind"] == dc_switch["kind"].upper() and bool(row["open"]) == dc_switch["open"]
    converters = peer.get_voltage_source_converters()
    for converter in source["voltage_source_converters"]:
        row = converters.loc[converter["component"]["local_id"]]
        assert close(row["idle_loss"], converter["idle_loss_mw"])
        assert close(row["resistive_loss"], converter["resistive_loss_ohm"])
    assert list(peer.get_dc_grounds().index) == [g["component"]["local_id"] for g in source["dc_grounds"]]


CASE_WITH_GAPS = b"""function mpc = gaps
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [
  1 3 0 0 0 0 1 1 0 230 1 1.1 0.9;
  2 1 50 10 0 0 1 1 0 230 1 1.1 0.9;
  3 1 40 10 0 0 1 1 0 230 1 1.1 0.9;
];
mpc.gen = [
  1 90 0 100 -100 1 0 1 200 0;
  3 10 0 100 -100 1 100 1 50 0;
];
mpc.branch = [
  1 2 0.01 0.1 0.02 0 80 90 0 0 1 -30 30;
  2 3 0.01 0.1 0.02 100 110 120 0 0 1 -30 30;
  1 3 0.01 0.1 0.02 0 0 0 0 0 1 -360 360;
];
mpc.gencost = [
  2 0 0 3 0.01 10 0;
  2 0 0 3 0.02 20 0;
];
"""


def test_documents_pypowsybl_refused_are_written_loadable(tmp_path):
    """A rated power of 0 and ratings without a normal one are left out, each kind reported once."""
    pypowsybl = pytest.importorskip("pypowsybl")
    handle = K._parse_memory(CASE_WITH_GAPS, "gaps.m")
    data, diagnostics = written(handle, "xiidm")
    text = data.decode() if isinstance(data, bytes) else data
    assert 'ratedS="0"' not in text
    peer = peer_load(pypowsybl, tmp_path, data, "xiidm")
    assert len(peer.get_generators()) == 2 and len(peer.get_lines()) == 3
    limits = peer.get_loading_limits().reset_index()
    # Only the branch with a normal rating keeps its ratings (both sides).
    assert len(limits[limits["type"] == "APPARENT_POWER"]) == 2 * 3
    messages = [d.message for d in diagnostics if d.code == "EMIT.XIIDM.FIELD_DROPPED"]
    assert messages.count("angle bounds of branches dropped for 2 element(s) (`" + network(handle)["branches"][0]["uid"]
                          + "`, `" + network(handle)["branches"][1]["uid"] + "`): XIIDM 1.17 XML has no field for it") == 1
    assert sum(m.startswith("dispatch cost of generators dropped for 2 element(s)") for m in messages) == 1
    assert sum(m.startswith("rated power `ratedS` of 0 or less of generators dropped for 1 element(s)") for m in messages) == 1
    assert sum(m.startswith("emergency ratings without rate_a (apparentPowerLimits) dropped for 1 element(s)")
               for m in messages) == 1
    assert not any("angle bounds have no XIIDM" in m or "dispatch cost has no XIIDM" in m for m in messages)


def test_partial_hierarchy_is_completed_and_transformers_stay_transformers(public_data, tmp_path):
    """A PSS/E node-breaker case states substations for two buses only: the other buses get voltage
    levels of their own, and its transformers are written as transformers, not as lines."""
    pypowsybl = pytest.importorskip("pypowsybl")
    path = public_data / "psse" / "IEEE_14_bus_nodeBreaker_rev35.raw"
    handle = fresh(K._parse_path(str(path)))
    data, diagnostics = written(handle, "xiidm")
    assert not any(d.code == "EMIT.XIIDM.ELEMENT_RELABELED" for d in diagnostics)
    peer = peer_load(pypowsybl, tmp_path, data, "xiidm")
    original = pypowsybl.network.load(str(path))
    source = network(handle)
    assert len(peer.get_buses()) == len(original.get_buses())
    assert len(peer.get_2_windings_transformers()) == len(original.get_2_windings_transformers()) == 3
    assert len(peer.get_lines()) == len(original.get_lines())
    kv = {bus["id"]: bus["base_kv"] for bus in source["buses"]}
    transformers = peer.get_2_windings_transformers()
    for branch in source["branches"]:
        if branch["tap"] != 0 or branch["shift"] != 0:
            row = transformers.loc[branch["uid"]]
            assert math.isclose(row["rated_u1"], branch["tap"] * kv[branch["from"]], rel_tol=1e-9)
            assert math.isclose(row["rated_u2"], kv[branch["to"]], rel_tol=1e-9)


def crowded_node_breaker_case(public_data):
    """The PSS/E node-breaker case with its second station's first node numbered 138, so that the
    busbar section there has the id of the 138 kV voltage level ("2/138"), and with that station's
    load moved onto the generator's node."""
    lines = (public_data / "psse" / "IEEE_14_bus_nodeBreaker_rev35.raw").read_text().split("\n")
    start = next(i for i, line in enumerate(lines) if "'STATION 5'" in line)
    for i in range(start, len(lines)):
        fields = lines[i].strip()
        if fields.startswith("1,\t'NB1'") or re.match(r"1,\t\d+,\t'1 '", fields):
            lines[i] = lines[i].replace("\t\t1,", "\t\t138,", 1)
        elif fields.startswith("2,\t8,\t'L'"):
            lines[i] = lines[i].replace("2,\t8,\t'L'", "2,\t7,\t'L'")
    return "\n".join(lines)


def test_repeated_ids_and_shared_nodes_are_written_loadable(public_data, tmp_path):
    """XIIDM ids are unique in a document and a node holds one terminal: a busbar section whose id
    a voltage level holds is renamed, and a second terminal on a node gets a node of its own joined
    by an internal connection; the peer loads the document as the network the case describes."""
    pypowsybl = pytest.importorskip("pypowsybl")
    source = tmp_path / "crowded.raw"
    source.write_text(crowded_node_breaker_case(public_data))
    handle = fresh(K._parse_path(str(source)))
    data, diagnostics = written(handle, "xiidm")
    text = data.decode() if isinstance(data, bytes) else data
    identifiable = re.findall(r'<iidm:(substation|voltageLevel|busbarSection|switch|bus|load|generator|line|'
                              r'twoWindingsTransformer|shuntCompensator) id="([^"]*)"', text)
    ids = [i for _, i in identifiable]
    assert len(ids) == len(set(ids))
    assert ("busbarSection", "2/138_") in identifiable and ("voltageLevel", "2/138") in identifiable
    messages = [d.message for d in diagnostics if d.code == "EMIT.XIIDM.VALUE_SUBSTITUTED"]
    assert messages.count('1 busbar section id(s) repeat an id the document already holds; each was written with '
                          'a suffix "_" (then "_2", "_3" ...) that makes it unique') == 1
    assert sum(m.startswith("1 terminal(s) share a node with another element") for m in messages) == 1

    peer = peer_load(pypowsybl, tmp_path, data, "xiidm")
    original = pypowsybl.network.load(str(source))
    assert len(peer.get_buses()) == len(original.get_buses())
    assert len(peer.get_loads()) == len(original.get_loads())
    assert len(peer.get_generators()) == len(original.get_generators())
    # The load and the generator of the station stay on one bus, at nodes of their own.
    loads, generators = peer.get_loads(all_attributes=True), peer.get_generators(all_attributes=True)
    load = loads[loads["voltage_level_id"] == "2/138"].iloc[0]
    generator = generators[generators["voltage_level_id"] == "2/138"].iloc[0]
    assert load["bus_id"] == generator["bus_id"]
    topology = peer.get_node_breaker_topology("2/138")
    nodes = topology.nodes
    assert nodes.loc[nodes["connectable_id"] == load.name].index[0] != nodes.loc[nodes["connectable_id"] == generator.name].index[0]
    assert len(topology.internal_connections) == 1
    # Read back by us, it is the network we wrote.
    back = network(K._parse_memory(data if isinstance(data, bytes) else data.encode(), "crowded.xiidm"))
    ours = network(handle)
    for kind in ("buses", "loads", "generators", "branches"):
        assert len(back[kind]) == len(ours[kind]), kind


# Ids long enough that the writer's look-up keys (type, id, terminal) outgrow any inline room:
# a level, its busbar section and switch, a load and a battery on its nodes.
LONG_ID_RENAMES = {name: name + "_" + "L" * (150 + 10 * n)
                   for n, name in enumerate(["VL1", "BBS1", "BR_BAT", "LN", "BAT"])}


@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
def test_long_ids_written_as_short_ones(test_data, target):
    source = (test_data / "xiidm" / "node_breaker.xiidm").read_text()

    def renamed(text):
        for name, long_name in LONG_ID_RENAMES.items():
            text = text.replace(f'"{name}"', f'"{long_name}"')
        return text

    assert all(f'"{name}"' in source for name in LONG_ID_RENAMES)
    short, short_diagnostics = written(fresh(K._parse_memory(source.encode(), "case.xiidm", None)), target)
    long, long_diagnostics = written(fresh(K._parse_memory(renamed(source).encode(), "case.xiidm", None)), target)
    assert long.decode() == renamed(short.decode())
    assert repr(long_diagnostics) == renamed(repr(short_diagnostics))


def edited(handle, edit):
    """The handle's network with `edit` applied to its stored network document."""
    document = json.loads(handle._serialize_memory()["artifacts"][0]["data"])
    edit(document["value"]["data"])
    return K._deserialize_memory(json.dumps(document).encode())


@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
def test_an_unnamed_network_is_written_as_network(public_data, tmp_path, target):
    import pypowsybl as pp
    from peer_matrices import assert_same_physical_network
    handle = edited(K._parse_path(str(public_data / "matpower" / "pglib_opf_case14_ieee.m")),
                    lambda n: n.update(name=""))
    data, diagnostics = written(handle, target)
    assert [d.message for d in diagnostics if d.code == "EMIT.XIIDM.VALUE_DEFAULTED" and "name" in d.message] == [
        "the network states no name; XIIDM requires a network `id`, emitted `network`"]
    if target == "xiidm":
        assert b' id="network" ' in data.split(b"\n")[1]
    else:
        assert json.loads(data)["id"] == "network"
    path = tmp_path / f"unnamed.{target}"
    path.write_bytes(data)
    back = K._parse_path(str(path))
    assert network(back)["name"] == "network"
    peer = pp.network.load(str(path))
    assert peer.id == "network"
    assert_same_physical_network(back, peer)
    # A named network keeps its name, with no such finding.
    _, named = written(K._parse_path(str(public_data / "matpower" / "pglib_opf_case14_ieee.m")), target)
    assert not [d for d in named if "states no name" in d.message]


def bus_number_notes(diagnostics):
    return [(d.code, d.message) for d in diagnostics if "bus number" in d.message]


@pytest.mark.parametrize("target", ["xiidm", "jiidm", "cgmes"])
def test_bus_numbers_come_back_from_the_names_we_write(public_data, tmp_path, target):
    """IEEE 300's bus numbers run from 1 to 9533 with gaps: written with buses named after them,
    read back with them, and the write says that other readers do not get them."""
    handle = fresh(K._parse_path(str(public_data / "matpower" / "pglib_opf_case300_ieee.m")))
    source = network(handle)
    numbers = [bus["id"] for bus in source["buses"]]
    assert numbers != list(range(1, len(numbers) + 1))
    out = tmp_path / ("set" if target == "cgmes" else f"case.{target}")
    report = handle._emit_path(target, str(out))
    area = "CGMES" if target == "cgmes" else "XIIDM"
    notes = bus_number_notes(report["diagnostics"])
    if target == "cgmes":
        assert notes == []  # unnamed buses: every TopologicalNode is named after its bus
    else:
        assert notes == [(f"EMIT.{area}.FIELD_DROPPED",
                          f"{len(numbers)} bus number(s) written only in the bus ids `kelvane-bus-{{n}}`: XIIDM has "
                          f"no bus number field; Kelvane gives the numbers back on read, other readers number buses "
                          f"their own way")]
    back = network(K._parse_path(str(out)))
    assert sorted(bus["id"] for bus in back["buses"]) == sorted(numbers)
    # Branch ends and loads follow their buses.
    ends = sorted((b["from"], b["to"]) for b in source["branches"])
    assert sorted((b["from"], b["to"]) for b in back["branches"]) == ends
    assert sorted((l["bus"], l["p"]) for l in back["loads"]) == sorted((l["bus"], l["p"]) for l in source["loads"])


def test_named_buses_lose_their_numbers_through_cgmes_with_a_finding(public_data, tmp_path):
    handle = edited(K._parse_path(str(public_data / "matpower" / "pglib_opf_case300_ieee.m")),
                    lambda n: [bus.update(name=f"B{bus['id']}") for bus in n["buses"][:7]])
    report = handle._emit_path("cgmes", str(tmp_path / "set"))
    assert bus_number_notes(report["diagnostics"]) == [(
        "EMIT.CGMES.FIELD_DROPPED", "7 bus number(s) not written: CGMES has no bus number field, and a re-read "
                                    "numbers the TopologicalNodes in document order")]
    back = [bus["id"] for bus in network(K._parse_path(str(tmp_path / "set")))["buses"]]
    source = [bus["id"] for bus in network(handle)["buses"]]
    assert len(set(back)) == len(back) == len(source)
    assert set(source[7:]) <= set(back)  # the unnamed buses keep theirs


@pytest.mark.parametrize("renames, numbers", [
    ({}, [1, 2, 3, 4]),
    ({b'"A"': b'"kelvane-bus-3"'}, [3, 1, 2, 4]),
    ({b'"A"': b'"kelvane-bus-2"', b'"C"': b'"kelvane-bus-1"'}, [2, 3, 1, 4]),
    ({b'"B"': b'"kelvane-bus-9"', b'"D"': b'"kelvane-bus-4"'}, [1, 9, 2, 4]),
    ({b'"A"': b'"kelvane-bus-03"', b'"B"': b'"kelvane-bus-0"'}, [1, 2, 3, 4]),  # not numbers we write
    ({b'"A"': b'"kelvane-bus-2x"', b'"B"': b'"kelvane-bus-1"'}, [2, 1, 3, 4]),
])
def test_buses_named_after_numbers_take_them_and_the_others_stay_unique(test_data, renames, numbers):
    text = (test_data / "xiidm" / "bus_breaker.xiidm").read_bytes()
    for old, new in renames.items():
        assert old in text
        text = text.replace(old, new)
    data = network(K._parse_memory(text, "case.xiidm"))
    assert [bus["id"] for bus in data["buses"]] == numbers
    # References follow: each line's ends are the buses its terminals name.
    by_uid = {bus["uid"]: bus["id"] for bus in data["buses"]}
    assert all(b["from"] in by_uid.values() and b["to"] in by_uid.values() for b in data["branches"])
    assert [s["from"] for s in data["switches"]] == [numbers[0]]


EQUIPMENT = "node_breaker_equipment.xiidm"  # a switched shunt, a phase shifter, a dangling line, a 3W


def equipment_sources(test_data, folder):
    """The node-breaker fixture, and the peer's own CGMES 2.4.15, CGMES 3.0 and PSS/E writes of it."""
    import pypowsybl as pp
    fixture = test_data / "xiidm" / EQUIPMENT
    peer = pp.network.load(str(fixture))
    sources = {"xiidm": fixture}
    for name, fmt, parameters in (("cgmes_2_4_15", "CGMES", {}),
                                  ("cgmes_3_0", "CGMES", {"iidm.export.cgmes.cim-version": "100"}),
                                  ("psse", "PSS/E", {})):
        out = folder / name
        out.mkdir()
        peer.save(str(out / "case"), format=fmt, parameters=parameters)
        sources[name] = out if fmt == "CGMES" else next(out.iterdir())
    return sources


@pytest.mark.parametrize("source", ["xiidm", "cgmes_2_4_15", "cgmes_3_0", "psse"])
@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
def test_node_breaker_equipment_writes_read_back_in_both_readers(test_data, tmp_path, source, target):
    """Read from each form, written as XIIDM or JIIDM: our reader and the peer's load the write as one
    network, bus for bus the same admittance matrix in siemens, with the shunt's section count, the
    phase shifter's regulation mode and every load on a bus."""
    import pypowsybl as pp
    from peer_matrices import assert_same_physical_network
    path = equipment_sources(test_data, tmp_path)[source]
    read = K._parse_path(str(path))
    out = tmp_path / f"written.{target}"
    read._emit_path(target, str(out))
    back = K._parse_path(str(out))
    peer = pp.network.load(str(out))
    assert len(network(back)["buses"]) == len(network(read)["buses"])
    assert_same_physical_network(back, peer)
    shunts = peer.get_shunt_compensators()
    # (The peer's PSS/E write adds a fixed shunt of the switched one's current admittance.)
    switched = shunts[shunts["max_section_count"] == 3]
    assert list(switched["section_count"]) == [2]
    phase = peer.get_phase_tap_changers(all_attributes=True)
    # PSS/E states the phase shifter's current angle (zero) without its steps.
    assert len(phase) == (0 if source == "psse" else 1) and all(phase["tap"] == 2)
    assert all(peer.get_loads()["bus_id"] != "")


@pytest.mark.parametrize("fixture, element", [
    ("bus_breaker.xiidm", "LB"),                # a bus-breaker level: written at its bus
    (EQUIPMENT, "LD2"),                         # a node-breaker level: at a node of its own
    (EQUIPMENT, "SH"),
])
def test_equipment_the_hierarchy_gives_no_terminal_is_written_connected(test_data, tmp_path, fixture, element):
    """A hierarchy without a terminal for an element (PSS/E substation data states none for fixed
    shunts): the element is written connected to its bus, one finding says so, and both readers
    load the same network."""
    import pypowsybl as pp
    from peer_matrices import assert_same_physical_network
    source = K._parse_path(str(test_data / "xiidm" / fixture))
    document = json.loads(source._serialize_memory()["artifacts"][0]["data"])
    detail = document["value"]["data"]["detailed_connectivity"]
    kept = [t for t in detail["terminals"] if t["equipment"]["local_id"] != element]
    assert len(kept) == len(detail["terminals"]) - 1
    detail["terminals"] = kept
    handle = K._deserialize_memory(json.dumps(document).encode())
    out = tmp_path / "written.xiidm"
    report = handle._emit_path("xiidm", str(out))
    assert [d.message for d in report["diagnostics"] if "have no terminal" in d.message] == [
        "1 element(s) have no terminal in the network's hierarchy; each was written at a node of its own joined to "
        "its bus by an internal connection, or at its bus-breaker bus"]
    back = K._parse_path(str(out))
    peer = pp.network.load(str(out))
    table = peer.get_loads() if element.startswith("L") else peer.get_shunt_compensators()
    bus = {record["uid"]: record["bus"] for kind in ("loads", "shunts") for record in network(handle)[kind]}[element]
    assert table.loc[element, "bus_id"] != ""
    assert {r["uid"]: r["bus"] for kind in ("loads", "shunts") for r in network(back)[kind]}[element] == bus
    assert_same_physical_network(back, peer)


def energized_match(handle, peer, rtol=1e-6):
    """The admittance matrix of our read against the peer's, bus for bus through the equipment both
    attach: every peer bus is one of ours, and a bus of ours the peer does not form (its bus view
    forms a bus only where a connected element stands) carries no admittance at all."""
    import numpy as np
    from peer_matrices import bus_correspondence, our_ybus, peer_ybus
    our_ids, our_y = our_ybus(handle)
    peer_ids, peer_y = peer_ybus(peer)
    pairs = {ours: theirs for ours, theirs in bus_correspondence(handle, peer).items() if ours in our_ids}
    assert sorted(pairs.values()) == sorted(peer_ids)
    for bus in our_ids:
        if bus not in pairs:
            assert not np.abs(our_y[our_ids.index(bus)]).any(), bus
    ours = [our_ids.index(bus) for bus in pairs]
    theirs = [peer_ids.index(bus) for bus in pairs.values()]
    np.testing.assert_allclose(our_y[np.ix_(ours, ours)], peer_y[np.ix_(theirs, theirs)], rtol=0,
                               atol=rtol * np.abs(peer_y).max())
    return len(pairs)


def node_breaker_cgmes_set(public_data, tmp_path, name):
    """The ENTSO-E conformity sets, and the peer's IEEE 57 case saved as node-breaker CGMES 3.0 (a
    topology profile that places terminals, not connectivity nodes, on its topological nodes)."""
    if name != "ieee57_cgmes_3_0":
        return public_data / "cgmes" / name
    import pypowsybl.network as pn
    folder = tmp_path / "ieee57"
    folder.mkdir()
    pn.create_ieee57().save(str(folder / "ieee57"), format="CGMES", parameters={"iidm.export.cgmes.cim-version": "100"})
    return folder


# Source and the tolerance of the admittance comparison. The MicroGrid's three-winding transformer
# states a magnetising susceptance on its first winding (-2.4e-6 S) that our model and the peer's
# place on either side of that winding's impedance (2e-6 of the largest entry; with it zero the
# two agree to 1e-15).
NODE_BREAKER_SOURCES = [("entsoe_microgrid_cgmes_3_0", 1e-5), ("entsoe_minigrid_cgmes_3_0", 1e-6),
                        ("ieee57_cgmes_3_0", 1e-6)]


@pytest.mark.parametrize("source, rtol", NODE_BREAKER_SOURCES, ids=[s[0] for s in NODE_BREAKER_SOURCES])
@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
def test_node_breaker_cgmes_sets_write_what_both_readers_take(public_data, tmp_path, source, rtol, target):
    """A node-breaker CGMES set written as IIDM: both readers take the file and form the buses of
    the source with its admittance matrix and solved voltages. Each bus of a node-breaker level
    holds the nodes that closed switches join; every element of a generated bus-breaker level is
    written at a bus of it; each transformer side at its own end's bus, its phase angles in IIDM's
    sense."""
    import numpy as np
    import pypowsybl as pp
    from peer_matrices import bus_correspondence
    source_handle = K._parse_path(str(node_breaker_cgmes_set(public_data, tmp_path, source)))
    path = tmp_path / f"written.{target}"
    source_handle._emit_path(target, str(path))
    back = K._parse_path(str(path))
    peer = pp.network.load(str(path))
    buses = len(peer.get_buses())
    assert energized_match(source_handle, peer, rtol) == energized_match(back, peer, rtol) == buses
    # The solved voltages of the source on every bus the peer forms.
    solved = {(round(bus["vm"], 6), round(bus["va"], 6)) for bus in network(source_handle)["buses"]}
    back_buses = {bus["id"]: bus for bus in network(back)["buses"]}
    peer_buses = peer.get_buses()
    nominal = peer.get_voltage_levels()["nominal_v"]
    for ours, theirs in bus_correspondence(back, peer).items():
        row = peer_buses.loc[theirs]
        bus = back_buses[ours]
        assert row.v_mag / nominal[row.voltage_level_id] == pytest.approx(bus["vm"], rel=1e-9)
        assert row.v_angle == pytest.approx(bus["va"], abs=1e-9)
        assert (round(bus["vm"], 6), round(bus["va"], 6)) in solved
    if target == "jiidm":
        # Every object states its attributes before its child objects and arrays.
        def check(value):
            if isinstance(value, dict):
                children = [isinstance(v, dict) or (isinstance(v, list) and any(isinstance(x, dict) for x in v))
                            for v in value.values()]
                assert children == sorted(children), list(value)
                for v in value.values():
                    check(v)
            elif isinstance(value, list):
                for v in value:
                    check(v)
        document = json.loads(path.read_text())
        document.pop("extensionVersions", None)
        check(document)
    else:
        text = path.read_text()
        for level in re.findall(r'<iidm:voltageLevel [^>]*topologyKind="BUS_BREAKER".*?</iidm:voltageLevel>', text, re.S):
            assert not re.search(r'\snode\d?="', level)
    assert np.isfinite(peer_buses.v_mag).all()


@pytest.mark.parametrize("cim_version", ["16", "100"], ids=["cgmes_2_4_15", "cgmes_3_0"])
@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
def test_node_breaker_cgmes_set_with_hvdc_writes_without_its_incomplete_dc_detail(tmp_path, cim_version, target):
    """The peer's four-substation set with two HVDC links leaves a converter terminal's status out
    of its state for each link (it writes the first converter's second terminal twice), and its
    line-commutated converters state no reactive model (a converter without a PCC terminal couples
    at its own AC terminal): IIDM requires both, so each DC network is left out with a finding of
    its own that names the missing value, and the rest of the network is written whole."""
    import pypowsybl as pp
    folder = tmp_path / "set"
    folder.mkdir()
    pp.network.create_four_substations_node_breaker_network().save(
        str(folder / "fs"), format="CGMES", parameters={"iidm.export.cgmes.cim-version": cim_version})
    source = K._parse_path(str(folder))
    path = tmp_path / f"written.{target}"
    report = source._emit_path(target, str(path))
    dropped = [d.message for d in report["diagnostics"] if d.code == "EMIT.XIIDM.RECORD_DROPPED"]
    detail = sorted(m for m in dropped if "DC detail record(s) not written" in m)
    assert [m.split(": `")[0] for m in detail] == [
        "9 DC detail record(s) not written (cannot emit `line_commutated_converter/LCC1`: XIIDM requires "
        "`reactiveModel`)",
        "9 DC detail record(s) not written (cannot emit `voltage_source_converter/VSC2`: XIIDM requires "
        "`connected`)"]
    assert "`dc_line/HVDC2`" in detail[0] and "`dc_line/HVDC1`" in detail[1]
    back = K._parse_path(str(path))
    peer = pp.network.load(str(path))
    source_peer = pp.network.load(str(folder))
    assert len(peer.get_buses()) == len(source_peer.get_buses())
    from peer_matrices import our_ybus
    # Our source read merges the nodes that closed switches join into the peer's five buses; the
    # written file, read by either reader, has the peer's admittance matrix of the source set.
    buses = len(peer.get_buses())
    assert len(our_ybus(source)[0]) == buses
    assert energized_match(back, peer) == energized_match(back, source_peer) == buses


def per_unit_ybus(handle):
    """(bus numbers, Y in per unit) of the library's admittance matrix of a network."""
    balanced = handle.as_balanced_network()
    (gv, gr, gc, shape), (bv, br, bc, _) = balanced.ybus_parts()
    y = np.zeros(shape, dtype=complex)
    np.add.at(y, (gr, gc), gv)
    np.add.at(y, (br, bc), 1j * np.array(bv))
    return balanced._matrix_index_map()["bus_ids"], y


def assert_same_matrix_as(source, back):
    """Our re-read holds the source's buses and admittance matrix (per unit: a CDF case states no
    base voltages, which the write substitutes)."""
    source_ids, source_y = per_unit_ybus(source)
    back_ids, back_y = per_unit_ybus(back)
    assert back_ids == source_ids
    np.testing.assert_allclose(back_y, source_y, rtol=0, atol=1e-9 * np.abs(source_y).max())


@pytest.mark.parametrize("case", ["ieee14cdf.txt", "ieee30cdf.txt", "ieee57cdf.txt"])
@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
def test_cdf_case_dates_are_written_as_date_times_the_peer_reads(public_data, tmp_path, case, target):
    """An IEEE CDF title card states a day; IIDM's caseDate is a date-time, which pypowsybl refuses
    without a time and an offset: the day is written as its midnight UTC, with a finding."""
    import pandas as pd
    import pypowsybl as pp
    from peer_matrices import assert_same_physical_network
    source = K._parse_path(str(public_data / "ieee_cdf" / case))
    day = network(source)["case_metadata"]["case_date"]
    assert re.fullmatch(r"\d{4}-\d\d-\d\d", day)
    data, diagnostics = written(source, target)
    assert [d.message for d in diagnostics if "case date" in d.message] == [
        f"case date `{day}` is no ISO date-time with an offset, as XIIDM's `caseDate` requires; emitted "
        f"`{day}T00:00:00.000Z`"]
    path = tmp_path / f"case.{target}"
    path.write_bytes(data)
    peer = pp.network.load(str(path))
    assert peer.case_date == pd.Timestamp(day, tz="UTC")
    back = K._parse_path(str(path))
    assert network(back)["case_metadata"]["case_date"] == f"{day}T00:00:00.000Z"
    assert len(peer.get_buses()) == len(network(source)["buses"])
    assert_same_physical_network(back, peer)
    assert_same_matrix_as(source, back)


DEFAULT_CASE_DATE = "1970-01-01T00:00:00.000Z"


@pytest.mark.parametrize("stated, emitted", [
    ("1993-08-25", "1993-08-25T00:00:00.000Z"),              # a day: its midnight UTC
    ("2026-01-15T10:30", "2026-01-15T10:30Z"),               # no offset: taken as UTC
    ("2026-01-15T10:30:05.25", "2026-01-15T10:30:05.25Z"),
    ("2026-01-15T10:30:05.250+01:00", None),                 # complete: kept as stated
    ("2026-01-15T23:59:59Z", None),
    ("2026-01-15T10:30+05:30[Asia/Kolkata]", None),
    ("15/01/2026", DEFAULT_CASE_DATE),                        # no ISO date: the default
    ("2026-13-01", DEFAULT_CASE_DATE),
    ("2026-01-15T25:00", DEFAULT_CASE_DATE),
    ("2026-01-15T10:30+1", DEFAULT_CASE_DATE),
])
def test_case_dates_are_completed_to_what_iidm_readers_take(public_data, tmp_path, stated, emitted):
    import pypowsybl as pp
    handle = edited(K._parse_path(str(public_data / "matpower" / "pglib_opf_case14_ieee.m")),
                    lambda n: n["case_metadata"].update(case_date=stated))
    data, diagnostics = written(handle, "xiidm")
    notes = [d for d in diagnostics if "case date" in d.message]
    written_date = re.search(rb' caseDate="([^"]*)"', data).group(1).decode()
    if emitted is None:
        assert written_date == stated and not notes
    else:
        assert written_date == emitted
        assert [(d.code, d.message) for d in notes] == [(
            "EMIT.XIIDM.VALUE_SUBSTITUTED", f"case date `{stated}` is no ISO date-time with an offset, as XIIDM's "
            f"`caseDate` requires; emitted `{emitted}`")]
    path = tmp_path / "case.xiidm"
    path.write_bytes(data)
    pp.network.load(str(path))
    assert network(K._parse_path(str(path)))["case_metadata"]["case_date"] == written_date


# A two-terminal DC link between buses 10 and 12 of the IEEE 118 case, scheduled at the inverter.
TWO_TERMINAL_DC = ("'1           ', 1, 6.2000, -100.00, 460.00, 300.00, 0.0000, 0.10000,I, 0.00, 0,0.00000\n"
                   "{rectifier}\n{inverter}\n")
CONVERTERS = {
    "stated": ("10, 4, 20.00, 15.00, 0.0000, 6.8000, 138.0, 0.74780, 0.99365, 1.50000, 0.51000, 0.00625, 0, 0, 0, 1, "
               "0.00000",
               "12, 4, 18.00, 20.00, 0.0000, 6.8000, 138.0, 0.74780, 0.93500, 1.50000, 0.51000, 0.00625, 0, 0, 0, 1, "
               "0.00000"),
    # Every field at its default, which the read keeps nothing of.
    "defaults": ("10, 1, 15.0, 5.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.5, 0.51, 0.00625, 0, 0, 0, 1, 0.0",
                 "12, 1, 15.0, 5.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.5, 0.51, 0.00625, 0, 0, 0, 1, 0.0"),
}


def with_two_terminal_dc(public_data, tmp_path, converters):
    source = (public_data / "psse" / "IEEE_118_bus.raw").read_text()
    marker = next(line for line in source.splitlines() if "BEGIN TWO-TERMINAL DC" in line)
    at = source.index(marker) + len(marker) + 1
    rectifier, inverter = CONVERTERS[converters]
    path = tmp_path / "ieee118_dc.raw"
    path.write_text(source[:at] + TWO_TERMINAL_DC.format(rectifier=rectifier, inverter=inverter) + source[at:])
    return path


def solved_bus_voltages(pypowsybl, peer, bus_number):
    """Per-unit voltage magnitudes and angles (degrees) after the peer's AC load flow, by bus number."""
    assert pypowsybl.loadflow.run_ac(peer)[0].status == pypowsybl.loadflow.ComponentStatus.CONVERGED
    buses = peer.get_bus_breaker_view_buses()
    nominal = peer.get_voltage_levels()["nominal_v"]
    return {bus_number(identity): (row.v_mag / nominal[row.voltage_level_id], row.v_angle)
            for identity, row in buses.iterrows()}


@pytest.mark.parametrize("converters", sorted(CONVERTERS))
@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
def test_two_terminal_dc_links_are_written_as_line_commutated_stations(public_data, tmp_path, converters, target):
    """A PSS/E two-terminal DC link is line-commutated: its converters absorb reactive power and
    regulate no voltage. Written as lccConverterStations with the power factors pypowsybl gives the
    record, the peer's load flow on our write finds the voltages it finds on the source."""
    import pypowsybl as pp
    raw = with_two_terminal_dc(public_data, tmp_path, converters)
    source = pp.network.load(str(raw))
    expected = source.get_lcc_converter_stations().sort_values("voltage_level_id")
    assert len(expected) == 2
    data, diagnostics = written(K._parse_path(str(raw)), target)
    assert b"vscConverterStation" not in data
    notes = [d.message for d in diagnostics if "line-commutated" in d.message]
    assert len(notes) == 1 and "lccConverterStations of power factors" in notes[0]
    path = tmp_path / f"ours.{target}"
    path.write_bytes(data)
    ours = pp.network.load(str(path))
    assert ours.get_vsc_converter_stations().empty
    stations = ours.get_lcc_converter_stations().sort_values("voltage_level_id")
    np.testing.assert_allclose(stations.power_factor.values, expected.power_factor.values, rtol=1e-6)
    np.testing.assert_allclose(stations.loss_factor.values, expected.loss_factor.values, atol=1e-12)
    line = ours.get_hvdc_lines().iloc[0]
    assert (line.r, line.nominal_v) == (6.2, 460.0)
    theirs = solved_bus_voltages(pp, source, lambda identity: int(identity.lstrip("B")))
    got = solved_bus_voltages(pp, ours, lambda identity: int(identity.rsplit("-", 1)[1]))
    assert sorted(got) == sorted(theirs) and len(got) == 118
    assert max(abs(got[n][0] - theirs[n][0]) for n in got) < 1e-4
    assert max(abs(got[n][1] - theirs[n][1]) for n in got) < 0.05
    back = K._parse_path(str(path))
    assert [c["kind"] for link in network(back)["hvdc"] for c in (link["converter1"], link["converter2"])] == ["lcc"] * 2


@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
def test_a_generator_regulating_through_a_switch_names_an_element_at_the_regulated_bus(public_data, tmp_path, target):
    """A 400 kV machine regulating the 225 kV bus through a breaker's terminal (which IIDM cannot
    name, as a CGMES RegulatingControl can): the write names the load at that bus and keeps the set
    point of that bus, so pypowsybl's load flow of the write holds the 225 kV bus at it; written as
    the machine's own terminal, it would be asked to hold 225 kV at 400 kV."""
    import pypowsybl as pp
    source = K._parse_path(str(public_data / "xiidm" / "four_substations_nb_v1_17.xiidm"))
    document = json.loads(source._serialize_memory()["artifacts"][0]["data"])
    data = document["value"]["data"]
    buses = {bus["id"]: bus for bus in data["buses"]}
    (machine,) = [g for g in data["generators"] if g["uid"] == "GH1"]
    (load,) = [l for l in data["loads"] if l["uid"] == "LD1"]
    assert buses[machine["bus"]]["base_kv"] == 400 and buses[load["bus"]]["base_kv"] == 225
    machine["regulated_bus"] = load["bus"]
    machine["regulating_terminal"] = {"equipment": {"component_type": "switch", "local_id": "S1VL1_LD1_BREAKER"},
                                      "terminal": 1}
    machine["vg"] = 1.02
    # The breaker's terminal record, at its first node, as a CGMES read makes one.
    data["detailed_connectivity"]["terminals"].append(
        {"equipment": {"component_type": "switch", "local_id": "S1VL1_LD1_BREAKER"}, "terminal": 1,
         "voltage_level": {"component_type": "voltage_level", "local_id": "S1VL1"},
         "node": {"component_type": "connectivity_node", "local_id": "S1VL1/1"}, "connected": True})
    edited = K._deserialize_memory(json.dumps(document).encode())
    path = tmp_path / f"out.{target}"
    report = edited._emit_path(target, str(path))
    notes = [d.message for d in report["diagnostics"] if "S1VL1_LD1_BREAKER" in d.message]
    assert notes == [f"generator `GH1` regulates bus {load['bus']} through `S1VL1_LD1_BREAKER` terminal 1, which the "
                     f"document does not hold; it names `LD1` terminal 1 at that bus as its regulating terminal"]
    peer = pp.network.load(str(path))
    written_machine = peer.get_generators(all_attributes=True).loc["GH1"]
    assert written_machine["regulated_element_id"] == "LD1"
    assert written_machine["target_v"] == pytest.approx(1.02 * 225, rel=1e-12)
    result = pp.loadflow.run_ac(peer)
    assert result[0].status == pp.loadflow.ComponentStatus.CONVERGED
    bus = peer.get_loads().loc["LD1", "bus_id"]
    assert peer.get_buses().loc[bus, "v_mag"] == pytest.approx(1.02 * 225, rel=1e-6)
    # Our own read of the write regulates the same bus at the same set point.
    back = network(K._parse_path(str(path)))
    (again,) = [g for g in back["generators"] if g["uid"] == "GH1"]
    assert again["regulated_bus"] == [b["id"] for b in back["buses"] if b["uid"] == buses[load["bus"]]["uid"]][0]
    assert again["vg"] == pytest.approx(1.02, rel=1e-12)
