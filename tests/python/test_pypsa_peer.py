"""PyPSA CSV folders against PyPSA itself.

What we write, PyPSA's own power flow solves to the voltages of an independent Newton-Raphson solution of
the source case (numpy, in MATPOWER's conventions); what PyPSA writes, we read with the impedances PyPSA
computes for it, standard line and transformer types included.
"""

import json
import pathlib
import re

import numpy as np
import pandapower
import pyomo.environ as pe
import pypsa
import pytest
from egret.models.dcopf import create_btheta_dcopf_model
from egret.parsers.matpower_parser import create_ModelData
from pandapower.converter.matpower.from_mpc import from_mpc

import kelvane
import kelvane._kelvane as native
from matrix_reference import _matrix, admittance, read_case
from peer_matrices import our_ybus
from test_bus_branch_view import matpower_as_mat
from test_pandapower_peer_writes import dc_link_source

K = native._KelModule
MATPOWER = pathlib.Path(__file__).resolve().parents[1] / "data" / "matpower"

# MATPOWER columns of the bus and generator tables.
BUS_TYPE, PD, QD, VM, VA = 1, 2, 3, 7, 8
GEN_BUS, PG, QG, VG, GEN_STATUS = 0, 1, 2, 5, 7
PQ, PV, REF = 1, 2, 3


def solve_case(path):
    """Bus voltages of the case by Newton-Raphson from its stored state, PV and slack buses held at the
    set points of their generators in service (MATPOWER's runpf without reactive limits)."""
    case = read_case(path)
    gen = _matrix(path.read_text(), "gen")
    gen = gen[gen[:, GEN_STATUS] > 0]
    y = admittance(case)
    at = case.position(gen[:, GEN_BUS])
    kind = case.bus[:, BUS_TYPE].astype(int)
    # A PV bus without a generator in service holds nothing (MATPOWER's bustypes).
    held = np.zeros(case.n, dtype=bool)
    held[at] = True
    kind[(kind == PV) & ~held] = PQ
    vm = case.bus[:, VM].copy()
    vm[at] = gen[:, VG]
    va = np.deg2rad(case.bus[:, VA])
    injected = np.zeros(case.n, dtype=complex)
    np.add.at(injected, at, gen[:, PG] + 1j * gen[:, QG])
    s_bus = (injected - case.bus[:, PD] - 1j * case.bus[:, QD]) / case.base_mva
    pv = np.flatnonzero(kind == PV)
    pq = np.flatnonzero(kind == PQ)
    pvpq = np.concatenate([pv, pq])
    v = vm * np.exp(1j * va)
    for _ in range(30):
        mismatch = v * np.conj(y @ v) - s_bus
        f = np.concatenate([mismatch[pvpq].real, mismatch[pq].imag])
        if np.abs(f).max() < 1e-13:
            break
        current = y @ v
        d_vm = np.diag(v) @ np.conj(y @ np.diag(v / np.abs(v))) + np.diag(np.conj(current) * v / np.abs(v))
        d_va = 1j * np.diag(v) @ np.conj(np.diag(current) - y @ np.diag(v))
        jacobian = np.block([[d_va[np.ix_(pvpq, pvpq)].real, d_vm[np.ix_(pvpq, pq)].real],
                             [d_va[np.ix_(pq, pvpq)].imag, d_vm[np.ix_(pq, pq)].imag]])
        step = np.linalg.solve(jacobian, -f)
        va[pvpq] += step[:len(pvpq)]
        vm[pq] += step[len(pvpq):]
        v = vm * np.exp(1j * va)
    else:
        raise AssertionError("the reference Newton-Raphson did not converge")
    slack = np.flatnonzero(kind == REF)[0]
    return case.bus[:, 0].astype(int), np.abs(v), np.angle(v) - np.angle(v[slack])


def pypsa_solution(folder):
    network = pypsa.Network(str(folder))
    network.pf(x_tol=1e-12)
    return network.buses_t.v_mag_pu.iloc[0], network.buses_t.v_ang.iloc[0]


def network_data(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


# --- What we write, PyPSA solves ---


@pytest.mark.parametrize(("case", "via"), [("pv_set_points.m", None), ("transformer_charging.m", None),
                                           ("transformer_charging.m", "powermodels-json"), ("zero_base_kv.m", None)])
def test_pypsa_solves_our_folder_to_the_source_voltages(tmp_path, case, via):
    """`via` passes the case through a format that states each branch end's charging on its own."""
    path = MATPOWER / case
    numbers, vm, va = solve_case(path)
    folder = tmp_path / "folder"
    handle = K._parse_path(str(path))
    if via is not None:
        handle._emit_path(via, str(tmp_path / "case.json"))
        handle = K._parse_path(str(tmp_path / "case.json"))
        assert all(branch["charging"] for branch in network_data(handle)["branches"])
    handle._emit_path("pypsa-csv", str(folder))
    peer_vm, peer_va = pypsa_solution(folder)
    labels = [str(number) for number in numbers]
    slack = labels[int(np.argmin(np.abs(va)))]
    np.testing.assert_allclose(peer_vm[labels].to_numpy(), vm, rtol=0, atol=1e-6)
    np.testing.assert_allclose((peer_va[labels] - peer_va[slack]).to_numpy(), va, rtol=0, atol=1e-6)


@pytest.mark.parametrize("case", ["case14.m", "pglib_opf_case14_ieee.m", "pglib_opf_case30_ieee.m",
                                  "pglib_opf_case118_ieee.m"])
def test_pypsa_solves_written_public_cases_to_their_solution(public_data, tmp_path, case):
    path = public_data / "matpower" / case
    numbers, vm, va = solve_case(path)
    folder = tmp_path / "folder"
    K._parse_path(str(path))._emit_path("pypsa-csv", str(folder))
    peer_vm, peer_va = pypsa_solution(folder)
    labels = list(pypsa.Network(str(folder)).buses.index)  # bus numbers, or the case's bus names, in bus order
    assert len(labels) == len(numbers)
    kind = read_case(path).bus[:, BUS_TYPE]
    slack = labels[int(np.flatnonzero(kind == REF)[0])]
    np.testing.assert_allclose(peer_vm[labels].to_numpy(), vm, rtol=0, atol=1e-6)
    np.testing.assert_allclose((peer_va[labels] - peer_va[slack]).to_numpy(), va, rtol=0, atol=1e-6)


def test_buses_without_base_kv_are_written_at_one_kv(tmp_path):
    """PyPSA divides by v_nom squared: a bus with base kV 0 is written at 1 kV, its branch and shunt
    impedances scaled to that base, and the finding says so."""
    report = K._parse_path(str(MATPOWER / "zero_base_kv.m"))._emit_path("pypsa-csv", str(tmp_path / "folder"))
    assert [(d.code, d.message) for d in report["diagnostics"] if "base_kv" in d.message] == [
        ("EMIT.PYPSA.VALUE_DEFAULTED", "2 bus(es) carry no base_kv; written with v_nom = 1 kV so PyPSA's per-unit "
         "conversion stays defined (the per-unit impedances of their branches and shunts are kept)")]
    network = pypsa.Network(str(tmp_path / "folder"))
    assert list(network.buses.v_nom) == [1.0, 1.0]
    np.testing.assert_allclose(network.lines[["r", "x", "b"]].to_numpy(), [[1e-4, 1e-3, 2.0]], rtol=1e-12)


def test_out_of_service_generators_hold_no_bus(tmp_path):
    """An out-of-service generator is written PQ and its set point holds no bus: PyPSA's power flow
    of our folder is pandapower's of our pandapower file and the reference solution."""
    path = MATPOWER / "inactive_generators.m"
    numbers, vm, va = solve_case(path)
    handle = K._parse_path(str(path))
    folder = tmp_path / "folder"
    report = handle._emit_path("pypsa-csv", str(folder))
    generators = pypsa.Network(str(folder)).generators
    assert list(generators.control) == ["Slack", "PQ", "PQ", "PV"]
    assert list(pypsa.Network(str(folder)).buses.v_mag_pu_set) == [1.02, 1.0, 1.01, 1.0]
    assert [(d.code, d.message) for d in report["diagnostics"] if "PV/REF" in d.message] == [
        ("EMIT.PYPSA.FIELD_DROPPED", "1 bus record(s) lose fields buses.csv has no column for: PV/REF type of a bus "
                                     "without generator in service")]
    peer_vm, peer_va = pypsa_solution(folder)
    labels = [str(number) for number in numbers]
    handle._emit_path("pandapower-json", str(tmp_path / "case.json"))
    net = pandapower.from_json(str(tmp_path / "case.json"))
    pandapower.runpp(net, calculate_voltage_angles=True, tolerance_mva=1e-10)
    pp_vm = net.res_bus.vm_pu.loc[[number - 1 for number in numbers]].to_numpy()
    pp_va = np.deg2rad(net.res_bus.va_degree.loc[[number - 1 for number in numbers]].to_numpy())
    for theirs_vm, theirs_va in ((peer_vm[labels].to_numpy(), (peer_va[labels] - peer_va["1"]).to_numpy()),
                                 (pp_vm, pp_va - pp_va[0])):
        np.testing.assert_allclose(theirs_vm, vm, rtol=0, atol=1e-6)
        np.testing.assert_allclose(theirs_va, va, rtol=0, atol=1e-6)


def test_set_points_come_back_from_a_folder_pypsa_wrote(tmp_path):
    """A PV and a slack bus hold their generators' set points; MATPOWER written from the folder keeps them."""
    network = pypsa.Network()
    network.add("Bus", ["a", "b", "c"], v_nom=110.0, v_mag_pu_set=[1.04, 1.02, 1.0])
    network.add("Line", "ab", bus0="a", bus1="b", r=2.0, x=12.0)
    network.add("Line", "bc", bus0="b", bus1="c", r=1.0, x=8.0)
    network.add("Generator", "slack", bus="a", control="Slack")
    network.add("Generator", "pv", bus="b", control="PV", p_set=20.0)
    network.add("Load", "load", bus="c", p_set=30.0, q_set=5.0)
    folder = tmp_path / "written"
    network.export_to_csv_folder(str(folder))
    ours = network_data(K._parse_path(str(folder)))
    set_points = {gen["bus"]: gen["vg"] for gen in ours["generators"]}
    names = {bus["id"]: bus["name"] for bus in ours["buses"]}
    assert {names[bus]: vg for bus, vg in set_points.items()} == {"a": 1.04, "b": 1.02}


# --- What PyPSA writes, we read with its impedances ---


def typed_network():
    """A 50 Hz grid of explicit and standard-type lines and transformers, with a PV and a slack generator."""
    network = pypsa.Network()
    network.add("Bus", ["hv1", "hv2", "hv3"], v_nom=110.0)
    network.add("Bus", "ehv", v_nom=220.0)
    network.add("Bus", ["mv1", "mv2"], v_nom=20.0)
    network.add("Line", "explicit", bus0="hv1", bus1="hv2", r=1.5, x=9.0, b=2e-5)
    network.add("Line", "typed", bus0="hv1", bus1="hv3", type="243-AL1/39-ST1A 110.0", length=32.0)
    network.add("Line", "typed_double", bus0="hv2", bus1="hv3", type="N2XS(FL)2Y 1x300 RM/35 64/110 kV",
                length=7.5, num_parallel=2)
    network.add("Line", "typed_mv", bus0="mv1", bus1="mv2", type="NA2XS2Y 1x240 RM/25 12/20 kV", length=4.0)
    network.add("Transformer", "explicit_t", bus0="hv2", bus1="mv1", s_nom=40.0, r=0.003, x=0.11, model="pi")
    network.add("Transformer", "typed_t", bus0="ehv", bus1="hv3", type="100 MVA 220/110 kV", tap_position=2,
                model="pi")
    network.add("Generator", "slack", bus="hv1", control="Slack")
    network.add("Generator", "pv", bus="ehv", control="PV", p_set=30.0)
    network.add("Load", ["l1", "l2", "l3"], bus=["hv2", "mv1", "mv2"], p_set=[20.0, 25.0, 4.0],
                q_set=[5.0, 8.0, 1.0])
    return network


def test_we_read_the_impedances_pypsa_computes(tmp_path):
    network = typed_network()
    folder = tmp_path / "typed"
    network.export_to_csv_folder(str(folder))
    ours = network_data(K._parse_path(str(folder)))
    assert not [d for d in K._parse_path(str(folder)).diagnostics if d.code == "READ.PYPSA.RECORD_DROPPED"]
    network.calculate_dependent_values()
    names = {bus["id"]: bus["name"] for bus in ours["buses"]}
    branches = {(names[b["from"]], names[b["to"]]): b for b in ours["branches"]}
    # With no kelvane_base_mva the folder is read on PyPSA's own base of 1 MVA.
    for component in (network.lines, network.transformers):
        for name, row in component.iterrows():
            branch = branches[(row.bus0, row.bus1)]
            assert branch["r"] == pytest.approx(row.r_pu, rel=1e-12), name
            assert branch["x"] == pytest.approx(row.x_pu, rel=1e-12), name
            assert branch["b"] == pytest.approx(row.b_pu, rel=1e-12, abs=1e-18), name
    typed = network.transformers.loc["typed_t"]
    branch = branches[("ehv", "hv3")]
    assert (branch["tap"], branch["shift"], branch["rate_a"]) == pytest.approx(
        (typed.tap_ratio, typed.phase_shift, typed.s_nom), rel=1e-12)


@pytest.mark.parametrize("model", ["pi", "t"])
def test_a_typed_folder_written_again_solves_as_pypsa_solves_it(tmp_path, model):
    network = typed_network()
    network.transformers["model"] = model
    source = tmp_path / "source"
    network.export_to_csv_folder(str(source))
    network.pf(x_tol=1e-12)
    folder = tmp_path / "again"
    handle = K._deserialize_memory(K._parse_path(str(source))._serialize_memory()["artifacts"][0]["data"])
    handle._emit_path("pypsa-csv", str(folder))
    peer_vm, peer_va = pypsa_solution(folder)
    expected_vm = network.buses_t.v_mag_pu.iloc[0]
    expected_va = network.buses_t.v_ang.iloc[0]
    for bus in network.buses.index:
        assert peer_vm[bus] == pytest.approx(expected_vm[bus], abs=1e-9), bus
        assert peer_va[bus] == pytest.approx(expected_va[bus], abs=1e-9), bus


def per_unit_network():
    """Buses at PyPSA's default v_nom of 1 kV, as a network stated in per unit is built: PyPSA's export
    leaves the column out, as it leaves out every column that holds only defaults."""
    network = pypsa.Network()
    network.add("Bus", ["a", "b", "c"])
    network.add("Line", "ab", bus0="a", bus1="b", r=0.01, x=0.08, b=0.04)
    network.add("Line", "bc", bus0="b", bus1="c", r=0.02, x=0.1, b=0.02)
    network.add("Line", "ca", bus0="c", bus1="a", r=0.015, x=0.09)
    network.add("Generator", "slack", bus="a", control="Slack")
    network.add("Generator", "pv", bus="b", control="PV", p_set=0.3)
    network.add("Load", "load", bus="c", p_set=0.8, q_set=0.2)
    return network


def test_a_folder_without_the_columns_pypsa_leaves_out_reads_with_pypsas_defaults(tmp_path):
    """A folder PyPSA exported without `v_nom` was refused ("required column `v_nom` is missing or not
    numeric"), where PyPSA reads it back at its default, 1 kV."""
    network = per_unit_network()
    source = tmp_path / "source"
    network.export_to_csv_folder(str(source))
    header = (source / "buses.csv").read_text().splitlines()[0].split(",")
    assert "v_nom" not in header and "v_mag_pu_max" not in header
    handle = K._parse_path(str(source))
    ours = network_data(handle)
    assert [bus["base_kv"] for bus in ours["buses"]] == [1.0, 1.0, 1.0]
    network.calculate_dependent_values()
    for (_, line), branch in zip(network.lines.iterrows(), ours["branches"]):
        assert (branch["r"], branch["x"], branch["b"]) == pytest.approx((line.r_pu, line.x_pu, line.b_pu), rel=1e-12)
    network.pf(x_tol=1e-12)
    folder = tmp_path / "again"
    K._deserialize_memory(handle._serialize_memory()["artifacts"][0]["data"])._emit_path("pypsa-csv", str(folder))
    peer_vm, peer_va = pypsa_solution(folder)
    for bus in network.buses.index:
        assert peer_vm[bus] == pytest.approx(network.buses_t.v_mag_pu.iloc[0][bus], abs=1e-9), bus
        assert peer_va[bus] == pytest.approx(network.buses_t.v_ang.iloc[0][bus], abs=1e-9), bus


def test_a_type_pypsa_does_not_publish_drops_the_line(tmp_path):
    folder = tmp_path / "unknown"
    folder.mkdir()
    (folder / "network.csv").write_text("name\nunknown\n")
    (folder / "buses.csv").write_text("name,v_nom\na,110\nb,110\n")
    (folder / "lines.csv").write_text("name,bus0,bus1,type,length\nline_1,a,b,Made Up 110,3\nline_2,a,b,,\n")
    handle = K._parse_path(str(folder))
    assert [(d.code, d.message) for d in handle.diagnostics] == [
        ("READ.PYPSA.RECORD_DROPPED",
         "lines.csv: 1 line(s) dropped (the first `line_1`): their standard type is not one PyPSA publishes, so they "
         "have no impedance")]
    assert len(network_data(handle)["branches"]) == 1
    with pytest.raises(ValueError, match="Made Up 110"):
        pypsa.Network(str(folder)).calculate_dependent_values()


def test_a_folder_pypsa_exported_after_a_power_flow_that_did_not_converge_reads(tmp_path):
    """PyPSA writes a NaN result as an empty cell and reads it back as NaN: so do we."""
    network = pypsa.Network()
    network.add("Bus", ["a", "b"], v_nom=20.0)
    network.add("Generator", "g0", bus="a", control="Slack")
    network.add("Line", "l", bus0="a", bus1="b", r=0.1, x=0.2)
    network.add("Load", "d", bus="b", p_set=5000.0)
    with np.errstate(all="ignore"):
        assert not network.pf()["converged"].iloc[0, 0]
    network.export_to_csv_folder(str(tmp_path / "f"))
    assert (tmp_path / "f" / "generators-p.csv").read_text().splitlines()[1].endswith(",")
    again = pypsa.Network(str(tmp_path / "f"))
    module = kelvane.parse(str(tmp_path / "f"), "pypsa-csv")
    quantities = json.loads(module.time_series_get(0).serialize()["artifacts"][0]["data"])["value"]["data"]["quantities"]

    def values(name):
        return np.array([float(v) for v in quantities[name]["values"]])

    np.testing.assert_array_equal(values("generator_active_power"), again.generators_t.p.iloc[0].to_numpy())
    np.testing.assert_array_equal(values("bus_voltage_magnitude"),
                                  again.buses_t.v_mag_pu.iloc[0].reindex(again.buses.index, fill_value=1.0).to_numpy())


# --- Transformer shunts: PyPSA's pi model and its default t model ---


def pypsa_ybus(network):
    """(bus names, Y in siemens) of PyPSA's own admittance matrix of the network's one sub-network."""
    network.determine_network_topology()
    assert len(network.sub_networks) == 1
    sub_network = network.sub_networks.obj.iloc[0]
    sub_network.calculate_Y()
    names = list(sub_network.buses_o)
    v = network.buses.v_nom[names].to_numpy()
    return names, sub_network.Y.toarray() / np.outer(v, v)


def magnetised_network(model):
    """Explicit and standard-type transformers with magnetising admittance, off-nominal taps and a
    phase shift, all of one model (None: the model column left at PyPSA's default)."""
    network = pypsa.Network()
    network.add("Bus", ["hv1", "hv2"], v_nom=110.0)
    network.add("Bus", ["mv1", "mv2"], v_nom=20.0)
    network.add("Bus", "ehv", v_nom=220.0)
    network.add("Line", "hv", bus0="hv1", bus1="hv2", r=1.5, x=9.0, b=2e-5)
    network.add("Line", "mv", bus0="mv1", bus1="mv2", r=0.4, x=0.9, b=1e-5)
    network.add("Transformer", "explicit", bus0="hv1", bus1="mv1", s_nom=40.0, r=0.003, x=0.11, g=0.002,
                b=-0.03, tap_ratio=1.05)
    network.add("Transformer", "shifting", bus0="hv2", bus1="mv2", s_nom=25.0, r=0.004, x=0.09, g=0.001,
                b=-0.02, tap_ratio=0.97, phase_shift=4.0)
    network.add("Transformer", "typed", bus0="ehv", bus1="hv2", type="100 MVA 220/110 kV", tap_position=2)
    network.add("ShuntImpedance", "shunt", bus="mv2", g=1e-4, b=2e-3)
    network.add("Generator", "slack", bus="ehv", control="Slack")
    network.add("Load", ["l1", "l2"], bus=["mv1", "mv2"], p_set=[20.0, 12.0], q_set=[6.0, 3.0])
    if model is not None:
        network.transformers["model"] = model
    return network


@pytest.mark.parametrize("model", ["pi", "t", None])
def test_our_admittance_matrix_of_a_folder_is_pypsas(tmp_path, model):
    network = magnetised_network(model)
    folder = tmp_path / "magnetised"
    network.export_to_csv_folder(str(folder))
    handle = K._parse_path(str(folder))
    assert not [d.code for d in handle.diagnostics if d.code == "READ.PYPSA.VALUE_APPROXIMATED"]
    names = {bus["id"]: bus["name"] for bus in network_data(handle)["buses"]}
    ids, ours = our_ybus(handle)
    peer_names, theirs = pypsa_ybus(network)
    order = [peer_names.index(names[bus]) for bus in ids]
    theirs = theirs[np.ix_(order, order)]
    np.testing.assert_allclose(ours, theirs, rtol=0, atol=1e-12 * np.abs(theirs).max())


@pytest.mark.parametrize("case", ["ieee14_cgmes_2_4_15", "ieee14_cgmes_3_0"])
def test_uneven_terminal_admittances_are_written_as_shunts_that_keep_pypsas_admittance_matrix(public_data, tmp_path,
                                                                                              case):
    """These CGMES sets give transformer legs uneven terminal admittances (ieee14's leg 7-8: 1.45 pu at
    bus 7, -2.95 pu at bus 8). Split evenly, as a PyPSA line or transformer splits its shunt, the
    written folder was another network: PyPSA solved ieee14 0.23 pu away from the pandapower write's
    solution. Written without them on the branch and with them as shunt impedances at the end buses,
    the admittance matrix PyPSA builds of the folder is the library's own of the read."""
    handle = K._parse_path(str(public_data / "cgmes" / case))
    folder = tmp_path / "folder"
    report = handle._emit_path("pypsa-csv", str(folder))
    moved = [d for d in report["diagnostics"] if "as shunt impedances at their end buses" in d.message]
    assert len(moved) == 1 and moved[0].code == "EMIT.PYPSA.VALUE_SUBSTITUTED"
    ids, ours = our_ybus(handle)
    network = pypsa.Network(str(folder))
    names, theirs = pypsa_ybus(network)
    # The folder lists the buses in the network's order.
    labels = list(network.buses.index)
    assert len(labels) == len(ids)
    order = [names.index(label) for label in labels]
    np.testing.assert_allclose(theirs[np.ix_(order, order)], ours, rtol=0, atol=1e-9 * np.abs(ours).max())


@pytest.mark.parametrize("form", ["xiidm", "psse"])
def test_a_dc_link_is_written_as_a_link_with_its_ends_controls_so_pypsa_solves_as_the_peer(form, tmp_path):
    """A DC link was dropped from the folder, leaving the islands it joins without the power it carries
    (and, for the XIIDM form, the voltage its VSC station holds). Written as a links.csv row of its
    active power, with a generator of no active power where a station holds its bus's voltage and a
    load of the reactive power an end takes where it holds none, PyPSA solves the folder as pypowsybl
    solves the source."""
    import pypowsybl as pp

    source = dc_link_source(tmp_path, form)
    peer = pp.network.load(str(source))
    parameters = pp.loadflow.Parameters(distributed_slack=False, use_reactive_limits=False,
                                        component_mode=pp.loadflow.ComponentMode.ALL_CONNECTED,
                                        provider_parameters={"newtonRaphsonConvEpsPerEq": "1e-12"})
    assert [r.status for r in pp.loadflow.run_ac(peer, parameters)] == [pp.loadflow.ComponentStatus.CONVERGED] * 2
    buses = peer.get_buses()
    expected = np.sort(buses.v_mag.to_numpy() / peer.get_voltage_levels()["nominal_v"][buses.voltage_level_id].to_numpy())
    folder = tmp_path / "folder"
    report = K._parse_path(str(source))._emit_path("pypsa-csv", str(folder))
    written = [d for d in report["diagnostics"] if "DC line(s) written as links.csv rows" in d.message]
    assert len(written) == 1 and written[0].code == "EMIT.PYPSA.VALUE_SUBSTITUTED"
    assert not [d for d in report["diagnostics"] if "dcline(s) dropped" in d.message]
    network = pypsa.Network(str(folder))
    assert len(network.links) == 1
    network.pf(x_tol=1e-12)
    np.testing.assert_allclose(np.sort(network.buses_t.v_mag_pu.iloc[0].to_numpy()), expected, atol=1e-8)


@pytest.mark.parametrize("model", ["pi", "t"])
def test_a_magnetised_folder_written_again_solves_as_pypsa_solves_it(tmp_path, model):
    network = magnetised_network(model)
    source = tmp_path / "source"
    network.export_to_csv_folder(str(source))
    network.pf(x_tol=1e-12)
    folder = tmp_path / "again"
    handle = K._parse_path(str(source))
    handle._emit_path("pypsa-csv", str(folder))
    peer_vm, peer_va = pypsa_solution(folder)
    for bus in network.buses.index:
        assert peer_vm[bus] == pytest.approx(network.buses_t.v_mag_pu.iloc[0][bus], abs=1e-9), bus
        assert peer_va[bus] == pytest.approx(network.buses_t.v_ang.iloc[0][bus], abs=1e-9), bus


# ---- Snapshots: the series of a folder, snapshot by snapshot ----

SERIES_FOLDER = {
    "network.csv": "name\nnet\n",
    "snapshots.csv": "snapshot\n" + "".join(f"2020-01-01 {h:02d}:00:00\n" for h in range(4)),
    "buses.csv": "name,v_nom\nb0,380\nb1,380\nb2,110\n",
    "lines.csv": "name,bus0,bus1,x,r,s_nom\nl0,b0,b1,10,1,100\nl1,b1,b2,5,0.5,80\n",
    "generators.csv": "name,bus,p_nom,control,p_max_pu,p_min_pu,p_set\n"
                      "g0,b0,100,Slack,1,0,0\ng1,b1,40,PQ,0.9,0.1,10\ng2,b2,25,PQ,1,0,5\ng3,b2,60,PV,0.8,0.2,20\n",
    "loads.csv": "name,bus,p_set,q_set\nd0,b1,30,5\nd1,b2,20,2\n",
    # Two of four generators and one of two loads change; the others keep their static values.
    "generators-p_max_pu.csv": "snapshot,g1,g3\n" + "".join(
        f"2020-01-01 {h:02d}:00:00,{a},{b}\n" for h, (a, b) in enumerate([(0.5, 0.25), (0.75, 0), (1, 0.5), (0.125, 1)])),
    "generators-p_set.csv": "snapshot,g2\n" + "".join(f"2020-01-01 {h:02d}:00:00,{3 + 1.5 * h}\n" for h in range(4)),
    "loads-p_set.csv": "snapshot,d1\n" + "".join(f"2020-01-01 {h:02d}:00:00,{21 + h}\n" for h in range(4)),
}


def test_snapshot_values_equal_pypsa_per_snapshot(tmp_path):
    for name, text in SERIES_FOLDER.items():
        (tmp_path / name).write_text(text)
    peer = pypsa.Network()
    peer.import_from_csv_folder(str(tmp_path))
    p_nom = peer.generators.p_nom
    p_max = peer.get_switchable_as_dense("Generator", "p_max_pu") * p_nom
    p_min = peer.get_switchable_as_dense("Generator", "p_min_pu") * p_nom
    p_gen = peer.get_switchable_as_dense("Generator", "p_set")
    p_load = peer.get_switchable_as_dense("Load", "p_set")
    q_load = peer.get_switchable_as_dense("Load", "q_set")

    module = kelvane.parse(str(tmp_path), "pypsa-csv")
    assert module.time_series_len() == len(peer.snapshots) == 4
    for index, snapshot in enumerate(peer.snapshots):
        network = module.time_series_get(index).network
        generators, loads = network.generators, network.loads
        assert [g["pmax"] for g in generators] == pytest.approx(list(p_max.loc[snapshot]), abs=1e-12)
        assert [g["pmin"] for g in generators] == pytest.approx(list(p_min.loc[snapshot]), abs=1e-12)
        assert [g["pg"] for g in generators] == pytest.approx(list(p_gen.loc[snapshot]), abs=1e-12)
        assert [d["p"] for d in loads] == pytest.approx(list(p_load.loc[snapshot]), abs=1e-12)
        assert [d["q"] for d in loads] == pytest.approx(list(q_load.loc[snapshot]), abs=1e-12)


# --- Storage power and reference buses ---


def pandapower_voltages(net):
    pandapower.runpp(net, tolerance_mva=1e-12)
    return net.res_bus.vm_pu.to_numpy(), np.deg2rad(net.res_bus.va_degree.to_numpy())


def storage_net(p_mw, q_mvar):
    net = pandapower.create_empty_network()
    b0, b1 = pandapower.create_bus(net, 20.0), pandapower.create_bus(net, 20.0)
    pandapower.create_ext_grid(net, b0)
    pandapower.create_line_from_parameters(net, b0, b1, 1.0, 0.1, 0.1, 0.0, 1.0)
    pandapower.create_load(net, b1, p_mw=1.0, q_mvar=0.2)
    pandapower.create_storage(net, b1, p_mw=p_mw, q_mvar=q_mvar, max_e_mwh=2.0)
    return net


@pytest.mark.parametrize(("p_mw", "q_mvar"), [(-0.5, 0.0), (0.7, -0.3), (-0.4, 0.25)])
def test_storage_keeps_its_sign_through_a_pypsa_folder(tmp_path, p_mw, q_mvar):
    """pandapower's storage power has the load sign, PyPSA's p_set and q_set the generator sign: a
    battery that discharges in pandapower discharges in PyPSA's power flow of our folder."""
    net = storage_net(p_mw, q_mvar)
    module = kelvane.parse(pandapower.to_json(net).encode(), "pandapower-json")
    module.emit("pypsa-csv", str(tmp_path / "folder"))
    vm, va = pandapower_voltages(net)
    peer_vm, peer_va = pypsa_solution(tmp_path / "folder")
    np.testing.assert_allclose(peer_vm.to_numpy(), vm, rtol=0, atol=1e-6)
    np.testing.assert_allclose(peer_va.to_numpy(), va, rtol=0, atol=1e-6)


@pytest.mark.parametrize(("p_set", "q_set"), [(0.5, 0.0), (-0.7, 0.3)])
def test_pypsa_storage_reads_with_the_load_sign(tmp_path, p_set, q_set):
    """A storage unit PyPSA writes: our pandapower write of the folder solves in pandapower as PyPSA
    solves the folder."""
    peer = pypsa.Network()
    peer.add("Bus", ["a", "b"], v_nom=20.0)
    peer.add("Generator", "grid", bus="a", control="Slack")
    peer.add("Line", "line", bus0="a", bus1="b", r=0.1, x=0.1, s_nom=10.0)
    peer.add("Load", "load", bus="b", p_set=1.0, q_set=0.2)
    peer.add("StorageUnit", "battery", bus="b", p_nom=1.0, max_hours=2.0, p_set=p_set, q_set=q_set)
    peer.export_to_csv_folder(str(tmp_path / "folder"))
    peer.pf(x_tol=1e-12)
    module = kelvane.parse(str(tmp_path / "folder"), "pypsa-csv")
    module.emit("pandapower-json", str(tmp_path / "net.json"))
    vm, va = pandapower_voltages(pandapower.from_json(str(tmp_path / "net.json")))
    np.testing.assert_allclose(vm, peer.buses_t.v_mag_pu.iloc[0].to_numpy(), rtol=0, atol=1e-6)
    np.testing.assert_allclose(va, peer.buses_t.v_ang.iloc[0].to_numpy(), rtol=0, atol=1e-6)


def three_slack_net(solved):
    """Three ext_grids in one island and a fourth bus alone with its own."""
    net = pandapower.create_empty_network()
    buses = [pandapower.create_bus(net, 20.0) for _ in range(5)]
    for bus, vm in [(0, 1.0), (2, 1.02), (3, 1.01), (4, 1.0)]:
        pandapower.create_ext_grid(net, buses[bus], vm_pu=vm)
    for a, b in [(0, 1), (1, 2), (1, 3)]:
        pandapower.create_line_from_parameters(net, buses[a], buses[b], 1.0, 0.1, 0.1, 0.0, 1.0)
    pandapower.create_load(net, buses[1], p_mw=3.0, q_mvar=0.5)
    if solved:
        pandapower.runpp(net, tolerance_mva=1e-12)
    return net


def shared_slack_findings(report):
    return [d.message for d in report["diagnostics"]
            if d.code == "EMIT.PYPSA.VALUE_COLLAPSED" and "reference bus" in d.message]


def test_reference_buses_pypsa_runs_as_pv_are_named(tmp_path):
    net = three_slack_net(solved=False)
    report = kelvane.parse(pandapower.to_json(net).encode(), "pandapower-json").emit("pypsa-csv", str(tmp_path / "x"))
    assert shared_slack_findings(report) == [
        "2 reference bus(es) share a sub-network with another: PyPSA keeps the first Slack generator of a sub-network "
        "as its slack and runs the others as PV at their p_set, so these buses hold the active power written: "
        "`3` at 0 MW (slack `1`), `4` at 0 MW (slack `1`)"]


def test_reference_buses_of_a_solved_source_hold_its_solved_power(tmp_path):
    """With the source's solved state, the buses PyPSA runs as PV hold pandapower's ext_grid power:
    PyPSA's power flow of the folder is pandapower's."""
    net = three_slack_net(solved=True)
    report = kelvane.parse(pandapower.to_json(net).encode(), "pandapower-json").emit("pypsa-csv", str(tmp_path / "x"))
    (message,) = shared_slack_findings(report)
    held = [float(p) for p in re.findall(r"` at ([-0-9.e]+) MW", message)]
    np.testing.assert_allclose(held, net.res_ext_grid.p_mw.iloc[1:3].to_numpy(), rtol=0, atol=1e-9)
    vm, va = net.res_bus.vm_pu.to_numpy(), np.deg2rad(net.res_bus.va_degree.to_numpy())
    peer_vm, peer_va = pypsa_solution(tmp_path / "x")
    np.testing.assert_allclose(peer_vm.to_numpy(), vm, rtol=0, atol=1e-6)
    np.testing.assert_allclose(peer_va.to_numpy(), va, rtol=0, atol=1e-6)


TWO_REFERENCE_CASE = """function mpc = two_refs
mpc.baseMVA = 100;
mpc.bus = [
  1 3 0  0 0 0 1 1 0 230 1 1.1 0.9;
  2 1 90 30 0 0 1 1 0 230 1 1.1 0.9;
  3 3 0  0 0 0 1 1 0 230 1 1.1 0.9;
];
mpc.gen = [
  1 0  0 300 -300 1.0  100 1 250 0;
  3 40 0 300 -300 1.01 100 1 250 0;
  3 12.5 0 300 -300 1.01 100 1 250 0;
];
mpc.branch = [
  1 2 0.01 0.1 0 250 250 250 0 0 1 -360 360;
  2 3 0.01 0.1 0 250 250 250 0 0 1 -360 360;
];
"""


@pytest.mark.parametrize("joined", [True, False])
def test_a_matpower_case_with_two_reference_buses_names_the_one_run_as_pv(tmp_path, joined):
    """Joined by a branch in service, PyPSA runs the second reference bus as PV; with that branch out of
    service the two are sub-networks of their own, each with its slack, and nothing is reported."""
    text = TWO_REFERENCE_CASE if joined else TWO_REFERENCE_CASE.replace("0 0 1 -360 360;\n];", "0 0 0 -360 360;\n];")
    (tmp_path / "two_refs.m").write_text(text)
    report = K._parse_path(str(tmp_path / "two_refs.m"))._emit_path("pypsa-csv", str(tmp_path / "x"))
    assert shared_slack_findings(report) == ([
        "1 reference bus(es) share a sub-network with another: PyPSA keeps the first Slack generator of a sub-network "
        "as its slack and runs the others as PV at their p_set, so these buses hold the active power written: "
        "`3` at 52.5 MW (slack `1`)"] if joined else [])
    peer = pypsa.Network(str(tmp_path / "x"))
    peer.pf()
    if joined:
        assert peer.generators.control.tolist() == ["Slack", "PV", "PV"]
        assert peer.generators_t.p.iloc[0].tolist()[1:] == pytest.approx([40.0, 12.5], abs=1e-9)
    else:
        assert peer.generators.control.tolist() == ["Slack", "Slack", "PV"]


# --- Statuses PyPSA's power flow honours ---


def idle_shunt_net(kind):
    """Two buses, a line and a 20 MW load, with a shunt (or a ward) out of service at the load."""
    net = pandapower.create_empty_network()
    b0, b1 = pandapower.create_bus(net, 110.0), pandapower.create_bus(net, 110.0)
    pandapower.create_ext_grid(net, b0)
    pandapower.create_line_from_parameters(net, b0, b1, 10.0, 0.1, 0.4, 10.0, 1.0)
    pandapower.create_load(net, b1, p_mw=20.0)
    if kind == "shunt":
        pandapower.create_shunt(net, b1, q_mvar=-30.0, in_service=False)
    else:
        pandapower.create_ward(net, b1, ps_mw=5.0, qs_mvar=2.0, pz_mw=3.0, qz_mvar=-30.0, in_service=False)
    return net


def served_voltages_agree(net, folder):
    """PyPSA's power flow of the folder against pandapower's `runpp` of the source, at the buses
    pandapower supplies (the rest have no voltage there). Buses the read adds (the open end of a line
    at a bus out of service) follow the source's."""
    pandapower.runpp(net, tolerance_mva=1e-10, calculate_voltage_angles=True)
    vm, va = net.res_bus.vm_pu.to_numpy(), np.deg2rad(net.res_bus.va_degree.to_numpy())
    # The folder's buses are named by the read's bus numbers, pandapower's index plus one; those no
    # element in service reaches are left out of it.
    labels = [str(index + 1) for index in net.bus.index]
    peer_vm, peer_va = (values.reindex(labels) for values in pypsa_solution(folder))
    served = ~np.isnan(vm)
    assert peer_vm.notna().to_numpy()[served].all()
    slack_bus = net.ext_grid.bus.iloc[0] if len(net.ext_grid) else net.gen.bus[net.gen.slack].iloc[0]
    slack = net.bus.index.get_loc(slack_bus)
    np.testing.assert_allclose(peer_vm.to_numpy()[served], vm[served], rtol=0, atol=1e-6)
    np.testing.assert_allclose((peer_va.to_numpy() - peer_va.to_numpy()[slack])[served], (va - va[slack])[served],
                               rtol=0, atol=1e-6)


@pytest.mark.parametrize("kind", ["shunt", "ward"])
def test_a_shunt_out_of_service_stays_out_of_pypsas_power_flow(tmp_path, kind):
    """PyPSA's power flow takes every shunt impedance whatever its `active`: the idle shunt is left out
    of the folder, with a finding."""
    net = idle_shunt_net(kind)
    report = kelvane.parse(pandapower.to_json(net).encode(), "pandapower-json").emit("pypsa-csv", str(tmp_path / "f"))
    assert [(d.code, d.message) for d in report["diagnostics"] if "shunt(s)" in d.message] == [
        ("EMIT.PYPSA.RECORD_DROPPED", "1 shunt(s) out of service (or at a bus out of service) dropped: PyPSA's power "
                                      "flow takes every shunt impedance, whatever its active flag")]
    assert not (tmp_path / "f" / "shunt_impedances.csv").exists()
    served_voltages_agree(net, tmp_path / "f")


def test_a_grid_with_shunts_out_of_service_solves_in_pypsa_as_in_pandapower(public_data, tmp_path):
    path = public_data / "pandapower" / "grid2op" / "rte_case118_example.json"
    net = pandapower.from_json(str(path))
    assert (~net.shunt.in_service).any()
    kelvane.parse(str(path)).emit("pypsa-csv", str(tmp_path / "f"))
    served_voltages_agree(net, tmp_path / "f")


def test_what_stands_at_a_bus_out_of_service_is_left_out_with_it(tmp_path):
    """A PyPSA bus has no status: a pandapower bus out of service is left out with the load, generator
    and storage unit at it (the line there is read open at that end, on a bus of its own), and PyPSA
    serves the loads `runpp` serves. A storage unit keeps its own status."""
    net = pandapower.create_empty_network()
    b0, b1, b2 = (pandapower.create_bus(net, 20.0) for _ in range(3))
    pandapower.create_ext_grid(net, b0)
    pandapower.create_line_from_parameters(net, b0, b1, 1.0, 0.1, 0.1, 0.0, 1.0)
    pandapower.create_line_from_parameters(net, b1, b2, 1.0, 0.1, 0.1, 0.0, 1.0)
    pandapower.create_load(net, b1, p_mw=1.0, q_mvar=0.2)
    pandapower.create_load(net, b2, p_mw=2.0)
    pandapower.create_sgen(net, b2, p_mw=0.5)
    pandapower.create_storage(net, b1, p_mw=0.3, max_e_mwh=1.0, in_service=False)
    pandapower.create_storage(net, b1, p_mw=-0.2, max_e_mwh=1.0)
    pandapower.create_storage(net, b2, p_mw=0.3, max_e_mwh=1.0)
    net.bus.loc[b2, "in_service"] = False
    report = kelvane.parse(pandapower.to_json(net).encode(), "pandapower-json").emit("pypsa-csv", str(tmp_path / "f"))
    assert not [d.message for d in report["diagnostics"] if "isolated" in d.message]
    # Nothing in service reaches the bus then: it is left out with what stands at it, so that PyPSA's
    # power flow solves the folder whole.
    assert [d.message for d in report["diagnostics"] if "no element in service" in d.message] == [
        "1 bus(es) that no element in service reaches left out, with the 3 element(s) at them (out of service, or at "
        "a bus out of service): "
        "PyPSA's power flow takes such a bus as a sub-network without a generator, which it cannot solve: `3`"]
    peer = pypsa.Network(str(tmp_path / "f"))
    assert "3" not in peer.buses.index
    assert peer.storage_units.active.tolist() == [False, True]
    assert peer.loads.active.tolist() == [True]
    assert peer.lines.active.tolist() == [True, True]
    assert peer.lines.bus1.tolist()[1] not in peer.loads.bus.tolist()
    served_voltages_agree(net, tmp_path / "f")
    back = kelvane.parse(str(tmp_path / "f"), "pypsa-csv").network
    assert [unit["in_service"] for unit in back.storage] == [False, True]


def feeder_with_idle_end():
    """A feeder whose last bus is out of service with a load and a static generator, and a spare
    bus nothing is connected to."""
    net = pandapower.create_empty_network()
    a, b, c, d, _ = (pandapower.create_bus(net, 20.0) for _ in range(5))
    pandapower.create_ext_grid(net, a, vm_pu=1.01)
    for start, end in ((a, b), (b, c), (c, d)):
        pandapower.create_line_from_parameters(net, start, end, 2.0, 0.1, 0.3, 10.0, 0.4)
    pandapower.create_load(net, c, p_mw=2.0, q_mvar=0.5)
    pandapower.create_load(net, d, p_mw=1.0, q_mvar=0.5)
    pandapower.create_sgen(net, d, p_mw=0.5)
    net.bus.loc[d, "in_service"] = False
    return net, 2


def transformer_to_an_idle_bus():
    """A transformer whose low-voltage bus is out of service, and a bus whose only line is out of
    service."""
    net = pandapower.create_empty_network()
    a, b, c, d = (pandapower.create_bus(net, kv) for kv in (110.0, 20.0, 20.0, 110.0))
    pandapower.create_ext_grid(net, a)
    for low in (b, c):
        pandapower.create_transformer_from_parameters(net, a, low, 25.0, 110.0, 20.0, 0.41, 12.0, 14.0, 0.07)
    pandapower.create_line_from_parameters(net, a, d, 10.0, 0.1, 0.4, 10.0, 1.0, in_service=False)
    pandapower.create_load(net, b, p_mw=5.0, q_mvar=1.0)
    pandapower.create_load(net, c, p_mw=3.0, q_mvar=1.0)
    net.bus.loc[c, "in_service"] = False
    return net, 2


@pytest.mark.parametrize("build", [feeder_with_idle_end, transformer_to_an_idle_bus])
def test_buses_nothing_in_service_reaches_are_left_out_so_pypsa_solves_the_folder_whole(build, tmp_path):
    """Such a bus is a sub-network without a generator, for which PyPSA 1.2.4's `pf()` raised
    KeyError for the whole folder; left out, `pf()` solves it and the buses equal `runpp`'s."""
    net, dead = build()
    report = kelvane.parse(pandapower.to_json(net).encode(), "pandapower-json").emit("pypsa-csv", str(tmp_path / "f"))
    (note,) = [d for d in report["diagnostics"] if "no element in service reaches" in d.message]
    assert note.code == "EMIT.PYPSA.RECORD_DROPPED" and note.message.startswith(f"{dead} bus(es) ")
    served_voltages_agree(net, tmp_path / "f")
    peer = pypsa.Network(str(tmp_path / "f"))
    assert len(peer.buses) == len(net.bus) - dead + (1 if build is feeder_with_idle_end else 0)


def test_the_dispatch_pypsas_optimize_holds_generators_at_is_named(tmp_path):
    """PyPSA's power flow needs every generator's p_set; its `optimize()` holds a generator with one at
    it, so the write of a solved case is infeasible there (the AC set points do not balance a lossless
    model). The finding says so; with p_set cleared, `optimize()` finds Egret's DC OPF of the case."""
    path = pathlib.Path(__file__).resolve().parents[1] / "data" / "public" / "matpower" / "pglib_opf_case30_ieee.m"
    report = kelvane.parse(str(path)).emit("pypsa-csv", str(tmp_path / "f"))
    assert [(d.code, d.message) for d in report["diagnostics"] if "optimize()" in d.message] == [
        ("EMIT.PYPSA.VALUE_COLLAPSED", "6 generator(s) in service written with the p_set PyPSA's power flow needs: "
         "PyPSA's optimize() holds a generator with a p_set at that dispatch (clear generators.p_set for a dispatch "
         "within p_min_pu and p_max_pu)")]
    held = pypsa.Network(str(tmp_path / "f"))
    assert held.optimize(solver_name="highs") == ("warning", "infeasible")
    free = pypsa.Network(str(tmp_path / "f"))
    free.generators["p_set"] = np.nan
    assert free.optimize(solver_name="highs") == ("ok", "optimal")
    model, _ = create_btheta_dcopf_model(create_ModelData(str(path)))
    assert str(pe.SolverFactory("appsi_highs").solve(model).solver.termination_condition) == "optimal"
    (objective,) = model.component_data_objects(pe.Objective, active=True)
    assert free.objective == pytest.approx(pe.value(objective), rel=1e-8)
    # The power flow still solves the case as written.
    solved = pypsa.Network(str(tmp_path / "f"))
    assert solved.pf()["converged"].all().all()


# --- Unrated branches ---


def unrated(text):
    """The case with every branch rating (rateA, rateB, rateC) 0: unrated, as in MATPOWER's case118."""
    head, rows, tail = re.match(r"(.*mpc\.branch\s*=\s*\[)(.*?)(\];.*)", text, re.S).groups()
    cells = [line.split() for line in rows.splitlines()]
    rows = "\n".join("\t".join(c[:5] + ["0", "0", "0"] + c[8:]) if len(c) >= 13 else " ".join(c) for c in cells)
    return head + rows + tail


PUBLIC_MATPOWER = pathlib.Path(__file__).resolve().parents[1] / "data" / "public" / "matpower"


@pytest.mark.parametrize(("case", "edit"), [(MATPOWER / "case5.m", None),
                                            (PUBLIC_MATPOWER / "pglib_opf_case118_ieee.m", unrated)],
                         ids=["case5", "case118_unrated"])
def test_unrated_branches_have_no_limit_in_pypsas_optimize(tmp_path, case, edit):
    """A branch rated 0 has no flow limit: lines are written with an infinite s_nom, transformers
    (whose s_nom is their impedance base) with an infinite s_max_pu. PyPSA's `optimize()` of the
    folder, p_set cleared as the dispatch finding says, then finds pandapower's `rundcopp` cost of
    the source; with s_nom 0 it was infeasible (case5: four of six lines unrated; case118 with every
    line and transformer unrated)."""
    text = case.read_text() if edit is None else edit(case.read_text())
    source = tmp_path / "case.m"
    source.write_text(text)
    matpower_as_mat(text, tmp_path / "case.mat", ("bus", "gen", "branch", "gencost"))
    net = from_mpc(str(tmp_path / "case.mat"))
    pandapower.rundcopp(net)
    handle = K._parse_path(str(source))
    handle._emit_path("pypsa-csv", str(tmp_path / "f"))
    network = pypsa.Network(str(tmp_path / "f"))
    assert np.isinf(network.lines.s_nom).sum() == sum(b["rate_a"] == 0 and b["tap"] == 0
                                                      for b in network_data(handle)["branches"])
    network.generators["p_set"] = np.nan
    assert network.optimize(solver_name="highs", include_objective_constant=False) == ("ok", "optimal")
    assert network.objective == pytest.approx(net.res_cost, rel=1e-8)
    # Read back, the ratings are the source's.
    back = network_data(K._parse_path(str(tmp_path / "f")))["branches"]
    assert [b["rate_a"] for b in back] == [b["rate_a"] for b in network_data(handle)["branches"]]
