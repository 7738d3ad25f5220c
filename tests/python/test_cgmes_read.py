"""CGMES profile sets read end to end through `_parse_path`: buses of both modes, voltages, angle
reference, name, frequency and findings, on our fixtures and on the public pypowsybl exports."""

import json
import pathlib
import shutil
import uuid
import xml.etree.ElementTree as ET
import zipfile

import numpy as np
import pytest

import kelvane._kelvane as native

K = native._KelModule
FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "data" / "cgmes" / "assembly" / "a"
SHARED = pathlib.Path(__file__).resolve().parents[3] / "shared" / "data" / "cgmes"
RDF = "{http://www.w3.org/1999/02/22-rdf-syntax-ns#}"
IDENTITY_NAMESPACE = uuid.uuid5(uuid.NAMESPACE_URL, "https://kelvane.org/cgmes")
PUBLIC = ["ieee14_cgmes_2_4_15", "ieee14_cgmes_3_0", "ieee14_cgmes_3_0.zip", "four_substations_node_breaker_cgmes_3_0"]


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


@pytest.mark.parametrize("name", PUBLIC)
def test_public_exports_give_their_topological_nodes(name):
    path = SHARED / name
    if not path.exists():
        pytest.skip("public CGMES exports not found")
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
        # Without an island the machines choose: one reference, at a bus that carries a generator.
        generator_buses = {net["buses"][g["bus"] - 1]["uid"] for g in net["generators"]}
        assert len(references) == 1 and references[0] in generator_buses
    assert net["base_frequency"] == 50.0


def test_public_export_folder_and_archive_agree():
    if not SHARED.is_dir():
        pytest.skip("public CGMES exports not found")
    folder, archive = read(SHARED / "ieee14_cgmes_3_0"), read(SHARED / "ieee14_cgmes_3_0.zip")
    assert payload(folder)["buses"] == payload(archive)["buses"]


def test_ieee14_module_document_round_trip_and_unmapped_report():
    if not SHARED.is_dir():
        pytest.skip("public CGMES exports not found")
    handle = read(SHARED / "ieee14_cgmes_2_4_15")
    text = document(handle)
    assert K._deserialize_memory(text)._serialize_memory()["artifacts"][0]["data"] == text
    unmapped = [m for code, m in findings(handle) if code == "READ.CGMES.FIELD_UNMAPPED" and "object(s) state" in m]
    assert unmapped
    for prop in ("TopologicalNode.BaseVoltage", "SvVoltage.v", "Terminal.TopologicalNode"):
        assert not any(f"`{prop}`" in m for m in unmapped), prop


@pytest.mark.parametrize("path", [SHARED / "ieee14_cgmes_2_4_15", FIXTURES / "bus_branch_2_4_15"], ids=lambda p: p.name)
def test_pypowsybl_sees_the_same_buses(path):
    import pypowsybl.network as pn
    if not path.exists():
        pytest.skip("public CGMES exports not found")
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
    source = SHARED / "ieee14_cgmes_3_0"
    if not source.exists():
        pytest.skip("public CGMES exports not found")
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
