"""Time series and scenario sets assembled from handles, measured, listed and indexed."""

import pathlib

import pytest

import kelvane._kelvane as native

K = native._KelModule
CASE = pathlib.Path(__file__).resolve().parents[1] / "data" / "matpower" / "case_sections.m"


@pytest.fixture
def networks():
    return [K._parse_path(str(CASE)), K._parse_memory(CASE.read_bytes(), "second.m")]


def test_time_series(networks):
    series = K._from_time_series(networks[:1], [("t0", None)])
    assert series._type_name == "kelvane.TimeSeries<kelvane.BalancedNetwork>"
    assert series._time_series_len() == 1 and series.diagnostics == []
    assert series._time_series_points() == [("t0", None)]
    assert series._time_series_get(0)._type_name == "kelvane.BalancedNetwork"
    two = K._from_time_series(networks, [("a", 1.5), ("b", -0.0)])
    assert two._time_series_points() == [("a", 1.5), ("b", 0.0)]
    entry = two._time_series_get(1)
    text = entry._emit_memory("matpower")["artifacts"][0]["data"]
    assert K._parse_memory(text, "entry.m")._emit_memory("matpower")["artifacts"][0]["data"] == text
    for handle in networks:
        assert handle._type_name == "kelvane.BalancedNetwork"


def test_time_point_labels_at_the_bound(networks):
    assert K._from_time_series(networks[:1], [("x" * 65_536, None)])._time_series_len() == 1
    for label in ("", "x" * 65_537):
        with pytest.raises(native.KelvaneDataError) as caught:
            K._from_time_series(networks[:1], [(label, None)])
        assert caught.value.code == "VALIDATE.TIME_POINT.INVALID_LABEL"
        assert str(caught.value).endswith("a time point label must be nonempty and bounded")


def test_time_series_checks(networks):
    with pytest.raises(native.KelvaneDataError) as caught:
        K._from_time_series(networks, [("a", None), ("b", None), ("c", None)])
    assert str(caught.value) == "VALIDATE.TIME_SERIES.SHAPE: time series has 2 values for 3 time points"
    series = K._from_time_series(networks[:1], [("a", None)])
    with pytest.raises(native.KelvaneDataError) as caught:
        K._from_time_series([networks[0], series], [("a", None), ("b", None)])
    assert caught.value.code == "VALIDATE.COLLECTION.ELEMENT_TYPE"
    assert str(caught.value).endswith(
        "collection starts with `kelvane.BalancedNetwork` but also contains "
        "`kelvane.TimeSeries<kelvane.BalancedNetwork>`")
    with pytest.raises(ValueError, match="time series index out of range"):
        series._time_series_get(1)
    with pytest.raises(OverflowError):
        series._time_series_get(-1)


def test_scenario_sets(networks):
    scenarios = K._from_scenario_set(networks, ["s1", "s2"], {"s2": 0.75, "s1": 0.25})
    assert scenarios._type_name == "kelvane.ScenarioSet<kelvane.BalancedNetwork>"
    assert scenarios._scenario_entries() == [("s1", 0.25), ("s2", 0.75)]
    assert scenarios._scenario_get("s2")._type_name == "kelvane.BalancedNetwork"
    plain = K._from_scenario_set(networks, ("A", "a"))
    assert plain._scenario_entries() == [("A", None), ("a", None)]
    assert K._from_scenario_set(networks[:1], ["x"], probabilities=None)._scenario_entries() == [("x", None)]
    series = K._from_time_series(networks, [("t0", None), ("t1", 60.0)])
    nested = K._from_scenario_set([series], ["only"], {"only": 1.0})
    assert nested._type_name == "kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.BalancedNetwork>>"
    assert nested._scenario_get(id="only")._time_series_points() == [("t0", None), ("t1", 60.0)]
    with pytest.raises(ValueError) as caught:
        scenarios._scenario_get("miss\"ing")
    assert str(caught.value) == 'unknown scenario ID "miss\\"ing"'


@pytest.mark.parametrize("probabilities", [[0.1, 0.2, 0.7], [0.1] * 10])
def test_probabilities_that_sum_to_one(networks, probabilities):
    handles = [networks[i % 2] for i in range(len(probabilities))]
    ids = [f"s{i}" for i in range(len(probabilities))]
    scenarios = K._from_scenario_set(handles, ids, dict(zip(ids, probabilities)))
    assert [p for _, p in scenarios._scenario_entries()] == probabilities


@pytest.mark.parametrize("ids, probabilities, error, text", [
    (["s1"], None, ValueError, "scenario set has 2 values for 1 IDs"),
    (["s1", "s2"], {"s1": 1.0}, ValueError, "scenario probabilities must name every scenario ID exactly once"),
    (["s1", "s2"], {"s1": 0.5, "s3": 0.5}, ValueError,
     "scenario probabilities must name every scenario ID exactly once"),
    (["s1", "s1"], {"s1": 0.5, "s2": 0.5}, native.KelvaneDataError,
     "VALIDATE.SCENARIO.DUPLICATE_ID: duplicate scenario ID `s1`"),
    (["s1", "s2"], {"s1": 0.5, "s2": 0.6}, native.KelvaneDataError,
     "VALIDATE.SCENARIO.PROBABILITY_SUM: scenario probabilities must sum to one; found 1.1"),
    (["s1", "s2"], {"s1": -0.1, "s2": 1.1}, native.KelvaneDataError,
     "VALIDATE.SCENARIO.INVALID_PROBABILITY: scenario `s1` probability must be finite and nonnegative; found -0.1"),
    (["", "s2"], None, native.KelvaneDataError, "VALIDATE.SCENARIO.INVALID_ID: a scenario ID must be nonempty and bounded"),
])
def test_scenario_set_checks(networks, ids, probabilities, error, text):
    with pytest.raises(error) as caught:
        K._from_scenario_set(networks, ids, probabilities)
    assert type(caught.value) is error
    assert str(caught.value) == text


def test_empty_scenario_set():
    with pytest.raises(native.KelvaneDataError) as caught:
        K._from_scenario_set([], [])
    assert caught.value.code == "VALIDATE.COLLECTION.EMPTY"


@pytest.mark.parametrize("values, ids, probabilities, parameter", [
    ((), [], None, "values"),
    ([], "ab", None, "ids"),
    ([], [1], None, "ids"),
    ([], [], [0.5], "probabilities"),
    ([], [], {1: 0.5}, "probabilities"),
    ([], [], {"a": "x"}, "probabilities"),
])
def test_scenario_set_arguments(values, ids, probabilities, parameter):
    with pytest.raises(TypeError) as caught:
        K._from_scenario_set(values, ids, probabilities)
    assert caught.value.__notes__ == [f"while processing '{parameter}'"]


def test_accessors_check_the_value_kind(networks):
    scenarios = K._from_scenario_set(networks[:1], ["s"])
    with pytest.raises(native.KelvaneDataError) as caught:
        scenarios._time_series_len()
    assert str(caught.value) == "the module value is not a TimeSeries" and not hasattr(caught.value, "code")
    with pytest.raises(native.KelvaneDataError) as caught:
        networks[0]._scenario_entries()
    assert str(caught.value) == "the module value is not a ScenarioSet"
    with pytest.raises(native.KelvaneDataError):
        networks[0]._scenario_get("s")
