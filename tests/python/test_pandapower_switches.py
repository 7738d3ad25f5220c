"""pandapower's switches and element tables as its own power flow applies them, checked against
pandapower 3.5.6: the islands pandapower's topology finds, the admittance matrix `runpp` builds
(its buses mapped by pandapower's own bus lookup, closed bus-bus switches fused), and the power flow
of our write; elements the value cannot hold carry an error finding; pandapower 1.x dictionaries
are refused by name."""

import json
import warnings

import numpy as np
import pandapower as pp
import pandapower.networks as pn
import pandapower.topology as topology
import pytest
from pandapower.pypower.makeYbus import makeYbus

import kelvane._kelvane as native

K = native._KelModule


def read(net):
    return K._parse_memory(pp.to_json(net).encode(), "net.json", "pandapower-json")


def peer_solved(net):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        pp.runpp(net, calculate_voltage_angles=True, max_iteration=30, tolerance_mva=1e-10)
    assert net.converged
    return net


def compare_admittance(net, handle):
    """Our matrix against the one `runpp` built, at the pandapower buses (the buses the read adds and
    pandapower's auxiliary buses are both outside the comparison, as their rows are alike)."""
    peer_solved(net)
    ppc = net._ppc
    theirs = makeYbus(ppc["baseMVA"], ppc["bus"], ppc["branch"])[0].toarray()
    balanced = handle.as_balanced_network()
    (gv, gr, gc, shape), (bv, br, bc, _) = balanced.ybus_parts()
    ours = np.zeros(shape, complex)
    np.add.at(ours, (gr, gc), gv)
    np.add.at(ours, (br, bc), 1j * np.array(bv))
    ids = balanced._matrix_index_map()["bus_ids"]
    known = set(net.bus.index)
    keep = [i for i, bus in enumerate(ids) if bus - 1 in known]
    order = net._pd2ppc_lookups["bus"][[ids[i] - 1 for i in keep]]
    assert len(set(order)) == len(order)  # one row per group of fused buses, on both sides
    difference = abs(ours[np.ix_(keep, keep)] - theirs[np.ix_(order, order)]).max()
    assert difference <= 1e-9, difference
    return balanced


def islands(net):
    return len(list(topology.connected_components(topology.create_nxgraph(net))))


NETWORKS = ["example_multivoltage", "mv_oberrhein", "create_cigre_network_mv"]


@pytest.mark.parametrize("name", NETWORKS)
def test_switched_networks_read_as_pandapower_solves_them(name, tmp_path):
    net = getattr(pn, name)()
    handle = read(net)
    balanced = compare_admittance(net, handle)
    assert balanced.n_islands == islands(net)
    assert not [d for d in handle.diagnostics if d.severity == "error"]
    # Open switches are kept as switches; closed bus-bus switches as closed ones.
    data = json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]
    bus_bus = net.switch[net.switch.et == "b"]
    open_at_elements = net.switch[(net.switch.et != "b") & ~net.switch.closed]
    assert sum(s["closed"] for s in data["switches"]) == int(bus_bus.closed.sum())
    assert sum(not s["closed"] for s in data["switches"]) == int((~bus_bus.closed).sum()) + len(open_at_elements)

    written = written_and_solved(net, handle, tmp_path)
    assert len(written.switch[written.switch.et == "b"]) == len(data["switches"])


def written_and_solved(net, handle, tmp_path):
    """Our write (from the value, as a module document read again) solved by pandapower: it solves as
    the source does within 1e-6 pu at every supplied bus."""
    expected = peer_solved(net).res_bus
    value = K._deserialize_memory(handle._serialize_memory()["artifacts"][0]["data"])
    text = value._emit_memory("pandapower-json")["artifacts"][0]["data"]
    path = tmp_path / "written.json"
    path.write_bytes(text if isinstance(text, bytes) else text.encode())
    written = peer_solved(pp.from_json(str(path)))
    got = written.res_bus.loc[list(net.bus.index)]
    source = (expected.vm_pu * np.exp(1j * np.radians(expected.va_degree))).to_numpy()
    back = got.vm_pu.to_numpy() * np.exp(1j * np.radians(got.va_degree.to_numpy()))
    live = np.isfinite(source)
    np.testing.assert_allclose(back[live], source[live], rtol=0, atol=1e-6)
    return written


def element_network():
    """A three-winding transformer off its neutral tap with magnetising, an impedance, a ward, an
    extended ward, a motor, a closed switch with an impedance and switches open at one end of a line
    and of the transformer's low-voltage side."""
    net = pp.create_empty_network(sn_mva=10)
    hv, mv, lv, far, side, aside = (pp.create_bus(net, kv) for kv in (110, 20, 10, 20, 20, 10))
    pp.create_ext_grid(net, hv)
    pp.create_transformer3w_from_parameters(
        net, hv, mv, lv, vn_hv_kv=112, vn_mv_kv=21, vn_lv_kv=10.5, sn_hv_mva=40, sn_mv_mva=25, sn_lv_mva=15,
        vk_hv_percent=10.5, vk_mv_percent=8.0, vk_lv_percent=6.5, vkr_hv_percent=0.3, vkr_mv_percent=0.25,
        vkr_lv_percent=0.2, pfe_kw=35, i0_percent=0.9, shift_mv_degree=30, shift_lv_degree=150, tap_side="mv",
        tap_neutral=0, tap_pos=2, tap_step_percent=1.5, tap_min=-5, tap_max=5, tap_changer_type="Ratio")
    line = pp.create_line_from_parameters(net, mv, far, 3.0, 0.12, 0.35, 250, 0.4)
    pp.create_line_from_parameters(net, mv, side, 2.0, 0.12, 0.35, 250, 0.4)
    pp.create_impedance(net, far, side, rft_pu=0.02, xft_pu=0.05, sn_mva=5)
    pp.create_switch(net, side, far, et="b", closed=True, z_ohm=0.7)
    pp.create_switch(net, far, line, et="l", closed=False)
    pp.create_switch(net, lv, aside, et="b", closed=False)
    pp.create_ward(net, far, ps_mw=1.0, qs_mvar=0.3, pz_mw=0.2, qz_mvar=-0.1)
    pp.create_xward(net, side, ps_mw=0.5, qs_mvar=0.1, pz_mw=0.1, qz_mvar=0.05, r_ohm=0.5, x_ohm=3.0, vm_pu=1.01)
    pp.create_motor(net, lv, pn_mech_mw=2.0, cos_phi=0.85, efficiency_percent=95, loading_percent=80)
    pp.create_load(net, mv, p_mw=4.0, q_mvar=1.0)
    return net


def out_of_service(*rows):
    def change(net):
        for table, row in rows:
            net[table].loc[row, "in_service"] = False
    return change


def closed_to_a_bus_out_of_service(net):
    aside = net.switch.element[(net.switch.et == "b") & ~net.switch.closed].iloc[0]
    net.switch.closed = True
    net.bus.loc[aside, "in_service"] = False
    pp.create_load(net, aside, p_mw=3.0)


def line_open_at_both_ends(net):
    line = net.line.index[1]
    for bus in net.line.loc[line, ["from_bus", "to_bus"]]:
        pp.create_switch(net, bus, line, et="l", closed=False)


ALL_IN_SERVICE = out_of_service()


@pytest.mark.parametrize("change", [ALL_IN_SERVICE, out_of_service(("xward", 0), ("trafo3w", 0)),
                                    out_of_service(("line", 0)), closed_to_a_bus_out_of_service,
                                    line_open_at_both_ends],
                         ids=["in_service", "xward_and_trafo3w_out", "switched_line_out", "closed_to_idle_bus",
                              "line_open_at_both_ends"])
def test_element_tables_read_as_pandapower_builds_them(change, tmp_path):
    net = element_network()
    change(net)
    handle = read(net)
    balanced = compare_admittance(net, handle)
    # What is out of service adds no bus of its own: the islands are pandapower's, and a bus out of
    # service (which pandapower's topology leaves out) stands alone.
    assert balanced.n_islands == islands(net) + int((~net.bus.in_service).sum())
    assert not [d for d in handle.diagnostics if d.severity == "error"]
    written_and_solved(net, handle, tmp_path)
    if change is not ALL_IN_SERVICE:
        return
    # The loads pandapower adds at each bus: loads, the wards' constant power, the motor.
    data = json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]
    motor = net.motor.iloc[0]
    p_motor = motor.pn_mech_mw / motor.efficiency_percent * 100 * motor.loading_percent / 100
    assert sorted(load["p"] for load in data["loads"]) == pytest.approx(sorted([4.0, 1.0, 0.5, p_motor]), rel=1e-12)


def switch_off_its_line(net, bus):
    """An open switch at line 0 whose bus is not one of the line's (pandapower's own call refuses it)."""
    switch = pp.create_switch(net, bus, 0, et="l", closed=False)
    net.switch.loc[switch, "bus"] = pp.create_bus(net, 20.0)


@pytest.mark.parametrize("table, build, left_out", [
    ("impedance", lambda net, a, b: pp.create_impedance(net, a, b, rft_pu=0.02, xft_pu=0.05, rtf_pu=0.03,
                                                        xtf_pu=0.05, sn_mva=5),
     "`impedance`: 1 row(s) in service left out of the value (index 0): an impedance that differs by direction "
     "(rtf/xtf other than rft/xft) has no branch record"),
    ("svc", lambda net, a, b: pp.create_svc(net, b, x_l_ohm=1, x_cvar_ohm=-10, set_vm_pu=1.0,
                                            thyristor_firing_angle_degree=90),
     "`svc` table left out of the value (1 rows in service): not mapped"),
    ("switch", lambda net, a, b: switch_off_its_line(net, b),
     "`switch`: 1 switch(es) left out of the value (index 0): their `et` is not \"b\", \"l\", \"t\" or \"t3\", "
     "or their element has no end at their bus"),
])
def test_elements_the_value_cannot_hold_are_errors(table, build, left_out):
    net = pp.create_empty_network()
    a, b = pp.create_bus(net, 20.0), pp.create_bus(net, 20.0)
    pp.create_ext_grid(net, a)
    pp.create_line_from_parameters(net, a, b, 1.0, 0.1, 0.3, 10, 0.4)
    build(net, a, b)
    handle = read(net)
    errors = [(d.code, d.message) for d in handle.diagnostics if d.severity == "error"]
    assert errors == [("READ.PANDAPOWER.ELEMENT_DROPPED", left_out)]
    if "in_service" in net[table]:
        net[table].in_service = False
        assert not [d for d in read(net).diagnostics if d.severity == "error"]


@pytest.mark.parametrize("version", ["1.2", "1.3", "1.6", "1.6.0", 1.2, 1.3, 1.6])
@pytest.mark.parametrize("declared", [None, "pandapower-json"])
def test_pandapower_1_dictionaries_are_refused_by_name(version, declared):
    # pandapower 1.x saved the network's own dictionary: tables of columns beside its version (a
    # text, or a number in the earlier releases).
    document = {"bus": {"name": {"0": "a"}, "vn_kv": {"0": 20.0}, "in_service": {"0": True}},
                "line": {"from_bus": {}, "to_bus": {}}, "gen": {"bus": {}}, "sn_kva": 1000.0,
                "version": version, "std_types": {"line": {}}}
    with pytest.raises(native.KelvaneError) as refused:
        K._parse_memory(json.dumps(document).encode(), "old.json", declared)
    message = str(refused.value)
    assert f"saved by pandapower {version}, in the pandapower 1.x format" in message
    assert "load it with pandapower 2.0 or later" in message


@pytest.mark.parametrize("side", ["hv", "mv", "lv"])
@pytest.mark.parametrize("at_star_point", [False, True])
@pytest.mark.parametrize("changer, degree", [("Ratio", 0.0), ("Symmetrical", 30.0)])
def test_three_winding_taps_read_as_pandapower_builds_them(side, at_star_point, changer, degree):
    net = element_network()
    net.trafo3w.loc[0, ["tap_side", "tap_at_star_point", "tap_pos", "tap_step_degree", "tap_changer_type"]] = [
        side, at_star_point, -3, degree, changer]
    compare_admittance(net, read(net))
