"""PowerModels JSON: public cases written and read back, and public documents of other tools read and
checked against the test's own parse of their JSON (which converts per unit and radians itself)."""

import json
import math
import pathlib

import pytest

import kelvane._kelvane as native

K = native._KelModule
PUBLIC = pathlib.Path(__file__).resolve().parents[1] / "data" / "public"
MATPOWER_CASES = sorted((PUBLIC / "matpower").glob("*.m"))
POWERMODELS = PUBLIC / "powermodels"
FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "data" / "powermodels"

# Fields of the network records that a PowerModels document has no place for.
NOT_CARRIED = {
    "buses": {"evhi", "evlo", "uid", "location", "extras"},
    "loads": {"voltage_model", "uid", "extras"},
    "shunts": {"section_count", "control", "uid", "extras"},
    "branches": {"name", "charging", "rating_sets", "uid", "route", "control", "extras"},
    "switches": {"uid", "extras"},
    "generators": {"energy_source", "voltage_regulation_on", "regulating_terminal", "regulated_bus",
                   "active_power_control", "uid"},
    "storage": {"active_power_control", "uid", "extras"},
    "hvdc": {"resistance_ohm", "nominal_voltage_kv", "converters_mode", "converter1", "converter2", "uid", "extras"},
}


def network(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def emit(handle):
    report = handle._emit_memory("powermodels-json")
    return report["artifacts"][0]["data"], [d.code for d in report["diagnostics"]]


def read(data, format=None):
    """Without a format the JSON classifier routes the document."""
    return K._parse_memory(data, "case.json", format)


def as_float(value):
    return {"NaN": math.nan, "Infinity": math.inf, "-Infinity": -math.inf}.get(value, value)


def mismatches(a, b, path="", tolerance=1e-12):
    """Paths where two JSON values differ; floats within `tolerance` relative, a missing member as null."""
    if isinstance(a, dict) and isinstance(b, dict):
        found = []
        for key in sorted(set(a) | set(b)):
            found += mismatches(a.get(key), b.get(key), f"{path}/{key}", tolerance)
        return found
    if isinstance(a, list) and isinstance(b, list):
        if len(a) != len(b):
            return [f"{path}: length {len(a)} != {len(b)}"]
        return [m for i, (x, y) in enumerate(zip(a, b)) for m in mismatches(x, y, f"{path}/{i}", tolerance)]
    a, b = as_float(a), as_float(b)
    if isinstance(a, float) or isinstance(b, float):
        if not isinstance(a, (int, float)) or not isinstance(b, (int, float)) or isinstance(a, bool):
            return [f"{path}: {a!r} != {b!r}"]
        if a == b or (math.isnan(a) and math.isnan(b)):
            return []
        if abs(a - b) <= tolerance * max(abs(a), abs(b)):
            return []
        return [f"{path}: {a!r} != {b!r}"]
    return [] if a == b else [f"{path}: {a!r} != {b!r}"]


def carried(data):
    """The network with only the fields a PowerModels document carries."""
    out = {key: data[key] for key in ("name", "base_mva")}
    for collection, dropped in NOT_CARRIED.items():
        out[collection] = [{k: v for k, v in record.items() if k not in dropped} for record in data[collection]]
    return out


@pytest.mark.parametrize("case", MATPOWER_CASES, ids=lambda p: p.stem)
def test_public_matpower_cases_round_trip(case):
    first = K._parse_path(str(case))
    written, codes = emit(first)
    assert "EMIT.POWERMODELS.NOT_A_NUMBER" not in codes
    back = read(written)
    assert [d.code for d in back.diagnostics] == []
    assert mismatches(carried(network(first)), carried(network(back))) == []
    # Written again from the read's module document, the same document.
    again = K._deserialize_memory(back._serialize_memory()["artifacts"][0]["data"])
    assert mismatches(json.loads(written), json.loads(emit(again)[0])) == []
    # The read network's module document reads back equal.
    document = back._serialize_memory()["artifacts"][0]["data"]
    assert K._deserialize_memory(document)._serialize_memory()["artifacts"][0]["data"] == document


def test_the_fixture_round_trips_through_its_module_document():
    first = read((FIXTURES / "case_per_unit.json").read_bytes())
    written, _ = emit(K._deserialize_memory(first._serialize_memory()["artifacts"][0]["data"]))
    assert mismatches(carried(network(first)), carried(network(read(written)))) == []


def expected_network(document):
    """The buses, loads, branches and generators of a PowerModels document, converted by hand."""
    base = float(document["baseMVA"])
    per_unit = document.get("per_unit") is True
    s = base if per_unit else 1.0
    k = 180.0 / math.pi if per_unit else 1.0
    ordered = lambda table: sorted(document.get(table, {}).values(), key=lambda row: row.get("index", 0))  # noqa: E731
    kinds = {2: "PV", 3: "REF", 4: "ISOLATED"}
    buses = [{"id": row.get("bus_i", row.get("index")), "kind": kinds.get(row.get("bus_type"), "PQ"),
              "vm": row.get("vm", 1.0), "va": row.get("va", 0.0) * k, "base_kv": row.get("base_kv", 0.0)}
             for row in ordered("bus")]
    loads = [{"bus": row["load_bus"], "p": row.get("pd", 0.0) * s, "q": row.get("qd", 0.0) * s,
              "in_service": row.get("status", 1) != 0} for row in ordered("load")]
    branches = [{"from": row["f_bus"], "to": row["t_bus"], "r": row.get("br_r", 0.0), "x": row.get("br_x", 0.0),
                 "b": row.get("b_fr", 0.0) + row.get("b_to", 0.0), "rate_a": row.get("rate_a", 0.0) * s,
                 "tap": row.get("tap", 1.0) if row.get("transformer") is True else 0.0,
                 "shift": row.get("shift", 0.0) * k, "in_service": row.get("br_status", 1) != 0}
                for row in ordered("branch")]
    generators = [{"bus": row["gen_bus"], "pg": row.get("pg", 0.0) * s, "qg": row.get("qg", 0.0) * s,
                   "pmax": row.get("pmax", math.inf) * s, "pmin": row.get("pmin", -math.inf) * s,
                   "vg": row.get("vg", 1.0), "in_service": row.get("gen_status", 1) != 0}
                  for row in ordered("gen")]
    return {"buses": buses, "loads": loads, "branches": branches, "generators": generators}


def chosen(data, expected):
    return {collection: [{key: record.get(key) for key in wanted[0]} if wanted else {} for record in data[collection]]
            for collection, wanted in ((c, [r.keys() for r in rows][:1]) for c, rows in expected.items())}


@pytest.mark.parametrize("name", ["case3_switches.json", "parser_test_defaults.json", "pp_example_simple.json"])
def test_public_documents_agree_with_their_own_parse(name):
    path = POWERMODELS / name
    data = path.read_bytes()
    expected = expected_network(json.loads(data))
    handle = read(data, "powermodels-json")  # bare `Infinity` words keep the classifier from naming it
    got = chosen(network(handle), expected)
    assert mismatches(expected, got) == []


def test_closed_switches_of_the_public_document():
    path = POWERMODELS / "case3_switches.json"
    switches = network(read(path.read_bytes()))["switches"]
    assert [(s["from"], s["to"], s["closed"]) for s in switches] == [(3, 2, True), (2, 1, True)]


def test_a_dc_line_with_costs_and_extras_reads():
    path = POWERMODELS / "parser_test_defaults.json"
    document = json.loads(path.read_bytes())
    links = network(read(path.read_bytes()))["hvdc"]
    rows = sorted(document["dcline"].values(), key=lambda row: row["index"])
    assert len(links) == len(rows)
    for link, row in zip(links, rows):
        assert link["in_service"] == (row["br_status"] != 0)
        assert as_float(link["qminf"]) == row["qminf"] * document["baseMVA"]
        assert link["cost"]["model"] == row["model"] and link["cost"]["coeffs"] == []


def test_pandapower_converter_output_reads():
    import pandapower
    from pandapower.converter.pandamodels import to_pm
    net = pandapower.networks.example_simple()
    pm = to_pm.convert_pp_to_pm(net)
    text = json.dumps(pm, default=lambda value: value.tolist() if hasattr(value, "tolist") else str(value))
    expected = expected_network(json.loads(text))
    got = chosen(network(read(text.encode(), "powermodels-json")), expected)
    assert mismatches(expected, got) == []


def test_pandapower_converter_output_with_bare_infinity_is_detected():
    import pandapower
    from pandapower.converter.pandamodels import to_pm

    pm = to_pm.convert_pp_to_pm(pandapower.networks.example_simple())
    # Python's own JSON writer gives the converter's infinite limits as bare `Infinity`.
    text = json.dumps(pm, default=lambda value: value.tolist() if hasattr(value, "tolist") else str(value))
    assert "Infinity" in text
    assert native.classify_json_text(text) == ("known", "transmission", "powermodels-json")
    named = network(read(text.encode(), "powermodels-json"))
    assert network(read(text.encode(), None)) == named


REPEATED_MEMBERS = [
    ('{"baseMVA":100,"bus":{"1":{"bus_i":1,"zz":1,"zz":2}}}', "bus", "zz", 1, ("buses", "extras", {"zz": 2})),
    ('{"baseMVA":100,"bus":{"1":{"bus_i":1,"zz":1,"zz":2,"zz":3},"2":{"bus_i":2,"zz":4,"zz":5}}}', "bus", "zz", 3,
     ("buses", "extras", {"zz": 5})),
    ('{"baseMVA":100,"bus":{"1":{"bus_i":1}},"load":{"1":{"load_bus":1,"pd":1,"x":true,"x":false}}}', "load", "x", 1,
     ("loads", "extras", {"x": False})),
]


@pytest.mark.parametrize("text, table, member, count, kept", REPEATED_MEMBERS)
def test_repeated_row_members_keep_the_later_value_and_say_so(text, table, member, count, kept):
    handle = read(text.encode(), "powermodels-json")
    messages = [d.message for d in handle.diagnostics if d.code == "READ.POWERMODELS.FIELD_DROPPED"]
    assert messages == [f"`{table}` row member `{member}` given more than once in one row ({count} time(s)): the "
                        "later value is kept"]
    collection, field, value = kept
    assert network(handle)[collection][-1][field] == value
    # A named member given twice is refused, as before.
    with pytest.raises(Exception, match="duplicate field `vm`"):
        read(b'{"baseMVA":100,"bus":{"1":{"bus_i":1,"vm":1,"vm":2}}}', "powermodels-json")
