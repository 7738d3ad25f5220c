"""Time series and scenario sets through module documents: round trips by both reading routes (type
first and data first), the set and time-point checks of the reading side, and the bound of the
writing side."""

import json
import math
import pathlib

import pytest

import kelvane._kelvane as native

K = native._KelModule
SMALL = pathlib.Path(__file__).resolve().parents[1] / "data" / "matpower" / "case_sections.m"


def write(handle):
    return handle._serialize_memory()["artifacts"][0]["data"]


def data_first(document):
    """The same document with the value's `data` member before its `type` member."""
    parsed = json.loads(document)
    value = parsed["value"]
    parsed["value"] = {"data": value["data"], "type": value["type"]}
    return json.dumps(parsed).encode()


def assert_round_trips(handle):
    """Written, read back by both routes and written again: the same bytes every time."""
    document = write(handle)
    back = K._deserialize_memory(document)
    assert write(back) == document
    assert write(K._deserialize_memory(data_first(document))) == document
    return back


def edited(document, change):
    parsed = json.loads(document)
    change(parsed["value"]["data"])
    return json.dumps(parsed).encode()


def refused(document, code="READ.MODULE.INVALID"):
    for text in (document, data_first(document)):
        with pytest.raises(native.KelvaneError) as caught:
            K._deserialize_memory(text)
        assert caught.value.code == code
    return str(caught.value)


@pytest.fixture
def small():
    return K._parse_path(str(SMALL))


# ---- Round trips ----

def test_pypsa_series_round_trips(public_data):
    series = K._parse_path(str(public_data / "pypsa" / "ac-dc-meshed"))
    assert series._type_name == "kelvane.TimeSeries<kelvane.BalancedNetwork>"
    assert series._time_series_len() == 10
    document = write(series)
    assert json.loads(document)["value"]["type"] == "kelvane.TimeSeries<kelvane.BalancedNetwork>"
    back = assert_round_trips(series)
    assert back._type_name == series._type_name
    assert back._time_series_points() == series._time_series_points()
    for index in range(10):
        assert write(back._time_series_get(index)) == write(series._time_series_get(index))


def test_scenario_sets_of_public_cases_round_trip(public_data):
    names = ["pglib_opf_case14_ieee.m", "pglib_opf_case30_ieee.m", "pglib_opf_case118_ieee.m"]
    networks = [K._parse_path(str(public_data / "matpower" / name)) for name in names]
    ids = ["low", "mid", "high"]
    scenarios = K._from_scenario_set(networks, ids, dict(zip(ids, [0.2, 0.3, 0.5])))
    back = assert_round_trips(scenarios)
    assert back._type_name == "kelvane.ScenarioSet<kelvane.BalancedNetwork>"
    assert back._scenario_entries() == scenarios._scenario_entries()


def test_scenario_set_of_series_round_trips(small):
    first = K._from_time_series([small, small], [("t0", None), ("t1", 60.5)])
    second = K._from_time_series([small], [("only", 3600.0)])
    nested = K._from_scenario_set([first, second], ["a", "A"], {"a": 0.25, "A": 0.75})
    back = assert_round_trips(nested)
    assert back._type_name == "kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.BalancedNetwork>>"
    assert back._scenario_entries() == nested._scenario_entries()
    plain = K._from_scenario_set([small], ["x"])
    assert assert_round_trips(plain)._scenario_entries() == [("x", None)]


def test_writing_never_changes_the_module(small):
    series = K._from_time_series([small, small], [("t0", None), ("t1", None)])
    before = [write(series._time_series_get(i)) for i in range(2)]
    write(series)
    assert [write(series._time_series_get(i)) for i in range(2)] == before


# ---- Probabilities read from a document ----

def kahan(values):
    total, compensation = 0.0, 0.0
    for value in values:
        y = value - compensation
        t = total + y
        compensation = (t - total) - y
        total = t
    return total


def with_probabilities(small, probabilities, ids=None):
    ids = ids or [f"s{i}" for i in range(len(probabilities))]
    document = write(K._from_scenario_set([small] * len(ids), [f"s{i}" for i in range(len(ids))]))

    def change(data):
        for scenario, probability, id in zip(data["scenarios"], probabilities, ids):
            scenario["id"] = id
            if probability is not None:
                scenario["probability"] = probability
    return edited(document, change)


@pytest.mark.parametrize("probabilities", [
    [0.1, 0.2, 0.7], [0.5, 0.6], [1.0], [-0.0, 1.0], [0.3, 0.3, 0.4], [1.0 / 3] * 3, [0.5, 0.5 + 2e-12],
    [0.5, 0.5 + 5e-13],
])
def test_probability_sums(small, probabilities):
    document = with_probabilities(small, probabilities)
    found = kahan(probabilities)
    if math.isfinite(found) and abs(found - 1.0) <= 1e-12:
        assert assert_round_trips(K._deserialize_memory(document))
    else:
        message = refused(document)
        assert f"VALIDATE.SCENARIO.PROBABILITY_SUM: scenario probabilities must sum to one; found {found!r}" in message


@pytest.mark.parametrize("probabilities, ids, text", [
    ([0.5, None, 0.5], None, "VALIDATE.SCENARIO.MISSING_PROBABILITY: scenario `s1` has no probability"),
    ([-0.5, 1.5], None, "VALIDATE.SCENARIO.INVALID_PROBABILITY: scenario `s0` probability must be finite and "
                        "nonnegative; found -0.5"),
    (["NaN", 1.0], None, "VALIDATE.SCENARIO.INVALID_PROBABILITY: scenario `s0` probability must be finite and "
                         "nonnegative; found NaN"),
    ([0.5, 0.5], ["a", "a"], "duplicate scenario id `a`"),
])
def test_scenario_checks(small, probabilities, ids, text):
    assert text in refused(with_probabilities(small, probabilities, ids))


def test_ids_differing_in_case_are_distinct(small):
    back = K._deserialize_memory(with_probabilities(small, [0.5, 0.5], ["Id", "id"]))
    assert back._scenario_entries() == [("Id", 0.5), ("id", 0.5)]


# ---- Hand-edited time series ----

def series_document(small, count=2):
    return write(K._from_time_series([small] * count, [(f"t{i}", None) for i in range(count)]))


def set_label(label):
    def change(data):
        data["time_points"][0]["label"] = label
    return change


@pytest.mark.parametrize("change, text", [
    (lambda data: data["time_points"][0].update(duration={"secs": 1, "nanos": 1_000_000_000}),
     "time point `t0` has an invalid nanosecond remainder 1000000000"),
    (set_label("x" * 65_537), "a stored record identifier exceeds 65536 bytes"),
    (lambda data: data["time_points"].pop(), "time series has 2 values for 1 time points"),
    (set_label(""), "time point label cannot be empty"),
    (set_label("a\u0000b"), "VALIDATE.TIME_POINT.INVALID_LABEL: a time point label must be nonempty and bounded"),
])
def test_time_series_checks(small, change, text):
    assert text in refused(edited(series_document(small), change))


def test_durations_keep_their_nanoseconds(small):
    document = edited(series_document(small),
                      lambda data: data["time_points"][1].update(duration={"secs": 7, "nanos": 999_999_999}))
    back = K._deserialize_memory(document)
    assert back._time_series_points()[1] == ("t1", 7.999999999)
    written = json.loads(write(back))["value"]["data"]["time_points"][1]
    assert written == {"label": "t1", "duration": {"secs": 7, "nanos": 999_999_999}}


def test_every_network_of_a_nested_set_is_checked(small):
    series = K._from_time_series([small] * 3, [("a", None), ("b", None), ("c", None)])
    document = write(K._from_scenario_set([series, series], ["first", "second"]))

    def break_reference(data):
        network = data["scenarios"][1]["value"]["values"][2]
        network["branches"][0]["from"] = 999_999
    message = refused(edited(document, break_reference))
    assert "decoded network fails validation" in message and "999999" in message


def test_series_over_the_entry_bound_is_not_written(small):
    count = 65_537
    series = K._from_time_series([small] * count, [(f"t{i}", None) for i in range(count)])
    with pytest.raises(native.KelvaneError) as caught:
        series._serialize_memory()
    assert caught.value.code == "EMIT.MODULE.RECORD_CAP"
    assert str(caught.value).endswith(
        "a stored record would carry 65537 collection entries; Kelvane IR reads at most 65536")
    assert series._time_series_len() == count
