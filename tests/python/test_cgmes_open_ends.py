"""A CGMES terminal whose `ACDCTerminal.connected` is false on a branch in service opens that end,
as pypowsybl reads it: the branch's other end keeps what the branch puts there (a line's charging,
a transformer's magnetising admittance). The repro is the CGMES 3.0 IEEE 14 set with one terminal
disconnected in SSH; ours is checked against the admittance matrix built from pypowsybl's view."""

import json
import pathlib
import shutil

import numpy as np
import pypowsybl as pp
import pypowsybl.loadflow as lf
import pytest

import kelvane._kelvane as native
from peer_branches import peer_admittances
from peer_matrices import _kron, bus_correspondence, our_ybus, peer_ybus

K = native._KelModule
IEEE14 = pathlib.Path(__file__).resolve().parents[1] / "data" / "public" / "cgmes" / "ieee14_cgmes_3_0"


def disconnected(folder, terminals):
    """The IEEE 14 set with these terminals' `connected` false in SSH."""
    target = folder / "set"
    shutil.copytree(IEEE14, target)
    ssh = target / "ieee14_SSH.xml"
    text = ssh.read_text()
    for terminal in terminals:
        stated = f'<cim:Terminal rdf:about="#_{terminal}">\n        <cim:ACDCTerminal.connected>true'
        assert stated in text
        text = text.replace(stated, stated[:-4] + "false")
    ssh.write_text(text)
    return target


def values(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def peer_ybus_with_open_ends(network):
    """pypowsybl's bus view as `peer_ybus` builds it, plus what each branch connected at one end
    only puts at that end: its two-port reduced with the open end's current zero."""
    ids, y = peer_ybus(network)
    nominal = network.get_voltage_levels()["nominal_v"]
    two_ports = peer_admittances(network)
    for table in (network.get_lines(), network.get_2_windings_transformers()):
        for identity, row in table.iterrows():
            if bool(row.bus1_id) == bool(row.bus2_id):
                continue
            y11, y12, y21, y22 = two_ports[identity]
            live, v = (row.bus1_id, nominal[row.voltage_level1_id]) if row.bus1_id else (
                row.bus2_id, nominal[row.voltage_level2_id])
            at = y11 - y12 * y21 / y22 if row.bus1_id else y22 - y21 * y12 / y11
            i = ids.index(live)
            y[i, i] += at * 100 / (v * v)
    return ids, y


CASES = {
    # terminals disconnected: (branch, expected in service, ends opened)
    "line far end": (["L1-5-1_ACLS_T_2"], "L1-5-1", True, 1),
    "line near end": (["L2-4-1_ACLS_T_1"], "L2-4-1", True, 1),
    "transformer end": (["T4-7-1_PT_T_2"], "T4-7-1", True, 1),
    "line both ends": (["L1-5-1_ACLS_T_1", "L1-5-1_ACLS_T_2"], "L1-5-1", False, 0),
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_disconnected_terminal_opens_its_end_as_pypowsybl_reads_it(tmp_path, case):
    terminals, branch_id, in_service, opened = CASES[case]
    path = disconnected(tmp_path, terminals)
    network = pp.network.load(str(path))
    handle = K._parse_path(str(path))
    net = values(handle)
    branch = next(b for b in net["branches"] if b["uid"] == branch_id)
    assert branch["in_service"] is in_service
    aside = [b for b in net["buses"] if b["uid"] in terminals]
    assert len(aside) == opened
    if opened:
        # The open end sits on a bus of its own, which the branch alone reaches.
        assert aside[0]["id"] in (branch["from"], branch["to"])
        notes = [d.message for d in handle.diagnostics if "disconnected terminal read open" in d.message]
        assert len(notes) == 1 and f"`{branch_id}`" in notes[0]
    # Bus for bus, the admittance matrix of pypowsybl's view, the open end eliminated.
    our_ids, our_y = our_ybus(handle)
    keep = [i for i, bus in enumerate(our_ids) if bus not in {b["id"] for b in aside}]
    our_y = _kron(our_y, keep)
    our_ids = [our_ids[i] for i in keep]
    peer_ids, peer_y = peer_ybus_with_open_ends(network)
    pairs = bus_correspondence(handle, network)
    assert sorted(pairs) == sorted(our_ids) and sorted(pairs.values()) == sorted(peer_ids)
    order = [peer_ids.index(pairs[bus]) for bus in our_ids]
    theirs = peer_y[np.ix_(order, order)]
    np.testing.assert_allclose(our_y, theirs, rtol=0, atol=1e-9 * np.abs(theirs).max())


def test_open_line_end_keeps_its_charging_in_a_pandapower_write(tmp_path):
    """pypowsybl's load flow of the repro and pandapower's of our write agree on the live end's
    flow of the line open at its far end: its charging alone."""
    import pandapower as pdp
    path = disconnected(tmp_path, ["L1-5-1_ACLS_T_2"])
    network = pp.network.load(str(path))
    lf.run_ac(network, lf.Parameters(distributed_slack=False, use_reactive_limits=False))
    line = network.get_lines().loc["L1-5-1"]
    handle = K._parse_path(str(path))
    handle._emit_path("pandapower-json", str(tmp_path / "case.json"))
    net = pdp.from_json(str(tmp_path / "case.json"))
    pdp.runpp(net)
    # The open end's bus, the last of ours, is the last of the write's.
    aside = net.bus.index[-1]
    assert net.bus.name.iloc[-1] is None and net.bus.vn_kv.iloc[-1] == net.bus.vn_kv.iloc[4]
    ours = net.res_line.loc[net.line.index[net.line.to_bus == aside]].iloc[0]
    assert ours.p_from_mw == pytest.approx(line.p1, abs=1e-3)
    assert ours.q_from_mvar == pytest.approx(line.q1, abs=1e-3)
    assert line.q1 < -1.0
