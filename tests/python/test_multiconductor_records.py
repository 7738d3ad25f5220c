"""Stored multiconductor records read from module documents on both reading routes: each case edits the
fixture network and reads it with `type` before `data` (the records read straight from text) and with
`data` first (the records read from the held value), each route with its own expected outcome."""

import copy
import json
import pathlib
import re

import pytest

import kelvane._kelvane as native

from test_held_network_records import Pairs

K = native._KelModule
FIXTURE = pathlib.Path(__file__).resolve().parents[1] / "data" / "stored" / "multiconductor_network.json"
TYPE = "kelvane.MulticonductorNetwork"

FLOAT_NULL = 'a floating point value cannot be null; use a number, "Infinity", "-Infinity", or "NaN"'


def invalid_float(text):
    return f'invalid value: string "{text}", expected a number or one of "Infinity", "-Infinity", "NaN"'


# Members of each record in declared order (the order of the array form).
MEMBERS = {
    "network": ["name", "base_frequency", "geo", "buses", "linecodes", "lines", "switches", "transformers", "loads",
                "generators", "ibrs", "control_profiles", "shunts", "capacitors", "sources", "untyped", "commands",
                "options", "source_format", "extras"],
    "linecodes": ["name", "n_conductors", "r_series", "x_series", "g_from", "b_from", "g_to", "b_to", "i_max", "s_max",
                  "source", "extras"],
    "switches": ["name", "bus_from", "bus_to", "terminal_map_from", "terminal_map_to", "open", "i_max", "extras"],
    "windings": ["bus", "terminal_map", "conn", "v_ref", "s_rating", "r_pct", "tap", "r_neutral", "x_neutral"],
    "transformers": ["name", "windings", "xsc_pct", "phases", "extras"],
    "capacitors": ["name", "bus", "terminal_map", "configuration", "q_rated", "v_nom", "extras"],
    "loads": ["name", "bus", "terminal_map", "configuration", "p_nom", "q_nom", "voltage_model", "extras"],
    "generators": ["name", "bus", "terminal_map", "configuration", "p_nom", "q_nom", "p_min", "p_max", "q_min", "q_max",
                   "cost", "s_max", "i_max", "extras"],
    "sources": ["name", "bus", "terminal_map", "v_magnitude", "v_angle", "energy_cost_rate", "extras"],
    "ibrs": ["name", "bus", "terminal_map", "topology", "prime_mover", "s_max", "i_max", "p_avail", "p_min", "p_max",
             "q_min", "q_max", "control_profile", "voltage_aggregation", "extras"],
    "control_profiles": ["name", "power_factor", "volt_var", "volt_watt", "extras"],
    "volt_watt": ["voltage_reference", "breakpoints", "p_limits", "p_unit", "p_ref"],
    "untyped": ["class", "name", "props"],
}


def fixture():
    return json.loads(FIXTURE.read_text())


def document(network, data_first):
    """A module document holding `network`, its body before or after its type tag."""
    value = {"data": network, "type": TYPE} if data_first else {"type": TYPE, "data": network}
    head = {"schema": "kel-ir", "version": 2, "producer": {"name": "kelvane", "version": "0.11.4"}}
    return json.dumps({**head, "value": value}, indent=2).encode()


def written_network(module):
    return json.loads(module._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def outcome(network, data_first):
    """The network as written back after reading, or the read's message without its position."""
    try:
        module = K._deserialize_memory(document(network, data_first))
    except native.KelvaneError as error:
        assert error.code == "READ.MODULE.INVALID", str(error)
        prefix = "READ.MODULE.INVALID: "
        message = str(error)
        assert message.startswith(prefix), message
        assert re.search(r" at line \d+ column \d+$", message), message
        return message[len(prefix):message.rindex(" at line ")]
    return written_network(module)


# ---- Edits of the fixture network ----

def at(data, path):
    for step in path:
        data = data[step]
    return data


def replace(data, path, value):
    """`data` with the value at `path` replaced (the new root when `path` is empty)."""
    if not path:
        return value
    at(data, path[:-1])[path[-1]] = value
    return data


def put(path, value):
    """Sets the member at `path` (names and positions under the network) to `value`."""
    def change(data):
        return replace(data, path, copy.deepcopy(value))
    return change


def drop(path, *names):
    """Removes the named members of the record at `path`."""
    def change(data):
        record = at(data, path)
        for name in names:
            record.pop(name, None)
        return data
    return change


def keep(path, *names):
    """Keeps only the named members of the record at `path`."""
    def change(data):
        record = at(data, path)
        return replace(data, path, {name: record[name] for name in names if name in record})
    return change


def rename(path, old, new):
    def change(data):
        record = at(data, path)
        return replace(data, path, {(new if name == old else name): value for name, value in record.items()})
    return change


def reverse(path):
    """The members of the record at `path` in reverse order."""
    def change(data):
        record = at(data, path)
        return replace(data, path, dict(reversed(list(record.items()))))
    return change


def twice(path, name, first):
    """The record at `path` names `name` twice: first with `first`, then with its own value."""
    def change(data):
        record = at(data, path)
        pairs = [(name, first)] + list(record.items())
        return replace(data, path, Pairs(pairs))
    return change


def extra(path, name, value, times=1):
    """Adds an undeclared member `name` (`times` times) to the record at `path`."""
    def change(data):
        record = at(data, path)
        return replace(data, path, Pairs(list(record.items()) + [(name, copy.deepcopy(value))] * times))
    return change


def positional(path, kind, length=None, tail=()):
    """The record at `path` as an array in declared order (null where it leaves a member out), cut to
    `length` values, then `tail` appended."""
    def change(data):
        record = at(data, path)
        row = [record.get(name) for name in MEMBERS[kind]]
        row = (row if length is None else row[:length]) + list(tail)
        return replace(data, path, row)
    return change


def chain(*changes):
    def change(data):
        for step in changes:
            data = step(data)
        return data
    return change


# ---- Expected outcomes ----

class Same:
    """Reads and writes back the fixture network, with the changes `expect` makes to it."""

    def __init__(self, expect=None):
        self.expect = expect

    def network(self):
        network = fixture()
        return network if self.expect is None else self.expect(network)


SAME = Same()


def holds(path, value):
    """Reads, and the written network holds `value` at `path`; `None` for a member written as null,
    `ABSENT` for one not written."""
    return Same(put(path, value) if value is not ABSENT else drop(path[:-1], path[-1]))


ABSENT = object()


def reads(check):
    """Reads, and `check(written network)` holds."""
    return check


def loads_model(value):
    return put(["loads", 0, "voltage_model"], value)


ZIP = {"model": "zip", "v_nom": [240.0], "alpha_z": [0.2], "alpha_i": [0.3], "alpha_p": [0.5], "beta_z": [0.1],
       "beta_i": [0.1], "beta_p": [0.8]}
IBR = ["name", "bus", "terminal_map", "topology", "prime_mover", "s_max", "extras"]

# (case, edit, outcome with the type first, outcome with the data first when it differs).
CASES = [
    # Lists of stored floats.
    ("float list empty", put(["loads", 0, "p_nom"], []), holds(["loads", 0, "p_nom"], []), None),
    ("float list with non-finite values", put(["loads", 0, "p_nom"], [1, "Infinity", "-Infinity", "NaN", -2.5]),
     holds(["loads", 0, "p_nom"], [1.0, "Infinity", "-Infinity", "NaN", -2.5]), None),
    ("float list lower-case nan", put(["loads", 0, "p_nom"], ["nan"]), invalid_float("nan"), None),
    ("float list number as text", put(["loads", 0, "p_nom"], ["1.5"]), invalid_float("1.5"), None),
    ("float list null element", put(["loads", 0, "p_nom"], [1.0, None]), FLOAT_NULL, None),
    ("float list null", put(["loads", 0, "p_nom"], None), "invalid type: null, expected a sequence", None),
    ("float list as a map", put(["loads", 0, "p_nom"], {}), "invalid type: map, expected a sequence", None),
    ("float list as an integer", put(["loads", 0, "p_nom"], 3), "invalid type: integer `3`, expected a sequence", None),
    ("float list as a float", put(["loads", 0, "p_nom"], 3.5),
     "invalid type: floating point `3.5`, expected a sequence", None),
    ("float list with a boolean", put(["sources", 0, "v_magnitude"], [True]),
     "invalid type: boolean `true`, expected f64", None),
    ("float list infinite", put(["sources", 0, "v_magnitude"], ["Infinity"]),
     holds(["sources", 0, "v_magnitude"], ["Infinity"]), None),

    # Line codes, lines and switches.
    ("line codes empty", put(["linecodes"], []), holds(["linecodes"], []), None),
    ("line codes null", put(["linecodes"], None), "invalid type: null, expected a sequence", None),
    ("line codes as a map", put(["linecodes"], {}), "invalid type: map, expected a sequence", None),
    ("switch as a string", put(["switches", 0], "sw"), 'invalid type: string "sw", expected struct DistSwitch', None),
    ("line code reversed", reverse(["linecodes", 0]), SAME, None),
    ("line code Name", rename(["linecodes", 0], "name", "Name"), "missing field `name`", None),
    ("line code g_fr", rename(["linecodes", 0], "g_from", "g_fr"), "missing field `g_from`", None),
    ("line code undeclared member", extra(["linecodes", 0], "zone", [1, {"a": None}, "x"], 3), SAME, None),
    ("switch i_max null", put(["switches", 0, "i_max"], None), holds(["switches", 0, "i_max"], None), None),
    ("switch i_max absent", drop(["switches", 0], "i_max"), holds(["switches", 0, "i_max"], None), None),
    ("switch i_max twice", twice(["switches", 0], "i_max", None), "duplicate field `i_max`", None),
    ("line code without extras", drop(["linecodes", 0], "extras"), "missing field `extras`", None),
    ("line code extras null", put(["linecodes", 0, "extras"], None), "invalid type: null, expected a map", None),
    ("line code extras repeated", put(["linecodes", 0, "extras"], Pairs([("k", 1), ("k", 2)])),
     holds(["linecodes", 0, "extras"], {"k": 2}), None),
    ("conductors as a float", put(["linecodes", 0, "n_conductors"], 3.0),
     "invalid type: floating point `3.0`, expected usize", None),
    ("conductors negative", put(["linecodes", 0, "n_conductors"], -1),
     "invalid value: integer `-1`, expected usize", None),
    ("conductors three", put(["linecodes", 0, "n_conductors"], 3), holds(["linecodes", 0, "n_conductors"], 3), None),
    ("switch open as text", put(["switches", 0, "open"], "true"),
     'invalid type: string "true", expected a boolean', None),
    ("ragged matrix", put(["linecodes", 0, "r_series"], [[1.0, 2.0], [3.0]]),
     holds(["linecodes", 0, "r_series"], [[1.0, 2.0], [3.0]]), None),
    ("empty matrix", put(["linecodes", 0, "r_series"], []), holds(["linecodes", 0, "r_series"], []), None),
    ("line length infinite", put(["lines", 0, "length"], "Infinity"), holds(["lines", 0, "length"], "Infinity"), None),
    ("line length null", put(["lines", 0, "length"], None), FLOAT_NULL, None),
    ("switch of eight", positional(["switches", 0], "switches"), SAME, None),
    ("switch of six", positional(["switches", 0], "switches", 6),
     "invalid length 7, expected struct DistSwitch with 8 elements", None),
    ("switch of nine", positional(["switches", 0], "switches", tail=[None]), "trailing characters",
     "invalid length 9, expected 8 elements in sequence"),
    ("line code of nine", positional(["linecodes", 0], "linecodes", 9),
     "invalid length 11, expected struct DistLineCode with 12 elements", None),
    ("line code of five", positional(["linecodes", 0], "linecodes", 5),
     "invalid length 5, expected struct DistLineCode with 12 elements", None),
    ("wrong kind before a missing member", chain(put(["switches", 0, "open"], 1), drop(["switches", 0], "name")),
     "invalid type: integer `1`, expected a boolean", None),

    # Transformers, windings, capacitors and shunts.
    ("transformers null", put(["transformers"], None), "invalid type: null, expected a sequence", None),
    ("shunt as true", put(["shunts", 0], True), "invalid type: boolean `true`, expected struct DistShunt", None),
    ("transformer Name", rename(["transformers", 0], "name", "Name"), "missing field `name`", None),
    ("transformer xsc", rename(["transformers", 0], "xsc_pct", "xsc"), "missing field `xsc_pct`", None),
    ("transformer undeclared member", extra(["transformers", 0], "vector_group", {"not": ["a", "record"]}), SAME, None),
    ("transformer of phases alone", keep(["transformers", 0], "phases"), "missing field `name`", None),
    ("transformer name twice", twice(["transformers", 0], "name", "t1"), "duplicate field `name`", None),
    ("r_neutral twice", twice(["transformers", 0, "windings", 0], "r_neutral", None),
     "duplicate field `r_neutral`", None),
    ("r_neutral null", put(["transformers", 0, "windings", 0, "r_neutral"], None),
     holds(["transformers", 0, "windings", 0, "r_neutral"], ABSENT), None),
    ("tap null", put(["transformers", 0, "windings", 0, "tap"], None), FLOAT_NULL, None),
    ("r_neutral not a number", put(["transformers", 0, "windings", 0, "r_neutral"], "NaN"),
     holds(["transformers", 0, "windings", 0, "r_neutral"], "NaN"), None),
    ("phases as a float", put(["transformers", 0, "phases"], 3.0),
     "invalid type: floating point `3.0`, expected usize", None),
    ("phases negative", put(["transformers", 0, "phases"], -1), "invalid value: integer `-1`, expected usize", None),
    ("capacitor without extras", drop(["capacitors", 0], "extras"), "missing field `extras`", None),
    ("shunt without extras", drop(["shunts", 0], "extras"), "missing field `extras`", None),
    ("shunt extras null", put(["shunts", 0, "extras"], None), "invalid type: null, expected a map", None),
    ("connection Wye", put(["transformers", 0, "windings", 0, "conn"], "Wye"),
     "unknown variant `Wye`, expected `wye` or `delta`", None),
    ("connection null", put(["transformers", 0, "windings", 0, "conn"], None), "expected value",
     "invalid type: null, expected string or map"),
    ("capacitor single phase", put(["capacitors", 0, "configuration"], "single_phase"),
     holds(["capacitors", 0, "configuration"], "single_phase"), None),
    ("shunt ragged g", put(["shunts", 0, "g"], [[1.0, 2.0], [3.0]]), holds(["shunts", 0, "g"], [[1.0, 2.0], [3.0]]),
     None),
    ("shunt g of one float", put(["shunts", 0, "g"], [1.0]),
     "invalid type: floating point `1.0`, expected a sequence", None),
    ("winding of seven", positional(["transformers", 0, "windings", 2], "windings", 7), SAME, None),
    ("winding of six", positional(["transformers", 0, "windings", 2], "windings", 6),
     "invalid length 6, expected struct DistWinding with 9 elements", None),
    ("winding of ten", positional(["transformers", 0, "windings", 0], "windings", tail=[None]),
     "trailing characters", "invalid length 10, expected 9 elements in sequence"),
    ("transformer of four", positional(["transformers", 0], "transformers", 4),
     "invalid length 4, expected struct DistTransformer with 6 elements", None),
    ("capacitor of eight", positional(["capacitors", 0], "capacitors", tail=[{}]), "trailing characters",
     "invalid length 8, expected 7 elements in sequence"),
    ("second winding fails", put(["transformers", 0, "windings", 1, "bus"], 2),
     "invalid type: integer `2`, expected a string", None),
    ("bad value before its repeat", twice(["capacitors", 0], "name", 1), "invalid type: integer `1`, expected a string",
     None),

    # Loads and their voltage models.
    ("loads empty", put(["loads"], []), holds(["loads"], []), None),
    ("load note", extra(["loads", 0], "note", {"any": [True, None]}), SAME, None),
    ("load without extras", drop(["loads", 0], "extras"), "missing field `extras`", None),
    ("load without bus and p_nom", drop(["loads", 0], "bus", "p_nom"), "missing field `bus`", None),
    ("load name twice", twice(["loads", 0], "name", "ld1"), "duplicate field `name`", None),
    ("load p_nom non-finite", put(["loads", 0, "p_nom"], ["NaN", 1000, "-Infinity"]),
     holds(["loads", 0, "p_nom"], ["NaN", 1000.0, "-Infinity"]), None),
    ("configuration Wye", put(["loads", 0, "configuration"], "Wye"),
     "unknown variant `Wye`, expected one of `wye`, `delta`, `single_phase`", None),
    ("configuration as a map", put(["loads", 0, "configuration"], {"delta": None}),
     holds(["loads", 0, "configuration"], "delta"), None),
    ("configuration held empty map", put(["loads", 0, "configuration"], {"delta": {}}),
     "invalid type: map, expected unit", holds(["loads", 0, "configuration"], "delta")),
    ("configuration as 1", put(["loads", 0, "configuration"], 1), "expected value",
     "invalid type: integer `1`, expected string or map"),
    ("configuration as a map of two", put(["loads", 0, "configuration"], {"delta": None, "wye": None}),
     "expected value", "invalid value: map, expected map with a single key"),
    ("configuration as an empty map", put(["loads", 0, "configuration"], {}), "expected value",
     "invalid value: map, expected map with a single key"),
    ("configuration with a value", put(["loads", 0, "configuration"], {"delta": 1}),
     "invalid type: integer `1`, expected unit", None),
    ("model after its members", loads_model({"v_nom": [230.0], "model": "constant_power"}), SAME, None),
    ("model by position", put(["loads", 3, "voltage_model"], {**ZIP, "model": 3}),
     "invalid type: integer `3`, expected variant identifier", SAME),
    ("model position out of range", loads_model({"model": 5, "v_nom": [230.0]}),
     "invalid type: integer `5`, expected variant identifier",
     "invalid value: integer `5`, expected variant index 0 <= i < 5"),
    ("zip without alpha_z", put(["loads", 3, "voltage_model"], {k: v for k, v in ZIP.items() if k != "alpha_z"}),
     "missing field `alpha_z`", None),
    ("model null", loads_model(None), "invalid type: null, expected internally tagged enum DistLoadVoltageModel", None),
    ("model without tag", loads_model({"v_nom": [230.0]}), "missing field `model`", None),
    ("model tag twice", loads_model(Pairs([("model", "zip"), ("model", "zip")])), "duplicate field `model`", None),
    ("model tag unknown", loads_model({"model": "ZIP"}),
     "unknown variant `ZIP`, expected one of `constant_power`, `constant_current`, `constant_impedance`, `zip`, "
     "`exponential`", None),
    ("model member as a map", loads_model({"model": "constant_power", "v_nom": {}}),
     "invalid type: map, expected a sequence", None),
    ("model as an array", loads_model(["constant_power", [230.0]]), SAME, None),
    ("model array too long", loads_model(["constant_power", [230.0], [1.0]]),
     "invalid length 2, expected 1 element in sequence", None),
    ("model array too short", loads_model(["exponential", [230.0]]),
     "invalid length 1, expected struct variant DistLoadVoltageModel::Exponential with 3 elements", None),
    ("model empty array", loads_model([]), "missing field `model`", None),
    ("load of eight", positional(["loads", 0], "loads"), SAME, None),
    ("load of nine", positional(["loads", 0], "loads", tail=[None]), "trailing characters",
     "invalid length 9, expected 8 elements in sequence"),
    ("load of seven", positional(["loads", 0], "loads", 7), "invalid length 7, expected struct DistLoad with 8 elements",
     None),
    ("second load refused", put(["loads", 1, "bus"], None), "invalid type: null, expected a string", None),

    # Generators and sources.
    ("generator of required members", keep(["generators", 0], "name", "bus", "terminal_map", "configuration", "p_nom",
                                           "q_nom", "extras"),
     Same(chain(*(put(["generators", 0, name], None) for name in ("p_min", "p_max", "q_min", "q_max", "cost")),
                drop(["generators", 0], "s_max", "i_max"))), None),
    ("generator p_max null", put(["generators", 0, "p_max"], None), holds(["generators", 0, "p_max"], None), None),
    ("generator p_max absent", drop(["generators", 0], "p_max"), holds(["generators", 0, "p_max"], None), None),
    ("generator p_max empty", put(["generators", 0, "p_max"], []), holds(["generators", 0, "p_max"], []), None),
    ("generator without extras", drop(["generators", 0], "extras"), "missing field `extras`", None),
    ("generator cost twice", twice(["generators", 0], "cost", None), "duplicate field `cost`", None),
    ("generator of fourteen", positional(["generators", 0], "generators"), SAME, None),
    ("generator of seven", positional(["generators", 0], "generators", 7),
     "invalid length 10, expected struct DistGenerator with 14 elements", None),
    ("generator of six", positional(["generators", 0], "generators", 6),
     "invalid length 10, expected struct DistGenerator with 14 elements", None),
    ("generator of five", positional(["generators", 0], "generators", 5),
     "invalid length 5, expected struct DistGenerator with 14 elements", None),
    ("generator of twelve", positional(["generators", 0], "generators", 12),
     "invalid length 13, expected struct DistGenerator with 14 elements", None),
    ("generator of fourteen with nulls", chain(positional(["generators", 0], "generators"),
                                               *(put(["generators", 0, i], None) for i in range(6, 13))),
     Same(chain(*(put(["generators", 0, name], None) for name in ("p_min", "p_max", "q_min", "q_max", "cost")),
                drop(["generators", 0], "s_max", "i_max"))), None),
    ("generator of fifteen", positional(["generators", 0], "generators", tail=[None]), "trailing characters",
     "invalid length 15, expected 14 elements in sequence"),
    ("source without energy cost", drop(["sources", 0], "energy_cost_rate"),
     holds(["sources", 0, "energy_cost_rate"], ABSENT), None),
    ("source without angle", drop(["sources", 0], "v_angle"), "missing field `v_angle`", None),
    ("source of five", positional(["sources", 0], "sources", 5),
     "invalid length 6, expected struct VoltageSource with 7 elements", None),
    ("source of eight", positional(["sources", 0], "sources", tail=[None]), "trailing characters",
     "invalid length 8, expected 7 elements in sequence"),
    ("source of seven with a null", chain(positional(["sources", 0], "sources"), put(["sources", 0, 5], None)),
     holds(["sources", 0, "energy_cost_rate"], ABSENT), None),
    ("generators empty", put(["generators"], []), holds(["generators"], []), None),
    ("sources empty", put(["sources"], []), holds(["sources"], []), None),

    # Inverter-based resources.
    ("ibrs empty", put(["ibrs"], []), Same(chain(drop([], "ibrs"))), None),
    ("ibr of required members", keep(["ibrs", 0], *IBR),
     Same(chain(*(put(["ibrs", 0, name], None) for name in ("i_max", "p_avail", "p_min", "p_max", "q_min", "q_max",
                                                              "control_profile", "voltage_aggregation")))), None),
    ("ibr without extras", drop(["ibrs", 0], "extras"), "missing field `extras`", None),
    ("ibr without bus and s_max", drop(["ibrs", 0], "bus", "s_max"), "missing field `bus`", None),
    ("ibr s_max null", put(["ibrs", 0, "s_max"], None), "invalid type: null, expected a sequence", None),
    ("ibr optional members null", chain(*(put(["ibrs", 0, name], None) for name in
                                          ("i_max", "p_avail", "control_profile", "voltage_aggregation"))),
     Same(chain(*(put(["ibrs", 0, name], None) for name in
                  ("i_max", "p_avail", "control_profile", "voltage_aggregation")))), None),
    ("ibr p_avail not a number", put(["ibrs", 0, "p_avail"], "NaN"), holds(["ibrs", 0, "p_avail"], "NaN"), None),
    ("ibr p_avail as a list", put(["ibrs", 0, "p_avail"], [1]), "invalid type: sequence, expected f64", None),
    ("ibr q_max non-finite", put(["ibrs", 0, "q_max"], ["-Infinity", 0]),
     holds(["ibrs", 0, "q_max"], ["-Infinity", 0.0]), None),
    ("topology as a map", put(["ibrs", 0, "topology"], {"THREE_LEG": None}),
     holds(["ibrs", 0, "topology"], "THREE_LEG"), None),
    ("topology in lower case", put(["ibrs", 0, "topology"], "three_leg"),
     "unknown variant `three_leg`, expected one of `SINGLE_PHASE`, `THREE_LEG`, `FOUR_LEG`", None),
    ("topology null", put(["ibrs", 0, "topology"], None), "expected value",
     "invalid type: null, expected string or map"),
    ("topology as a map of two", put(["ibrs", 0, "topology"], {"THREE_LEG": None, "FOUR_LEG": None}),
     "expected value", "invalid value: map, expected map with a single key"),
    ("prime mover as 0", put(["ibrs", 0, "prime_mover"], 0), "expected value",
     "invalid type: integer `0`, expected string or map"),
    ("prime mover unknown", put(["ibrs", 0, "prime_mover"], "pv"),
     "unknown variant `pv`, expected one of `PV`, `BATTERY`, `GENERIC`, `STATCOM`, `DSTATCOM`", None),
    ("aggregation AVERAGED", put(["ibrs", 0, "voltage_aggregation"], "AVERAGED"),
     "unknown variant `AVERAGED`, expected `PER_PHASE` or `AVERAGE`", None),
    ("aggregation as a list", put(["ibrs", 0, "voltage_aggregation"], ["AVERAGE"]), "expected value",
     "invalid type: sequence, expected string or map"),
    ("ibr phases twice", extra(["ibrs", 0], "phases", 3, 2), SAME, None),
    ("ibr control profile twice", twice(["ibrs", 0], "control_profile", None), "duplicate field `control_profile`",
     None),
    ("ibr of fifteen", positional(["ibrs", 0], "ibrs"), SAME, None),
    ("ibr of six", positional(["ibrs", 0], "ibrs", 6), "invalid length 7, expected struct DistIbr with 15 elements",
     None),
    ("ibr of seven", positional(["ibrs", 0], "ibrs", 7), "invalid length 7, expected struct DistIbr with 15 elements",
     None),
    ("ibr of eight", positional(["ibrs", 0], "ibrs", 8), "invalid length 12, expected struct DistIbr with 15 elements",
     None),
    ("ibr of ten", positional(["ibrs", 0], "ibrs", 10), "invalid length 12, expected struct DistIbr with 15 elements",
     None),
    ("ibr of thirteen", positional(["ibrs", 0], "ibrs", 13),
     "invalid length 13, expected struct DistIbr with 15 elements", None),
    ("ibr of fourteen", positional(["ibrs", 0], "ibrs", 14),
     "invalid length 14, expected struct DistIbr with 15 elements", None),
    ("ibr of sixteen", positional(["ibrs", 0], "ibrs", tail=[None]), "trailing characters",
     "invalid length 16, expected 15 elements in sequence"),
    ("ibr unknown control profile", put(["ibrs", 0, "control_profile"], "nowhere"),
     holds(["ibrs", 0, "control_profile"], "nowhere"), None),
    ("second ibr refused", put(["ibrs", 1, "s_max"], None), "invalid type: null, expected a sequence", None),

    # Control profiles.
    ("control profiles empty", put(["control_profiles"], []), Same(drop([], "control_profiles")), None),
    ("profile of name and extras", keep(["control_profiles", 0], "name", "extras"),
     Same(chain(*(put(["control_profiles", 0, name], None) for name in ("power_factor", "volt_var", "volt_watt")))),
     None),
    ("profile of a name", keep(["control_profiles", 0], "name"), "missing field `extras`", None),
    ("profile of neither", keep(["control_profiles", 0], "power_factor"), "missing field `name`", None),
    ("power factor null", put(["control_profiles", 0, "power_factor"], None),
     holds(["control_profiles", 0, "power_factor"], None), None),
    ("power factor as an array", put(["control_profiles", 0, "power_factor"], [0.95]), SAME, None),
    ("power factor empty", put(["control_profiles", 0, "power_factor"], {}), "missing field `pf`", None),
    ("power factor as a float", put(["control_profiles", 0, "power_factor"], 0.95),
     "invalid type: floating point `0.95`, expected struct PowerFactorControl", None),
    ("power factor of two", put(["control_profiles", 0, "power_factor"], [0.95, 1]), "trailing characters",
     "invalid length 2, expected 1 element in sequence"),
    ("volt-var of its lists", keep(["control_profiles", 0, "volt_var"], "breakpoints", "q_limits"),
     Same(chain(*(put(["control_profiles", 0, "volt_var", name], None) for name in
                  ("voltage_reference", "q_unit", "q_ref", "p_min_for_q", "p_min_for_q_max")))), None),
    ("volt-var without q_limits", drop(["control_profiles", 0, "volt_var"], "q_limits"), "missing field `q_limits`",
     None),
    ("volt-var of unequal lists", put(["control_profiles", 0, "volt_var", "breakpoints"], [1.2, 1.1, 1.0, 0.9]),
     holds(["control_profiles", 0, "volt_var", "breakpoints"], [1.2, 1.1, 1.0, 0.9]), None),
    ("q_unit var", put(["control_profiles", 0, "volt_var", "q_unit"], "var"),
     "unknown variant `var`, expected `VA_FRACTION` or `VAR`", None),
    ("q_ref unknown", put(["control_profiles", 0, "volt_var", "q_ref"], "VAR"),
     "unknown variant `VAR`, expected `VAR_MAX` or `VAR_AVAILABLE`", None),
    ("p_unit unknown", put(["control_profiles", 0, "volt_watt", "p_unit"], "VAR"),
     "unknown variant `VAR`, expected `VA_FRACTION` or `W`", None),
    ("p_ref p_max", put(["control_profiles", 0, "volt_watt", "p_ref"], "p_max"),
     "unknown variant `p_max`, expected one of `P_AVAILABLE`, `P_MAX`, `S_MAX`", None),
    ("voltage reference unknown", put(["control_profiles", 0, "volt_watt", "voltage_reference"], "PN"),
     "unknown variant `PN`, expected one of `PN_PER_PHASE`, `PP_PER_PHASE`, `PP_AVERAGED`, `PG_AVERAGED`, "
     "`PN_AVERAGED`, `PG_PER_PHASE`", None),
    ("voltage reference as a map", put(["control_profiles", 0, "volt_var", "voltage_reference"], {"PG_AVERAGED": None}),
     holds(["control_profiles", 0, "volt_var", "voltage_reference"], "PG_AVERAGED"), None),
    ("volt-watt of five", positional(["control_profiles", 1, "volt_watt"], "volt_watt"), SAME, None),
    ("volt-watt of four", positional(["control_profiles", 1, "volt_watt"], "volt_watt", 4),
     "invalid length 4, expected struct VoltWattControl with 5 elements", None),
    ("profile of five", positional(["control_profiles", 2], "control_profiles"), SAME, None),
    ("profile of four", positional(["control_profiles", 2], "control_profiles", 4),
     "invalid length 4, expected struct DistControlProfile with 5 elements", None),
    ("profile of six", positional(["control_profiles", 2], "control_profiles", tail=[None]), "trailing characters",
     "invalid length 6, expected 5 elements in sequence"),
    ("volt-var twice", twice(["control_profiles", 0], "volt_var", None), "duplicate field `volt_var`", None),
    ("two profiles of one name", put(["control_profiles", 1, "name"], "cp1"),
     holds(["control_profiles", 1, "name"], "cp1"), None),

    # Untyped elements.
    ("untyped empty", put(["untyped"], []), holds(["untyped"], []), None),
    ("untyped without properties", put(["untyped", 0, "props"], []), holds(["untyped", 0, "props"], []), None),
    ("property of a name", put(["untyped", 0, "props", 0], ["bus1"]),
     "invalid length 1, expected a tuple of size 2", None),
    ("property empty", put(["untyped", 0, "props", 0], []), "invalid length 0, expected a tuple of size 2", None),
    ("property of three", put(["untyped", 0, "props", 0], ["bus1", "b1", "x"]), "trailing characters",
     "invalid length 3, expected 2 elements in sequence"),
    ("property value a number", put(["untyped", 0, "props", 0], ["kv", 12.47]),
     "invalid type: floating point `12.47`, expected a string", None),
    ("property value null", put(["untyped", 0, "props", 0], ["kv", None]), "invalid type: null, expected a string",
     None),
    ("property as a map", put(["untyped", 0, "props", 0], {"kv": "1"}),
     "invalid type: map, expected a tuple of size 2", None),
    ("property name a number", put(["untyped", 0, "props", 0], [1, "b1"]),
     "invalid type: integer `1`, expected a string", None),
    ("untyped extras", extra(["untyped", 0], "extras", {"a": 1}), SAME, None),
    ("untyped without class and props", drop(["untyped", 0], "class", "props"), "missing field `class`", None),
    ("untyped name twice", twice(["untyped", 0], "name", "r1"), "duplicate field `name`", None),
    ("untyped of three", positional(["untyped", 0], "untyped"), SAME, None),
    ("untyped of two", positional(["untyped", 0], "untyped", 2),
     "invalid length 2, expected struct UntypedObject with 3 elements", None),
    ("untyped of four", positional(["untyped", 0], "untyped", tail=[None]), "trailing characters",
     "invalid length 4, expected 3 elements in sequence"),
    ("untyped as a string", put(["untyped", 0], "r1"), 'invalid type: string "r1", expected struct UntypedObject', None),

    # The network's top level.
    ("network reversed", reverse([]), SAME, None),
    ("network without defaulted lists", drop([], "ibrs", "control_profiles", "capacitors"),
     Same(drop([], "ibrs", "control_profiles", "capacitors")), None),
    ("network without name, geo and format", drop([], "name", "geo", "source_format"),
     Same(chain(put(["name"], None), drop([], "geo"), put(["source_format"], None))), None),
    ("ibrs null", put(["ibrs"], None), "invalid type: null, expected a sequence", None),
    ("capacitors null", put(["capacitors"], None), "invalid type: null, expected a sequence", None),
    ("geo and name null", chain(put(["geo"], None), put(["name"], None)),
     Same(chain(drop([], "geo"), put(["name"], None))), None),
    ("network without extras", drop([], "extras"), "missing field `extras`", None),
    ("network without frequency and buses", drop([], "base_frequency", "buses"), "missing field `base_frequency`",
     None),
    ("network Buses", rename([], "buses", "Buses"), "missing field `buses`", None),
    ("network name with a blank", rename([], "name", "name "), Same(put(["name"], None)), None),
    ("network of document members", chain(*(extra([], name, {"x": [1]}, 2) for name in
                                            ("schema", "version", "producer", "comment"))), SAME, None),
    ("network name twice", twice([], "name", None), "duplicate field `name`", None),
    ("buses as a map", put(["buses"], {}), "invalid type: map, expected a sequence", None),
    ("network as a string", put([], "net"),
     'invalid type: string "net", expected struct MulticonductorNetworkTables', None),
    ("network of twenty", positional([], "network"), SAME, None),
    ("network of twenty with nulls", chain(positional([], "network"), put([0], None), put([2], None),
                                           put([18], None)),
     Same(chain(put(["name"], None), drop([], "geo"), put(["source_format"], None))), None),
    ("network of nineteen", positional([], "network", 19),
     "invalid length 19, expected struct MulticonductorNetworkTables with 20 elements", None),
    ("network of two", positional([], "network", 2),
     "invalid length 3, expected struct MulticonductorNetworkTables with 20 elements", None),
    ("network of ten", positional([], "network", 10),
     "invalid length 12, expected struct MulticonductorNetworkTables with 20 elements", None),
    ("network of twenty-one", positional([], "network", tail=[None]), "trailing characters",
     "invalid length 21, expected 20 elements in sequence"),
    ("command of three", put(["commands", 0], ["new", "line.l1", "x"]), "trailing characters",
     "invalid length 3, expected 2 elements in sequence"),
    ("command of one", put(["commands", 0], ["new"]), "invalid length 1, expected a tuple of size 2", None),
    ("command as a string", put(["commands", 0], "new"),
     'invalid type: string "new", expected a tuple of size 2', None),
    ("options null", put(["options"], None), "invalid type: null, expected a sequence", None),
    ("network extras repeated", put(["extras"], Pairs([("z", 1), ("z", 2)])), holds(["extras"], {"z": 2}), None),
    ("source format unknown", put(["source_format"], "DSS"),
     "unknown variant `DSS`, expected one of `dss`, `bmopf-json`, `pmd-json`", None),
    ("source format as 1", put(["source_format"], 1), "expected value",
     "invalid type: integer `1`, expected string or map"),
    ("frequency null", put(["base_frequency"], None), FLOAT_NULL, None),
]


def edited(edit):
    return edit(fixture())


@pytest.mark.parametrize("edit, typed_first, data_first", [case[1:] for case in CASES],
                         ids=[case[0] for case in CASES])
@pytest.mark.parametrize("route", ["type first", "data first"])
def test_record_rules_on_both_routes(route, edit, typed_first, data_first):
    expected = data_first if route == "data first" and data_first is not None else typed_first
    got = outcome(edited(edit), route == "data first")
    if isinstance(expected, str):
        assert got == expected
    else:
        assert not isinstance(got, str), got
        assert got == expected.network()


def test_held_failures_carry_the_position_of_the_enclosing_value():
    network = fixture()
    network["switches"][0]["open"] = 1
    text = document(network, True)
    with pytest.raises(native.KelvaneError) as failure:
        K._deserialize_memory(text)
    # At the closing brace of the stored value whose body was held.
    end = text.index(b"}", text.index(f'"type": "{TYPE}"'.encode()))
    line = text[:end].count(b"\n") + 1
    column = end - (text[:end].rfind(b"\n") + 1) + 1
    assert str(failure.value).endswith(
        f"invalid type: integer `1`, expected a boolean at line {line} column {column}")


def test_fixture_writes_back_byte_for_byte_on_both_routes():
    written = None
    for data_first in (False, True):
        module = K._deserialize_memory(document(fixture(), data_first))
        text = module._serialize_memory()["artifacts"][0]["data"]
        written = written or text
        assert text == written
        # What was written reads back to the same bytes.
        assert K._deserialize_memory(text)._serialize_memory()["artifacts"][0]["data"] == text


def test_non_finite_voltage_models_read_back_after_a_key_sorted_copy():
    network = fixture()
    network["loads"][0]["voltage_model"]["v_nom"] = ["NaN", "Infinity", "-Infinity"]
    network["loads"][3]["voltage_model"]["alpha_z"] = ["Infinity"]
    written = K._deserialize_memory(document(network, False))._serialize_memory()["artifacts"][0]["data"]
    assert json.loads(written)["value"]["data"]["loads"][0]["voltage_model"]["v_nom"] == ["NaN", "Infinity",
                                                                                         "-Infinity"]
    # The written bytes read back on both routes and after every object's keys were sorted (which puts
    # `data` before `type`), and each read writes the same bytes again.
    parsed = json.loads(written)
    copies = [written, document(parsed["value"]["data"], True), json.dumps(parsed, sort_keys=True).encode(),
              json.dumps(parsed, sort_keys=True, indent=1).encode()]
    for text in copies:
        module = K._deserialize_memory(text)
        assert module._serialize_memory()["artifacts"][0]["data"] == written
