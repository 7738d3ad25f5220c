"""PSLF .epc transformer records as PSLF writes them (the second line's vnomp vnoms vnomt anglp gmag bmag
rate1..rate4 aloss tmax tmin vtmax vtmin stepp tapp tapfp tapfs tapft), unit set points from the regulated
bus's schedule, and writes that keep the admittance a branch record cannot carry: each judged against
pypowsybl's view of the same network written as PSS/E RAW, or its load flow."""

import re
import shlex

import numpy as np
import pypowsybl as pp
import pytest

import kelvane
import kelvane._kelvane as native
from peer_matrices import assert_same_physical_network, peer_ybus

K = native._KelModule


def pslf(test_data, name):
    return test_data / "pslf" / name


# ---- Reading ----

@pytest.mark.parametrize("name", ["two_bus_step_up", "step_up_windings"])
def test_transformer_records_read_as_their_raw_copy(test_data, name):
    """A 18/500 kV step-up stating vnoms 18 and tapp 0.036, 230 kV windings on a 138 kV bus, a fixed
    secondary tap 0.9852 on a 200 MVA base with magnetising admittance, a -11.4 degree shifter whose
    aloss is 1: bus for bus, the admittance matrix of the read is the one pypowsybl builds from the
    RAW copy."""
    handle = K._parse_path(str(pslf(test_data, f"{name}.epc")))
    peer = pp.network.load(str(pslf(test_data, f"{name}.raw")))
    assert_same_physical_network(handle, peer, rtol=1e-12, by_number=True)


def test_the_step_up_reads_at_the_secondary_bus_base(test_data):
    (branch,) = K._parse_path(str(pslf(test_data, "two_bus_step_up.epc"))).as_balanced_network().branches
    # x 8.641975 on 100 MVA at the 18 kV winding, seen from the 500 kV bus; ratio 0.036 * 18/18 over 18/500.
    assert branch["x"] == pytest.approx(8.641975 * (18 / 500) ** 2, rel=1e-15)
    assert branch["tap"] == pytest.approx(1.0, rel=1e-15)
    assert branch["shift"] == -10.0


def epc_records(text, section):
    """The records of a section as (identity tokens, data tokens) per physical line group."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.lower().startswith(section))
    count = int(re.search(r"\[\s*(\d+)\s*\]", lines[start]).group(1))
    records, current = [], []
    for line in lines[start + 1:]:
        if len(records) == count:
            break
        current.append(line.rstrip().removesuffix("/"))
        if not line.rstrip().endswith("/"):
            records.append(current)
            current = []
    return records


def sides(line):
    tokens = shlex.split(line)
    colon = tokens.index(":")
    return tokens[:colon], tokens[colon + 1:]


def test_each_unit_holds_its_regulated_bus_schedule(test_data):
    path = pslf(test_data, "step_up_windings.epc")
    text = path.read_text()
    vsched = {int(lhs[0]): float(rhs[1]) for lhs, rhs in (sides(r[0]) for r in epc_records(text, "bus data"))}
    regulated = [int(rhs[1]) for _, rhs in (sides(r[0]) for r in epc_records(text, "generator data"))]
    assert regulated == [1, 3, 6]  # the unit at bus 5 regulates bus 3
    generators = K._parse_path(str(path)).as_balanced_network().generators
    assert [g["vg"] for g in generators] == [vsched[bus] for bus in regulated] == [1.05, 1.02, 1.035]


# ---- Writing ----

def layout_ybus(text):
    """(bus numbers, Y in siemens) of a written .epc case read here by the format's own layout: lines
    with their charging split evenly, two-winding transformers (ratio (tapp tapfp vnomp / kVp) /
    (tapfs vnoms / kVs) at an angle anglp, impedance z (Sbase / tbase) (tapfs vnoms / kVs)^2, gmag + j bmag
    at the primary), fixed shunts."""
    sbase = float(re.search(r"^sbase\s+(\S+)", text, re.M).group(1))
    buses = {}
    for (line,) in epc_records(text, "bus data"):
        lhs, _ = sides(line)
        buses[int(lhs[0])] = float(lhs[2])
    ids = sorted(buses)
    at = {bus: i for i, bus in enumerate(ids)}
    y = np.zeros((len(ids), len(ids)), dtype=complex)

    def stamp(a, b, series, ratio, shunt_from, shunt_to):
        i, j = at[a], at[b]
        y[i, i] += series / abs(ratio) ** 2 + shunt_from
        y[i, j] += -series / np.conj(ratio)
        y[j, i] += -series / ratio
        y[j, j] += series + shunt_to

    if "branch data" in text:
        for (line,) in epc_records(text, "branch data"):
            lhs, rhs = sides(line)
            if float(rhs[0]):
                r, x, b = map(float, rhs[1:4])
                stamp(int(lhs[0]), int(lhs[3]), 1 / complex(r, x), 1.0, 0.5j * b, 0.5j * b)
    if "transformer data" in text:
        for first, second, *_ in epc_records(text, "transformer data"):
            lhs, rhs = sides(first)
            f = [float(v) for v in second.split()]
            if not float(rhs[0]):
                continue
            p, s = int(lhs[0]), int(lhs[3])
            vnomp, vnoms = f[0] or buses[p], f[1] or buses[s]
            anglp, gmag, bmag, tapp, tapfp, tapfs = f[3], f[4], f[5], f[16], f[17], f[18]
            primary, secondary = tapp * tapfp * vnomp / buses[p], tapfs * vnoms / buses[s]
            tbase, r, x = map(float, rhs[14:17])
            z = complex(r, x) * sbase / tbase * secondary ** 2
            ratio = primary / secondary * np.exp(1j * np.radians(anglp))
            # gmag + j bmag stands at the primary bus itself.
            stamp(p, s, 1 / z, ratio, 0.0, 0.0)
            y[at[p], at[p]] += complex(gmag, bmag)
    if "shunt data" in text:
        for (line,) in epc_records(text, "shunt data"):
            lhs, rhs = sides(line)
            if float(rhs[0]):
                y[at[int(lhs[0])], at[int(lhs[0])]] += complex(float(rhs[3]), float(rhs[4]))
    kv = np.array([buses[bus] for bus in ids])
    return ids, y * sbase / np.outer(kv, kv)


def peer_ordered(peer, ids):
    peer_ids, y = peer_ybus(peer)
    order = [peer_ids.index(f"VL{bus}_0") for bus in ids]
    return y[np.ix_(order, order)]


@pytest.mark.parametrize("name", ["two_bus_step_up", "step_up_windings"])
def test_an_epc_write_read_by_the_layout_is_the_source(test_data, name):
    """The RAW copies read and written as .epc: read by the format's layout (not by our reader), the
    write's admittance matrix is pypowsybl's of the RAW; the shift stands in anglp and aloss is 0."""
    written = K._parse_path(str(pslf(test_data, f"{name}.raw")))._emit_memory("pslf")["artifacts"][0]["data"]
    text = written.decode()
    ids, ours = layout_ybus(text)
    theirs = peer_ordered(pp.network.load(str(pslf(test_data, f"{name}.raw"))), ids)
    np.testing.assert_allclose(ours, theirs, rtol=0, atol=1e-12 * np.abs(theirs).max())
    shifts = [float(second.split()[3]) for _, second, *_ in epc_records(text, "transformer data")]
    assert shifts == ([-10.0] if name == "two_bus_step_up" else [0.0, 0.0, -11.4])
    assert all(float(second.split()[10]) == 0.0 for _, second, *_ in epc_records(text, "transformer data"))
    # Our own reader reads the write as the layout does.
    back = K._parse_memory(written, "back.epc")
    assert_same_physical_network(back, pp.network.load(str(pslf(test_data, f"{name}.raw"))), rtol=1e-12,
                                 by_number=True)


# ---- Writes solved by the peer ----

def solved(path):
    """Per-unit voltage magnitude and angle (degrees, from bus 1) of each bus number, after pypowsybl's
    AC load flow of a RAW file."""
    network = pp.network.load(str(path))
    (result, *_) = pp.loadflow.run_ac(network, pp.loadflow.Parameters(distributed_slack=False))
    assert result.status == pp.loadflow.ComponentStatus.CONVERGED
    nominal = network.get_voltage_levels()["nominal_v"]
    state = {int(name[1:]): (row.v_mag / nominal[row.voltage_level_id], row.v_angle)
             for name, row in network.get_bus_breaker_view_buses().iterrows()}
    return {bus: (v, angle - state[1][1]) for bus, (v, angle) in state.items()}


def assert_solves_as(path, source_path):
    got, want = solved(path), solved(source_path)
    assert sorted(got) == sorted(want)
    for bus in want:
        assert got[bus][0] == pytest.approx(want[bus][0], abs=1e-6), bus
        assert np.radians(got[bus][1]) == pytest.approx(np.radians(want[bus][1]), abs=1e-6), bus


def through_pslf(source, tmp_path):
    """The PSS/E 35 write of our read of the .epc write of `source`, and the .epc write's findings."""
    report = K._parse_path(str(source))._emit_path("pslf", str(tmp_path / "case.epc"))
    K._parse_path(str(tmp_path / "case.epc"))._emit_path("psse35", str(tmp_path / "through_pslf.raw"))
    return tmp_path / "through_pslf.raw", report["diagnostics"]


def test_matpower_branches_stating_tap_one_go_out_as_lines_with_their_charging(public_data, tmp_path):
    """Every branch of the case states TAP 1.0, as exporters write MATPOWER; one transformer (4-7)
    also carries charging. The .epc write holds the ratio-1 branches as line records with their
    charging, the transformers with their magnetising admittance at the primary and the rest as a
    fixed shunt, and solves as the source."""
    text = (public_data / "matpower" / "pglib_opf_case14_ieee.m").read_text()
    head, table = text.split("mpc.branch = [")
    table, tail = table.split("];", 1)
    rows = [row.split("\t") for row in table.strip("\n").split("\n")]
    for row in rows:
        row[9] = row[9].replace("0.0", "1.0") if row[9].strip() == "0.0" else row[9]
    text = head + "mpc.branch = [\n" + "\n".join("\t".join(row) for row in rows) + "\n];" + tail
    text = text.replace("4\t 7\t 0.0\t 0.20912\t 0.0\t", "4\t 7\t 0.0\t 0.20912\t 0.04\t")
    source = tmp_path / "case14_taps.m"
    source.write_text(text)
    branches = K._parse_path(str(source)).as_balanced_network().branches
    assert sum(b["tap"] == 1.0 for b in branches) == 17 and sum(b["b"] != 0 for b in branches) == 7

    through, findings = through_pslf(source, tmp_path)
    written = (tmp_path / "case.epc").read_text()
    assert len(epc_records(written, "branch data")) == 17
    assert len(epc_records(written, "transformer data")) == 3
    assert not [f for f in findings if f.code == "EMIT.PSLF.FIELD_DROPPED" and "charging" in f.message]
    assert [f.message for f in findings if "to side" in f.message] == [
        "1 transformer(s) have an admittance at their to side, which a PSLF transformer record cannot state "
        "(its gmag and bmag stand at the primary): each was written as a fixed shunt at its to bus, in service "
        "with the transformer"]
    K._parse_path(str(source))._emit_path("psse35", str(tmp_path / "source.raw"))
    assert_solves_as(through, tmp_path / "source.raw")


def with_uneven_end_shunts(test_data, tmp_path):
    """The six-bus RAW with end shunts of their own on two lines: 1-2 charges 0.01 pu more at bus 2
    and draws 0.002 pu of conductance at bus 1; 3-4 has opposite end susceptances. (Its 1-3
    transformer is given a ratio near 1, and the unit at bus 5 regulates its own bus, which a PSLF
    write keeps.)"""
    text = pslf(test_data, "step_up_windings.raw").read_text()
    text = text.replace("233.45000,", "140.07000,").replace("1.02000,    3,", "1.02000,    0,")
    text = text.replace("360.00,  0.00000,  0.00000,  0.00000,  0.00000,1,1,  10.0",
                        "360.00,  0.00200,  0.00000,  0.00000,  0.01000,1,1,  10.0")
    text = text.replace("600.00,  0.00000,  0.00000,  0.00000,  0.00000,1,1,  40.0",
                        "600.00,  0.00000,  0.03000, -0.00100, -0.07000,1,1,  40.0")
    path = tmp_path / "uneven.raw"
    path.write_text(text)
    return path


def test_uneven_end_charging_is_written_as_fixed_shunts_and_solves_as_the_source(test_data, tmp_path):
    source = with_uneven_end_shunts(test_data, tmp_path)
    through, findings = through_pslf(source, tmp_path)
    assert [f.code for f in findings if "uneven end charging" in f.message] == ["EMIT.PSLF.VALUE_SUBSTITUTED"]
    assert [f.message.split(" ")[0] for f in findings if "uneven end charging" in f.message] == ["2"]
    assert not [f for f in findings if f.code == "EMIT.PSLF.VALUE_COLLAPSED"]
    # 1-2 keeps 0.03 pu as line charging (0.015 at each end); 3-4, whose ends differ in sign, none.
    lines = {(sides(r[0])[0][0], sides(r[0])[0][3]): float(sides(r[0])[1][3])
             for r in epc_records((tmp_path / "case.epc").read_text(), "branch data")}
    assert lines[("1", "2")] == pytest.approx(0.03) and lines[("3", "4")] == 0.0
    assert_solves_as(through, source)


def raw_three_winding_magnetising(path):
    """MAG1 and MAG2 of the three-winding records (K not 0) that state them on the system base
    (CM 1), by the buses I J K, parsed from the RAW text."""
    lines = path.read_text().splitlines()
    start = next(i for i, line in enumerate(lines) if "BEGIN TRANSFORMER DATA" in line) + 1
    found, at = {}, start
    while not lines[at].lstrip().startswith("0 "):
        if lines[at].lstrip().startswith("@"):
            at += 1
            continue
        fields = [f.strip() for f in lines[at].split(",")]
        three = int(fields[2]) != 0
        if three and int(fields[6]) == 1:
            found[tuple(int(f) for f in fields[:3])] = (float(fields[7]), float(fields[8]))
        at += 5 if three else 4
    return found


@pytest.mark.parametrize("name", ["micro_grid_assmb_v33.raw", "ejemplo_facts.raw"])
def test_three_winding_magnetising_admittance_goes_out_as_gmag_bmag(public_data, name):
    """A three-winding record's magnetising admittance is written in gmag and bmag (second line,
    fields 4 and 5) and read back from them, as the RAW record's MAG1 and MAG2 state it."""
    source = public_data / "psse" / name
    stated = raw_three_winding_magnetising(source)
    assert any(g or b for g, b in stated.values())
    text = kelvane.parse(str(source)).emit("pslf")["artifacts"][0]["data"]
    written = {}
    for record in epc_records(text.decode(), "transformer data"):
        identity, first = sides(record[0])
        if len(first) > 9 and int(first[9]) != 0:  # the tertiary bus
            buses = (int(identity[0]), int(identity[3]), int(first[9]))
            second = record[1].split()
            written[buses] = (float(second[4]), float(second[5]))
    for buses, (g, b) in stated.items():
        assert written[buses] == pytest.approx((g, b), rel=1e-12, abs=0.0)
    # Both readers hold the admittance behind winding 1's ratio, where the star expansion places it.
    def held(network):
        return {tuple(w["bus"] for w in t["windings"]): (t["mag_g"], t["mag_b"]) for t in network.transformers_3w}
    back = held(kelvane.parse(text, name="case.epc").as_balanced_network())
    for buses, (g, b) in held(kelvane.parse(str(source)).as_balanced_network()).items():
        assert back[buses] == pytest.approx((g, b), rel=1e-12, abs=0.0)
