"""NaN and infinities in pandapower JSON, read in one pass as pandapower 3.5.6 reads them: an
infinity is a value, a NaN is pandas' missing value."""

import json
import math
import warnings

import numpy as np
import pandapower as pp
import pytest

import kelvane


def peer_of(text):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return pp.from_json_string(text)


def small_net():
    net = pp.create_empty_network()
    b0, b1, b2 = (pp.create_bus(net, 110.0) for _ in range(3))
    pp.create_ext_grid(net, b0)
    pp.create_line_from_parameters(net, b0, b1, 10.0, 0.1, 0.4, 10.0, 0.5)
    pp.create_gen(net, b1, p_mw=20.0, vm_pu=1.01, max_q_mvar=30.0, min_q_mvar=-30.0, max_p_mw=50.0)
    pp.create_load(net, b1, p_mw=40.0, q_mvar=10.0)
    pp.create_dcline(net, b1, b2, p_mw=5.0, loss_percent=1.0, loss_mw=0.1, vm_from_pu=1.0, vm_to_pu=1.0,
                     max_p_mw=20.0, min_q_from_mvar=-10.0, max_q_from_mvar=10.0, min_q_to_mvar=-10.0,
                     max_q_to_mvar=10.0)
    pp.create_storage(net, b2, p_mw=-1.0, max_e_mwh=4.0, max_q_mvar=3.0, min_q_mvar=-3.0)
    return net


def with_cells(text, table, cells):
    """The document with `cells` ({column: value}) set in row 0 of `table`, written as Python's `json`
    writes them (bare NaN, Infinity and -Infinity)."""
    document = json.loads(text)
    frame = json.loads(document["_object"][table]["_object"])
    for column, value in cells.items():
        frame["data"][0][frame["columns"].index(column)] = value
    document["_object"][table]["_object"] = json.dumps(frame)
    return json.dumps(document)


STATED = [
    # (table, column, our row family, our field)
    ("gen", "max_q_mvar", "generators", "qmax"),
    ("gen", "min_q_mvar", "generators", "qmin"),
    ("gen", "max_p_mw", "generators", "pmax"),
    ("dcline", "max_p_mw", "hvdc", "pmax"),
    ("dcline", "max_q_to_mvar", "hvdc", "qmaxt"),
    ("storage", "max_q_mvar", "storage", "qmax"),
]


def rows(module, family):
    return getattr(module.network, family)


@pytest.mark.parametrize(("table", "column", "family", "field"), STATED)
@pytest.mark.parametrize("value", [math.inf, -math.inf])
def test_an_infinite_cell_reads_as_pandapower_reads_it(table, column, family, field, value):
    text = with_cells(pp.to_json(small_net()), table, {column: value})
    assert ("-Infinity" if value < 0 else "Infinity") in text
    stated = getattr(peer_of(text), table)[column].iloc[0]
    assert stated == value
    module = kelvane.parse(text.encode(), "pandapower-json")
    row = rows(module, family)[0]  # the gen table is read before the ext_grid table
    # Every row family gives the infinity as a float.
    assert isinstance(row[field], float) and row[field] == value
    assert not [d for d in module.diagnostics if d.severity == "error"]


@pytest.mark.parametrize(("table", "column", "family", "field"), STATED)
def test_a_nan_cell_reads_as_a_missing_one(table, column, family, field):
    """pandas reads NaN and null alike as its missing value; so do we, whatever the column's default."""
    base = pp.to_json(small_net())
    nan_text = with_cells(base, table, {column: math.nan})
    assert "NaN" in nan_text
    assert math.isnan(getattr(peer_of(nan_text), table)[column].iloc[0])
    as_nan = kelvane.parse(nan_text.encode(), "pandapower-json")
    as_null = kelvane.parse(with_cells(base, table, {column: None}).encode(), "pandapower-json")
    # Compared as text, where a NaN equals itself (a storage unit's unstated state of charge is one).
    assert json.dumps(rows(as_nan, family)) == json.dumps(rows(as_null, family))
    assert [(d.code, d.message) for d in as_nan.diagnostics] == [(d.code, d.message) for d in as_null.diagnostics]


def test_stated_limits_equal_pandapowers_in_every_row():
    net = small_net()
    text = with_cells(pp.to_json(net), "gen", {"max_q_mvar": math.inf, "min_q_mvar": -math.inf, "max_p_mw": math.nan})
    text = with_cells(text, "dcline", {"max_p_mw": math.inf, "min_q_from_mvar": -math.inf})
    peer = peer_of(text)
    module = kelvane.parse(text.encode(), "pandapower-json")
    gen = module.network.generators[0]
    assert (gen["qmax"], gen["qmin"]) == (peer.gen.max_q_mvar.iloc[0], peer.gen.min_q_mvar.iloc[0])
    (link,) = module.network.hvdc
    assert (link["pmax"], link["qminf"]) == (peer.dcline.max_p_mw.iloc[0], peer.dcline.min_q_from_mvar.iloc[0])
    assert link["pmax"] * 0.5 == math.inf
    np.testing.assert_allclose([link["qmaxf"], link["qmint"], link["qmaxt"]],
                               peer.dcline[["max_q_from_mvar", "min_q_to_mvar", "max_q_to_mvar"]].iloc[0], rtol=0)


@pytest.mark.parametrize("column, field", [("p_mw", "p"), ("q_mvar", "q")])
@pytest.mark.parametrize("missing", [math.nan, None], ids=["NaN", "null"])
def test_a_load_without_a_power_value_reads_as_nan_with_a_finding(column, field, missing, tmp_path):
    """pandapower's power flow takes a load's missing power as the NaN it reads (and does not converge):
    it is no 0 MW load."""
    text = with_cells(pp.to_json(small_net()), "load", {column: missing})
    assert math.isnan(peer_of(text).load[column].iloc[0])
    module = kelvane.parse(text.encode(), "pandapower-json")
    (load,) = module.network.loads
    assert math.isnan(load[field]) and load["q" if field == "p" else "p"] == (10.0 if field == "p" else 40.0)
    assert [(d.code, d.message) for d in module.diagnostics if d.code.startswith("VALIDATE")] == [
        ("VALIDATE.BALANCED.VALUE_DOMAIN", f"loads: 1 stored value(s) are not finite: `{field}` (1)")]
    # The write gives pandapower the same missing value.
    module.emit("pandapower-json", str(tmp_path / "back.json"))
    assert math.isnan(peer_of((tmp_path / "back.json").read_text()).load[column].iloc[0])


@pytest.mark.parametrize("rating", [math.nan, None, 5.0], ids=["NaN", "null", "5 MW"])
def test_a_motor_reads_as_the_load_pandapower_makes_of_it(rating):
    """A motor without a rating (pandapower's CIM converter writes an unrated machine with `pn_mech_mw`
    NaN) is the NaN load pandapower's power flow takes, named as NaN loads are; before, a 0 MW load."""
    from pandapower.build_bus import _get_motor_pq

    net = pp.create_empty_network()
    b0, b1 = pp.create_bus(net, 110.0), pp.create_bus(net, 110.0)
    pp.create_ext_grid(net, b0)
    pp.create_line_from_parameters(net, b0, b1, 10.0, 0.1, 0.4, 10.0, 0.5)
    pp.create_motor(net, b1, pn_mech_mw=1.0, cos_phi=0.9, efficiency_percent=95.0, loading_percent=80.0)
    text = with_cells(pp.to_json(net), "motor", {"pn_mech_mw": rating})
    peer = peer_of(text)
    try:  # the power flow selects the elements in service (and does not converge with a NaN load)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            pp.runpp(peer)
    except pp.LoadflowNotConverged:
        assert rating != 5.0
    p, q = _get_motor_pq(peer)
    module = kelvane.parse(text.encode(), "pandapower-json")
    (motor,) = module.network.loads
    np.testing.assert_allclose([motor["p"], motor["q"]], [p[0], q[0]], rtol=1e-12)
    findings = [(d.code, d.message) for d in module.diagnostics if d.code.startswith("VALIDATE")]
    assert findings == ([] if rating == 5.0 else [
        ("VALIDATE.BALANCED.VALUE_DOMAIN", "loads: 2 stored value(s) are not finite: `p` (1), `q` (1)")])
