"""HVDC links written to XIIDM and JIIDM: converter stations placed in node-breaker hierarchies,
links that cannot be written whole, DC networks of the DC detail checked one by one, and power
set points that flow from a link's to end. Cross-checked against pypowsybl."""

import json
import re

import numpy as np
import pytest
import pypowsybl as pp

import kelvane._kelvane as native
from peer_matrices import bus_correspondence

K = native._KelModule
TARGETS = ["xiidm", "jiidm"]


def network(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def edited(handle, edit):
    document = json.loads(handle._serialize_memory()["artifacts"][0]["data"])
    edit(document["value"]["data"])
    return K._deserialize_memory(json.dumps(document).encode())


def write(handle, tmp_path, target, name="written"):
    """The written file and the messages of the write's findings by code."""
    path = tmp_path / f"{name}.{target}"
    report = handle._emit_path(target, str(path))
    notes = {}
    for d in report["diagnostics"]:
        notes.setdefault(d.code, []).append(d.message)
    return path, notes


def solved(peer, pairs):
    """Per-unit voltage magnitude and angle of each of our bus numbers after the peer's AC load flow."""
    assert pp.loadflow.run_ac(peer)[0].status == pp.loadflow.ComponentStatus.CONVERGED
    buses = peer.get_buses()
    nominal = peer.get_voltage_levels()["nominal_v"]
    return {ours: (buses.loc[theirs].v_mag / nominal[buses.loc[theirs].voltage_level_id], buses.loc[theirs].v_angle)
            for ours, theirs in pairs.items()}


def assert_same_solution(expected, got, tolerance):
    """Every bus the reference pairs with the peer's, at the same solved voltage in both."""
    assert len(expected) >= 5 and set(expected) <= set(got)
    assert max(abs(got[n][0] - expected[n][0]) for n in expected) < tolerance
    assert max(abs(np.radians(got[n][1] - expected[n][1])) for n in expected) < tolerance


def four_substations_psse(tmp_path, form):
    """pypowsybl's four-substation node-breaker network saved as PSS/E (.raw or .rawx): its
    two-terminal DC link HVDC2 is named by the substation terminal records `1,22,'D','HVDC2'` and
    `4,11,'D','HVDC2'` (the `subterm` rows of RAWX, without `jbus`). pypowsybl 1.16.1 refuses its
    own .rawx of this network ("Not supported in a bus breaker topology"); its .raw is the peer's
    reference for both.
    Our PSS/E read keeps no voltage-source converter or FACTS section (it reports both), so the
    peer's VSC link and static VAR compensator are taken out first, and the generator that the
    peer's export leaves on a load bus (which PowSyBl's import reads as not regulating) is given
    its regulation: the two reads then hold the same network."""
    example = pp.network.create_four_substations_node_breaker_network()
    generators = list(example.get_generators().index)
    example.update_generators(id=generators, voltage_regulator_on=[True] * len(generators))
    example.remove_elements(["HVDC1", "VSC1", "VSC2", "SVC"])
    example.save(str(tmp_path / "fs"), format="PSS/E", parameters={"psse.export.raw-format": str(form == "raw")})
    return tmp_path / f"fs.{form}"


@pytest.mark.parametrize("form", ["raw", "rawx"])
@pytest.mark.parametrize("target", TARGETS)
def test_psse_node_breaker_dc_link_is_written_with_its_stations_at_its_nodes(tmp_path, form, target):
    """The DC link's terminal records name the converter nodes: the stations are written there,
    both readers read the file, and the peer's load flow on our write finds the voltages it finds
    on the source."""
    raw = four_substations_psse(tmp_path, "raw")
    source = K._parse_path(str(four_substations_psse(tmp_path, form) if form == "rawx" else raw))
    assert not [d.message for d in source.diagnostics if "`D." in d.message]
    terminals = [t for t in network(source)["detailed_connectivity"]["terminals"]
                 if t["equipment"]["component_type"] == "hvdc"]
    assert sorted((t["terminal"], t["node"]["local_id"]) for t in terminals) == [(1, "1/22"), (2, "3/11")]
    path, notes = write(source, tmp_path, target)
    assert not [m for m in notes.get("EMIT.XIIDM.RECORD_DROPPED", []) if "converter station" in m]
    back = network(K._parse_path(str(path)))
    assert [sorted(c["kind"] for c in (link["converter1"], link["converter2"])) for link in back["hvdc"]] == [["lcc"] * 2]
    ours = pp.network.load(str(path))
    stations = ours.get_lcc_converter_stations()
    assert len(stations) == 2 and (stations.bus_id != "").all()
    peer_source = pp.network.load(str(raw))
    np.testing.assert_allclose(sorted(stations.power_factor), sorted(peer_source.get_lcc_converter_stations().power_factor),
                               rtol=1e-6)
    expected = solved(peer_source, bus_correspondence(source, peer_source, by_number=True))
    assert_same_solution(expected, solved(ours, bus_correspondence(source, ours)), 1e-3)


@pytest.mark.parametrize("target", TARGETS)
def test_whole_four_substation_case_writes_a_readable_dc_link(tmp_path, target):
    """The same with the peer's whole network (its VSC link and SVC not read by us): the written
    hvdcLine has both its stations and both readers take the file."""
    pp.network.create_four_substations_node_breaker_network().save(str(tmp_path / "fs"), format="PSS/E")
    path, _ = write(K._parse_path(str(tmp_path / "fs.raw")), tmp_path, target)
    K._parse_path(str(path))
    ours = pp.network.load(str(path))
    line = ours.get_hvdc_lines().iloc[0]
    stations = ours.get_lcc_converter_stations()
    assert sorted(stations.index) == sorted([line.converter_station1_id, line.converter_station2_id])
    assert (stations.bus_id != "").all()


# A two-terminal DC link from bus 1 to bus 2 of the node-breaker IEEE 14 case.
TWO_TERMINAL_DC = ("'DC1', 1, 6.2, 20.0, 460.0, 300.0, 0.0, 0.1, 'I', 0.0, 0, 0.0\n"
                   "1, 4, 20.00, 15.00, 0.0000, 6.8000, 138.0, 0.74780, 0.99365, 1.50000, 0.51000, 0.00625, 0, 0, 0, "
                   "1, 0.00000\n"
                   "2, 4, 18.00, 20.00, 0.0000, 6.8000, 138.0, 0.74780, 0.93500, 1.50000, 0.51000, 0.00625, 0, 0, 0, "
                   "1, 0.00000\n")
# Each converter at a node of its own, switched to its station's first busbar node.
CONVERTER_NODES = [
    ("\t\t5,\t'NG1',\t1,\t1,\t1.0,\t0.0\n", "\t\t6,\t'NDC',\t1,\t1,\t1.0,\t0.0\n"),
    ("\t\t2,\t5,\t'1 ',\t'Sw-Gen1',\t\t\t2,\t1,\t1,\t0,\t0,\t0,\t0\n", "\t\t2,\t6,\t'1 ',\t'Sw-DC',\t2,\t1,\t1,\t0,\t0,\t0,\t0\n"),
    ("\t\t1,\t5,\t'M', '1 '\n", "\t\t1,\t6,\t'D', 'DC1'\n"),
    ("\t\t8,\t'NLd1',\t2,\t1,\t1.0,\t0.0\n", "\t\t9,\t'NDC',\t2,\t1,\t1.0,\t0.0\n"),
    ("\t\t1,\t8,\t'1 ',\t'Sw-Load1',\t\t\t2,\t1,\t1,\t0,\t0,\t0,\t0\n", "\t\t1,\t9,\t'1 ',\t'Sw-DC',\t2,\t1,\t1,\t0,\t0,\t0,\t0\n"),
    ("\t\t2,\t8,\t'L', '1 '\n", "\t\t2,\t9,\t'D', 'DC1'\n"),
]


def ieee14_node_breaker_with_dc(public_data, tmp_path, terminals):
    text = (public_data / "psse" / "IEEE_14_bus_nodeBreaker_rev35.raw").read_text()
    marker = "0 / END OF AREA DATA, BEGIN TWO-TERMINAL DC DATA\n"
    text = text.replace(marker, marker + TWO_TERMINAL_DC)
    if terminals:
        for after, added in CONVERTER_NODES:
            assert text.count(after) == 1
            text = text.replace(after, after + added)
    path = tmp_path / f"ieee14_nb_dc_{'terminals' if terminals else 'buses'}.raw"
    path.write_text(text)
    return path


@pytest.mark.parametrize("target", TARGETS)
def test_node_breaker_dc_link_with_or_without_terminal_records(public_data, tmp_path, target):
    """With terminal records the stations stand at the converter nodes; without, each is written at
    a node of its own joined to its bus. Both writes solve in the peer as the source with terminal
    records does (the peer refuses the source without them)."""
    with_terminals = ieee14_node_breaker_with_dc(public_data, tmp_path, True)
    peer_source = pp.network.load(str(with_terminals))
    reference = K._parse_path(str(with_terminals))
    expected = solved(peer_source, bus_correspondence(reference, peer_source, by_number=True))
    for terminals in (True, False):
        source = K._parse_path(str(ieee14_node_breaker_with_dc(public_data, tmp_path, terminals)))
        path, notes = write(source, tmp_path, target, f"written_{terminals}")
        made = [m for m in notes.get("EMIT.XIIDM.VALUE_DEFAULTED", []) if "have no terminal" in m]
        assert made == ([] if terminals else [
            "2 element(s) have no terminal in the network's hierarchy; each was written at a node of its own joined to "
            "its bus by an internal connection, or at its bus-breaker bus"])
        assert len(network(K._parse_path(str(path)))["hvdc"]) == 1
        ours = pp.network.load(str(path))
        assert (ours.get_lcc_converter_stations().bus_id != "").all()
        assert_same_solution(expected, solved(ours, bus_correspondence(source, ours)), 1e-9)


@pytest.mark.parametrize("target", TARGETS)
def test_a_link_whose_station_has_no_place_is_left_out_whole(public_data, tmp_path, target):
    """A station at a bus that no node of its node-breaker level stands for cannot be written: the
    hvdcLine goes with it, one finding says so, and both readers read the rest."""
    source = K._parse_path(str(ieee14_node_breaker_with_dc(public_data, tmp_path, False)))
    uid = network(source)["hvdc"][0]["uid"]

    def unplaced(data):
        for node in data["detailed_connectivity"]["connectivity_nodes"]:
            if node.get("calculated_bus") == 2:
                del node["calculated_bus"]

    path, notes = write(edited(source, unplaced), tmp_path, target)
    assert [m for m in notes["EMIT.XIIDM.RECORD_DROPPED"] if "HVDC" in m] == [
        f"1 HVDC line(s) not written, nor their converter stations: a station has no terminal in a voltage level of "
        f"the network's hierarchy, and an XIIDM hvdcLine requires both of its stations: `{uid}`"]
    text = path.read_text()
    assert "hvdcLine" not in text and "ConverterStation" not in text
    assert network(K._parse_path(str(path)))["hvdc"] == []
    assert pp.network.load(str(path)).get_lcc_converter_stations().empty


def test_a_blocked_link_at_node_breaker_nodes_is_reported_connected(public_data, tmp_path):
    """A node-breaker terminal joins its node to the bus whatever the link's state: the stations of
    a blocked link (MDC 0) are written there, and the lost out-of-service state is reported."""
    raw = ieee14_node_breaker_with_dc(public_data, tmp_path, True)
    raw.write_text(raw.read_text().replace("'DC1', 1, 6.2", "'DC1', 0, 6.2"))
    source = K._parse_path(str(raw))
    assert network(source)["hvdc"][0]["in_service"] is False
    _, notes = write(source, tmp_path, "xiidm")
    assert [m for m in notes["EMIT.XIIDM.FIELD_DROPPED"] if "out-of-service" in m] == [
        "out-of-service state of elements whose terminals are connected dropped for 2 element(s): XIIDM 1.17 XML has "
        "no field for it"]


def four_substations_cgmes(public_data):
    return K._parse_path(str(public_data / "cgmes" / "four_substations_node_breaker_cgmes_3_0"))


# What an IIDM DC detail element carries of each record (the rest is reported as dropped).
DC_FIELDS = {
    "dc_nodes": ("component", "nominal_voltage_kv"),
    "dc_grounds": ("component", "resistance_ohm", "dc_terminal"),
    "dc_lines": ("component", "resistance_ohm", "dc_terminal1", "dc_terminal2"),
    "voltage_source_converters": ("component", "dc_terminal1", "dc_terminal2", "idle_loss_mw",
                                  "switching_loss_mw_per_ampere", "resistive_loss_ohm", "control_mode",
                                  "target_active_power_mw", "target_dc_voltage_kv", "voltage_regulator_on"),
    "line_commutated_converters": ("component", "dc_terminal1", "dc_terminal2", "control_mode"),
}


def dc_network_records(data, link):
    """The DC detail records of one of the set's links (their identities name it), with what IIDM
    carries of them."""
    detail = data["detailed_connectivity"]

    def carried(record, fields):
        kept = {field: record.get(field) for field in fields}
        for field in fields:
            if field.startswith("dc_terminal") and kept[field]:
                kept[field] = {key: kept[field].get(key) for key in ("dc_node", "connected")}
        return kept

    return {kind: [carried(r, fields) for r in detail[kind] if link in json.dumps(r)]
            for kind, fields in DC_FIELDS.items()}


@pytest.mark.parametrize("target", TARGETS)
def test_a_complete_dc_network_is_written_beside_one_that_lacks_a_value(public_data, tmp_path, target):
    """The four-substation set's VSC link lacks the status of a converter's DC terminal and its
    reactive limits; with both stated it is complete, while the LCC link still lacks its reactive
    model: the VSC link's DC network is written whole, the LCC link's is left out with a
    finding that names what it lacks, and the peer's AC/DC load flow solves substation S1 through
    the written link."""
    def completed(data):
        for converter in data["detailed_connectivity"]["voltage_source_converters"]:
            converter["dc_terminal2"].setdefault("connected", True)
            converter.setdefault("reactive_limits", {"kind": "min_max", "limits": {
                "minimum_reactive_power_mvar": -500.0, "maximum_reactive_power_mvar": 500.0}})

    source = edited(four_substations_cgmes(public_data), completed)
    path, notes = write(source, tmp_path, target)
    detail = [m for m in notes["EMIT.XIIDM.RECORD_DROPPED"] if "DC detail" in m]
    assert len(detail) == 1
    assert detail[0].startswith("9 DC detail record(s) not written (cannot emit `line_commutated_converter/LCC1`: "
                                "XIIDM requires `reactiveModel`): `line_commutated_converter/LCC1`")
    back = network(K._parse_path(str(path)))
    kept = dc_network_records(network(source), "HVDC1")
    assert dc_network_records(back, "HVDC1") == kept and len(kept["dc_nodes"]) == 4
    assert dc_network_records(back, "HVDC2") == {kind: [] for kind in kept}
    peer = pp.network.load(str(path))
    assert sorted(peer.get_voltage_source_converters().index) == ["VSC1", "VSC2"]
    assert list(peer.get_dc_lines().index) == ["HVDC1"]
    results = pp.loadflow.run_ac(peer, pp.loadflow.Parameters(provider_parameters={"acDcNetwork": "true"}))
    assert all(r.status == pp.loadflow.ComponentStatus.CONVERGED for r in results)
    buses = peer.get_buses()
    assert np.isfinite(buses.v_mag).all() and len(buses) == 5


# ---- Set points that flow from the to end ----

IEEE118_DC = ("'1           ', {mdc}, 6.2000, {setvl}, 460.00, 300.00, 0.0000, 0.10000,I, 0.00, 0,0.00000\n"
              "10, 4, 20.00, 15.00, 0.0000, 6.8000, 138.0, 0.74780, 0.99365, 1.50000, 0.51000, 0.00625, 0, 0, 0, 1, "
              "0.00000\n"
              "12, 4, 18.00, 20.00, 0.0000, 6.8000, 138.0, 0.74780, 0.93500, 1.50000, 0.51000, 0.00625, 0, 0, 0, 1, "
              "0.00000\n")

MATPOWER_DC = b"""function mpc = dc3
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [1 3 0 0 0 0 1 1.02 0 230 1 1.1 0.9; 2 2 0 0 0 0 1 1.0 0 230 1 1.1 0.9; 3 1 90 20 0 0 1 1 0 230 1 1.1 0.9];
mpc.gen = [1 60 0 300 -300 1.02 100 1 200 0; 2 40 0 300 -300 1.0 100 1 200 0];
mpc.branch = [1 3 0.01 0.1 0.02 0 0 0 0 0 1 -360 360; 2 3 0.01 0.1 0.02 0 0 0 0 0 1 -360 360];
mpc.dcline = [1 2 1 -10 -9.7 0 0 1.02 1.0 -50 50 -100 100 -100 100 0.5 0.02];
"""


def negative_set_point_case(public_data, tmp_path, case):
    if case == "matpower":
        return K._parse_memory(MATPOWER_DC, "dc3.m", None)
    mdc, setvl = {"current_control": (2, "-100.00"), "blocked": (0, "-20.00")}[case]
    text = (public_data / "psse" / "IEEE_118_bus.raw").read_text()
    marker = next(line for line in text.splitlines() if "BEGIN TWO-TERMINAL DC" in line)
    at = text.index(marker) + len(marker) + 1
    path = tmp_path / f"ieee118_{case}.raw"
    path.write_text(text[:at] + IEEE118_DC.format(mdc=mdc, setvl=setvl) + text[at:])
    return K._parse_path(str(path))


@pytest.mark.parametrize("case", ["current_control", "blocked", "matpower"])
@pytest.mark.parametrize("target", TARGETS)
def test_a_negative_set_point_is_written_as_its_magnitude_from_the_to_end(public_data, tmp_path, case, target):
    """A link whose from end takes power in (PSS/E current control or a blocked record with a
    negative SETVL, a MATPOWER dcline flowing back) is written with the magnitude as its set point
    and the station at its to end as the rectifier: both readers take the file, the peer's load
    flow sends the power from the to bus, and our re-read holds the same flow from that bus."""
    source = negative_set_point_case(public_data, tmp_path, case)
    link = network(source)["hvdc"][0]
    assert link["pf"] < 0
    path, _ = write(source, tmp_path, target)
    if target == "xiidm":
        tag = re.search(r"<iidm:hvdcLine [^>]*", path.read_text()).group(0)
        assert f'activePowerSetpoint="{-link["pf"]:g}"' in tag
    back = network(K._parse_path(str(path)))["hvdc"][0]
    assert (back["from"], back["to"]) == (link["to"], link["from"])
    assert back["pf"] == pytest.approx(-link["pf"], rel=1e-12)
    assert back["in_service"] == link["in_service"]
    peer = pp.network.load(str(path))
    line = peer.get_hvdc_lines().iloc[0]
    assert line.target_p == pytest.approx(-link["pf"], rel=1e-12)
    rectifier = line.converter_station1_id if line.converters_mode == "SIDE_1_RECTIFIER_SIDE_2_INVERTER" \
        else line.converter_station2_id
    stations = pd_stations(peer)
    bus_of = {level: int(level.rsplit("-", 1)[1]) for level in stations.voltage_level_id}
    assert bus_of[stations.loc[rectifier, "voltage_level_id"]] == link["to"]
    if link["in_service"]:
        assert pp.loadflow.run_ac(peer)[0].status == pp.loadflow.ComponentStatus.CONVERGED
        stations = pd_stations(peer)
        at = {bus_of[row.voltage_level_id]: row.p for row in stations.itertuples()}
        # The to end sends the set point; the from end receives it less the losses.
        assert at[link["to"]] == pytest.approx(-link["pf"], rel=1e-9)
        assert 0.9 * -link["pf"] < -at[link["from"]] < -link["pf"]


def pd_stations(peer):
    stations = peer.get_lcc_converter_stations()
    return stations if len(stations) else peer.get_vsc_converter_stations()
