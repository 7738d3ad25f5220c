"""The ENTSO-E conformity sets read as folders with their boundary sets, against pypowsybl's own
import of the same files: the SmallGrid node-breaker HVDC set (a TopologicalNode whose nodes lie in
another substation's voltage level), the CGMES 3.0 MicroGrid BE IGM (boundary lines ending at
boundary ConnectivityNodes that no TopologicalNode holds) and the CGMES 2.4.15 MicroGrid base cases
(a boundary Junction whose terminal nothing connects); each written to XIIDM loads in pypowsybl
with the admittance matrix of our read of the write."""

import json
import pathlib
import re
import shutil
import zipfile

import numpy as np
import pypowsybl as pp
import pytest

import kelvane._kelvane as native
from growth import grows_linearly
from peer_matrices import assert_same_bus_view, assert_same_physical_network, bus_correspondence, our_ybus, peer_ybus

K = native._KelModule
PUBLIC = pathlib.Path(__file__).resolve().parents[1] / "data" / "public" / "cgmes"
SMALL_GRID = PUBLIC / "entsoe_smallgrid_nodebreaker_hvdc.zip"
BE_IGM = PUBLIC / "entsoe_microgrid_cas3_be_igm"


def data(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


@pytest.fixture(scope="module")
def small_grid(tmp_path_factory):
    """(our read of the unpacked folder, pypowsybl's import of the archive)."""
    folder = tmp_path_factory.mktemp("smallgrid")
    with zipfile.ZipFile(SMALL_GRID) as archive:
        archive.extractall(folder)
    assert sorted(p.name for p in folder.iterdir()) == [
        "CGMES_v2.4.15_SmallGridTestConfiguration_Boundary_v3.0.0",
        "CGMES_v2.4.15_SmallGridTestConfiguration_HVDC_Complete_v3.0.0"]
    return K._parse_path(str(folder)), pp.network.load(str(SMALL_GRID))


@pytest.fixture(scope="module")
def be_igm(tmp_path_factory):
    """(our read of the folder, pypowsybl's import of the same files in one folder)."""
    flat = tmp_path_factory.mktemp("be")
    for path in BE_IGM.glob("*/*.xml"):
        shutil.copy(path, flat / path.name)
    return K._parse_path(str(BE_IGM)), pp.network.load(str(flat))


def assert_matrix_with_boundary_lines(handle, peer, rtol=1e-9):
    """Our admittance matrix is the peer's, bus for bus, boundary buses included: the peer's dangling
    line holds its whole shunt admittance at its network end where our line holds half at each end,
    so half of it is moved to the boundary end of the peer's matrix before comparing."""
    peer_ids, peer_y = peer_ybus(peer)
    our_ids, our_y = our_ybus(handle)
    assert len(our_ids) == len(peer_ids)
    pairs = bus_correspondence(handle, peer)
    assert sorted(pairs) == sorted(our_ids) and sorted(pairs.values()) == sorted(peer_ids)
    nominal = peer.get_voltage_levels()["nominal_v"]
    for identity, line in peer.get_boundary_lines(all_attributes=True).iterrows():
        half = complex(line.g, line.b) / 2
        inside, outside = peer_ids.index(line.bus_id), peer_ids.index(f"{identity}/boundary")
        assert nominal[line.voltage_level_id] > 0
        peer_y[inside, inside] -= half
        peer_y[outside, outside] += half
    order = [peer_ids.index(pairs[bus]) for bus in our_ids]
    theirs = peer_y[np.ix_(order, order)]
    np.testing.assert_allclose(our_y, theirs, rtol=0, atol=rtol * np.abs(theirs).max())


def written_back(handle, tmp_path, target="xiidm"):
    path = tmp_path / f"out.{target}"
    report = handle._emit_path(target, str(path))
    return report, K._parse_path(str(path)), pp.network.load(str(path))


def test_small_grid_reads_as_the_peer_reads_it(small_grid):
    handle, peer = small_grid
    net, detail = data(handle), data(handle)["detailed_connectivity"]
    boundary = peer.get_boundary_lines()
    # The peer's buses, and one boundary bus at the far end of each of its dangling lines.
    assert len(peer.get_buses()) == 119 and len(boundary) == 3
    assert len(net["buses"]) == len(peer.get_buses()) + len(boundary)
    transformers = [b for b in net["branches"] if b["tap"] or b["shift"]]
    assert len(transformers) == len(peer.get_2_windings_transformers()) == 12
    assert len(net["branches"]) - len(transformers) == len(peer.get_lines()) + len(boundary) == 176
    assert len(detail["switches"]) == len(peer.get_switches()) == 1107
    assert len(detail["dc_lines"]) == len(peer.get_hvdc_lines()) == 2
    assert_matrix_with_boundary_lines(handle, peer)
    # The two TopologicalNodes that hold nodes of the other substation's 220 kV level.
    notes = [str(d) for d in handle.diagnostics if "voltage level of another substation" in str(d)]
    assert len(notes) == 1 and notes[0].split(": ", 1)[1].startswith("9 ConnectivityNode(s)")


def test_small_grid_xiidm_write_loads_in_the_peer(small_grid, tmp_path):
    handle, peer = small_grid
    report, back, loaded = written_back(handle, tmp_path)
    # The boundary buses are buses of their own in the write; its switches are the source's.
    assert len(loaded.get_buses()) == len(peer.get_buses()) + len(peer.get_boundary_lines())
    assert len(loaded.get_switches()) == len(peer.get_switches())
    assert len(loaded.get_2_windings_transformers()) == len(peer.get_2_windings_transformers())
    assert_same_physical_network(back, loaded)
    junctions = [d for d in report["diagnostics"] if "junction(s) whose terminals lie on one bus" in str(d)]
    assert len(junctions) == 1 and junctions[0].code == "EMIT.XIIDM.RECORD_DROPPED"


@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
def test_a_regulating_terminal_the_write_cannot_hold_becomes_the_elements_own(small_grid, tmp_path, target):
    """A generator regulating at the terminal of a boundary junction, which XIIDM has no record for:
    the write names the generator's own terminal, with one finding, and loads in pypowsybl."""
    handle, _ = small_grid
    document = json.loads(handle._serialize_memory()["artifacts"][0]["data"])
    junction = document["value"]["data"]["detailed_connectivity"]["junctions"][0]["component"]
    generator = document["value"]["data"]["generators"][0]
    generator["regulating_terminal"] = {"equipment": junction, "terminal": 1}
    edited = K._deserialize_memory(json.dumps(document).encode())
    report, _, loaded = written_back(edited, tmp_path, target)
    text = (tmp_path / f"out.{target}").read_text()
    assert junction["local_id"] not in text
    notes = [d.message for d in report["diagnostics"] if "regulating terminal(s)" in d.message]
    assert notes == [f"1 regulating terminal(s) name an element the document does not hold (first "
                     f"`{generator['uid']}` names `{junction['local_id']}` terminal 1); each was written as the "
                     f"element's own terminal"]
    peer_generator = loaded.get_generators(all_attributes=True).loc[generator["uid"]]
    assert peer_generator["regulated_element_id"] == generator["uid"]


def test_be_igm_keeps_its_boundary_lines_as_the_peer_does(be_igm):
    """The five lines to boundary ConnectivityNodes are kept, each to a boundary bus carrying its
    EquivalentInjection at the SSH values, which are the peer's dangling-line p0 and q0 (8.9 to
    104 MW); no finding says the boundary set may be missing."""
    handle, peer = be_igm
    net = data(handle)
    boundary = peer.get_boundary_lines(all_attributes=True)
    assert len(boundary) == 5
    branches = {b["uid"]: b for b in net["branches"]}
    at_bus = {}
    for load in net["loads"]:
        at_bus.setdefault(load["bus"], []).append(load)
    inside = {}
    for identity, line in boundary.iterrows():
        branch = branches[identity]
        ends = {branch["from"], branch["to"]}
        far = [bus for bus in ends if any(l["uid"] not in peer.get_loads().index for l in at_bus.get(bus, []))]
        assert len(far) == 1
        (injection,) = at_bus[far[0]]
        assert (injection["p"], injection["q"]) == pytest.approx((line.p0, line.q0), rel=1e-12)
        inside[identity] = (ends - set(far)).pop()
    assert sorted(abs(p) for p in boundary["p0"]) == pytest.approx([8.953211, 14.06748, 27.0286, 83.18928, 103.7413])
    assert len(net["buses"]) == len(peer.get_buses()) + len(boundary)
    assert not [d for d in handle.diagnostics if "boundary set?" in d.message]
    # (pypowsybl holds the magnetising admittance of three-winding transformer BE-TR3_1 at the
    # network side of its first leg's impedance, we hold it at the star point: 4e-6 of the largest
    # entry at its 21 kV bus, 2e-5 through the XIIDM write; nothing else differs.)
    assert_matrix_with_boundary_lines(handle, peer, rtol=1e-5)


def test_be_igm_xiidm_write_loads_in_the_peer(be_igm, tmp_path):
    handle, peer = be_igm
    _, back, loaded = written_back(handle, tmp_path)
    assert len(loaded.get_buses()) == len(peer.get_buses()) + len(peer.get_boundary_lines())
    assert_same_physical_network(back, loaded, rtol=1e-4)  # (the magnetising admittance, as above)


MICROGRID_2_4_15 = ["entsoe_microgrid_2_4_15_bc_nl", "entsoe_microgrid_2_4_15_bc_be"]


@pytest.fixture(scope="module", params=MICROGRID_2_4_15)
def microgrid_2_4_15(request):
    """(our read of a CGMES 2.4.15 MicroGrid base case with its boundary set, pypowsybl's import of
    the same folder, the folder's name)."""
    folder = PUBLIC / request.param
    return K._parse_path(str(folder)), pp.network.load(str(folder)), request.param


def solved(network):
    (result, *_) = pp.loadflow.run_ac(network)
    assert result.status == pp.loadflow.ComponentStatus.CONVERGED
    return network.get_buses()


@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
def test_microgrid_2_4_15_writes_load_in_the_peer_with_the_sources_buses(microgrid_2_4_15, tmp_path, target):
    """The boundary set's junction, whose terminal nothing connects, is left out with one note; each
    boundary node is a bus of its own (the peer's dangling-line end), and the write solves as the
    peer solves the source: bus voltages within 2e-4 and angles within 0.02 degrees, which is what
    the peer's dangling lines change by holding the whole line charging at their network end."""
    handle, peer, name = microgrid_2_4_15
    report, back, loaded = written_back(handle, tmp_path, target)
    assert len(loaded.get_buses()) == len(peer.get_buses()) + len(peer.get_boundary_lines())
    assert len(loaded.get_lines()) == len(peer.get_lines()) + len(peer.get_boundary_lines())
    assert len(loaded.get_generators()) == len(peer.get_generators())
    assert_same_physical_network(back, loaded, rtol=1e-5)
    junctions = [d for d in report["diagnostics"] if "junction(s) whose terminals lie on one bus or on none" in str(d)]
    assert len(junctions) == 1 and junctions[0].code == "EMIT.XIIDM.RECORD_DROPPED"
    assert "junction/5249A78F-6642-4fc5-968F-06E2ED18FAB7" in junctions[0].message
    source, written = solved(peer), solved(loaded)
    assert set(source.index) <= set(written.index)
    written = written.loc[source.index]
    np.testing.assert_allclose(written["v_mag"], source["v_mag"], rtol=2e-4)
    angles = lambda buses: buses["v_angle"] - buses["v_angle"].iloc[0]
    np.testing.assert_allclose(angles(written), angles(source), atol=0.02)
    if name.endswith("_be"):
        # The step curve (CurveStyle.constantYValue) of the BE generator, written with its points
        # as the peer holds them, with one finding.
        curves = [d for d in report["diagnostics"] if "reactive capability curve(s) hold each limit" in d.message]
        assert len(curves) == 1 and curves[0].code == "EMIT.XIIDM.VALUE_COLLAPSED"
        assert curves[0].message.startswith("1 reactive capability curve(s)")
        points = loaded.get_reactive_capability_curve_points()
        expected = peer.get_reactive_capability_curve_points()
        assert len(expected) == 3
        np.testing.assert_array_equal(points.loc[expected.index].to_numpy(), expected.to_numpy())


def dependencies_no_document_holds(folder):
    """The `Model.DependentOn` models of the folder's documents that none of them is, in the order
    first named, read from the XML text itself."""
    held, named = set(), []
    for path in sorted(folder.rglob("*.xml")):
        text = path.read_text(encoding="utf-8")
        held.update(re.findall(r'<md:FullModel rdf:about="(?:urn:uuid:)?_?([^"]+)"', text))
        named += re.findall(r'<md:Model.DependentOn rdf:resource="(?:urn:uuid:)?_?([^"]+)"', text)
    return list(dict.fromkeys(model for model in named if model not in held))


BOUNDARY_HINT = ("the boundary set (the EQ_BD document, and TP_BD for CGMES 2.4.15) is missing; it belongs beside the "
                 "case: put the boundary archive (or its documents) in the same folder as the case's archive and read "
                 "the folder")
MODELS_HINT = ("the models named are missing; they belong beside the case: put their archive (or documents) in the "
               "same folder as the case's archive and read the folder")


@pytest.mark.parametrize(("case", "hint"), [
    ("be_alone", BOUNDARY_HINT),
    ("small_grid_alone", BOUNDARY_HINT),
    ("small_grid_without_tp_bd", MODELS_HINT),
    ("be_alone_stating_no_dependencies", BOUNDARY_HINT),
])
def test_a_set_read_without_a_model_it_depends_on_says_what_is_missing(tmp_path, case, hint):
    """The refusal keeps its message; its details and a finding of its own say which models the set
    depends on that none of its documents holds, and where they belong."""
    if case == "be_alone":
        folder = BE_IGM / "MicroGrid-BE-MAS"
    elif case == "be_alone_stating_no_dependencies":
        folder = tmp_path / "be"
        shutil.copytree(BE_IGM / "MicroGrid-BE-MAS", folder)
        for path in folder.glob("*.xml"):
            path.write_text(re.sub(r"<md:Model.DependentOn [^>]*/>", "", path.read_text(encoding="utf-8")),
                            encoding="utf-8")
    else:
        with zipfile.ZipFile(SMALL_GRID) as archive:
            archive.extractall(tmp_path)
        folder = tmp_path
        if case == "small_grid_alone":
            folder = tmp_path / "CGMES_v2.4.15_SmallGridTestConfiguration_HVDC_Complete_v3.0.0"
        else:
            next(tmp_path.glob("*/*_TP_BD_*.xml")).unlink()
    missing = dependencies_no_document_holds(folder)
    assert bool(missing) == (case != "be_alone_stating_no_dependencies")
    with pytest.raises(native.KelvaneParseError) as refused:
        K._parse_path(str(folder))
    diagnostic = refused.value.diagnostics[0]
    assert re.fullmatch(r"CGMES read error: \w+ `[-0-9a-f_]+` property [\w.]+ references missing `[-0-9a-f_]+`",
                        diagnostic.message)
    notes = [(d.code, d.severity, d.message) for d in refused.value.diagnostics if d.code == "READ.CGMES.MODEL_MISSING"]
    if not missing:
        # Nothing names what is missing: the details still say what to add, and no finding guesses.
        assert diagnostic.details == {"hint": hint} and notes == []
        return
    assert diagnostic.details == {"hint": hint, "missing_models": missing}
    named = "`, `".join(missing)
    assert notes == [("READ.CGMES.MODEL_MISSING", "error",
                      f"the documents' Model.DependentOn name {len(missing)} model(s) that no document of the set "
                      f"holds (`{named}`): {hint}")]


def set_depending_on(count):
    """One equipment document whose header depends on `count` models, each named twice (model 0
    is the document itself), and whose one terminal names a node no document holds."""
    named = "".join(f'<md:Model.DependentOn rdf:resource="urn:uuid:m{n}"/>' for n in range(count) for _ in "ab")
    return ('<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns:cim="http://iec.ch/TC57/CIM100#" '
            'xmlns:md="http://iec.ch/TC57/61970-552/ModelDescription/1#"><md:FullModel rdf:about="urn:uuid:m0">'
            '<md:Model.profile>http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0</md:Model.profile>'
            f'{named}</md:FullModel><cim:Terminal rdf:ID="_t"><cim:Terminal.ConnectivityNode rdf:resource="#_gone"/>'
            '</cim:Terminal></rdf:RDF>').encode()


def refusal_of_set(text):
    with pytest.raises(native.KelvaneParseError) as refused:
        K._parse_memory(text, "set.xml")
    return refused.value


def test_the_models_a_set_misses_are_listed_in_linear_time():
    """Each model named once, in the order first named, without the set's own; many names cost in
    proportion."""
    grows_linearly(set_depending_on, refusal_of_set, 4_000, limit=4.5, floor=0.01)
    refusal = refusal_of_set(set_depending_on(4))
    assert refusal.diagnostics[0].details["missing_models"] == ["m1", "m2", "m3"]


def test_a_set_with_what_it_depends_on_that_names_a_missing_object_gets_no_hint(tmp_path):
    """A set with its boundary set that still names a missing object gets no such hint."""
    folder = tmp_path / "set"
    shutil.copytree(BE_IGM, folder)
    eq = next(folder.glob("MicroGrid-BE-MAS/*_EQ_*.xml"))
    text = eq.read_text()
    eq.write_text(text.replace('<cim:Equipment.EquipmentContainer rdf:resource="#_',
                               '<cim:Equipment.EquipmentContainer rdf:resource="#_gone', 1))
    with pytest.raises(native.KelvaneParseError) as refused:
        K._parse_path(str(folder))
    assert "references missing `gone" in refused.value.diagnostics[0].message
    assert not refused.value.diagnostics[0].details
    assert not [d for d in refused.value.diagnostics if d.code == "READ.CGMES.MODEL_MISSING"]


def test_a_line_that_does_not_land_beside_its_boundary_set_is_not_blamed_on_it(tmp_path):
    """BE-Line_1 with its boundary terminal placed on no node: the line is skipped with the note
    that says so, and no hint of a missing boundary set, which the folder holds."""
    folder = tmp_path / "set"
    shutil.copytree(BE_IGM, folder)
    eq = next(folder.glob("MicroGrid-BE-MAS/*_EQ_*.xml"))
    text = eq.read_text()
    placed = '    <cim:Terminal.ConnectivityNode rdf:resource="#_b66f15c0-cb6e-11e1-bcee-406c8f32ef58" />\n'
    terminal = text.index('<cim:Terminal rdf:ID="_1ef0715a-d5a9-477b-b6e7-b635529ac140">')
    at = text.index(placed, terminal)
    eq.write_text(text[:at] + text[at + len(placed):])
    handle = K._parse_path(str(folder))
    notes = [d.message for d in handle.diagnostics if "do not land" in d.message]
    assert notes == ["ACLineSegment BE-Line_1: terminals do not land on two topological nodes; skipped"]
    assert "17086487-56ba-4979-b8de-064025a6b4da" not in {b["uid"] for b in data(handle)["branches"]}


PYPOWSYBL_SAMPLES = PUBLIC / "pypowsybl_samples"


@pytest.mark.parametrize(("name", "buses", "note"), [
    # Ten SvPowerFlow records name terminals no profile holds: dropped with one finding. (The bus
    # view leaves out the two buses that only an open coupler reaches.)
    ("CGMES_Full.zip", 11, "10 SvPowerFlow record(s) name in SvPowerFlow.Terminal an object no document of the set "
                           "holds (first `54fea0d5-6280-4f34-8a0a-aa93bc774698` names "
                           "`02a244ca-8bcb-4e25-8613-e948b8ba1f22`); they observe nothing of the network and were "
                           "left out"),
    # Entries with data descriptors whose local headers state their size. (The peer reads the '+'
    # of an identity as a blank.)
    ("16Nodes.zip", 15, None),
])
def test_pypowsybl_samples_read_as_the_peer_reads_them(name, buses, note):
    handle = K._parse_path(str(PYPOWSYBL_SAMPLES / name))
    peer = pp.network.load(str(PYPOWSYBL_SAMPLES / name))
    assert len(peer.get_buses()) == buses
    # (CGMES_Full's three-winding transformer: the peer holds its magnetising admittance at the
    # network side of its first leg's impedance, we hold it at the star point, 7e-6 of the entry.)
    assert_same_bus_view(handle, peer, rtol=1e-5,
                         peer_id=(lambda uid: uid.replace("+", " ")) if name == "16Nodes.zip" else None)
    dropped = [d for d in handle.diagnostics if "observe nothing of the network" in d.message]
    assert [(d.code, d.message) for d in dropped] == ([("READ.CGMES.RECORD_UNMAPPED", note)] if note else [])
