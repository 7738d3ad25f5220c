"""PSS/E and RAWX writes loaded by the peer: node-breaker networks whose open switching devices lie
between nodes of two buses, revision 34 DC converters, switched shunts sharing a bus in revision
33, and switches from a bus or node to itself."""

import json
import re

import numpy as np
import pypowsybl as pp
import pytest

import kelvane


def emit(source, target, path):
    """Writes `source` (a path or a parsed module) to `path`; returns the finding messages."""
    module = kelvane.parse(str(source)) if not hasattr(source, "emit") else source
    report = module.emit(target, str(path))
    return [d.message for d in report["diagnostics"]]


def solved(path):
    """The peer's buses of a file after its AC load flow, and the status of the main component."""
    network = pp.network.load(str(path))
    results = pp.loadflow.run_ac(network)
    return network, results[0].status


def profile(network):
    """Bus voltage magnitudes (sorted) and angles relative to the highest-voltage bus (sorted)."""
    buses = network.get_buses()[["v_mag", "v_angle"]].dropna()
    reference = buses.v_angle[buses.v_mag.idxmax()]
    return np.sort(buses.v_mag.to_numpy()), np.sort((buses.v_angle - reference).to_numpy())


# ---- Node-breaker substations ----

NODE_BREAKER_WRITES = [
    # Eight open disconnectors between nodes of two buses (one of them a bus with no equipment).
    ("fictitious_psse35", "xiidm/fictitiousSwitchRef.xml", "psse35", "f.raw", 8),
    ("fictitious_rawx", "xiidm/fictitiousSwitchRef.xml", "rawx", "f.rawx", 8),
    # Revision 35 cases whose substation blocks keep every device within one bus.
    ("ieee14_node_breaker_rawx", "psse/IEEE_14_bus_nodeBreaker_rev35.raw", "rawx", "n.rawx", 0),
    ("two_substations_rawx", "psse/twoSubstations_rev35.raw", "rawx", "t.rawx", 0),
]


@pytest.mark.parametrize("name, target, file, moved", [w[1:] for w in NODE_BREAKER_WRITES],
                         ids=[w[0] for w in NODE_BREAKER_WRITES])
def test_node_breaker_writes_load_in_the_peer_with_the_sources_buses(public_data, tmp_path, name, target, file,
                                                                       moved):
    source = public_data / name
    written = tmp_path / file
    messages = emit(source, target, written)
    across = [m for m in messages if "between nodes of two buses" in m]
    assert len(across) == (1 if moved else 0)
    if moved:
        assert across[0].startswith(f"{moved} open substation switching device(s)")
    expected, expected_status = solved(source)
    ours, status = solved(written)
    assert len(ours.get_buses()) == len(expected.get_buses())
    assert status == expected_status
    if status == pp.loadflow.ComponentStatus.CONVERGED:
        for a, b in zip(profile(ours), profile(expected)):
            np.testing.assert_allclose(a, b, rtol=0, atol=1e-4)
    # The open devices across two buses stay open switching devices, between the two buses; the
    # others stay in the substation records.
    again = kelvane.parse(str(written)).network
    before = kelvane.parse(str(source)).network
    assert len(again.detailed_connectivity["switches"]) == len(before.detailed_connectivity["switches"]) - moved
    assert sum(s["open"] for s in again.detailed_connectivity["switches"]) == \
        sum(s["open"] for s in before.detailed_connectivity["switches"]) - moved
    if moved:
        assert len(again.switches) == moved and not any(s["closed"] for s in again.switches)
    else:
        assert len(again.switches) == len(before.switches)


def test_a_substation_device_from_a_node_to_itself_is_left_out(public_data, tmp_path):
    """The peer refuses a device from a node to itself; the write leaves it out and says so."""
    text = (public_data / "psse" / "IEEE_14_bus_nodeBreaker_rev35.raw").read_text()
    row = "\t\t1,\t2,\t'1 ',\t'Sw-BusBars',\t\t2,\t1,\t1,\t0,\t0,\t0,\t0\n"
    assert row in text
    looped = tmp_path / "looped.raw"
    looped.write_text(text.replace(row, row + "\t\t2,\t2,\t'2 ',\t'Sw-Loop',\t\t2,\t1,\t1,\t0,\t0,\t0,\t0\n", 1))
    with pytest.raises(Exception, match="same node at both ends"):
        pp.network.load(str(looped))
    written = tmp_path / "looped.rawx"
    messages = emit(looped, "rawx", written)
    assert "1 substation switching device(s) from a node to itself left out: they join nothing" in messages
    ours, status = solved(written)
    expected, expected_status = solved(public_data / "psse" / "IEEE_14_bus_nodeBreaker_rev35.raw")
    assert len(ours.get_buses()) == len(expected.get_buses()) == 14
    assert status == expected_status == pp.loadflow.ComponentStatus.CONVERGED
    for a, b in zip(profile(ours), profile(expected)):
        np.testing.assert_allclose(a, b, rtol=0, atol=1e-6)


# ---- Revision 34 DC converters ----

def source_converter_lines(path):
    """The rectifier and inverter lines of the source's DC records, split into fields."""
    lines = [line for line in path.read_text().split("\n") if line and not line.startswith("@!")]
    start = next(i for i, line in enumerate(lines) if "BEGIN TWO-TERMINAL DC DATA" in line) + 1
    records = []
    while not lines[start].startswith("0 /"):
        records.append([[f.strip().strip("'").strip() for f in line.split(",")] for line in lines[start + 1:start + 3]])
        start += 3
    return records


def written_converter_lines(path):
    text = path.read_text().split("\n")
    start = next(i for i, line in enumerate(text) if "BEGIN TWO-TERMINAL DC DATA" in line) + 1
    records = []
    while not text[start].startswith("0 /"):
        if not text[start].startswith("@!"):
            records.append([[f.strip().strip("'").strip() for f in line.split(",")]
                            for line in text[start + 1:start + 3]])
            start += 3
        else:
            start += 1
    return records


# Revision 34 converter line: bus, NB, ANMX, ANMN, RC, XC, EBAS, TR, TAP, TMX, TMN, STP, IC, IF, IT,
# ID, XCAP, ND; revision 35: ... STP, IC, ND, IF, IT, ID, XCAP; revision 33: no ND.
CONVERTER_ORDERS = {
    "psse": list(range(13)) + [13, 14, 15, 16],
    "psse35": list(range(13)) + [17, 13, 14, 15, 16],
    "psse34": list(range(18)),
}


@pytest.mark.parametrize("target", ["psse", "psse35", "psse34"])
def test_revision_34_converter_fields_are_written_in_each_revisions_order(public_data, tmp_path, target):
    source = public_data / "psse" / "ejemplo_facts.raw"
    written = tmp_path / "facts.raw"
    if target == "psse34":
        # A revision 34 source written at 34 is its own text; the revision 35 write is written again.
        emit(source, "psse35", tmp_path / "facts35.raw")
        emit(tmp_path / "facts35.raw", target, written)
    else:
        emit(source, target, written)
    expected = source_converter_lines(source)
    ours = written_converter_lines(written)
    assert len(ours) == len(expected) == 2
    for record, stated in zip(ours, expected):
        for line, fields in zip(record, stated):
            assert len(line) == len(CONVERTER_ORDERS[target])
            for value, position in zip(line, CONVERTER_ORDERS[target]):
                try:
                    assert float(value) == pytest.approx(float(fields[position]), abs=1e-12), (position, line)
                except ValueError:
                    assert value == fields[position], (position, line)
    # The first inverter: IFI 152, ITI 3021, IDI 'T4', XCAPI 2.0, as the source states them.
    assert expected[0][1][13:17] == ["152", "3021", "T4", "2.0000"]
    if target != "psse34":  # the peer reads revisions 33 and 35
        peer, _ = solved(written)
        assert len(peer.get_hvdc_lines()) == 2
        assert len(peer.get_lcc_converter_stations()) == 4


def test_revision_34_converter_fields_reach_the_rawx_columns(public_data, tmp_path):
    source = public_data / "psse" / "ejemplo_facts.raw"
    written = tmp_path / "facts.rawx"
    emit(source, "rawx", written)
    table = json.loads(written.read_text())["network"]["twotermdc"]
    rows = [dict(zip(table["fields"], row)) for row in table["data"]]
    expected = source_converter_lines(source)
    for row, (rectifier, inverter) in zip(rows, expected):
        for side, fields in (("r", rectifier), ("i", inverter)):
            assert row[f"ic{side}"] == int(fields[12])
            assert row[f"if{side}"] == int(fields[13])
            assert row[f"it{side}"] == int(fields[14])
            assert str(row[f"id{side}"]).strip() == fields[15]
            assert row[f"xcap{side}"] == pytest.approx(float(fields[16]))
            assert row[f"nd{side}"] == int(fields[17])
    assert (rows[0]["ifi"], rows[0]["iti"], rows[0]["idi"], rows[0]["xcapi"]) == (152, 3021, "T4", 2.0)
    peer, _ = solved(written)
    assert len(peer.get_hvdc_lines()) == 2


# ---- Switched shunts of one bus in revision 33 ----

def test_switched_shunts_of_one_bus_are_one_revision_33_record(public_data, tmp_path):
    source = public_data / "psse" / "IEEE_14_v35_3_nudox_1_hvdc_desf_rates_fs_ss.raw"
    text = source.read_text()
    section = text[text.index("BEGIN SWITCHED SHUNT DATA"):text.index("END OF SWITCHED SHUNT DATA")]
    records = re.findall(r"^\s*12,'(\d) ',.*$", section, flags=re.M)
    assert records == ["1", "2"]
    binit = sum(float(line.split(",")[11]) for line in section.split("\n") if re.match(r"^\s*12,'\d ',", line))
    v33, rawx = tmp_path / "ss.raw", tmp_path / "ss.rawx"
    messages = emit(source, "psse", v33)
    assert [m for m in messages if "switched shunt(s) joined" in m] == [
        "1 switched shunt(s) joined into the record of another at their bus (blocks after its blocks, BINIT summed, "
        "its control kept): PSS/E revision 33 switched shunt records have no identifier: bus 12"]
    emit(source, "rawx", rawx)
    ours, status = solved(v33)
    # The peer reads the revision 35 source's RAWX write with both shunts.
    reference, reference_status = solved(rawx)
    assert status == reference_status == pp.loadflow.ComponentStatus.CONVERGED
    assert len(ours.get_buses()) == len(reference.get_buses()) == 19
    shunts = ours.get_shunt_compensators()
    both = reference.get_shunt_compensators()
    at_12 = shunts[shunts.index.str.startswith("B12-")]
    assert len(at_12) == 1 and len(both[both.index.str.startswith("B12-")]) == 2
    base_kv = ours.get_voltage_levels().loc[ours.get_buses().loc[at_12.bus_id.iloc[0]].voltage_level_id].nominal_v
    np.testing.assert_allclose(at_12.b.iloc[0], binit / base_kv ** 2, rtol=1e-9)
    np.testing.assert_allclose(at_12.b.iloc[0], both[both.index.str.startswith("B12-")].b.sum(), rtol=1e-9)
    common = ours.get_buses().index.intersection(reference.get_buses().index)
    assert len(common) == 19
    np.testing.assert_allclose(ours.get_buses().loc[common, ["v_mag", "v_angle"]].to_numpy(),
                               reference.get_buses().loc[common, ["v_mag", "v_angle"]].to_numpy(), rtol=0, atol=1e-6)


# ---- Switches from a bus to itself ----

def case5_with_looped_switch(test_data, tmp_path, state):
    text = (test_data / "matpower" / "case5_sw.m").read_text()
    head = "mpc.switch = ["
    assert head in text
    path = tmp_path / f"case5_loop{state}.m"
    path.write_text(text.replace(head, f"{head}\n\t2\t2\t0.0\t0.0\t{state}\t1000.0\t1;", 1))
    return path


@pytest.mark.parametrize("state", [0, 1])
@pytest.mark.parametrize("target, file", [("psse35", "c.raw"), ("rawx", "c.rawx")])
def test_a_switch_from_a_bus_to_itself_is_left_out(test_data, tmp_path, state, target, file):
    looped = case5_with_looped_switch(test_data, tmp_path, state)
    written, plain = tmp_path / file, tmp_path / f"plain_{file}"
    messages = emit(looped, target, written)
    assert any(m.endswith("1 switch(es) from a bus to itself left out, as they join nothing: 2-2") for m in messages)
    emit(test_data / "matpower" / "case5_sw.m", target, plain)
    ours = kelvane.parse(str(written)).network.switches
    assert not [s for s in ours if s["from_id"] == s["to_id"]]
    assert len(ours) == len(kelvane.parse(str(plain)).network.switches)
    peer, status = solved(written)
    expected, expected_status = solved(plain)
    assert status == expected_status == pp.loadflow.ComponentStatus.CONVERGED
    assert list(peer.get_buses().index) == list(expected.get_buses().index)
    np.testing.assert_allclose(peer.get_buses()[["v_mag", "v_angle"]].to_numpy(),
                               expected.get_buses()[["v_mag", "v_angle"]].to_numpy(), rtol=0, atol=1e-9)
