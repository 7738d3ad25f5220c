"""Balanced network records read from a held value (a document whose `data` member comes before its
`type`) against the same records read straight from text: each case edits one small network and is
read both ways, with each way's expected outcome."""

import copy
import json
import pathlib

import pytest

import kelvane._kelvane as native

from test_module_documents import public_cases

K = native._KelModule

SMALL = pathlib.Path(__file__).resolve().parents[1] / "data" / "matpower" / "case_sections.m"

FLOAT_NULL = 'a floating point value cannot be null; use a number, "Infinity", "-Infinity", or "NaN"'
SOURCE_FORMATS = ("matpower", "powermodels-json", "egret-json", "psse", "psse-rawx", "powerworld", "pandapower-json",
                  "pslf", "powerworld-pwb", "in-memory", "normalized", "gridfm", "pypsa-csv", "goc3-json",
                  "brask-json", "opfdata-json", "xiidm", "jiidm", "cgmes", "ucte", "ieee-cdf")

WINDING = {"bus": 1, "tap": 1.0, "shift": 0.0, "nominal_kv": 135.0, "rate_a": 0.0, "rate_b": 0.0, "rate_c": 0.0}
WINDING_ROW = [1, 1.0, 0.0, 135.0, 0.0, 0.0, 0.0]
IMPEDANCE = {"r": 0.0, "x": 0.1, "base_mva": 100.0}
TRANSFORMER = {"windings": [WINDING] * 3, "z": [IMPEDANCE] * 3, "star_vm": 1.0, "star_va": 0.0, "mag_g": 0.0,
               "mag_b": 0.0, "in_service": True, "extras": {}}
SWITCH = {"from": 1, "to": 2, "closed": False, "extras": {}}
SVC = {"bus": 1, "b_min_siemens": -1.0, "b_max_siemens": 1.0, "voltage_setpoint_kv": 135.0,
       "reactive_power_setpoint_mvar": 0.0, "regulation_mode": "voltage", "regulating": True, "p": 0.0, "q": 0.0,
       "in_service": True, "extras": {}}
ZIP = {"kind": "zip", "p_constant_power": 0.5, "q_constant_power": 0.5, "p_constant_current": 0.25,
       "q_constant_current": 0.25, "p_constant_impedance": 0.25, "q_constant_impedance": 0.25}
LOAD_ROW = [2, 10.0, 2.0, None, True, None, {}]


@pytest.fixture(scope="module")
def document():
    parsed = json.loads(K._parse_path(str(SMALL))._serialize_memory()["artifacts"][0]["data"])
    # Pointers by member name do not reach into records rewritten as arrays.
    parsed["source_map"] = []
    return parsed


def ordered(parsed, data_first):
    value = parsed["value"]
    parsed["value"] = {"data": value["data"], "type": value["type"]} if data_first else {
        "type": value["type"], "data": value["data"]}
    return json.dumps(parsed).encode()


def outcome(text):
    try:
        return K._deserialize_memory(text)._serialize_memory()["artifacts"][0]["data"]
    except native.KelvaneError as error:
        assert error.code == "READ.MODULE.INVALID", str(error)
        message = str(error)
        prefix = "READ.MODULE.INVALID: "
        assert message.startswith(prefix) and " at line " in message, message
        return message[len(prefix):message.rindex(" at line ")]


# ---- Edits of the small network ----

def put(path, value):
    """Sets the member at `path` (names and positions under the network) to `value`."""
    def change(data):
        target = data
        for step in path[:-1]:
            target = target[step]
        target[path[-1]] = copy.deepcopy(value)
    return change


def drop(path):
    def change(data):
        target = data
        for step in path[:-1]:
            target = target[step]
        del target[path[-1]]
    return change


def append(collection, record):
    def change(data):
        data[collection] = list(data[collection]) + [copy.deepcopy(record)]
    return change


def transformer(**members):
    return append("transformers_3w", {**TRANSFORMER, **members})


def model(value):
    return put(["loads", 0, "voltage_model"], value)


def with_pairs(collection, position, pairs):
    """Replaces one record by an object written from `pairs`, repeated names included."""
    def change(data):
        data[collection][position] = Pairs(pairs)
    return change


class Pairs(dict):
    """An object that keeps repeated member names when rendered by `json.dumps`."""

    def __init__(self, pairs):
        super().__init__(pairs)
        self.pairs = pairs

    def items(self):
        return iter(self.pairs)

    def __len__(self):
        return len(self.pairs)

    def __bool__(self):
        return bool(self.pairs)


def load_pairs(*extra):
    return [("bus", 2), ("p", 10.0), ("q", 2.0), ("in_service", True), ("extras", {}), *extra]


GENERATOR = ["bus", "energy_source", "pg", "qg", "pmax", "pmin", "qmax", "qmin", "vg", "mbase", "in_service", "cost",
             "caps", "voltage_regulation_on", "regulating_terminal", "regulated_bus", "active_power_control", "uid",
             "controllable"]
HVDC = ["from", "to", "in_service", "pf", "pt", "qf", "qt", "vf", "vt", "pmin", "pmax", "qminf", "qmaxf", "qmint",
        "qmaxt", "loss0", "loss1", "resistance_ohm", "nominal_voltage_kv", "converters_mode", "converter1",
        "converter2", "cost", "uid", "extras"]
AREA = ["number", "slack_bus", "net_interchange", "tolerance", "name", "uid", "area_type"]


def row_of(record, order):
    """The record as an array in member order, null for members it leaves out."""
    return [record.get(name) for name in order]


OK = None

# (case, edit, outcome from a held value, outcome from text when it differs); OK reads, and then both
# routes write the same bytes.
CASES = [
    # Enumerations given by name.
    ("kind as a unit map", put(["buses", 0, "kind"], {"REF": None}), OK, OK),
    ("kind as an empty map", put(["buses", 0, "kind"], {"REF": {}}), OK, "invalid type: map, expected unit"),
    ("kind as a number", put(["buses", 0, "kind"], 7), "invalid type: integer `7`, expected string or map",
     "expected value"),
    ("kind with a value", put(["buses", 0, "kind"], {"REF": 1}), "invalid type: integer `1`, expected unit", None),
    ("kind as a map of none", put(["buses", 0, "kind"], {}), "invalid value: map, expected map with a single key",
     "expected value"),
    ("kind as a map of two", put(["buses", 0, "kind"], {"REF": None, "PQ": None}),
     "invalid value: map, expected map with a single key", "expected value"),
    ("kind in lower case", put(["buses", 0, "kind"], "pq"),
     "unknown variant `pq`, expected one of `PQ`, `PV`, `REF`, `ISOLATED`", None),
    ("source format as an empty map", put(["source_format"], {"matpower": {}}), OK,
     "invalid type: map, expected unit"),
    ("source format in upper case", put(["source_format"], "MATPOWER"),
     "unknown variant `MATPOWER`, expected one of " + ", ".join(f"`{name}`" for name in SOURCE_FORMATS), None),
    ("source format null", put(["source_format"], None), "invalid type: null, expected string or map",
     "expected value"),
    ("energy source by map", put(["generators", 0, "energy_source"], {"wind": None}), OK, OK),
    ("energy source capitalised", put(["generators", 0, "energy_source"], "Hydro"),
     "unknown variant `Hydro`, expected one of `hydro`, `nuclear`, `wind`, `thermal`, `solar`, `other`", None),
    ("compensator mode", append("static_var_compensators", {**SVC, "regulation_mode": "Voltage"}),
     "unknown variant `Voltage`, expected `voltage` or `reactive_power`", None),
    ("compensator mode by map", append("static_var_compensators", {**SVC, "regulation_mode": {"reactive_power": None}}),
     OK, OK),

    # Three-winding transformers and their fixed groups of three.
    ("three windings", transformer(), OK, OK),
    ("four windings", transformer(windings=[WINDING] * 4), "invalid length 4, expected 3 elements in sequence",
     "trailing characters"),
    ("two windings", transformer(windings=[WINDING] * 2), "invalid length 2, expected an array of length 3", None),
    ("impedances as a map", transformer(z=IMPEDANCE), "invalid type: map, expected an array of length 3", None),
    ("winding by position", transformer(windings=[WINDING_ROW] * 3), OK, OK),
    ("short winding", transformer(windings=[WINDING_ROW[:6]] * 3),
     "invalid length 6, expected struct Winding with 8 elements", None),
    ("winding bus negative", transformer(windings=[{**WINDING, "bus": -2}] * 3),
     "invalid value: integer `-2`, expected usize", None),
    ("impedance without base", transformer(z=[{"r": 0.0, "x": 0.1}] * 3), "missing field `base_mva`", None),
    ("transformer in service as 1", transformer(in_service=1), "invalid type: integer `1`, expected a boolean", None),

    # Load voltage models.
    ("constant power with a value", model(["constant_power", 1]), "invalid length 1, expected 0 elements in sequence",
     None),
    ("constant power skips members", model({"kind": "constant_power", "p_constant_power": "anything"}), OK, OK),
    ("variant by position", model({"kind": 2, "p": 1.0, "q": 1.0, "gamma_p": 2.0, "gamma_q": 2.0}), OK,
     "invalid type: integer `2`, expected variant identifier"),
    ("variant position out of range", model({"kind": 3}), "invalid value: integer `3`, expected variant index 0 <= i < 3",
     "invalid type: integer `3`, expected variant identifier"),
    ("zip tag last with a note", model({**{k: v for k, v in ZIP.items() if k != "kind"}, "note": 1, "kind": "zip"}),
     OK, OK),
    ("zip member not a number", model({**ZIP, "q_constant_power": "NaN"}), OK, OK),
    ("zip member null", model({**ZIP, "p_constant_power": None}), "invalid type: null, expected f64", None),
    ("zip by position", model(["zip", 0.5, 0.5, 0.25, 0.25, 0.25, 0.25]), OK, OK),
    ("zip too short", model(["zip", 0.5, 0.5]),
     "invalid length 2, expected struct variant LoadVoltageModel::Zip with 9 elements", None),
    ("load type as a float", model({**ZIP, "load_type": 2.0}), "invalid type: floating point `2.0`, expected i32", None),
    ("load type too large", model({**ZIP, "load_type": 2147483648}),
     "invalid value: integer `2147483648`, expected i32", None),
    ("exponential without gamma q", model({"kind": "exponential", "p": 1.0, "q": 1.0, "gamma_p": 2.0}),
     "missing field `gamma_q`", None),
    ("exponential by position", model(["exponential", 1.0, 1.0, None, 2.0, 2.0]), OK, OK),
    # Every member of an exponential model stands in its array, `v_nom` as null when it has none.
    ("exponential too short", model(["exponential", 1.0, 1.0]),
     "invalid length 2, expected struct variant LoadVoltageModel::Exponential with 5 elements", None),
    ("model tag in capitals", model({"kind": "ZIP"}),
     "unknown variant `ZIP`, expected one of `constant_power`, `zip`, `exponential`", None),
    ("model without tag", model({"p": 1.0}), "missing field `kind`", None),

    # Element records: members, positions and lists.
    ("load by position", put(["loads", 0], LOAD_ROW), OK, OK),
    ("load of three", put(["loads", 0], LOAD_ROW[:3]), "invalid length 4, expected struct Load with 7 elements", None),
    ("load of eight", put(["loads", 0], LOAD_ROW + [None]), "invalid length 8, expected 7 elements in sequence",
     "trailing characters"),
    ("load power null", put(["loads", 0, "p"], None), FLOAT_NULL, None),
    ("load power not a number", put(["loads", 0, "p"], "NaN"), OK, OK),
    ("load power named wrongly", put(["loads", 0, "p"], "nan"),
     'invalid value: string "nan", expected a number or one of "Infinity", "-Infinity", "NaN"', None),
    ("load bus negative", put(["loads", 0, "bus"], -1), "invalid value: integer `-1`, expected usize", None),
    ("load bus as a float", put(["loads", 0, "bus"], 1.0), "invalid type: floating point `1.0`, expected usize", None),
    ("load in service as 1", put(["loads", 0, "in_service"], 1), "invalid type: integer `1`, expected a boolean", None),
    ("load power twice", with_pairs("loads", 0, load_pairs(("p", 10.0))), "duplicate field `p`", None),
    ("load unknown member", put(["loads", 0, "zone"], {"any": [1, {"thing": None}]}), OK, OK),
    ("load without bus and power", with_pairs("loads", 0, load_pairs()[3:]), "missing field `bus`", None),
    ("load extras null", put(["loads", 0, "extras"], None), "invalid type: null, expected a map", None),
    ("loads as a map", put(["loads"], {}), "invalid type: map, expected a sequence", None),
    ("load as a number", put(["loads", 0], 3), "invalid type: integer `3`, expected struct Load", None),
    ("shunt count too large", put(["shunts", 0, "section_count"], 4294967296),
     "invalid value: integer `4294967296`, expected u32", None),
    ("bus of eight", put(["buses", 0], [1, "REF", 1.0, 0.0, 135.0, 1.1, 0.9, None]),
     "invalid length 9, expected struct Bus with 15 elements", None),
    ("bus of sixteen", put(["buses", 0], [1, "REF", 1.06, 0.0, 135.0, 1.1, 0.9, None, None, 1, 1, None, "1", None, {},
                                          None]),
     "invalid length 16, expected 15 elements in sequence", "trailing characters"),
    ("bus extras as a list", put(["buses", 0, "extras"], []), "invalid type: sequence, expected a map", None),
    ("switch of three", append("switches", [1, 2, False]), "invalid length 10, expected struct Switch with 11 elements",
     None),
    ("switch closed as text", append("switches", {**SWITCH, "closed": "true"}),
     'invalid type: string "true", expected a boolean', None),
    ("switch rating infinite", append("switches", {**SWITCH, "thermal_rating": "Infinity", "pf": None}), OK, OK),
    ("generator regulation null", put(["generators", 0, "voltage_regulation_on"], None),
     "invalid type: null, expected a boolean", None),
    ("generator caps as a list", put(["generators", 0, "caps"], []), "invalid type: sequence, expected a map", None),
    ("generator caps null member", put(["generators", 0, "caps"], {"pc1": None}), FLOAT_NULL, None),
    ("storage without q loss", drop(["storage", 0, "q_loss"]), "missing field `q_loss`", None),
    ("hvdc resistance twice", with_pairs("hvdc", 0, [("resistance_ohm", None), ("resistance_ohm", 0.5)]),
     "duplicate field `resistance_ohm`", None),
    ("generator caps with a note", put(["generators", 0, "caps"], {"pc1": 5.0, "apf": 0.5, "notes": 1.0}), OK, OK),
    ("generator of eleven", lambda data: data["generators"].__setitem__(0, row_of(data["generators"][0], GENERATOR)[:11]),
     "invalid length 11, expected struct Generator with 19 elements", None),
    ("generator of twelve", lambda data: data["generators"].__setitem__(
        0, row_of(data["generators"][0], GENERATOR)[:11] + [None]), OK, OK),
    ("hvdc of twenty-six", lambda data: data["hvdc"].__setitem__(0, row_of(data["hvdc"][0], HVDC) + [None]),
     "invalid length 26, expected 25 elements in sequence", "trailing characters"),
    ("hvdc of seventeen", lambda data: data["hvdc"].__setitem__(0, row_of(data["hvdc"][0], HVDC)[:17]),
     "invalid length 24, expected struct Hvdc with 25 elements", None),
    ("area of four", lambda data: data["areas"].__setitem__(0, row_of(data["areas"][0], AREA)[:4]),
     "invalid length 4, expected struct Area with 7 elements", None),
    ("transformer of eleven", append("transformers_3w", [[WINDING_ROW] * 3, [[0.0, 0.1, 100.0]] * 3, 1.0, 0.0, 0.0, 0.0,
                                                         True, None, None, {}, None]),
     "invalid length 11, expected 10 elements in sequence", "trailing characters"),
    ("transformer of eight", append("transformers_3w", [[WINDING_ROW] * 3, [[0.0, 0.1, 100.0]] * 3, 1.0, 0.0, 0.0,
                                                        0.0, True, None]),
     "invalid length 9, expected struct Transformer3W with 10 elements", None),
    ("bus number beyond 64 bits", put(["buses", 0, "id"], 10 ** 20),
     "invalid type: floating point `1e20`, expected usize",
     "invalid type: floating point `100000000000000000000.0`, expected usize"),
    ("generated uid as a number", put(["generated_uids"], [7]), "invalid type: integer `7`, expected a string", None),

    # The network's own members.
    ("network name as a number", put(["name"], 5), "invalid type: integer `5`, expected a string", None),
    ("base frequency null", put(["base_frequency"], None), FLOAT_NULL, None),
    ("base frequency left out", drop(["base_frequency"]), OK, OK),
    ("switches null", put(["switches"], None), "invalid type: null, expected a sequence", None),
    ("switches left out", drop(["switches"]), OK, OK),
    ("buses left out", drop(["buses"]), "missing field `buses`", None),
    ("solver null", put(["solver"], None), OK, OK),
]


@pytest.mark.parametrize("case, change, held, text", CASES, ids=[case[0] for case in CASES])
def test_network_records_from_a_held_value_and_from_text(document, case, change, held, text):
    parsed = copy.deepcopy(document)
    change(parsed["value"]["data"])
    from_text = outcome(ordered(copy.deepcopy(parsed), data_first=False))
    from_held = outcome(ordered(parsed, data_first=True))
    expected_text = held if text is None else text
    if held is OK:
        assert from_held.startswith(b"{"), from_held
    else:
        assert from_held == held
    if expected_text is OK:
        assert from_text.startswith(b"{"), from_text
    else:
        assert from_text == expected_text
    if held is OK and expected_text is OK:
        assert from_held == from_text


def test_network_bodies_by_their_own_kind(document):
    """The network body itself: null, an array of 20 members, and arrays too short or too long."""
    def body(value):
        parsed = copy.deepcopy(document)
        parsed["value"]["data"] = value
        return outcome(ordered(parsed, data_first=True)), outcome(ordered(copy.deepcopy(parsed), data_first=False))

    assert body(None) == ("invalid type: null, expected struct BalancedNetworkTables",) * 2
    assert body(["n", 100]) == ("invalid length 7, expected struct BalancedNetworkTables with 20 elements",) * 2
    data = document["value"]["data"]
    order = ["name", "base_mva", "base_frequency", "geo", "case_metadata", "detailed_connectivity", "generated_uids",
             "buses", "loads", "shunts", "static_var_compensators", "branches", "switches", "generators", "storage",
             "hvdc", "transformers_3w", "areas", "solver", "source_format"]
    row = [data.get(name) for name in order]
    held, text = body(row)
    assert held == text and held.startswith(b"{")
    assert body(row[:19]) == ("invalid length 19, expected struct BalancedNetworkTables with 20 elements",) * 2
    assert body(row + [None]) == ("invalid length 21, expected 20 elements in sequence", "trailing characters")


def test_public_cases_read_the_same_from_a_held_value(public_data):
    """Each public case's document, rewritten with `data` before `type`, reads back to the bytes of
    the document as written."""
    count = 0
    for path, declared in public_cases(public_data):
        document = K._parse_path(str(path), declared)._serialize_memory()["artifacts"][0]["data"]
        parsed = json.loads(document)
        held = ordered(parsed, data_first=True)
        assert held.index(b'"data"') < held.index(b'"type"'), path.name
        assert outcome(held) == outcome(document) == document, path.name
        count += 1
    assert count >= 15
