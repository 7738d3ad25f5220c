"""A reference bus for every island: a read that leaves an island with in-service generation and no
reference (an IIDM document without a slack terminal, a PSS/E file without a swing bus, a UCTE file
without a slack node, areas joined only by HVDC links) gives it the bus of its largest generator, so
that writes to formats with one reference per island solve there, as pypowsybl picks a reference per
synchronous component."""

import json
import pathlib
import re
import warnings

import pandapower as pdp
import pypowsybl as pp
import pypowsybl.loadflow as lf
import pytest
from pandapower.converter.matpower.from_mpc import from_mpc

import kelvane._kelvane as native
from test_bus_branch_view import matpower_as_mat

K = native._KelModule
PUBLIC = pathlib.Path(__file__).resolve().parents[1] / "data" / "public"


def values(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def four_substations(folder, kind, slack=False):
    """pypowsybl's four-substation network (two synchronous islands joined by two HVDC links),
    saved without a slack terminal or with one at GH1; as PSS/E, pypowsybl's export names no swing
    bus (every bus of type 1 or 2)."""
    network = pp.network.create_four_substations_node_breaker_network()
    if slack:
        network.create_extensions("slackTerminal", voltage_level_id="S1VL2", element_id="GH1")
    path = folder / ("four.raw" if kind == "PSS/E" else f"four.{kind.lower()}")
    network.save(str(path), kind)
    return network, path


def expected_references(network):
    """Per synchronous component, the voltage level of its voltage-regulating generator of the
    largest maximum active power (the first one on a tie), from pypowsybl's own tables."""
    generators = network.get_generators(all_attributes=True)
    buses = network.get_buses()
    chosen = {}
    for _, row in generators.iterrows():
        if not row["voltage_regulator_on"] or not row["connected"]:
            continue
        component = buses.loc[row["bus_id"], "synchronous_component"]
        if component not in chosen or row["max_p"] > chosen[component]["max_p"]:
            chosen[component] = row
    return {component: row["voltage_level_id"] for component, row in chosen.items()}


def reference_levels(net):
    # Bus uids of the IIDM reader are "{busbar section}" ids that start with their voltage level.
    return sorted(b["uid"].split("_")[0] for b in net["buses"] if b["kind"] == "REF")


@pytest.mark.parametrize("kind", ["XIIDM", "JIIDM"])
def test_each_island_gets_the_bus_of_its_largest_generator(tmp_path, kind):
    network, path = four_substations(tmp_path, kind)
    handle = K._parse_path(str(path))
    net = values(handle)
    expected = expected_references(network)
    assert len(expected) == 2
    assert reference_levels(net) == sorted(expected.values())
    references = [b for b in net["buses"] if b["kind"] == "REF"]
    assert all(b["extras"] == {"xiidm_reference": "defaulted"} for b in references)
    notes = [d.message for d in handle.diagnostics if "calculation reference" in d.message]
    assert len(notes) == 2
    for bus in references:
        assert sum(f"bus {bus['id']} (`{bus['uid']}`)" in note for note in notes) == 1
    # The reader's own choice: a write states no slack terminal the document did not.
    handle._emit_path("xiidm", str(tmp_path / "out.xiidm"))
    assert "slackTerminal" not in (tmp_path / "out.xiidm").read_text()


def test_a_psse_file_without_a_swing_bus_gets_one_in_each_island(tmp_path):
    network, path = four_substations(tmp_path, "PSS/E")
    assert not re.search(r"^\d+,'[^']*',[0-9.]+,3,", path.read_text(), flags=re.M)
    handle = K._parse_path(str(path))
    # The export names each bus by its bus-view id, which starts with its voltage level.
    references = sorted(b["name"].split("_")[0] for b in values(handle)["buses"] if b["kind"] == "REF")
    assert references == sorted(expected_references(network).values())
    notes = [d for d in handle.diagnostics if d.message.startswith("no swing bus (type 3) there: ")]
    assert len(notes) == 2 and {d.code for d in notes} == {"READ.PSSE.VALUE_DEFAULTED"}


def test_a_ucte_file_without_a_slack_node_solves_in_runpp_as_in_pypowsybl(tmp_path):
    path = PUBLIC / "ucte" / "openrao" / "TestCase12Nodes_forCSE.uct"
    assert not re.search(r"^.{24}3 ", path.read_text(encoding="latin-1"), flags=re.M)
    network = pp.network.load(str(path))
    served = served_by_pypowsybl(network)
    buses = network.get_buses()
    expected = (buses.v_mag / buses.voltage_level_id.map(network.get_voltage_levels().nominal_v)).dropna()
    handle = K._parse_path(str(path))
    notes = [d for d in handle.diagnostics if d.message.startswith("no slack node (type code 3) there: ")]
    # One for each of pypowsybl's synchronous components (the second a lone node with a generator).
    assert len(notes) == buses.synchronous_component.nunique() == 2
    assert {d.code for d in notes} == {"READ.UCTE.VALUE_DEFAULTED"}
    handle._emit_path("pandapower-json", str(tmp_path / "case.json"))
    net = runpp(pdp.from_json(str(tmp_path / "case.json")))
    assert net.res_load.p_mw.sum() == pytest.approx(served, abs=1e-6)
    # pypowsybl's bus view merges the nodes its couplers join: the distinct voltages are compared.
    assert sorted({round(v, 6) for v in net.res_bus.vm_pu}) == sorted({round(v, 6) for v in expected})


def single_slack_voltages(path):
    """pypowsybl's single-slack load flow of a file, its slack its own choice where the file names
    none: the distinct per-unit bus voltages."""
    network = pp.network.load(str(path))
    result = lf.run_ac(network, lf.Parameters(distributed_slack=False))
    assert all(r.status == lf.ComponentStatus.CONVERGED for r in result)
    buses = network.get_buses()
    per_unit = (buses.v_mag / buses.voltage_level_id.map(network.get_voltage_levels().nominal_v)).dropna()
    return sorted({round(v, 7) for v in per_unit})


@pytest.mark.parametrize("kind", ["UCTE", "PSS/E"])
def test_an_iidm_write_leaves_the_readers_own_reference_to_its_reader(tmp_path, kind):
    # The reference a PSS/E or UCTE read chose is marked as the reader's, as the IIDM reader marks
    # its own: an IIDM write states no slack terminal for it, so that pypowsybl picks its own slack
    # there as it does reading the source.
    if kind == "UCTE":
        path = PUBLIC / "ucte" / "tapPositionsRange.uct"
    else:
        _, path = four_substations(tmp_path, "PSS/E")
    handle = K._parse_path(str(path))
    references = [b for b in values(handle)["buses"] if b["kind"] == "REF"]
    assert references and all(b["extras"].get("xiidm_reference") == "defaulted" for b in references)
    handle._emit_path("xiidm", str(tmp_path / "out.xiidm"))
    assert "slackTerminal" not in (tmp_path / "out.xiidm").read_text()
    if kind == "UCTE":
        # With our reference stated, pypowsybl's solution of the write was 8.9e-4 pu off its own.
        assert single_slack_voltages(tmp_path / "out.xiidm") == single_slack_voltages(path)


def test_an_iidm_write_states_the_swing_bus_the_source_named_when_a_chosen_one_comes_first(tmp_path):
    # pypowsybl's PSS/E export with bus 4 (S3VL1) made the swing bus of its island: bus 1's island, which
    # comes first, takes a chosen one. The write states bus 4's as the slack terminal (it stated the
    # chosen one).
    _, path = four_substations(tmp_path, "PSS/E")
    path.write_text(re.sub(r"^(4),('[^']*'),([0-9.]+),2,", r"\1,\2,\3,3,", path.read_text(), flags=re.M))
    handle = K._parse_path(str(path))
    net = values(handle)
    chosen = [b["id"] for b in net["buses"] if b["kind"] == "REF" and b["extras"].get("xiidm_reference")]
    stated = [b["id"] for b in net["buses"] if b["kind"] == "REF" and not b["extras"].get("xiidm_reference")]
    assert stated == [4] and chosen == [1]
    handle._emit_path("xiidm", str(tmp_path / "out.xiidm"))
    written = re.findall(r'<slt:slackTerminal id="([^"]*)"', (tmp_path / "out.xiidm").read_text())
    at_bus_4 = {g["uid"] for g in net["generators"] if g["bus"] == 4}
    assert len(written) == 1 and written[0] in at_bus_4


def test_an_island_with_a_slack_terminal_keeps_it(tmp_path):
    network, path = four_substations(tmp_path, "XIIDM", slack=True)
    handle = K._parse_path(str(path))
    net = values(handle)
    assert reference_levels(net) == ["S1VL2", "S3VL1"]
    marked = [b["uid"] for b in net["buses"] if b["extras"].get("xiidm_reference") == "defaulted"]
    assert [uid.split("_")[0] for uid in marked] == ["S3VL1"]
    notes = [d.message for d in handle.diagnostics if "calculation reference" in d.message]
    assert len(notes) == 1 and "S3VL1" in notes[0]
    handle._emit_path("xiidm", str(tmp_path / "out.xiidm"))
    assert len(re.findall(r"<slt:slackTerminal", (tmp_path / "out.xiidm").read_text())) == 1


def served_by_pypowsybl(network):
    result = lf.run_ac(network, lf.Parameters(distributed_slack=False))
    assert all(r.status == lf.ComponentStatus.CONVERGED for r in result)
    return network.get_loads().p.sum()


def runpp(net):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        pdp.runpp(net, calculate_voltage_angles=True, init="dc", max_iteration=30)
    assert net.converged
    return net


SOURCES = ["XIIDM", "JIIDM", "CGMES", "PSS/E"]


def source(tmp_path, kind):
    if kind == "CGMES":
        path = PUBLIC / "cgmes" / "four_substations_node_breaker_cgmes_3_0"
        return pp.network.load(str(path)), path
    return four_substations(tmp_path, kind)


@pytest.mark.parametrize("kind", SOURCES)
def test_pandapower_write_serves_every_load(tmp_path, kind):
    network, path = source(tmp_path, kind)
    served = served_by_pypowsybl(network)
    assert served == pytest.approx(680.0, abs=1e-3)
    handle = K._parse_path(str(path))
    handle._emit_path("pandapower-json", str(tmp_path / "case.json"))
    net = runpp(pdp.from_json(str(tmp_path / "case.json")))
    # The network's loads come first; rows after them stand for DC link ends that hold no voltage.
    assert net.res_load.p_mw.iloc[:len(values(handle)["loads"])].sum() == pytest.approx(served, abs=1e-6)
    assert net.res_bus.vm_pu.notna().all()


@pytest.mark.parametrize("kind", SOURCES)
def test_matpower_write_through_from_mpc_serves_every_load(tmp_path, kind):
    network, path = source(tmp_path, kind)
    served = served_by_pypowsybl(network)
    K._parse_path(str(path))._emit_path("matpower", str(tmp_path / "case.m"))
    matpower_as_mat((tmp_path / "case.m").read_text(), tmp_path / "case.mat")
    net = runpp(from_mpc(str(tmp_path / "case.mat")))
    assert net.res_load.p_mw.sum() == pytest.approx(served, abs=1e-6)
    assert net.res_bus.vm_pu.notna().all()
