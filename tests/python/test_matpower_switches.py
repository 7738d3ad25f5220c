"""PowerModels' `mpc.switch` table in MATPOWER cases, against pandapower's power flow of what we write."""

import json
import pathlib

import pandapower
import pytest

import kelvane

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
