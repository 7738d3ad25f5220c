"""Storage power keeps one sign across formats: IIDM batteries state their targets in the generator
sign (a battery with targetP 100 discharges, as pypowsybl runs it), pandapower's storage in the load
sign (p_mw 30 charges), PyPSA's storage units in the generator sign again. Each write is checked in
the peer that reads it."""

import pathlib

import pandapower as pdp
import pypsa
import pypowsybl as pp
import pypowsybl.loadflow as lf
import pytest

import kelvane._kelvane as native

K = native._KelModule
BATTERY = pathlib.Path(__file__).resolve().parents[1] / "data" / "public" / "xiidm" / "metrix" / "simpleNetwork_with_battery.xiidm"


def peer_battery():
    network = pp.network.load(str(BATTERY))
    battery = network.get_batteries().iloc[0]
    return network, battery


@pytest.mark.parametrize("kind", ["XIIDM", "JIIDM"])
def test_battery_read_in_load_sign_as_pypowsybl_runs_it(tmp_path, kind):
    network, battery = peer_battery()
    path = BATTERY
    if kind == "JIIDM":
        path = tmp_path / "battery.jiidm"
        network.save(str(path), kind)
    result = lf.run_ac(network, lf.Parameters(distributed_slack=False))
    assert result[0].status == lf.ComponentStatus.CONVERGED
    # pypowsybl: the battery injects (terminal p is in the load sign there).
    assert network.get_batteries().iloc[0]["p"] == pytest.approx(-battery["target_p"], abs=1e-6)
    storage = K._parse_path(str(path)).as_balanced_network().storage[0]
    assert storage["ps"] == pytest.approx(-battery["target_p"])
    assert storage["qs"] == pytest.approx(-battery["target_q"])
    assert battery["target_p"] == 100.0


@pytest.mark.parametrize("version", ["16", "100"])
def test_battery_through_pypowsybls_cgmes_export_injects(tmp_path, version):
    """pypowsybl exports a battery as a synchronous machine of load-sign p: read, it injects."""
    network, battery = peer_battery()
    (tmp_path / "set").mkdir()
    network.save(str(tmp_path / "set" / "case"), "CGMES", parameters={"iidm.export.cgmes.cim-version": version})
    net = K._parse_path(str(tmp_path / "set")).as_balanced_network()
    (unit,) = [g for g in net.generators if g["uid"] == battery.name]
    assert unit["pg"] == pytest.approx(battery["target_p"])


def test_battery_written_to_pandapower_discharges_in_runpp(tmp_path):
    _, battery = peer_battery()
    K._parse_path(str(BATTERY))._emit_path("pandapower-json", str(tmp_path / "b.json"))
    net = pdp.from_json(str(tmp_path / "b.json"))
    assert list(net.storage.p_mw) == [pytest.approx(-battery["target_p"])]
    assert list(net.storage.q_mvar) == [pytest.approx(-battery["target_q"])]
    pdp.runpp(net)
    # pandapower's storage draws p_mw from its bus: a discharge feeds the bus.
    assert net.res_storage.p_mw.iloc[0] == pytest.approx(-100.0)


def test_battery_written_to_pypsa_in_generator_sign(tmp_path):
    _, battery = peer_battery()
    K._parse_path(str(BATTERY))._emit_path("pypsa-csv", str(tmp_path / "folder"))
    units = pypsa.Network(str(tmp_path / "folder")).storage_units
    assert list(units.p_set) == [pytest.approx(battery["target_p"])]


@pytest.mark.parametrize("target, name", [("xiidm", "case.xiidm"), ("jiidm", "case.jiidm")])
def test_battery_round_trip_keeps_pypowsybl_targets(tmp_path, target, name):
    _, battery = peer_battery()
    K._parse_path(str(BATTERY))._emit_path(target, str(tmp_path / name))
    written = pp.network.load(str(tmp_path / name)).get_batteries().iloc[0]
    for column in ("target_p", "target_q", "min_p", "max_p", "min_q", "max_q"):
        assert written[column] == pytest.approx(battery[column]), column
    back = K._parse_path(str(tmp_path / name)).as_balanced_network().storage[0]
    assert back["ps"] == pytest.approx(-100.0)


def charging_storage_net():
    net = pdp.create_empty_network()
    grid = pdp.create_bus(net, 110)
    far = pdp.create_bus(net, 110)
    pdp.create_ext_grid(net, grid)
    pdp.create_line_from_parameters(net, grid, far, 10, 0.1, 0.4, 10, 1)
    # Charging 30 MW and drawing 5 Mvar; it may deliver up to 8 Mvar and draw up to 6.
    pdp.create_storage(net, far, 30, 100, q_mvar=5, max_p_mw=50, min_p_mw=-40, max_q_mvar=6, min_q_mvar=-8)
    return net


@pytest.mark.parametrize("target, name", [("xiidm", "case.xiidm"), ("jiidm", "case.jiidm")])
def test_pandapower_charging_storage_written_as_iidm_battery(tmp_path, target, name):
    net = charging_storage_net()
    pdp.to_json(net, str(tmp_path / "s.json"))
    K._parse_path(str(tmp_path / "s.json"))._emit_path(target, str(tmp_path / name))
    network = pp.network.load(str(tmp_path / name))
    battery = network.get_batteries().iloc[0]
    assert (battery["target_p"], battery["target_q"]) == (pytest.approx(-30.0), pytest.approx(-5.0))
    # What the battery may deliver is what the storage may draw, negated.
    assert (battery["min_q"], battery["max_q"]) == (pytest.approx(-6.0), pytest.approx(8.0))
    pdp.runpp(net)
    result = lf.run_ac(network, lf.Parameters(distributed_slack=False))
    assert result[0].status == lf.ComponentStatus.CONVERGED
    # Both peers draw the same power at the storage's bus.
    assert network.get_batteries().iloc[0]["p"] == pytest.approx(net.res_storage.p_mw.iloc[0], abs=1e-6)
    assert network.get_batteries().iloc[0]["q"] == pytest.approx(net.res_storage.q_mvar.iloc[0], abs=1e-6)
