"""UCTE-DEF cases: reading through the probe and the declared names, replaying the source, fresh
writes that read back unchanged, public MATPOWER cases written as UCTE-DEF, and cross-checks of
the public UCTE-DEF files and of our written files against pypowsybl."""

import json
import math
import pathlib

import numpy as np
import pytest

import kelvane._kelvane as native

K = native._KelModule

LEVEL_KV = {"0": 750, "1": 380, "2": 220, "3": 150, "4": 120, "5": 110, "6": 70, "7": 27, "8": 330, "9": 500}


def network(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def codes(diagnostics):
    return [d.code for d in diagnostics]


def fresh(handle):
    """The same network without its source, so that writing it runs the writer."""
    return K._deserialize_memory(handle._serialize_memory()["artifacts"][0]["data"])


def written_text(handle):
    emitted = handle._emit_memory("ucte")
    return emitted["artifacts"][0]["data"], emitted["diagnostics"]


def split(data):
    """Lines and transformers of a read network, as UCTE-DEF states them."""
    lines = [b for b in data["branches"] if "ucte_rated_voltage_1" not in b["extras"]]
    transformers = [b for b in data["branches"] if "ucte_rated_voltage_1" in b["extras"]]
    return lines, transformers


def line_ohms(data):
    """Every line's R, X and B (uS) in physical units, keyed by its element identity."""
    buses = {bus["id"]: bus for bus in data["buses"]}
    out = {}
    for line in split(data)[0]:
        node1, node2 = buses[line["from"]]["name"], buses[line["to"]]["name"]
        kv = LEVEL_KV[node1[6]]
        zbase = kv * kv / 100.0
        key = f"{node1} {node2} {line['extras']['ucte_order_code']}"
        out[key] = (line["r"] * zbase, line["x"] * zbase, line["b"] / zbase * 1e6)
    return out


@pytest.fixture(params=["two_country_2003.uct", "two_country_2007.uct"])
def fixture_case(request, test_data):
    return test_data / "ucte" / request.param


@pytest.mark.parametrize("declared", [None, "ucte", "uct", "uctedef"])
def test_fixture_reads_by_extension_or_declared_name(fixture_case, declared):
    handle = K._parse_path(str(fixture_case), declared)
    data = network(handle)
    assert data["source_format"] == "ucte"
    assert data["base_frequency"] == 50.0
    assert [bus["name"] for bus in data["buses"]][:3] == ["DNODEA11", "DNODEA12", "DNODEB11"]
    assert [area["name"] for area in data["areas"]] == ["DE", "FR", "XX"]
    assert [s["closed"] for s in data["switches"]] == [True, False]
    assert codes(handle.diagnostics).count("READ.UCTE.RETAINED_SOURCE_ONLY") == 3


def test_a_read_file_replays_its_source(fixture_case):
    copied = K._parse_path(str(fixture_case))._emit_memory("ucte")
    assert copied["fidelity"] == "exact_same_format"
    assert copied["artifacts"][0]["data"] == fixture_case.read_bytes()


def test_fresh_writes_read_back_and_repeat_byte_for_byte(fixture_case):
    first = K._parse_path(str(fixture_case))
    text, _ = written_text(fresh(first))
    again = K._parse_memory(text, fixture_case.name)
    assert written_text(fresh(again))[0] == text
    a, b = network(first), network(again)
    for key in ("buses", "loads", "generators", "switches", "areas"):
        assert [dict(x, uid=None) for x in a[key]] == [dict(x, uid=None) for x in b[key]], key
    for old, new in zip(a["branches"], b["branches"]):
        assert old["extras"] == new["extras"]
        np.testing.assert_allclose([old[k] for k in ("r", "x", "b", "tap", "shift", "rate_a")],
                                   [new[k] for k in ("r", "x", "b", "tap", "shift", "rate_a")], rtol=1e-12)


def test_phase_regulation_of_the_fixture(fixture_case):
    data = network(K._parse_path(str(fixture_case)))
    phase = next(b for b in data["branches"] if b.get("name") == "TR phase")
    # 1.25 % per step at position 3 on a 400/225 kV transformer between 380 and 220 kV nodes.
    t0 = (225.0 / 220.0) / (400.0 / 380.0)
    assert phase["tap"] == pytest.approx(t0 * (1 + 3 * 1.25 / 100), rel=1e-14)
    assert phase["control"]["ntp"] == 33
    assert phase["control"]["mode"] == "voltage"
    assert phase["extras"]["ucte_special_description"] == ["DNODEA11 DNODEC21 1 Phase shifter installed 2001"]


def test_refusals_carry_their_line():
    with pytest.raises(native.KelvaneError) as caught:
        K._parse_memory(b"##C 2003.09.02\n", "bad.uct")
    assert caught.value.code == "PARSE.SOURCE.MALFORMED"
    assert "line 1: revision \"2003.09.02\" is not supported; expected ##C 2003.09.01 or ##C 2007.05.01" in str(
        caught.value)


def test_text_written_a_byte_per_character_reads_as_latin1():
    latin1 = "##C 2007.05.01\n##N\n##ZDE\nDNODEA11 Mönchberg    0 0\n".encode("latin-1")
    handle = K._parse_memory(latin1, "latin.uct")
    found = [d for d in handle.diagnostics if d.code == "READ.UCTE.VALUE_SUBSTITUTED"]
    assert [d.message for d in found][:1] == [
        "text is not valid UTF-8 (invalid utf-8 sequence of 1 bytes from index 35); read as ISO 8859-1"]
    assert any("Mönchberg" in str(value) for bus in network(handle)["buses"] for value in bus.values())


@pytest.mark.parametrize("case", ["pglib_opf_case14_ieee.m", "pglib_opf_case118_ieee.m"])
def test_public_matpower_cases_write_as_ucte(public_data, case):
    handle = K._parse_path(str(public_data / "matpower" / case))
    source = network(handle)
    text, diagnostics = written_text(handle)
    found = codes(diagnostics)
    assert "EMIT.UCTE.VALUE_SUBSTITUTED" in found  # generated node codes
    assert found.count("EMIT.UCTE.FIELD_DROPPED") >= 2  # cost curves, frequency
    back = network(K._parse_memory(text, "back.uct"))
    assert len(back["buses"]) == len(source["buses"])
    assert len(back["branches"]) == len(source["branches"])
    assert len(back["generators"]) == len({g["bus"] for g in source["generators"] if g["in_service"]})
    # Physical units survive: R in ohm on each branch's `to` bus (an independent recomputation).
    # Buses are grouped by country when written, so branches are compared as sorted values.
    kv = {bus["id"]: bus["base_kv"] for bus in source["buses"]}
    level = {bus["id"]: LEVEL_KV[bus["name"][6]] for bus in back["buses"]}
    expected = np.sort([b["r"] * kv[b["to"]] ** 2 / 100.0 for b in source["branches"]])
    written = np.sort([b["r"] * level[b["to"]] ** 2 / 100.0 for b in back["branches"]])
    assert np.all(np.abs(written - expected) <= 0.6e-4 * np.maximum(1.0, np.abs(expected)))


# ---- Cross-checks against pypowsybl (run in the peer environment) ----


def peer_counts(peer_network):
    return (len(peer_network.get_bus_breaker_view_buses()), len(peer_network.get_lines()),
            len(peer_network.get_2_windings_transformers()), len(peer_network.get_loads()),
            len(peer_network.get_generators()))


def our_counts(data):
    lines, transformers = split(data)
    return (len(data["buses"]), len(lines), len(transformers), len(data["loads"]), len(data["generators"]))


@pytest.mark.parametrize("name", ["ieee14.uct", "eurostag_tutorial.uct", "openrao/4Nodes.uct"])
def test_public_files_read_as_the_peer_reads_them(public_data, name):
    import pypowsybl
    path = public_data / "ucte" / name
    peer = pypowsybl.network.load(str(path))
    data = network(K._parse_path(str(path)))
    assert our_counts(data) == peer_counts(peer)
    ours = line_ohms(data)
    theirs = peer.get_lines()
    for key, row in theirs.iterrows():
        np.testing.assert_allclose(ours[key][:2], (row["r"], row["x"]), atol=0.5e-5)


@pytest.mark.parametrize("source", ["ucte/ieee14.uct", "ucte/eurostag_tutorial.uct", "matpower/pglib_opf_case14_ieee.m",
                                    "matpower/pglib_opf_case118_ieee.m"])
def test_our_written_files_load_in_the_peer(public_data, source):
    import pypowsybl
    handle = fresh(K._parse_path(str(public_data / source)))
    text, _ = written_text(handle)
    peer = pypowsybl.network.load_from_string("written.uct", text.decode())
    back = network(K._parse_memory(text, "written.uct"))
    assert our_counts(back) == peer_counts(peer)
    ours = line_ohms(back)
    for key, row in peer.get_lines().iterrows():
        r, x, b = ours[key]
        # One unit of the last written decimal of each column (R, X: width 6; B: width 8).
        np.testing.assert_allclose((r, x), (row["r"], row["x"]), atol=1e-4 * max(1, abs(x)))
        assert abs(b - (row["b1"] + row["b2"]) * 1e6) <= 1e-5 * max(1, abs(b))


MISNAMED_CASE = b"""function mpc = misnamed
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [
  1 3 0 0 0 0 1 1 0 115 1 1.1 0.9;
  2 1 50 10 0 0 1 1 0 115 1 1.1 0.9;
  3 1 20 5 0 0 1 1 0 380 1 1.1 0.9;
];
mpc.gen = [
  1 70 0 100 -100 1 100 1 200 0;
];
mpc.branch = [
  1 2 0.001 0.01 0 0 0 0 0 0 1 -360 360;
  1 2 0 0.0001 0 0 0 0 0 0 1 -360 360;
  2 3 0.001 0.01 0 0 0 0 1 0 1 -360 360;
];
mpc.bus_name = {'FSTATA11'; 'FSTATB11'; 'FSTATC11'};
"""


def test_node_codes_keep_only_names_whose_voltage_digit_fits_and_low_reactances_are_reported(tmp_path):
    import pypowsybl.network as pn
    handle = K._parse_memory(MISNAMED_CASE, "misnamed.m")
    emitted = handle._emit_memory("ucte")
    data = emitted["artifacts"][0]["data"]
    path = tmp_path / "written.uct"
    path.write_bytes(data if isinstance(data, bytes) else data.encode("latin-1"))
    peer = pn.load(str(path))
    # Buses 1 and 2 (115 kV) are not written under the 380 kV digit their names spell; bus 3 keeps its name.
    levels = peer.get_voltage_levels()
    nominal = sorted(levels["nominal_v"])
    assert nominal[-1] == 380.0 and all(v in (110.0, 120.0) for v in nominal[:-1]), nominal
    assert len(peer.get_lines()) == 2 and len(peer.get_2_windings_transformers()) == 1
    assert "FSTATC11" in set(peer.get_buses(all_attributes=True)["name"]) | set(peer.get_bus_breaker_view_buses().index)
    messages = [d.message for d in emitted["diagnostics"]]
    floor = [m for m in messages if "below the 0.05 ohm floor" in m]
    assert len(floor) == 1 and floor[0].startswith("1 element(s) were written with a reactance below")
    back = network(K._parse_path(str(path)))
    z = 115.0 ** 2 / 100
    assert sorted(b["x"] * z for b in back["branches"] if b["tap"] == 0)[0] == pytest.approx(0.05, rel=0.1)


@pytest.mark.parametrize("extra, merged, buses", [
    ([], 0, 0),  # one load per bus: nothing merged
    ([(1, 10.0, 2.0, True)], 2, 1),
    ([(1, 10.0, 2.0, True), (1, 5.0, -1.0, True), (2, 7.0, 3.0, True)], 5, 2),
    ([(1, 10.0, 2.0, False)], 0, 0),  # out of service: dropped, not merged
])
def test_loads_sharing_a_node_are_merged_with_a_finding(public_data, tmp_path, extra, merged, buses):
    import pypowsybl.network as pn
    document = json.loads(K._parse_path(str(public_data / "matpower" / "pglib_opf_case14_ieee.m"))
                          ._serialize_memory()["artifacts"][0]["data"])
    loads = document["value"]["data"]["loads"]
    at = [load["bus"] for load in loads]
    for index, p, q, in_service in extra:
        loads.append(dict(loads[0], bus=at[index], p=p, q=q, in_service=in_service, uid=None))
    handle = K._deserialize_memory(json.dumps(document).encode())
    source = network(handle)
    text, diagnostics = written_text(handle)
    found = [d for d in diagnostics if "merged" in d.message]
    if merged:
        assert [(d.code, d.message) for d in found] == [
            ("EMIT.UCTE.VALUE_COLLAPSED", f"{merged} in service load(s) at {buses} bus(es) merged: a UCTE node "
                                          f"carries one load record, so their powers were summed")]
    else:
        assert found == []
    # The totals are kept: in our re-read and in the peer's.
    live = [load for load in source["loads"] if load["in_service"]]
    back = network(K._parse_memory(text, "written.uct"))
    path = tmp_path / "written.uct"
    path.write_bytes(text)
    peer = pn.load(str(path)).get_loads()
    assert len(back["loads"]) == len(peer) == len({load["bus"] for load in live})
    for total in (sum(load["p"] for load in back["loads"]), peer["p0"].sum()):
        assert total == pytest.approx(sum(load["p"] for load in live), abs=1e-3)
    for total in (sum(load["q"] for load in back["loads"]), peer["q0"].sum()):
        assert total == pytest.approx(sum(load["q"] for load in live), abs=1e-3)


def test_a_voltage_controlled_bus_without_generation_in_service_is_written_as_a_pq_node(public_data, tmp_path):
    """Before, the node kept type 2 without generation, and pypowsybl built a generator holding its
    voltage there: the case the source's power flow solves with that bus free."""
    import pypowsybl.network as pn
    document = json.loads(K._parse_path(str(public_data / "matpower" / "pglib_opf_case14_ieee.m"))
                          ._serialize_memory()["artifacts"][0]["data"])
    data = document["value"]["data"]
    idle = [g for g in data["generators"] if g["bus"] == 3]
    assert idle and all(b["kind"] == "PV" for b in data["buses"] if b["id"] == 3)
    for generator in idle:
        generator["in_service"] = False
    text, diagnostics = written_text(K._deserialize_memory(json.dumps(document).encode()))
    assert [(d.code, d.message) for d in diagnostics if "PQ nodes" in d.message and "voltage" in d.message] == [
        ("EMIT.UCTE.VALUE_SUBSTITUTED", "1 voltage-controlled bus(es) without a generator in service written as PQ "
                                        "nodes: a UCTE node of type 2 regulates its voltage with generation of its "
                                        "own, which a reader would create there")]
    path = tmp_path / "written.uct"
    path.write_bytes(text)
    peer = pn.load(str(path)).get_generators()
    in_service = {g["bus"] for g in data["generators"] if g["in_service"]}
    assert len(peer) == len(in_service)


def shifted_case(shift):
    """Two 220 kV buses joined by a phase shifting transformer of the given fixed shift."""
    return (b"function mpc = shifted\nmpc.baseMVA = 100;\n"
            b"mpc.bus = [1 3 0 0 0 0 1 1 0 220 1 1.1 0.9; 2 1 50 10 0 0 1 1 0 220 1 1.1 0.9;];\n"
            b"mpc.gen = [1 50 0 100 -100 1 100 1 200 0;];\n"
            + f"mpc.branch = [1 2 0.001 0.02 0 100 100 100 1 {shift} 1 -360 360;];\n".encode())


def peer_shift(text, tmp_path):
    """The phase shift pypowsybl reads for the one transformer: the angle of its current phase tap."""
    import pypowsybl.network as pn
    path = tmp_path / "written.uct"
    path.write_bytes(text)
    peer = pn.load(str(path))
    changers = peer.get_phase_tap_changers()
    if changers.empty:
        return 0.0
    changer = changers.iloc[0]
    steps = peer.get_phase_tap_changer_steps()
    return steps.loc[(changer.name, int(changer["tap"])), "alpha"]


@pytest.mark.parametrize("shift", [181, 210, 330, 359, -30, -181, 179, 390, 720])
def test_fixed_phase_shifts_read_back_modulo_360(shift, tmp_path):
    handle = K._parse_memory(shifted_case(shift), "shifted.m")
    text, diagnostics = written_text(handle)
    expected = math.remainder(shift, 360)
    back = network(K._parse_memory(text, "written.uct"))
    assert abs(math.remainder(back["branches"][0]["shift"] - expected, 360)) < 0.01
    # pypowsybl states the shift of the other winding (UCTE node 1 is the branch's `to` end).
    assert abs(math.remainder(-peer_shift(text, tmp_path) - expected, 360)) < 0.01
    assert [d.message for d in diagnostics if "clamped" in d.message or "180 degrees" in d.message] == []


@pytest.mark.parametrize("shift, written", [(179.9, 179.9), (180, 180), (540, 180), (-179.95, -179.95), (539.9, 179.9)])
def test_shifts_beyond_the_regulation_field_name_the_transformer(shift, written, tmp_path):
    handle = K._parse_memory(shifted_case(shift), "shifted.m")
    text, diagnostics = written_text(handle)
    found = [(d.code, d.message) for d in diagnostics if "180 degrees" in d.message]
    assert found == [("EMIT.UCTE.VALUE_SUBSTITUTED",
                      "1 transformer phase shift(s) lie too near 180 degrees for the five column voltage step of a "
                      f"symmetric 90 degree angle regulation, and were written at the largest angle it states: "
                      f"A0000221 A0000121 1 ({shift:g} degrees)")]
    back = network(K._parse_memory(text, "written.uct"))
    # The largest angle the field states, 2 atan(99999 / 200), on the side of the shift.
    assert back["branches"][0]["shift"] == pytest.approx(math.copysign(math.degrees(2 * math.atan(499.995)), written),
                                                        abs=1e-6)


# ---- Physical units on any system base ----


def based_case(base_mva):
    """Two 220 kV buses and a line of 0.0001 + j0.001 pu with 0.5 pu charging on the given base."""
    return (f"function mpc = based\nmpc.version = '2';\nmpc.baseMVA = {base_mva};\n".encode()
            + b"mpc.bus = [1 3 0 0 0 0 1 1 0 220 1 1.1 0.9; 2 1 50 10 0 0 1 1 0 220 1 1.1 0.9];\n"
              b"mpc.gen = [1 50 0 100 -100 1 100 1 200 0];\n"
              b"mpc.branch = [1 2 0.0001 0.001 0.5 100 100 100 0 0 1 -360 360];\n")


@pytest.mark.parametrize("base_mva", [1, 10, 100, 250])
def test_line_impedances_are_written_in_ohm_on_the_case_base(base_mva):
    text, diagnostics = written_text(K._parse_memory(based_case(base_mva), "based.m"))
    record = text.decode().split("##L\n")[1].splitlines()[0]
    zbase = 220.0 ** 2 / base_mva
    r, x, b = float(record[22:28]), float(record[29:35]), float(record[36:44])
    assert (r, x, b) == pytest.approx((ucte_field(0.0001 * zbase, 6), ucte_field(0.001 * zbase, 6),
                                       ucte_field(0.5 / zbase * 1e6, 8)), rel=1e-12, abs=1e-12)
    # Read back on 100 MVA, the line keeps its ohms.
    line = network(K._parse_memory(text, "back.uct"))["branches"][0]
    assert line["x"] * 220.0 ** 2 / 100 == pytest.approx(0.001 * zbase, rel=1e-3)
    noted = [d.message for d in diagnostics if d.message.startswith("system base ") and " MVA " in d.message]
    assert noted == ([] if base_mva == 100 else [
        f"system base {base_mva} MVA not written: UCTE-DEF states physical units, so a re-read uses 100 MVA"])


PANDAPOWER = sorted((pathlib.Path(__file__).resolve().parents[1] / "data" / "public" / "pandapower").glob("*.json"))


def ucte_field(value, width):
    """A value as a UCTE real field of that width holds it: at most five decimals, as many as fit."""
    digits = len(str(int(abs(value)))) + (value < 0)
    return round(value, min(5, width - digits - 1))


def as_ucte_states_it(document):
    """The source document with what a UCTE-DEF file keeps of it, as the writer reports: no shunts;
    ohm and microsiemens values at the precision of their fields, reactances under the 0.05 ohm
    floor of the importers raised to it; one susceptance per line split evenly, no line
    conductance; a transformer's admittance all at its regulated (from) side."""
    data = document["value"]["data"]
    data["shunts"] = []
    kv = {bus["id"]: bus["base_kv"] for bus in data["buses"]}
    for branch in data["branches"]:
        z = kv[branch["to"]] ** 2 / data["base_mva"]
        line = branch["tap"] == 0 and branch["shift"] == 0 and kv[branch["from"]] == kv[branch["to"]]
        charging = branch.get("charging") or {"g_fr": 0, "b_fr": branch["b"] / 2, "g_to": 0, "b_to": branch["b"] / 2}
        branch["r"] = ucte_field(branch["r"] * z, 6) / z
        x = ucte_field(branch["x"] * z, 6)
        branch["x"] = math.copysign(max(abs(x), 0.05), x) / z
        b = ucte_field((charging["b_fr"] + charging["b_to"]) / z * 1e6, 8) * z / 1e6
        if line:
            branch["charging"] = {"g_fr": 0.0, "b_fr": b / 2, "g_to": 0.0, "b_to": b / 2}
        else:
            g = ucte_field((charging["g_fr"] + charging["g_to"]) / z * 1e6, 6) * z / 1e6
            branch["charging"] = {"g_fr": g, "b_fr": b, "g_to": 0.0, "b_to": 0.0}
        branch["b"] = branch["charging"]["b_fr"] + branch["charging"]["b_to"]
    return document


@pytest.mark.parametrize("path", PANDAPOWER, ids=lambda p: p.name)
def test_pandapower_cases_keep_their_physical_admittance_in_the_peer(path):
    """pandapower states its cases on a 1 MVA base: the peer's matrix of the written file, bus for
    bus, is the source's in siemens, with the reductions the writer reports."""
    import pypowsybl
    from peer_matrices import our_ybus, peer_ybus
    source = K._parse_path(str(path))
    document = json.loads(source._serialize_memory()["artifacts"][0]["data"])
    data = document["value"]["data"]
    assert data["base_mva"] == 1.0
    text, diagnostics = written_text(source)
    messages = [d.message for d in diagnostics]
    shunts = [m for m in messages if m.endswith("shunt(s) dropped: UCTE-DEF has no shunt record")]
    assert shunts == ([f"{len(data['shunts'])} shunt(s) dropped: UCTE-DEF has no shunt record"] if data["shunts"] else [])

    ids, expected = our_ybus(K._deserialize_memory(json.dumps(as_ucte_states_it(document)).encode()))
    peer = pypowsybl.network.load_from_string("written.uct", text.decode())
    peer_ids, theirs = peer_ybus(peer)
    # Every node code is generated here: its characters 2-6 are the bus id in base 36.
    view = peer.get_bus_breaker_view_buses()["bus_id"]
    of_bus = {int(code[1:6], 36): bus for code, bus in view.items()}
    # A node that closed switches join to another is part of that node's bus, in both matrices.
    assert set(ids) <= set(of_bus) and sorted(of_bus[bus] for bus in ids) == sorted(peer_ids)
    assert {of_bus[bus] for bus in of_bus if bus not in ids} <= {of_bus[bus] for bus in ids}
    order = [peer_ids.index(of_bus[bus]) for bus in ids]
    theirs = theirs[np.ix_(order, order)]
    # The tolerance is the five column voltage step of the written phase shifts.
    np.testing.assert_allclose(theirs, expected, rtol=0, atol=1e-6 * np.abs(expected).max())


@pytest.mark.parametrize("base_mva", [0, -5, "NaN"])
def test_a_case_without_a_positive_base_is_refused(base_mva):
    document = json.loads(K._parse_memory(based_case(100), "based.m")._serialize_memory()["artifacts"][0]["data"])
    document["value"]["data"]["base_mva"] = base_mva
    with pytest.raises(native.KelvaneError) as caught:
        K._deserialize_memory(json.dumps(document).encode())._emit_memory("ucte")
    assert caught.value.code == "CANONICALIZE.NORMALIZE.INVALID_BASE_MVA"
