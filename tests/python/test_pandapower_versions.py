"""pandapower files as other releases and Python's own JSON write them, checked against pandapower 3.5.6:
networks saved by pandapower 1.x (refused by name), bare non-finite words of Python's `json`, the
transformer impedance pandapower takes from a characteristic at the tap position, and pandapower 2.x's
coordinates table."""

import json
import pathlib
import warnings

import numpy as np
import pandapower as pp
import pytest

import kelvane
import kelvane._kelvane as native
from test_pandapower import our_admittance

K = native._KelModule
OLD = pathlib.Path(__file__).resolve().parents[1] / "data" / "public" / "pandapower" / "old_versions"


def network(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def peer(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return pp.from_json(str(path))


def peer_admittance(net):
    """pandapower's own bus admittance matrix, in the order of its bus index."""
    from pandapower.pypower.makeYbus import makeYbus

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        pp.runpp(net, calculate_voltage_angles=True, max_iteration=30, tolerance_mva=1e-9)
    ppc = net._ppc
    y, _, _ = makeYbus(ppc["baseMVA"], ppc["bus"], ppc["branch"])
    order = net._pd2ppc_lookups["bus"][net.bus.index]
    return y.toarray()[np.ix_(order, order)], ppc


# ---- pandapower 1.x ----

@pytest.mark.parametrize("name, release", [("example_1.5.1.json", "1.5"), ("example_1.6.1.json", "1.6")])
@pytest.mark.parametrize("declared", [None, "pandapower-json"])
def test_networks_saved_by_pandapower_1_are_refused_by_their_format(name, release, declared):
    # pandapower reads them (in kW, converted to MW): a read that took the 2.x columns would read
    # these loads as zero.
    converted = peer(OLD / name)
    assert converted.load.p_mw.sum() > 200
    with pytest.raises(native.KelvaneError) as refused:
        K._parse_path(str(OLD / name), declared)
    message = str(refused.value)
    assert f"saved by pandapower {release}, in the pandapower 1.x format" in message
    assert "load it with pandapower 2.0 or later" in message


def test_a_2x_network_stating_its_version_still_reads():
    data = network(K._parse_path(str(OLD / "example_2.14.0.json")))
    net = peer(OLD / "example_2.14.0.json")
    # A ward's constant power is a load of its own.
    expected = (net.load.p_mw * net.load.scaling).sum() + net.ward.ps_mw.sum() + net.xward.ps_mw.sum()
    assert sum(load["p"] for load in data["loads"]) == pytest.approx(expected, rel=1e-12)


# ---- Python's non-finite words ----

def nan_cable_network():
    net = pp.create_empty_network()
    b0, b1 = pp.create_bus(net, 20.0), pp.create_bus(net, 20.0)
    pp.create_ext_grid(net, b0)
    pp.create_std_type(net, {"r_ohm_per_km": 0.1, "x_ohm_per_km": 0.12, "c_nf_per_km": 10.0, "max_i_ka": 0.4,
                             "c0_nf_per_km": float("nan"), "endurance": float("inf")}, "my_cable", "line")
    pp.create_line(net, b0, b1, 2.0, "my_cable")
    pp.create_load(net, b1, p_mw=1.0, q_mvar=0.2)
    return net


def test_a_standard_type_with_nan_and_infinity_reads_as_pandapower_reads_it(tmp_path):
    net = nan_cable_network()
    net.name = "NaN, Infinity"  # the words inside a string stay text
    text = pp.to_json(net)
    assert ": NaN" in text and ": Infinity" in text
    path = tmp_path / "nan_cable.json"
    path.write_text(text)
    for module in (kelvane.parse(text.encode(), "pandapower-json"), K._parse_path(str(path))):
        assert not [d for d in module.diagnostics if d.severity == "error"]
    data = network(K._parse_path(str(path)))
    assert data["name"] == "NaN, Infinity"
    expected, _ = peer_admittance(peer(path))
    np.testing.assert_allclose(our_admittance(data), expected, rtol=0, atol=1e-12 * abs(expected).max())


@pytest.mark.parametrize("text, fault", [
    # The words are Python's: other spellings stay faults, at the character that stops the reader.
    ('{"_class": "pandapowerNet", "_object": {"bus": nan}}', "expected ident at line 1 column 49"),
    ('{"_class": "pandapowerNet", "_object": {"bus": NaNa}}', "expected `,` or `}` at line 1 column 51"),
    ('{"_class": "pandapowerNet", "_object": {"bus": -Inf}}', "expected ident at line 1 column 52"),
    ('{"_class": "pandapowerNet", "_object": {"bus": -NaN}}', "invalid number at line 1 column 49"),
    # The words are read in the one pass: a fault after one is found where it is.
    ('{"_class": "pandapowerNet", "_object": {"f_hz": NaN, "bus": [}}', "expected value at line 1 column 62"),
])
def test_only_pythons_bare_words_are_read(text, fault):
    with pytest.raises(native.KelvaneError, match=fault):
        kelvane.parse(text.encode(), "pandapower-json")


def test_the_strict_reader_stays_strict_for_other_json_formats():
    text = b'{"baseMVA": NaN, "bus": {}, "branch": {}}'
    with pytest.raises(native.KelvaneError):
        K._parse_memory(text, "case.json", "egret-json")


# ---- Tap-dependent impedance ----

def transformer_impedances(data, path):
    """(ours, pandapower's) series r and x of every two-winding transformer, in pandapower's internal
    branch table (lines first, then transformers) on the same base."""
    net = peer(path)
    _, ppc = peer_admittance(net)
    assert ppc["baseMVA"] == data["base_mva"]
    rows = ppc["branch"][len(net.line): len(net.line) + len(net.trafo)]
    ours = [(b["r"], b["x"]) for b in data["branches"][len(net.line): len(net.line) + len(net.trafo)]]
    return np.array(ours), np.column_stack([rows[:, 2].real, rows[:, 3].real])


def test_impedance_from_a_characteristic_is_pandapowers_at_the_tap_position():
    path = OLD / "example_2.14.0.json"
    module = K._parse_path(str(path))
    ours, expected = transformer_impedances(network(module), path)
    np.testing.assert_allclose(ours, expected, rtol=1e-12)
    assert expected[1, 1] == pytest.approx(0.08099, abs=1e-5)  # 0.09436 at the stated vk_percent
    # The characteristic is read, so it is neither reported as ignored nor as not evaluated.
    assert not [d.message for d in module.diagnostics if "characteristic" in d.message]


def characteristic_network(make, tap_pos):
    """The example network whose tap-dependent transformer takes vk (characteristic 0) and vkr
    (characteristic 1) from characteristics `make` builds from points, as pandapower 2.x saved them."""
    path = OLD / "example_2.14.0.json"
    document = json.loads(path.read_text())
    members = document["_object"]
    frame = json.loads(members["characteristic"]["_object"])
    frame["index"] = [0, 1]
    frame["data"] = [[make([-2, 0, 2], [3.5, 4.0, 4.5], 0)], [make([-2, 0, 2], [1.2, 1.325, 1.5], 1)]]
    members["characteristic"]["_object"] = json.dumps(frame)
    trafo = json.loads(members["trafo"]["_object"])
    columns = trafo["columns"]
    trafo["columns"] = columns + ["vkr_percent_characteristic"]
    for row in trafo["data"]:
        dependent = row[columns.index("tap_dependent_impedance")]
        row.append(1 if dependent else None)
        if dependent:
            row[columns.index("tap_pos")] = tap_pos
    members["trafo"]["_object"] = json.dumps(trafo)
    return json.dumps(document)


def spline(kind=None):
    def make(x, y, index):
        inner = {"x_vals": x, "y_vals": y, "index": {"_module": "numpy", "_class": "int64", "_object": index},
                 "kwargs": {"kind": kind} if kind else {}, "interpolator_kind": "interp1d"}
        return {"_module": "pandapower.control.util.characteristic", "_class": "SplineCharacteristic",
                "_object": json.dumps(inner)}
    return make


def linear(x, y, index):
    inner = {"x_vals": x, "y_vals": y, "index": {"_module": "numpy", "_class": "int64", "_object": index}}
    return {"_module": "pandapower.control.util.characteristic", "_class": "Characteristic",
            "_object": json.dumps(inner)}


@pytest.mark.parametrize("make, tap_pos", [
    (spline(), 2),            # at a point of a quadratic spline
    (spline("linear"), 1),    # between points, linear
    (spline("linear"), 3),    # beyond the points, extrapolated
    (linear, -1),             # numpy's interp
    (linear, 5),              # held at the last point
], ids=["spline-point", "linear-spline-between", "linear-spline-beyond", "interp-between", "interp-beyond"])
def test_each_characteristic_pandapower_evaluates_gives_its_impedance(make, tap_pos, tmp_path):
    path = tmp_path / "characteristic.json"
    path.write_text(characteristic_network(make, tap_pos))
    ours, expected = transformer_impedances(network(K._parse_path(str(path))), path)
    np.testing.assert_allclose(ours, expected, rtol=1e-12)


def test_a_characteristic_between_the_points_of_a_spline_is_named_and_the_stated_values_stand(tmp_path):
    path = tmp_path / "characteristic.json"
    path.write_text(characteristic_network(spline(), -1))
    module = K._parse_path(str(path))
    found = [d.message for d in module.diagnostics if "tap-dependent" in d.message]
    assert found == ["`trafo`: 1 transformer(s) with tap-dependent impedance read at their stated vk_percent and "
                     "vkr_percent, their characteristic not evaluated at the tap position: `MV-LV-Trafo` (index 1)"]
    # pandapower's quadratic spline gives another value there: the finding is what tells the user.
    ours, expected = transformer_impedances(network(module), path)
    assert abs(ours[1, 1] - expected[1, 1]) > 1e-4


GRID2OP = pathlib.Path(__file__).resolve().parents[1] / "data" / "public" / "pandapower" / "grid2op"


@pytest.mark.parametrize("name", ["rte_case118_example.json", "l2rpn_case14_sandbox.json"])
def test_pandapower_2_coordinates_read_as_from_json_turns_them_into_bus_geo(name):
    """pandapower 2.x kept bus coordinates in a `bus_geodata` table; before, it was reported as an
    unmapped table and the buses had no location."""
    handle = K._parse_path(str(GRID2OP / name))
    net = peer(GRID2OP / name)
    expected = [json.loads(geo)["coordinates"] if isinstance(geo, str) else None for geo in net.bus.geo]
    buses = network(handle)["buses"][:len(net.bus)]
    assert [[bus["location"]["x"], bus["location"]["y"]] if bus.get("location") else None for bus in buses] == expected
    assert not [d for d in handle.diagnostics if "bus_geodata" in d.message]


def test_bus_geodata_rows_without_a_bus_or_coordinates_are_reported():
    net = pp.create_empty_network()
    a, b = int(pp.create_bus(net, 20.0, geodata=(5.0, 6.0))), int(pp.create_bus(net, 20.0))
    document = json.loads(pp.to_json(net))
    document["_object"]["version"] = document["_object"]["format_version"] = "2.13.1"
    geodata = {"columns": ["x", "y", "coords"], "index": [b, 7, a], "data": [[1.5, 2.5, None], [3.0, 4.0, None],
                                                                           [float("nan"), 1.0, None]]}
    document["_object"]["bus_geodata"] = {"_module": "pandas.core.frame", "_class": "DataFrame",
                                          "_object": json.dumps(geodata), "orient": "split"}
    handle = K._parse_memory(json.dumps(document).encode(), "net.json", "pandapower-json")
    assert [bus.get("location") for bus in network(handle)["buses"]] == [None, {"x": 1.5, "y": 2.5}]
    assert [d.message for d in handle.diagnostics if "bus_geodata" in d.message] == [
        "`bus_geodata`: 2 row(s) dropped: their index names no bus or their `x` and `y` are not two finite numbers"]
