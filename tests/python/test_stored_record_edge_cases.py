"""Edge cases of the stored readers built from member tables (typed values, AC SCUC inputs, objectives,
bus specifications, coordinate spaces, balanced enumerations, time series, envelopes and LinDist3Flow
options), each an edit of one stored kind's fixture read with `type` before `data` and with `data`
first, each route with its expected outcome."""

import copy
import json
import pathlib

import pytest

import kelvane._kelvane as native

from test_held_network_records import Pairs

K = native._KelModule
KINDS = pathlib.Path(__file__).resolve().parents[1] / "data" / "stored" / "kinds"
HEAD = {"schema": "kel-ir", "version": 2, "producer": {"name": "kelvane", "version": "0.11.4"}}
FLOAT_NULL = 'a floating point value cannot be null; use a number, "Infinity", "-Infinity", or "NaN"'
OK = "ok"


class Raw:
    """The typed value as JSON text, written into the document unchanged."""

    def __init__(self, text):
        self.text = text


BALANCED = KINDS.parent / "balanced_network.json"


def kind_value(name):
    if name == "balanced":
        return {"type": "kelvane.BalancedNetwork", "data": json.loads(BALANCED.read_text())}
    return json.loads((KINDS / f"{name}.json").read_text())


def document(head, value, data_first):
    if isinstance(value, Raw):
        text = json.dumps(head)
        return (text[:-1] + ', "value": ' + value.text + "}").encode()
    if data_first and isinstance(value, dict) and not isinstance(value, Pairs) and set(value) == {"type", "data"}:
        value = {"data": value["data"], "type": value["type"]}
    return json.dumps({**head, "value": value}).encode()


def outcome(head, value, data_first):
    try:
        K._deserialize_memory(document(head, value, data_first))
    except native.KelvaneError as error:
        prefix = f"{error.code}: "
        message = str(error)
        assert message.startswith(prefix), message
        if error.code == "READ.MODULE.INVALID":
            if " at line " not in message:
                # Read, then refused by the checks that follow reading (builders, validation).
                return "checked: " + message[len(prefix):]
            return message[len(prefix):message.rindex(" at line ")]
        return message
    return OK


def reads(got):
    """Read without a failure of the reader (a later check may still refuse the value)."""
    return got == OK or got.startswith("checked: ")


def at(data, path):
    for step in path:
        data = data[step]
    return data


def put(path, value):
    """Sets the member at `path` (under the typed value's `data`) to `value`."""
    def change(head, value_):
        if not path:
            return head, {**value_, "data": copy.deepcopy(value)}
        at(value_["data"], path[:-1])[path[-1]] = copy.deepcopy(value)
        return head, value_
    return change


def drop(path, *names):
    def change(head, value_):
        record = at(value_["data"], path)
        for name in names:
            record.pop(name)
        return head, value_
    return change


def pairs(path, make):
    """Replaces the record at `path` by `Pairs(make(record items))`."""
    def change(head, value_):
        record = at(value_["data"], path)
        if not path:
            return head, {**value_, "data": Pairs(make(list(record.items())))}
        at(value_["data"], path[:-1])[path[-1]] = Pairs(make(list(record.items())))
        return head, value_
    return change


def reverse(path):
    return pairs(path, lambda items: list(reversed(items)))


def twice(path, name):
    return pairs(path, lambda items: items + [(name, dict(items)[name])])


def extra(path, name, value):
    return pairs(path, lambda items: items + [(name, value)])


def row(path, names, length=None, tail=()):
    """The record at `path` as an array of `names`' values, cut to `length`, then `tail`."""
    def change(head, value_):
        record = at(value_["data"], path)
        values = [record.get(name) for name in names]
        at(value_["data"], path[:-1])[path[-1]] = (values if length is None else values[:length]) + list(tail)
        return head, value_
    return change


def whole(make):
    """Replaces the typed value by `make(value)`."""
    def change(head, value_):
        return head, make(value_)
    return change


def envelope(name, value):
    def change(head, value_):
        return {**head, name: value}, value_
    return change


SCUC = ["inputs"]
DEVICE = ["inputs", "devices", 0]
PERIOD = DEVICE + ["periods", 0]
INPUTS = ["interval_durations", "devices", "shunts", "branch_switching_costs", "transformer_controls",
          "active_reserve_zones", "reactive_reserve_zones", "contingencies", "violation_costs"]
DEVICE_MEMBERS = ["id", "kind", "on_cost", "startup_cost", "startup_cost_adjustments", "shutdown_cost", "startup_limits",
                  "energy_upper_bounds", "energy_lower_bounds", "minimum_up_time", "minimum_down_time", "ramp_limits",
                  "reserve_limits", "initial_on_status", "initial_commitment", "reactive_capability", "periods"]
RESERVE_COSTS = ["regulation_up", "regulation_down", "synchronized", "nonsynchronized", "ramping_up_online",
                 "ramping_down_online", "ramping_up_offline", "ramping_down_offline", "reactive_up", "reactive_down"]
TAGS_39 = "unknown variant `{}`, expected one of `kelvane.BalancedNetwork`, `kelvane.MulticonductorNetwork`"
OPTIONS = ["formulation", "options"]


def unknown_tag(tag):
    return lambda message: (message.startswith(TAGS_39.format(tag))
                            and message.split("expected one of ", 1)[1].count("`kelvane.") == 39)


# (case, kind, edit, outcome with the type first, outcome with the data first when it differs). An
# outcome is `reads` (nothing refused by the reader), the message without its position, or a test of
# the message.
CASES = [
    # Typed stored values.
    ("value as an array", "MulticonductorNetwork", whole(lambda v: [v["type"], v["data"]]), reads, None),
    ("tag as a unit map", "MulticonductorNetwork", whole(lambda v: {"type": {v["type"]: None}, "data": v["data"]}), reads, None),
    ("tag map with a value", "MulticonductorNetwork", whole(lambda v: {"type": {v["type"]: 1}, "data": v["data"]}),
     "invalid type: integer `1`, expected unit", None),
    ("value empty", "MulticonductorNetwork", whole(lambda v: {}), "missing field `type`", None),
    ("value of a tag", "MulticonductorNetwork", whole(lambda v: {"type": v["type"]}), "missing field `data`", None),
    ("value of a body", "MulticonductorNetwork", whole(lambda v: {"data": v["data"]}), "missing field `type`", None),
    ("tag twice", "MulticonductorNetwork", whole(lambda v: Pairs([("type", v["type"]), ("data", v["data"]), ("type", v["type"])])),
     "duplicate field `type`", None),
    ("value with a note", "MulticonductorNetwork", whole(lambda v: Pairs([("type", v["type"]), ("data", v["data"]), ("note", 1)])),
     'invalid value: string "note", expected "type" or "data"', None),
    ("tag in lower case", "MulticonductorNetwork", whole(lambda v: {**v, "type": "kelvane.multiconductornetwork"}),
     unknown_tag("kelvane.multiconductornetwork"), None),
    ("tag with a blank", "MulticonductorNetwork", whole(lambda v: {**v, "type": "kelvane.MulticonductorNetwork "}),
     unknown_tag("kelvane.MulticonductorNetwork "), None),
    ("tag without prefix", "MulticonductorNetwork", whole(lambda v: {**v, "type": "MulticonductorNetwork"}), unknown_tag("MulticonductorNetwork"), None),
    ("tag as a number", "MulticonductorNetwork", whole(lambda v: {**v, "type": 7}),
     "invalid type: integer `7`, expected variant identifier", None),
    ("value null", "MulticonductorNetwork", whole(lambda v: None),
     "invalid type: null, expected adjacently tagged enum StoredValue", None),
    ("body broken before an unknown tag", "MulticonductorNetwork", whole(lambda v: Raw('{"data": [1,}, "type": "bogus"}')),
     "expected value", None),

    # AC SCUC inputs and their records.
    ("inputs reversed", "AcScucInstance", reverse(SCUC), reads, None),
    ("inputs with a comment", "AcScucInstance", extra(SCUC, "comment", {"a": [1, 2]}), reads, None),
    ("inputs without violation costs", "AcScucInstance", drop(SCUC, "violation_costs"),
     "missing field `violation_costs`", None),
    ("inputs without devices and contingencies", "AcScucInstance", drop(SCUC, "devices", "contingencies"),
     "missing field `devices`", None),
    ("inputs with shunts twice", "AcScucInstance", twice(SCUC, "shunts"), "duplicate field `shunts`", None),
    ("durations with a null", "AcScucInstance", put(SCUC + ["interval_durations"], [1, None]), FLOAT_NULL, None),
    ("inputs of nine", "AcScucInstance", row(SCUC, INPUTS), reads, None),
    ("inputs of eight", "AcScucInstance", row(SCUC, INPUTS, 8),
     "invalid length 8, expected struct ScucInputs with 9 elements", None),
    ("zone reversed", "AcScucInstance", reverse(SCUC + ["active_reserve_zones", 0]), reads, None),
    ("zone without ramping down cost", "AcScucInstance",
     drop(SCUC + ["active_reserve_zones", 0], "ramping_down_violation_cost"),
     "missing field `ramping_down_violation_cost`", None),
    ("zone buses twice", "AcScucInstance", twice(SCUC + ["active_reserve_zones", 0], "buses"),
     "duplicate field `buses`", None),
    ("zone requirement as a number", "AcScucInstance",
     put(SCUC + ["active_reserve_zones", 0, "ramping_up_requirement"], 0.5),
     "invalid type: floating point `0.5`, expected a sequence", None),
    ("violation costs by position", "AcScucInstance", put(SCUC + ["violation_costs"], [1, 2, 3, 4]), reads, None),
    ("violation costs empty", "AcScucInstance", put(SCUC + ["violation_costs"], {}),
     "missing field `active_power_balance`", None),
    ("shunt step as a float", "AcScucInstance", put(SCUC + ["shunts", 0, "step_max"], 3.0),
     "invalid type: floating point `3.0`, expected i64", None),
    ("shunt step as text", "AcScucInstance", put(SCUC + ["shunts", 0, "step_max"], "3"),
     'invalid type: string "3", expected i64', None),
    ("transformer controls as a map", "AcScucInstance", put(SCUC + ["transformer_controls"], {}),
     "invalid type: map, expected a sequence", None),
    ("identity by position", "AcScucInstance", put(DEVICE + ["id"], ["generator", "g1"]), reads, None),
    ("identity without type", "AcScucInstance", put(DEVICE + ["id"], {"local_id": "g1"}),
     "missing field `component_type`", None),
    ("identity number", "AcScucInstance", put(DEVICE + ["id"], {"component_type": "generator", "local_id": 12}),
     "invalid type: integer `12`, expected a string", None),
    ("device reversed with a note", "AcScucInstance",
     pairs(DEVICE, lambda items: list(reversed(items)) + [("note", [1, {"a": None}])]), reads, None),
    ("device without periods", "AcScucInstance", drop(DEVICE, "periods"), "missing field `periods`", None),
    ("device without id and periods", "AcScucInstance", drop(DEVICE, "id", "periods"), "missing field `id`", None),
    ("device kind capitalised", "AcScucInstance", put(DEVICE + ["kind"], "Producer"),
     "unknown variant `Producer`, expected `producer` or `consumer`", None),
    ("device kind as 0", "AcScucInstance", put(DEVICE + ["kind"], 0),
     "invalid type: integer `0`, expected variant identifier", "invalid type: integer `0`, expected string or map"),
    ("device kind as a map", "AcScucInstance", put(DEVICE + ["kind"], {"producer": None}), reads, None),
    ("initial status as 1", "AcScucInstance", put(DEVICE + ["initial_on_status"], 1),
     "invalid type: integer `1`, expected a boolean", None),
    ("on cost infinite", "AcScucInstance", put(DEVICE + ["on_cost"], "Infinity"), reads, None),
    ("on cost null", "AcScucInstance", put(DEVICE + ["on_cost"], None), FLOAT_NULL, None),
    ("ramp limits by position", "AcScucInstance", put(DEVICE + ["ramp_limits"], [1, 2, 3, 4]), reads, None),
    ("ramp limits of three", "AcScucInstance", put(DEVICE + ["ramp_limits"], [1, 2, 3]),
     "invalid length 3, expected struct ScucRampLimits with 4 elements", None),
    ("ramp limits without shutdown", "AcScucInstance", drop(DEVICE + ["ramp_limits"], "shutdown"),
     "missing field `shutdown`", None),
    ("ramp limits with units", "AcScucInstance", extra(DEVICE + ["ramp_limits"], "units", "MW"), reads, None),
    ("ramp up null", "AcScucInstance", put(DEVICE + ["ramp_limits", "up"], None), FLOAT_NULL, None),
    ("devices as a map", "AcScucInstance", put(SCUC + ["devices"], {}), "invalid type: map, expected a sequence", None),
    ("device of seventeen", "AcScucInstance", row(DEVICE, DEVICE_MEMBERS), reads, None),
    ("device of sixteen", "AcScucInstance", row(DEVICE, DEVICE_MEMBERS, 16),
     "invalid length 16, expected struct ScucDevice with 17 elements", None),
    ("period by position", "AcScucInstance",
     put(PERIOD, [False, True, 0, 10, -5, 5, [], [0] * 10]), reads, None),
    ("energy blocks mixed", "AcScucInstance",
     put(PERIOD + ["energy_cost_blocks"], [{"block_size": 5, "marginal_cost": 20}, [30, 2]]), reads, None),
    ("reserve costs without reactive down", "AcScucInstance", drop(PERIOD + ["reserve_costs"], "reactive_down"),
     "missing field `reactive_down`", None),
    ("reserve costs of nine", "AcScucInstance", row(PERIOD + ["reserve_costs"], RESERVE_COSTS, 9),
     "invalid length 9, expected struct ScucReserveCosts with 10 elements", None),
    ("reserve costs of the limits", "AcScucInstance", drop(PERIOD + ["reserve_costs"], "reactive_up", "reactive_down"),
     "missing field `reactive_up`", None),
    ("startups largest", "AcScucInstance",
     put(DEVICE + ["startup_limits", 0, "maximum_startups"], 18446744073709551615), reads, None),
    ("startups beyond", "AcScucInstance",
     put(DEVICE + ["startup_limits", 0, "maximum_startups"], 18446744073709551616),
     "invalid type: floating point `18446744073709552000.0`, expected u64",
     "invalid type: floating point `1.8446744073709552e19`, expected u64"),
    ("startups as a float", "AcScucInstance", put(DEVICE + ["startup_limits", 0, "maximum_startups"], 3.0),
     "invalid type: floating point `3.0`, expected u64", None),
    ("startups negative", "AcScucInstance", put(DEVICE + ["startup_limits", 0, "maximum_startups"], -1),
     "invalid value: integer `-1`, expected u64", None),
    ("startup limits null", "AcScucInstance", put(DEVICE + ["startup_limits"], None),
     "invalid type: null, expected a sequence", None),
    ("energy infinite", "AcScucInstance", put(DEVICE + ["energy_upper_bounds", 0, "energy"], "Infinity"), reads, None),
    ("energy requirement with a note", "AcScucInstance",
     extra(DEVICE + ["energy_upper_bounds", 0], "note", {"a": [1]}), reads, None),
    ("capability none with members", "AcScucInstance",
     put(DEVICE + ["reactive_capability"], {"slope": 2, "kind": "none", "extra": [1]}), reads, None),
    ("capability none by position", "AcScucInstance", put(DEVICE + ["reactive_capability"], ["none"]), reads, None),
    ("capability none with a value", "AcScucInstance", put(DEVICE + ["reactive_capability"], ["none", 0]),
     "invalid length 1, expected 0 elements in sequence", None),
    ("capability tag last", "AcScucInstance", put(DEVICE + ["reactive_capability"], {
        "reactive_power_at_zero_active_power": -10, "slope": 0.5, "kind": "linear"}), reads, None),
    ("capability linear without q0", "AcScucInstance",
     put(DEVICE + ["reactive_capability"], {"kind": "linear", "slope": 0.5}),
     "missing field `reactive_power_at_zero_active_power`", None),
    ("capability slope twice", "AcScucInstance", put(DEVICE + ["reactive_capability"], Pairs([
        ("kind", "linear"), ("slope", 0.5), ("slope", 0.6), ("reactive_power_at_zero_active_power", 1)])),
     "duplicate field `slope`", None),
    ("capability tag capitalised", "AcScucInstance", put(DEVICE + ["reactive_capability"], {"kind": "Linear"}),
     "unknown variant `Linear`, expected one of `none`, `linear`, `bounded`", None),
    ("capability without tag", "AcScucInstance", put(DEVICE + ["reactive_capability"], {"slope": 1}),
     "missing field `kind`", None),
    ("capability bounded without slope max", "AcScucInstance", put(DEVICE + ["reactive_capability"], {
        "kind": "bounded", "reactive_power_at_zero_active_power_min": -1,
        "reactive_power_at_zero_active_power_max": 1, "slope_min": 0}), "missing field `slope_max`", None),
    ("capability not a number", "AcScucInstance", put(DEVICE + ["reactive_capability"], {
        "kind": "linear", "reactive_power_at_zero_active_power": "NaN", "slope": 0}), reads, None),
    ("capability nan", "AcScucInstance", put(DEVICE + ["reactive_capability"], {
        "kind": "linear", "reactive_power_at_zero_active_power": "nan", "slope": 0}),
     'invalid value: string "nan", expected a number or one of "Infinity", "-Infinity", "NaN"', None),
    ("capability by position", "AcScucInstance", put(DEVICE + ["reactive_capability"], ["linear", 3, 0.2]), reads, None),
    ("capability bounded of three", "AcScucInstance",
     put(DEVICE + ["reactive_capability"], ["bounded", 1, 2, 3]),
     "invalid length 3, expected struct variant ScucReactiveCapability::Bounded with 4 elements", None),
    ("capability empty array", "AcScucInstance", put(DEVICE + ["reactive_capability"], []),
     "missing field `kind`", None),
    ("capability null", "AcScucInstance", put(DEVICE + ["reactive_capability"], None),
     lambda message: message.startswith("invalid type: null, expected "), None),

    # AC bus specifications.
    ("specification reordered", "AcPfInstance",
     put(["specifications", 0], Pairs([("q", 1.0), ("p", 1.0), ("kind", "pq")])), reads, None),
    ("pv with a q", "AcPfInstance", put(["specifications", 0], {"kind": "pv", "p": 1.0, "vm": 1.0, "q": 2}), reads, None),
    ("pq without q", "AcPfInstance", put(["specifications", 0], {"kind": "pq", "p": 1.0}), "missing field `q`", None),
    ("pq without p and q", "AcPfInstance", put(["specifications", 0], {"kind": "pq"}), "missing field `p`", None),
    ("pq p null", "AcPfInstance", put(["specifications", 0], {"kind": "pq", "p": None, "q": 1.0}), FLOAT_NULL, None),
    ("specification tag capitalised", "AcPfInstance", put(["specifications", 0], {"kind": "PQ", "p": 1, "q": 1}),
     "unknown variant `PQ`, expected one of `pq`, `pv`, `reference`, `isolated`", None),
    ("reference of one value", "AcPfInstance", put(["specifications", 0], ["reference", 1.0]),
     "invalid length 1, expected struct variant AcBusSpecification::Reference with 2 elements", None),

    # OPF objectives and constraint selections.
    ("objective as an array", "DcOpfInstance", put(["objective"], []), reads, None),
    ("objective with a weight", "DcOpfInstance", put(["objective"], {"terms": [], "weight": 1}),
     "unknown field `weight`, expected `terms`", None),
    ("objective terms null", "DcOpfInstance", put(["objective"], {"terms": None}),
     "invalid type: null, expected a sequence", None),
    ("term with a cost", "DcOpfInstance",
     put(["objective"], {"terms": [{"cost": 3, "term": "network_generator_cost"}]}), reads, None),
    ("term as a string", "DcOpfInstance", put(["objective"], {"terms": ["network_generator_cost"]}),
     'invalid type: string "network_generator_cost", expected internally tagged enum ObjectiveTerm', None),
    ("term as null", "DcOpfInstance", put(["objective"], {"terms": [None]}),
     "invalid type: null, expected internally tagged enum ObjectiveTerm", None),
    ("term by position", "DcOpfInstance", put(["objective"], {"terms": [["active_power_dispatch_cost"]]}), reads, None),
    ("term by position with a value", "DcOpfInstance",
     put(["objective"], {"terms": [["active_power_dispatch_cost", 1]]}),
     "invalid length 1, expected 0 elements in sequence", None),
    ("term as an empty array", "DcOpfInstance", put(["objective"], {"terms": [[]]}), "missing field `term`", None),
    ("term capitalised", "DcOpfInstance", put(["objective"], {"terms": [{"term": "Network_generator_cost"}]}),
     "unknown variant `Network_generator_cost`, expected `network_generator_cost` or `active_power_dispatch_cost`",
     None),
    ("term without tag", "DcOpfInstance", put(["objective"], {"terms": [{"cost": 1}]}), "missing field `term`", None),
    ("term as its position", "DcOpfInstance", put(["objective"], {"terms": [{"term": 1}]}),
     "invalid type: integer `1`, expected variant identifier", reads),
    ("selection of identities", "DcOpfInstance",
     put(["constraints", "voltage_bounds"], {"identities": ["g1", "g2"], "select": "only"}), reads, None),
    ("only without identities", "DcOpfInstance", put(["constraints", "voltage_bounds"], {"select": "only"}),
     "missing field `identities`", None),
    ("all with null identities", "DcOpfInstance",
     put(["constraints", "voltage_bounds"], {"select": "all", "identities": None}), reads, None),
    ("selection tag as a map", "DcOpfInstance", put(["constraints", "voltage_bounds"], {"select": {"none": None}}), reads,
     None),
    ("selection tag as a number", "DcOpfInstance", put(["constraints", "voltage_bounds"], {"select": 1}),
     "expected value", "invalid type: integer `1`, expected string or map"),
    ("selection tag as null", "DcOpfInstance", put(["constraints", "voltage_bounds"], {"select": None}),
     "expected value", "invalid type: null, expected string or map"),
    ("selection tag as a map of two", "DcOpfInstance",
     put(["constraints", "voltage_bounds"], {"select": {"none": None, "all": None}}),
     "expected value", "invalid value: map, expected map with a single key"),

    # Solution terminations.
    ("termination as a string", "DcPfSolution", put(["termination"], "converged"),
     'invalid type: string "converged", expected internally tagged enum Termination', None),
    ("termination as a number", "DcPfSolution", put(["termination"], 3),
     "invalid type: integer `3`, expected internally tagged enum Termination", None),
    ("termination by tag", "DcPfSolution", put(["termination"], {"kind": "unbounded"}), reads, None),

    # Geometries of geographic features: exactly one member.
    ("geometry empty", "GeoLayer", put(["features", 0, "geometry"], {}),
     "invalid value: map, expected map with a single key", None),
    ("geometry of two", "GeoLayer", put(["features", 0, "geometry"], {"point": [0, 0], "line_string": []}),
     "invalid value: map, expected map with a single key", None),

    # Multiconductor load voltage models: plain float lists.
    ("voltage model with a null", "MulticonductorNetwork",
     put(["loads", 0, "voltage_model"], {"model": "constant_power", "v_nom": [None]}),
     "invalid type: null, expected f64", None),
    ("voltage model with a word", "MulticonductorNetwork",
     put(["loads", 0, "voltage_model"], {"model": "constant_power", "v_nom": ["x"]}),
     'invalid type: string "x", expected f64', None),
    ("voltage model not a number", "MulticonductorNetwork",
     put(["loads", 0, "voltage_model"], {"model": "constant_power", "v_nom": ["NaN"]}), reads, None),
    ("constraints without angle bounds", "DcOpfInstance", drop(["constraints"], "angle_bounds"),
     "missing field `angle_bounds`", None),
    ("constraints without two bounds", "DcOpfInstance", drop(["constraints"], "voltage_bounds", "angle_bounds"),
     "missing field `voltage_bounds`", None),
    ("constraints with a comment", "DcOpfInstance", extra(["constraints"], "comment", "x"), reads, None),

    # Time series.
    ("series empty", "TimeSeries_of_BalancedNetwork", put([], {"time_points": [], "values": []}), reads, None),
    ("series empty reordered", "TimeSeries_of_BalancedNetwork", put([], {"values": [], "time_points": []}), reads, None),
    ("series without values", "TimeSeries_of_BalancedNetwork", put([], {"time_points": []}),
     "missing field `values`", None),
    ("series empty object", "TimeSeries_of_BalancedNetwork", put([], {}), "missing field `time_points`", None),
    ("series with an extra", "TimeSeries_of_BalancedNetwork", pairs([], lambda items: items + [("extra", 1)]),
     "unknown field `extra`, expected `time_points` or `values`", None),

    # LinDist3Flow build options.
    ("options by name", "LinDist3FlowPfInstance",
     put(OPTIONS, {"unsupported": "lower", "reference_policy": "explicit", "require_neutral_provenance": True}), reads,
     None),
    ("options by position", "LinDist3FlowPfInstance", put(OPTIONS, ["explicit", "lower", True]), reads, None),
    ("options without provenance", "LinDist3FlowPfInstance", drop(OPTIONS, "require_neutral_provenance"),
     "missing field `require_neutral_provenance`", None),
    ("options without policies", "LinDist3FlowPfInstance", drop(OPTIONS, "reference_policy", "unsupported"),
     "missing field `reference_policy`", None),
    ("reference policy as a map", "LinDist3FlowPfInstance",
     put(OPTIONS + ["reference_policy"], {"source_propagated": None}), reads, None),
    ("reference policy capitalised", "LinDist3FlowPfInstance", put(OPTIONS + ["reference_policy"], "Auto"),
     "unknown variant `Auto`, expected one of `auto`, `explicit`, `source_propagated`", None),
    ("options with a comment", "LinDist3FlowPfInstance", extra(OPTIONS, "comment", "x"),
     "unknown field `comment`, expected one of `reference_policy`, `unsupported`, `require_neutral_provenance`",
     None),
    ("provenance null", "LinDist3FlowPfInstance", put(OPTIONS + ["require_neutral_provenance"], None),
     "invalid type: null, expected a boolean", None),
    ("policy approximate", "LinDist3FlowPfInstance", put(OPTIONS + ["unsupported"], "approximate"), reads, None),
    ("policy as a unit map", "LinDist3FlowPfInstance", put(OPTIONS + ["unsupported"], {"permissive": None}), reads, None),
    ("policy as an empty map", "LinDist3FlowPfInstance",
     put(OPTIONS + ["unsupported"], {"permissive": {}}), "invalid type: map, expected unit", reads),
    ("policy capitalised", "LinDist3FlowPfInstance", put(OPTIONS + ["unsupported"], "Reject"),
     "unknown variant `Reject`, expected one of `reject`, `lower`, `approximate`, `permissive`", None),
    ("policy misspelt", "LinDist3FlowPfInstance", put(OPTIONS + ["unsupported"], "approximated"),
     "unknown variant `approximated`, expected one of `reject`, `lower`, `approximate`, `permissive`", None),
    ("policy empty", "LinDist3FlowPfInstance", put(OPTIONS + ["unsupported"], ""),
     "unknown variant ``, expected one of `reject`, `lower`, `approximate`, `permissive`", None),
    ("policy as 0", "LinDist3FlowPfInstance", put(OPTIONS + ["unsupported"], 0),
     "invalid type: integer `0`, expected variant identifier", "invalid type: integer `0`, expected string or map"),
    ("policy null", "LinDist3FlowPfInstance", put(OPTIONS + ["unsupported"], None),
     "invalid type: null, expected variant identifier", "invalid type: null, expected string or map"),
    ("policy as a map of two", "LinDist3FlowPfInstance",
     put(OPTIONS + ["unsupported"], {"lower": None, "reject": None}), "expected value",
     "invalid value: map, expected map with a single key"),

    # Balanced-network enumerations and case metadata.
    ("bus kind isolated", "balanced", put(["buses", 0, "kind"], "ISOLATED"), reads, None),
    ("bus kind in lower case", "balanced", put(["buses", 0, "kind"], "isolated"),
     "unknown variant `isolated`, expected one of `PQ`, `PV`, `REF`, `ISOLATED`", None),
    ("bus kind map in lower case", "balanced", put(["buses", 0, "kind"], {"ref": None}),
     "unknown variant `ref`, expected one of `PQ`, `PV`, `REF`, `ISOLATED`", None),
    ("bus kind map with an empty map", "balanced", put(["buses", 0, "kind"], {"REF": {}}),
     "invalid type: map, expected unit", reads),
    ("bus kind map with 0", "balanced", put(["buses", 0, "kind"], {"REF": 0}),
     "invalid type: integer `0`, expected unit", None),
    ("source format brask", "balanced", put(["source_format"], "brask-json"), reads, None),
    ("source format psse-raw", "balanced", put(["source_format"], "psse-raw"),
     lambda message: message.startswith("unknown variant `psse-raw`, expected one of `matpower`,")
     and message.count("`") == 2 * 22, None),
    ("control mode asymmetric", "balanced", put(["branches", 0, "control", "mode"], "asymmetric_active_flow"), reads,
     None),
    ("metadata distance beyond i32", "balanced", put(["case_metadata", "forecast_distance"], 2147483648),
     "invalid value: integer `2147483648`, expected i32", None),
    ("metadata distance at i32 minimum", "balanced", put(["case_metadata", "forecast_distance"], -2147483648), reads,
     None),
    ("metadata distance as text", "balanced", put(["case_metadata", "forecast_distance"], "0"),
     'invalid type: string "0", expected i32', None),
    ("metadata with an extra", "balanced", put(["case_metadata"], {"minimum_validation_level": None, "extra": [1]}),
     reads, None),
    ("metadata by position", "balanced", put(["case_metadata"], ["2024-05-01", 15]), reads, None),
    ("metadata of five", "balanced", put(["case_metadata"], ["2024-05-01", 15, None, None, None]),
     "trailing characters", "invalid length 5, expected 4 elements in sequence"),

    # The envelope (always read from text).
    ("producer of three", "MulticonductorNetwork", envelope("producer", {"name": "k", "version": "1", "build": "x"}),
     "unknown field `build`, expected `name` or `version`", None),
    ("producer without version", "MulticonductorNetwork", envelope("producer", {"name": "k"}), "missing field `version`", None),
    ("producer by position", "MulticonductorNetwork", envelope("producer", ["kelvane", "0.11.4"]), reads, None),
    ("extensions null", "MulticonductorNetwork", envelope("extensions", None),
     "invalid type: null, expected an object of at most 4096 extension keys", None),
    ("extensions as a list", "MulticonductorNetwork", envelope("extensions", []),
     "invalid type: sequence, expected an object of at most 4096 extension keys", None),
    ("extension key empty", "MulticonductorNetwork", envelope("extensions", {"": 1}),
     "a stored record carries an invalid extension keys key", None),
    ("extensions at the bound", "MulticonductorNetwork", envelope("extensions", {f"k{i}": i for i in range(4096)}), reads, None),
    ("extensions beyond the bound", "MulticonductorNetwork", envelope("extensions", {f"k{i}": i for i in range(4097)}),
     "a stored record carries more than 4096 extension keys", None),
    ("extension repeated beyond the bound", "MulticonductorNetwork",
     envelope("extensions", Pairs([(f"k{i}", i) for i in range(4096)] + [("k0", 1)])),
     "a stored record carries more than 4096 extension keys", None),
]


def passes(expected, got):
    if expected is OK:
        return reads(got)
    if callable(expected):
        return expected(got)
    return got == expected


def parameters(case):
    """A case as a parameter set named after the case, with the marks it carries."""
    values, marks = (case.values, case.marks) if hasattr(case, "marks") else (case, ())
    return pytest.param(*values[1:], id=values[0], marks=marks)


@pytest.mark.parametrize("kind, edit, typed_first, data_first", [parameters(case) for case in CASES])
@pytest.mark.parametrize("route", ["type first", "data first"])
def test_stored_reader_edge_cases(route, kind, edit, typed_first, data_first):
    expected = data_first if route == "data first" and data_first is not None else typed_first
    head, value = edit(copy.deepcopy(HEAD), kind_value(kind))
    got = outcome(head, value, route == "data first")
    assert passes(expected, got), got


# Envelope members read strictly: the version, the producer, diagnostic severities, source-map
# relations and digest algorithms.
SOURCE = {"id": "/input", "name": "feeder.dss", "byte_length": 10}


def mapped(relation=OK, digest=None, severity=None):
    """An envelope edit: one source, the whole value mapped onto it, and a diagnostic."""
    def change(head, value):
        source = dict(SOURCE, **({"digest": {"algorithm": digest, "value": "00" * 32}} if digest else {}))
        head = {**head, "sources": [source]}
        if relation is not OK:
            head["source_map"] = [{"target": "", "relation": relation,
                                   "spans": [{"source": "/input", "byte_start": 0, "byte_end": 10}]}]
        if severity is not None:
            head["diagnostics"] = [{"id": "d1", "code": "READ.DSS.X", "severity": severity, "message": "m"}]
        return head, value
    return change


def unsupported(version_text):
    return (f"READ.MODULE.UNSUPPORTED: unsupported stored module `kel-ir` version {version_text} written by "
            "kelvane 0.11.4: this build reads `kel-ir` version 2; regenerate this document from its source data")


RELATIONS = "`exact`, `defaulted`, `inferred`, `converted_units`, `aggregated`, `split`, `synthetic`, " \
            "`transformed`, `retained_extra`"


@pytest.mark.parametrize("edit, expected", [
    pytest.param(envelope("version", 2.0), unsupported("2.0"), id="version 2.0"),
    pytest.param(envelope("version", -2), unsupported("-2"), id="version -2"),
    pytest.param(envelope("version", "2"), unsupported('"2"'), id="version as text"),
    pytest.param(envelope("version", 3),
                 "READ.MODULE.UNSUPPORTED: unsupported stored module `kel-ir` version 3 written by kelvane 0.11.4: "
                 "upgrade Kelvane to a release that supports this later IR version", id="version 3"),
    pytest.param(envelope("producer", {"name": "", "version": ""}),
                 "checked: REQUEST.RECORD.INVALID_IDENTIFIER: producer name and version must be nonempty and bounded",
                 id="producer of empty strings"),
    pytest.param(mapped("converted_units"), OK, id="relation by name"),
    pytest.param(mapped({"exact": None}), OK, id="relation as a unit pair"),
    pytest.param(mapped("Converted_Units"), f"unknown variant `Converted_Units`, expected one of {RELATIONS}",
                 id="relation in capitals"),
    pytest.param(mapped({"exact": True}), "invalid type: boolean `true`, expected unit", id="relation pair of true"),
    pytest.param(mapped(None), lambda got: got.startswith("invalid type: null"), id="relation null"),
    pytest.param(mapped({"exact": None, "split": None}), lambda got: got != "ok", id="relation of two members"),
    pytest.param(mapped(digest="sha256"), OK, id="digest sha256"),
    pytest.param(mapped(digest="SHA256"), "unknown variant `SHA256`, expected `sha256`", id="digest in capitals"),
    pytest.param(mapped(digest="md5"), "unknown variant `md5`, expected `sha256`", id="digest md5"),
    pytest.param(mapped(severity="Note"), "unknown variant `Note`, expected one of `error`, `warning`, `remark`, `note`",
                 id="severity in capitals"),
    pytest.param(mapped(severity="info"), "unknown variant `info`, expected one of `error`, `warning`, `remark`, `note`",
                 id="severity info"),
])
@pytest.mark.parametrize("route", ["type first", "data first"])
def test_envelope_member_edge_cases(route, edit, expected):
    head, value = edit(copy.deepcopy(HEAD), kind_value("MulticonductorNetwork"))
    got = outcome(head, value, route == "data first")
    assert passes(expected, got), got


@pytest.mark.parametrize("severity", ["error", "warning", "remark", "note"])
def test_envelope_severities_read(severity):
    head, value = mapped(severity=severity)(copy.deepcopy(HEAD), kind_value("MulticonductorNetwork"))
    assert outcome(head, value, False) == OK
