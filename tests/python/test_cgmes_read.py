"""CGMES profile sets read end to end through `_parse_path`: buses of both modes, voltages, angle
reference, name, frequency and findings, on our fixtures and on the public pypowsybl exports."""

import json
import pathlib
import re
import shutil
import uuid
import xml.etree.ElementTree as ET
import zipfile

import numpy as np
import pytest

import kelvane._kelvane as native
from peer_branches import our_admittances, peer_admittances

K = native._KelModule
FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "data" / "cgmes" / "assembly" / "a"
PUBLIC = pathlib.Path(__file__).resolve().parents[1] / "data" / "public" / "cgmes"
RDF = "{http://www.w3.org/1999/02/22-rdf-syntax-ns#}"
IDENTITY_NAMESPACE = uuid.uuid5(uuid.NAMESPACE_URL, "https://kelvane.org/cgmes")
PUBLIC_SETS = ["ieee14_cgmes_2_4_15", "ieee14_cgmes_3_0", "ieee14_cgmes_3_0.zip", "four_substations_node_breaker_cgmes_3_0"]


def read(path):
    return K._parse_path(str(path))


def document(handle):
    return handle._serialize_memory()["artifacts"][0]["data"]


def payload(handle):
    return json.loads(document(handle))["value"]["data"]


def findings(handle):
    return [(d.code, d.message) for d in handle.diagnostics]


def calculated_uid(*nodes):
    return str(uuid.uuid5(IDENTITY_NAMESPACE, "calculated-bus:" + ",".join(sorted(nodes))))


def test_bus_branch_set():
    handle = read(FIXTURES / "bus_branch_2_4_15")
    net = payload(handle)
    assert (net["name"], net["base_frequency"], net["source_format"]) == ("Assembly bus-branch", 50.0, "cgmes")
    assert net["case_metadata"]["case_date"] == "2026-03-01T12:00:00Z"
    buses = net["buses"]
    assert [b["id"] for b in buses] == [1, 2, 3, 4, 5, 6]
    assert [b["uid"] for b in buses] == ["n1", "n2", "n3", "n4", "n5", "n6"]
    assert [b["name"] for b in buses] == ["North 400", "South 400", "South 110 A", "South 110 B", "Central 115", "Central 21"]
    assert [b["base_kv"] for b in buses] == [400, 400, 110, 110, 110, 20]
    # SvVoltage v over the node's base voltage; the fourth node states an angle only.
    np.testing.assert_allclose([b["vm"] for b in buses],
                               [412 / 400, 404 / 400, 108.9 / 110, 1.0, 113.85 / 110, 20.6 / 20])
    assert [b["va"] for b in buses] == [0.0, -2.5, -5.25, -5.5, -6.0, -7.0]
    # The island's angle reference is the second node; the machine's bus is PV.
    assert [b["kind"] for b in buses] == ["PV", "REF", "PQ", "PQ", "PQ", "PQ"]
    messages = findings(handle)
    assert not any("no BaseFrequency record" in m for _, m in messages)
    assert ("READ.CGMES.VALUE_APPROXIMATED",
            "2 distinct BaseVoltage identities [`bv110`, `bv110b`] all declare 110 kV; Kelvane uses one source neutral "
            "voltage value and fresh CGMES emits one deterministic BaseVoltage identity for that voltage") in messages
    subordinate = [m for code, m in messages if "subordinate" in m]
    assert [m.split(" [")[0] for m in subordinate] == [
        "1 RatioTapChangerTable identity", "3 RatioTapChangerTablePoint identities", "1 PhaseTapChangerTable identity",
        "3 PhaseTapChangerTablePoint identities", "1 ReactiveCapabilityCurve identity", "3 CurveData identities",
        "2 OperationalLimitType identities", "2 CurrentLimit identities"]
    # Nothing the bus stage reads is reported as unmapped.
    for prop in ("TopologicalNode.BaseVoltage", "SvVoltage.v", "SvVoltage.angle", "Terminal.TopologicalNode",
                 "BaseVoltage.nominalVoltage", "TopologicalIsland.AngleRefTopologicalNode", "BaseFrequency.frequency"):
        assert not any(f"`{prop}`" in m for _, m in messages), prop


def fixture_value(identity, name):
    """The text of property `name` of the object `identity` in the bus-branch fixture's documents."""
    for member in sorted((FIXTURES / "bus_branch_2_4_15").iterdir()):
        for element in ET.parse(member).getroot():
            if element.get(RDF + "ID", element.get(RDF + "about", "")).split("#")[-1].lstrip("_") != identity:
                continue
            for child in element:
                if child.tag.split("}")[-1] == name:
                    return child.text
    raise KeyError((identity, name))


def number(identity, name):
    return float(fixture_value(identity, name))


def test_bus_branch_equipment():
    net = payload(read(FIXTURES / "bus_branch_2_4_15"))
    # The line in per unit of its 400 kV from bus; current limits become MVA ratings as sqrt(3)·kV·I.
    (line,) = [b for b in net["branches"] if b["uid"] == "line"]
    z_base = 400.0 ** 2 / 100.0
    np.testing.assert_allclose([line["r"], line["x"], line["b"]],
                               [number("line", "ACLineSegment.r") / z_base, number("line", "ACLineSegment.x") / z_base,
                                number("line", "ACLineSegment.bch") * z_base], rtol=1e-12)
    np.testing.assert_allclose([line["rate_a"], line["rate_b"]],
                               [np.sqrt(3) * 400 * number("line_patl", "CurrentLimit.value") / 1000,
                                np.sqrt(3) * 400 * number("line_tatl", "CurrentLimit.value") / 1000], rtol=1e-12)
    assert line["rate_a"] == pytest.approx(692.82, abs=0.005)
    # Loads keep the profile's sign; a machine's injection is the negated terminal power.
    (load,) = [entry for entry in net["loads"] if entry["uid"] == "load"]
    assert (load["bus"], load["p"], load["q"]) == (4, number("load", "EnergyConsumer.p"),
                                                   number("load", "EnergyConsumer.q"))
    (gen,) = net["generators"]
    assert (gen["bus"], gen["pg"], gen["qg"]) == (1, -number("gen", "RotatingMachine.p"),
                                                  -number("gen", "RotatingMachine.q"))
    assert gen["voltage_regulation_on"] and gen["mbase"] == number("gen", "RotatingMachine.ratedS")
    # One transformer of each kind, a breaker between the two 110 kV buses, both shunts and the SVC.
    assert [b["uid"] for b in net["branches"]] == ["line", "tr"]
    assert [t["uid"] for t in net["transformers_3w"]] == ["tr3"]
    assert [w["bus"] for w in net["transformers_3w"][0]["windings"]] == [2, 5, 6]
    assert [(s["from"], s["to"], s["closed"]) for s in net["switches"]] == [(3, 4, True)]
    assert [s["uid"] for s in net["shunts"]] == ["lsc", "nsc"]
    assert [s["uid"] for s in net["static_var_compensators"]] == ["svc"]


def test_node_breaker_set_calculates_its_buses():
    handle = read(FIXTURES / "node_breaker_3_0")
    net = payload(handle)
    assert net["name"] == "Station node-breaker"
    buses = net["buses"]
    assert [(b["name"], b["base_kv"], b["kind"]) for b in buses] == [
        ("Busbar 225", 225, "PQ"), ("Line node", 225, "PQ"), ("Low bar node", 63, "PQ"), ("Feeder node", 63, "PQ")]
    assert [b["uid"] for b in buses] == [calculated_uid("cn_bar", "cn_mid"), calculated_uid("cn_line"),
                                         calculated_uid("cn_low"), calculated_uid("cn_feed")]
    assert ("READ.CGMES.TOPOLOGY_CALCULATED",
            "no TopologicalNode data: 4 calculated bus(es) joined 5 ConnectivityNode(s) through 1 closed switch(es); "
            "1 open switch(es) separate nodes; 1 closed switch(es) out of service (SvStatus or Equipment.inService "
            "false) separate nodes; bus identities are UUIDv5 values derived from the joined ConnectivityNode mRIDs, "
            "not source TopologicalNode mRIDs") in findings(handle)
    assert ("READ.CGMES.VALUE_DEFAULTED", "no BaseFrequency record; assuming 50 Hz") in findings(handle)
    assert net["base_frequency"] == 50.0


def test_calculated_uids_survive_renamed_and_reordered_documents(tmp_path):
    source = FIXTURES / "node_breaker_3_0"
    renamed = tmp_path / "renamed"
    renamed.mkdir()
    # Names that sort the other way round, in a folder and in an archive.
    for number, member in enumerate(sorted(source.iterdir(), reverse=True)):
        shutil.copy(member, renamed / f"{number}_{member.stem.lower()}_part.xml")
    archive = tmp_path / "station.zip"
    with zipfile.ZipFile(archive, "w") as out:
        for member in sorted(renamed.iterdir(), reverse=True):
            out.write(member, "nested/" + member.name)
    expected = [b["uid"] for b in payload(read(source))["buses"]]
    for path in (renamed, archive):
        assert [b["uid"] for b in payload(read(path))["buses"]] == expected


@pytest.mark.parametrize("name", ["bus_branch_2_4_15", "node_breaker_3_0"])
def test_two_reads_give_identical_documents(name):
    first, second = read(FIXTURES / name), read(FIXTURES / name)
    assert document(first) == document(second)
    assert findings(first) == findings(second)


# ---- Public pypowsybl exports ----

def profile_roots(path):
    """The parsed documents of a folder or archive, by profile suffix."""
    roots = {}
    if path.suffix == ".zip":
        with zipfile.ZipFile(path) as archive:
            for info in archive.infolist():
                roots[info.filename.rsplit("_", 1)[-1].split(".")[0]] = ET.fromstring(archive.read(info))
    else:
        for member in path.iterdir():
            roots[member.stem.rsplit("_", 1)[-1]] = ET.parse(member).getroot()
    return roots


def rdf_id(element):
    value = element.get(RDF + "ID") or element.get(RDF + "about")
    return value.split("#")[-1].lstrip("_")


def ref(child):
    return child.get(RDF + "resource").split("#")[-1].lstrip("_")


def expected_buses(path):
    """(name, base kV, vm, va) per TopologicalNode, computed from the XML itself."""
    roots = profile_roots(path)
    objects = {}
    for root in roots.values():
        for element in root:
            if element.get(RDF + "ID") or element.get(RDF + "about"):
                objects.setdefault(rdf_id(element), []).append(element)

    def prop(identity, local):
        for element in objects.get(identity, []):
            for child in element:
                if child.tag.endswith("." + local) or child.tag.split("}")[-1] == local:
                    return child
        return None

    nodes = [rdf_id(e) for e in roots["TP"] if e.tag.endswith("}TopologicalNode")]
    voltages = {}
    for element in roots["SV"]:
        if element.tag.endswith("}SvVoltage"):
            node = next(ref(c) for c in element if c.tag.endswith("SvVoltage.TopologicalNode"))
            values = {c.tag.split(".")[-1]: float(c.text) for c in element if c.tag.endswith((".v", ".angle"))}
            voltages[node] = values
    buses = []
    for node in nodes:
        name = prop(node, "IdentifiedObject.name")
        kv = float(prop(ref(prop(node, "TopologicalNode.BaseVoltage")), "BaseVoltage.nominalVoltage").text)
        observed = voltages.get(node, {})
        buses.append((name.text if name is not None else node, kv, observed.get("v", kv) / kv,
                      observed.get("angle", 0.0)))
    islands = [ref(c) for e in roots["SV"] if e.tag.endswith("}TopologicalIsland")
               for c in e if c.tag.endswith("AngleRefTopologicalNode")]
    return buses, nodes, islands


@pytest.mark.parametrize("name", PUBLIC_SETS)
def test_public_exports_give_their_topological_nodes(name):
    path = PUBLIC / name
    net = payload(read(path))
    buses, nodes, islands = expected_buses(path)
    assert [b["uid"] for b in net["buses"]] == nodes
    assert [b["name"] for b in net["buses"]] == [b[0] for b in buses]
    np.testing.assert_allclose([b["base_kv"] for b in net["buses"]], [b[1] for b in buses])
    np.testing.assert_allclose([b["vm"] for b in net["buses"]], [b[2] for b in buses], rtol=1e-12)
    np.testing.assert_allclose([b["va"] for b in net["buses"]], [b[3] for b in buses], atol=1e-12)
    references = [b["uid"] for b in net["buses"] if b["kind"] == "REF"]
    if islands:
        assert references == islands[:1]
    else:
        # Without an island the machines choose: one reference per synchronous component (DC links
        # join none), each at a bus that carries a generator.
        import pypowsybl.network as pn
        theirs = pn.load(str(path)).get_buses()
        generator_buses = {net["buses"][g["bus"] - 1]["uid"] for g in net["generators"]}
        assert len(references) == theirs.synchronous_component.nunique() and set(references) <= generator_buses
    assert net["base_frequency"] == 50.0


def test_public_export_folder_and_archive_agree():
    folder, archive = read(PUBLIC / "ieee14_cgmes_3_0"), read(PUBLIC / "ieee14_cgmes_3_0.zip")
    assert payload(folder)["buses"] == payload(archive)["buses"]


IEC_PROFILES = {
    "http://entsoe.eu/CIM/EquipmentCore/3/1": "http://iec.ch/TC57/61970-452/Equipment/3",
    "http://entsoe.eu/CIM/Topology/4/1": "http://iec.ch/TC57/61970-456/Topology/4",
    "http://entsoe.eu/CIM/SteadyStateHypothesis/1/1": "http://iec.ch/TC57/61970-456/SteadyStateHypothesis/1",
    "http://entsoe.eu/CIM/StateVariables/4/1": "http://iec.ch/TC57/61970-456/StateVariables/4",
}


def with_profiles(source, target, profiles):
    """A copy of the set whose headers name `profiles[uri]` in place of each profile URI."""
    target.mkdir()
    for member in source.iterdir():
        text = member.read_text()
        for old, new in profiles.items():
            text = text.replace(f">{old}<", f">{new}<")
        (target / member.name).write_text(text)
    return target


def test_iec_cim16_profile_uris_read_as_the_profiles_they_name(tmp_path):
    """CIM16 sets whose headers name the IEC 61970-452/456 profiles (one equipment profile holding
    what CGMES splits into core and operation) read as the CGMES 2.4.15 set they are; a set whose
    equipment document names a profile of no known kind is refused by what it lacks."""
    source = PUBLIC / "ieee14_cgmes_2_4_15"
    iec = read(with_profiles(source, tmp_path / "iec", IEC_PROFILES))
    original = read(source)
    assert payload(iec) == payload(original)
    assert findings(iec) == findings(original)
    unknown = {**IEC_PROFILES, "http://entsoe.eu/CIM/EquipmentCore/3/1": "http://example.org/Equipment/3"}
    with pytest.raises(Exception) as caught:
        read(with_profiles(source, tmp_path / "unknown", unknown))
    assert str(caught.value).endswith(
        "CGMES profile set is missing required EQ profile data: no document of the set is of an EQ profile; the "
        "profiles the documents state are [`http://example.org/Equipment/3`, "
        "`http://iec.ch/TC57/61970-456/SteadyStateHypothesis/1`, `http://iec.ch/TC57/61970-456/StateVariables/4`, "
        "`http://iec.ch/TC57/61970-456/Topology/4`]")


def test_ieee14_module_document_round_trip_and_unmapped_report():
    handle = read(PUBLIC / "ieee14_cgmes_2_4_15")
    text = document(handle)
    assert K._deserialize_memory(text)._serialize_memory()["artifacts"][0]["data"] == text
    unmapped = [m for code, m in findings(handle) if code == "READ.CGMES.FIELD_UNMAPPED" and "object(s) state" in m]
    assert unmapped
    for prop in ("TopologicalNode.BaseVoltage", "SvVoltage.v", "Terminal.TopologicalNode"):
        assert not any(f"`{prop}`" in m for m in unmapped), prop


@pytest.mark.parametrize("path", [PUBLIC / "ieee14_cgmes_2_4_15", FIXTURES / "bus_branch_2_4_15"], ids=lambda p: p.name)
def test_pypowsybl_sees_the_same_buses(path):
    import pypowsybl.network as pn
    theirs = pn.load(str(path)).get_bus_breaker_view_buses()
    ours = {b["uid"]: b for b in payload(read(path))["buses"]}
    # pypowsybl gives a node without an observed voltage the voltage of the node a closed switch
    # joins it to; ours keeps its default magnitude. Compare the observed ones.
    observed = {ref(c) for e in profile_roots(path)["SV"] if e.tag.endswith("}SvVoltage") for c in e
                if c.tag.endswith("SvVoltage.TopologicalNode") and any(x.tag.endswith(".v") for x in e)}
    for identity, row in theirs.iterrows():
        if identity.lstrip("_") not in observed:
            continue
        bus = ours[identity.lstrip("_")]
        assert bus["vm"] * bus["base_kv"] == pytest.approx(row["v_mag"], rel=1e-9)
        assert bus["va"] == pytest.approx(row["v_angle"], abs=1e-9)


def test_a_folder_of_two_archives_reads_as_one_set(tmp_path):
    """A base case and the documents it depends on, each in its own archive beside the other."""
    source = PUBLIC / "ieee14_cgmes_3_0"
    for archive, profiles in (("base.zip", ("EQ", "SSH")), ("boundary_and_state.zip", ("TP", "SV"))):
        with zipfile.ZipFile(tmp_path / archive, "w", zipfile.ZIP_DEFLATED) as out:
            for profile in profiles:
                out.write(source / f"ieee14_{profile}.xml", f"ieee14_{profile}.xml")
    assert payload(read(tmp_path))["buses"] == payload(read(source))["buses"]


def test_a_case_without_the_documents_it_depends_on_is_refused(tmp_path):
    """A node defined elsewhere (a boundary set left out) is a dangling reference, never patched."""
    for member in (FIXTURES / "bus_branch_2_4_15").iterdir():
        text = member.read_text()
        if member.name.endswith("_TP.xml"):
            start = text.index('<cim:TopologicalNode rdf:ID="_n4">')
            text = text[:start] + text[text.index("</cim:TopologicalNode>", start) + len("</cim:TopologicalNode>"):]
        (tmp_path / member.name).write_text(text)
    with pytest.raises(Exception) as caught:
        read(tmp_path)
    assert "Terminal `brk_t2` property Terminal.TopologicalNode references missing `n4`" in str(caught.value)


# ---- Sets the peer writes: what we read agrees with the peer's own network ----

pp = pytest.importorskip("pypowsybl")
PEER_EXAMPLES = {
    "eurostag": pp.network.create_eurostag_tutorial_example1_network,
    "micro_grid_be": pp.network.create_micro_grid_be_network,
    "ieee118": pp.network.create_ieee118,
    "ieee300": pp.network.create_ieee300,
}


@pytest.fixture(scope="module")
def peer_sets(tmp_path_factory):
    """Each example network and the folder of the CGMES set the peer writes from it."""
    folder = tmp_path_factory.mktemp("peer_cgmes")
    sets = {}
    for name, create in PEER_EXAMPLES.items():
        network = create()
        if name == "eurostag":
            # Solved by the peer, so that the set's SvVoltage and SvPowerFlow hold its solution.
            assert pp.loadflow.run_ac(network)[0].status == pp.loadflow.ComponentStatus.CONVERGED
        (folder / name).mkdir()
        network.save(str(folder / name / "set"), format="CGMES")
        add_missing_base_voltages(folder / name / "set_EQ.xml", network)
        sets[name] = (network, folder / name)
    return sets


def add_missing_base_voltages(path, network):
    """The peer's export of a network with boundary lines names a BaseVoltage it does not write (its
    boundary set would hold it); the EQ document gets it, with the nominal voltage of the levels
    that name it."""
    root = ET.parse(path).getroot()
    defined = {rdf_id(e) for e in root if e.tag.endswith("}BaseVoltage")}
    nominal = network.get_voltage_levels()["nominal_v"]
    missing = {}
    for e in root:
        if e.tag.endswith("}VoltageLevel"):
            base = next(ref(c) for c in e if c.tag.endswith("VoltageLevel.BaseVoltage"))
            if base not in defined:
                missing[base] = nominal[rdf_id(e)]
    text = path.read_text()
    added = "".join(f'<cim:BaseVoltage rdf:ID="_{b}"><cim:BaseVoltage.nominalVoltage>{kv}'
                    "</cim:BaseVoltage.nominalVoltage></cim:BaseVoltage>" for b, kv in missing.items())
    path.write_text(text.replace("</rdf:RDF>", added + "</rdf:RDF>"))


@pytest.mark.parametrize("name", ["eurostag", "micro_grid_be", "ieee118", "ieee300"])
def test_branches_agree_with_the_peer(peer_sets, name):
    """Lines between base voltages, transformers whose rated voltages differ from their buses' and
    tap changer table steps with impedance deviations: every branch admittance the peer holds."""
    network, folder = peer_sets[name]
    network = pp.network.load(str(folder))  # the peer's reading of the same files
    expected = peer_admittances(network)
    branches = {b["uid"]: b for b in payload(read(folder))["branches"]}
    assert set(expected) <= set(branches)
    for identity, peer in expected.items():
        np.testing.assert_allclose(our_admittances(branches[identity]), peer, rtol=0,
                                   atol=1e-6 * np.abs(peer).max(), err_msg=identity)


def test_transformer_flow_agrees_with_the_solved_state(peer_sets):
    """The flow the set's own SvPowerFlow states (the peer's AC solution) on the eurostag load
    transformer, from the SvVoltage state and the branch read: the transformer whose second rated
    voltage is not its bus's base."""
    _, folder = peer_sets["eurostag"]
    net = payload(read(folder))
    roots = profile_roots(folder)
    terminals = {rdf_id(e): ref(next(c for c in e if c.tag.endswith("Terminal.ConductingEquipment")))
                 for e in roots["EQ"] if e.tag.endswith("}Terminal")}
    number = {rdf_id(e): int(next(c for c in e if c.tag.endswith("sequenceNumber")).text)
              for e in roots["EQ"] if e.tag.endswith("}Terminal")}
    flows = {}
    for e in roots["SV"]:
        if e.tag.endswith("}SvPowerFlow"):
            terminal = ref(next(c for c in e if c.tag.endswith("SvPowerFlow.Terminal")))
            values = {c.tag.split(".")[-1]: float(c.text) for c in e if c.tag.endswith((".p", ".q"))}
            flows[(terminals[terminal], number[terminal])] = complex(values["p"], values["q"])
    buses = net["buses"]
    for branch in net["branches"]:
        if branch["uid"] != "NHV2_NLOAD":
            continue
        v = [buses[branch[end] - 1]["vm"] * np.exp(1j * np.radians(buses[branch[end] - 1]["va"]))
             for end in ("from", "to")]
        y = our_admittances(branch)
        s1 = v[0] * np.conj(y[0] * v[0] + y[1] * v[1]) * 100
        assert s1 == pytest.approx(flows[("NHV2_NLOAD", 1)], abs=0.05)
        break
    else:
        pytest.fail("no NHV2_NLOAD branch")


def test_energy_sources_read_as_loads(peer_sets):
    """The peer writes negative loads as EnergySource: each is a load of the stated power."""
    network, folder = peer_sets["ieee300"]
    handle = read(folder)
    loads = {load["uid"]: load for load in payload(handle)["loads"]}
    peer = network.get_loads()
    assert set(peer.index) <= set(loads)
    np.testing.assert_allclose([loads[i]["p"] for i in peer.index], peer["p0"], rtol=1e-12)
    np.testing.assert_allclose([loads[i]["q"] for i in peer.index], peer["q0"], rtol=1e-12)
    sources = int((peer["p0"] < 0).sum())
    notes = [m for _, m in findings(handle) if "EnergySource object(s) mapped to loads" in m]
    assert len(notes) == 1 and notes[0].startswith(f"{sources} EnergySource")
    assert not any("EnergySource" in m and "no representation" in m for _, m in findings(handle))


def edited_copy(folder, tmp_path, edits):
    """A copy of the set with (profile, old, new) text replacements made, each exactly once."""
    target = tmp_path / "edited"
    target.mkdir()
    for member in folder.iterdir():
        text = member.read_text()
        for profile, old, new in edits:
            if member.stem.endswith("_" + profile):
                assert text.count(old) >= 1, (profile, old)
                text = text.replace(old, new, 1)
        (target / member.name).write_text(text)
    return target


def test_asynchronous_machine_reads_as_a_load(peer_sets, tmp_path):
    network, folder = peer_sets["eurostag"]
    edited = edited_copy(folder, tmp_path, [
        ("EQ", '<cim:EnergyConsumer rdf:ID="_LOAD">', '<cim:AsynchronousMachine rdf:ID="_LOAD">'),
        ("EQ", "</cim:EnergyConsumer>", "</cim:AsynchronousMachine>"),
        ("SSH", '<cim:EnergyConsumer rdf:about="#_LOAD">', '<cim:AsynchronousMachine rdf:about="#_LOAD">'),
        ("SSH", "<cim:EnergyConsumer.p>", "<cim:RotatingMachine.p>"),
        ("SSH", "</cim:EnergyConsumer.p>", "</cim:RotatingMachine.p>"),
        ("SSH", "<cim:EnergyConsumer.q>", "<cim:RotatingMachine.q>"),
        ("SSH", "</cim:EnergyConsumer.q>", "</cim:RotatingMachine.q>"),
        ("SSH", "</cim:EnergyConsumer>", "</cim:AsynchronousMachine>"),
    ])
    handle = read(edited)
    load = next(load for load in payload(handle)["loads"] if load["uid"] == "LOAD")
    peer = network.get_loads().loc["LOAD"]
    assert (load["p"], load["q"]) == (peer["p0"], peer["q0"])
    assert any(m.startswith("1 AsynchronousMachine object(s) mapped to loads") for _, m in findings(handle))


def test_zero_solved_voltage_is_no_voltage(peer_sets, tmp_path):
    _, folder = peer_sets["eurostag"]
    sv = next(folder.glob("*_SV.xml")).read_text()
    start = sv.index("<cim:SvVoltage.v>")
    value = sv[start:sv.index("</cim:SvVoltage.v>", start) + len("</cim:SvVoltage.v>")]
    handle = read(edited_copy(folder, tmp_path, [("SV", value, "<cim:SvVoltage.v>0</cim:SvVoltage.v>")]))
    original = payload(read(folder))["buses"]
    buses = payload(handle)["buses"]
    changed = [i for i, (a, b) in enumerate(zip(original, buses)) if a != b]
    assert len(changed) == 1 and (buses[changed[0]]["vm"], buses[changed[0]]["va"]) == (1.0, 0.0)
    assert sum("SvVoltage record(s) state 0 kV" in m for _, m in findings(handle)) == 1


@pytest.mark.parametrize(("written", "finding"), [
    ("#_{}", False),
    ("urn:uuid:{}", False),
    ("http://other.example/model#_{}", True),
    ("file:///etc/passwd#_{}", True),
])
def test_reference_forms(peer_sets, tmp_path, written, finding):
    """A reference names an object of the set as `#id` or `urn:uuid:id`; one into another model's
    namespace resolves the same way (nothing is fetched) and is reported once per document."""
    _, folder = peer_sets["eurostag"]
    original = '<cim:Terminal.ConductingEquipment rdf:resource="#_LOAD"/>'
    handle = read(edited_copy(folder, tmp_path, [
        ("EQ", original, original.replace("#_LOAD", written.format("LOAD")))]))
    assert payload(handle) == payload(read(folder))
    notes = [m for _, m in findings(handle) if "reference(s) into another model's namespace" in m]
    assert notes == ([f"`set_EQ.xml` has 1 rdf:resource reference(s) into another model's namespace (first "
                      f"`{written.format('LOAD')}`); each was resolved to the object of this set with the identity "
                      "after its last '#', and nothing outside the set was read"] if finding else [])


# ---- Small sets whose records the network check must accept ----

HEADER = ('<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns:cim="http://iec.ch/TC57/CIM100#" '
          'xmlns:md="http://iec.ch/TC57/61970-552/ModelDescription/1#"><md:FullModel rdf:about="urn:uuid:m">'
          '<md:Model.profile>http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0</md:Model.profile>'
          '<md:Model.profile>http://iec.ch/TC57/ns/CIM/Topology-EU/3.0</md:Model.profile></md:FullModel>'
          '<cim:BaseVoltage rdf:ID="_bv"><cim:BaseVoltage.nominalVoltage>110</cim:BaseVoltage.nominalVoltage>'
          '</cim:BaseVoltage>'
          + ''.join(f'<cim:VoltageLevel rdf:ID="_{v}"><cim:VoltageLevel.BaseVoltage rdf:resource="#_bv"/>'
                    '</cim:VoltageLevel>' for v in ("v1", "v2")))


def obj(cls, identity, *props):
    return f'<cim:{cls} rdf:ID="_{identity}">' + "".join(props) + f"</cim:{cls}>"


def res(name, target):
    return f'<cim:{name} rdf:resource="#_{target}"/>'


def lit(name, value):
    return f"<cim:{name}>{value}</cim:{name}>"


def terminal(identity, equipment, number, node_kind, node):
    return obj("Terminal", identity, res("Terminal.ConductingEquipment", equipment),
               lit("ACDCTerminal.sequenceNumber", number), res(f"Terminal.{node_kind}", node))


def node(identity, container=None, kind="ConnectivityNode"):
    props = [res(f"{kind}.ConnectivityNodeContainer", container)] if container else []
    if kind == "TopologicalNode":
        props.append(res("TopologicalNode.BaseVoltage", "bv"))
    return obj(kind, identity, *props)


DETAIL_SETS = {
    # A closed breaker joins nodes of two voltage levels: one bus, placed in the first level.
    "switch_between_levels": (
        node("a", "v1") + node("b", "v2") + obj("Breaker", "br")
        + terminal("t1", "br", 1, "ConnectivityNode", "a") + terminal("t2", "br", 2, "ConnectivityNode", "b"),
        ("READ.CGMES.VALUE_APPROXIMATED", "")),
    # A TopologicalNode whose own container is one level while its node lies in the other.
    "node_in_another_level": (
        obj("TopologicalNode", "tn", res("TopologicalNode.ConnectivityNodeContainer", "v1"),
            res("TopologicalNode.BaseVoltage", "bv"))
        + obj("ConnectivityNode", "c", res("ConnectivityNode.ConnectivityNodeContainer", "v2"),
              res("ConnectivityNode.TopologicalNode", "tn"))
        + obj("EnergyConsumer", "ld") + terminal("tl", "ld", 1, "TopologicalNode", "tn"),
        ("READ.CGMES.VALUE_APPROXIMATED", "")),
    # A Junction whose only terminal lies on a node of no container.
    "junction_without_terminal": (
        node("tn", "v1", "TopologicalNode") + node("free", None, "TopologicalNode")
        + obj("EnergyConsumer", "ld") + terminal("tl", "ld", 1, "TopologicalNode", "tn")
        + obj("Junction", "jn") + terminal("tj", "jn", 1, "TopologicalNode", "free"),
        ("READ.CGMES.RECORD_UNMAPPED", "1 Junction record(s) have no terminal in the detailed connectivity")),
    # A machine regulating a terminal that has no record (its node has no container).
    "machine_regulating_unrecorded_terminal": (
        node("free", None, "TopologicalNode")
        + obj("SynchronousMachine", "g1", res("RegulatingCondEq.RegulatingControl", "rc"))
        + terminal("tg", "g1", 1, "TopologicalNode", "free")
        + obj("RegulatingControl", "rc", res("RegulatingControl.Terminal", "tg"),
              '<cim:RegulatingControl.mode rdf:resource="http://iec.ch/TC57/CIM100#RegulatingControlModeKind.voltage"/>'),
        ("READ.CGMES.RECORD_UNMAPPED", "1 generator regulating reference(s) name a terminal without a terminal record")),
    # A tap changer whose control names a terminal that has no record.
    "tap_changer_regulating_unrecorded_terminal": (
        node("n1", None, "TopologicalNode") + node("n2", None, "TopologicalNode")
        + obj("PowerTransformer", "t")
        + terminal("tt1", "t", 1, "TopologicalNode", "n1") + terminal("tt2", "t", 2, "TopologicalNode", "n2")
        + obj("PowerTransformerEnd", "e1", res("PowerTransformerEnd.PowerTransformer", "t"),
              res("TransformerEnd.Terminal", "tt1"), lit("TransformerEnd.endNumber", 1),
              lit("PowerTransformerEnd.ratedU", 110), lit("PowerTransformerEnd.x", 10))
        + obj("PowerTransformerEnd", "e2", res("PowerTransformerEnd.PowerTransformer", "t"),
              res("TransformerEnd.Terminal", "tt2"), lit("TransformerEnd.endNumber", 2),
              lit("PowerTransformerEnd.ratedU", 110))
        + obj("RatioTapChanger", "rtc", res("RatioTapChanger.TransformerEnd", "e1"),
              res("TapChanger.TapChangerControl", "tcc"), lit("TapChanger.lowStep", 1), lit("TapChanger.highStep", 3))
        + obj("TapChangerControl", "tcc", res("RegulatingControl.Terminal", "tt1")),
        ("READ.CGMES.RECORD_UNMAPPED", "1 transformer regulating reference(s) name a terminal without a terminal record")),
}


@pytest.mark.parametrize("case", sorted(DETAIL_SETS))
def test_sets_the_parts_read_pass_the_network_check(tmp_path, case):
    body, (code, start) = DETAIL_SETS[case]
    (tmp_path / "x_EQ.xml").write_text(HEADER + body + "</rdf:RDF>")
    handle = read(tmp_path)
    assert payload(handle)["buses"]
    assert any(c == code and m.startswith(start) for c, m in findings(handle)), findings(handle)
    # The stored network reads back: its detail passes the check on the way in too.
    assert K._deserialize_memory(document(handle))._serialize_memory()["artifacts"][0]["data"] == document(handle)


def test_cgmes_2_4_15_ground_without_rated_voltage_reads(tmp_path):
    """The peer's 2.4.15 export states no rated voltage for its DC grounds, which no AC quantity
    needs: the set reads, each ground is kept without one and noted."""
    network = pp.network.create_four_substations_node_breaker_network()
    network.save(str(tmp_path / "set"), format="CGMES", parameters={"iidm.export.cgmes.cim-version": "16"})
    handle = read(tmp_path)
    net = payload(handle)
    grounds = net["detailed_connectivity"]["dc_grounds"]
    assert len(grounds) == 4 and all(g.get("rated_dc_voltage_kv") is None for g in grounds)
    notes = [m for _, m in findings(handle) if m.endswith("; the DCGround is kept without a rated DC voltage")]
    assert len(notes) == 4
    assert len(net["generators"]) == len(network.get_generators())


@pytest.mark.parametrize("version", ["16", "100"])
def test_dc_nodes_take_the_rated_voltage_of_their_equipment(tmp_path, version):
    """CGMES states no DC node voltage: each node of the peer's two HVDC links takes the rated DC
    voltage of the line segment or converters at it, which is the nominal voltage the peer states
    for the link, and one finding says so."""
    network = pp.network.create_four_substations_node_breaker_network()
    network.save(str(tmp_path / "set"), format="CGMES", parameters={"iidm.export.cgmes.cim-version": version})
    handle = read(tmp_path)
    nodes = payload(handle)["detailed_connectivity"]["dc_nodes"]
    expected = set(network.get_hvdc_lines()["nominal_v"])
    assert len(nodes) == 8 and {node["nominal_voltage_kv"] for node in nodes} == expected == {400.0}
    notes = [m for c, m in findings(handle) if c == "READ.CGMES.VALUE_APPROXIMATED" and "DCNode(s)" in m]
    assert len(notes) == 1 and notes[0].startswith("8 DCNode(s) have no nominal voltage")


def sv_branch_flows(folder):
    """(equipment, terminal sequence number) -> p + jq in MW and Mvar, from the set's SvPowerFlow."""
    terminals = {}
    for element in ET.parse(next(folder.glob("*_EQ.xml"))).getroot():
        if element.tag.endswith("}Terminal"):
            equipment = element.find("{*}Terminal.ConductingEquipment").get(RDF + "resource")[2:]
            number = int(element.find("{*}ACDCTerminal.sequenceNumber").text)
            terminals[element.get(RDF + "ID")[1:]] = (equipment, number)
    flows = {}
    for element in ET.parse(next(folder.glob("*_SV.xml"))).getroot():
        if element.tag.endswith("}SvPowerFlow"):
            terminal = element.find("{*}SvPowerFlow.Terminal").get(RDF + "resource")[2:]
            flows[terminals[terminal]] = complex(float(element.find("{*}SvPowerFlow.p").text),
                                                 float(element.find("{*}SvPowerFlow.q").text))
    return flows


def test_tap_changers_on_the_second_end_give_the_solved_flows(test_data):
    """Transformers whose ratio and phase tap changers sit on end 2 while end 1 states the
    impedance, their current steps deviating it: the flows of our model at the set's solved voltages
    are the set's SvPowerFlow (solved by pypowsybl's AC load flow on this set), at both ends."""
    folder = test_data / "cgmes" / "tap_ends"
    data = payload(read(folder))
    buses = {b["id"]: b["vm"] * np.exp(1j * np.radians(b["va"])) for b in data["buses"]}
    solved = sv_branch_flows(folder)
    assert {equipment for equipment, _ in solved} == {"RATIO", "PHASE", "L1"}
    for branch in data["branches"]:
        y = our_admittances(branch).reshape(2, 2)
        v = np.array([buses[branch["from"]], buses[branch["to"]]])
        flows = v * np.conj(y @ v) * data["base_mva"]
        for side in (0, 1):
            assert flows[side] == pytest.approx(solved[(branch["uid"], side + 1)], abs=1e-6), (branch["uid"], side)


def calculation_axis(net):
    """The matrix bus axis of a network and, per axis position, the equipment standing there (load
    and generator uids, branch uids with their side), the buses closed switches merged followed."""
    index = net.matrix_index_map()
    into = dict(index["merged_buses"])
    position = {bus: i for i, bus in enumerate(index["bus_ids"])}
    at = lambda bus: position[into.get(bus, bus)]
    equipment = [set() for _ in index["bus_ids"]]
    for load in net.loads:
        equipment[at(load["bus"])].add(("load", load["uid"]))
    for generator in net.generators:
        equipment[at(generator["bus"])].add(("generator", generator["uid"]))
    for branch in net.branches:
        equipment[at(branch["from_id"])].add(("branch", branch["uid"], 1))
        equipment[at(branch["to_id"])].add(("branch", branch["uid"], 2))
    return index, [frozenset(e) for e in equipment]


def dense_ybus(net):
    (g, rows, cols, shape), (b, b_rows, b_cols, _) = net.ybus_parts()
    y = np.zeros(shape, dtype=complex)
    np.add.at(y, (rows, cols), g)
    np.add.at(y, (b_rows, b_cols), 1j * np.array(b))
    return y


def test_closed_switches_of_a_node_breaker_export_join_their_nodes(tmp_path):
    """pypowsybl's node-breaker CGMES export of its four-substation network holds one topological
    node per node group, joined by closed switches: in the calculations each group of nodes the
    closed switches join is one bus, so the connectivity and the admittance matrix are those of
    our read of the same network from XIIDM and the peer's bus count."""
    import kelvane
    import pypowsybl.network as pn
    peer = pn.create_four_substations_node_breaker_network()
    (tmp_path / "set").mkdir()
    peer.save(str(tmp_path / "set" / "four"), format="CGMES")
    peer.save(str(tmp_path / "four"), format="XIIDM")
    ours = kelvane.parse(str(tmp_path / "set")).network
    reference = kelvane.parse(str(tmp_path / "four.xiidm")).network
    closed = [s for s in ours.switches if s["closed"]]
    assert ours.n_buses > len(peer.get_buses()) and closed
    index, equipment = calculation_axis(ours)
    reference_index, reference_equipment = calculation_axis(reference)
    assert len(index["bus_ids"]) == len(reference_index["bus_ids"]) == len(peer.get_buses())
    # Each merged bus merges into a bus of the axis, and the ends of every closed switch end up at one bus.
    into = dict(index["merged_buses"])
    assert set(into.values()) <= set(index["bus_ids"])
    assert len(into) + len(index["bus_ids"]) == ours.n_buses
    assert all(into.get(s["from_id"], s["from_id"]) == into.get(s["to_id"], s["to_id"]) for s in closed)
    assert ours.n_islands == reference.n_islands
    assert ours.calc_connectivity_report()["n_components"] == reference.calc_connectivity_report()["n_components"]
    # The same equipment at the same buses, and the same admittances between them.
    order = [equipment.index(e) for e in reference_equipment]
    assert sorted(order) == list(range(len(order)))
    np.testing.assert_allclose(dense_ybus(ours)[np.ix_(order, order)], dense_ybus(reference), rtol=1e-9, atol=1e-9)


@pytest.mark.parametrize("end", [1, 2])
def test_linear_phase_shifter_reactance_follows_its_angle(test_data, tmp_path, end):
    """A linear phase tap changer whose xMin and xMax differ, on the end that states the impedance or
    on the other: the step's reactance is xMin + (xMax - xMin)·(sin(α/2)/sin(αmax/2))², on the tap
    changer end's rated voltage, and the transformer reads as pypowsybl reads it."""
    import pypowsybl.network as pn
    K._parse_path(str(test_data / "cgmes" / "write" / "levels_and_shifter.m"))._emit_path("cgmes", str(tmp_path / "set"))
    path = next((tmp_path / "set").glob("*_EQ.xml"))
    text = path.read_text()
    x_min = float(re.search(r"<cim:PhaseTapChangerLinear.xMin>([^<]+)<", text).group(1))
    text = re.sub(r"(<cim:PhaseTapChangerLinear.xMax>)[^<]+(<)", rf"\g<1>{2 * x_min!r}\g<2>", text)
    ends = dict(re.findall(r'<cim:PowerTransformerEnd rdf:ID="_([^"]+)">\s*<cim:IdentifiedObject.name>transformer1-end(\d)<',
                           text))
    by_number = {int(number): identity for identity, number in ends.items()}
    text = re.sub(r'(<cim:PhaseTapChanger.TransformerEnd rdf:resource="#_)[^"]+(")', rf"\g<1>{by_number[end]}\g<2>", text)
    path.write_text(text)
    branch = {b["uid"]: b for b in payload(read(tmp_path / "set"))["branches"]}["1-2"]
    # Step 1 of 0..2 at 0.445071 degrees a step; the impedance, 11.4694 ohm at end 1's 342.98 kV.
    rated = {1: 380 * 0.902577, 2: 380.0}
    ratio = np.sin(np.radians(0.445071) / 2) / np.sin(np.radians(2 * 0.445071) / 2)
    step_x = x_min + (2 * x_min - x_min) * ratio ** 2  # ohm on the tap changer end's voltage
    nominal_x = x_min * (rated[end] / rated[1]) ** 2 if end == 2 else x_min
    assert branch["x"] == pytest.approx(0.00975 * step_x / nominal_x, rel=1e-12)
    peer = peer_admittances(pn.load(str(tmp_path / "set")))["1-2"]
    np.testing.assert_allclose(our_admittances(branch), peer, rtol=1e-9)


# ---- A topological node across voltage levels of one substation; boundary nodes nothing uses ----

CROSSING = pathlib.Path(__file__).resolve().parents[1] / "data" / "cgmes" / "crossing_levels"


def our_ybus_without_open_ends(handle):
    """Our admittance matrix with each bus a branch end that a disconnected terminal opens sits on
    (whose uid is that terminal's) eliminated: the peer's bus view holds none."""
    from peer_matrices import _kron, our_ybus
    our_ids, our_y = our_ybus(handle)
    net = payload(handle)
    detail = net.get("detailed_connectivity") or {}
    terminals = {t["component"]["local_id"] for t in detail.get("terminals", [])
                 if "component" in t and not t["connected"]}
    aside = {b["id"] for b in net["buses"] if b["uid"] in terminals}
    keep = [i for i, bus in enumerate(our_ids) if bus not in aside]
    return [our_ids[i] for i in keep], _kron(our_y, keep)


def test_a_topological_node_across_levels_of_one_substation_reads_as_the_peer():
    """TopologicalNode `tn_x` names level `vl_a` while a line, a load and a breaker end stand on its
    node `cn_b1` in `vl_b` of the same substation: the set reads, the bus stays in `vl_a`, and the
    node with the terminals and the switch at it are placed there, the equipment joined to the bus
    (its metadata keeps its own container `vl_b`), with one finding saying so; as the peer, which
    merges the two levels. The admittance matrix is pypowsybl's bus for bus (the peer's view leaves
    out the unit node that no in-service branch reaches, which carries no admittance in ours).
    Boundary node `xu`, which nothing uses, is no bus."""
    from peer_matrices import bus_correspondence, peer_ybus
    handle = read(CROSSING)
    net = payload(handle)
    # The transformer's disconnected terminal `tr_t2` leaves that end on a bus of its own.
    assert [b["uid"] for b in net["buses"]] == ["xb", "tn_y", "tn_x", "tn_w", "tr_t2"]
    detail = net["detailed_connectivity"]
    levels = {b["component"]["local_id"]: b["voltage_level"]["local_id"] for b in detail["bus_breaker_buses"]}
    assert levels == {"xb": "tie", "tn_y": "vl_a", "tn_x": "vl_a", "tn_w": "vl_c"}
    nodes = {n["component"]["local_id"]: (n["voltage_level"]["local_id"], n.get("calculated_bus"))
             for n in detail["connectivity_nodes"]}
    assert nodes["cn_b1"] == nodes["cn_a2"] == ("vl_a", 3)
    bus_x = next(b for b in detail["calculated_buses"] if b["calculated_bus"] == 3)
    assert [n["local_id"] for n in bus_x["nodes"]] == ["cn_a2", "cn_b1"]
    at_b1 = {(t["equipment"]["local_id"], t["terminal"]): (t["voltage_level"]["local_id"], t["bus"]["local_id"])
             for t in detail["terminals"] if t["node"]["local_id"] == "cn_b1"}
    assert at_b1 == {("line", 1): ("vl_a", "tn_x"), ("load", 1): ("vl_a", "tn_x"), ("brk", 2): ("vl_a", "tn_x")}
    assert [s["voltage_level"]["local_id"] for s in detail["switches"]] == ["vl_a"]
    containers = {m["component"]["local_id"]: m.get("equipment_container", {}).get("local_id")
                  for m in detail["component_metadata"]}
    assert containers["load"] == containers["brk"] == "vl_b"
    notes = findings(handle)
    assert [m for c, m in notes if c == "READ.CGMES.VALUE_APPROXIMATED" and "another voltage level" in m] == [
        "1 ConnectivityNode(s) lie on the bus of a TopologicalNode placed in another voltage level of their "
        "substation (first `cn_b1` of `vl_b` on `tn_x` of `vl_a`); they and the terminals and switches at them are "
        "placed in the bus's level, where their equipment is joined to it"]
    assert [m for c, m in notes if c == "READ.CGMES.RECORD_UNMAPPED" and "no terminal uses" in m] == [
        "1 boundary TopologicalNode(s) that no terminal uses (first `xu`) are no buses of the network and were "
        "left out"]
    # The stored network reads back: its detail passes the network check on the way in too.
    assert K._deserialize_memory(document(handle))._serialize_memory()["artifacts"][0]["data"] == document(handle)

    peer = pp.network.load(str(CROSSING))
    peer_ids, peer_y = peer_ybus(peer)
    our_ids, our_y = our_ybus_without_open_ends(handle)
    pairs = bus_correspondence(handle, peer)
    assert sorted(pairs.values()) == sorted(peer_ids)
    keep = [i for i, bus in enumerate(our_ids) if bus in pairs]
    assert [our_ids[i] for i in range(len(our_ids)) if i not in keep] == [4]
    assert not np.abs(our_y[3]).any() and not np.abs(our_y[:, 3]).any()
    order = [peer_ids.index(pairs[our_ids[i]]) for i in keep]
    theirs = peer_y[np.ix_(order, order)]
    np.testing.assert_allclose(our_y[np.ix_(keep, keep)], theirs, rtol=0, atol=1e-9 * np.abs(theirs).max())


def reference_ptdf(net):
    """The DC PTDF computed here from the branch records: series susceptances, REF buses and the buses
    no in-service branch reaches held at angle zero."""
    index = net._matrix_index_map()
    position = {bus: i for i, bus in enumerate(index["bus_ids"])}
    rows = [b for b in net.branches if b["in_service"] and b["from_id"] != b["to_id"]]
    a = np.zeros((len(rows), len(position)))
    for k, b in enumerate(rows):
        a[k, position[b["from_id"]]], a[k, position[b["to_id"]]] = 1, -1
    b = np.diag([r["x"] / (r["r"] ** 2 + r["x"] ** 2) for r in rows])
    grounded = {position[bus["id"]] for bus in net.buses if bus["kind"] == "REF"}
    grounded |= {i for i in range(len(position)) if not a[:, i].any()}
    free = [i for i in range(len(position)) if i not in grounded]
    x = np.zeros((len(position), len(position)))
    laplacian = a.T @ b @ a
    x[np.ix_(free, free)] = np.linalg.inv(laplacian[np.ix_(free, free)])
    return b @ a @ x


def test_ptdf_holds_a_bus_no_branch_reaches_at_zero():
    """The unit node behind its open transformer is no island that needs a reference: the PTDF runs,
    its column empty, and equals the one computed here; one finding names the bus."""
    handle = read(CROSSING)
    net = handle.as_balanced_network()
    assert net.n_islands == 2
    values, rows, cols, shape = net.ptdf()
    ptdf = np.zeros(shape)
    ptdf[rows, cols] = values
    np.testing.assert_allclose(ptdf, reference_ptdf(net), rtol=0, atol=1e-12)
    assert not ptdf[:, 3].any()
    # The line, the series compensator and the transformer, in service to its open end's bus.
    assert net.lodf()[3] == (3, 3)
    assert [m for c, m in findings(handle) if "no in-service branch" in m] == [
        "1 bus(es) have no in-service branch: `Unit node` (bus 4); no branch flow depends on them, so the DC "
        "sensitivities hold them at angle zero without a reference bus of their own, their PTDF columns empty"]


def test_the_cgmes_3_microgrid_with_its_boundary_gives_its_used_buses_and_ptdf():
    """The ENTSO-E MicroGrid (BE and NL assembled, CGMES 3.0) read with its boundary set: the
    boundary node that no terminal reaches is left out, so the buses are the TopologicalNodes some
    terminal reaches (counted here from the files), one island, and the PTDF and LODF run. Every
    PTDF column of a bus other than the reference balances at its bus: the flows leaving it sum to
    the unit injected."""
    folder = PUBLIC / "entsoe_microgrid_cgmes_3_0"
    used, nodes = set(), {}
    for path in folder.glob("*.xml"):
        for element in ET.parse(path).getroot():
            if element.tag.endswith("}TopologicalNode") and element.get(RDF + "ID"):
                nodes[element.get(RDF + "ID")[1:]] = set()
        for element in ET.parse(path).getroot():
            identity = (element.get(RDF + "ID") or element.get(RDF + "about", "#")[1:])[1:]
            for child in element:
                if child.tag.endswith("}Terminal.TopologicalNode"):
                    used.add(ref(child))
                if child.tag.endswith("}ConnectivityNode.TopologicalNode"):
                    nodes.setdefault(ref(child), set()).add(identity)
    terminal_nodes = set()
    for path in folder.glob("*.xml"):
        for element in ET.parse(path).getroot():
            for child in element:
                if child.tag.endswith("}Terminal.ConnectivityNode"):
                    terminal_nodes.add(ref(child))
    used |= {tn for tn, members in nodes.items() if members & terminal_nodes}
    unused = set(nodes) - used
    assert unused == {"1098b1c9-dc85-40ce-b65c-39ae02a3afaa"}
    handle = read(folder)
    net = handle.as_balanced_network()
    assert sorted(b["uid"] for b in net.buses) == sorted(used)
    assert net.n_islands == 1
    values, rows, cols, shape = net.ptdf()
    ptdf = np.zeros(shape)
    ptdf[rows, cols] = values
    index = net._matrix_index_map()
    assert shape == (len(index["branch_ids"]), len(index["bus_ids"]))
    inc_values, inc_rows, inc_cols, inc_shape = net.calc_incidence_matrix()
    assert inc_shape == shape
    incidence = np.zeros(inc_shape)
    incidence[inc_rows, inc_cols] = inc_values
    reference = [i for i, bus in enumerate(index["bus_ids"]) if bus in
                 {b["id"] for b in net.buses if b["kind"] == "REF"}]
    assert len(reference) == 1
    balance = incidence.T @ ptdf
    others = [i for i in range(shape[1]) if i not in reference]
    np.testing.assert_allclose(balance[np.ix_(others, others)], np.eye(len(others)), atol=1e-9)
    assert net.lodf()[3] == (shape[0], shape[0])


def crossing_in_two_substations(tmp_path):
    """The crossing fixture with `vl_b` moved to a substation of its own."""
    tmp_path.mkdir()
    for path in CROSSING.glob("*.xml"):
        text = path.read_text()
        if path.name == "crossing_EQ.xml":
            owner = '<cim:VoltageLevel.Substation rdf:resource="#_sub"/>'
            level = text.index('rdf:ID="_vl_b"')
            at = text.index(owner, level)
            text = (text[:at] + owner.replace("_sub", "_sub2") + text[at + len(owner):]).replace(
                "</rdf:RDF>", '  <cim:Substation rdf:ID="_sub2"><cim:IdentifiedObject.name>Other</cim:IdentifiedObject.name>'
                '<cim:Substation.Region rdf:resource="#_subregion"/></cim:Substation>\n</rdf:RDF>')
        (tmp_path / path.name).write_text(text)
    return tmp_path


def assert_peer_matrix(handle, peer):
    """Our admittance matrix is the peer's bus for bus, over the buses of ours that the peer's bus
    view holds (it leaves out those that no in-service branch reaches, which carry nothing here)."""
    from peer_matrices import bus_correspondence, peer_ybus
    peer_ids, peer_y = peer_ybus(peer)
    our_ids, our_y = our_ybus_without_open_ends(handle)
    pairs = bus_correspondence(handle, peer)
    assert sorted(pairs.values()) == sorted(peer_ids)
    keep = [i for i, bus in enumerate(our_ids) if bus in pairs]
    left = [i for i in range(len(our_ids)) if i not in keep]
    assert not np.abs(our_y[np.ix_(left, keep)]).any()
    order = [peer_ids.index(pairs[our_ids[i]]) for i in keep]
    theirs = peer_y[np.ix_(order, order)]
    np.testing.assert_allclose(our_y[np.ix_(keep, keep)], theirs, rtol=0, atol=1e-9 * np.abs(theirs).max())


def test_a_topological_node_across_substations_reads_as_the_peer(tmp_path):
    """With `vl_b` in another substation, the node `cn_b1` of `tn_x` is still placed in the bus's
    level `vl_a` with the equipment at it (which keeps its container `vl_b` in its metadata), under
    the finding for another substation; the admittance matrix is pypowsybl's bus for bus, and the
    XIIDM write loads in pypowsybl with the same matrix as our read of the write."""
    source = crossing_in_two_substations(tmp_path / "set")
    handle = read(source)
    detail = payload(handle)["detailed_connectivity"]
    nodes = {n["component"]["local_id"]: n["voltage_level"]["local_id"] for n in detail["connectivity_nodes"]}
    assert nodes["cn_b1"] == "vl_a"
    containers = {m["component"]["local_id"]: m.get("equipment_container", {}).get("local_id")
                  for m in detail["component_metadata"]}
    assert containers["load"] == "vl_b"
    assert [m for c, m in findings(handle) if c == "READ.CGMES.VALUE_APPROXIMATED" and "another" in m] == [
        "1 ConnectivityNode(s) lie on the bus of a TopologicalNode placed in a voltage level of another substation "
        "(first `cn_b1` of `vl_b` on `tn_x` of `vl_a`); they and the terminals and switches at them are placed in "
        "the bus's level, where their equipment is joined to it and keeps its own container in its metadata"]
    peer = pp.network.load(str(source))
    assert_peer_matrix(handle, peer)
    written = tmp_path / "out.xiidm"
    handle._emit_path("xiidm", str(written))
    back = pp.network.load(str(written))
    # (Our write holds the boundary node of the peer's dangling line as a bus of its own.)
    assert len(back.get_buses()) == len(peer.get_buses()) + len(peer.get_boundary_lines())
    assert_peer_matrix(read(written), back)
