"""A three-winding transformer whose pair impedances sum exactly (X31 = X12 + X23) has a star leg
that is zero up to round-off. Its star point is that winding's bus: the writes without a
three-winding record carry no branch of a round-off reactance, and the peers solve them to what
pypowsybl 1.16.1 solves from the source RAW (pandapower 3.5.6 `runpp` of the pandapower write and
of `from_mpc` of the MATPOWER write, PyPSA 1.2.4 `pf()` of the PyPSA write). Our own admittance
matrix of the source is the limit of the star whose zero leg shrinks, built here with numpy."""

import re
import warnings

import numpy as np
import pandapower as pdp
import pypowsybl
import pypowsybl.loadflow as lf
import pypsa
import pytest
import scipy.io
from pandapower.converter.matpower.from_mpc import from_mpc

import kelvane._kelvane as native
from matrix_reference import _matrix

K = native._KelModule

# The empty sections after the transformers, each closed as revision 33 closes it.
SECTIONS = ["TRANSFORMER", "AREA", "TWO-TERMINAL DC", "VSC DC LINE", "IMPEDANCE CORRECTION", "MULTI-TERMINAL DC",
            "MULTI-SECTION LINE", "ZONE", "INTER-AREA TRANSFER", "OWNER", "FACTS DEVICE", "SWITCHED SHUNT", "GNE",
            "INDUCTION MACHINE"]
END = "".join(f"0 / END OF {a} DATA, BEGIN {b} DATA\n" for a, b in zip(SECTIONS, SECTIONS[1:]))
END += f"0 / END OF {SECTIONS[-1]} DATA\nQ\n"


def raw_case(pairs, windings, magnetising=(0.0, 0.0)):
    """A slack at bus 1, a line to bus 4 and the three-winding transformer 4-5-6 loaded at 5 and 6:
    `pairs` the (R, X) of 1-2, 2-3 and 3-1 on the system base, `windings` the (WINDV, ANG) of each."""
    bus = "{:6d},'BUS{:<9d}', 230.0000,{},   1,   1,   1,{:.5f},   0.0000,1.10000,0.90000,1.10000,0.90000\n"
    text = "0,   100.00, 33, 0, 1, 60.00     / PSS(R)E-33 RAW\nzero star leg\nX31 = X12 + X23\n"
    text += bus.format(1, 1, 3, 1.02) + "".join(bus.format(n, n, 1, 1.0) for n in (4, 5, 6))
    text += "0 / END OF BUS DATA, BEGIN LOAD DATA\n"
    text += "     5,'1 ',1,   1,   1,    60.000,    20.000,     0.000,     0.000,     0.000,     0.000,   1,1,0\n"
    text += "     6,'1 ',1,   1,   1,    40.000,    15.000,     0.000,     0.000,     0.000,     0.000,   1,1,0\n"
    text += "0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA\n0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA\n"
    text += ("     1,'1 ',   100.000,     0.000,  9999.000, -9999.000,1.02000,     0,   100.000, 0.0, 1.0, 0.0, 0.0,"
             "1.00000,1,  100.0,  9999.000, -9999.000,   1,1.0000\n")
    text += "0 / END OF GENERATOR DATA, BEGIN BRANCH DATA\n"
    text += "     1,     4,'1 ', 0.01000, 0.10000, 0.02000, 200.0, 200.0, 200.0, 0.0, 0.0, 0.0, 0.0, 1,1,0.0,   1,1.0000\n"
    text += "0 / END OF BRANCH DATA, BEGIN TRANSFORMER DATA\n"
    text += ("    4,    5,    6,'1 ',1,1,1,{:9.5f},{:9.5f},2,'3WINDXFR',1,   1,1.0000,   0,1.0000,   0,1.0000,   0,1.0000\n"
             .format(*magnetising))
    text += "".join(f" {r:.5f}, {x:.5f}, 100.00," for r, x in pairs) + " 1.00000, 0.00000\n"
    for (ratio, angle), bus_number in zip(windings, (4, 5, 6)):
        text += (f"{ratio:.5f},  230.00, {angle:7.3f},  100.00,  100.00,  100.00, 0, {bus_number:5d}, 1.10000, 0.90000,"
                 " 1.10000, 0.90000, 33, 0, 0.00000, 0.00000\n")
    return text + END


UNIT = [(1.0, 0.0)] * 3
TAPPED = [(0.98, 0.0), (1.05, 5.0), (1.02, -3.0)]
# (pairs 1-2, 2-3, 3-1; windings; the winding whose leg is zero)
CASES = {
    # The record of the report: winding 2's leg is (0.03 - 0.03) / 2, a round-off of 2.8e-17.
    "winding_2": ([(0.01, 0.1), (0.02, 0.2), (0.03, 0.3)], UNIT, 2),
    "winding_2_tapped": ([(0.01, 0.1), (0.02, 0.2), (0.03, 0.3)], TAPPED, 2),
    "winding_1_tapped": ([(0.01, 0.1), (0.03, 0.3), (0.02, 0.2)], TAPPED, 1),
}


def quiet(call, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return call(*args, **kwargs)


@pytest.fixture(params=CASES)
def case(request, tmp_path):
    pairs, windings, zero = CASES[request.param]
    path = tmp_path / "source.raw"
    path.write_text(raw_case(pairs, windings))
    return path, zero, windings[zero - 1] == (1.0, 0.0)


def pypowsybl_voltages(path):
    """{bus number: complex voltage per unit} of pypowsybl's load flow of the source, solved tight."""
    network = pypowsybl.network.load(str(path))
    parameters = lf.Parameters(distributed_slack=False, provider_parameters={"newtonRaphsonConvEpsPerEq": "1e-12"})
    assert lf.run_ac(network, parameters)[0].status == lf.ComponentStatus.CONVERGED
    buses = network.get_bus_breaker_view_buses()
    return {int(name[1:]): row.v_mag / 230.0 * np.exp(1j * np.radians(row.v_angle)) for name, row in buses.iterrows()}


def from_mpc_voltages(path, tmp_path):
    text = path.read_text()
    base = float(re.search(r"mpc\.baseMVA\s*=\s*([0-9.eE+-]+)\s*;", text).group(1))
    tables = {name: _matrix(text, name) for name in ("bus", "gen", "branch")}
    scipy.io.savemat(str(tmp_path / "case.mat"), {"mpc": {"version": "2", "baseMVA": base, **tables}})
    net = quiet(from_mpc, str(tmp_path / "case.mat"))
    quiet(pdp.runpp, net, calculate_voltage_angles=True, tolerance_mva=1e-10)
    return dict(zip(tables["bus"][:, 0].astype(int),
                    net.res_bus.vm_pu * np.exp(1j * np.radians(net.res_bus.va_degree))))


def pandapower_voltages(path):
    """By bus number; a star bus the write keeps (named after its transformer) is left out."""
    net = quiet(pdp.from_json, str(path))
    quiet(pdp.runpp, net, calculate_voltage_angles=True, tolerance_mva=1e-10)
    return {int(name[3:]): vm * np.exp(1j * np.radians(va))
            for name, vm, va in zip(net.bus.name, net.res_bus.vm_pu, net.res_bus.va_degree) if name.startswith("BUS")}


def pypsa_voltages(path):
    network = pypsa.Network()
    quiet(network.import_from_csv_folder, str(path))
    assert quiet(network.pf, x_tol=1e-12)["converged"].values.all()
    magnitude, angle = network.buses_t.v_mag_pu.iloc[0], network.buses_t.v_ang.iloc[0]
    return {int(name[3:]): magnitude[name] * np.exp(1j * angle[name]) for name in magnitude.index}


PEERS = {
    "matpower": ("case.m", from_mpc_voltages),
    "pandapower-json": ("case.json", lambda path, _: pandapower_voltages(path)),
    "pypsa-csv": ("folder", lambda path, _: pypsa_voltages(path)),
}


@pytest.mark.parametrize("target", PEERS)
def test_the_peers_solve_the_write_as_pypowsybl_solves_the_source(case, tmp_path, target):
    """The star point is the zero leg's bus, so the write has the source's four buses and two
    transformer branches, and the peer's voltages are pypowsybl's."""
    path, _, _ = case
    expected = pypowsybl_voltages(path)
    name, solve = PEERS[target]
    K._parse_path(str(path))._emit_path(target, str(tmp_path / name))
    theirs = solve(tmp_path / name, tmp_path)
    assert sorted(theirs) == sorted(expected)
    np.testing.assert_allclose([theirs[bus] for bus in expected], list(expected.values()), rtol=0, atol=1e-6)


JOINED = "; 1 of them with a star leg of zero impedance, whose star point is that winding's bus"
SWITCHED = "; 1 of them with a star leg of zero impedance, written as a closed switch from that winding's bus"


def test_matpower_joins_the_star_point_to_the_winding_bus(case, tmp_path):
    path, _, _ = case
    report = K._parse_path(str(path))._emit_path("matpower", str(tmp_path / "case.m"))
    [said] = [d.message for d in report["diagnostics"] if "winding transformer" in d.message]
    assert JOINED in said
    branches = _matrix((tmp_path / "case.m").read_text(), "branch")
    assert len(branches) == 3 and np.abs(branches[:, 3]).min() > 1e-3


def test_pandapower_writes_a_closed_switch_where_the_zero_leg_has_no_ratio(case, tmp_path):
    """pandapower holds bus-bus switches: an untapped zero leg is one, from its winding's bus to the
    star bus; a ratio or shift, which a switch cannot carry, is folded into the other legs."""
    path, zero, untapped = case
    report = K._parse_path(str(path))._emit_path("pandapower-json", str(tmp_path / "case.json"))
    [said] = [d.message for d in report["diagnostics"] if "winding transformer" in d.message]
    net = quiet(pdp.from_json, str(tmp_path / "case.json"))
    if untapped:
        assert SWITCHED in said and JOINED not in said
        [switch] = net.switch.itertuples()
        assert (switch.et, switch.closed) == ("b", True)
        assert {net.bus.name[switch.bus], net.bus.name[switch.element]} == {f"BUS{zero + 3}", "3WINDXFR"}
    else:
        assert JOINED in said and SWITCHED not in said
        assert net.switch.empty and "3WINDXFR" not in set(net.bus.name)


def star_admittance(pairs, windings, magnetising, zero, shrink):
    """Y of buses 4, 5, 6 by numpy: the star of the legs (zi + zj - zk) / 2, the zero leg given
    `shrink` times the others' size, each leg's ideal ratio t e^{j shift} at its winding bus, the
    magnetising (MAG1, MAG2) at the winding 1 bus, ahead of its ratio, as PSS/E places it; the star
    bus Kron-reduced."""
    z12, z23, z31 = (complex(*pair) for pair in pairs)
    legs = [(z12 + z31 - z23) / 2, (z12 + z23 - z31) / 2, (z23 + z31 - z12) / 2]
    legs[zero - 1] = shrink * abs(z12) * 1j
    y = np.zeros((4, 4), complex)
    for k, (leg, (ratio, angle)) in enumerate(zip(legs, windings)):
        a = ratio * np.exp(1j * np.radians(angle))
        ys = 1 / leg
        y[k, k] += ys / abs(a) ** 2
        y[k, 3] -= ys / np.conj(a)
        y[3, k] -= ys / a
        y[3, 3] += ys
    y[0, 0] += complex(*magnetising)
    return y[:3, :3] - np.outer(y[:3, 3], y[3, :3]) / y[3, 3]


@pytest.mark.parametrize("name", CASES)
def test_our_matrix_is_the_limit_of_the_shrinking_star(tmp_path, name):
    """Our admittance matrix of the source (magnetising included) has no star bus and no entry of
    a round-off reactance: among the winding buses it is the star's, Kron-reduced, as its zero leg
    tends to nothing."""
    pairs, windings, zero = CASES[name]
    magnetising = (0.001, -0.01)
    (tmp_path / "source.raw").write_text(raw_case(pairs, windings, magnetising))
    balanced = K._parse_path(str(tmp_path / "source.raw")).as_balanced_network()
    (gv, gr, gc, shape), (bv, br, bc, _) = balanced.ybus_parts()
    y = np.zeros(shape, dtype=complex)
    np.add.at(y, (gr, gc), gv)
    np.add.at(y, (br, bc), 1j * np.array(bv))
    ids = list(balanced._matrix_index_map()["bus_ids"])
    assert sorted(ids) == [1, 4, 5, 6]
    assert np.abs(y).max() < 1e3
    ours = y[np.ix_([ids.index(b) for b in (4, 5, 6)], [ids.index(b) for b in (4, 5, 6)])]
    # The line's own share of bus 4.
    ours[0, 0] -= 1 / complex(0.01, 0.1) + 0.01j
    theirs = star_admittance(pairs, windings, magnetising, zero, 1e-9)
    np.testing.assert_allclose(ours, theirs, rtol=0, atol=1e-6 * np.abs(theirs).max())
