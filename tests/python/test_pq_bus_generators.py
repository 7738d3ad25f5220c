"""A generator at a PQ bus (MATPOWER bus type 1) injects its stated reactive power and regulates
nothing, as MATPOWER's bus types and pandapower's `from_mpc` + `runpp` take it. The XIIDM, JIIDM
and CGMES writes state it so (`voltageRegulatorOn="false"`, a disabled RegulatingControl) with its
Q as the target, and pypowsybl 1.16.1's load flow of the write (no distributed slack, the slack at
the source's reference bus) is pandapower 3.5.6's of the source. The IIDM and CGMES reads give a
bus PV only where a generator in service regulates it, so a write read back, ours or pypowsybl's,
keeps those buses PQ."""

import json
import re
import warnings

import numpy as np
import pandapower as pdp
import pypowsybl
import pypowsybl.loadflow as lf
import pytest
import scipy.io
from pandapower.converter.matpower.from_mpc import from_mpc

import kelvane._kelvane as native
from matrix_reference import _matrix

K = native._KelModule

# The generator at bus 2, a PQ bus, states 40 MW and no Q; the slack at bus 1.
PQ_GEN = """function mpc = pq_gen
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [ 1 3 0 0 0 0 1 1 0 230 1 1.1 0.9;  2 1 0 0 0 0 1 1 0 230 1 1.1 0.9;  3 1 90 30 0 0 1 1 0 230 1 1.1 0.9 ];
mpc.gen = [ 1 50 0 300 -300 1.0 100 1 250 0;  2 40 12 300 -300 1.0 100 1 300 0 ];
mpc.branch = [ 1 2 0.01 0.1 0 0 0 0 0 0 1 -360 360;  2 3 0.01 0.1 0 0 0 0 0 0 1 -360 360 ];
"""


def case5(public_data, started):
    """PowerModelsMCDC's two 5-bus grids and a one-bus grid (its DC grid is no part of the AC
    network); `started` gives the reference generators at Pg 0 a Pmin of 0."""
    text = (public_data / "matpower" / "pmmcdc" / "case5_2grids_MC.m").read_text()
    if started:
        text, count = re.subn(r"(\n\s+[16]\s+0\s+0\s+500 -500 1\.06\s+100\s+1\s+250\s+)10;", r"\g<1>0;", text)
        assert count == 2
    return text


SOURCES = {
    "pq_gen": lambda public_data: PQ_GEN,
    # Its reference generators state Pg 0 and Pmin 10, which the writes state at Pmin: PowSyBl's load flow
    # takes a unit at zero output with a minimum above zero for a stopped one, without voltage control.
    "case5_2grids_MC": lambda public_data: case5(public_data, False),
    "case5_2grids_MC_started": lambda public_data: case5(public_data, True),
}
TARGETS = {"xiidm": "case.xiidm", "jiidm": "case.jiidm", "cgmes": "set"}


def quiet(call, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return call(*args, **kwargs)


def pandapower_voltages(text, tmp_path, stem="source"):
    """{bus number: complex voltage per unit} of `from_mpc` + `runpp` of a MATPOWER case text."""
    base = float(re.search(r"mpc\.baseMVA\s*=\s*([0-9.eE+-]+)\s*;", text).group(1))
    tables = {name: _matrix(text, name) for name in ("bus", "gen", "branch")}
    scipy.io.savemat(str(tmp_path / f"{stem}.mat"), {"mpc": {"version": "2", "baseMVA": base, **tables}})
    net = quiet(from_mpc, str(tmp_path / f"{stem}.mat"))
    quiet(pdp.runpp, net, calculate_voltage_angles=True, tolerance_mva=1e-10)
    return dict(zip(tables["bus"][:, 0].astype(int), net.res_bus.vm_pu * np.exp(1j * np.radians(net.res_bus.va_degree))))


def level_buses(network):
    """{voltage level id: bus number}: our writes give each bus a level named `VL{n}` (CGMES) or
    identified `kelvane-vl-{n}` (IIDM)."""
    found = {}
    for identity, row in network.get_voltage_levels().iterrows():
        match = re.fullmatch(r"VL(\d+)", str(row["name"])) or re.fullmatch(r"kelvane-vl-(\d+)", identity)
        found[identity] = int(match.group(1))
    return found


def pypowsybl_voltages(path, references):
    network = pypowsybl.network.load(str(path))
    levels = level_buses(network)
    slack = ",".join(level for level, bus in levels.items() if bus in references)
    parameters = lf.Parameters(distributed_slack=False, use_reactive_limits=False,
                               component_mode=lf.ComponentMode.ALL_CONNECTED,
                               provider_parameters={"newtonRaphsonConvEpsPerEq": "1e-12",
                                                    "slackBusSelectionMode": "NAME", "slackBusesIds": slack})
    statuses = {result.status for result in lf.run_ac(network, parameters)}
    assert statuses == {lf.ComponentStatus.CONVERGED}
    buses = network.get_buses()
    nominal = network.get_voltage_levels()["nominal_v"]
    return network, {levels[row.voltage_level_id]: row.v_mag / nominal[row.voltage_level_id]
                     * np.exp(1j * np.radians(row.v_angle)) for _, row in buses.iterrows()}


@pytest.mark.parametrize("target", TARGETS)
@pytest.mark.parametrize("source", SOURCES.values(), ids=SOURCES.keys())
def test_pypowsybl_solves_the_write_as_pandapower_solves_the_source(public_data, tmp_path, source, target):
    text = source(public_data)
    (tmp_path / "source.m").write_text(text)
    K._parse_path(str(tmp_path / "source.m"))._emit_path(target, str(tmp_path / TARGETS[target]))
    bus = _matrix(text, "bus")
    references = set(bus[bus[:, 1] == 3, 0].astype(int))
    network, theirs = pypowsybl_voltages(tmp_path / TARGETS[target], references)
    expected = pandapower_voltages(text, tmp_path)
    assert sorted(theirs) == sorted(expected)
    np.testing.assert_allclose([theirs[b] for b in expected], list(expected.values()), rtol=0, atol=1e-6)

    # A generator at a PQ bus holds its stated Q, every other one its bus's voltage.
    kinds = dict(zip(bus[:, 0].astype(int), bus[:, 1].astype(int)))
    gen = _matrix(text, "gen")
    levels = level_buses(network)
    machines = network.get_generators().sort_values("voltage_level_id", key=lambda ids: ids.map(levels))
    assert [levels[level] for level in machines.voltage_level_id] == sorted(gen[:, 0].astype(int))
    order = np.argsort(gen[:, 0], kind="stable")
    assert list(machines.voltage_regulator_on) == [kinds[int(gen[i, 0])] != 1 for i in order]
    np.testing.assert_allclose(machines.target_q, gen[order, 2], rtol=0, atol=1e-9)


def payload(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def assert_read_solves_as_the_source(handle, text, tmp_path):
    """Our MATPOWER write of `handle` states the source's buses and bus types, and pandapower solves
    it as it solves the source."""
    handle._emit_path("matpower", str(tmp_path / "back.m"))
    back = (tmp_path / "back.m").read_text()
    np.testing.assert_array_equal(_matrix(back, "bus")[:, :2], _matrix(text, "bus")[:, :2])
    expected = pandapower_voltages(text, tmp_path)
    theirs = pandapower_voltages(back, tmp_path, "back")
    assert sorted(theirs) == sorted(expected)
    np.testing.assert_allclose([theirs[b] for b in expected], list(expected.values()), rtol=0, atol=1e-6)


@pytest.mark.parametrize("target", TARGETS)
@pytest.mark.parametrize("source", [SOURCES["pq_gen"], lambda public_data: case5(public_data, False)],
                         ids=["pq_gen", "case5_2grids_MC"])
def test_our_write_read_back_keeps_the_load_buses(public_data, tmp_path, source, target):
    text = source(public_data)
    (tmp_path / "source.m").write_text(text)
    K._parse_path(str(tmp_path / "source.m"))._emit_path(target, str(tmp_path / TARGETS[target]))
    assert_read_solves_as_the_source(K._parse_path(str(tmp_path / TARGETS[target])), text, tmp_path)


@pytest.mark.parametrize("form", ["XIIDM", "JIIDM", "CGMES"])
def test_pypowsybl_writes_of_generators_that_do_not_regulate_read_with_load_buses(tmp_path, form):
    """pypowsybl's write of its load of our XIIDM write, bus 2's generator not regulating, reads with
    bus 2 PQ; and in its IEEE 14-bus network a generator it turns off regulating leaves its bus PQ,
    one switched off leaves its bus PQ whatever its flag (and keeps its flag in our IIDM write), while
    the others' buses stay PV."""
    (tmp_path / "source.m").write_text(PQ_GEN)
    K._parse_path(str(tmp_path / "source.m"))._emit_path("xiidm", str(tmp_path / "ours.xiidm"))
    network = pypowsybl.network.load(str(tmp_path / "ours.xiidm"))
    assert list(network.get_generators().voltage_regulator_on) == [True, False]

    def written(network, name):
        path = tmp_path / (name if form == "CGMES" else f"{name}.{form.lower()}")
        if form == "CGMES":
            path.mkdir()
            network.save(str(path / "case"), format=form)
        else:
            network.save(str(path), format=form)
        return K._parse_path(str(path))

    assert_read_solves_as_the_source(written(network, "pq_gen"), PQ_GEN, tmp_path)

    ieee14 = pypowsybl.network.create_ieee14()
    ieee14.update_generators(id=["B2-G", "B3-G"], voltage_regulator_on=[False, True])
    ieee14.disconnect("B3-G")
    handle = written(ieee14, "ieee14")
    read = payload(handle)
    kinds = {bus["id"]: bus["kind"] for bus in read["buses"]}
    assert {g["uid"]: kinds[g["bus"]] for g in read["generators"]} == {
        "B1-G": "REF", "B2-G": "PQ", "B3-G": "PQ", "B6-G": "PV", "B8-G": "PV"}
    # Our IIDM write of that read keeps the switched-off generator's flag.
    handle._emit_path("xiidm", str(tmp_path / "again.xiidm"))
    again = pypowsybl.network.load(str(tmp_path / "again.xiidm")).get_generators()
    assert dict(again.voltage_regulator_on) == dict(ieee14.get_generators().voltage_regulator_on)
