"""pandapower's OPF dispatches only what it may move: a controllable gen, sgen or ext_grid, within
the limits it states (an sgen that is not controllable holds its stated power, an ext_grid that
states no `controllable` holds its voltage), and limits each line at `max_loading_percent` of its
rating. Our writes of a pandapower network cost what pandapower 3.5.6's `rundcopp`/`runopp` of the
source costs, in pandapower, in Egret 0.6.2's DC OPF and in PyPSA 1.2.4's `optimize()`."""

import copy
import json
import math
import warnings

import numpy as np
import pandapower as pdp
import pandapower.networks as pn
import pyomo.environ as pe
import pypsa
import pytest
from egret.data.model_data import ModelData
from egret.models.dcopf import create_btheta_dcopf_model

import kelvane._kelvane as native

K = native._KelModule


def canonical(net):
    """The network read from pandapower's JSON, as a module without the source text."""
    handle = K._parse_memory(pdp.to_json(net).encode(), "net.json", "pandapower-json")
    return K._deserialize_memory(handle._serialize_memory()["artifacts"][0]["data"])


def written_net(net, tmp_path):
    path = tmp_path / "written.json"
    canonical(net)._emit_path("pandapower-json", str(path))
    return pdp.from_json(str(path))


def cost(net, run=pdp.rundcopp):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        run(net)
    assert net.OPF_converged
    return net.res_cost


def egret_dcopf_cost(path):
    model, _ = create_btheta_dcopf_model(ModelData.read(str(path)))
    result = pe.SolverFactory("appsi_highs").solve(model)
    assert str(result.solver.termination_condition) == "optimal"
    (objective,) = model.component_data_objects(pe.Objective, active=True)
    return pe.value(objective)


def fed_load_net(load_mw):
    """A load at bus 1 fed over a 10 km line by an external grid at 10/MWh."""
    net = pdp.create_empty_network()
    a, b = pdp.create_bus(net, 110.0), pdp.create_bus(net, 110.0)
    pdp.create_ext_grid(net, a)
    pdp.create_poly_cost(net, 0, "ext_grid", cp1_eur_per_mw=10.0)
    pdp.create_line_from_parameters(net, a, b, 10.0, 0.1, 0.4, 10.0, 1.0)
    pdp.create_load(net, b, p_mw=load_mw)
    return net


def infeed_net(**sgen):
    """A fixed or dispatchable 20 MW infeed beside a 50 MW load fed by an external grid at 10/MWh."""
    net = fed_load_net(50.0)
    index = pdp.create_sgen(net, 1, p_mw=20.0, **sgen)
    if sgen.get("controllable"):
        pdp.create_poly_cost(net, index, "sgen", cp1_eur_per_mw=5.0)
    return net


INFEEDS = {
    "not stated": ({}, 300.0),
    "not controllable": ({"controllable": False, "max_p_mw": 45.0, "min_p_mw": 0.0}, 300.0),
    "controllable": ({"controllable": True, "max_p_mw": 45.0, "min_p_mw": 0.0}, 5 * 45.0 + 10 * 5.0),
}


@pytest.mark.parametrize("infeed", INFEEDS)
def test_an_infeed_is_dispatched_only_where_pandapower_dispatches_it(infeed, tmp_path):
    stated, expected = INFEEDS[infeed]
    net = infeed_net(**stated)
    assert cost(copy.deepcopy(net)) == pytest.approx(expected, rel=1e-6)
    written = written_net(net, tmp_path)
    assert cost(written) == pytest.approx(expected, rel=1e-6)
    # `controllable` is written back as the source states it.
    assert list(written.sgen.controllable) == [stated.get("controllable", False)]
    module = canonical(net)
    module._emit_path("egret-json", str(tmp_path / "egret.json"))
    assert egret_dcopf_cost(tmp_path / "egret.json") == pytest.approx(expected, rel=1e-6)
    module._emit_path("pypsa-csv", str(tmp_path / "folder"))
    peer = pypsa.Network(str(tmp_path / "folder"))
    peer.generators["p_set"] = np.nan  # a dispatch within p_min_pu and p_max_pu, as the write's finding says
    assert peer.optimize(solver_name="highs") == ("ok", "optimal")
    assert peer.objective == pytest.approx(expected, rel=1e-6)
    # MATPOWER and PowerModels hold the fixed infeed at its power.
    matpower = module._emit_memory("matpower")["artifacts"][0]["data"].decode()
    rows = matpower.split("mpc.gen = [")[1].split("];")[0].strip().splitlines()
    pmax, pmin = (float(value) for value in rows[1].replace(";", " ").split()[8:10])
    powermodels = json.loads(module._emit_memory("powermodels-json")["artifacts"][0]["data"])
    base = powermodels["baseMVA"] if powermodels.get("per_unit") else 1.0
    infeed_row = powermodels["gen"]["2"]
    limits = (0.0, 45.0) if infeed == "controllable" else (20.0, 20.0)
    assert (pmin, pmax) == limits
    assert (infeed_row["pmin"] * base, infeed_row["pmax"] * base) == pytest.approx(limits)


def test_a_gen_that_is_not_controllable_holds_its_output(tmp_path):
    net = infeed_net()
    net.sgen.drop(net.sgen.index, inplace=True)
    index = pdp.create_gen(net, 1, p_mw=30.0, vm_pu=1.0, max_p_mw=50.0, min_p_mw=0.0, controllable=False)
    pdp.create_poly_cost(net, index, "gen", cp1_eur_per_mw=1.0)
    expected = cost(copy.deepcopy(net))
    assert expected == pytest.approx(30.0 + 10 * 20.0, rel=1e-6)
    written = written_net(net, tmp_path)
    assert cost(written) == pytest.approx(expected, rel=1e-6)
    assert list(written.gen.controllable) == [False]


@pytest.mark.parametrize("stated", [None, False, True])
def test_an_external_grid_keeps_the_voltage_freedom_it_states(stated, tmp_path):
    """pandapower's AC OPF holds an external grid's voltage unless it is controllable (case9: 5,311.91
    held, 5,296.69 free); the write states `controllable` only where the source does."""
    net = pn.case9()
    if stated is not None:
        net.ext_grid["controllable"] = stated
    expected = cost(copy.deepcopy(net), pdp.runopp)
    written = written_net(net, tmp_path)
    assert ("controllable" in written.ext_grid) == (stated is not None)
    assert cost(written, pdp.runopp) == pytest.approx(expected, rel=1e-7)


def test_a_case_with_fixed_static_generators_costs_what_the_source_costs(tmp_path):
    """pandapower's case300 holds 8 fixed sgens (321.8 MW); dispatched without limits they made our
    write cost about 0 in pandapower and 16,330 in Egret instead of 706,292.30. The DC OPF of our
    pandapower write agrees to 3e-6: pandapower's DC model counts the conductance of the bus
    shunts that carry its capacitive transformer magnetising (0.04 MW), not of a transformer's
    own. Egret's DC OPF, which takes linear costs (through HiGHS), is checked with the linear terms: it
    agrees to 7e-6, since an Egret branch has no conductance, so the write states the transformers'
    magnetising conductance (0.16 MW) as bus shunts, which Egret's DC model counts as load."""
    net = pn.case300()
    expected = cost(copy.deepcopy(net))
    assert expected == pytest.approx(706292.30, abs=0.01)
    assert cost(written_net(net, tmp_path)) == pytest.approx(expected, rel=3e-6)
    net.poly_cost["cp2_eur_per_mw2"] = 0.0
    canonical(net)._emit_path("egret-json", str(tmp_path / "egret.json"))
    assert egret_dcopf_cost(tmp_path / "egret.json") == pytest.approx(cost(copy.deepcopy(net)), rel=1e-5)


def test_line_limits_bind_in_the_write_as_in_the_source(tmp_path):
    """pandapower's case5 (PJM's five buses) limits its lines at `max_loading_percent` of their
    rating: the DC OPF of the source costs 17,479.90, of our write without them 14,810.00."""
    net = pn.case5()
    expected = cost(copy.deepcopy(net))
    assert expected == pytest.approx(17479.90, abs=0.01)
    assert cost(written_net(net, tmp_path)) == pytest.approx(expected, rel=1e-9)
    # A line limited at 80% of its rating is limited there in the write as well.
    net.line["max_loading_percent"] = 80.0
    expected = cost(copy.deepcopy(net))
    assert cost(written_net(net, tmp_path / "80")) == pytest.approx(expected, rel=1e-9)


def test_a_controllable_load_is_read_at_its_power_with_a_finding():
    net = infeed_net()
    pdp.create_load(net, 1, p_mw=10.0, controllable=True, max_p_mw=15.0, min_p_mw=0.0)
    handle = K._parse_memory(pdp.to_json(net).encode(), "net.json", "pandapower-json")
    assert [d.message for d in handle.diagnostics if d.code == "READ.PANDAPOWER.VALUE_UNSUPPORTED"] == [
        "`load`: 1 controllable load(s) in service read at their stated power: pandapower's OPF dispatches them "
        "within `min_p_mw`..`max_p_mw`, the network's loads are not dispatched (their `controllable` and limits are "
        "kept as extras, which a pandapower write writes back)"]
    # pandapower's OPF of the write dispatches it as the source's does: at its minimum, 0 MW, for 300
    # (held at 10 MW it would cost 400).
    expected = cost(copy.deepcopy(net))
    assert expected == pytest.approx(300.0, rel=1e-6)
    written = pdp.from_json_string(K._deserialize_memory(handle._serialize_memory()["artifacts"][0]["data"])
                                   ._emit_memory("pandapower-json")["artifacts"][0]["data"].decode())
    assert written.load.controllable.tolist() == [False, True]
    assert cost(written) == pytest.approx(expected, rel=1e-6)


def test_a_controllable_storage_unit_is_dispatched_in_the_write_as_in_the_source(tmp_path):
    net = infeed_net()
    pdp.create_storage(net, 1, p_mw=-5.0, max_e_mwh=100.0, max_p_mw=10.0, min_p_mw=-10.0, controllable=True)
    # Discharged at 10 MW rather than its stated 5: the external grid supplies 20 MW.
    expected = cost(copy.deepcopy(net))
    assert expected == pytest.approx(200.0, rel=1e-6)
    written = written_net(net, tmp_path)
    assert written.storage.controllable.tolist() == [True]
    assert cost(written) == pytest.approx(expected, rel=1e-9)


def unlimited_line_net():
    """A 50 MW load behind a line rated 0.1 kA (19 MVA) that states no `max_loading_percent`: pandapower's
    OPF does not limit it, so the external grid at 10/MWh supplies it all, for 500 (a limit at the rating
    would leave 31 MW to the generator at 20/MWh)."""
    net = pdp.create_empty_network()
    a, b = pdp.create_bus(net, 110.0), pdp.create_bus(net, 110.0)
    pdp.create_ext_grid(net, a)
    pdp.create_poly_cost(net, 0, "ext_grid", cp1_eur_per_mw=10.0)
    pdp.create_gen(net, b, p_mw=0.0, min_p_mw=0.0, max_p_mw=100.0, vm_pu=1.0, controllable=True)
    pdp.create_poly_cost(net, 0, "gen", cp1_eur_per_mw=20.0)
    pdp.create_line_from_parameters(net, a, b, 10.0, 0.1, 0.4, 10.0, max_i_ka=0.1)
    pdp.create_load(net, b, p_mw=50.0)
    return net


def egret_solved_cost(path):
    from egret.models.dcopf import solve_dcopf

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        solved = solve_dcopf(ModelData.read(str(path)), "highs")
    return solved.data["system"]["total_cost"]


# GBreducednetwork states no `max_loading_percent` on its 86 lines and 13 transformers; limited at their
# ratings, the DC OPF of the write cost 6,703,865.46 and Egret's 6,703,868.27 against the source's
# 6,614,955.11, the AC OPF 6,806,237.59 against 6,751,134.66.
UNSTATED_LIMITS = {"two buses": (unlimited_line_net, 500.0), "GBreducednetwork": (pn.GBreducednetwork, None)}


@pytest.mark.parametrize("case", UNSTATED_LIMITS)
def test_a_branch_without_a_loading_limit_stays_unlimited_in_the_writes(case, tmp_path):
    make, stated = UNSTATED_LIMITS[case]
    net = make()
    expected = cost(copy.deepcopy(net))
    if stated is not None:
        assert expected == pytest.approx(stated, rel=1e-6)
    written = written_net(net, tmp_path)
    # The rows state no limit again, and each element's own rating as the source states it.
    assert written.line.max_loading_percent.isna().all() and written.trafo.max_loading_percent.isna().all()
    np.testing.assert_allclose(written.line.max_i_ka, net.line.max_i_ka * net.line.parallel, rtol=1e-12)
    np.testing.assert_allclose(written.trafo.sn_mva, net.trafo.sn_mva * net.trafo.parallel, rtol=1e-12)
    assert cost(written) == pytest.approx(expected, rel=1e-9)
    assert cost(written_net(net, tmp_path / "ac"), pdp.runopp) == pytest.approx(cost(copy.deepcopy(net), pdp.runopp),
                                                                                rel=1e-6)
    # Egret's DC OPF takes the few kW of magnetising conductance the write puts in bus shunts as load,
    # which pandapower's DC OPF of the source leaves out with the transformer's T model.
    canonical(net)._emit_path("egret-json", str(tmp_path / "egret.json"))
    assert egret_solved_cost(tmp_path / "egret.json") == pytest.approx(expected, rel=1e-6)
    # The MATPOWER write leaves them unrated (RATE_A 0), as pandapower's own conversion does.
    from matrix_reference import read_case

    canonical(net)._emit_path("matpower", str(tmp_path / "case.m"))
    assert (read_case(tmp_path / "case.m").branch[:, 5] == 0).all()


def test_a_storage_unit_without_a_state_of_charge_runs_in_pypsas_optimize_as_in_rundcopp(tmp_path):
    """pandapower's default `soc_percent` is NaN, and its OPF keeps no state of charge: a unit discharging
    5 MW beside a 100 MW load leaves 95 MW to the external grid at 10/MWh. Read as an empty unit, it made
    PyPSA's optimize() of our folder infeasible; its state not stated, the folder starts the snapshot with
    the energy its discharge takes, and optimize() costs what `rundcopp` costs."""
    net = fed_load_net(100.0)
    pdp.create_storage(net, 1, p_mw=-5.0, max_e_mwh=20.0)
    assert np.isnan(net.storage.soc_percent[0])
    expected = cost(copy.deepcopy(net))
    assert expected == pytest.approx(950.0, rel=1e-9)
    handle = K._parse_memory(pdp.to_json(net).encode(), "net.json", "pandapower-json")
    assert [d.message for d in handle.diagnostics if d.code == "READ.PANDAPOWER.VALUE_DEFAULTED"] == [
        "`storage`: 1 unit(s) state no `soc_percent` (pandapower's default NaN): read with their stored energy not "
        "stated (NaN), as pandapower's power flow and OPF keep no state of charge"]
    folder = tmp_path / "folder"
    canonical(net)._emit_path("pypsa-csv", str(folder))
    peer = pypsa.Network(str(folder))
    # The generators dispatched rather than held at the p_set the power flow needs, as the write's
    # finding says; the storage unit held at its stated power, as pandapower holds it.
    peer.generators["p_set"] = np.nan
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert peer.optimize(solver_name="highs") == ("ok", "optimal")
    assert peer.objective == pytest.approx(expected, rel=1e-9)
    # pandapower's own write states no state of charge again.
    assert written_net(net, tmp_path).storage.soc_percent.isna().all()


# pandapower states a line's or transformer's own rating (`max_i_ka` or `sn_mva`, per system of its
# `parallel` ones) apart from the loading limit its OPF applies (`max_loading_percent` of that rating,
# none when the cell is empty). The write states them again as the source did, while they still give
# the branch's limit; a limit changed after the read is written as the new limit.

def stated_limits_net():
    """Lines at 80 %, 120 % (two systems), 100 % and with no limit, and transformers at 80 % (two
    systems), 120 % and with no limit, whose limits bind in the DC OPF: the external grid at 10/MWh
    cannot carry the loads alone, and the generator at 20/MWh supplies the rest."""
    net = pdp.create_empty_network()
    hv = [pdp.create_bus(net, 110.0) for _ in range(4)]
    mv = [pdp.create_bus(net, 20.0) for _ in range(2)]
    pdp.create_ext_grid(net, hv[0])
    pdp.create_poly_cost(net, 0, "ext_grid", cp1_eur_per_mw=10.0)
    pdp.create_gen(net, hv[3], p_mw=0.0, min_p_mw=0.0, max_p_mw=300.0, controllable=True)
    pdp.create_poly_cost(net, 0, "gen", cp1_eur_per_mw=20.0)
    pdp.create_line_from_parameters(net, hv[0], hv[1], 10, 0.1, 0.4, 10, max_i_ka=0.2, max_loading_percent=80)
    pdp.create_line_from_parameters(net, hv[1], hv[2], 10, 0.1, 0.4, 10, max_i_ka=0.15, max_loading_percent=120,
                                    parallel=2)
    pdp.create_line_from_parameters(net, hv[0], hv[2], 20, 0.1, 0.4, 10, max_i_ka=0.1, max_loading_percent=100)
    pdp.create_line_from_parameters(net, hv[2], hv[3], 5, 0.1, 0.4, 10, max_i_ka=0.3)
    pdp.create_transformer_from_parameters(net, hv[2], mv[0], 40, 110, 20, 0.4, 10, 30, 0.1,
                                           max_loading_percent=80, parallel=2)
    pdp.create_transformer_from_parameters(net, hv[3], mv[1], 25, 110, 20, 0.5, 12, 20, 0.1, max_loading_percent=120)
    pdp.create_transformer_from_parameters(net, hv[3], mv[1], 25, 110, 20, 0.5, 12, 20, 0.1)
    pdp.create_load(net, mv[0], p_mw=50.0)
    pdp.create_load(net, mv[1], p_mw=45.0)
    pdp.create_load(net, hv[3], p_mw=40.0)
    # The voltage limits stated, as the write states the ones it reads for buses without them.
    net.bus["min_vm_pu"], net.bus["max_vm_pu"] = 0.9, 1.1
    net.line.loc[3, "max_loading_percent"] = np.nan
    net.trafo.loc[2, "max_loading_percent"] = np.nan
    return net


CASES = {"stated limits": stated_limits_net, "case30": pn.case30, "case118": pn.case118}


@pytest.mark.parametrize("case", CASES)
def test_the_write_states_each_elements_rating_and_loading_limit_as_the_source(case, tmp_path):
    net = CASES[case]()
    again = written_net(net, tmp_path)
    columns = {"line": ["max_i_ka", "parallel", "max_loading_percent"],
               "trafo": ["sn_mva", "parallel", "max_loading_percent"]}
    for table, names in columns.items():
        for name in names if len(net[table]) else []:
            # Exactly as stated, an empty loading cell empty again.
            np.testing.assert_array_equal(again[table][name].to_numpy(float), net[table][name].to_numpy(float),
                                          err_msg=f"{table}.{name}")
    assert cost(again) == pytest.approx(cost(copy.deepcopy(net)), rel=1e-9)
    assert cost(again, pdp.runopp) == pytest.approx(cost(copy.deepcopy(net), pdp.runopp), rel=1e-9)


def test_a_rated_element_binds_in_the_source():
    """Each stated limit of the network above is binding or its loss would show in the cost."""
    net = stated_limits_net()
    stated = cost(copy.deepcopy(net))
    unlimited = copy.deepcopy(net)
    unlimited.line.max_loading_percent = np.nan
    unlimited.trafo.max_loading_percent = np.nan
    assert cost(unlimited) < stated - 1.0


def kept_limit(row, kv=None):
    """The flow limit (MVA) pandapower's OPF takes from a written line (at `kv`) or transformer row."""
    rating = row.max_i_ka * kv * math.sqrt(3) if kv is not None else row.sn_mva
    return rating * row.parallel * row.max_loading_percent / 100


def test_a_limit_changed_after_the_read_is_written_as_the_new_limit(tmp_path):
    net = stated_limits_net()
    module = canonical(net)
    document = json.loads(module._serialize_memory()["artifacts"][0]["data"])
    uids = [branch["uid"] for branch in document["value"]["data"]["branches"]]
    # Line 1 (two systems at 120 %) and the first transformer (two systems at 80 %) get new limits.
    line_uid, trafo_uid = uids[1], uids[4]
    module._apply_updates([
        native.NetworkUpdate.set_branch_thermal_rating(native.ComponentId("branch", uid),
                                                       native.ApparentPower.volt_amperes(mva * 1e6))
        for uid, mva in ((line_uid, 10.0), (trafo_uid, 55.0))])
    path = tmp_path / "updated.json"
    module._emit_path("pandapower-json", str(path))
    again = pdp.from_json(str(path))
    assert kept_limit(again.line.loc[1], 110.0) == pytest.approx(10.0, rel=1e-12)
    assert kept_limit(again.trafo.loc[0]) == pytest.approx(55.0, rel=1e-12)
    # The rest as stated.
    np.testing.assert_array_equal(again.line.max_loading_percent.to_numpy(float)[[0, 2, 3]],
                                  net.line.max_loading_percent.to_numpy(float)[[0, 2, 3]])
    assert again.trafo.sn_mva.tolist()[1:] == net.trafo.sn_mva.tolist()[1:]
    # The source with those limits costs what the write costs, and more than with the limits stated.
    stated = cost(copy.deepcopy(net))
    net.line.loc[1, "max_loading_percent"] = 10.0 / (0.15 * 2 * 110.0 * math.sqrt(3)) * 100
    net.trafo.loc[0, "max_loading_percent"] = 55.0 / (40 * 2) * 100
    assert cost(again) == pytest.approx(cost(copy.deepcopy(net)), rel=1e-9) and cost(again) > stated + 1.0
    assert cost(again, pdp.runopp) == pytest.approx(cost(copy.deepcopy(net), pdp.runopp), rel=1e-9)
