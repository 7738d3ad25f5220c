"""Detailed-connectivity records in module documents: refusals on both reading roads (the typed value
with `type` first, read from the text, and with `data` first, read from a held value) with their
positions, the stored series members, and the node-breaker case kept byte for byte on both roads."""

import json
import pathlib
import unicodedata

import pytest

import kelvane._kelvane as native

from test_held_network_records import Pairs

K = native._KelModule
KINDS = pathlib.Path(__file__).resolve().parents[1] / "data" / "stored" / "kinds"
HEAD = {"schema": "kel-ir", "version": 2, "producer": {"name": "tests", "version": "1"}}


def cid(component_type, local_id):
    return {"component_type": component_type, "local_id": local_id}


def network(detail):
    return {"name": "case", "base_mva": 100.0, "loads": [], "shunts": [], "branches": [], "generators": [],
            "storage": [], "hvdc": [], "source_format": "psse", "detailed_connectivity": detail,
            "buses": [{"id": 1, "kind": "REF", "vm": 1.0, "va": 0.0, "base_kv": 100.0, "vmax": 1.1, "vmin": 0.9,
                       "area": 1, "zone": 1, "extras": {}}]}


def document(kind, data, data_first):
    value = Pairs([("data", data), ("type", kind)] if data_first else [("type", kind), ("data", data)])
    return json.dumps(Pairs([*HEAD.items(), ("value", value)]))


def column_after(text, marker, occurrence=1):
    """The column just past the `occurrence`-th `marker` in a one-line text."""
    at = -1
    for _ in range(occurrence):
        at = text.index(marker, at + 1)
    return at + len(marker)


def refusal(text):
    with pytest.raises(native.KelvaneDataError) as raised:
        K._deserialize_memory(text.encode())
    assert raised.value.code == "READ.MODULE.INVALID"
    message = str(raised.value)
    prefix = "READ.MODULE.INVALID: "
    assert message.startswith(prefix), message
    return message[len(prefix):]


def read_outcome(text):
    """None when the reader takes the document (a later check may still refuse it), else the message."""
    try:
        K._deserialize_memory(text.encode())
    except native.KelvaneError as error:
        message = str(error)
        return message if " at line " in message else None
    return None


TERMINAL = {"equipment": cid("load", "L"), "terminal": 1, "voltage_level": cid("voltage_level", "V"),
            "connected": True}
STATION = {"component": cid("vsc", "C"), "dc_terminal1": {}}


# (case, detailed connectivity, text road message, held road message or None when the same,
#  marker whose end is the text road's position, its occurrence).
CASES = [
    ("collection null", {"substations": None}, "invalid type: null, expected a sequence", None,
     '"substations": null', 1),
    ("terminal number 256", {"terminals": [{**TERMINAL, "terminal": 256}]},
     "invalid value: integer `256`, expected u8", None, '"terminal": 256', 1),
    ("terminal bus twice", {"terminals": [Pairs([*TERMINAL.items(), ("bus", cid("bus", "1")), ("bus", cid("bus", "1"))])]},
     "duplicate field `bus`", None, '"bus":', 2),
    ("terminal bus twice, first null", {"terminals": [Pairs([*TERMINAL.items(), ("bus", None), ("bus", cid("bus", "1"))])]},
     "duplicate field `bus`", None, '"bus":', 2),
    ("connectivity node empty", {"connectivity_nodes": [[]]},
     "invalid length 0, expected struct ConnectivityNode with 4 elements", None, '"connectivity_nodes": [[]', 1),
    ("terminal empty", {"terminals": [[]]},
     "invalid length 1, expected struct Terminal with 10 elements", None, '"terminals": [[]', 1),
    ("terminal of eleven values", {"terminals": [[None, cid("load", "L"), 1, cid("voltage_level", "V"), None, None,
                                                  None, True, 1.0, 2.0, 3.0]]},
     "trailing characters", "invalid length 11, expected 10 elements in sequence", "2.0, 3", 1),
    ("tap changer kind capitalised", {"tap_changers": [{"kind": "Ratio"}]},
     "unknown variant `Ratio`, expected `ratio` or `phase`", None, '"kind": "Ratio"', 1),
    ("tap changer kind a number", {"tap_changers": [{"kind": 5}]},
     "expected value", "invalid type: integer `5`, expected string or map", '"kind": 5', 1),
    ("tap changer kind empty map", {"tap_changers": [{"kind": {}}]},
     "expected value", "invalid value: map, expected map with a single key", '"kind": {}', 1),
    ("tap changer kind null", {"tap_changers": [{"kind": None}]},
     "expected value", "invalid type: null, expected string or map", '"kind": n', 1),
    ("DC switch kind with a value", {"dc_switches": [{"kind": {"breaker": 1}}]},
     "invalid type: integer `1`, expected unit", None, '{"breaker": 1', 1),
    ("control mode a number", {"voltage_source_converters": [{"control_mode": 5}]},
     "expected value", "invalid type: integer `5`, expected string or map", '"control_mode": 5', 1),
    ("reactive model of two members", {"line_commutated_converters": [
        {"reactive_model": {"fixed_power_factor": None, "calculated_power_factor": None}}]},
     None, "invalid value: map, expected map with a single key", None, 1),
    ("operating mode misspelt", {"line_commutated_converters": [{"operating_mode": "Rectifier"}]},
     "unknown variant `Rectifier`, expected `rectifier` or `inverter`", None, '"Rectifier"', 1),
    ("regulation mode a boolean", {"tap_changers": [{"regulation_mode": True}]},
     "expected value", "invalid type: boolean `true`, expected string or map", '"regulation_mode": t', 1),
    ("converter without its second terminal", {"voltage_source_converters": [STATION]},
     "missing field `dc_terminal2`", None, '"dc_terminal1": {}}', 1),
    ("limit set a number", {"operational_limit_groups": [{"current_limits": 5}]},
     "invalid type: integer `5`, expected struct LoadingLimits", None, '"current_limits": 5', 1),
    ("limit duration negative", {"operational_limit_groups": [
        {"current_limits": {"temporary_limits": [{"acceptable_duration_seconds": -1}]}}]},
     "invalid value: integer `-1`, expected u64", None, '"acceptable_duration_seconds": -1', 1),
    ("bus number negative", {"voltage_levels": [{"buses": [-1]}]},
     "invalid value: integer `-1`, expected usize", None, '"buses": [-1', 1),
    # A held value is described in its shortest form and with C string escapes.
    ("terminal number 1e20", {"terminals": [{**TERMINAL, "terminal": 1e20}]},
     None, "invalid type: floating point `1e20`, expected u8", None, 1),
    ("terminal number 0.5", {"terminals": [{**TERMINAL, "terminal": 0.5}]},
     None, "invalid type: floating point `0.5`, expected u8", None, 1),
    ("terminal number 2.0", {"terminals": [{**TERMINAL, "terminal": 2.0}]},
     None, "invalid type: floating point `2.0`, expected u8", None, 1),
    ("junction component with a control character", {"junctions": [{"component": "x\u0001\t\""}]},
     None, 'invalid type: string "x\\u{1}\\t\\"", expected struct ComponentId', None, 1),
    ("junction component with U+007F and U+200B", {"junctions": [{"component": "x\u007f\u200b\u00e9"}]},
     None, 'invalid type: string "x\\u{7f}\\u{200b}\u00e9", expected struct ComponentId', None, 1),
]


def held_column(text):
    """Held values are refused at the end of the typed value that held them."""
    return column_after(text, '"type": "kelvane.BalancedNetwork"}')


@pytest.mark.parametrize("case, detail, text_message, held_message, marker, occurrence", CASES,
                         ids=[case[0] for case in CASES])
def test_refusals_on_both_roads(case, detail, text_message, held_message, marker, occurrence):
    text = document("kelvane.BalancedNetwork", network(detail), data_first=False)
    got = refusal(text)
    if text_message is not None:
        assert got == f"{text_message} at line 1 column {column_after(text, marker, occurrence)}"
    held = document("kelvane.BalancedNetwork", network(detail), data_first=True)
    assert refusal(held) == f"{held_message or text_message} at line 1 column {held_column(held)}"


def shortest_float_text(value):
    """The shortest text that reads back to `value`: Python's repr, whose choice between positional
    and exponent forms is the same, with the exponent written without a plus sign or zero padding."""
    text = repr(value)
    if "e" in text:
        mantissa, exponent = text.split("e")
        text = f"{mantissa}e{int(exponent)}"
    assert float(text) == value
    return text


NOT_PRINTABLE = {"Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp", "Zs"}


def c_literal(text):
    """`text` between double quotes with the escapes of a C string literal; any other control or
    non-printable character (by its Unicode category; the ASCII space excepted) as \\u{hex}."""
    named = {'"': '\\"', "\\": "\\\\", "\n": "\\n", "\r": "\\r", "\t": "\\t"}
    out = []
    for character in text:
        if character in named:
            out.append(named[character])
        elif unicodedata.category(character) in NOT_PRINTABLE and character != " ":
            out.append("\\u{%x}" % ord(character))
        else:
            out.append(character)
    return '"' + "".join(out) + '"'


HELD_FLOATS = [1e20, -1e20, 1e300, 1.7976931348623157e308, 1e16, 1e15, 123456789012345.6, 2.0, 0.5, -0.0, 0.0001,
               1e-5, 1.5e-7, 5e-324, 0.1 + 0.2, float(2 ** 64)]
HELD_STRINGS = ["x\u0001", "\u0000", "\u001f", "\u007f", "\u0085", "\u00a0", "\u00ad", "\u200b", "\u2028", "\u3000",
                "\ufeff", "\ue000", "\u0378", "\U000e0001", "tab\tand\nline\r", 'quote " and \\', "single ' quote",
                "caf\u00e9", "e\u0301", "\U0001f600", "a b"]


@pytest.mark.parametrize("value", HELD_FLOATS, ids=[repr(value) for value in HELD_FLOATS])
def test_held_floats_are_described_in_their_shortest_form(value):
    detail = {"terminals": [{**TERMINAL, "terminal": value}]}
    held = document("kelvane.BalancedNetwork", network(detail), data_first=True)
    assert refusal(held) == (f"invalid type: floating point `{shortest_float_text(value)}`, expected u8"
                             f" at line 1 column {held_column(held)}")


@pytest.mark.parametrize("value", HELD_STRINGS, ids=[ascii(value) for value in HELD_STRINGS])
def test_held_strings_are_described_as_c_literals(value):
    detail = {"junctions": [{"component": value}]}
    held = document("kelvane.BalancedNetwork", network(detail), data_first=True)
    assert refusal(held) == (f"invalid type: string {c_literal(value)}, expected struct ComponentId"
                             f" at line 1 column {held_column(held)}")


def test_text_road_keeps_the_json_readers_descriptions():
    """Read straight from text the same values keep the JSON reader's forms: a float written out in
    full and control characters as JSON escapes."""
    number = document("kelvane.BalancedNetwork", network({"terminals": [{**TERMINAL, "terminal": 1e20}]}), False)
    assert refusal(number).startswith("invalid type: floating point `100000000000000000000.0`, expected u8 at ")
    string = document("kelvane.BalancedNetwork", network({"junctions": [{"component": "x\u0001"}]}), False)
    assert refusal(string).startswith('invalid type: string "x\\u0001", expected struct ComponentId at ')


# Enumerations read from a held value take {} beside the spelling, as null; as text only null.
@pytest.mark.parametrize("detail", [
    {"tap_changers": [{"transformer": cid("branch", "T"), "winding": 1, "kind": {"phase": {}},
                       "low_tap_position": 0, "load_tap_changing_capabilities": False, "regulating": False,
                       "regulation_mode": {"current": {}}, "steps": []}]},
    {"dc_switches": [{"component": cid("dc_switch", "S"), "dc_terminal1": {"polarity": {"middle": {}}},
                      "dc_terminal2": {}, "kind": {"breaker": {}}}]},
    {"voltage_source_converters": [{**STATION, "dc_terminal2": {}, "control_mode": {"dc_voltage": {}}}]},
])
def test_held_enumerations_take_an_empty_map_beside_the_spelling(detail):
    held = document("kelvane.BalancedNetwork", network(detail), data_first=True)
    assert read_outcome(held) is None
    text = document("kelvane.BalancedNetwork", network(detail), data_first=False)
    assert refusal(text).startswith("invalid type: map, expected unit at line 1 column ")


# (stored kind, path to the record inside `data`, member added, the record's member names).
SERIES_MEMBERS = [
    ("ScenarioSet_of_BalancedNetwork", ["scenarios", 0], "weight", "one of `id`, `probability`, `value`"),
    ("ScenarioSet_of_BalancedNetwork", ["scenarios", 0], "Id", "one of `id`, `probability`, `value`"),
    ("OperatingPoint_of_BalancedNetwork", [], "time_points", "`network` or `quantities`"),
    ("TimeSeries_of_BalancedNetwork", [], "network", "`time_points` or `values`"),
    ("TimeSeries_of_OperatingPoint_of_BalancedNetwork", [], "quantities",
     "one of `network`, `time_points`, `values`"),
    ("ScenarioSet_of_OperatingPoint_of_BalancedNetwork", [], "values", "`network` or `scenarios`"),
]


@pytest.mark.parametrize("kind, path, name, names", SERIES_MEMBERS)
def test_series_records_refuse_other_members(kind, path, name, names):
    value = json.loads((KINDS / f"{kind}.json").read_text())
    record = value["data"]
    for step in path:
        record = record[step]
    record[name] = 1
    for data_first in (False, True):
        got = refusal(document(value["type"], value["data"], data_first))
        assert got.startswith(f"unknown field `{name}`, expected {names} at line 1 column "), got


@pytest.fixture
def node_breaker_document(public_data):
    path = public_data / "psse" / "IEEE_14_bus_nodeBreaker_rev35.raw"
    return K._parse_path(str(path))._serialize_memory()["artifacts"][0]["data"]


def test_node_breaker_case_is_kept_byte_for_byte_on_both_roads(node_breaker_document):
    parsed = json.loads(node_breaker_document)
    assert parsed["value"]["data"]["detailed_connectivity"]["switches"]
    held = {**parsed, "value": {"data": parsed["value"]["data"], "type": parsed["value"]["type"]}}
    for text in (node_breaker_document, json.dumps(held).encode()):
        again = K._deserialize_memory(text)._serialize_memory()["artifacts"][0]["data"]
        assert again == node_breaker_document


@pytest.mark.parametrize("data_first", [False, True], ids=["text", "held"])
def test_deep_unknown_members_and_long_collections(data_first):
    depth = 100_000
    deep = '{"unknown": ' + "[" * depth + "]" * depth + ', "terminals": []}'
    text = document("kelvane.BalancedNetwork", network({}), data_first).replace(
        '"detailed_connectivity": {}', '"detailed_connectivity": ' + deep)
    assert read_outcome(text) is None

    empty = '{"dc_topological_nodes": [' + ",".join(["{}"] * 1_000_000) + "]}"
    text = document("kelvane.BalancedNetwork", network({}), data_first).replace(
        '"detailed_connectivity": {}', '"detailed_connectivity": ' + empty)
    column = held_column(text) if data_first else column_after(text, '"dc_topological_nodes": [{}')
    assert refusal(text) == f"missing field `component` at line 1 column {column}"
