"""Operating points over a multiconductor network in module documents: points, series and scenario
sets on both reading orders, refusals of edited documents, an instance's initial point, and
emission."""

import copy
import json
import pathlib

import pytest

import kelvane
import kelvane._kelvane as native
from test_mc_instances import feeder  # noqa: F401  (fixture)

K = native._KelModule
FEEDER = pathlib.Path(__file__).resolve().parents[1] / "data" / "dss" / "feeder"
POINT_TYPE = "kelvane.OperatingPoint<kelvane.MulticonductorNetwork>"
SERIES_TYPE = "kelvane.TimeSeries<" + POINT_TYPE + ">"
HEAD = {"schema": "kel-ir", "version": 2, "producer": {"name": "kelvane", "version": "0.11.4"}}


def text_of(handle):
    return handle._serialize_memory()["artifacts"][0]["data"]


def document(handle):
    return json.loads(text_of(handle))


def read(doc):
    return K._deserialize_memory(json.dumps(doc).encode())


def data_first(doc):
    edited = copy.deepcopy(doc)
    value = edited["value"]
    edited["value"] = {"data": value["data"], "type": value["type"]}
    return edited


@pytest.fixture(scope="module")
def network():
    return document(K._parse_path(str(FEEDER / "feeder.dss")))["value"]["data"]


def quantities_over(network, scale=1.0):
    """Terminal voltages, load powers and switch states in the identity order the network gives."""
    terminals = [f"{bus['id']}/{t}" for bus in network["buses"] for t in bus["terminals"]]
    loads = [f"{load['name']}/{t}" for load in network["loads"] for t in load["terminal_map"]]
    switches = [switch["name"] for switch in network["switches"]]
    assert terminals and loads and switches
    return {
        "terminal_voltage_magnitude": {"identities": terminals,
                                       "values": [scale * (0.95 + 0.001 * i) for i in range(len(terminals))]},
        "load_active_power": {"identities": loads, "values": [scale * 10.0 * (i + 1) for i in range(len(loads))]},
        "switch_closed": {"identities": switches, "values": [1.0] * (len(switches) - 1) + [0.0]},
    }


def point_doc(network, scale=1.0):
    return dict(HEAD, value={"type": POINT_TYPE, "data": {"network": network,
                                                          "quantities": quantities_over(network, scale)}})


def test_point_document_round_trips_in_both_orders(network):
    doc = point_doc(network)
    handle = read(doc)
    assert handle._type_name == POINT_TYPE
    text = text_of(handle)
    data = json.loads(text)["value"]["data"]
    assert list(data) == ["network", "quantities"]
    assert data["network"] == network
    assert list(data["quantities"]) == sorted(doc["value"]["data"]["quantities"])
    assert data["quantities"] == doc["value"]["data"]["quantities"]
    assert text_of(K._deserialize_memory(text)) == text
    assert text_of(read(data_first(doc))) == text
    assert text_of(handle._copy()) == text


def test_series_and_scenario_sets_store_the_network_once(network):
    low, high = read(point_doc(network, 0.5)), read(point_doc(network, 2.0))
    series = K._from_time_series([low, high], [("t0", None), ("t1", 900.0)])
    assert series._type_name == SERIES_TYPE
    text = text_of(series)
    data = json.loads(text)["value"]["data"]
    assert list(data) == ["network", "time_points", "values"]
    assert data["network"] == network
    assert [entry["quantities"] for entry in data["values"]] == [quantities_over(network, 0.5),
                                                                   quantities_over(network, 2.0)]
    assert text.count(b'"buses"') == 1
    again = K._deserialize_memory(text)
    assert text_of(again) == text
    assert text_of(read(data_first(json.loads(text)))) == text
    entry = again._time_series_get(1)
    assert entry._type_name == POINT_TYPE
    assert document(entry)["value"]["data"]["quantities"] == quantities_over(network, 2.0)

    scenarios = K._from_scenario_set([low, high], ["low", "high"], {"low": 0.4, "high": 0.6})
    assert scenarios._type_name == "kelvane.ScenarioSet<" + POINT_TYPE + ">"
    set_text = text_of(scenarios)
    set_data = json.loads(set_text)["value"]["data"]
    assert list(set_data) == ["network", "scenarios"]
    assert [(s["id"], s["probability"]) for s in set_data["scenarios"]] == [("low", 0.4), ("high", 0.6)]
    assert text_of(K._deserialize_memory(set_text)) == set_text
    assert text_of(read(data_first(json.loads(set_text)))) == set_text

    nested = K._from_scenario_set([series, series], ["a", "b"])
    assert nested._type_name == "kelvane.ScenarioSet<" + SERIES_TYPE + ">"
    nested_text = text_of(nested)
    assert text_of(K._deserialize_memory(nested_text)) == nested_text
    assert text_of(read(data_first(json.loads(nested_text)))) == nested_text


def test_points_over_different_networks_are_refused(network):
    other = copy.deepcopy(network)
    other["name"] = str(other.get("name", "")) + " (edited)"
    first, second = read(point_doc(network)), read(point_doc(other))
    series = K._from_time_series([first, second], [("t0", None), ("t1", None)])
    with pytest.raises(kelvane.KelvaneError, match="operating point collection entry 1 uses a different base network"):
        text_of(series)


def reversed_terminals(data):
    data["quantities"]["terminal_voltage_magnitude"]["identities"].reverse()


def balanced_name(data):
    data["quantities"]["bus_voltage_magnitude"] = {"identities": [], "values": []}


def half_open_switch(data):
    data["quantities"]["switch_closed"]["values"][0] = 0.5


def short_loads(data):
    data["quantities"]["load_active_power"]["values"].pop()


def null_network(data):
    data["network"] = None


REFUSALS = [
    (reversed_terminals, "quantity `terminal_voltage_magnitude` identity 0 is "),
    (balanced_name, "`bus_voltage_magnitude` is not a multiconductor operating point quantity"),
    (half_open_switch, "boolean operating point quantity `switch_closed` contains 0.5; expected 0 or 1"),
    (short_loads, "operating point quantity `load_active_power` has "),
    (null_network, "invalid type: null, expected struct MulticonductorNetworkTables"),
]


@pytest.mark.parametrize("change, message", REFUSALS, ids=[c.__name__ for c, _ in REFUSALS])
def test_edited_point_documents_are_refused_in_both_orders(network, change, message):
    doc = point_doc(network)
    change(doc["value"]["data"])
    for edited in (doc, data_first(doc)):
        with pytest.raises(kelvane.KelvaneError) as raised:
            read(edited)
        assert raised.value.code == "READ.MODULE.INVALID"
        assert message in str(raised.value)


def test_collections_without_their_network_are_refused(network):
    low, high = read(point_doc(network, 0.5)), read(point_doc(network, 2.0))
    for handle, message in (
            (K._from_time_series([low, high], [("t0", None), ("t1", None)]),
             "a nonempty operating point time series needs its base network"),
            (K._from_scenario_set([low, high], ["a", "b"]),
             "a nonempty operating point scenario set needs its base network")):
        doc = document(handle)
        doc["value"]["data"]["network"] = None
        with pytest.raises(kelvane.KelvaneError, match=message):
            read(doc)


def test_an_instance_initial_point_reads_as_the_point_over_its_network(feeder):  # noqa: F811
    instance_doc = document(feeder._to_mc_ac_pf_instance())
    network = instance_doc["value"]["data"]["network"]
    quantities = quantities_over(network)
    instance_doc["value"]["data"]["initial_point"] = {"quantities": quantities}
    instance = read(instance_doc)
    assert document(instance)["value"]["data"]["initial_point"] == {"quantities": quantities}
    # The same quantities as a standalone point over that network.
    point = read(point_doc(network))
    assert document(point)["value"]["data"]["quantities"] == quantities


@pytest.mark.parametrize("target", ["dss", "bmopf-json", "bmopf-json@0.1.0", "matpower", "nonsense"])
def test_emitting_a_point_takes_the_network_road(network, target):
    with pytest.raises(kelvane.KelvaneError) as expected:
        read(dict(HEAD, value={"type": "kelvane.MulticonductorNetwork", "data": network}))._emit_memory(target)
    with pytest.raises(kelvane.KelvaneError) as raised:
        read(point_doc(network))._emit_memory(target)
    assert raised.value.code == expected.value.code
    assert str(raised.value) == str(expected.value)
