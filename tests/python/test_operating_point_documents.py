"""Balanced operating points, their series and their scenario sets in module documents."""

import copy
import csv
import json
import pathlib
import shutil

import numpy as np
import pytest

import kelvane._kelvane as native

K = native._KelModule
RESULTS = pathlib.Path(__file__).resolve().parents[1] / "data" / "pypsa" / "results"
POINT_TYPE = "kelvane.OperatingPoint<kelvane.BalancedNetwork>"
SERIES_TYPE = "kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.BalancedNetwork>>"


def document_of(handle):
    return handle._serialize_memory()["artifacts"][0]["data"]


def read_document(doc):
    return K._deserialize_memory(json.dumps(doc).encode())


@pytest.fixture(scope="module")
def series():
    return K._parse_path(str(RESULTS))


@pytest.fixture(scope="module")
def point_doc(series):
    return json.loads(document_of(series._time_series_get(1)))


@pytest.fixture(scope="module")
def series_doc(series):
    return json.loads(document_of(series))


def test_result_folder_reads_as_a_series_of_points_that_round_trips(series):
    assert series._type_name == SERIES_TYPE
    text = document_of(series)
    again = K._deserialize_memory(text)
    assert again._type_name == SERIES_TYPE
    assert document_of(again) == text

    # The same document with the body first reads to the same bytes.
    doc = json.loads(text)
    value = doc["value"]
    doc["value"] = {"data": value["data"], "type": value["type"]}
    assert document_of(read_document(doc)) == text

    point = again._time_series_get(1)
    assert point._type_name == POINT_TYPE
    own = document_of(point)
    assert document_of(K._deserialize_memory(own)) == own


def test_series_stores_one_network_and_the_folder_values(series_doc):
    data = series_doc["value"]["data"]
    assert series_doc["value"]["type"] == SERIES_TYPE
    assert [p["label"] for p in data["time_points"]] == ["t1", "t2"]
    network = data["network"]
    buses = [str(bus["id"]) for bus in network["buses"]]
    generators = [g["uid"] for g in network["generators"]]
    with open(RESULTS / "buses-v_mag_pu.csv", newline="") as handle:
        rows = list(csv.reader(handle))
    for row, entry in zip(rows[1:], data["values"]):
        quantities = entry["quantities"]
        assert quantities["bus_voltage_magnitude"]["identities"] == buses
        assert quantities["generator_active_power"]["identities"] == generators
        assert quantities["bus_voltage_magnitude"]["values"] == [float(v) for v in row[1:]]


def test_point_document_carries_network_and_ordered_quantities(point_doc):
    data = point_doc["value"]["data"]
    assert point_doc["value"]["type"] == POINT_TYPE
    assert list(data) == ["network", "quantities"]
    names = list(data["quantities"])
    assert names == sorted(names)
    assert data["quantities"]["bus_voltage_magnitude"]["values"] == [1.0, 0.97]


def edit_point(doc, change):
    edited = copy.deepcopy(doc)
    change(edited["value"]["data"])
    return edited


def swap_bus_identities(data):
    data["quantities"]["bus_voltage_magnitude"]["identities"].reverse()


def drop_bus_identity(data):
    quantity = data["quantities"]["bus_voltage_angle"]
    quantity["identities"].pop()
    quantity["values"].pop()


def add_foo(data):
    data["quantities"]["foo"] = {"identities": [], "values": []}


def add_half_flag(data):
    data["quantities"]["generator_in_service"] = {"identities": ["bus-1"], "values": [0.5]}


def add_nan_flag(data):
    data["quantities"]["generator_in_service"] = {"identities": ["bus-1"], "values": ["NaN"]}


def short_values(data):
    data["quantities"]["bus_voltage_magnitude"]["values"].pop()


def add_65_quantities(data):
    for i in range(65):
        data["quantities"][f"q{i:02d}"] = {"identities": [], "values": []}


POINT_REFUSALS = [
    (add_65_quantities, "a stored operating point carries more than 64 quantities"),
    (swap_bus_identities, "quantity `bus_voltage_magnitude` identity 0 is `2`; the network resolves `1` at that position"),
    (drop_bus_identity, "quantity `bus_voltage_angle` states 1 identities; the network resolves 2"),
    (add_foo, "`foo` is not a balanced operating point quantity"),
    (add_half_flag, "boolean operating point quantity `generator_in_service` contains 0.5; expected 0 or 1"),
    (add_nan_flag, "boolean operating point quantity `generator_in_service` contains NaN; expected 0 or 1"),
    (short_values, "operating point quantity `bus_voltage_magnitude` has 1 values; expected 2"),
]


@pytest.mark.parametrize("change, message", POINT_REFUSALS, ids=[c.__name__ for c, _ in POINT_REFUSALS])
def test_hand_edited_point_documents_are_refused(point_doc, change, message):
    with pytest.raises(Exception) as caught:
        read_document(edit_point(point_doc, change))
    assert message in str(caught.value)


def test_flags_read_as_zero_and_one(point_doc):
    def flags(data):
        data["quantities"]["generator_in_service"] = {"identities": ["bus-1"], "values": [-0.0]}

    handle = read_document(edit_point(point_doc, flags))
    stored = json.loads(document_of(handle))["value"]["data"]["quantities"]["generator_in_service"]
    assert stored == {"identities": ["bus-1"], "values": [0.0]}


@pytest.mark.parametrize("change, message", POINT_REFUSALS, ids=[c.__name__ for c, _ in POINT_REFUSALS])
def test_series_entries_are_refused_as_point_documents_are(series_doc, change, message):
    edited = copy.deepcopy(series_doc)
    change(edited["value"]["data"]["values"][-1])
    with pytest.raises(Exception) as caught:
        read_document(edited)
    assert message in str(caught.value)


@pytest.mark.parametrize("flags", [[-0.0, 1.0], [1.0, -0.0]], ids=["same_quantities", "first_entry_only"])
def test_series_entries_keep_their_own_quantities_and_flags(series_doc, flags):
    edited = copy.deepcopy(series_doc)
    entries = edited["value"]["data"]["values"]
    for entry, flag in zip(entries, flags):
        entry["quantities"]["generator_in_service"] = {"identities": ["bus-1"], "values": [flag]}
    if flags[0] == 1.0:
        del entries[1]["quantities"]["generator_in_service"]
        del entries[1]["quantities"]["load_active_power"]
    stored = json.loads(document_of(read_document(edited)))["value"]["data"]["values"]
    for entry in entries:
        for quantity in entry["quantities"].values():
            quantity["values"] = [0.0 if value == 0.0 else value for value in quantity["values"]]
    assert stored == entries
    assert all(str(value) != "-0.0" for entry in stored for q in entry["quantities"].values() for value in q["values"])


def test_series_without_its_network_is_refused(series_doc):
    edited = copy.deepcopy(series_doc)
    edited["value"]["data"]["network"] = None
    with pytest.raises(Exception, match="a nonempty operating point time series needs its base network"):
        read_document(edited)


def test_shared_folder_results_carry_the_drawn_values(public_data, tmp_path):
    source = public_data / "pypsa" / "ac-dc-meshed"
    folder = tmp_path / "results"
    folder.mkdir()
    for path in source.iterdir():
        # Static tables and snapshots only: the input series are left behind.
        if path.is_file() and "-" not in path.stem:
            shutil.copy(path, folder / path.name)
    with open(folder / "snapshots.csv", newline="") as handle:
        snapshots = [row[0] for row in list(csv.reader(handle))[1:]]
    with open(folder / "buses.csv", newline="") as handle:
        bus_names = [row[0] for row in list(csv.reader(handle))[1:]]
    with open(folder / "generators.csv", newline="") as handle:
        generator_names = [row[0] for row in list(csv.reader(handle))[1:]]
    rng = np.random.default_rng(20)
    vm = rng.uniform(0.9, 1.1, size=(len(snapshots), len(bus_names)))
    pg = rng.uniform(0.0, 500.0, size=(len(snapshots), len(generator_names)))
    for name, columns, values in (("buses-v_mag_pu.csv", bus_names, vm), ("generators-p.csv", generator_names, pg)):
        with open(folder / name, "w", newline="") as handle:
            writer = csv.writer(handle)
            writer.writerow(["snapshot", *columns])
            for label, row in zip(snapshots, values):
                writer.writerow([label, *[repr(float(v)) for v in row]])

    handle = K._parse_path(str(folder), "pypsa-csv")
    assert handle._type_name == SERIES_TYPE
    text = document_of(handle)
    data = json.loads(text)["value"]["data"]
    assert len(data["values"]) == len(snapshots)
    network = data["network"]
    assert len(network["buses"]) == len(bus_names)
    assert len(network["generators"]) == len(generator_names)
    buses = [str(bus["id"]) for bus in network["buses"]]
    generators = [g["uid"] for g in network["generators"]]
    for row, entry in enumerate(data["values"]):
        quantities = entry["quantities"]
        assert quantities["bus_voltage_magnitude"]["identities"] == buses
        assert quantities["generator_active_power"]["identities"] == generators
        assert quantities["bus_voltage_magnitude"]["values"] == vm[row].tolist()
        assert quantities["generator_active_power"]["values"] == pg[row].tolist()
    assert document_of(K._deserialize_memory(text)) == text


def test_scenario_set_of_points_stores_the_network_once(series):
    points = [series._time_series_get(0), series._time_series_get(1)]
    scenarios = K._from_scenario_set(points, ["low", "high"], {"low": 0.4, "high": 0.6})
    assert scenarios._type_name == "kelvane.ScenarioSet<" + POINT_TYPE + ">"
    text = document_of(scenarios)
    data = json.loads(text)["value"]["data"]
    assert list(data) == ["network", "scenarios"]
    assert [s["id"] for s in data["scenarios"]] == ["low", "high"]
    assert text.count(b'"buses"') == 1
    series_data = json.loads(document_of(series))["value"]["data"]
    assert [s["quantities"] for s in data["scenarios"]] == [v["quantities"] for v in series_data["values"]]
    again = K._deserialize_memory(text)
    assert document_of(again) == text


def test_scenario_set_of_point_series_round_trips(series):
    nested = K._from_scenario_set([series, series], ["a", "b"])
    assert nested._type_name == "kelvane.ScenarioSet<" + SERIES_TYPE + ">"
    text = document_of(nested)
    assert document_of(K._deserialize_memory(text)) == text


def test_points_over_different_networks_are_refused(series, tmp_path):
    other = tmp_path / "results"
    shutil.copytree(RESULTS, other)
    (other / "network.csv").write_text("name,kelvane_base_mva\nOther,100\n")
    different = K._parse_path(str(other))._time_series_get(0)
    scenarios = K._from_scenario_set([series._time_series_get(0), different], ["a", "b"])
    with pytest.raises(Exception, match="operating point collection entry 1 uses a different base network"):
        document_of(scenarios)


def test_scenario_set_without_its_network_is_refused(series):
    points = [series._time_series_get(0), series._time_series_get(1)]
    doc = json.loads(document_of(K._from_scenario_set(points, ["a", "b"])))
    doc["value"]["data"]["network"] = None
    with pytest.raises(Exception, match="a nonempty operating point scenario set needs its base network"):
        read_document(doc)
