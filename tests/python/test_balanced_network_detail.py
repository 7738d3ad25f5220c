"""The `detailed_connectivity` rows of the balanced network handle.

Rows are checked against the network's own module document, read with Python's `json`: the same
records with a non-finite float as None instead of the strings the document holds.
"""

import json

import pytest

import kelvane._kelvane as native

K = native._KelModule
N = native._BalancedNetwork

COLLECTIONS = ["boundary_lines", "bus_breaker_buses", "busbar_sections", "calculated_buses", "component_metadata",
               "connectivity_nodes", "dc_busbars", "dc_converter_units", "dc_grounds", "dc_lines", "dc_nodes",
               "dc_series_devices", "dc_switches", "dc_topological_nodes", "equipment_reactive_limits",
               "internal_connections", "junctions", "line_commutated_converters", "omitted_fields",
               "operational_limit_groups", "subnetworks", "substations", "switches", "tap_changers", "terminals",
               "tie_lines", "voltage_levels", "voltage_source_converters"]
NON_FINITE = {"NaN", "Infinity", "-Infinity"}


def as_plain(value):
    """A stored-document value with its non-finite float strings as None."""
    if isinstance(value, dict):
        return {key: as_plain(item) for key, item in value.items()}
    if isinstance(value, list):
        return [as_plain(item) for item in value]
    return None if isinstance(value, str) and value in NON_FINITE else value


def stored_detail(module):
    document = json.loads(module._serialize_memory()["artifacts"][0]["data"])
    return document["value"]["data"]["detailed_connectivity"]


def document(detail):
    body = {"name": "case", "base_mva": 100.0, "loads": [], "shunts": [], "branches": [], "generators": [],
            "storage": [], "hvdc": [], "source_format": "psse", "detailed_connectivity": detail,
            "buses": [{"id": 1, "kind": "REF", "vm": 1.0, "va": 0.0, "base_kv": 100.0, "vmax": 1.1, "vmin": 0.9,
                       "area": 1, "zone": 1, "extras": {}}]}
    doc = {"schema": "kel-ir", "version": 2, "producer": {"name": "tests", "version": "1"},
           "value": {"type": "kelvane.BalancedNetwork", "data": body}}
    return K._deserialize_memory(json.dumps(doc).encode())


def cid(component_type, local_id):
    return {"component_type": component_type, "local_id": local_id}


def check_against_document(module):
    detail = module.as_balanced_network().detailed_connectivity
    assert list(detail) == COLLECTIONS
    assert detail == as_plain(stored_detail(module))
    return detail


def test_docstring():
    assert N.detailed_connectivity.__doc__ == (
        "The exact source neutral hierarchy and connectivity records, or\n`None` when the source supplied only the "
        "balanced calculation tables.\nPython's network tables are immutable dictionary copies, so this uses\nthe "
        "same representation as `hvdc`, `transformers_3w`, and `areas`.")
    with pytest.raises(AttributeError):
        document({}).as_balanced_network().detailed_connectivity = None


def test_node_breaker_case_matches_its_module_document(public_data):
    module = K._parse_path(str(public_data / "psse" / "IEEE_14_bus_nodeBreaker_rev35.raw"))
    detail = check_against_document(module)
    assert len(detail) == 28
    assert all(detail[key] for key in ("substations", "voltage_levels", "connectivity_nodes", "switches",
                                       "terminals", "busbar_sections"))
    # Every dictionary of the rows lists its keys in ascending byte order.
    pending = [detail]
    while pending:
        value = pending.pop()
        if isinstance(value, dict):
            assert list(value) == sorted(value, key=lambda key: key.encode())
            pending.extend(value.values())
        elif isinstance(value, list):
            pending.extend(value)
    # Each read is a fresh copy.
    handle = module.as_balanced_network()
    first = handle.detailed_connectivity
    first["switches"][0]["open"] = "changed"
    first["terminals"].clear()
    assert handle.detailed_connectivity == detail


def test_empty_detail_has_every_key_and_no_detail_is_none():
    body = document({})
    assert body.as_balanced_network().detailed_connectivity == {key: [] for key in COLLECTIONS}
    module = K._deserialize_memory(json.dumps({
        "schema": "kel-ir", "version": 2, "producer": {"name": "tests", "version": "1"},
        "value": {"type": "kelvane.BalancedNetwork",
                  "data": {"name": "case", "base_mva": 100.0, "buses": [], "loads": [], "shunts": [],
                           "branches": [], "generators": [], "storage": [], "hvdc": [],
                           "source_format": "matpower"}}}).encode())
    assert module.as_balanced_network().detailed_connectivity is None


DC_NODE = {"dc_topological_nodes": [{"component": cid("dc_topological_node", "N")}]}
AT_NODE = {"dc_topological_node": cid("dc_topological_node", "N")}
STEP = {"position": 0, "rho": "NaN", "alpha_degrees": 2.5, "resistance_deviation_percent": 0.0,
        "reactance_deviation_percent": 0.0, "conductance_deviation_percent": 0.0,
        "susceptance_deviation_percent": 0.0}

# (label, detailed connectivity, collection, expected only row)
CASES = [
    ("voltage level, infinite nominal voltage, no limits",
     {"substations": [{"component": cid("substation", "S")}],
      "voltage_levels": [{"component": cid("voltage_level", "V"), "substation": cid("substation", "S"),
                          "nominal_kv": "-Infinity", "topology_kind": "bus_breaker", "buses": [1]}]},
     "voltage_levels",
     {"buses": [1], "component": cid("voltage_level", "V"), "nominal_kv": None,
      "substation": cid("substation", "S"), "topology_kind": "bus_breaker"}),
    ("phase tap changer without regulation mode, NaN rho",
     {"tap_changers": [{"transformer": cid("branch", "T"), "winding": 1, "kind": "phase", "low_tap_position": -5,
                        "load_tap_changing_capabilities": True, "regulating": False, "steps": [STEP]}]},
     "tap_changers",
     {"kind": "phase", "load_tap_changing_capabilities": True, "low_tap_position": -5, "regulating": False,
      "steps": [{**STEP, "rho": None}], "transformer": cid("branch", "T"), "winding": 1}),
    ("tap changer without steps regulating reactive power",
     {"tap_changers": [{"transformer": cid("branch", "T"), "winding": 2, "kind": "ratio", "low_tap_position": 0,
                        "load_tap_changing_capabilities": False, "regulating": False,
                        "regulation_mode": "reactive_power", "steps": []}]},
     "tap_changers",
     {"kind": "ratio", "load_tap_changing_capabilities": False, "low_tap_position": 0, "regulating": False,
      "regulation_mode": "reactive_power", "steps": [], "transformer": cid("branch", "T"), "winding": 2}),
    ("limit group with only current limits",
     {"operational_limit_groups": [{"equipment": cid("branch", "T"), "terminal": 1, "id": "g",
                                    "current_limits": {"permanent_limit": 100.0, "temporary_limits": [
                                        {"name": "t", "value": 120.0, "acceptable_duration_seconds": 600}]}}]},
     "operational_limit_groups", None),
    ("converter unit in monopolar metallic return",
     {"dc_converter_units": [{"component": cid("dc_converter_unit", "U"),
                              "operation_mode": "monopolar_metallic_return"}]},
     "dc_converter_units",
     {"component": cid("dc_converter_unit", "U"), "operation_mode": "monopolar_metallic_return"}),
    ("breaker without open state, terminal on the negative pole",
     {**DC_NODE, "dc_switches": [{"component": cid("dc_switch", "S"), "kind": "breaker",
                                  "dc_terminal1": {**AT_NODE, "polarity": "negative"}, "dc_terminal2": AT_NODE}]},
     "dc_switches",
     {"component": cid("dc_switch", "S"), "dc_terminal1": {**AT_NODE, "polarity": "negative"},
      "dc_terminal2": AT_NODE, "kind": "breaker"}),
    ("voltage-source converter stating only its terminals",
     {**DC_NODE, "voltage_source_converters": [{"component": cid("vsc", "C"), "dc_terminal1": AT_NODE,
                                                "dc_terminal2": AT_NODE}]},
     "voltage_source_converters",
     {"component": cid("vsc", "C"), "dc_terminal1": AT_NODE, "dc_terminal2": AT_NODE}),
    ("voltage-source converter in droop with compensation, infinite idle loss",
     {**DC_NODE, "voltage_source_converters": [{
         "component": cid("vsc", "C"), "dc_terminal1": AT_NODE, "dc_terminal2": AT_NODE, "idle_loss_mw": "Infinity",
         "control_mode": "active_power_at_pcc_and_dc_voltage_droop_with_compensation",
         "droop_curve": {"segments": []}}]},
     "voltage_source_converters",
     {"component": cid("vsc", "C"), "control_mode": "active_power_at_pcc_and_dc_voltage_droop_with_compensation",
      "dc_terminal1": AT_NODE, "dc_terminal2": AT_NODE, "droop_curve": {"segments": []}, "idle_loss_mw": None}),
    ("line-commutated inverter with a calculated power factor",
     {**DC_NODE, "line_commutated_converters": [{
         "component": cid("lcc", "C"), "dc_terminal1": AT_NODE, "dc_terminal2": AT_NODE,
         "operating_mode": "inverter", "reactive_model": "calculated_power_factor"}]},
     "line_commutated_converters",
     {"component": cid("lcc", "C"), "dc_terminal1": AT_NODE, "dc_terminal2": AT_NODE,
      "operating_mode": "inverter", "reactive_model": "calculated_power_factor"}),
]


@pytest.mark.parametrize(("label", "detail", "collection", "expected"), CASES, ids=[case[0] for case in CASES])
def test_rows_of_small_networks(label, detail, collection, expected):
    rows = check_against_document(document(detail))
    if expected is not None:
        assert rows[collection] == [expected]


def test_limit_group_rows():
    (group,) = check_against_document(document(CASES[3][1]))["operational_limit_groups"]
    assert not {"active_power_limits", "apparent_power_limits"} & set(group)
    (limit,) = group["current_limits"]["temporary_limits"]
    assert limit["acceptable_duration_seconds"] == 600 and type(limit["acceptable_duration_seconds"]) is int


def test_non_finite_floats_are_strings_in_the_document():
    module = document(CASES[7][1])
    (converter,) = stored_detail(module)["voltage_source_converters"]
    assert converter["idle_loss_mw"] == "Infinity"
    (row,) = module.as_balanced_network().detailed_connectivity["voltage_source_converters"]
    assert row["idle_loss_mw"] is None
