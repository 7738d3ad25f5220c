"""pandapower 3's transformer tap changers as its power flow applies them: the second tap changer
(`tap2_*`), tabular taps (`tap_dependency_table` with `trafo_characteristic_table`) of two- and
three-winding transformers, at a terminal or at the star point; our admittance matrix against the
one pandapower 3.5.6's `runpp` builds, and a tap the table does not state is an error."""

import itertools

import numpy as np
import pandas as pd
import pandapower as pp
import pytest

from test_pandapower_switches import compare_admittance, read

STEPS = [-2, -1, 0, 1, 2]


def two_winding(**taps):
    net = pp.create_empty_network(sn_mva=10)
    hv, lv = pp.create_bus(net, 110), pp.create_bus(net, 20)
    pp.create_ext_grid(net, hv)
    pp.create_transformer_from_parameters(net, hv, lv, sn_mva=40, vn_hv_kv=112, vn_lv_kv=21, vkr_percent=0.3,
                                          vk_percent=12, pfe_kw=30, i0_percent=0.4, shift_degree=30, **taps)
    pp.create_load(net, lv, 20, 5)
    return net


def three_winding(**taps):
    net = pp.create_empty_network(sn_mva=10)
    hv, mv, lv = (pp.create_bus(net, kv) for kv in (110, 20, 10))
    pp.create_ext_grid(net, hv)
    pp.create_transformer3w_from_parameters(
        net, hv, mv, lv, vn_hv_kv=112, vn_mv_kv=21, vn_lv_kv=10.5, sn_hv_mva=40, sn_mv_mva=25, sn_lv_mva=15,
        vk_hv_percent=10.5, vk_mv_percent=8.0, vk_lv_percent=6.5, vkr_hv_percent=0.3, vkr_mv_percent=0.25,
        vkr_lv_percent=0.2, pfe_kw=35, i0_percent=0.9, shift_mv_degree=30, shift_lv_degree=150, **taps)
    pp.create_load(net, mv, 10, 3)
    pp.create_load(net, lv, 5, 1)
    return net


def tap_table():
    """One characteristic: ratio, angle and short-circuit voltages that move with the step."""
    n = len(STEPS)
    rise = np.array(STEPS, float)
    return pd.DataFrame({
        "id_characteristic": [0] * n, "step": STEPS, "voltage_ratio": 1 + 0.015 * rise, "angle_deg": 0.5 * rise,
        "vk_percent": 12 + 0.25 * rise, "vkr_percent": 0.3 + 0.01 * rise,
        "vk_hv_percent": 10.5 + 0.2 * rise, "vkr_hv_percent": [0.3] * n, "vk_mv_percent": 8.0 - 0.1 * rise,
        "vkr_mv_percent": [0.25] * n, "vk_lv_percent": 6.5 + 0.3 * rise, "vkr_lv_percent": 0.2 + 0.01 * rise})


@pytest.mark.parametrize("first, second", [
    ({}, {"tap2_side": "lv", "tap2_pos": -3, "tap2_step_percent": 1.0, "tap2_step_degree": 5, "tap2_changer_type": "Ratio"}),
    ({"tap_side": "hv", "tap_pos": 2, "tap_step_percent": 1.5, "tap_changer_type": "Ratio"},
     {"tap2_side": "lv", "tap2_pos": -3, "tap2_step_percent": 1.0, "tap2_changer_type": "Symmetrical"}),
    ({"tap_side": "lv", "tap_pos": 2, "tap_step_percent": 1.5, "tap_changer_type": "Ratio"},
     {"tap2_side": "lv", "tap2_pos": 4, "tap2_step_percent": 0.5, "tap2_step_degree": 30, "tap2_changer_type": "Ratio"}),
    ({"tap_side": "hv", "tap_pos": -1, "tap_step_percent": 2.0, "tap_changer_type": "Ratio"},
     {"tap2_side": "hv", "tap2_pos": 3, "tap2_step_degree": 1.5, "tap2_changer_type": "Ideal"}),
    ({}, {"tap2_side": "hv", "tap2_pos": 3, "tap2_step_percent": 2.0, "tap2_changer_type": "Ideal"}),
    # A tap changer at no side changes nothing in pandapower's power flow (before, the first was
    # applied at the high-voltage side).
    ({"tap_side": None, "tap_pos": 3, "tap_step_percent": 1.5, "tap_changer_type": "Ratio"},
     {"tap2_side": None, "tap2_pos": -3, "tap2_step_percent": 1.0, "tap2_changer_type": "Ratio"}),
], ids=["alone", "ratio-on-ratio", "same-side", "phase-shifter", "ideal-by-percent", "no-side"])
def test_a_second_tap_changer_reads_as_pandapower_applies_it(first, second):
    """Before, `tap2_*` went to the transformer's extras and its ratio was lost without a word."""
    taps = {"tap_neutral": 0, "tap_min": -9, "tap_max": 9, "tap2_neutral": 0, "tap2_min": -9, "tap2_max": 9}
    handle = read(two_winding(**taps, **first, **second))
    compare_admittance(two_winding(**taps, **first, **second), handle)
    assert not [d for d in handle.diagnostics if d.severity == "error"]


@pytest.mark.parametrize("side, position", itertools.product(["hv", "lv"], [-2, 1]))
def test_a_tabular_tap_reads_its_step_of_the_table(side, position):
    def build():
        net = two_winding(tap_side=side, tap_neutral=0, tap_pos=position, tap_min=-2, tap_max=2, tap_step_percent=1.5,
                          tap_changer_type="Tabular", tap_dependency_table=True, id_characteristic_table=0)
        net["trafo_characteristic_table"] = tap_table()
        return net
    handle = read(build())
    compare_admittance(build(), handle)
    assert not [d for d in handle.diagnostics if d.severity == "error"]


@pytest.mark.parametrize("side, at_star_point, position",
                         [("hv", False, -2), ("mv", False, 1), ("lv", False, 2), ("hv", True, 1), ("mv", True, -2),
                          ("lv", True, -1)])
def test_a_tabular_three_winding_tap_reads_its_step_of_the_table(side, at_star_point, position):
    def build():
        net = three_winding(tap_side=side, tap_neutral=0, tap_pos=position, tap_min=-2, tap_max=2,
                            tap_step_percent=1.5, tap_at_star_point=at_star_point, tap_changer_type="Tabular",
                            tap_dependency_table=True, id_characteristic_table=0)
        net["trafo_characteristic_table"] = tap_table()
        return net
    handle = read(build())
    compare_admittance(build(), handle)
    assert not [d for d in handle.diagnostics if d.severity == "error"]


@pytest.mark.parametrize("build, table", [(two_winding, "trafo"), (three_winding, "trafo3w")])
def test_a_tabular_tap_the_table_does_not_state_is_an_error(build, table):
    net = build(tap_side="hv", tap_neutral=0, tap_pos=1, tap_min=-2, tap_max=2, tap_step_percent=1.5,
                tap_changer_type="Tabular", tap_dependency_table=True, id_characteristic_table=0)
    steps = tap_table()
    steps.loc[steps.step == 1, "voltage_ratio"] = np.nan
    net["trafo_characteristic_table"] = steps
    errors = [(d.code, d.message) for d in read(net).diagnostics if d.severity == "error"]
    assert errors == [("READ.PANDAPOWER.VALUE_UNSUPPORTED",
                       f"`{table}`: 1 transformer(s) in service (index 0) read without their tap changer: a tabular "
                       "tap whose step `trafo_characteristic_table` does not state in full (voltage ratio, angle and "
                       "short-circuit voltages at the tap position)")]
