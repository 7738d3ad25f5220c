"""Writes to formats that hold no three-winding record carry each three-winding transformer as the
star the calculations build (a star bus and three two-winding branches), so the peer loads the
network the source is: one island, the generator behind the transformer supplied. Checked against
pandapower 3.5.6 (`from_mpc` of the MATPOWER write, `from_json` of the pandapower write, its
topology and admittance matrix), PyPSA 1.2.4 (its sub-networks) and pypowsybl 1.16.1 (the
components of the UCTE write); the writes our readers read back hold the source's star in our
admittance matrix."""

import json
import re
import warnings

import numpy as np
import pandapower as pdp
import pandapower.topology as topology
import pypowsybl
import pypsa
import pytest
import scipy.io
from pandapower.converter.matpower.from_mpc import from_mpc

import kelvane._kelvane as native
from matrix_reference import _matrix

K = native._KelModule

# Public cases with one three-winding transformer each, and whether the source has generation in
# service (twoSubstations' generators are out of service, so no bus of it is supplied).
CASES = {
    "microgrid_be": ("cgmes/entsoe_microgrid_2_4_15_bc_be", True),
    "two_substations": ("psse/twoSubstations_rev35.raw", False),
    "microgrid_assembled": ("psse/micro_grid_assmb_v33.raw", True),
}

# Every writer whose format has no three-winding record, the name its output takes and its code family.
STAR_WRITERS = [
    ("matpower", "case.m", "MATPOWER"), ("powermodels-json", "case.json", "POWERMODELS"),
    ("egret-json", "case.json", "EGRET"), ("pandapower-json", "case.json", "PANDAPOWER"),
    ("brask-json", "case.json", "BRASK"), ("pypsa-csv", "folder", "PYPSA"), ("ucte", "case.uct", "UCTE"),
    ("powerworld", "case.aux", "POWERWORLD"), ("gridfm", "gridfm", "GRIDFM"),
]
STARRED = ("three-winding transformer(s) written as their star expansion, as the calculations build it: a star "
           "bus each (numbered above every bus, at the first winding's base voltage) and three two-winding "
           "branches from the winding buses to it")


def source(public_data, case):
    return K._parse_path(str(public_data / CASES[case][0]))


def quiet(call, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return call(*args, **kwargs)


def pandapower_islands(net):
    return len(list(topology.connected_components(topology.create_nxgraph(net))))


def matpower_net(text, tmp_path):
    """pandapower's network of our MATPOWER text, through the .mat file `from_mpc` reads (its .m
    route needs a package the peer does not ship), and the bus numbers in its bus order."""
    base = float(re.search(r"mpc\.baseMVA\s*=\s*([0-9.eE+-]+)\s*;", text).group(1))
    tables = {name: _matrix(text, name) for name in ("bus", "gen", "branch")}
    scipy.io.savemat(str(tmp_path / "case.mat"), {"mpc": {"version": "2", "baseMVA": base, **tables}})
    return quiet(from_mpc, str(tmp_path / "case.mat")), tables["bus"][:, 0].astype(int)


def full_ybus(handle):
    """(bus numbers, Y per unit) of our calculation matrix, star buses included."""
    balanced = handle.as_balanced_network()
    (gv, gr, gc, shape), (bv, br, bc, _) = balanced.ybus_parts()
    y = np.zeros(shape, dtype=complex)
    np.add.at(y, (gr, gc), gv)
    np.add.at(y, (br, bc), 1j * np.array(bv))
    return list(balanced._matrix_index_map()["bus_ids"]), y


def data_of(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def star_of(handle):
    """The source's star bus number (the one bus of the calculation matrix beyond the network's own)
    and its row and column of the matrix, by bus number."""
    ids, y = full_ybus(handle)
    own = {bus["id"] for bus in data_of(handle)["buses"]}
    [star] = [bus for bus in ids if bus not in own]
    at = ids.index(star)
    return star, {bus: y[at, i] for i, bus in enumerate(ids)}, {bus: y[i, at] for i, bus in enumerate(ids)}


@pytest.mark.parametrize("case", CASES)
def test_matpower_write_keeps_the_sources_island_in_from_mpc(public_data, tmp_path, case):
    handle = source(public_data, case)
    assert handle.as_balanced_network().n_islands == 1
    handle._emit_path("matpower", str(tmp_path / "case.m"))
    net, numbers = matpower_net((tmp_path / "case.m").read_text(), tmp_path)
    assert len(net.bus) == handle.as_balanced_network().n_buses + 1
    assert pandapower_islands(net) == 1
    if CASES[case][1]:
        quiet(pdp.runpp, net)
        assert net.converged
        assert len(topology.unsupplied_buses(net)) == 0
        assert np.isfinite(net.res_bus.vm_pu).all()


@pytest.mark.parametrize("case", CASES)
def test_pandapower_write_keeps_the_sources_island(public_data, tmp_path, case):
    handle = source(public_data, case)
    handle._emit_path("pandapower-json", str(tmp_path / "case.json"))
    net = quiet(pdp.from_json, str(tmp_path / "case.json"))
    assert len(net.bus) == handle.as_balanced_network().n_buses + 1
    assert pandapower_islands(net) == 1
    # The generator behind the transformer (the MicroGrid's 21 kV unit) is reached from the slack.
    assert len(topology.unsupplied_buses(net)) == (0 if CASES[case][1] else len(net.bus))


@pytest.mark.parametrize("case", CASES)
def test_pypsa_write_is_one_sub_network(public_data, tmp_path, case):
    handle = source(public_data, case)
    handle._emit_path("pypsa-csv", str(tmp_path / "folder"))
    network = pypsa.Network()
    quiet(network.import_from_csv_folder, str(tmp_path / "folder"))
    network.determine_network_topology()
    assert len(network.buses) == handle.as_balanced_network().n_buses + 1
    assert len(network.sub_networks) == 1


@pytest.mark.parametrize("case", CASES)
def test_ucte_write_is_one_component_in_pypowsybl(public_data, tmp_path, case):
    handle = source(public_data, case)
    handle._emit_path("ucte", str(tmp_path / "case.uct"))
    buses = pypowsybl.network.load(str(tmp_path / "case.uct")).get_buses()
    assert len(buses) == handle.as_balanced_network().n_buses + 1
    assert buses.connected_component.nunique() == 1


@pytest.mark.parametrize("target, name, family", STAR_WRITERS, ids=[w[0] for w in STAR_WRITERS])
def test_the_star_write_is_counted_once(public_data, tmp_path, target, name, family):
    report = source(public_data, "microgrid_be")._emit_path(target, str(tmp_path / name))
    said = [(d.code, d.message) for d in report["diagnostics"] if "winding transformer" in d.message]
    assert [(code, text.rsplit(" (", 1)[0]) for code, text in said] == [(f"EMIT.{family}.VALUE_SUBSTITUTED", "1 " + STARRED)]


# Writers whose read-back keeps the bus numbers, so the star bus is found under its number.
NUMBERED_WRITERS = [w for w in STAR_WRITERS if w[0] in ("matpower", "powermodels-json", "egret-json",
                                                        "pandapower-json", "brask-json", "powerworld")]


@pytest.mark.parametrize("case", CASES)
@pytest.mark.parametrize("target, name, family", NUMBERED_WRITERS, ids=[w[0] for w in NUMBERED_WRITERS])
def test_the_written_star_has_the_sources_admittance(public_data, tmp_path, case, target, name, family):
    """Read back, the star bus's row and column of the matrix (its three legs, tap and shift at the
    winding side) are the source's, whose star the calculations build from the three-winding
    record; every other bus of the source keeps its number."""
    handle = source(public_data, case)
    star, row, column = star_of(handle)
    handle._emit_path(target, str(tmp_path / name))
    back = K._parse_path(str(tmp_path / name))
    ids, y = full_ybus(back)
    assert sorted(ids) == sorted(row)
    at = ids.index(star)
    scale = np.abs(list(row.values())).max()
    np.testing.assert_allclose([y[at, ids.index(bus)] for bus in row], list(row.values()), rtol=0, atol=1e-9 * scale)
    np.testing.assert_allclose([y[ids.index(bus), at] for bus in column], list(column.values()), rtol=0,
                               atol=1e-9 * scale)


def peer_star(net, numbers, star):
    """pandapower's admittance matrix after a power flow: the star's row and column by bus number."""
    quiet(pdp.runpp, net)
    lookup = net._pd2ppc_lookups["bus"]
    y = net._ppc["internal"]["Ybus"].toarray()
    at = {number: lookup[index] for index, number in zip(net.bus.index, numbers)}
    return ({bus: y[at[star], at[bus]] for bus in numbers}, {bus: y[at[bus], at[star]] for bus in numbers})


def test_pandapower_builds_the_written_stars_admittance(public_data, tmp_path):
    """pandapower's own matrix of the pandapower write (twoSubstations, given a slack at its reference
    bus since its generators are out of service) holds the source's star row and column."""
    handle = source(public_data, "two_substations")
    star, row, column = star_of(handle)
    handle._emit_path("pandapower-json", str(tmp_path / "case.json"))
    net = quiet(pdp.from_json, str(tmp_path / "case.json"))
    pdp.create_ext_grid(net, 0)
    theirs_row, theirs_column = peer_star(net, list(net.bus.index + 1), star)
    scale = np.abs(list(row.values())).max()
    np.testing.assert_allclose([theirs_row[bus] for bus in row], list(row.values()), rtol=0, atol=1e-9 * scale)
    np.testing.assert_allclose([theirs_column[bus] for bus in column], list(column.values()), rtol=0,
                               atol=1e-9 * scale)


STAR_DIAGONAL_XFAIL = pytest.mark.xfail(
    reason="pandapower 3.5.6 from_ppc puts a MATPOWER branch's tap on its high-voltage end, not at its from bus, so "
           "a leg from a lower-voltage winding to the star gets its ratio at the star side", strict=True)


@pytest.mark.parametrize("case", ["microgrid_be", "microgrid_assembled"])
@pytest.mark.parametrize("entries", ["legs", pytest.param("star_diagonal", marks=STAR_DIAGONAL_XFAIL)])
def test_from_mpc_builds_the_written_stars_admittance(public_data, tmp_path, case, entries):
    """pandapower's matrix of its own conversion of the MATPOWER write holds the source's star row
    and column: the entries of the legs between the star and the winding buses, and the star's own
    diagonal."""
    handle = source(public_data, case)
    star, row, column = star_of(handle)
    handle._emit_path("matpower", str(tmp_path / "case.m"))
    net, numbers = matpower_net((tmp_path / "case.m").read_text(), tmp_path)
    theirs_row, theirs_column = peer_star(net, list(numbers), star)
    buses = [bus for bus in row if (bus == star) == (entries == "star_diagonal")]
    scale = np.abs(list(row.values())).max()
    np.testing.assert_allclose([theirs_row[bus] for bus in buses], [row[bus] for bus in buses], rtol=0,
                               atol=1e-9 * scale)
    np.testing.assert_allclose([theirs_column[bus] for bus in buses], [column[bus] for bus in buses], rtol=0,
                               atol=1e-9 * scale)


@pytest.mark.parametrize("target, name, family", STAR_WRITERS, ids=[w[0] for w in STAR_WRITERS])
def test_an_out_of_service_three_winding_transformer_is_left_out_with_its_finding(public_data, tmp_path, target,
                                                                                   name, family):
    """twoSubstations with its three-winding transformer out of service (STAT 0): no star bus, no
    star branch, one finding of the dropped record, none of a star."""
    record = "'T3D-S2-220-45-10                        ',1,"
    text = (public_data / "psse" / "twoSubstations_rev35.raw").read_text()
    assert text.count(record) == 1
    (tmp_path / "source.raw").write_text(text.replace(record, record[:-2] + "0,"))
    handle = K._parse_path(str(tmp_path / "source.raw"))
    report = handle._emit_path(target, str(tmp_path / name))
    said = [(d.code, d.message.rsplit(" (", 1)[0]) for d in report["diagnostics"] if "winding transformer" in d.message]
    dropped = "FIELD_DROPPED" if target == "gridfm" else "RECORD_DROPPED"
    assert said == [(f"EMIT.{family}.{dropped}", "1 3-winding transformer(s) out of service dropped")]
    if target in [w[0] for w in NUMBERED_WRITERS]:
        back = K._parse_path(str(tmp_path / name)).as_balanced_network()
        assert back.n_buses == handle.as_balanced_network().n_buses
