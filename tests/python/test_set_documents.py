"""Contingency, subsystem and monitored-element sets read back from module documents: the side files
and the kind fixtures by both routes (type first, and data first so the body is held), the edge
cases of the stored records, the content checks, and the texts the side files cannot carry."""

import json
import pathlib

import pytest

import kelvane._kelvane as native

K = native._KelModule
DATA = pathlib.Path(__file__).resolve().parents[1] / "data"
SIDE_FILES = DATA / "contingency"
KINDS = DATA / "stored" / "kinds"

ROUTES = [("type", "data"), ("data", "type")]


def as_bytes(data):
    return data.encode() if isinstance(data, str) else bytes(data)


def serialized(handle):
    return as_bytes(handle._serialize_memory()["artifacts"][0]["data"])


def document(tag, data, order=("type", "data")):
    value = {"type": tag, "data": data}
    return json.dumps({"schema": "kel-ir", "version": 2, "producer": {"name": "t", "version": "1"},
                       "value": {member: value[member] for member in order}}).encode()


def reordered(written, order):
    """The written document with its value's members in `order`, everything else as it was."""
    tree = json.loads(written)
    tree["value"] = {member: tree["value"][member] for member in order}
    return json.dumps(tree, indent=2).encode()


def ordered(text):
    """A JSON text as nested lists of members, so that member order takes part in comparisons."""
    return json.loads(text, object_pairs_hook=list)


def written_data(handle):
    return json.loads(serialized(handle))["value"]["data"]


@pytest.mark.parametrize("name, token, kind", [
    ("sample.con", "psse-con", "kelvane.ContingencySet"),
    ("sample.sub", "psse-sub", "kelvane.SubsystemSet"),
    ("sample.mon", "psse-mon", "kelvane.MonitoredSet"),
])
def test_side_files_come_back_from_their_documents(name, token, kind):
    parsed = K._parse_path(str(SIDE_FILES / name))
    canonical = parsed._emit_memory(token)["artifacts"][0]["data"]
    written = serialized(parsed)
    for order in ROUTES:
        back = K._deserialize_memory(reordered(written, order) if order != ROUTES[0] else written)
        assert back._type_name == kind
        for handle in (back, back._copy()):
            assert handle._type_name == kind
            emitted = handle._emit_memory(token)
            assert (emitted["fidelity"], emitted["diagnostics"]) == ("canonical", [])
            assert emitted["artifacts"][0]["data"] == canonical
            assert serialized(handle) == written
        with pytest.raises(native.KelvaneError) as refused:
            back._emit_memory("matpower")
        assert refused.value.code == "REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE"
        assert str(refused.value).endswith(f"write this file as `{token}`")


@pytest.mark.parametrize("fixture", ["ContingencySet", "ContingencySet_empty", "SubsystemSet", "MonitoredSet",
                                     "GeoLayer"])
def test_kind_fixtures_come_back_on_both_routes(fixture):
    text = (KINDS / f"{fixture}.json").read_text()
    value = json.loads(text)
    for order in ROUTES:
        back = K._deserialize_memory(document(value["type"], value["data"], order))
        assert back._type_name == value["type"]
        assert ordered(json.dumps(json.loads(serialized(back))["value"])) == ordered(text)


def read_back(tag, data, order):
    return K._deserialize_memory(document(tag, data, order))


def refusal(tag, data, order):
    with pytest.raises(native.KelvaneError) as caught:
        read_back(tag, data, order)
    return caught.value


CON, SUB, MON = "kelvane.ContingencySet", "kelvane.SubsystemSet", "kelvane.MonitoredSet"


def case_with(action):
    return {"cases": [{"name": "C", "actions": [action]}]}


# Bodies that read, and the data each is written back as.
@pytest.mark.parametrize("tag, data, written", [
    (CON, [], {}),
    (SUB, [], {}),
    (MON, [], {}),
    (CON, {"retained": [{"line": 3, "text": "x"}, [4, "y"]]},
     {"retained": [{"line": 3, "text": "x", "after_end": False}, {"line": 4, "text": "y", "after_end": False}]}),
    (CON, case_with({"kind": "remove_shunt", "bus": 5, "id": None}), case_with({"kind": "remove_shunt", "bus": 5})),
    (CON, {"cases": [{"name": "C", "note": [1]}], "other": {}}, {"cases": [{"name": "C"}]}),
    (MON, {"statements": [{"kind": "voltage_range", "scope": {"kind": 6, "kv": 230}, "vmin": 1, "vmax": 1.05}]},
     {"statements": [{"kind": "voltage_range", "scope": {"kind": "kv", "kv": 230.0}, "vmin": 1.0, "vmax": 1.05}]}),
    (SUB, {"subsystems": [{"name": "a"}, {"name": " A "}]}, {"subsystems": [{"name": "a"}, {"name": " A "}]}),
])
def test_bodies_read_on_both_routes(tag, data, written):
    for order in ROUTES:
        assert written_data(read_back(tag, data, order)) == written


# Bodies refused by the readers or the content check, with the message on each route (None: the
# body reads on that route and is written back as `written`).
@pytest.mark.parametrize("tag, data, type_first, data_first", [
    (CON, {"cases": [{"name": "A"}, {"name": "  "}]}, "contingency case 1 has no name", None),
    (CON, {"automatic": [{"order": "single", "target": "branch", "subsystem": "", "low_voltage_3w": False}]},
     "automatic specification 0 names no subsystem", None),
    (CON, {"retained": [{"line": 0, "text": "x"}], "cases": [{"name": ""}]},
     "the contingency set states a statement kept as text whose line is 0, and lines are 1 based", None),
    (SUB, {"subsystems": [{"name": "A", "groups": [{"selectors": [{"kind": "kv_range", "lo": 230, "hi": 115}]}]}]},
     "subsystem `A` states a base kV band that does not run low to high", None),
    (SUB, {"subsystems": [{"name": " "}]}, "subsystem 0 has no name", None),
    (MON, {"statements": [{"kind": "voltage_range", "scope": {"kind": "all_buses"}, "vmin": 1.1, "vmax": 0.9}]},
     "monitor statement 0 states a voltage range that does not run low to high", None),
    (MON, {"statements": [{"kind": "interface", "name": "I", "rating_mw": "NaN"}]},
     "monitor statement 0 states an interface rating that is not finite", None),
    (CON, case_with({"kind": "change_load", "bus": 1, "change": {"op": "set", "amount": "NaN", "unit": "mw"}}),
     "contingency case `C` states a change amount that is not finite", None),
    (CON, case_with({"kind": "change_load", "bus": 1, "change": {"op": "set", "amount": "10", "unit": "mw"}}),
     'invalid type: string "10", expected f64', None),
    (CON, case_with({"kind": "trip"}),
     "unknown variant `trip`, expected one of `open_branch`, `open_three_winding`, `remove_machine`, `add_machine`, "
     "`remove_shunt`, `remove_switched_shunt`, `remove_load`, `disconnect_bus`, `change_load`, `change_generation`, "
     "`unrecognized`", None),
    (CON, case_with({"kind": 7, "bus": 3}), "invalid type: integer `7`, expected variant identifier",
     case_with({"kind": "disconnect_bus", "bus": 3})),
    (MON, {"statements": [{"kind": 2, "branches": []}]}, "invalid type: integer `2`, expected variant identifier",
     {"statements": [{"kind": "branches", "branches": []}]}),
])
def test_bodies_refused_with_each_routes_message(tag, data, type_first, data_first):
    caught = refusal(tag, data, ROUTES[0])
    assert caught.code == "READ.MODULE.INVALID"
    assert str(caught).startswith(f"READ.MODULE.INVALID: {type_first}")
    if isinstance(data_first, dict):
        assert written_data(read_back(tag, data, ROUTES[1])) == data_first
    else:
        assert str(refusal(tag, data, ROUTES[1])).startswith(f"READ.MODULE.INVALID: {type_first}")


def test_geographic_layers_are_checked_then_read_back():
    layer = json.loads((KINDS / "GeoLayer.json").read_text())
    # The held route takes the coordinate space's tag by position, the text route by name only.
    projected = {"space": {"space": 1, "crs": "EPSG:4326"}}
    assert written_data(read_back(layer["type"], projected, ROUTES[1])) == {
        "space": {"space": "projected", "crs": "EPSG:4326"}}
    assert str(refusal(layer["type"], projected, ROUTES[0])).startswith(
        "READ.MODULE.INVALID: invalid type: integer `1`, expected variant identifier")
    # A keyless point is kept (the GeoJSON reader makes one); a keyless route names no element.
    unplaced = {"space": {"space": "unknown"},
                "features": [{"target": "bus", "key": {}, "geometry": {"point": [0, 0]}},
                             {"target": "bus", "key": {}, "geometry": {"line_string": [[0, 0], [1, 1]]}}]}
    not_finite = {"space": {"space": "unknown"},
                  "features": [{"target": "bus", "key": {"id": "1"}, "geometry": {"point": ["NaN", 0]}}]}
    for data, message in [(unplaced, "geo feature 1 names no element"),
                          (not_finite, "geo feature 0 has no finite geometry"),
                          ({"space": {"space": "unknown"},
                            "features": [{"target": "bus", "key": {"index": -1}, "geometry": {"point": [0, 0]}}]},
                           "invalid value: integer `-1`")]:
        for order in ROUTES:
            assert str(refusal(layer["type"], data, order)).startswith(f"READ.MODULE.INVALID: {message}")


def emitted(tag, data, token):
    out = K._deserialize_memory(document(tag, data))._emit_memory(token)
    return as_bytes(out["artifacts"][0]["data"]), out["diagnostics"]


def test_texts_the_side_files_cannot_carry_are_substituted_once_per_kind():
    dispatch = "UNIT DISPATCH\ndetail\nEND"
    data = {"cases": [{"name": "C\nD", "actions": [
        {"kind": "unrecognized", "text": "MOVE 10 MW\nFROM BUS 1"},
        {"kind": "remove_machine", "bus": 7, "id": "a'b\"c"},
        {"kind": "add_machine", "bus": 7, "id": "x\r\ny"},
        {"kind": "unrecognized", "text": dispatch}]}],
        "retained": [{"line": 3, "text": "KEPT\nAS TEXT", "after_end": True}]}
    text, diagnostics = emitted(CON, data, "psse-con")
    assert [d.code for d in diagnostics] == ["EMIT.PSSE.VALUE_SUBSTITUTED"] * 3
    assert [d.message.split(" held ")[0] for d in diagnostics] == [
        "1 case name(s)", "2 identifier(s)", "1 unrecognized statement(s)"]
    assert all(d.severity == "warning" for d in diagnostics)
    back = written_data(K._parse_memory(text, "again.con"))
    assert back["cases"] == [{"name": "C D", "actions": [
        {"kind": "unrecognized", "text": "MOVE 10 MW FROM BUS 1"},
        {"kind": "remove_machine", "bus": 7, "id": "a'b'c"},
        {"kind": "add_machine", "bus": 7, "id": "x  y"},
        {"kind": "unrecognized", "text": dispatch}]}]
    # A retained statement keeps its line feed: its lines come back as statements of their own.
    assert [(r["text"], r["after_end"]) for r in back["retained"]] == [("KEPT", True), ("AS TEXT", True)]
    # The document keeps every text as it was.
    assert written_data(K._deserialize_memory(document(CON, data)))["cases"] == data["cases"]

    subsystems = {"subsystems": [{"name": "North\nEast", "groups": [
        {"join": {"kind": "named", "name": "J\"'"}, "selectors": [{"kind": "area", "from": 1, "to": 1}]}]}]}
    text, diagnostics = emitted(SUB, subsystems, "psse-sub")
    assert [d.message.split(" held ")[0] for d in diagnostics] == ["1 subsystem name(s)", "1 join name(s)"]
    back = written_data(K._parse_memory(text, "again.sub"))
    assert [s["name"] for s in back["subsystems"]] == ["North East"]
    assert back["subsystems"][0]["groups"][0]["join"] == {"kind": "named", "name": "J''"}

    monitored = {"statements": [{"kind": "interface", "name": "I\n1", "branches": [{"from": 1, "to": 2, "circuit": "\"'"}]},
                                {"kind": "ties_from_subsystem", "subsystem": "S\rT"}]}
    text, diagnostics = emitted(MON, monitored, "psse-mon")
    assert [d.message.split(" held ")[0] for d in diagnostics] == [
        "1 subsystem name(s)", "1 interface name(s)", "1 circuit(s)"]
    back = written_data(K._parse_memory(text, "again.mon"))
    assert back["statements"] == [
        {"kind": "interface", "name": "I 1", "branches": [{"from": 1, "to": 2, "circuit": "''"}]},
        {"kind": "ties_from_subsystem", "subsystem": "S T"}]
