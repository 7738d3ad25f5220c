"""PowerWorld cases that solve as their sources: binary and auxiliary reads whose islands state no
slack bus get the bus of their largest generator as the reference (the calculation views and a
pandapower write then solve), a binary read says which phase shifts its record layouts do not
carry, and an .aux write keeps a branch's uneven end admittances as fixed shunts, so that pypowsybl
solves the PSS/E write of the .aux read back as it solves the source."""

import json
import pathlib
import re
import struct

import numpy as np
import pandapower as pdp
import pypowsybl as pp
import pypowsybl.loadflow as lf
import pytest
from pandapower.converter.matpower.from_mpc import from_mpc

import kelvane._kelvane as native
from peer_matrices import _our_per_unit_ybus
from test_bus_branch_view import matpower_as_mat
from test_island_references import runpp

K = native._KelModule
PUBLIC = pathlib.Path(__file__).resolve().parents[1] / "data" / "public"


def values(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def u32(v):
    return struct.pack("<I", v)


# Two islands: buses 1-3 (generators at 1 and 3, the one at 3 the larger) and buses 4-5 (generators
# at 4 and 5, the larger one at 5 out of service). Branch 2-3 is a transformer.
BUSES = [(1, b"One"), (2, b"Two"), (3, b"Three"), (4, b"Four"), (5, b"Five")]
LOADS = [(2, 0.5, 0.1), (3, 0.25, 0.05), (4, 0.3, 0.1)]
GENERATORS = [(1, 0.4, 2.0, True), (3, 0.3, 3.0, True), (4, 0.35, 1.0, True), (5, 0.0, 4.0, False)]
BRANCHES = [(1, 2, 0.1, None), (2, 3, 0.2, 1.05), (1, 3, 0.15, None), (4, 5, 0.1, None)]


def pwb_image(era=368):
    """A binary case of the tables above: bus records, loads, generators with their status tail and
    branches with a rating-block tail (a transformer's kind byte 0 and its tap)."""
    out = struct.pack("<QQQ", 15000, era, 20) + bytes(8) + u32(len(BUSES))
    for number, name in BUSES:
        out += u32(number) + u32(len(name)) + name + u32(3) + struct.pack("<fII", 138.0, 1, 1)
        out += u32(0) + u32(0) + struct.pack("<dd", 1.0, 0.0) + bytes(1) + struct.pack("<ff", 0.0, 0.0)
    out += u32(len(LOADS))
    for bus, p, q in LOADS:
        out += u32(bus) + b"\x01" + b"1" + b"\x01" + struct.pack("<ff", p, q)
    out += u32(len(GENERATORS))
    for bus, p, pmax, closed in GENERATORS:
        out += u32(bus) + b"\x01" + b"1" + bytes(3)
        out += struct.pack("<8f", p, 0.0, 0.9, -0.9, 1.0, 100.0, pmax, 0.0)
        out += b"\x00" + (b"\x09" if closed else b"\x08") + struct.pack("<f", 0.0)
    out += u32(len(BRANCHES))
    for f, t, x, tap in BRANCHES:
        out += struct.pack("<iiH", f, t, 0x4C) + b"\x011\x00" + struct.pack("<7f", 0.01, x, 0.02, 0, 1, 1, 1)
        out += u32(12) + bytes(44) + (b"\x00\x01" if tap is None else b"\x00\x00" + struct.pack("<f", tap))
    return out + bytes(40)


def aux_text():
    """The same tables as an .aux case that states no bus category and no slack."""
    lines = ["DATA (Bus, [BusNum, BusName, BusNomVolt])", "{"]
    lines += [f'  {n} "{name.decode()}" 138' for n, name in BUSES] + ["}"]
    lines += ["DATA (Load, [BusNum, LoadID, LoadMW, LoadMVR])", "{"]
    lines += [f'  {bus} "1" {100 * p} {100 * q}' for bus, p, q in LOADS] + ["}"]
    lines += ["DATA (Gen, [BusNum, GenID, GenMW, GenMVRMax, GenMVRMin, GenMWMax, GenVoltSet, GenStatus])", "{"]
    lines += [f'  {bus} "1" {100 * p} 90 -90 {100 * pmax} 1 "{"Closed" if closed else "Open"}"'
              for bus, p, pmax, closed in GENERATORS] + ["}"]
    lines += ["DATA (Branch, [BusNum, BusNum:1, LineCircuit, LineR, LineX, LineC, LineXFRatio, BranchDeviceType])",
              "{"]
    lines += [f'  {f} {t} "1" 0.01 {x} 0.02 {tap or 1} "{"Line" if tap is None else "Transformer"}"'
              for f, t, x, tap in BRANCHES] + ["}"]
    return ("\n".join(lines) + "\n").encode()


def expected_references():
    """Per island of the tables, the bus of its in-service generator of the largest maximum power."""
    root = {number: number for number, _ in BUSES}

    def find(bus):
        while root[bus] != bus:
            bus = root[bus]
        return bus

    for f, t, _, _ in BRANCHES:
        root[find(t)] = find(f)
    best = {}
    for bus, _, pmax, closed in GENERATORS:
        island = find(bus)
        if closed and (island not in best or pmax > best[island][1]):
            best[island] = (bus, pmax)
    return sorted(bus for bus, _ in best.values())


@pytest.mark.parametrize("name, content, note", [
    ("grid.pwb", pwb_image(), "no slack bus flag is located in this .pwb bus record layout: "),
    ("grid.aux", aux_text(), 'no bus states BusCat "Slack" or BusSlack "YES" there: '),
])
def test_each_island_without_a_slack_bus_takes_its_largest_generator_and_solves(tmp_path, name, content, note):
    handle = K._parse_memory(content, name)
    net = values(handle)
    references = [b for b in net["buses"] if b["kind"] == "REF"]
    assert [b["id"] for b in references] == expected_references() == [3, 4]
    assert all(b["extras"] == {"xiidm_reference": "defaulted"} for b in references)
    notes = [d for d in handle.diagnostics if d.message.startswith(note)]
    assert [d.code for d in notes] == ["READ.POWERWORLD.VALUE_DEFAULTED"] * 2
    assert "the island of bus 1 (3 bus(es)) has no reference bus; bus 3" in notes[0].message
    assert "the island of bus 4 (2 bus(es)) has no reference bus; bus 4" in notes[1].message
    # The calculation views that need one reference per island.
    balanced = handle.as_balanced_network()
    assert len(balanced.reference_bus_indices()) == 2
    ptdf_values, _, _, shape = balanced.ptdf()
    assert shape == (len(BRANCHES), len(BUSES)) and len(ptdf_values) > 0
    handle._to_ac_pf_instance()
    # pandapower's power flow of the write: each island's reference an external grid, every load served.
    handle._emit_path("pandapower-json", str(tmp_path / "case.json"))
    solved = runpp(pdp.from_json(str(tmp_path / "case.json")))
    assert sorted(solved.bus.loc[solved.ext_grid.bus, "name"]) == ["Four", "Three"]
    assert solved.res_load.p_mw.sum() == pytest.approx(sum(100 * p for _, p, _ in LOADS), abs=1e-4)
    assert solved.res_bus.vm_pu.notna().all()
    # And of the MATPOWER write, through pandapower's own MATPOWER import.
    handle._emit_path("matpower", str(tmp_path / "case.m"))
    matpower_as_mat((tmp_path / "case.m").read_text(), tmp_path / "case.mat")
    solved = runpp(from_mpc(str(tmp_path / "case.mat")))
    assert solved.res_load.p_mw.sum() == pytest.approx(sum(100 * p for _, p, _ in LOADS), abs=1e-4)


def test_a_binary_read_names_the_branches_whose_phase_shift_it_does_not_read():
    handle = K._parse_memory(pwb_image(), "grid.pwb")
    (note,) = [d for d in handle.diagnostics if "phase shift" in d.message]
    assert note.code == "READ.POWERWORLD.VALUE_DEFAULTED"
    assert note.message.startswith("1 branch record(s) read with phase shift 0, their shift not read")
    assert note.message.endswith("(2 to 3)")
    assert [b["shift"] for b in values(handle)["branches"]] == [0.0] * len(BRANCHES)


# ---- Uneven end admittances in an .aux write ----

def with_line_shunts(text):
    """IEEE 14 (revision 35) with line shunts GI, BI, GJ, BJ at three branches (uneven charging, and
    conductance at one end or both) and a magnetising admittance at one transformer."""
    shunts = {(1, 2): "0.01000,0.05000,0.00000,-0.02000", (2, 3): "0.00000,0.00000,0.00000,0.03000",
              (2, 4): "0.00200,0.00000,0.00300,0.01000"}

    def edit(match):
        ends = (int(match.group(1)), int(match.group(2)))
        if ends not in shunts:
            return match.group(0)
        return match.group(0).replace("  0.00000,  0.00000,  0.00000,  0.00000", shunts[ends])

    edited = re.sub(r"^\s+(\d+),\s+(\d+),'1 '.*$", edit, text, flags=re.M)
    assert edited.count("0.00200,0.00000,0.00300") == 1
    # And the magnetising admittance MAG1, MAG2 at winding 1 of transformer 4-7 (tap 0.978): charging
    # at its from end alone, inside the tap.
    magnetised = edited.replace("    4,    7,    0,'1 ',1,1,1,  0.00000,  0.00000,",
                                "    4,    7,    0,'1 ',1,1,1,  0.00300,  0.05000,")
    assert magnetised != edited
    return magnetised


def solved_voltages(path):
    """pypowsybl's single-slack AC load flow of a file: per bus, the voltage in per unit and the angle."""
    network = pp.network.load(str(path))
    result = lf.run_ac(network, lf.Parameters(distributed_slack=False))
    assert result[0].status == lf.ComponentStatus.CONVERGED
    buses = network.get_buses()
    magnitude = buses.v_mag / buses.voltage_level_id.map(network.get_voltage_levels().nominal_v)
    return magnitude.sort_index(), np.radians(buses.v_angle).sort_index()


@pytest.mark.parametrize("case, moved, shunts", [("IEEE_14_bus_rev35.raw", 4, 5), ("IEEE_24_bus_rev35.raw", 1, 1)])
def test_an_aux_write_keeps_uneven_end_admittances_as_fixed_shunts(tmp_path, case, moved, shunts):
    source = tmp_path / "source.raw"
    text = (PUBLIC / "psse" / case).read_text()
    source.write_text(with_line_shunts(text) if case.startswith("IEEE_14") else text)
    handle = K._parse_path(str(source))
    report = handle._emit_path("powerworld", str(tmp_path / "case.aux"))
    (note,) = [d for d in report["diagnostics"] if "LineC" in d.message]
    assert note.code == "EMIT.POWERWORLD.VALUE_SUBSTITUTED"
    assert note.message.startswith(f"{moved} branch(es) with terminal conductance or uneven terminal charging")
    assert f" as {shunts} fixed shunt(s) at their end buses" in note.message
    back = K._parse_path(str(tmp_path / "case.aux"))
    # The admittance matrix of the read back, against the source's.
    _, ids, source_y = _our_per_unit_ybus(handle)
    _, back_ids, back_y = _our_per_unit_ybus(back)
    assert back_ids == ids
    np.testing.assert_allclose(back_y, source_y, rtol=0, atol=1e-12)
    # pypowsybl solves the PSS/E write of the read back as it solves the source.
    back._emit_path("psse35", str(tmp_path / "case.raw"))
    (vm, va), (expected_vm, expected_va) = solved_voltages(tmp_path / "case.raw"), solved_voltages(source)
    assert list(vm.index) == list(expected_vm.index)
    np.testing.assert_allclose(vm.to_numpy(), expected_vm.to_numpy(), rtol=0, atol=1e-6)
    np.testing.assert_allclose(va.to_numpy(), expected_va.to_numpy(), rtol=0, atol=1e-6)


def test_an_out_of_service_branch_keeps_its_charging_collapsed(tmp_path):
    text = with_line_shunts((PUBLIC / "psse" / "IEEE_14_bus_rev35.raw").read_text())
    # Branch 2-3 out of service: its status follows the four line shunts.
    text = re.sub(r"^(\s+2,\s+3,'1 '.*0\.03000,)1,", r"\g<1>0,", text, flags=re.M)
    handle = K._parse_memory(text.encode(), "source.raw")
    assert not [b for b in values(handle)["branches"] if (b["from"], b["to"]) == (2, 3)][0]["in_service"]
    written = handle._emit_memory("powerworld")
    messages = {d.code: d.message for d in written["diagnostics"]}
    assert messages["EMIT.POWERWORLD.VALUE_SUBSTITUTED"].startswith("3 branch(es)")
    assert messages["EMIT.POWERWORLD.VALUE_COLLAPSED"].startswith("1 branch terminal admittance record(s) collapsed")
