"""MATPOWER cases against pandapower: PowerModels' `mpc.switch` table, solved by pandapower's power flow of
what we write, and storage that MATPOWER's own power flow does not read."""

import json
import pathlib

import numpy as np
import pandapower
import pytest

import kelvane
import kelvane._kelvane as native

MATPOWER = pathlib.Path(__file__).resolve().parents[1] / "data" / "matpower"


def network_data(module):
    return json.loads(module.serialize()["artifacts"][0]["data"])["value"]["data"]


def switches_of(data):
    return [(s["from"], s["to"], s["closed"], s["pf"], s["qf"], s["thermal_rating"]) for s in data["switches"]]


def test_the_switch_table_reads_as_switches():
    module = kelvane.parse(str(MATPOWER / "case5_sw.m"))
    assert module.diagnostics == []
    data = network_data(module)
    assert switches_of(data) == [(2, 6, True, 300.0, 98.61, 1000.0), (7, 5, True, 466.51, 12.5, 1000.0),
                                 (3, 8, False, 0.0, 0.0, 1000.0)]
    # As the PowerModels JSON reader holds them.
    again = kelvane.parse(module.emit("powermodels-json")["artifacts"][0]["data"], "powermodels-json")
    assert switches_of(network_data(again)) == switches_of(data)


def test_a_switch_out_of_service_or_open_joins_nothing():
    text = (MATPOWER / "case5_sw.m").read_text()
    text = text.replace("2\t6\t300.0\t98.61\t1\t1000.0\t1;", "2\t6\t300.0\t98.61\t1\t1000.0\t0;")
    assert [s["closed"] for s in network_data(kelvane.parse(text.encode(), "matpower"))["switches"]] == [
        False, True, False]


def solved(module, tmp_path, name):
    module.emit("pandapower-json", str(tmp_path / name))
    net = pandapower.from_json(str(tmp_path / name))
    pandapower.runpp(net, tolerance_mva=1e-10, calculate_voltage_angles=True)
    return net


def test_pandapower_solves_the_switched_case_as_the_case_with_its_buses_joined(tmp_path):
    """The closed switches join bus 6 to 2 and 7 to 5; the open one leaves bus 8 on its branch alone."""
    text = (MATPOWER / "case5_sw.m").read_text()
    net = solved(kelvane.parse(text.encode(), "matpower"), tmp_path, "switched.json")
    assert net.switch.closed.tolist() == [True, True, False]
    # The same case with each closed switch's buses as one bus and the open switch left out.
    joined = text.split("%% switch data")[0]
    joined = joined.replace("\t2\t1\t0.0\t0.0\t", "\t2\t1\t300.0\t98.61\t", 1).replace("\n\t7\t466.51", "\n\t5\t466.51")
    joined = joined.replace("\t5\t1\t0.0\t0.0\t", "\t5\t2\t0.0\t0.0\t", 1)
    joined = "\n".join(line for line in joined.splitlines() if not line.startswith(("\t6\t1\t", "\t7\t2\t")))
    reference = solved(kelvane.parse(joined.encode(), "matpower"), tmp_path, "joined.json")
    assert len(reference.bus) == 6
    vm, va = net.res_bus.vm_pu.to_numpy(), net.res_bus.va_degree.to_numpy()
    expected_vm = reference.res_bus.vm_pu.to_numpy()
    expected_va = reference.res_bus.va_degree.to_numpy()
    # Buses 1-5 and 8 of the switched case are the six of the joined one; 6 and 7 stand with 2 and 5.
    for ours, theirs in [(0, 0), (1, 1), (2, 2), (3, 3), (4, 4), (7, 5), (5, 1), (6, 4)]:
        assert vm[ours] == pytest.approx(expected_vm[theirs], abs=1e-6), ours
        assert va[ours] == pytest.approx(expected_va[theirs], abs=1e-6), ours


def test_storage_set_points_matpowers_power_flow_does_not_read_are_named(tmp_path):
    """pandapower's `runpp` takes the storage power; `mpc.storage` is read by neither MATPOWER's runpf nor
    pandapower's from_mpc, so the write says which set points their solves leave out."""
    net = pandapower.create_empty_network()
    b0, b1 = pandapower.create_bus(net, 110.0), pandapower.create_bus(net, 110.0)
    pandapower.create_ext_grid(net, b0)
    pandapower.create_line_from_parameters(net, b0, b1, 10.0, 0.1, 0.4, 10.0, 1.0)
    pandapower.create_load(net, b1, p_mw=20.0)
    pandapower.create_storage(net, b1, p_mw=-12.5, q_mvar=2.0, max_e_mwh=50.0)
    pandapower.create_storage(net, b1, p_mw=4.0, max_e_mwh=50.0, in_service=False)
    report = kelvane.parse(pandapower.to_json(net).encode(), "pandapower-json").emit("matpower", str(tmp_path / "c.m"))
    assert [(d.code, d.message) for d in report["diagnostics"] if "mpc.storage" in d.message] == [
        ("EMIT.MATPOWER.FIELD_DROPPED", "1 storage set point(s) written to `mpc.storage`, which MATPOWER's runpf and "
         "pandapower's from_mpc do not read: their power flows leave out -12.5 MW and 2 MVAr of storage power (load "
         "sign): storage at bus 2 (-12.5 MW, 2 MVAr)")]
    # The storage is written, and reads back with its set point.
    back = kelvane.parse(str(tmp_path / "c.m")).network
    assert [(unit["ps"], unit["qs"], unit["in_service"]) for unit in back.storage] == [(-12.5, 2.0, True),
                                                                                       (4.0, 0.0, False)]


def two_bus_net(with_source=True):
    net = pandapower.create_empty_network()
    b = [pandapower.create_bus(net, 110.0) for _ in range(3)]
    if with_source:
        pandapower.create_ext_grid(net, b[0])
    pandapower.create_line_from_parameters(net, b[0], b[1], 5.0, 0.2, 0.4, 10.0, 1.0)
    pandapower.create_line_from_parameters(net, b[1], b[2], 5.0, 0.2, 0.4, 10.0, 1.0)
    pandapower.create_load(net, b[2], p_mw=3.0)
    return net, b


def test_dc_lines_matpowers_power_flow_leaves_out_are_named(tmp_path):
    net, b = two_bus_net()
    pandapower.create_dcline(net, b[1], b[2], p_mw=40.0, loss_percent=1.2, loss_mw=0.0, vm_from_pu=1.0,
                             vm_to_pu=1.02)
    pandapower.create_dcline(net, b[0], b[2], p_mw=7.0, loss_percent=0.0, loss_mw=0.0, vm_from_pu=1.0,
                             vm_to_pu=1.0, in_service=False)
    report = kelvane.parse(pandapower.to_json(net).encode(), "pandapower-json").emit("matpower", str(tmp_path / "c.m"))
    assert [(d.code, d.message) for d in report["diagnostics"] if "mpc.dcline" in d.message] == [
        ("EMIT.MATPOWER.FIELD_DROPPED", "1 DC line(s) written to `mpc.dcline`, which MATPOWER's runpf and pandapower's "
         "from_mpc leave out of their power flows, 40 MW of transfer in all: DC lines from bus 2 to bus 3 (40 MW)")]
    back = kelvane.parse(str(tmp_path / "c.m")).network
    assert [(link["from"], link["to"], link["pf"], link["in_service"]) for link in back.hvdc] == [
        (2, 3, 40.0, True), (1, 3, 7.0, False)]


def test_a_pandapower_dclines_ends_read_as_the_pv_buses_runpp_holds(tmp_path):
    net, b = two_bus_net()
    pandapower.create_dcline(net, b[1], b[2], p_mw=4.0, loss_percent=1.2, loss_mw=0.0, vm_from_pu=1.01,
                             vm_to_pu=1.02)
    pandapower.runpp(net)
    # runpp holds both ends at the dcline's set points, as two generators.
    assert net.res_bus.vm_pu[b[1]] == pytest.approx(1.01, abs=1e-9)
    assert net.res_bus.vm_pu[b[2]] == pytest.approx(1.02, abs=1e-9)
    buses = kelvane.parse(pandapower.to_json(net).encode(), "pandapower-json").network.buses
    assert [bus["kind"] for bus in buses] == ["REF", "PV", "PV"]


def test_a_network_without_generators_is_written_with_an_empty_generator_table(tmp_path):
    from pandapower.converter.pypower.from_ppc import from_ppc
    from matrix_reference import _matrix

    net, _ = two_bus_net(with_source=False)
    kelvane.parse(pandapower.to_json(net).encode(), "pandapower-json").emit("matpower", str(tmp_path / "c.m"))
    text = (tmp_path / "c.m").read_text()
    assert "mpc.gen = [\n];\n" in text and "gencost" not in text
    back = kelvane.parse(str(tmp_path / "c.m"))
    assert back.diagnostics == [] and back.network.generators == [] and len(back.network.buses) == 3
    # pandapower builds the case from the tables the write holds, the empty generator table too.
    tables = {name: _matrix(text, name) for name in ("bus", "branch")}
    converted = from_ppc({"version": "2", "baseMVA": 1.0, "gen": np.zeros((0, 10)), **tables}, f_hz=50)
    assert len(converted.bus) == 3 and converted.gen.empty and converted.load.p_mw.tolist() == [3.0]


@pytest.mark.parametrize("case", ["ieee14_cgmes_2_4_15", "entsoe_smallgrid_2_4_15_reduced"])
def test_uneven_branch_charging_is_written_as_bus_shunts_that_keep_the_admittance_matrix(public_data, case,
                                                                                         tmp_path):
    """These CGMES sets give transformer legs uneven terminal charging (ieee14's leg 7-8: 1.45 pu at bus 7,
    -2.95 pu at bus 8). Folded into the branch's even susceptance, the MATPOWER write was another network:
    solved, it put ieee14's bus 9 at 0.978 pu, where pypowsybl solves the source at 1.207. Written without line charging and
    with the terminal admittances in the end buses' GS and BS, the admittance matrix of the written case,
    built here as MATPOWER builds it, is the library's own of the read."""
    from matrix_reference import admittance, read_case
    from peer_matrices import _our_per_unit_ybus

    handle = native._KelModule._parse_path(str(public_data / "cgmes" / case))
    report = handle._emit_path("matpower", str(tmp_path / "case.m"))
    moved = [d for d in report["diagnostics"] if "written without line charging" in d.message]
    assert len(moved) == 1 and moved[0].code == "EMIT.MATPOWER.VALUE_SUBSTITUTED"
    _, ids, ours = _our_per_unit_ybus(handle)
    written = read_case(tmp_path / "case.m")
    y = admittance(written)
    y = y.toarray() if hasattr(y, "toarray") else np.asarray(y)
    assert list(written.bus[:, 0].astype(int)) == list(ids)
    np.testing.assert_allclose(y, ours, rtol=0, atol=1e-9)


# A dcline from PV bus 3 to PQ bus 4 (PF 20, PT 19.5, QT 5 Mvar injected at bus 4), and the same
# case with the link's ends as fixed injections instead, as MATPOWER solves it: the dummy generator
# at PQ bus 4 injects its power and regulates nothing.
DCLINE_CASE = """function mpc = dcline_at_pq
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [
1 3 0 0 0 0 1 1.04 0 230 1 1.1 0.9;
2 1 60 20 0 0 1 1 0 230 1 1.1 0.9;
3 2 0 0 0 0 1 1.02 0 230 1 1.1 0.9;
4 1 {pd4} {qd4} 0 0 1 1 0 230 1 1.1 0.9;
];
mpc.gen = [
1 80 0 300 -300 1.04 100 1 250 0 0 0 0 0 0 0 0 0 0 0 0;
3 {pg3} 0 300 -300 1.02 100 1 250 -250 0 0 0 0 0 0 0 0 0 0 0;
];
mpc.branch = [
1 2 0.01 0.08 0.02 0 0 0 0 0 1 -360 360;
2 3 0.012 0.09 0.02 0 0 0 0 0 1 -360 360;
1 4 0.015 0.1 0.02 0 0 0 0 0 1 -360 360;
];
{dcline}"""


def test_a_dcline_end_at_a_pq_bus_holds_no_voltage_in_the_pandapower_write(tmp_path):
    """pandapower's dcline holds the voltage at both its ends. Written as one, the MATPOWER dcline held PQ
    bus 4 at its VT; MATPOWER's own power flow holds nothing there. Written with that end as the power
    it injects, `runpp` solves the write as MATPOWER solves the case."""
    from test_pypsa_peer import solve_case

    linked = tmp_path / "linked.m"
    linked.write_text(DCLINE_CASE.format(pd4=30, qd4=10, pg3=40, dcline="mpc.dcline = [\n3 4 1 20 19.5 0 5 1.02 1.01 0 100 "
                                         "-50 50 -50 50 0 0;\n];\n"))
    # The reference: bus 3 gives the link 20 MW; bus 4 takes 19.5 MW and 5 Mvar from it.
    injected = tmp_path / "injected.m"
    injected.write_text(DCLINE_CASE.format(pd4=30 - 19.5, qd4=10 - 5, pg3=40 - 20, dcline=""))
    numbers, vm, _ = solve_case(injected)
    handle = native._KelModule._parse_path(str(linked))
    report = handle._emit_path("pandapower-json", str(tmp_path / "case.json"))
    assert [d for d in report["diagnostics"] if "DC line(s) with an end whose converter holds no voltage" in d.message]
    net = pandapower.from_json(str(tmp_path / "case.json"))
    assert net.dcline.empty
    pandapower.runpp(net, calculate_voltage_angles=True, tolerance_mva=1e-10)
    assert list(numbers) == [1, 2, 3, 4]
    np.testing.assert_allclose(net.res_bus.vm_pu.to_numpy(), vm, rtol=0, atol=1e-8)
