"""Detailed connectivity of node-breaker networks: module documents, PSS/E round trips and the consistency check."""

import copy
import json
import re

import pytest

import kelvane._kelvane as native

K = native._KelModule

COLLECTIONS = [
    "omitted_fields", "component_metadata", "subnetworks", "substations", "voltage_levels", "bus_breaker_buses",
    "calculated_buses", "connectivity_nodes", "busbar_sections", "junctions", "terminals", "switches",
    "internal_connections", "operational_limit_groups", "tap_changers", "equipment_reactive_limits",
    "boundary_lines", "tie_lines", "dc_converter_units", "dc_topological_nodes", "dc_nodes", "dc_grounds",
    "dc_busbars", "dc_lines", "dc_series_devices", "dc_switches", "voltage_source_converters",
    "line_commutated_converters",
]


@pytest.fixture
def node_breaker_raw(public_data):
    path = public_data / "psse" / "IEEE_14_bus_nodeBreaker_rev35.raw"
    return path


def document_of(handle) -> bytes:
    return handle._serialize_memory()["artifacts"][0]["data"]


def detail_of(document: bytes):
    return json.loads(document)["value"]["data"]["detailed_connectivity"]


def substation_counts(raw_text: str):
    """Substations, nodes, switching devices and terminals of the RAW's substation block, counted by its sections."""
    counts = {"substations": 0, "nodes": 0, "switches": 0, "terminals": 0}
    section = None
    in_block = False
    for line in raw_text.splitlines():
        record, _, comment = line.partition("/")
        comment = comment.upper()
        if "BEGIN SUBSTATION DATA" in comment:
            in_block = True
            continue
        if not in_block:
            continue
        if "END OF SUBSTATION DATA" in comment:
            break
        if "BEGIN SUBSTATION NODE DATA" in comment:
            section = "nodes"
            continue
        if "BEGIN SUBSTATION SWITCHING DEVICE DATA" in comment:
            section = "switches"
            continue
        if "BEGIN SUBSTATION TERMINAL DATA" in comment:
            section = "terminals"
            continue
        if "END OF SUBSTATION TERMINAL DATA" in comment:
            section = None
            continue
        if not record.strip():
            continue
        counts[section or "substations"] += 1
    return counts


def test_document_round_trip_and_counts(node_breaker_raw):
    document = document_of(K._parse_path(str(node_breaker_raw)))
    again = document_of(K._deserialize_memory(document))
    assert again == document

    detail = detail_of(document)
    assert list(detail) == COLLECTIONS
    expected = substation_counts(node_breaker_raw.read_text())
    assert len(detail["substations"]) == expected["substations"] == 2
    assert len(detail["connectivity_nodes"]) == expected["nodes"]
    assert len(detail["switches"]) == expected["switches"]
    # Every RAW terminal is a terminal record; each busbar section adds its own.
    assert len(detail["terminals"]) == expected["terminals"] + len(detail["busbar_sections"])


def test_psse_written_from_the_document_reads_back_the_same_detail(node_breaker_raw):
    document = document_of(K._parse_path(str(node_breaker_raw)))
    written = K._deserialize_memory(document)._emit_memory("psse35")
    assert written["diagnostics"] == []
    detail = detail_of(document_of(K._parse_memory(written["artifacts"][0]["data"], "again.raw")))
    original = detail_of(document)
    # RAW orders terminal records by station and equipment: compare them as a set.
    key = lambda record: json.dumps(record, sort_keys=True)
    assert sorted(map(key, detail.pop("terminals"))) == sorted(map(key, original.pop("terminals")))
    assert detail == original


def test_positional_container_reads_to_the_same_document(node_breaker_raw):
    document = document_of(K._parse_path(str(node_breaker_raw)))
    edited = json.loads(document)
    detail = edited["value"]["data"]["detailed_connectivity"]
    edited["value"]["data"]["detailed_connectivity"] = [detail[name] for name in COLLECTIONS]
    assert document_of(K._deserialize_memory(json.dumps(edited).encode())) == document


def unknown_voltage_level(detail):
    terminal = detail["terminals"][0]
    terminal["voltage_level"] = {"component_type": "voltage_level", "local_id": "nowhere"}
    equipment = terminal["equipment"]
    return (f"equipment `{equipment['component_type']}/{equipment['local_id']}` terminal {terminal['terminal']} "
            "references unknown voltage level or connectivity container `voltage_level/nowhere`")


def repeated_voltage_level(detail):
    first, second = detail["voltage_levels"][:2]
    second["component"] = copy.deepcopy(first["component"])
    return f"duplicate voltage level `voltage_level/{first['component']['local_id']}`"


def bus_in_two_voltage_levels(detail):
    first, second = detail["voltage_levels"][:2]
    bus = first["buses"][0]
    second["buses"].append(bus)
    return (f"calculated bus {bus} belongs to both voltage levels `voltage_level/{first['component']['local_id']}` "
            f"and `voltage_level/{second['component']['local_id']}`")


def endpoint_without_node(detail):
    switch = detail["switches"][0]
    switch["endpoint2"]["component"]["local_id"] = "no-such-node"
    return (f"topology switch `switch/{switch['component']['local_id']}` references unknown connectivity node "
            "`connectivity_node/no-such-node`")


@pytest.mark.parametrize("breakage", [unknown_voltage_level, repeated_voltage_level, bus_in_two_voltage_levels,
                                      endpoint_without_node])
def test_broken_detail_is_refused(node_breaker_raw, breakage):
    edited = json.loads(document_of(K._parse_path(str(node_breaker_raw))))
    message = breakage(edited["value"]["data"]["detailed_connectivity"])
    with pytest.raises(native.KelvaneDataError) as raised:
        K._deserialize_memory(json.dumps(edited).encode())
    assert raised.value.code == "READ.MODULE.INVALID"
    assert str(raised.value).endswith(
        "decoded network fails validation: network read error: " + message), str(raised.value)


@pytest.mark.parametrize("name", ["IEEE_14_bus_rev35.raw", "IEEE_118_bus.raw", "IEEE_30_bus.raw"])
def test_cases_without_detail_write_no_member(public_data, name):
    path = public_data / "psse" / name
    document = document_of(K._parse_path(str(path)))
    assert "detailed_connectivity" not in json.loads(document)["value"]["data"]
    assert document_of(K._deserialize_memory(document)) == document


@pytest.mark.parametrize("value, error", [
    ({}, None),
    ({"unknown": {"nested": [1, [2]]}}, None),
    ({"switches": None}, "invalid type: null, expected a sequence"),
    ({"voltage_levels": [{"component": {"component_type": "voltage_level", "local_id": "V"}, "nominal_kv": 1.0,
                          "topology_kind": "NODE_BREAKER"}]},
     "unknown variant `NODE_BREAKER`, expected `bus_breaker` or `node_breaker`"),
    ([[]] * 29, "trailing characters"),
    ("x", 'invalid type: string "x", expected struct DetailedConnectivity'),
])
def test_malformed_detail_fails_the_read(node_breaker_raw, value, error):
    edited = json.loads(document_of(K._parse_path(str(node_breaker_raw))))
    edited["value"]["data"]["detailed_connectivity"] = value
    data = json.dumps(edited).encode()
    if error is None:
        detail = detail_of(document_of(K._deserialize_memory(data)))
        assert detail == {name: [] for name in COLLECTIONS}
        return
    with pytest.raises(native.KelvaneDataError, match=re.escape(error)):
        K._deserialize_memory(data)
