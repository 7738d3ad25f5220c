"""PSS/E 35 and RAWX writes of networks whose transformers join voltage levels of two substations:
the substations a transformer joins are written as one substation block, which pypowsybl loads and
solves as it solves the source."""

import json
import re

import numpy as np
import pypowsybl as pp
import pytest

import kelvane

FOLD = "substation block of another that a transformer joins them to"


def node_breaker_ieee14(public_data, directory, move, into):
    """The IEEE 14 CGMES 2.4.15 set made node-breaker (one connectivity node per topological node),
    with voltage level `move` placed in substation `into` (or in a new substation where None)."""
    source = public_data / "cgmes" / "ieee14_cgmes_2_4_15"
    eq = (source / "ieee14_EQ.xml").read_text()
    tp = (source / "ieee14_TP.xml").read_text()
    start = eq.index(f'<cim:VoltageLevel rdf:ID="{move}">')
    end = eq.index("</cim:VoltageLevel>", start)
    old = re.search(r'VoltageLevel.Substation rdf:resource="#(\w+)"', eq[start:end]).group(1)
    eq = eq[:start] + eq[start:end].replace(f'#{old}"', f'#{into or "_S_new"}"') + eq[end:]
    if into is None:
        start = eq.index(f'<cim:Substation rdf:ID="{old}">')
        end = eq.index("</cim:Substation>", start) + len("</cim:Substation>")
        eq = eq[:end] + "\n    " + eq[start:end].replace(f'"{old}"', '"_S_new"') + eq[end:]
    nodes = re.findall(r'<cim:TopologicalNode rdf:ID="(\w+)">.*?ConnectivityNodeContainer rdf:resource="#(\w+)"',
                       tp, re.S)
    node_of = dict(re.findall(r'<cim:Terminal rdf:about="#([\w-]+)">\s*<cim:Terminal.TopologicalNode '
                              r'rdf:resource="#(\w+)"', tp))
    eq = re.sub(r'(<cim:Terminal rdf:ID="([\w-]+)">)',
                lambda m: m.group(1) + f'\n        <cim:Terminal.ConnectivityNode rdf:resource="#CN{node_of[m.group(2)]}"/>',
                eq)
    eq = eq.replace("</md:FullModel>", "    <md:Model.profile>http://entsoe.eu/CIM/EquipmentOperation/3/1"
                    "</md:Model.profile>\n    </md:FullModel>", 1)
    eq = eq.replace("</rdf:RDF>", "".join(
        f'    <cim:ConnectivityNode rdf:ID="CN{n}">\n        <cim:IdentifiedObject.name>CN{n}</cim:IdentifiedObject.name>\n'
        f'        <cim:ConnectivityNode.ConnectivityNodeContainer rdf:resource="#{c}"/>\n    </cim:ConnectivityNode>\n'
        for n, c in nodes) + "</rdf:RDF>")
    tp = tp.replace("</rdf:RDF>", "".join(
        f'    <cim:ConnectivityNode rdf:about="#CN{n}">\n        <cim:ConnectivityNode.TopologicalNode '
        f'rdf:resource="#{n}"/>\n    </cim:ConnectivityNode>\n' for n, _ in nodes) + "</rdf:RDF>")
    directory.mkdir()
    (directory / "ieee14_EQ.xml").write_text(eq)
    (directory / "ieee14_TP.xml").write_text(tp)
    for name in ("ieee14_SSH.xml", "ieee14_SV.xml"):
        (directory / name).write_text((source / name).read_text())
    return directory


def solved(path):
    """pypowsybl's AC load flow of a file: status, sorted per-unit bus voltages and sorted branch
    angle spans (radians); compared as multisets, since each format names buses its own way."""
    peer = pp.network.load(str(path))
    parameters = pp.loadflow.Parameters(provider_parameters={"newtonRaphsonConvEpsPerEq": "1e-12",
                                                             "slackBusPMaxMismatch": "1e-6"})
    status = pp.loadflow.run_ac(peer, parameters)[0].status
    buses, nominal = peer.get_buses(), peer.get_voltage_levels()["nominal_v"]
    magnitudes = buses.v_mag.to_numpy() / nominal[buses.voltage_level_id].to_numpy()
    angle = np.radians(buses.v_angle)
    spans = []
    for frame in (peer.get_lines(), peer.get_2_windings_transformers()):
        spans += list(angle.reindex(frame.bus1_id).to_numpy() - angle.reindex(frame.bus2_id).to_numpy())
    return status, np.sort(magnitudes), np.sort(spans)


def assert_solves_as(written, reference):
    ours, theirs = solved(written), solved(reference)
    assert ours[0] == theirs[0] == pp.loadflow.ComponentStatus.CONVERGED
    np.testing.assert_allclose(ours[1], theirs[1], rtol=0, atol=1e-6)
    np.testing.assert_allclose(ours[2], theirs[2], rtol=0, atol=1e-6)


def folds(report):
    return [d.message for d in report["diagnostics"] if FOLD in d.message]


CGMES_CASES = [
    # Bus 6 in the substation of bus 1, which no transformer joins to it: refused before the fold.
    ("vl6_with_bus1", "_VL6", "_S1", "substation/S5 into substation 1 (substation/S1)"),
    ("vl9_with_bus2", "_VL9", "_S2", "substation/S4 into substation 2 (substation/S2)"),
    # Bus 6 in a substation of its own, joined to bus 5's by their transformer.
    ("vl6_alone", "_VL6", None, "substation/S_new into substation 5 (substation/S5)"),
]


@pytest.mark.parametrize("target, file", [("psse35", "w.raw"), ("rawx", "w.rawx")])
@pytest.mark.parametrize("move, into, named", [c[1:] for c in CGMES_CASES], ids=[c[0] for c in CGMES_CASES])
def test_substations_a_transformer_joins_are_written_as_one_block(public_data, tmp_path, target, file, move, into,
                                                                  named):
    source = node_breaker_ieee14(public_data, tmp_path / "set", move, into)
    module = kelvane.parse(str(source))
    found = folds(module.emit(target, str(tmp_path / file)))
    assert len(found) == 1 and found[0].startswith("1 substation(s)") and named in found[0]
    assert_solves_as(tmp_path / file, source)
    back = kelvane.parse(str(tmp_path / file)).network
    assert len(back.buses) == 14
    substations = len(module.network.detailed_connectivity["substations"])
    assert len(back.detailed_connectivity["substations"]) == substations - 1


def unfold_rawx(document, bus, number=99):
    """The RAWX document with the node of `bus` and its terminals in a substation `number` of their own."""
    tables = document["network"]
    node = next(row for row in tables["subnode"]["data"] if row[3] == bus)
    tables["sub"]["data"].append([number, "MOVED", 0.0, 0.0, 0.0])
    old = node[0], node[1]
    node[0] = number
    for row in tables["subterm"]["data"]:
        if (row[0], row[1]) == old:
            row[0] = number
    return document


def unfold_raw(text, bus, number=99):
    """The .raw text with the node of `bus` and its terminals in a substation block `number` of their own."""
    head, rest = text.split("BEGIN SUBSTATION DATA\n")
    body, tail = rest.split("0 / END OF SUBSTATION DATA\n")
    lines = body.splitlines(keepends=True)
    node = next(line for line in lines if re.match(rf"\d+, '[^']*', {bus}, ", line))
    terminals = [line for line in lines if line.startswith(f"{bus}, ")]
    kept = [line for line in lines if line is not node and line not in terminals]
    block = [f"{number}, 'MOVED', 0.0, 0.0, 0.0\n", node,
             "0 / END OF SUBSTATION NODE DATA, BEGIN SUBSTATION SWITCHING DEVICE DATA\n",
             "0 / END OF SUBSTATION SWITCHING DEVICE DATA, BEGIN SUBSTATION EQUIPMENT TERMINAL DATA\n",
             *terminals, "0 / END OF SUBSTATION EQUIPMENT TERMINAL DATA\n"]
    return head + "BEGIN SUBSTATION DATA\n" + "".join(kept + block) + "0 / END OF SUBSTATION DATA\n" + tail


@pytest.mark.parametrize("form, target", [("raw", "rawx"), ("rawx", "psse35")])
def test_a_pss_e_source_whose_transformer_crosses_two_blocks_is_written_as_one(public_data, tmp_path, form, target):
    """A revision 35 or RAWX source with bus 6 in the block of bus 1 and bus 5, which a transformer
    joins to bus 6, in a block of its own: pypowsybl refuses the source; our write folds the two."""
    cgmes = node_breaker_ieee14(public_data, tmp_path / "set", "_VL6", "_S1")
    module = kelvane.parse(str(cgmes))
    if form == "raw":
        module.emit("psse35", str(tmp_path / "folded.raw"))
        (tmp_path / "s.raw").write_text(unfold_raw((tmp_path / "folded.raw").read_text(), 5))
    else:
        module.emit("rawx", str(tmp_path / "folded.rawx"))
        document = unfold_rawx(json.loads((tmp_path / "folded.rawx").read_text()), 5)
        (tmp_path / "s.rawx").write_text(json.dumps(document))
    source = tmp_path / f"s.{form}"
    with pytest.raises(Exception, match="bus breaker topology"):
        pp.network.load(str(source))
    written = tmp_path / ("w.rawx" if target == "rawx" else "w.raw")
    found = folds(kelvane.parse(str(source)).emit(target, str(written)))
    assert len(found) == 1 and "substation/99 into substation 1" in found[0]
    assert_solves_as(written, cgmes)


@pytest.mark.parametrize("name", ["psse/IEEE_14_bus_nodeBreaker_rev35.raw", "psse/twoSubstations_rev35.raw"])
def test_blocks_no_transformer_joins_are_written_as_they_stand(public_data, tmp_path, name):
    report = kelvane.parse(str(public_data / name)).emit("rawx", str(tmp_path / "w.rawx"))
    assert folds(report) == []
    before = kelvane.parse(str(public_data / name)).network.detailed_connectivity["substations"]
    assert len(kelvane.parse(str(tmp_path / "w.rawx")).network.detailed_connectivity["substations"]) == len(before)


MICROGRID = "xiidm/integration/loadflow_microgrid-t1-assembled_basic.xiidm"


def bus_view(path):
    """pypowsybl's bus view of a file after its AC load flow: bus count, statuses, sorted per-unit
    voltages and sorted angles (radians)."""
    peer = pp.network.load(str(path))
    parameters = pp.loadflow.Parameters(provider_parameters={"newtonRaphsonConvEpsPerEq": "1e-12",
                                                             "slackBusPMaxMismatch": "1e-6"})
    statuses = {c.status for c in pp.loadflow.run_ac(peer, parameters)}
    buses, nominal = peer.get_buses(), peer.get_voltage_levels()["nominal_v"]
    magnitudes = buses.v_mag.to_numpy() / nominal[buses.voltage_level_id].to_numpy()
    return len(buses), statuses, np.sort(magnitudes), np.sort(np.radians(buses.v_angle.to_numpy()))


def four_substations_with_tie_line(path):
    """pypowsybl's four-substation node-breaker network with its line S3-S4 replaced by a tie line of
    two halves (no shunt admittance, so the two halves are the line)."""
    network = pp.network.create_four_substations_node_breaker_network()
    network.save(str(path.with_name("line.xiidm")), format="XIIDM")
    line = network.get_lines(all_attributes=True).loc["LINE_S3S4"]
    network.remove_elements(["LINE_S3S4"])
    network.create_dangling_lines(id=["DL3", "DL4"], voltage_level_id=[line.voltage_level1_id, line.voltage_level2_id],
                                  node=[int(line.node1), int(line.node2)], p0=[0.0, 0.0], q0=[0.0, 0.0],
                                  r=[line.r / 2] * 2, x=[line.x / 2] * 2, g=[0.0] * 2, b=[0.0] * 2,
                                  pairing_key=["X34", "X34"])
    network.create_tie_lines(id="TIE34", dangling_line1_id="DL3", dangling_line2_id="DL4")
    network.save(str(path), format="XIIDM")
    return path


@pytest.mark.parametrize("target, file", [("psse35", "w.raw"), ("rawx", "w.rawx")])
def test_tie_lines_are_listed_in_the_blocks_of_their_ends(public_data, tmp_path, target, file):
    """A tie line between node-breaker levels is written as one branch whose two ends the blocks of
    their substations list: pypowsybl loads the write with the source's buses. The tie line read back
    is a branch; pypowsybl solves the write as it solves the write of the source's own line."""
    source = four_substations_with_tie_line(tmp_path / "tie.xiidm")
    dropped = lambda report: [d.message for d in report["diagnostics"] if "subterm.type" in d.message]
    report = kelvane.parse(str(source)).emit(target, str(tmp_path / file))
    kelvane.parse(str(tmp_path / file))
    line_report = kelvane.parse(str(source.with_name("line.xiidm"))).emit(target, str(tmp_path / ("line_" + file)))
    # No terminal of the tie line is left out: those left out are the line source's own.
    assert dropped(report) == dropped(line_report)
    ours, line, peer = bus_view(tmp_path / file), bus_view(tmp_path / ("line_" + file)), bus_view(source)
    assert ours[0] == peer[0] == 5
    assert ours[1] == {pp.loadflow.ComponentStatus.CONVERGED}
    np.testing.assert_allclose(ours[2], line[2], rtol=0, atol=1e-9)
    np.testing.assert_allclose(ours[3], line[3], rtol=0, atol=1e-9)


@pytest.mark.parametrize("target, file", [("psse35", "w.raw"), ("rawx", "w.rawx")])
def test_the_assembled_microgrid_is_written_with_its_buses(public_data, tmp_path, target, file):
    """pypowsybl's IIDM of the assembled MicroGrid: tie lines between node-breaker levels, internal
    connections (written as closed connectors) and voltage levels that number their nodes alike in
    one substation (renumbered, the generators' regulated nodes with them). pypowsybl loads the write
    with the source's buses and solves it as the source: the tie lines' halves written as one branch
    each, 1.7e-5 pu apart."""
    source = public_data / MICROGRID
    report = kelvane.parse(str(source)).emit(target, str(tmp_path / file))
    messages = [d.message for d in report["diagnostics"]]
    assert not [m for m in messages if "subterm.type" in m or "internal connection record(s) dropped" in m]
    assert [m.split(":")[0] for m in messages if "closed generic connectors" in m] == [
        "106 internal connection(s) between nodes written as closed generic connectors (switching device type 1, id 'IC')"]
    ours, peer = bus_view(tmp_path / file), bus_view(source)
    assert ours[0] == peer[0] == 10
    assert ours[1] == peer[1] == {pp.loadflow.ComponentStatus.CONVERGED}
    np.testing.assert_allclose(ours[2], peer[2], rtol=0, atol=5e-5)
    np.testing.assert_allclose(ours[3], peer[3], rtol=0, atol=5e-6)
    kelvane.parse(str(tmp_path / file))
