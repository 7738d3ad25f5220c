"""CGMES 3.0 profile sets written from balanced networks: the folder of four documents, its
findings, byte-identical output across processes, and pypowsybl reading our sets with the values
the network states."""

import json
import math
import os
import pathlib
import re
import subprocess
import sys
import uuid

import numpy as np
import pytest

import kelvane._kelvane as native
from peer_branches import our_admittances, peer_admittances

K = native._KelModule
CASES = ["pglib_opf_case14_ieee.m", "pglib_opf_case118_ieee.m", "pglib_opf_case1354_pegase.m"]


def write(handle, folder):
    report = handle._emit_path("cgmes", str(folder))
    return {pathlib.Path(a["name"]).name.rsplit("_", 1)[1]: pathlib.Path(a["path"]) for a in report["artifacts"]}, report


def network(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def test_folder_of_four_documents_named_after_the_model_set(public_data, tmp_path):
    handle = K._parse_path(str(public_data / "matpower" / CASES[0]))
    files, report = write(handle, tmp_path / "set")
    assert sorted(files) == ["EQ.xml", "SSH.xml", "SV.xml", "TP.xml"]
    assert report["layout"] == "directory"
    name = network(handle)["name"] or "case"
    base = uuid.uuid5(uuid.NAMESPACE_URL, "https://kelvane.org/cgmes")
    model_set = f"kelvane_{uuid.uuid5(base, 'model_set:' + name)}"
    assert sorted(p.name for p in (tmp_path / "set").iterdir()) == sorted(f"{model_set}_{p}" for p in files)
    codes = [d.code for d in report["diagnostics"]]
    assert all(code.startswith("EMIT.CGMES.") for code in codes)
    assert codes[-1] == "EMIT.CGMES.VALUE_DEFAULTED"  # no case date


def test_two_processes_with_other_hash_seeds_write_the_same_bytes(public_data, tmp_path):
    script = (
        "import sys, kelvane._kelvane as n\n"
        "n._KelModule._parse_path(sys.argv[1])._emit_path('cgmes', sys.argv[2])\n"
    )
    outputs = []
    for seed in ("1", "2"):
        folder = tmp_path / f"run{seed}"
        env = dict(os.environ, PYTHONHASHSEED=seed)
        subprocess.run([sys.executable, "-c", script, str(public_data / "matpower" / CASES[1]), str(folder)],
                       check=True, env=env)
        outputs.append({p.name: p.read_bytes() for p in folder.iterdir()})
    assert outputs[0] == outputs[1]


@pytest.mark.parametrize("case", CASES)
def test_pypowsybl_reads_our_sets(public_data, tmp_path, case):
    import pypowsybl.network as pn
    handle = K._parse_path(str(public_data / "matpower" / case))
    data = network(handle)
    write(handle, tmp_path / "set")
    peer = pn.load(str(tmp_path / "set"))
    buses = {b["id"]: b for b in data["buses"]}
    assert len(peer.get_bus_breaker_view_buses()) == len(data["buses"])
    base = uuid.uuid5(uuid.NAMESPACE_URL, "https://kelvane.org/cgmes")

    def mrid(kind, local):
        return str(uuid.uuid5(base, f"{kind}:{local}"))

    branches = data["branches"]
    transformers = [b for b in branches if b["tap"] != 0 or b["shift"] != 0]
    assert len(peer.get_2_windings_transformers()) == len(transformers)
    lines = peer.get_lines()
    mva = data["base_mva"]
    for i, branch in enumerate(branches):
        if branch["tap"] != 0 or branch["shift"] != 0:
            continue
        uid = branch.get("uid")
        line = lines.loc[written_mrid(uid) if uid else mrid("branch", f"{branch['from']}-{branch['to']}-{i}")]
        zbase = buses[branch["from"]]["base_kv"] ** 2 / mva
        assert math.isclose(line["x"], branch["x"] * zbase, rel_tol=1e-9)
        assert math.isclose(line["r"], branch["r"] * zbase, rel_tol=1e-9, abs_tol=1e-15)
    loads = peer.get_loads()
    for i, load in enumerate(data["loads"]):
        row = loads.loc[mrid("load", load.get("uid") or f"{load['bus']}-{i}")]
        assert math.isclose(row["p0"], load["p"], rel_tol=1e-9, abs_tol=1e-12)
        assert math.isclose(row["q0"], load["q"], rel_tol=1e-9, abs_tol=1e-12)
    generators = peer.get_generators()
    for i, generator in enumerate(data["generators"]):
        row = generators.loc[mrid("generator", generator.get("uid") or f"{generator['bus']}-{i}")]
        assert math.isclose(row["target_p"], generator["pg"], rel_tol=1e-9, abs_tol=1e-12)
        assert math.isclose(row["target_v"], generator["vg"] * buses[generator["bus"]]["base_kv"], rel_tol=1e-9)
    assert str(peer.case_date).startswith("2000-01-01 00:00:00")


@pytest.mark.parametrize("case", CASES[:2])
def test_our_reader_reads_our_sets_back(public_data, tmp_path, case):
    """Everything the writer puts in a set reads back through the CGMES reader with the network's values."""
    handle = K._parse_path(str(public_data / "matpower" / case))
    write(handle, tmp_path / "set")
    back = network(K._parse_path(str(tmp_path / "set")))
    source = network(handle)
    # A transformer charged at both ends (MATPOWER splits b evenly) keeps its from-end half, and its
    # to-end half is a shunt at its to bus.
    base_kv = {b["id"]: b["base_kv"] for b in source["buses"]}
    split = {(b["from"], b["to"], b["x"]): b["b"] / 2 for b in source["branches"]
             if (b["tap"] != 0 or b["shift"] != 0 or base_kv[b["from"]] != base_kv[b["to"]]) and b["b"] != 0}
    for family in ("buses", "loads", "generators", "branches"):
        assert len(back[family]) == len(source[family]), family
    assert len(back["shunts"]) == len(source["shunts"]) + len(split)
    assert sorted((bus, round(half * source["base_mva"], 9)) for (_, bus, _), half in split.items()) == sorted(
        (s["bus"], round(s["b"], 9)) for s in back["shunts"][len(source["shunts"]):])
    assert [b["base_kv"] for b in back["buses"]] == [b["base_kv"] for b in source["buses"]]
    assert [b["kind"] for b in back["buses"]] == [b["kind"] for b in source["buses"]]
    key = ("r", "x", "b", "tap", "shift", "rate_a")
    # The reader lists lines first and transformers after them: compare in one order.
    order = lambda branch: (branch["from"], branch["to"], round(branch["x"], 9), round(branch["r"], 9))
    for ours, theirs in zip(sorted(back["branches"], key=order), sorted(source["branches"], key=order)):
        assert (ours["from"], ours["to"]) == (theirs["from"], theirs["to"])
        expected = dict(theirs, b=theirs["b"] - split.get((theirs["from"], theirs["to"], theirs["x"]), 0.0))
        for name in key:
            assert ours[name] == pytest.approx(expected[name], rel=1e-9, abs=1e-12), name
    for ours, theirs in zip(back["loads"], source["loads"]):
        assert (ours["bus"], ours["p"], ours["q"]) == pytest.approx((theirs["bus"], theirs["p"], theirs["q"]), rel=1e-12)
    for ours, theirs in zip(back["generators"], source["generators"]):
        for name in ("bus", "pg", "qg", "vg", "pmax", "pmin", "qmax", "qmin"):
            assert ours[name] == pytest.approx(theirs[name], rel=1e-9, abs=1e-12), name


RDF = "{http://www.w3.org/1999/02/22-rdf-syntax-ns#}"
# The equipment, containers and nodes a node-breaker set keeps under their own identities.
KEPT_CLASSES = {"Substation", "VoltageLevel", "BusbarSection", "ConnectivityNode", "Terminal", "Breaker",
                "Disconnector", "EnergyConsumer", "SynchronousMachine", "LinearShuntCompensator",
                "StaticVarCompensator", "ACLineSegment", "PowerTransformer", "PowerTransformerEnd",
                "OperationalLimitSet", "HydroGeneratingUnit", "ThermalGeneratingUnit"}


def eq_objects(text):
    """rdf:ID (without its underscore) -> (class, {property: text or reference}) of an EQ document."""
    import xml.etree.ElementTree as ET
    objects = {}
    for element in ET.fromstring(text):
        identity = element.get(RDF + "ID")
        if identity is not None:
            properties = {c.tag.split("}")[1]: c.text or c.get(RDF + "resource") for c in element}
            objects[identity[1:]] = (element.tag.split("}")[1], properties)
    return objects


def fresh(handle):
    """The module without its source, so that a write to "cgmes" writes the network afresh."""
    data = handle._serialize_memory()["artifacts"][0]["data"]
    return K._deserialize_memory(data.encode() if isinstance(data, str) else data)


def test_node_breaker_export_written_again_keeps_its_identities(test_data, tmp_path):
    import zipfile
    source_path = test_data / "cgmes" / "write" / "four_substations_node_breaker.zip"
    module = fresh(K._parse_path(str(source_path)))
    files, report = write(module, tmp_path / "one")
    again, _ = write(module, tmp_path / "two")
    assert {k: p.read_bytes() for k, p in files.items()} == {k: p.read_bytes() for k, p in again.items()}

    with zipfile.ZipFile(source_path) as archive:
        source = eq_objects(archive.read(next(n for n in archive.namelist() if n.endswith("_EQ.xml"))))
    ours = eq_objects(files["EQ.xml"].read_bytes())
    kept = {i: v for i, v in source.items() if v[0] in KEPT_CLASSES}
    assert {cls for cls, _ in kept.values()} == KEPT_CLASSES
    for identity, (cls, properties) in kept.items():
        uuid.UUID(identity)  # the export names every object by a UUID
        assert ours[identity][0] == cls, identity
        for name in ("IdentifiedObject.name", "IdentifiedObject.shortName"):
            assert ours[identity][1].get(name) == properties.get(name), (identity, name)
    # Nodes stay in their voltage levels; busbar sections and switches in their containers.
    for identity, (cls, properties) in kept.items():
        for reference in ("ConnectivityNode.ConnectivityNodeContainer", "Equipment.EquipmentContainer"):
            if cls != "Terminal" and reference in properties:
                assert ours[identity][1][reference] == properties[reference], (identity, reference)
    # Derived identities (tap changers, limits) are stable UUIDs in our namespace.
    base = uuid.uuid5(uuid.NAMESPACE_URL, "https://kelvane.org/cgmes")
    assert all(uuid.UUID(i) for i in ours)
    assert str(uuid.uuid5(base, "region:GR")) in ours

    back = network(K._parse_path(str(tmp_path / "one")))
    source_network = network(module)
    for family in ("buses", "loads", "generators", "branches", "shunts", "static_var_compensators"):
        assert len(back[family]) == len(source_network[family]), family
    assert sorted(b["base_kv"] for b in back["buses"]) == sorted(b["base_kv"] for b in source_network["buses"])
    detailed = back["detailed_connectivity"]
    source_detailed = source_network["detailed_connectivity"]
    for family in ("substations", "voltage_levels", "connectivity_nodes", "busbar_sections", "switches"):
        assert len(detailed[family]) == len(source_detailed[family]), family
    limits = lambda d: sorted((g["equipment"]["local_id"], g["terminal"], json.dumps(g.get("current_limits"), sort_keys=True))
                              for g in d["operational_limit_groups"])
    assert limits(detailed) == limits(source_detailed)
    taps = lambda d: sorted((t["kind"], t["winding"], t.get("tap_position"), t["low_tap_position"],
                             [(s["position"], s["rho"], s["alpha_degrees"]) for s in t["steps"]])
                            for t in d["tap_changers"])
    assert taps(detailed) == taps(source_detailed)
    assert not any("FullModel" in d.message for d in report["diagnostics"])


def test_pypowsybl_reads_our_node_breaker_set(test_data, tmp_path):
    import pypowsybl.network as pn
    module = fresh(K._parse_path(str(test_data / "cgmes" / "write" / "four_substations_node_breaker.zip")))
    write(module, tmp_path / "set")
    data = network(module)
    peer = pn.load(str(tmp_path / "set"))
    detailed = data["detailed_connectivity"]
    assert len(peer.get_switches()) == len(detailed["switches"])
    assert len(peer.get_busbar_sections()) == len(detailed["busbar_sections"])
    assert len(peer.get_loads()) == len(data["loads"])
    assert set(peer.get_voltage_levels()["name"]) == {
        m["name"] for m in detailed["component_metadata"] if m["component"]["component_type"] == "voltage_level"}
    for frame, kind in ((peer.get_ratio_tap_changers(), "ratio"), (peer.get_phase_tap_changers(), "phase")):
        (changer,) = [t for t in detailed["tap_changers"] if t["kind"] == kind]
        assert list(frame["tap"]) == [changer["tap_position"]]
        assert list(frame["high_tap"]) == [max(s["position"] for s in changer["steps"])]
    currents = peer.get_loading_limits().reset_index()
    assert sorted(currents["value"]) == pytest.approx(sorted(
        v for g in detailed["operational_limit_groups"] for v in
        [g["current_limits"]["permanent_limit"]] + [t["value"] for t in g["current_limits"]["temporary_limits"]]))


def test_bus_mode_module_document_is_written_and_read_back(test_data, tmp_path):
    """A module document with every bus-mode family: what CGMES holds is written, the rest is reported."""
    module = K._deserialize_memory((test_data / "cgmes" / "write" / "bus_mode.json").read_bytes())
    data = network(module)
    files, report = write(module, tmp_path / "set")
    findings = [(d.code, d.message) for d in report["diagnostics"]]
    codes = [code for code, _ in findings]
    assert ("EMIT.CGMES.VALUE_SUBSTITUTED", "1 unbounded reactive limit(s) written as the largest finite double: a "
            "CGMES SynchronousMachine states minQ and maxQ as numbers and has no spelling for an absent bound, which "
            "is how PowSybl states one") == findings[0]
    assert sum(m.startswith("HVDC line `") for _, m in findings) == len(data["hvdc"]) == 2
    assert ("EMIT.CGMES.RECORD_DROPPED", "1 storage unit(s) dropped: a CGMES BatteryUnit states an installed "
            "capacity and a charge state and no state              of charge bound, energy capacity, or charge and "
            "discharge efficiency") in findings
    assert any(m.startswith("2 area record(s) dropped: ") for _, m in findings)
    assert "EMIT.CGMES.AREAS_DROPPED" not in codes
    assert any(c == "EMIT.CGMES.NOT_A_NUMBER" and "`SvVoltage.v`" in m for c, m in findings)  # bus 5 has vm NaN

    eq = eq_objects(files["EQ.xml"].read_bytes())
    classes = [cls for cls, _ in eq.values()]
    for cls, number in (("SynchronousMachine", 3), ("StaticVarCompensator", 1), ("Breaker", 1),
                        ("LoadResponseCharacteristic", sum(bool(load.get("voltage_model")) for load in data["loads"])),
                        ("ReactiveCapabilityCurve", 1), ("PowerTransformer", 2),
                        ("PowerTransformerEnd", 5), ("ACLineSegment", 2)):
        assert classes.count(cls) == number, cls
    response = eq[str(uuid.uuid5(uuid.uuid5(uuid.NAMESPACE_URL, "https://kelvane.org/cgmes"),
                                 "load_response:" + str(uuid.uuid5(uuid.uuid5(uuid.NAMESPACE_URL, "https://kelvane.org/cgmes"),
                                                                    "load:" + data["loads"][0]["uid"]))))][1]
    assert response["LoadResponseCharacteristic.exponentModel"] == "false"  # the ZIP load
    buses = {b["id"]: b for b in data["buses"]}
    rated = [(p["IdentifiedObject.name"], float(p["CurrentLimit.normalValue"])) for cls, p in eq.values()
             if cls == "CurrentLimit" and p["IdentifiedObject.name"].startswith("rate-1-")]
    kv = buses[data["branches"][0]["from"]]["base_kv"]
    expected = {f"rate-1-{name}": rating * 1000 / (kv * math.sqrt(3))
                for name, rating in (("patl", 100.0), ("tatl-1200", 110.0), ("tatl-60", 120.0))}
    assert dict(rated) == pytest.approx(expected, rel=1e-15)
    sv = files["SV.xml"].read_text()
    assert sv.count("<cim:SvVoltage ") == len(data["buses"]) - 1

    back = network(K._parse_path(str(tmp_path / "set")))
    for family in ("buses", "loads", "generators", "shunts", "static_var_compensators", "switches", "transformers_3w"):
        assert len(back[family]) == len(data[family]), family
    assert back["storage"] == [] and back["hvdc"] == [] and back["areas"] == []
    assert not any("FullModel" in d.message for d in report["diagnostics"])


def test_pypowsybl_reads_our_bus_mode_set(test_data, tmp_path):
    import pypowsybl.network as pn
    module = K._deserialize_memory((test_data / "cgmes" / "write" / "bus_mode.json").read_bytes())
    data = network(module)
    write(module, tmp_path / "set")
    peer = pn.load(str(tmp_path / "set"))
    assert len(peer.get_3_windings_transformers()) == len(data["transformers_3w"])
    assert len(peer.get_static_var_compensators()) == len(data["static_var_compensators"])
    assert str(peer.case_date).startswith("2024-05-01 00:00:00")


def completed_dc_module(path):
    """The HVDC export with the DC values the peer's export leaves unstated and CGMES 3.0 requires."""
    doc = json.loads(K._parse_path(str(path))._serialize_memory()["artifacts"][0]["data"])
    detailed = doc["value"]["data"]["detailed_connectivity"]
    for ground in detailed["dc_grounds"]:
        ground.setdefault("rated_dc_voltage_kv", 0.0)
    for line in detailed["dc_lines"]:
        line.update(rated_dc_voltage_kv=400.0, inductance_h=0.0, capacitance_f=0.0)
        container = {"component_type": "dc_line_container", "local_id": line["component"]["local_id"] + "-line"}
        line["equipment_container"] = container
        detailed["component_metadata"].append({"component": container, "aliases": [], "external_identifiers": [],
                                               "properties": {}, "fictitious": False})
    for family in ("voltage_source_converters", "line_commutated_converters"):
        for converter in detailed[family]:
            converter["dc_terminal1"].setdefault("polarity", "positive")
            converter["dc_terminal2"].setdefault("polarity", "middle")
    for family in ("dc_grounds", "dc_lines", "voltage_source_converters", "line_commutated_converters"):
        for device in detailed[family]:
            for key in ("dc_terminal", "dc_terminal1", "dc_terminal2"):
                if key in device:
                    device[key].setdefault("connected", True)
    return K._deserialize_memory(json.dumps(doc).encode())


def test_dc_network_of_a_node_breaker_export_is_written_and_read_back(test_data, tmp_path):
    module = completed_dc_module(test_data / "cgmes" / "write" / "four_substations_node_breaker_hvdc.zip")
    files, _ = write(module, tmp_path / "set")
    source = network(module)["detailed_connectivity"]
    back = network(K._parse_path(str(tmp_path / "set")))["detailed_connectivity"]
    for family in ("dc_converter_units", "dc_topological_nodes", "dc_nodes", "dc_grounds", "dc_lines",
                   "voltage_source_converters", "line_commutated_converters"):
        assert sorted(r["component"]["local_id"] for r in back[family]) == \
            sorted(r["component"]["local_id"] for r in source[family]), family
    eq = eq_objects(files["EQ.xml"].read_bytes())
    substations = {i for i, (cls, _) in eq.items() if cls == "Substation"}
    units = [p for cls, p in eq.values() if cls == "DCConverterUnit"]
    assert units and all(p["DCConverterUnit.Substation"][2:] in substations for p in units)


def test_pypowsybl_reads_the_dc_network_we_write(test_data, tmp_path):
    import pypowsybl.network as pn
    module = completed_dc_module(test_data / "cgmes" / "write" / "four_substations_node_breaker_hvdc.zip")
    write(module, tmp_path / "set")
    source = network(module)["detailed_connectivity"]
    peer = pn.load(str(tmp_path / "set"))
    assert sorted(peer.get_hvdc_lines().index) == sorted(r["component"]["local_id"] for r in source["dc_lines"])
    assert len(peer.get_vsc_converter_stations()) == len(source["voltage_source_converters"])
    assert len(peer.get_lcc_converter_stations()) == len(source["line_commutated_converters"])
    resistance = {r["component"]["local_id"]: r["resistance_ohm"] for r in source["dc_lines"]}
    for identity, row in peer.get_hvdc_lines().iterrows():
        assert row["r"] == pytest.approx(resistance[identity], rel=1e-12)


@pytest.mark.parametrize("name", ["tie_line_v1_0.xiidm", "tie_line_v1_10.xiidm"])
def test_limit_groups_of_boundary_lines_are_left_out_with_their_lines(test_data, tmp_path, name):
    # Boundary lines are not written, so their limit groups have no terminal to name: they are
    # reported and left out rather than written as dangling references.
    module = K._parse_path(str(test_data / "xiidm" / name))
    detailed = network(module)["detailed_connectivity"]
    boundary = {r["component"]["local_id"] for r in detailed["boundary_lines"]}
    groups = [g for g in detailed["operational_limit_groups"] if g["equipment"]["local_id"] in boundary]
    assert groups
    files, report = write(module, tmp_path / "set")
    messages = [d.message for d in report["diagnostics"]]
    for group in groups:
        assert (f"operational limit group `{group['id']}` of `boundary_line/{group['equipment']['local_id']}`, "
                "which fresh CGMES does not emit, was not emitted") in messages
    back = network(K._parse_path(str(tmp_path / "set")))
    assert len(back["branches"]) == len(network(module)["branches"])


PEER_EXAMPLES = ["create_eurostag_tutorial_example1_network",
                 "create_eurostag_tutorial_example1_with_tie_lines_and_areas",
                 "create_four_substations_node_breaker_network", "create_micro_grid_be_network", "create_ieee14"]


def peer_example_module(tmp_path, factory):
    """A pypowsybl example network saved as XIIDM, read by us and detached from its source."""
    import pypowsybl.network as pn
    path = tmp_path / "example.xiidm"
    getattr(pn, factory)().save(str(path), format="XIIDM")
    return fresh(K._parse_path(str(path)))


@pytest.mark.parametrize("factory", PEER_EXAMPLES)
def test_pypowsybl_loads_each_example_set_with_its_counts(tmp_path, factory):
    import pypowsybl.network as pn
    module = peer_example_module(tmp_path, factory)
    data = network(module)
    files, _ = write(module, tmp_path / "set")
    # One connectivity per set: either every EQ terminal names a ConnectivityNode or none does.
    terminals = [p for cls, p in eq_objects(files["EQ.xml"].read_bytes()).values() if cls == "Terminal"]
    with_node = sum("Terminal.ConnectivityNode" in p for p in terminals)
    assert with_node in (0, len(terminals))
    peer = pn.load(str(tmp_path / "set"))
    assert len(peer.get_buses()) == len(data["buses"])
    assert len(peer.get_lines()) + len(peer.get_2_windings_transformers()) == len(data["branches"])
    assert len(peer.get_3_windings_transformers()) == len(data["transformers_3w"])
    assert len(peer.get_generators()) == len(data["generators"])
    assert len(peer.get_loads()) == len(data["loads"])


@pytest.mark.parametrize("factory", ["create_four_substations_node_breaker_network", "create_micro_grid_be_network"])
def test_phase_shift_keeps_its_sign_through_write_and_read(tmp_path, factory):
    import pypowsybl.network as pn
    module = peer_example_module(tmp_path, factory)
    source = network(module)
    write(module, tmp_path / "set")
    back = network(K._parse_path(str(tmp_path / "set")))
    shifted = [b for b in source["branches"] if b["shift"] != 0]
    assert shifted
    # The transformer read back is the one written: same uid, same angle.
    by_uid = {b["uid"]: b for b in back["branches"]}
    for branch in shifted:
        assert by_uid[written_mrid(branch["uid"])]["shift"] == pytest.approx(branch["shift"], abs=1e-12)
    # pypowsybl reads the same angle from our set as from the source network.
    peer = pn.load(str(tmp_path / "set"))
    ours = peer.get_phase_tap_changers().join(peer.get_phase_tap_changer_steps().reset_index(level=1), rsuffix="_step")
    theirs = getattr(pn, factory)()
    expected = theirs.get_phase_tap_changers().join(theirs.get_phase_tap_changer_steps().reset_index(level=1), rsuffix="_step")
    pick = lambda frame: sorted(frame[frame["position"] == frame["tap"]]["alpha"])
    assert pick(ours) == pytest.approx(pick(expected), abs=1e-9)


def written_mrid(uid):
    """The identity of a branch in our set: its uid where that is a UUID or a plain rdf:ID text,
    else the stable one."""
    try:
        return str(uuid.UUID(uid))
    except ValueError:
        if re.fullmatch(r"[A-Za-z0-9._-]+", uid):
            return uid
        return str(uuid.uuid5(uuid.uuid5(uuid.NAMESPACE_URL, "https://kelvane.org/cgmes"), "branch:" + uid))


@pytest.mark.parametrize("factory", PEER_EXAMPLES)
def test_branch_identities_survive_write_and_read(tmp_path, factory):
    """Lines and transformers keep their uids through a CGMES set, for us and for the peer."""
    import pypowsybl.network as pn
    module = peer_example_module(tmp_path, factory)
    source = {b["uid"] for b in network(module)["branches"]}
    peer = getattr(pn, factory)()
    kept = set(peer.get_lines().index) | set(peer.get_2_windings_transformers().index) | set(peer.get_tie_lines().index)
    # Besides those, each unpaired dangling line is a branch up to its boundary bus.
    dangling = peer.get_boundary_lines()
    assert source == kept | {f"{i}/line" for i in dangling[~dangling["paired"]].index}
    write(module, tmp_path / "set")
    back = {b["uid"] for b in network(K._parse_path(str(tmp_path / "set")))["branches"]}
    assert back == {written_mrid(uid) for uid in source} and kept <= back
    loaded = pn.load(str(tmp_path / "set"))
    assert set(loaded.get_lines().index) | set(loaded.get_2_windings_transformers().index) == back


def source_module(tmp_path, factory, source_format):
    """A pypowsybl example network saved as XIIDM or as a CGMES set, read by us and detached from
    its source."""
    import pypowsybl.network as pn
    folder = tmp_path / source_format
    folder.mkdir()
    getattr(pn, factory)().save(str(folder / "source"), format=source_format)
    return fresh(K._parse_path(str(folder / "source.xiidm" if source_format == "XIIDM" else folder)))


def charging_mrid(uid):
    """The identity of the shunt compensator that carries a line's to-end charging in our set."""
    return str(uuid.uuid5(uuid.uuid5(uuid.NAMESPACE_URL, "https://kelvane.org/cgmes"), f"line_charging:{uid}/charging2"))


@pytest.mark.parametrize("source_format", ["XIIDM", "CGMES"])
@pytest.mark.parametrize("factory", ["create_ieee300", "create_ieee118"])
def test_branch_admittances_survive_the_set(tmp_path, factory, source_format):
    """Lines whose ends sit at different base voltages, and every other branch: our reading of the
    set holds the network's two-port admittances, and so does pypowsybl's. A line between base
    voltages is written as a transformer rated at the two bases, its from-end charging on end 1 and
    its to-end charging a shunt compensator at its to end, since pypowsybl would join a
    PowerTransformer's end 2 admittance to end 1's; both readers then hold the network's matrix."""
    import pypowsybl.network as pn
    from peer_matrices import assert_same_physical_network
    module = source_module(tmp_path, factory, source_format)
    source = network(module)
    assert source["base_mva"] == 100
    base_kv = {b["id"]: b["base_kv"] for b in source["buses"]}
    expected = {written_mrid(b["uid"]): our_admittances(b) for b in source["branches"]}
    # The lines between base voltages, and the to-end charging (per unit) of those charged there.
    between, charged_at_end_2 = set(), {}
    for b in source["branches"]:
        if b["tap"] != 0 or b["shift"] != 0 or base_kv[b["from"]] == base_kv[b["to"]]:
            continue
        between.add(written_mrid(b["uid"]))
        y = our_admittances(b)
        if abs(y[3] + y[2]) > 1e-9 * abs(y[2]):
            charged_at_end_2[written_mrid(b["uid"])] = (y[3] + y[2], b["to"])
    assert between  # the example has such lines
    files, report = write(module, tmp_path / "set")
    assert not [d for d in report["diagnostics"] if "asymmetric terminal charging" in d.message]
    relabeled = [d.message for d in report["diagnostics"] if d.code == "EMIT.CGMES.ELEMENT_RELABELED"]
    assert [m.split(" ")[0] for m in relabeled] == ([str(len(charged_at_end_2))] if charged_at_end_2 else [])
    eq = eq_objects(files["EQ.xml"].read_bytes())
    assert between <= {identity for identity, (cls, _) in eq.items() if cls == "PowerTransformer"}
    assert {charging_mrid(identity) for identity in charged_at_end_2} <= {
        identity for identity, (cls, _) in eq.items() if cls == "LinearShuntCompensator"}
    loaded = pn.load(str(tmp_path / "set"))
    peer = peer_admittances(loaded)
    back_handle = K._parse_path(str(tmp_path / "set"))
    back_network = network(back_handle)
    back = {b["uid"]: our_admittances(b) for b in back_network["branches"]}
    assert set(peer) == set(back) == set(expected)
    back_shunts = {s["uid"]: s for s in back_network["shunts"]}
    peer_shunts = loaded.get_shunt_compensators()
    nominal = loaded.get_voltage_levels()["nominal_v"]
    for identity, ours in expected.items():
        tolerance = 1e-6 * np.abs(ours).max()
        charging, to_bus = charged_at_end_2.get(identity, (0, None))
        branch = ours - np.array([0, 0, 0, charging])
        np.testing.assert_allclose(back[identity], branch, rtol=0, atol=tolerance, err_msg=identity)
        np.testing.assert_allclose(peer[identity], branch, rtol=0, atol=tolerance, err_msg=identity)
        if to_bus is not None:
            shunt = back_shunts[charging_mrid(identity)]
            assert complex(shunt["g"], shunt["b"]) / 100 == pytest.approx(charging, rel=1e-9)
            row = peer_shunts.loc[charging_mrid(identity)]
            kv = nominal[row.voltage_level_id]
            assert complex(row.g, row.b) * kv * kv / 100 == pytest.approx(charging, rel=1e-9)
    assert_same_physical_network(back_handle, loaded)


def ieee300_voltages(tmp_path):
    """pypowsybl's AC load flow on our CGMES set and on our XIIDM of its IEEE 300 network: the
    status of each and the bus voltages (magnitude in per unit, angle from one bus in radians) at
    both ends of every branch, keyed by the branch identity in the set."""
    import pypowsybl.loadflow as lf
    import pypowsybl.network as pn
    pn.create_ieee300().save(str(tmp_path / "i300"), format="XIIDM")
    module = fresh(K._parse_path(str(tmp_path / "i300.xiidm")))
    write(module, tmp_path / "set")
    module._emit_path("xiidm", str(tmp_path / "ours.xiidm"))
    results = {}
    for name, path in (("cgmes", tmp_path / "set"), ("xiidm", tmp_path / "ours.xiidm")):
        peer = pn.load(str(path))
        # Solved tightly, so that the two solutions differ by what the networks differ by.
        parameters = lf.Parameters(provider_parameters={"newtonRaphsonConvEpsPerEq": "1e-12",
                                                        "slackBusPMaxMismatch": "1e-6"})
        status = lf.run_ac(peer, parameters)[0].status
        buses, levels = peer.get_buses(), peer.get_voltage_levels()
        voltages = {}
        for identity, row in peer.get_branches().iterrows():
            for side in ("1", "2"):
                bus = buses.loc[row["bus" + side + "_id"]]
                key = (identity if name == "cgmes" else written_mrid(identity), side)
                voltages[key] = (bus.v_mag / levels.loc[bus.voltage_level_id, "nominal_v"], np.radians(bus.v_angle))
        results[name] = (status, voltages)
    return results


def compare_ieee300_voltages(results):
    import pypowsybl.loadflow as lf
    (cgmes_status, ours), (xiidm_status, theirs) = results["cgmes"], results["xiidm"]
    assert cgmes_status == xiidm_status == lf.ComponentStatus.CONVERGED
    assert set(ours) == set(theirs)
    keys = sorted(ours)
    magnitude = np.array([ours[k][0] - theirs[k][0] for k in keys])
    angle = np.array([(ours[k][1] - ours[keys[0]][1]) - (theirs[k][1] - theirs[keys[0]][1]) for k in keys])
    np.testing.assert_allclose(magnitude, 0, atol=1e-6)
    np.testing.assert_allclose(angle, 0, atol=1e-6)


def test_peer_load_flow_on_our_ieee300_set_matches_our_xiidm(tmp_path):
    """The IEEE 300 network's lines between base voltages written as transformers, their to-end
    charging as shunt compensators: pypowsybl's AC load flow converges on our set, to the voltages
    it finds on our XIIDM of the same network."""
    compare_ieee300_voltages(ieee300_voltages(tmp_path))


def test_a_set_larger_than_the_default_read_limit_says_how_to_read_it(public_data, tmp_path):
    """A 10,000-bus network's set is more than a CGMES read takes by default: the finding names the
    setting that raises the limit and the bytes the set needs, which are exactly what a read takes."""
    handle = K._parse_path(str(public_data / "matpower" / "pglib_opf_case10000_goc.m"))
    files, report = write(handle, tmp_path / "set")
    size = sum(path.stat().st_size for path in files.values())
    assert size > 64 * 1024 * 1024
    large = [d for d in report["diagnostics"] if "bytes of XML" in d.message]
    assert [(d.code, d.details) for d in large] == [
        ("EMIT.CGMES.REFERENCE_MISSING", {"setting": "KELVANE_MAX_PRIMARY_BYTES", "bytes_needed": size})]
    assert large[0].message == (f"the profile set holds {size} bytes of XML, more than the 67108864 byte limit a "
                                f"CGMES read takes by default; read it with KELVANE_MAX_PRIMARY_BYTES set to at "
                                f"least {size}")
    # One byte less than stated is not enough for the read.
    script = "import sys, kelvane._kelvane as n\nn._KelModule._parse_path(sys.argv[1])\n"
    refused = subprocess.run([sys.executable, "-c", script, str(tmp_path / "set")], capture_output=True, text=True,
                             env=dict(os.environ, KELVANE_MAX_PRIMARY_BYTES=str(size - 1)))
    assert f"CGMES profile data exceeds the {size - 1} byte input limit" in refused.stderr
    # A set within the limit has no such finding.
    _, small = write(K._parse_path(str(public_data / "matpower" / CASES[0])), tmp_path / "small")
    assert not [d for d in small["diagnostics"] if "bytes of XML" in d.message]


def branch_views(source, back_network, peer):
    """The two-port admittances of every branch: from the source network, from our reading of the
    set and from the peer's, keyed by the identity in the set."""
    expected = {written_mrid(b["uid"]): our_admittances(b) for b in source["branches"]}
    back = {b["uid"]: our_admittances(b) for b in back_network["branches"]}
    return expected, back, peer_admittances(peer)


def folded_lines(source, report):
    """The identities of the lines whose two ends' charging the writer reported folded into one
    total: only their transfer admittances are carried."""
    numbers = {f"branch {i + 1} (" for i in range(len(source["branches"]))}
    folded = set()
    for message in (d.message for d in report["diagnostics"]):
        if message.endswith("asymmetric terminal charging folded into the symmetric bch/gch totals"):
            number = int(message.split(" ")[1]) - 1
            assert f"branch {number + 1} (" in numbers
            folded.add(written_mrid(source["branches"][number]["uid"]))
    return folded


def assert_same_branches(expected, folded, *views):
    for view in views:
        assert set(view) == set(expected)
        for identity, ours in expected.items():
            entries = [1, 2] if identity in folded else [0, 1, 2, 3]
            np.testing.assert_allclose(view[identity][entries], ours[entries], rtol=0, atol=1e-9 * np.abs(ours).max(),
                                       err_msg=identity)


TAP_SOURCES = ["tap_steps.xiidm", "create_four_substations_node_breaker_network", "create_micro_grid_be_network"]


@pytest.mark.parametrize("source_name", TAP_SOURCES)
def test_tap_changer_steps_are_carried_once(test_data, tmp_path, source_name):
    """A transformer whose tap changer's current step changes its impedance: the end states the
    impedance at the nominal step and the table point the deviation, so our reading of the set and
    pypowsybl's both give the source's admittances once, and every ratio tap changer imports."""
    import pypowsybl.network as pn
    if source_name.endswith(".xiidm"):
        module = fresh(K._parse_path(str(test_data / "cgmes" / "write" / source_name)))
        source_changers = pn.load(str(test_data / "cgmes" / "write" / source_name)).get_ratio_tap_changers()
    else:
        module = peer_example_module(tmp_path, source_name)
        source_changers = getattr(pn, source_name)().get_ratio_tap_changers()
    source = network(module)
    files, report = write(module, tmp_path / "set")
    eq = eq_objects(files["EQ.xml"].read_bytes())
    ratio = [p for cls, p in eq.values() if cls == "RatioTapChanger"]
    assert len(ratio) == len(source_changers)
    assert all("RatioTapChanger.stepVoltageIncrement" in p for p in ratio)
    back = network(K._parse_path(str(tmp_path / "set")))
    peer = pn.load(str(tmp_path / "set"))
    assert len(peer.get_buses()) == len(back["buses"]) == len(source["buses"])
    changers = peer.get_ratio_tap_changers()
    assert len(changers) == len(source_changers)
    expected, ours, theirs = branch_views(source, back, peer)
    # Each deviating step shows in the source: the test has something to catch.
    assert any(b["uid"] in ("RATIO", "PHASE", "TWT", "e482b89a-fa84-4ea9-8e70-a83d44790957") for b in source["branches"])
    assert_same_branches(expected, folded_lines(source, report), ours, theirs)


def test_branches_between_levels_and_fixed_shifters_read_back_in_both_tools(test_data, tmp_path):
    """A phase shifter with a ratio on one level, and lines (ratio 0) between 380, 154 and 0.4 kV:
    written as transformers rated at the bus bases, the to-end charging of a line as a shunt
    compensator at its to end, they read back in Kelvane and pypowsybl with the source's
    admittances, computed here from the MATPOWER rows."""
    import pypowsybl.network as pn
    handle = K._parse_path(str(test_data / "cgmes" / "write" / "levels_and_shifter.m"))
    source = network(handle)
    files, report = write(handle, tmp_path / "set")
    assert not [d for d in report["diagnostics"] if "asymmetric" in d.message]
    eq = eq_objects(files["EQ.xml"].read_bytes())
    classes = [cls for cls, _ in eq.values()]
    assert classes.count("ACLineSegment") == 1 and classes.count("PowerTransformer") == 3
    assert classes.count("LinearShuntCompensator") == 1
    assert [d.message for d in report["diagnostics"] if d.code == "EMIT.CGMES.ELEMENT_RELABELED"] == [
        "1 branch(es) charged at their to end written as PowerTransformers: the from-end charging on end 1, the "
        "to-end charging as a LinearShuntCompensator of one section at the to-end node, first `2-3`"]
    back = network(K._parse_path(str(tmp_path / "set")))
    peer = pn.load(str(tmp_path / "set"))
    assert len(peer.get_buses()) == len(back["buses"]) == 4
    # The admittances in siemens from the rows themselves: from, to, r, x, b, ratio, angle.
    kv = {1: 380.0, 2: 380.0, 3: 154.0, 4: 0.4}
    rows = {"1-2": (1, 2, 0.0005, 0.00975, 0.0, 0.902577, 0.445071), "1-2-2": (1, 2, 0.002, 0.03, 0.05, 0, 0),
            "2-3": (2, 3, 0.002, 0.05, 0.04, 0, 0), "3-4": (3, 4, 0.0, 0.1, 0.0, 0, 0)}
    assert [b["uid"] for b in source["branches"]] == list(rows)
    ours = {b["uid"]: our_admittances(b) for b in back["branches"]}
    theirs = peer_admittances(peer)
    peer_shunts = peer.get_shunt_compensators()
    for uid, (f, t, r, x, b, ratio, angle) in rows.items():
        ys, tap = 1 / complex(r, x), (ratio or 1.0) * np.exp(1j * np.radians(angle))
        scale = 100 / np.outer([kv[f], kv[t]], [kv[f], kv[t]]).ravel()
        want = np.array([(ys + 0.5j * b) / abs(tap) ** 2, -ys / np.conj(tap), -ys / tap, ys + 0.5j * b]) * scale
        if uid == "3-4":  # the two-bus case of a 154 kV to 0.4 kV reactance
            np.testing.assert_allclose(want[[0, 1, 3]], [-0.0421656j, 16.2338j, -6250j], rtol=1e-5)
        # A line between levels: its to-end charging, in siemens, stands in a shunt at its to bus.
        shunted = 0.5j * b * 100 / kv[t] ** 2 if kv[f] != kv[t] else 0
        branch = want - np.array([0, 0, 0, shunted])
        np.testing.assert_allclose(ours[written_mrid(uid)] * scale, branch, rtol=1e-9,
                                   atol=1e-12 * np.abs(want).max(), err_msg=uid)
        np.testing.assert_allclose(theirs[written_mrid(uid)] * scale, branch, rtol=1e-9,
                                   atol=1e-12 * np.abs(want).max(), err_msg=uid)
        if shunted:
            to_bus = next(row["to"] for row in back["branches"] if row["uid"] == written_mrid(uid))
            [ours_shunt] = [s for s in back["shunts"] if s["bus"] == to_bus]
            assert ours_shunt["b"] * 1j / kv[t] ** 2 == pytest.approx(shunted, rel=1e-12)
            [peer_shunt] = peer_shunts.itertuples()
            assert peer_shunt.b * 1j == pytest.approx(shunted, rel=1e-12)
            assert peer_shunt.bus_id == peer.get_2_windings_transformers().loc[written_mrid(uid), "bus2_id"]


# Buses that the substation data joins through closed switches, which a reader of the switches
# (pypowsybl) forms into one: in the small case, the closed tie breaker between nodes of 101 and 102.
JOINED_BY_SWITCHES = {"tests/data/psse/node_breaker_rev35.raw": [{101, 102}],
                      "tests/data/public/psse/IEEE_14_bus_nodeBreaker_rev35.raw": []}


@pytest.mark.parametrize("source", sorted(JOINED_BY_SWITCHES))
def test_node_breaker_psse_case_keeps_its_solved_voltages(tmp_path, source):
    """A PSS/E case with node-breaker substations written as CGMES: every bus's solved voltage
    reads back, in Kelvane and in pypowsybl, which forms the buses of the substation data (every
    transformer end on the node of its bay) with the admittances of our reading."""
    import pypowsybl.network as pn
    handle = K._parse_path(str(pathlib.Path(__file__).resolve().parents[2] / source))
    data = network(handle)
    files, report = write(handle, tmp_path / "set")
    back = network(K._parse_path(str(tmp_path / "set")))
    assert [(b["vm"], b["va"], b["base_kv"]) for b in back["buses"]] == [
        (b["vm"], b["va"], b["base_kv"]) for b in data["buses"]]
    peer = pn.load(str(tmp_path / "set"))
    buses = peer.get_buses()
    nominal = peer.get_voltage_levels()["nominal_v"]
    joined = JOINED_BY_SWITCHES[source]
    assert len(buses) == len(data["buses"]) - sum(len(group) - 1 for group in joined)
    assert buses.connected_component.nunique() == 1
    peer_state = sorted(zip(buses.v_mag / nominal[buses.voltage_level_id].values, buses.v_angle))
    alone = [(b["vm"], b["va"]) for b in data["buses"] if not any(b["id"] in group for group in joined)]
    for state in alone:
        assert any(state == pytest.approx(found, abs=1e-12) for found in peer_state), state
    if not joined:
        assert peer_state == pytest.approx(sorted((b["vm"], b["va"]) for b in data["buses"]), abs=1e-12)
    ours = {b["uid"]: our_admittances(b) for b in back["branches"]}
    theirs = peer_admittances(peer)
    assert set(theirs) == set(ours)
    for identity, y in ours.items():
        np.testing.assert_allclose(theirs[identity], y, rtol=0, atol=1e-9 * np.abs(y).max(), err_msg=identity)


SWITCH_CLASSES = {"Breaker", "Disconnector", "LoadBreakSwitch", "Switch"}


def stated_from_its_low_side(text):
    """The two-substation case with its two-winding transformer stated from bus 3 to bus 2: each
    winding's ratio stays with its bus, the terminal data is unchanged."""
    lines = text.split("\n")
    at = next(i for i, line in enumerate(lines) if line.startswith("     2,     3,     0,'3 '"))
    lines[at] = lines[at].replace("     2,     3,     0,", "     3,     2,     0,", 1)
    first, second = lines[at + 2].split(","), lines[at + 3].split(",")
    first[0], second[0] = second[0], first[0]
    lines[at + 2], lines[at + 3] = ",".join(first), ",".join(second)
    return "\n".join(lines)


# The cases, and whether their substation data states terminals of transformers (the IEEE 14 case's
# covers two substations without a transformer).
@pytest.mark.parametrize("source, in_bays, edit", [("twoSubstations_rev35.raw", True, None),
                                                   ("twoSubstations_rev35.raw", True, stated_from_its_low_side),
                                                   ("IEEE_14_bus_nodeBreaker_rev35.raw", False, None)])
def test_psse_node_breaker_transformers_stand_on_the_nodes_of_their_bays(public_data, tmp_path, source, in_bays, edit):
    """The substation data of a PSS/E case places each transformer end on a node of its bay: our set
    puts the end's terminal there (terminal 1 at the from bus, whatever order the data names the
    buses in), so that the equipment profile alone (as pypowsybl reads it) forms the buses and the
    one connected network of the source, and so does our XIIDM."""
    import pypowsybl.network as pn
    from peer_matrices import assert_same_physical_network
    raw = public_data / "psse" / source
    if edit is not None:
        raw = tmp_path / source
        raw.write_text(edit((public_data / "psse" / source).read_text()))
    handle = K._parse_path(str(raw))
    files, _ = write(handle, tmp_path / "set")
    eq = eq_objects(files["EQ.xml"].read_bytes())
    transformers = {identity for identity, (cls, _) in eq.items() if cls == "PowerTransformer"}
    assert transformers
    # No end stands alone on a node: each shares it with a switch of its bay, or, in a level the
    # substation data gives no switches, with the bus's other equipment.
    terminals = [properties for cls, properties in eq.values() if cls == "Terminal"]
    sharing = {}
    for t in terminals:
        sharing.setdefault(t["Terminal.ConnectivityNode"], []).append(t["Terminal.ConductingEquipment"][2:])
    ends = [node for node, equipment in sharing.items() for e in equipment if e in transformers]
    assert ends and all(len(sharing[node]) > 1 for node in ends)
    switches = {identity for identity, (cls, _) in eq.items() if cls in SWITCH_CLASSES}
    assert any(set(sharing[node]) & switches for node in ends) == in_bays
    peer = pn.load(str(tmp_path / "set"))
    original = pn.load(str(raw))
    assert len(peer.get_buses()) == len(original.get_buses()) == len(network(handle)["buses"])
    assert peer.get_buses().connected_component.nunique() == original.get_buses().connected_component.nunique() == 1
    for table, sides in ((peer.get_2_windings_transformers(), 2), (peer.get_3_windings_transformers(), 3)):
        for side in range(1, sides + 1):
            assert table[f"bus{side}_id"].astype(bool).all()
    assert_same_physical_network(K._parse_path(str(tmp_path / "set")), peer)
    # The peer's transformer ends lie at the voltages it finds for them in the source.
    def end_voltages(net):
        nominal = net.get_voltage_levels()["nominal_v"]
        return sorted((nominal[t.voltage_level1_id], nominal[t.voltage_level2_id])
                      for _, t in net.get_2_windings_transformers().iterrows())
    assert end_voltages(peer) == end_voltages(original)
    handle._emit_path("xiidm", str(tmp_path / "ours.xiidm"))
    ours = pn.load(str(tmp_path / "ours.xiidm"))
    assert end_voltages(ours) == end_voltages(original)
    assert_same_physical_network(K._parse_path(str(tmp_path / "ours.xiidm")), ours)


@pytest.mark.parametrize("case", ["pglib_opf_case300_ieee.m", "pglib_opf_case118_ieee.m"])
def test_both_readers_give_our_set_the_sources_admittance_matrix(public_data, tmp_path, case):
    """MATPOWER branches between base voltages carry charging at both ends: written as transformers
    with the to-end charging as a shunt at the to end, the set has the source's buses and matrix in
    siemens in our reading and in pypowsybl's."""
    import pypowsybl.network as pn
    from peer_matrices import assert_same_physical_network, our_ybus
    handle = K._parse_path(str(public_data / "matpower" / case))
    source = network(handle)
    base_kv = {b["id"]: b["base_kv"] for b in source["buses"]}
    charged = [b for b in source["branches"]
               if (b["tap"] != 0 or b["shift"] != 0 or base_kv[b["from"]] != base_kv[b["to"]]) and b["b"] != 0]
    assert charged
    _, report = write(handle, tmp_path / "set")
    assert [d.message.split(" ")[0] for d in report["diagnostics"] if d.code == "EMIT.CGMES.ELEMENT_RELABELED"] == [
        str(len(charged))]
    back = K._parse_path(str(tmp_path / "set"))
    peer = pn.load(str(tmp_path / "set"))
    assert len(peer.get_buses()) == len(source["buses"])
    assert_same_physical_network(back, peer)
    source_ids, source_y = our_ybus(handle)
    back_ids, back_y = our_ybus(back)
    assert back_ids == source_ids
    np.testing.assert_allclose(back_y, source_y, rtol=0, atol=1e-9 * np.abs(source_y).max())


def test_three_winding_tap_changers_are_written_once_with_their_steps(test_data, tmp_path):
    """Ratio tap changers on windings 2 and 3 of a three-winding transformer: one RatioTapChanger
    per winding, at the source's step; pypowsybl loads the set with the ratios and tap positions of
    its own import of the source."""
    import pypowsybl as pp
    source = test_data / "xiidm" / "three_winding_tap_changers.xiidm"
    folder = tmp_path / "set"
    write(K._parse_path(str(source)), folder)
    eq = next(folder.glob("*EQ*.xml")).read_text()
    ends = re.findall(r"<cim:RatioTapChanger rdf:ID=.*?<cim:RatioTapChanger\.TransformerEnd rdf:resource=\"#_?([^\"]+)\"",
                      eq, re.S)
    assert len(ends) == 2 and len(set(ends)) == 2
    columns = ["rho1", "rho2", "rho3", "ratio_tap_position2", "ratio_tap_position3"]
    expected = pp.network.load(str(source)).get_3_windings_transformers(all_attributes=True)[columns].iloc[0]
    loaded = pp.network.load(str(folder)).get_3_windings_transformers(all_attributes=True)[columns].iloc[0]
    np.testing.assert_allclose(loaded.to_numpy(dtype=float), expected.to_numpy(dtype=float), rtol=1e-12)


COUPLED_UCTE = """##C 2007.05.01
##N
##ZFR
F_SU1_11 Node1        0 3 400.00 0.00000 0.00000 -100.00 0.00000 9999.00 -9999.0 9999.00 -9999.0
F_SU1_12 Node2        0 0        50.0000 10.0000 0.00000 0.00000
F_SU2_11 Node3        0 0        50.0000 10.0000 0.00000 0.00000
##L
F_SU1_12 F_SU1_11 1 2 0.0000 0.0000 0.000000   5000 Coupler
F_SU1_12 F_SU2_11 1 0 0.5500 1.6800 13.25000   5000 Line
F_SU1_11 F_SU2_11 1 0 0.5500 1.6800 13.25000   5000 Line2
"""


def test_a_coupler_of_a_bus_branch_source_stands_in_the_voltage_level_of_its_nodes(tmp_path):
    """A UCTE coupler written to CGMES: the Breaker has the voltage level of its two nodes as its
    container, and pypowsybl loads the switch and the source's buses, solving to the voltages it
    solves the UCTE file to."""
    import pypowsybl as pp
    import pypowsybl.loadflow as lf
    source = tmp_path / "coupler.uct"
    source.write_text(COUPLED_UCTE)
    folder = tmp_path / "set"
    write(K._parse_path(str(source)), folder)
    eq = next(folder.glob("*EQ*.xml")).read_text()
    (breaker,) = re.findall(r"<cim:Breaker rdf:ID=.*?</cim:Breaker>", eq, re.S)
    (container,) = re.findall(r'Equipment.EquipmentContainer rdf:resource="#([^"]+)"', breaker)
    terminals = re.findall(r"<cim:Terminal rdf:ID=[^>]*>\s*<cim:Terminal.ConductingEquipment rdf:resource=\"#"
                           + re.search(r'rdf:ID="([^"]+)"', breaker).group(1) + r"\".*?</cim:Terminal>", eq, re.S)
    nodes = [re.search(r'Terminal.ConnectivityNode rdf:resource="#([^"]+)"', t).group(1) for t in terminals]
    levels = {re.search(r'ConnectivityNodeContainer rdf:resource="#([^"]+)"',
                        re.search(rf'<cim:ConnectivityNode rdf:ID="{n}">.*?</cim:ConnectivityNode>', eq, re.S)
                        .group(0)).group(1) for n in nodes}
    assert len(nodes) == 2 and levels == {container}
    results = []
    for path in (source, folder):
        network = pp.network.load(str(path))
        assert lf.run_ac(network)[0].status == lf.ComponentStatus.CONVERGED
        buses, levels = network.get_buses(), network.get_voltage_levels()
        results.append((len(buses), len(network.get_switches()),
                        sorted(buses.v_mag / levels.loc[buses.voltage_level_id].nominal_v.to_numpy()),
                        np.ptp(buses.v_angle)))
    (buses, switches, v, spread), (buses_back, switches_back, v_back, spread_back) = results
    assert (buses_back, switches_back) == (buses, switches) == (2, 1)
    np.testing.assert_allclose(v_back, v, atol=1e-6)
    assert spread_back == pytest.approx(spread, abs=1e-5)


# ---- Set points the source leaves unstated ----

def peer_generators_and_solution(path):
    """pypowsybl's generators of a network (by name: target P, target V, voltage control) and its
    AC load flow: the status, the voltage magnitudes in per unit by bus name and the angle between
    the first and last bus by name, in radians."""
    import pypowsybl.loadflow as lf
    import pypowsybl.network as pn
    peer = pn.load(str(path))
    generators = {row["name"]: (row["target_p"], row["target_v"], row["voltage_regulator_on"])
                  for _, row in peer.get_generators().iterrows()}
    status = lf.run_ac(peer)[0].status
    buses = peer.get_buses().join(peer.get_voltage_levels()[["nominal_v", "name"]], on="voltage_level_id",
                                  rsuffix="_level").sort_values("name_level")
    magnitudes = list(buses["v_mag"] / buses["nominal_v"])
    angle = np.radians(buses["v_angle"].iloc[-1] - buses["v_angle"].iloc[0])
    return generators, status, magnitudes, angle


def test_generators_without_a_reactive_set_point_keep_their_set_points_in_the_peer(public_data, tmp_path):
    """Machines whose source states no target Q: the set writes the read's 0 Mvar with a finding,
    so that pypowsybl reads their target P and voltage control as the source states them, and
    solves to the source's voltages."""
    import pypowsybl.loadflow as lf
    source = public_data / "xiidm" / "openrao" / "TestCase2Nodes_withLF_withDifferentLimits.xiidm"
    _, report = write(K._parse_path(str(source)), tmp_path / "set")
    defaulted = [d.message for d in report["diagnostics"] if d.code == "EMIT.CGMES.VALUE_DEFAULTED"]
    assert [m for m in defaulted if "`RotatingMachine.q`" in m] == [
        "4 generator(s) (first `GENERATOR_FR_1`) state no `RotatingMachine.q`: it is written as the value the read "
        "gave it, since the steady-state hypothesis states an equipment's set points together and a reader takes "
        "none of them from a record that leaves one out"]
    generators, status, magnitudes, angle = peer_generators_and_solution(tmp_path / "set")
    expected_generators, expected_status, expected_magnitudes, expected_angle = peer_generators_and_solution(source)
    assert generators == expected_generators
    assert sorted(p for p, _, _ in generators.values()) == [0.0, 0.0, 1000.0, 1300.0]
    assert status == expected_status == lf.ComponentStatus.CONVERGED
    np.testing.assert_allclose(magnitudes, expected_magnitudes, atol=1e-6)
    assert angle == pytest.approx(expected_angle, abs=1e-6)


@pytest.mark.parametrize("field, prop", [("reactive_power", "EnergyConsumer.q"), ("active_power", "EnergyConsumer.p")])
def test_loads_missing_one_power_keep_the_other_in_the_peer(public_data, tmp_path, field, prop):
    """Loads whose source states one of their powers only (marked in the module document): the set
    states both, and pypowsybl reads each load's powers as our network holds them."""
    import pypowsybl.network as pn
    source = public_data / "xiidm" / "openrao" / "TestCase2Nodes_withLF_withDifferentLimits.xiidm"
    document = json.loads(K._parse_path(str(source))._serialize_memory()["artifacts"][0]["data"])
    document["sources"], document["source_map"] = [], []
    value = document["value"]["data"]
    value["detailed_connectivity"]["omitted_fields"] += [
        {"component": {"component_type": "load", "local_id": load["uid"]}, "field": field} for load in value["loads"]]
    module = K._deserialize_memory(json.dumps(document).encode())
    _, report = write(module, tmp_path / "set")
    defaulted = [d.message for d in report["diagnostics"] if d.code == "EMIT.CGMES.VALUE_DEFAULTED"]
    assert [m.split(": it is")[0] for m in defaulted if f"`{prop}`" in m] == [
        f"2 load(s) (first `LOAD_FR`) state no `{prop}`"]
    loads = pn.load(str(tmp_path / "set")).get_loads()
    assert sorted(zip(loads["p0"], loads["q0"])) == sorted((l["p"], l["q"]) for l in value["loads"])
    assert sorted(loads["p0"]) == [500.0, 1800.0]


# ---- A set read from one archive, written to a path ----

@pytest.mark.parametrize("archive", ["ieee14_cgmes_3_0.zip", "entsoe_smallgrid_nodebreaker_hvdc.zip"])
def test_an_archive_written_to_a_folder_path_reads_back_from_that_path(public_data, tmp_path, archive):
    """The archive a set was read from lands at a path that names an archive as that file, and at
    any other path inside a folder of that name; both read back as the set."""
    source = public_data / "cgmes" / archive
    module = K._parse_path(str(source))
    expected = network(module)
    for target, layout, written in [("out_cgmes", "directory", pathlib.Path("out_cgmes") / archive),
                                    ("nested/out_cgmes/", "directory", pathlib.Path("nested/out_cgmes") / archive),
                                    ("copy.ZIP", "file", pathlib.Path("copy.ZIP"))]:
        (tmp_path / "nested").mkdir(exist_ok=True)
        report = module._emit_path("cgmes", str(tmp_path / target))
        assert (report["layout"], report["fidelity"], report["diagnostics"]) == (layout, "exact_same_format", [])
        assert (tmp_path / written).read_bytes() == source.read_bytes()
        back = network(K._parse_path(str(tmp_path / target)))
        for records in ("buses", "branches", "generators", "loads", "shunts"):
            assert back[records] == expected[records], (target, records)
