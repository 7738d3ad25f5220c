"""pandapower networks whose writes the peers load and solve as pandapower solves the source: buses out
of service, generators that draw power, checked with pypowsybl 1.16.1's load flow of our PSS/E 35,
XIIDM, JIIDM and CGMES writes and PyPSA 1.2.4's power flow of our PyPSA folder against pandapower 3.5.6's
`runpp`."""

import copy
import json
import re
import warnings

import numpy as np
import pandapower as pdp
import pandapower.networks as pn
import pypowsybl as pp
import pypsa
import pypsa.network.power_flow
import pytest

import kelvane._kelvane as native
from peer_matrices import our_ybus

K = native._KelModule
# A CGMES set is a folder of profiles.
EXTENSIONS = {"psse35": ".raw", "xiidm": ".xiidm", "jiidm": ".jiidm", "cgmes": ""}


def read(net):
    return K._parse_memory(pdp.to_json(net).encode(), "net.json", "pandapower-json")


def data_of(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def solved_by_pandapower(net):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        pdp.runpp(net, calculate_voltage_angles=True, tolerance_mva=1e-10)
    return net


def solved_by_pypowsybl(handle, target, tmp_path):
    out = tmp_path / f"written{EXTENSIONS[target]}"
    handle._emit_path(target, str(out))
    peer = pp.network.load(str(out))
    # Solved tightly, every component, so that the two solutions differ by what the networks differ by.
    parameters = pp.loadflow.Parameters(distributed_slack=False, component_mode=pp.loadflow.ComponentMode.ALL_CONNECTED,
                                        provider_parameters={"newtonRaphsonConvEpsPerEq": "1e-12",
                                                             "slackBusPMaxMismatch": "1e-6"})
    statuses = {r.status for r in pp.loadflow.run_ac(peer, parameters)}
    assert pp.loadflow.ComponentStatus.CONVERGED in statuses
    assert pp.loadflow.ComponentStatus.FAILED not in statuses
    return peer


def served_loads(peer):
    """(total active power, sorted voltages in pu) of the loads at buses the load flow energised."""
    buses = peer.get_buses()
    nominal = peer.get_voltage_levels()["nominal_v"]
    loads = peer.get_loads()
    live = loads[loads.bus_id.map(lambda bus: bool(bus) and not np.isnan(buses.v_mag.get(bus, np.nan)))]
    v = [buses.v_mag[bus] / nominal[buses.voltage_level_id[bus]] for bus in live.bus_id]
    return live.p0.sum(), np.sort(v)


def served_by_pandapower(net):
    live = net.load[net.load.in_service & net.res_bus.vm_pu[net.load.bus].notna().to_numpy()]
    return live.p_mw.sum(), np.sort(net.res_bus.vm_pu[live.bus].to_numpy())


def cigre_mv_without(bus):
    net = pn.create_cigre_network_mv()
    net.bus.loc[bus, "in_service"] = False
    return net


def three_winding_without(bus):
    """A three-winding transformer feeding a line at its medium-voltage side and a load at its
    low-voltage side, with bus 0 (its high-voltage side, the grid), 1 (medium) or 3 (the line's far
    end) out of service."""
    net = pdp.create_empty_network()
    hv, mv, lv, far = (pdp.create_bus(net, kv) for kv in (110, 20, 10, 20))
    pdp.create_ext_grid(net, hv, vm_pu=1.02)
    # Without magnetising: a PSS/E record holds it at one side only (the writer says so), which is
    # not what this compares.
    pdp.create_transformer3w(net, hv, mv, lv, "63/25/38 MVA 110/20/10 kV", tap_pos=2)
    net.trafo3w[["pfe_kw", "i0_percent"]] = 0.0
    pdp.create_line(net, mv, far, 3.0, "NA2XS2Y 1x240 RM/25 12/20 kV")
    pdp.create_load(net, mv, 4, 1)
    pdp.create_load(net, far, 6, 2)
    pdp.create_load(net, lv, 5, 1)
    net.bus.loc[bus, "in_service"] = False
    return net


def sources_without(bus):
    """A feeder whose middle bus, out of service, holds a generator, a static generator, an external
    grid, a storage unit, a shunt and a load; a second bus behind it holds a load only."""
    net = pdp.create_empty_network()
    a, b, c, d = (pdp.create_bus(net, 20.0) for _ in range(4))
    pdp.create_ext_grid(net, a, vm_pu=1.01)
    for start, end in ((a, b), (b, c), (c, d)):
        pdp.create_line_from_parameters(net, start, end, 2.0, 0.1, 0.3, 10, 0.4)
    pdp.create_gen(net, c, 2.0, vm_pu=1.0)
    pdp.create_sgen(net, c, 1.0, 0.2)
    pdp.create_ext_grid(net, c, vm_pu=1.0)
    pdp.create_storage(net, c, 0.3, 1.0)
    pdp.create_shunt(net, c, 0.5)
    for at, p, q in ((b, 1.0, 0.5), (c, 3.0, 1.0), (d, 2.0, 0.5)):
        pdp.create_load(net, at, p, q)
    net.bus.loc[bus, "in_service"] = False
    return net


OUT_OF_SERVICE = [(cigre_mv_without, 2), (cigre_mv_without, 1), (three_winding_without, 1), (three_winding_without, 3),
                  (sources_without, 2)]


@pytest.mark.parametrize("target", ["psse35", "xiidm", "jiidm", "cgmes"])
@pytest.mark.parametrize("build, bus", OUT_OF_SERVICE)
def test_a_bus_out_of_service_serves_the_load_pandapower_serves(build, bus, target, tmp_path):
    """Before, the branches at a bus out of service stayed in service: the peer energised every bus
    (the CIGRE MV grid without bus 2: 44.7 MW served for pandapower's 40.4); and the IIDM and CGMES
    writes left the sources at such a bus connected, which energised it (4 MW served for pandapower's 1)."""
    net = solved_by_pandapower(build(bus))
    handle = read(net)
    notes = [d.message for d in handle.diagnostics if d.message.startswith("`bus`: buses out of service")]
    assert len(notes) == 1
    served, voltages = served_loads(solved_by_pypowsybl(handle, target, tmp_path))
    expected_served, expected_voltages = served_by_pandapower(net)
    assert served == pytest.approx(expected_served, abs=1e-9)
    np.testing.assert_allclose(voltages, expected_voltages, atol=1e-6)


def served_by_pypsa(handle, tmp_path):
    """(total active power, sorted voltages in pu) of the loads PyPSA serves: those active in a
    sub-network its power flow solves. Each sub-network is solved on its own, since `pf()` stops at
    the first one without a generator (see below); those hold no source, and serve nothing."""
    folder = tmp_path / "written"
    handle._emit_path("pypsa-csv", str(folder))
    peer = pypsa.Network(str(folder))
    peer.determine_network_topology()
    voltages = {}
    for sub_network in peer.sub_networks.obj:
        buses = sub_network.components.buses.static.index
        if sub_network.components.generators.static.empty:
            continue
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            if len(buses) > 1:
                assert sub_network.pf(x_tol=1e-12)[2].all().all()
            else:
                pypsa.network.power_flow.sub_network_pf_singlebus(sub_network)
        # Each solve starts from fresh outputs: its voltages are taken before the next one.
        voltages.update(peer.buses_t.v_mag_pu.iloc[0][buses].to_dict())
    live = peer.loads[peer.loads.active & peer.loads.bus.isin(list(voltages))]
    return live.p_set.sum(), np.sort([voltages[bus] for bus in live.bus])


@pytest.mark.parametrize("build, bus", OUT_OF_SERVICE)
def test_a_bus_out_of_service_serves_in_pypsa_the_load_pandapower_serves(build, bus, tmp_path):
    net = solved_by_pandapower(build(bus))
    served, voltages = served_by_pypsa(read(net), tmp_path)
    expected_served, expected_voltages = served_by_pandapower(net)
    assert served == pytest.approx(expected_served, abs=1e-9)
    np.testing.assert_allclose(voltages, expected_voltages, atol=1e-6)


@pytest.mark.xfail(raises=KeyError, strict=True,
                   reason="PyPSA 1.2.4's pf() raises KeyError (its slack generator None) for a sub-network without a "
                          "generator, in a network built with its own API too")
def test_pypsa_solves_a_folder_with_an_unsupplied_island_whole(tmp_path):
    folder = tmp_path / "written"
    read(cigre_mv_without(2))._emit_path("pypsa-csv", str(folder))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        pypsa.Network(str(folder)).pf()


def test_branches_at_a_bus_out_of_service():
    """A line with one end there keeps its other end (its charging counts there, as pandapower's
    auxiliary bus leaves it), a line with both ends there and a transformer there leave service; a
    three-winding transformer open at every winding leaves its star bus isolated, not an island."""
    net = pdp.create_empty_network()
    a, b, c, d, e = (pdp.create_bus(net, kv) for kv in (110, 110, 110, 20, 10))
    pdp.create_ext_grid(net, a)
    pdp.create_line_from_parameters(net, a, b, 10, 0.1, 0.4, 10, 1)
    pdp.create_line_from_parameters(net, b, c, 10, 0.1, 0.4, 10, 1)
    pdp.create_transformer(net, b, d, "25 MVA 110/20 kV")
    pdp.create_transformer3w(net, a, d, e, "63/25/38 MVA 110/20/10 kV")
    for bus in (a, d, e):
        pdp.create_switch(net, bus, 0, "t3", closed=False)
    pdp.create_load(net, e, 1)
    net.bus.loc[[b, c], "in_service"] = False
    handle = read(net)
    data = data_of(handle)
    star, aside = data["buses"][5]["id"], data["buses"][6]["id"]
    assert [(x["from"], x["to"], x["in_service"]) for x in data["branches"]] == [
        (1, aside, True), (2, 3, False), (2, 4, False), (1, star, False), (star, 4, False), (star, 5, False)]
    kinds = {bus["id"]: bus["kind"] for bus in data["buses"]}
    assert [kinds[i] for i in (2, 3, star, aside)] == ["ISOLATED", "ISOLATED", "ISOLATED", "PQ"]
    assert [(s["from"], s["to"], s["closed"]) for s in data["switches"]] == [(2, aside, False)]
    notes = [d.message for d in handle.diagnostics if d.message.startswith(("`bus`: buses", "`trafo3w`: 1 three-winding transformer(s) with"))]
    assert notes == [
        "`trafo3w`: 1 three-winding transformer(s) with no leg in service: their star bus read isolated, as "
        "pandapower's power flow leaves it out",
        "`bus`: buses out of service read as pandapower's power flow builds the elements at them: 2 branch(es) at "
        "them read out of service, 1 line end(s) read open (on a bus of its own, joined to the bus by an open "
        "switch)"]


def test_a_slack_generator_that_draws_power_writes_a_case_the_peer_loads(public_data, tmp_path):
    """grid2op's IEEE 14 grid holds its slack as a generator of -219 MW with no `max_p_mw` or `min_p_mw`:
    it has no power limits, as pandapower's OPF reads it, and its PSS/E write (the limits as PSS/E's
    largest values) loads and solves in the peer as pandapower solves the source."""
    path = public_data / "pandapower" / "grid2op" / "l2rpn_case14_sandbox.json"
    handle = K._parse_path(str(path))
    assert not [d for d in handle.diagnostics if d.code == "READ.PANDAPOWER.VALUE_DEFAULTED"]
    slack = data_of(handle)["generators"][5]
    assert (slack["pg"], slack["pmin"], slack["pmax"]) == (-219.0, "-Infinity", "Infinity")
    peer = solved_by_pypowsybl(handle, "psse35", tmp_path)
    net = solved_by_pandapower(pdp.from_json(str(path)))
    buses = peer.get_buses()
    nominal = peer.get_voltage_levels()["nominal_v"][buses.voltage_level_id].to_numpy()
    np.testing.assert_allclose(np.sort(buses.v_mag.to_numpy() / nominal), np.sort(net.res_bus.vm_pu.to_numpy()),
                               atol=1e-6)
    generators = peer.get_generators()
    assert (generators.min_p <= generators.target_p).all() and (generators.target_p <= generators.max_p).all()


def optimal_cost(net):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        pdp.runopp(net)
    assert net.OPF_converged
    return net.res_cost


def test_an_opf_of_the_write_costs_what_the_opf_of_the_source_costs(public_data, tmp_path):
    """With the slack generator's limits open, pandapower's OPF dispatches it (211 MW) in the source
    and in the write alike; held at [-219, 0] it cost 6,049.2 instead of 0.0003. The slack and the
    generator at bus 7 state no cost, so the optimum splits the load between them freely: the costs
    agree to the solver's tolerance, the dispatch of the two need not."""
    path = public_data / "pandapower" / "grid2op" / "l2rpn_case14_sandbox.json"
    handle = K._parse_path(str(path))
    canonical = K._deserialize_memory(handle._serialize_memory()["artifacts"][0]["data"])
    assert canonical._emit_path("pandapower-json", str(tmp_path / "written.json"))["fidelity"] == "canonical"
    source, written = pdp.from_json(str(path)), pdp.from_json(str(tmp_path / "written.json"))
    expected = optimal_cost(source)
    assert expected < 1.0
    assert optimal_cost(written) == pytest.approx(expected, abs=1e-3)
    # The slack is written as the external grid; it carries most of the load, as in the source.
    assert written.res_ext_grid.p_mw.sum() > 200.0 and source.res_gen.p_mw.iloc[5] > 200.0


@pytest.mark.parametrize("p, stated, limits", [
    (-50.0, {}, (-np.inf, np.inf)),
    (-50.0, {"max_p_mw": 10.0}, (-np.inf, 10.0)),
    (-50.0, {"min_p_mw": -80.0}, (-80.0, np.inf)),
    (-50.0, {"min_p_mw": -80.0, "max_p_mw": 10.0}, (-80.0, 10.0)),
    (30.0, {}, (-np.inf, np.inf)),
])
@pytest.mark.parametrize("table", ["gen", "sgen"])
def test_limits_not_stated_are_no_limits(table, p, stated, limits):
    """Of a controllable generator: pandapower's OPF dispatches a gen (controllable unless it says
    otherwise) and a controllable sgen within the limits it states."""
    net = pdp.create_empty_network()
    a, b = pdp.create_bus(net, 20.0), pdp.create_bus(net, 20.0)
    pdp.create_ext_grid(net, a)
    pdp.create_line_from_parameters(net, a, b, 1.0, 0.1, 0.3, 10, 0.4)
    if table == "gen":
        pdp.create_gen(net, b, p, **stated)
    else:
        pdp.create_sgen(net, b, p, controllable=True, **stated)
    handle = read(net)
    generator = data_of(handle)["generators"][0 if table == "gen" else 1]
    assert (float(generator["pmin"]), float(generator["pmax"])) == limits
    assert not [d for d in handle.diagnostics if d.code == "READ.PANDAPOWER.VALUE_DEFAULTED"]


@pytest.mark.parametrize("end", ["from", "to"])
def test_magnetising_at_one_end_of_a_transformer_is_written_so_runpp_solves_it(public_data, end, tmp_path):
    """The PSS/E MicroGrid's transformers hold their magnetising admittance at the winding 1 end (and,
    moved, at the other end): pandapower's T model cannot carry it (a winding share of 0 or 1 divides
    by zero in its conversion to a pi), so it is written as a bus shunt there. `runpp` with its
    default options solves the write, and its Ybus is the network's."""
    handle = K._parse_path(str(public_data / "psse" / "micro_grid_assmb_v33.raw"))
    document = json.loads(handle._serialize_memory()["artifacts"][0]["data"])
    data = document["value"]["data"]
    data["transformers_3w"] = []  # the two-winding transformers only
    if end == "to":
        for branch in data["branches"]:
            ends = branch.get("charging")
            if ends and ends["g_to"] == 0 and ends["b_to"] == 0:
                # At the other terminal, outside the tap: the same admittance to the bus.
                tap = branch["tap"] or 1.0
                ends.update(g_to=ends["g_fr"] / tap ** 2, b_to=ends["b_fr"] / tap ** 2, g_fr=0.0, b_fr=0.0)
    module = K._deserialize_memory(json.dumps(document).encode())
    report = module._emit_path("pandapower-json", str(tmp_path / "written.json"))
    assert [d.message for d in report["diagnostics"] if "one terminal" in d.message] == [
        "4 transformer magnetising branch(es) at one terminal written into `shunt` at that bus: pandapower's T model "
        "needs a share of the leakage impedance on each side of the magnetising branch (Y_bus exact)"]
    net = pdp.from_json(str(tmp_path / "written.json"))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        pdp.runpp(net)
    assert net.converged
    ids, expected = our_ybus(module)
    ybus = net._ppc["internal"]["Ybus"].toarray()
    lookup = net._pd2ppc_lookups["bus"]
    # pandapower leaves the bus out of service out of its matrix; its row in ours is empty.
    live = [k for k, bus in enumerate(ids) if lookup[bus - 1] < len(ybus)]
    assert len(live) == len(ids) - 1
    dropped = [k for k in range(len(ids)) if k not in live]
    assert not expected[dropped].any()
    positions = [lookup[ids[k] - 1] for k in live]
    kv = net.bus.vn_kv.loc[[ids[k] - 1 for k in live]].to_numpy()
    actual = ybus[np.ix_(positions, positions)] * net.sn_mva / np.outer(kv, kv)
    np.testing.assert_allclose(actual, expected[np.ix_(live, live)], rtol=0, atol=1e-6 * np.abs(expected).max())


def options_net(case):
    net = pdp.create_empty_network()
    a, b, c, d = (pdp.create_bus(net, kv) for kv in (110.0, 20.0, 20.0, 10.0))
    pdp.create_ext_grid(net, a, vm_pu=1.02)
    if case == "voltage_depend_loads":
        pdp.create_line_from_parameters(net, a, b, 5.0, 0.2, 0.4, 10.0, 1.0)
        pdp.create_load(net, b, p_mw=5.0, q_mvar=1.0, const_z_p_percent=100.0)
        return net, {"voltage_depend_loads": False}
    if case == "trafo_model":
        pdp.create_transformer(net, a, b, "25 MVA 110/20 kV")
        pdp.create_line_from_parameters(net, b, c, 3.0, 0.2, 0.4, 10.0, 1.0)
        pdp.create_load(net, c, p_mw=12.0, q_mvar=4.0)
        return net, {"trafo_model": "pi"}
    pdp.create_transformer3w(net, a, b, d, "63/25/38 MVA 110/20/10 kV")
    pdp.create_load(net, b, p_mw=15.0, q_mvar=5.0)
    pdp.create_load(net, d, p_mw=8.0, q_mvar=2.0)
    return net, {"trafo3w_losses": case.split(":")[1]}


@pytest.mark.parametrize("case", ["voltage_depend_loads", "trafo_model", "trafo3w_losses:star", "trafo3w_losses:lv"])
def test_stored_power_flow_options_that_change_the_network_are_applied(case, tmp_path):
    """pandapower's `runpp` applies the `user_pf_options` stored with a network. The canonical write,
    solved with pandapower's default options, solves as the source with its own."""
    net, options = options_net(case)
    pdp.set_user_pf_options(net, max_iteration=30, tolerance_mva=1e-10, **options)
    handle = read(net)
    assert [d.message for d in handle.diagnostics if "user_pf_options" in d.message] == [
        "`user_pf_options`: 2 stored power flow option(s) that pandapower's runpp applies are not held: "
        "`max_iteration`, `tolerance_mva` (the options that change the network, `voltage_depend_loads`, "
        "`trafo_model` and `trafo3w_losses`, are applied)"]
    canonical = K._deserialize_memory(handle._serialize_memory()["artifacts"][0]["data"])
    canonical._emit_path("pandapower-json", str(tmp_path / "written.json"))
    written = pdp.from_json(str(tmp_path / "written.json"))
    assert not written.user_pf_options
    source = solved_by_pandapower(copy.deepcopy(net))
    solved_by_pandapower(written)
    buses = net.bus.index
    np.testing.assert_allclose(written.res_bus.vm_pu.loc[buses], source.res_bus.vm_pu.loc[buses], atol=1e-9)
    np.testing.assert_allclose(written.res_bus.va_degree.loc[buses], source.res_bus.va_degree.loc[buses], atol=1e-7)
    np.testing.assert_allclose(written.res_load.p_mw, source.res_load.p_mw, atol=1e-8)
    # The options change what `runpp` solves: with pandapower's defaults the source solves otherwise.
    pdp.set_user_pf_options(net, overwrite=True)
    default = solved_by_pandapower(net)
    assert np.nanmax(np.abs(default.res_bus.vm_pu.loc[buses] - source.res_bus.vm_pu.loc[buses])) > 1e-7


def test_a_generator_without_limits_is_written_to_pypsa_without_limits(public_data, tmp_path):
    """The slack of grid2op's IEEE 14 grid has no power limits: PyPSA's folder states infinite per-unit
    limits, which PyPSA reads, and its `optimize()` (with p_set cleared, as the write's finding says)
    costs what pandapower's DC OPF of the source costs."""
    path = public_data / "pandapower" / "grid2op" / "l2rpn_case14_sandbox.json"
    K._parse_path(str(path))._emit_path("pypsa-csv", str(tmp_path / "f"))
    peer = pypsa.Network(str(tmp_path / "f"))
    slack = peer.generators[peer.generators.control == "Slack"]
    assert (slack.p_min_pu.tolist(), slack.p_max_pu.tolist()) == ([-np.inf], [np.inf])
    back = K._parse_path(str(tmp_path / "f"))
    assert [(g["pmin"], g["pmax"]) for g in data_of(back)["generators"]][5] == ("-Infinity", "Infinity")
    peer.generators["p_set"] = np.nan
    assert peer.optimize(solver_name="highs") == ("ok", "optimal")
    source = pdp.from_json(str(path))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        pdp.rundcopp(source)
    assert peer.objective == pytest.approx(source.res_cost, abs=1e-6)
    assert peer.generators_t.p[slack.index[0]].iloc[0] > 100.0


def regulation_net(case):
    """An infeed at a bus whose only gen is out of service (a PQ bus, as `runpp` builds it), or beside
    a gen that regulates the bus."""
    net = pdp.create_empty_network()
    a, b = pdp.create_bus(net, 110.0), pdp.create_bus(net, 110.0)
    pdp.create_ext_grid(net, a)
    pdp.create_line_from_parameters(net, a, b, 50.0, 0.1, 0.4, 10.0, 1.0)
    pdp.create_load(net, b, p_mw=80.0, q_mvar=30.0)
    pdp.create_gen(net, b, p_mw=0.0, vm_pu=1.05, in_service=case == "regulated")
    pdp.create_sgen(net, b, p_mw=20.0, q_mvar=4.0)
    return net


@pytest.mark.parametrize("case", ["gen out of service", "regulated"])
def test_pypsa_solves_an_infeed_as_runpp_does(case, tmp_path):
    """With its only gen out of service the bus is PQ (runpp: 0.91567 pu; PyPSA held it at 1.0 from
    our write); an sgen beside a gen that regulates the bus keeps its reactive power."""
    net = regulation_net(case)
    source = solved_by_pandapower(copy.deepcopy(net))
    report = read(net)._emit_path("pypsa-csv", str(tmp_path / "folder"))
    assert not [d.message for d in report["diagnostics"] if "voltage regulation off" in d.message]
    peer = pypsa.Network(str(tmp_path / "folder"))
    peer.pf()
    np.testing.assert_allclose(peer.buses_t.v_mag_pu.iloc[0].to_numpy(), source.res_bus.vm_pu.to_numpy(), atol=1e-6)
    np.testing.assert_allclose(np.degrees(peer.buses_t.v_ang.iloc[0].to_numpy()), source.res_bus.va_degree.to_numpy(),
                               atol=1e-5)
    infeed = peer.generators.index[(peer.generators.bus == peer.buses.index[1]) & (peer.generators.p_set == 20.0)]
    assert peer.generators_t.q[infeed].iloc[0].tolist() == pytest.approx([4.0])


def pypowsybl_voltages(path):
    peer = pp.network.load(str(path))
    parameters = pp.loadflow.Parameters(distributed_slack=False, provider_parameters={
        "newtonRaphsonConvEpsPerEq": "1e-12"})
    assert pp.loadflow.run_ac(peer, parameters)[0].status == pp.loadflow.ComponentStatus.CONVERGED
    buses = peer.get_buses()
    nominal = peer.get_voltage_levels()["nominal_v"][buses.voltage_level_id].to_numpy()
    return np.sort(buses.v_mag.to_numpy() / nominal), np.sort(buses.v_angle.to_numpy())


def runpp_voltages(handle, tmp_path):
    handle._emit_path("pandapower-json", str(tmp_path / "written.json"))
    net = pdp.from_json(str(tmp_path / "written.json"))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        pdp.runpp(net, calculate_voltage_angles=True, tolerance_mva=1e-10)
    return np.sort(net.res_bus.vm_pu.to_numpy()), np.sort(net.res_bus.va_degree.to_numpy())


def test_lines_without_impedance_are_switches_runpp_solves(public_data, tmp_path):
    """PowSyBl OpenLoadFlow's loop of zero-impedance lines: written as 0-ohm lines, `runpp` raised
    FloatingPointError; as closed bus-bus switches it solves as pypowsybl's load flow of the source."""
    path = public_data / "xiidm" / "openlf" / "init_v_zero_imp_loop.xiidm"
    handle = K._parse_path(str(path))
    vm, va = runpp_voltages(handle, tmp_path)
    expected_vm, expected_va = pypowsybl_voltages(path)
    np.testing.assert_allclose(vm, expected_vm, atol=1e-6)
    np.testing.assert_allclose(va, expected_va, atol=1e-4)
    written = pdp.from_json(str(tmp_path / "written.json"))
    assert written.switch.closed.sum() == 2 and (written.line.x_ohm_per_km > 0).all()


# A twin of the WECC 240-bus case's loads whose constant-power and constant-admittance reactive
# parts have opposite signs (QL 100, YQ 583.546 capacitive: -483.5 Mvar at 1 pu), beside one whose
# parts share a sign.
ZIP_TWIN = """0, 100.00, 33, 0, 1, 60.00     / ZIP loads of opposite signs
twin of the WECC 240-bus loads 1002 and 1003 (its constant current 212.664 MW)

1,'SLACK', 500.0,3,1,1,1,1.03,0.0,1.1,0.9,1.1,0.9
2,'CAPACITIVE', 500.0,1,1,1,1,1.0,0.0,1.1,0.9,1.1,0.9
3,'INDUCTIVE', 500.0,1,1,1,1,1.0,0.0,1.1,0.9,1.1,0.9
0 / END OF BUS DATA, BEGIN LOAD DATA
2,'1',1,1,1,500.0,100.0,223.71,0.0,0.0,583.546,1,1,0
3,'1',1,1,1,500.0,100.0,212.664,0.0,0.0,-387.354,1,1,0
0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA
0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA
1,'1',1000.0,0.0,9999.0,-9999.0,1.03,0,5000.0,0.0,1.0,0.0,0.0,1.0,1,100.0,9999.0,-9999.0,1,1.0
0 / END OF GENERATOR DATA, BEGIN BRANCH DATA
1,2,'1',0.001,0.01,0.1,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1,1,0.0,1,1.0
1,3,'1',0.001,0.01,0.1,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1,1,0.0,1,1.0
0 / END OF BRANCH DATA, BEGIN TRANSFORMER DATA
""" + "".join(f"0 / END OF {a} DATA, BEGIN {b} DATA\n" for a, b in [
    ("TRANSFORMER", "AREA"), ("AREA", "TWO-TERMINAL DC"), ("TWO-TERMINAL DC", "VSC DC LINE"),
    ("VSC DC LINE", "IMPEDANCE CORRECTION"), ("IMPEDANCE CORRECTION", "MULTI-TERMINAL DC"),
    ("MULTI-TERMINAL DC", "MULTI-SECTION LINE"), ("MULTI-SECTION LINE", "ZONE"), ("ZONE", "INTER-AREA TRANSFER"),
    ("INTER-AREA TRANSFER", "OWNER"), ("OWNER", "FACTS DEVICE"), ("FACTS DEVICE", "SWITCHED SHUNT"),
    ("SWITCHED SHUNT", "GNE DEVICE"), ("GNE DEVICE", "INDUCTION MACHINE")]) + "0 / END OF INDUCTION MACHINE DATA\nQ\n"


def zip_twin_solution():
    """The twin's bus voltages (pu, degrees) by a Newton solve of its tables: each load draws
    PL + IP·V + YP·V² and QL + IQ·V - YQ·V² (YQ negative for an inductive part)."""
    z = 0.001 + 0.01j
    y = np.zeros((3, 3), complex)
    for k in (1, 2):
        y[0, 0] += 1 / z + 0.05j
        y[k, k] += 1 / z + 0.05j
        y[0, k] = y[k, 0] = -1 / z
    loads = {1: (500.0, 100.0, 223.71, 0.0, 0.0, 583.546), 2: (500.0, 100.0, 212.664, 0.0, 0.0, -387.354)}

    def mismatch(x):
        v = np.concatenate([[1.03], x[2:]]) * np.exp(1j * np.concatenate([[0.0], x[:2]]))
        s = v * np.conj(y @ v)
        out = []
        for k, (pl, ql, ip, iq, yp, yq) in loads.items():
            vm = abs(v[k])
            drawn = complex(pl + ip * vm + yp * vm ** 2, ql + iq * vm - yq * vm ** 2) / 100.0
            out += [(s[k] + drawn).real, (s[k] + drawn).imag]
        return [out[0], out[2], out[1], out[3]]

    x = np.array([0.0, 0.0, 1.0, 1.0])
    for _ in range(30):
        f = np.array(mismatch(x))
        jacobian = np.array([(np.array(mismatch(x + 1e-7 * e)) - f) / 1e-7 for e in np.eye(4)]).T
        x = x - np.linalg.solve(jacobian, f)
    assert np.abs(mismatch(x)).max() < 1e-10
    return np.array([1.03, *x[2:]]), np.degrees([0.0, *x[:2]])


def test_a_load_whose_parts_have_opposite_signs_is_written_so_runpp_solves_it(tmp_path):
    """Its single pandapower row needs `const_z_q_percent` 120.7, which `runpp` refuses: the
    constant-impedance part is written as a shunt, and the write solves to the voltages the loads'
    own parts give. (pypowsybl 1.16.1 is no reference here: it reads each load as constant power at
    1 pu, with YQ added to QL.)"""
    path = tmp_path / "twin_240bus_wecc.raw"
    path.write_text(ZIP_TWIN)
    handle = K._parse_path(str(path))
    vm, va = runpp_voltages(handle, tmp_path)
    expected_vm, expected_va = zip_twin_solution()
    np.testing.assert_allclose(vm, np.sort(expected_vm), atol=1e-6)
    np.testing.assert_allclose(va, np.sort(expected_va), atol=1e-5)
    written = pdp.from_json(str(tmp_path / "written.json"))
    assert ((written.load.const_z_q_percent + written.load.const_i_q_percent) <= 100.0).all()
    assert written.shunt.name.tolist() == ["load constant impedance"]


def bus_voltages(peer, prefix, numbers):
    """pypowsybl's load-flow voltages, magnitude in per unit and angle, of the bus-breaker buses
    `prefix` + n for each of `numbers`."""
    buses = peer.get_bus_breaker_view_buses().loc[[f"{prefix}{n}" for n in numbers]]
    nominal = buses.voltage_level_id.map(peer.get_voltage_levels()["nominal_v"])
    return (buses.v_mag / nominal).to_numpy(), buses.v_angle.to_numpy()


@pytest.mark.parametrize("target,prefix", [("xiidm", "kelvane-bus-"), ("psse35", "B")])
def test_an_external_grid_with_power_limits_holds_its_voltage_in_the_peer(target, prefix, tmp_path):
    """case24_ieee_rts's external grid (bus 13) states 69-197 MW and no output: written at 0 MW, a unit
    that PowSyBl's load flow takes for stopped, so bus 13 fell from 1.02 to 0.988 pu. Written at its
    minimum (the reference bus balances the power), the peer solves the write as `runpp` solves the
    source."""
    net = pn.case24_ieee_rts()
    handle = read(net)
    out = tmp_path / f"written{EXTENSIONS[target]}"
    report = handle._emit_path(target, str(out))
    held = [d for d in report["diagnostics"] if "reference generator(s) at zero output" in d.message]
    assert len(held) == 1 and held[0].message.startswith("1 reference generator(s)")
    peer = pp.network.load(str(out))
    parameters = pp.loadflow.Parameters(distributed_slack=False, use_reactive_limits=False,
                                        provider_parameters={"newtonRaphsonConvEpsPerEq": "1e-12"})
    assert pp.loadflow.run_ac(peer, parameters)[0].status == pp.loadflow.ComponentStatus.CONVERGED
    numbers = [bus["id"] for bus in data_of(handle)["buses"]]
    vm, va = bus_voltages(peer, prefix, numbers)
    solved_by_pandapower(net)
    np.testing.assert_allclose(vm, net.res_bus.vm_pu.to_numpy(), atol=1e-8)
    slack = numbers.index(13)
    np.testing.assert_allclose(va - va[slack], net.res_bus.va_degree.to_numpy() - net.res_bus.va_degree.iloc[slack],
                               atol=1e-6)


def dc_link_source(tmp_path, form):
    """pypowsybl's four-substation network with one of its DC links, each end of which holds no voltage
    in the peer's load flow: as XIIDM, the VSC link, whose station at S2VL1 controls its reactive power
    (set from 120 to 40 Mvar, so that the bus voltages the file keeps are no longer its solution); as
    PSS/E (the peer's own export), the LCC link, whose inverter stands at a bus that nothing else holds,
    between two islands whose swing buses the file names."""
    network = pp.network.create_four_substations_node_breaker_network()
    if form == "xiidm":
        network.remove_elements(["SVC", "HVDC2", "LCC1", "LCC2"])
        network.update_vsc_converter_stations(id="VSC2", target_q=40.0)
        path = tmp_path / "source.xiidm"
        network.save(str(path), format="XIIDM")
        return path
    network.remove_elements(["SVC", "HVDC1", "VSC1", "VSC2"])
    network.update_generators(id=["GTH1", "GTH2"], voltage_regulator_on=[True, False], target_v=[405.0, 400.0],
                              target_q=[0.0, 20.0])
    path = tmp_path / "source.raw"
    network.save(str(path), format="PSS/E")
    # The export names no swing bus; buses 1 (S1VL2) and 3 (S2VL1) hold each island's voltage.
    path.write_text(re.sub(r"^([13]),('[^']*'),([0-9.]+),2,", r"\1,\2,\3,3,", path.read_text(), flags=re.M))
    return path


@pytest.mark.parametrize("form", ["xiidm", "psse"])
def test_a_dc_link_end_that_holds_no_voltage_is_written_so_runpp_solves_as_the_peer(form, tmp_path):
    """pandapower's dcline holds the voltage at both its ends. Written as one, a link whose converter
    controls its reactive power (VSC) or commutates on the line (LCC, absorbing reactive power) held its
    end at the link's voltage set point: 9.2e-3 pu (VSC) and 1.2e-2 pu (LCC) off pypowsybl's solution of
    the source. Written as what each end does, `runpp` solves the write as pypowsybl solves the source."""
    source = dc_link_source(tmp_path, form)
    peer = pp.network.load(str(source))
    parameters = pp.loadflow.Parameters(distributed_slack=False, use_reactive_limits=False,
                                        component_mode=pp.loadflow.ComponentMode.ALL_CONNECTED,
                                        provider_parameters={"newtonRaphsonConvEpsPerEq": "1e-12"})
    statuses = [r.status for r in pp.loadflow.run_ac(peer, parameters)]
    assert statuses == [pp.loadflow.ComponentStatus.CONVERGED] * 2
    buses = peer.get_buses()
    expected = np.sort(buses.v_mag.to_numpy() / peer.get_voltage_levels()["nominal_v"][buses.voltage_level_id].to_numpy())
    handle = K._parse_path(str(source))
    report = handle._emit_path("pandapower-json", str(tmp_path / "written.json"))
    replaced = [d for d in report["diagnostics"] if "DC line(s) with an end whose converter holds no voltage" in d.message]
    assert len(replaced) == 1 and replaced[0].message.startswith("1 DC line(s)")
    net = pdp.from_json(str(tmp_path / "written.json"))
    assert net.dcline.empty
    solved_by_pandapower(net)
    np.testing.assert_allclose(np.sort(net.res_bus.vm_pu.to_numpy()), expected, atol=1e-8)


def test_uneven_line_shunts_are_written_so_runpp_solves_as_the_source(test_data, tmp_path):
    """Three lines of this case carry different shunts at their two ends (PSS/E's GI, BI, GJ, BJ).
    Folded into one even charging per line, the pandapower write solved 0.0040 pu and 0.034 degrees away
    from pypowsybl's load flow of the source; with the charging both ends share on the line and the rest
    as a shunt at the end carrying it, `runpp` solves it as the source. The out-of-service line keeps its
    mean, with its own finding."""
    path = test_data / "psse" / "uneven_line_shunts_rev33.raw"
    handle = K._parse_path(str(path))
    vm, va = runpp_voltages(handle, tmp_path)
    expected_vm, expected_va = pypowsybl_voltages(path)
    np.testing.assert_allclose(vm, expected_vm, rtol=0, atol=1e-6)
    np.testing.assert_allclose(va, expected_va, rtol=0, atol=1e-6)
    written = pdp.from_json(str(tmp_path / "written.json"))
    assert (written.shunt.name == "line charging").sum() == 3
    report = handle._emit_path("pandapower-json", str(tmp_path / "again.json"))
    assert [(d.code, d.message.split(" line(s)")[0]) for d in report["diagnostics"] if " line(s) with uneven" in d.message] == [
        ("EMIT.PANDAPOWER.VALUE_SUBSTITUTED", "3"), ("EMIT.PANDAPOWER.VALUE_COLLAPSED", "1 out-of-service")]
