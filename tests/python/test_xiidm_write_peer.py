"""XIIDM and JIIDM writes that pypowsybl loads and solves as it does their sources: switches that
join voltage levels, switches between areas, ZIP loads, boundary-line generation, machines
without reactive limits, networks without a slack terminal, switches from a bus to itself and
node-breaker sets whose switch positions their topological nodes disagree with."""

import json
import pathlib
import re
import shutil

import numpy as np
import pytest

import pypowsybl as pp
import pypowsybl.loadflow as lf

import kelvane._kelvane as native
from power_flow import newton_raphson

K = native._KelModule
PUBLIC = pathlib.Path(__file__).resolve().parents[1] / "data" / "public"
SWITCH_SETS = PUBLIC / "cgmes" / "cimpy_samples" / "Sample_Grid_Switches"
USELESS_SWITCHES = PUBLIC / "ucte" / "openrao" / "TestCase12Nodes_forCSE_3nodes_uselessSwitches.uct"
DANGLING_LINES = PUBLIC / "xiidm" / "openrao" / "network_with_dangling_lines.xiidm"
ONE_SLACK = lf.Parameters(distributed_slack=False, provider_parameters={"slackBusSelectionMode": "LARGEST_GENERATOR",
                                                                        "newtonRaphsonConvEpsPerEq": "1e-10"})


def payload(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def from_value(handle):
    """The module as a stored document gives it back: the writers work from the value, not the
    retained source."""
    return K._deserialize_memory(handle._serialize_memory()["artifacts"][0]["data"])


def write(handle, target, folder):
    out = folder / {"xiidm": "case.xiidm", "jiidm": "case.jiidm", "psse35": "case.raw", "cgmes": "set"}[target]
    report = handle._emit_path(target, str(out))
    return out, report["diagnostics"]


def peer_shape(network):
    """pypowsybl's bus view: the number of buses and the sorted sizes of its connected components."""
    buses = network.get_buses()
    return len(buses), sorted(buses.groupby("connected_component").size().tolist())


def electrical_shape(handle):
    """Our network's buses with those closed switches join taken as one, and its island count."""
    net = payload(handle)
    parent = {bus["id"]: bus["id"] for bus in net["buses"]}

    def root(bus):
        while parent[bus] != bus:
            bus = parent[bus]
        return bus

    for switch in net["switches"]:
        if switch["closed"]:
            parent[root(switch["from"])] = root(switch["to"])
    return len({root(bus) for bus in parent}), handle.as_balanced_network().n_islands


# ---- Switches joining voltage levels ----

@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
@pytest.mark.parametrize("layout, joined", [("Node-Breaker", 10), ("Bus-Branch", 5)])
def test_switches_joining_voltage_levels_are_written_inside_one(tmp_path, layout, joined, target):
    """Every TopologicalNode of these sets has a voltage level of its own, so that each breaker joins
    two levels: the levels a switch joins are written as one, with one finding. pypowsybl loads the
    write with the buses, components and switches of its own import of the set, and our reader with
    the set's buses and islands."""
    folder = SWITCH_SETS / layout
    source = K._parse_path(str(folder))
    out, diagnostics = write(source, target, tmp_path)
    found = [d for d in diagnostics if "joined to another by switches" in d.message]
    assert len(found) == 1 and found[0].code == "EMIT.XIIDM.VALUE_COLLAPSED"
    assert found[0].message.startswith(f"{joined} voltage level(s) are joined")
    assert not [d for d in diagnostics if d.code.endswith("RECORD_DROPPED") and "switch" in d.message]
    peer_source, written = pp.network.load(str(folder)), pp.network.load(str(out))
    assert peer_shape(written) == peer_shape(peer_source)
    assert sorted(written.get_switches()["open"]) == sorted(peer_source.get_switches()["open"])
    assert len(written.get_lines()) == len(peer_source.get_lines())
    assert electrical_shape(K._parse_path(str(out))) == electrical_shape(source)


# ---- Switches between areas ----

RAW35_AREAS = """0, 100.00, 35, 0, 1, 60.00
two areas joined by a switching device

0 / END OF SYSTEM-WIDE DATA, BEGIN BUS DATA
1,'A', 138.0,3,1,1,1,1.0,0.0,1.1,0.9,1.1,0.9
2,'B', 138.0,1,1,1,1,1.0,0.0,1.1,0.9,1.1,0.9
3,'C', 138.0,1,2,1,1,1.0,0.0,1.1,0.9,1.1,0.9
0 / END OF BUS DATA, BEGIN LOAD DATA
3,'1',1,2,1, 50.0,10.0, 0.0,0.0, 0.0,0.0, 1,1,0
0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA
0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA
1,'1', 50.0,0.0, 999.0,-999.0, 1.0,0,0, 100.0, 0.0,1.0, 0.0,0.0, 1.0, 1,100.0, 999.0,-999.0
0 / END OF GENERATOR DATA, BEGIN BRANCH DATA
1,2,'1', 0.01,0.1,0.02,'',0,0,0,0,0,0,0,0,0,0,0,0, 0.0,0.0,0.0,0.0, 1,1,0.0
0 / END OF BRANCH DATA, BEGIN SYSTEM SWITCHING DEVICE DATA
2,3,'1', 0.0001,0,0,0,0,0,0,0,0,0,0,0,0, 1,1,1,2,'SW'
0 / END OF SYSTEM SWITCHING DEVICE DATA, BEGIN TRANSFORMER DATA
0 / END OF TRANSFORMER DATA, BEGIN AREA DATA
1,1,0.0,10.0,'AREA1'
2,0,0.0,10.0,'AREA2'
0 / END OF AREA DATA, BEGIN TWO-TERMINAL DC DATA
0 / END OF TWO-TERMINAL DC DATA, BEGIN VSC DC LINE DATA
0 / END OF VSC DC LINE DATA, BEGIN IMPEDANCE CORRECTION DATA
0 / END OF IMPEDANCE CORRECTION DATA, BEGIN MULTI-TERMINAL DC DATA
0 / END OF MULTI-TERMINAL DC DATA, BEGIN MULTI-SECTION LINE DATA
0 / END OF MULTI-SECTION LINE DATA, BEGIN ZONE DATA
0 / END OF ZONE DATA, BEGIN INTER-AREA TRANSFER DATA
0 / END OF INTER-AREA TRANSFER DATA, BEGIN OWNER DATA
0 / END OF OWNER DATA, BEGIN FACTS DEVICE DATA
0 / END OF FACTS DEVICE DATA, BEGIN SWITCHED SHUNT DATA
0 / END OF SWITCHED SHUNT DATA, BEGIN GNE DEVICE DATA
0 / END OF GNE DEVICE DATA, BEGIN INDUCTION MACHINE DATA
0 / END OF INDUCTION MACHINE DATA
Q
"""


def one_area_per_level(network):
    """Each voltage level pypowsybl reads lies in at most one area of each type."""
    areas = network.get_areas(all_attributes=True)
    members = network.get_areas_voltage_levels().reset_index()
    members["type"] = [areas.loc[area, "area_type"] for area in members["id"]]
    return not members.duplicated(["voltage_level_id", "type"]).any()


def bus_areas(handle):
    net = payload(handle)
    names = {area["number"]: area["name"] for area in net["areas"]}
    return {bus["id"]: names[bus["area"]] for bus in net["buses"]}


@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
def test_a_coupler_between_areas_leaves_each_level_in_one_area(tmp_path, target):
    """A UCTE block holding nodes of another country's code, with open couplers to a node of the
    block's own: the couplers join buses of two control areas, and are written as open lines of zero
    impedance between the two areas' levels, with one finding. pypowsybl loads the write with the
    buses and components of its import of the UCTE file, and each bus stays in its area; our
    matrices of the write are built."""
    source = K._parse_path(str(USELESS_SWITCHES))
    out, diagnostics = write(source, target, tmp_path)
    found = [d for d in diagnostics if "join buses of two areas" in d.message]
    assert len(found) == 1 and found[0].code == "EMIT.XIIDM.VALUE_SUBSTITUTED"
    assert found[0].message.startswith("2 open switch(es)")
    written = pp.network.load(str(out))
    assert one_area_per_level(written)
    assert peer_shape(written) == peer_shape(pp.network.load(str(USELESS_SWITCHES)))
    back = K._parse_path(str(out))
    # The buses closed couplers join read back as one, under the number of one of them.
    areas, expected = bus_areas(back), bus_areas(source)
    assert {number: expected[number] for number in areas} == areas and areas[11] == areas[12] == "FR"
    assert len(back.as_balanced_network().ybus_parts()) > 0
    assert back.as_balanced_network().n_islands == source.as_balanced_network().n_islands


@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
def test_a_closed_switching_device_between_areas_solves_as_one_bus(tmp_path, target):
    """A closed RAW 35 switching device between buses of two areas joins them into one bus, which
    lies in one level: the level is listed in the area of its first bus, with one finding. The write
    loads in pypowsybl with each level in one area, and its load flow meets the RAW's case, the two
    buses joined, as an independent Newton-Raphson solves it."""
    source = K._parse_memory(RAW35_AREAS.encode(), "areas.raw", "psse")
    out, diagnostics = write(source, target, tmp_path)
    assert [d.message for d in diagnostics if "several areas" in d.message] == [
        "1 voltage level(s) hold buses of several areas of one type, while an IIDM voltage level lies in one area of "
        "a type; each was listed in the area of its first bus: `kelvane-vl-2`"]
    written = pp.network.load(str(out))
    assert one_area_per_level(written)
    assert lf.run_ac(written, ONE_SLACK)[0].status == lf.ComponentStatus.CONVERGED
    buses = written.get_bus_breaker_view_buses(all_attributes=True)
    got = {row["name"]: row.v_mag / 138.0 * np.exp(1j * np.radians(row.v_angle)) for _, row in buses.iterrows()}
    # Buses A and B (C joined to B), the line's pi model on 100 MVA.
    series = 1 / complex(0.01, 0.1)
    y = np.array([[series + 0.01j, -series], [-series, series + 0.01j]])
    v = newton_raphson(y, [1.0, 1.0], np.array([-0.5, 0.5 + 0.1j]), free=[1])
    assert got["A"] == pytest.approx(v[0], abs=1e-6)
    assert got["B"] == pytest.approx(v[1], abs=1e-6)
    assert got["C"] == pytest.approx(v[1], abs=1e-6)


# ---- ZIP loads ----

RAW33_LOAD = """0, 100.00, 33, 0, 1, 60.00
zip load

1,'A', 138.0,3,1,1,1,1.0,0.0,1.1,0.9,1.1,0.9
2,'B', 138.0,1,1,1,1,1.0,0.0,1.1,0.9,1.1,0.9
0 / END OF BUS DATA, BEGIN LOAD DATA
{load}
0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA
0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA
1,'1', 50.0,0.0, 999.0,-999.0, 1.0,0, 100.0, 0.0,1.0, 0.0,0.0, 1.0, 1,100.0, 999.0,-999.0, 1,1.0
0 / END OF GENERATOR DATA, BEGIN BRANCH DATA
1,2,'1', 0.01,0.1,0.02, 0.0,0.0,0.0, 0.0,0.0,0.0,0.0, 1,1,0.0,1,1.0
0 / END OF BRANCH DATA
Q
"""

ZIP_LOADS = {
    "current-p-impedance-q": "2,'1',1,1,1, 0.0,0.0, 50.0,0.0, 0.0,-20.0, 1,1",
    "current-p-no-q": "2,'1',1,1,1, 0.0,0.0, 50.0,0.0, 0.0,0.0, 1,1",
    "no-p-current-q": "2,'1',1,1,1, 0.0,0.0, 0.0,15.0, 0.0,0.0, 1,1",
    "mixed-p-power-q": "2,'1',1,1,1, 20.0,5.0, 10.0,0.0, 30.0,0.0, 1,1",
    "nothing-scaled-off": "2,'1',1,1,1, 0.0,0.0, 0.0,0.0, 0.0,0.0, 1,0",
}


def solved_voltages(path):
    network = pp.network.load(str(path))
    assert lf.run_ac(network, ONE_SLACK)[0].status == lf.ComponentStatus.CONVERGED
    buses = network.get_bus_breaker_view_buses(all_attributes=True)
    nominal = network.get_voltage_levels()["nominal_v"]
    return sorted((row.v_mag / nominal[row.voltage_level_id], row.v_angle) for _, row in buses.iterrows()
                  if not np.isnan(row.v_mag))


@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
@pytest.mark.parametrize("case", sorted(ZIP_LOADS))
def test_zip_loads_are_written_with_coefficients_that_sum_to_one(tmp_path, case, target):
    """Each part's coefficients are its components' shares, summing to 1 (a part of zero power takes
    the constant-power split): pypowsybl loads the write with the read's powers and solves it as its
    import of the RAW, except where that import reads the constant-admittance Q otherwise."""
    raw = tmp_path / "zip.raw"
    raw.write_text(RAW33_LOAD.format(load=ZIP_LOADS[case]))
    source = K._parse_path(str(raw))
    load = payload(source)["loads"][0]
    assert load["voltage_model"]["kind"] == "zip"
    out, _ = write(source, target, tmp_path)
    if target == "xiidm":
        model = re.search(r"<iidm:zipModel ([^/]*)/>", out.read_text()).group(1)
        coefficients = {name: float(value) for name, value in re.findall(r'(\w+)="([^"]*)"', model)}
        assert sum(coefficients[f"c{k}p"] for k in range(3)) == pytest.approx(1.0, abs=1e-15)
        assert sum(coefficients[f"c{k}q"] for k in range(3)) == pytest.approx(1.0, abs=1e-15)
    written = pp.network.load(str(out))
    assert written.get_loads()[["p0", "q0"]].values.tolist() == [[load["p"], load["q"]]]
    got = solved_voltages(out)
    if "impedance-q" in case:
        return  # the sign of YQ: the PSS/E reader and pypowsybl read it differently
    np.testing.assert_allclose(got, solved_voltages(raw), rtol=0, atol=1e-6)


# ---- Boundary-line generation ----

def test_boundary_generation_without_regulation_is_an_injection():
    """`generationVoltageRegulationOn="false"`: the boundary line's generation does not regulate, and
    its boundary bus is a load bus."""
    net = payload(K._parse_path(str(DANGLING_LINES)))
    boundary = {bus["id"]: bus for bus in net["buses"] if bus["uid"].endswith("/boundary")}
    held = [g for g in net["generators"] if g["bus"] in boundary]
    assert held and all(not g["voltage_regulation_on"] for g in held)
    assert {boundary[g["bus"]]["kind"] for g in held} == {"PQ"}


@pytest.mark.parametrize("target", ["cgmes", "psse35", "xiidm", "jiidm"])
def test_boundary_generation_writes_solve_as_the_source(tmp_path, target):
    """pypowsybl's load flow of each write gives the source's bus voltages."""
    out, _ = write(from_value(K._parse_path(str(DANGLING_LINES))), target, tmp_path)
    expected = solved_voltages(DANGLING_LINES)
    got = solved_voltages(out)
    # The writes state each boundary point as a bus of its own, which the source's view omits.
    for vm, va in expected:
        nearest = min(got, key=lambda pair: abs(pair[0] - vm) + abs(pair[1] - va) / 100)
        assert nearest == pytest.approx((vm, va), abs=1e-6)


# ---- Machines without reactive limits, networks without a slack ----

@pytest.fixture(scope="module")
def ieee14_variants(tmp_path_factory):
    """pypowsybl's IEEE 14, saved as XIIDM: as written, without reactive limits, and without its
    slack terminal."""
    folder = tmp_path_factory.mktemp("ieee14")
    stated = folder / "stated.xiidm"
    pp.network.create_ieee14().save(str(stated), format="XIIDM")
    text = stated.read_text()
    assert "slackTerminal" in text and "minMaxReactiveLimits" in text
    unbounded = folder / "unbounded.xiidm"
    unbounded.write_text(re.sub(r"\s*<iidm:(minMaxReactiveLimits[^>]*/>|reactiveCapabilityCurve>.*?"
                                r"</iidm:reactiveCapabilityCurve>)", "", text, flags=re.S))
    no_slack = folder / "no_slack.xiidm"
    no_slack.write_text(re.sub(r'\s*<iidm:extension id="[^"]*">\s*<slt:slackTerminal[^>]*/>\s*</iidm:extension>', "",
                               text))
    assert "ReactiveLimits" not in unbounded.read_text() and "slackTerminal" not in no_slack.read_text()
    return {"stated": stated, "unbounded": unbounded, "no_slack": no_slack}


@pytest.mark.parametrize("target", ["jiidm", "xiidm", "psse35"])
def test_machines_without_reactive_limits_are_unbounded(tmp_path, ieee14_variants, target):
    """A generator without a reactive-limits element reads with infinite limits; the writes state
    the largest finite bound where they need one, and pypowsybl solves each as the source."""
    path = ieee14_variants["unbounded"]
    source = K._parse_path(str(path))
    generators = payload(source)["generators"]
    assert {(g["qmin"], g["qmax"]) for g in generators} == {("-Infinity", "Infinity")}
    out, _ = write(from_value(source), target, tmp_path)
    np.testing.assert_allclose(solved_voltages(out), solved_voltages(path), rtol=0, atol=1e-6)


@pytest.mark.parametrize("target", ["jiidm", "xiidm"])
@pytest.mark.parametrize("variant, stated", [("no_slack", False), ("stated", True)])
def test_a_write_states_the_slack_terminal_the_source_states(tmp_path, ieee14_variants, target, variant, stated):
    """The reference the reader chose for a document without a slack terminal stays the calculation
    view's own: the write states none, and reads back with the same reference; a stated one is
    written. pypowsybl solves each write as the source."""
    path = ieee14_variants[variant]
    source = K._parse_path(str(path))
    reference = [bus["id"] for bus in payload(source)["buses"] if bus["kind"] == "REF"]
    out, _ = write(from_value(source), target, tmp_path)
    assert ("slackTerminal" in out.read_text()) is stated
    assert [bus["id"] for bus in payload(K._parse_path(str(out)))["buses"] if bus["kind"] == "REF"] == reference
    network, written = pp.network.load(str(path)), pp.network.load(str(out))
    lf.run_ac(network)
    lf.run_ac(written)
    np.testing.assert_allclose(sorted(written.get_buses().v_mag), sorted(network.get_buses().v_mag), rtol=0,
                               atol=1e-6 * 138)


@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
def test_a_stated_level_with_buses_of_two_areas_is_listed_in_one(tmp_path, target):
    """A network's own voltage level whose buses lie in two control areas is listed in the area of
    its first bus, with one finding: pypowsybl loads the write."""
    first, _ = write(K._parse_path(str(USELESS_SWITCHES)), "xiidm", tmp_path)
    document = json.loads(K._parse_path(str(first))._serialize_memory()["artifacts"][0]["data"])
    net = document["value"]["data"]
    levels = {bus: level["component"]["local_id"] for level in net["detailed_connectivity"]["voltage_levels"]
              for bus in level["buses"]}
    assert levels[11] == levels[12]
    belgian = next(area["number"] for area in net["areas"] if area["name"] == "BE")
    next(bus for bus in net["buses"] if bus["id"] == 12)["area"] = belgian
    folder = tmp_path / "again"
    folder.mkdir()
    out, diagnostics = write(K._deserialize_memory(json.dumps(document).encode()), target, folder)
    assert [d.message for d in diagnostics if "several areas" in d.message] == [
        "1 voltage level(s) hold buses of several areas of one type, while an IIDM voltage level lies in one area of "
        f"a type; each was listed in the area of its first bus: `{levels[11]}`"]
    written = pp.network.load(str(out))
    assert one_area_per_level(written)
    members = written.get_areas_voltage_levels().reset_index()
    assert list(members[members.voltage_level_id == levels[11]]["id"]) == ["A2"]


# ---- Switches with one bus at both ends; calculated buses that open switches split ----

MATPOWER = PUBLIC.parent / "matpower"
SELF_SWITCHES = "\t2\t2\t0.0\t0.0\t1\t1000.0\t1;\n\t4\t4\t0.0\t0.0\t0\t1000.0\t1;\n"


@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
def test_switches_from_a_bus_to_itself_are_left_out(tmp_path, target):
    """PowerModels' `mpc.switch` rows from a bus to itself (one closed, one open) join nothing: the
    write is the write of the case without them, with one finding, and pypowsybl loads it with
    the buses the other switches leave."""
    text = (MATPOWER / "case5_sw.m").read_text()
    last = "\t3\t8\t0.0\t0.0\t0\t1000.0\t1;\n"
    assert last in text
    outs = {}
    for variant, source in (("plain", text), ("self", text.replace(last, last + SELF_SWITCHES))):
        folder = tmp_path / variant
        folder.mkdir()
        (folder / "case.m").write_text(source)
        outs[variant] = write(K._parse_path(str(folder / "case.m")), target, folder)
    (plain, plain_notes), (out, notes) = outs["plain"], outs["self"]
    dropped = [d for d in notes if "one bus or node at both ends" in d.message]
    assert [(d.code, d.message) for d in dropped] == [
        ("EMIT.XIIDM.RECORD_DROPPED", "2 switch(es) with one bus or node at both ends not written: IIDM holds no such "
                                      "switch, and it joins nothing: `2-2`, `4-4`")]
    assert out.read_text() == plain.read_text()
    written = pp.network.load(str(out))
    assert len(written.get_switches()) == 3
    assert peer_shape(written) == (6, [6])
    assert lf.run_ac(written, ONE_SLACK)[0].status == lf.ComponentStatus.CONVERGED
    K._parse_path(str(out))


@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
def test_a_pandapower_switch_from_a_bus_to_itself_solves_as_pandapower_solves_it(tmp_path, target):
    import pandapower as pdp

    net = pdp.create_empty_network()
    buses = [pdp.create_bus(net, vn_kv=110) for _ in range(3)]
    pdp.create_ext_grid(net, buses[0], vm_pu=1.02)
    for a, b, km in ((0, 1, 10), (1, 2, 5)):
        pdp.create_line_from_parameters(net, buses[a], buses[b], km, r_ohm_per_km=0.1, x_ohm_per_km=0.4,
                                        c_nf_per_km=10, max_i_ka=1)
    pdp.create_load(net, buses[2], p_mw=20, q_mvar=5)
    pdp.create_switch(net, buses[1], buses[1], et="b")
    pdp.runpp(net)
    pdp.to_json(net, str(tmp_path / "net.json"))
    out, notes = write(K._parse_path(str(tmp_path / "net.json")), target, tmp_path)
    assert sum("one bus or node at both ends" in d.message for d in notes) == 1
    written = pp.network.load(str(out))
    assert lf.run_ac(written, ONE_SLACK)[0].status == lf.ComponentStatus.CONVERGED
    np.testing.assert_allclose(written.get_buses()["v_mag"].to_numpy(), net.res_bus.vm_pu.to_numpy() * 110,
                               rtol=0, atol=1e-6 * 110)


FOUR_SUBSTATIONS = PUBLIC / "cgmes" / "four_substations_node_breaker_cgmes_3_0"


def connected_injections(network):
    return {identity: bool(bus) for table in (network.get_loads(), network.get_generators(),
                                              network.get_shunt_compensators())
            for identity, bus in table["bus_id"].items()}


@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
@pytest.mark.parametrize("flips, split", [
    ({"S1VL2_BBS1_COUPLER_DISCONNECTOR": "true"}, 1),  # the two busbars of S1VL2 apart
    ({"S1VL2_BBS1_GH1_DISCONNECTOR": "true"}, 1),  # a generator off its only busbar
    ({"S4VL1_BBS_LD6_DISCONNECTOR": "true"}, 1),
    ({"S1VL2_VSC1_BREAKER": "true", "S1VL2_BBS1_COUPLER_DISCONNECTOR": "true"}, 1),
    ({"S1VL2_BBS2_TWT_DISCONNECTOR": "false"}, 0),  # closed where the topological nodes keep apart
])
def test_switch_positions_the_topological_nodes_disagree_with(tmp_path, target, flips, split):
    """A node-breaker CGMES set whose SSH switch positions disagree with its TP: the write reads back
    with our reader, and pypowsybl builds from it the buses, voltage level by voltage level, and
    the connected injections it builds from the set itself."""
    folder = tmp_path / "set"
    shutil.copytree(FOUR_SUBSTATIONS, folder)
    ssh = folder / "four_substations_nb_SSH.xml"
    text = ssh.read_text()
    for switch, position in flips.items():
        text, count = re.subn(rf'(rdf:about="#_{switch}">\s*<cim:Switch.open>)(true|false)', rf"\g<1>{position}", text)
        assert count == 1
    ssh.write_text(text)
    source = pp.network.load(str(folder))
    out, notes = write(K._parse_path(str(folder)), target, tmp_path)
    K._parse_path(str(out))
    written = pp.network.load(str(out))
    per_level = lambda network: network.get_buses().groupby("voltage_level_id").size().to_dict()
    assert per_level(written) == per_level(source)
    assert connected_injections(written) == connected_injections(source)
    assert sum("list nodes that no closed switch" in d.message for d in notes) == split


EVERY_COMPONENT = lf.Parameters(distributed_slack=False, connected_component_mode=lf.ConnectedComponentMode.ALL,
                                provider_parameters={"slackBusSelectionMode": "LARGEST_GENERATOR",
                                                     "newtonRaphsonConvEpsPerEq": "1e-10"})


def bus_view_state(network):
    """pypowsybl's bus view after its load flow of every component: per voltage level the sorted
    (v pu, angle rad) of its buses."""
    assert {c.status for c in lf.run_ac(network, EVERY_COMPONENT)} == {lf.ComponentStatus.CONVERGED}
    nominal = network.get_voltage_levels()["nominal_v"]
    state = {}
    for _, bus in network.get_buses().iterrows():
        state.setdefault(bus.voltage_level_id, []).append((bus.v_mag / nominal[bus.voltage_level_id],
                                                           np.radians(bus.v_angle)))
    return {level: sorted(values) for level, values in state.items()}


@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
def test_a_connectivity_node_nothing_stands_at_is_no_node_of_the_written_level(tmp_path, target):
    """A node-breaker set whose topological node holds a ConnectivityNode that no terminal, switch or
    internal connection uses: the write's bus records list only the nodes the level's topology
    holds (IIDM has no other), and pypowsybl loads it with the set's buses and solves it as the set.
    The set's DC links, which the XIIDM write leaves out with its findings (their DC network has no
    converter data the document requires), are taken out of pypowsybl's set for the comparison."""
    folder = tmp_path / "set"
    shutil.copytree(FOUR_SUBSTATIONS, folder)
    eq, tp = folder / "four_substations_nb_EQ.xml", folder / "four_substations_nb_TP.xml"
    eq.write_text(eq.read_text().replace(
        "</rdf:RDF>", '<cim:ConnectivityNode rdf:ID="_ORPHAN_CN"><cim:IdentifiedObject.name>orphan'
        '</cim:IdentifiedObject.name><cim:ConnectivityNode.ConnectivityNodeContainer rdf:resource="#_S1VL1"/>'
        "</cim:ConnectivityNode></rdf:RDF>"))
    tp.write_text(tp.read_text().replace(
        "</rdf:RDF>", '<cim:ConnectivityNode rdf:about="#_ORPHAN_CN"><cim:ConnectivityNode.TopologicalNode '
        'rdf:resource="#_S1VL1_0"/></cim:ConnectivityNode></rdf:RDF>'))
    read = K._parse_path(str(folder))
    # The topological node keeps its other nodes, which only their terminals place there.
    records = [bus for bus in payload(read)["detailed_connectivity"]["calculated_buses"]
               if bus["voltage_level"]["local_id"] == "S1VL1" and bus["calculated_bus"] == 1]
    assert sorted(node["local_id"] for node in records[0]["nodes"]) == [
        "ORPHAN_CN", "S1VL1_VL_0_CN", "S1VL1_VL_1_CN", "S1VL1_VL_3_CN"]
    out, notes = write(read, target, tmp_path)
    assert [d.message.split(" (")[0] for d in notes if "used by no terminal" in d.message] == [
        "1 node(s) of calculated buses of node-breaker voltage levels"]
    K._parse_path(str(out))
    source, written = pp.network.load(str(folder)), pp.network.load(str(out))
    assert len(written.get_buses()) == len(source.get_buses()) == 5
    source.remove_elements(source.get_hvdc_lines().index.tolist())
    source.remove_elements(source.get_vsc_converter_stations().index.tolist() +
                           source.get_lcc_converter_stations().index.tolist())
    ours, theirs = bus_view_state(written), bus_view_state(source)
    assert ours.keys() == theirs.keys()
    for level in theirs:
        np.testing.assert_allclose(ours[level], theirs[level], rtol=0, atol=1e-6)


def bus_branch_ieee14_regulating_a_busbar(folder, regulating):
    """The IEEE 14 CGMES 3.0 set made bus-branch (no ConnectivityNode: its levels are written
    bus-breaker), with a busbar section at bus B2 whose terminal the regulating controls of the
    generators `regulating` name."""
    shutil.copytree(PUBLIC / "cgmes" / "ieee14_cgmes_3_0", folder)
    eq = (folder / "ieee14_EQ.xml").read_text()
    eq = re.sub(r"<cim:ConnectivityNode rdf:ID=.*?</cim:ConnectivityNode>\s*", "", eq, flags=re.S)
    eq = re.sub(r'<cim:Terminal.ConnectivityNode rdf:resource="[^"]*"/>\s*', "", eq)
    for generator in regulating:
        old = f'<cim:RegulatingControl.Terminal rdf:resource="#_{generator}_SM_T_1"/>'
        assert eq.count(old) == 1
        eq = eq.replace(old, '<cim:RegulatingControl.Terminal rdf:resource="#_B2_BBS_T"/>')
    eq = eq.replace("</rdf:RDF>", (
        '<cim:BusbarSection rdf:ID="_B2_BBS"><cim:IdentifiedObject.name>B2 busbar</cim:IdentifiedObject.name>'
        '<cim:Equipment.EquipmentContainer rdf:resource="#_VL2"/></cim:BusbarSection>'
        '<cim:Terminal rdf:ID="_B2_BBS_T"><cim:Terminal.ConductingEquipment rdf:resource="#_B2_BBS"/>'
        "<cim:ACDCTerminal.sequenceNumber>1</cim:ACDCTerminal.sequenceNumber></cim:Terminal></rdf:RDF>"))
    (folder / "ieee14_EQ.xml").write_text(eq)
    for name, added in (("ieee14_TP.xml", '<cim:Terminal.TopologicalNode rdf:resource="#_B2"/>'),
                        ("ieee14_SSH.xml", "<cim:ACDCTerminal.connected>true</cim:ACDCTerminal.connected>")):
        path = folder / name
        path.write_text(path.read_text().replace(
            "</rdf:RDF>", f'<cim:Terminal rdf:about="#_B2_BBS_T">{added}</cim:Terminal></rdf:RDF>'))
    return folder


@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
@pytest.mark.parametrize("regulating, named", [
    (["B2-G"], "each was written as the element's own terminal"),  # at the busbar's own bus
    (["B2-G", "B3-G"], "at that bus as its regulating terminal"),  # B3-G regulates bus B2 from bus B3
])
def test_a_regulated_busbar_section_of_a_bus_breaker_level(tmp_path, target, regulating, named):
    """Regulating controls on a busbar section that the write does not hold (its level is written
    bus-breaker): the write names the element's own terminal at that bus, or an element's terminal
    at the regulated bus, with a finding; pypowsybl loads it and solves it as the set."""
    folder = bus_branch_ieee14_regulating_a_busbar(tmp_path / "set", regulating)
    out, notes = write(K._parse_path(str(folder)), target, tmp_path)
    assert "B2_BBS" not in out.read_text()
    assert any(named in d.message and "B2_BBS" in d.message for d in notes)
    K._parse_path(str(out))
    source, written = pp.network.load(str(folder)), pp.network.load(str(out))
    ours, theirs = bus_view_state(written), bus_view_state(source)
    assert ours.keys() == theirs.keys()
    for level in theirs:
        np.testing.assert_allclose(ours[level], theirs[level], rtol=0, atol=1e-6)
