"""Brask JSON: public MATPOWER cases written and read back, the fixtures read through the module
surface, and the findings of what the writer cannot carry."""

import json
import math
import pathlib

import pytest

import kelvane._kelvane as native

K = native._KelModule
PUBLIC = pathlib.Path(__file__).resolve().parents[1] / "data" / "public"
MATPOWER_CASES = sorted((PUBLIC / "matpower").glob("*.m"))
FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "data" / "brask"


def network(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def emit(handle):
    report = handle._emit_memory("brask-json")
    return report["artifacts"][0]["data"], [d.code for d in report["diagnostics"]]


def as_float(value):
    return {"NaN": math.nan, "Infinity": math.inf, "-Infinity": -math.inf}.get(value, value)


def close(a, b, tolerance=1e-12):
    a, b = as_float(a), as_float(b)
    return a == b or abs(a - b) <= tolerance * max(abs(a), abs(b), 1.0)


def keys_in_byte_order(value):
    """Whether every object of a parsed document lists its members in ascending byte order."""
    if isinstance(value, dict):
        names = [name.encode() for name in value]
        return names == sorted(names) and all(keys_in_byte_order(v) for v in value.values())
    if isinstance(value, list):
        return all(keys_in_byte_order(v) for v in value)
    return True


@pytest.mark.parametrize("case", MATPOWER_CASES, ids=lambda p: p.stem)
def test_public_matpower_cases_round_trip(case):
    first = K._parse_path(str(case))
    written, codes = emit(first)
    assert "EMIT.BRASK.NOT_A_NUMBER" not in codes
    document = json.loads(written)
    assert keys_in_byte_order(document)
    back = K._parse_memory(written, "case.json", None)
    assert [d.code for d in back.diagnostics] == []
    a, b = network(first), network(back)
    assert [bus["id"] for bus in a["buses"]] == [bus["id"] for bus in b["buses"]]
    for x, y in zip(a["branches"], b["branches"]):
        assert (x["from"], x["to"]) == (y["from"], y["to"])
        for key in ("r", "x", "b", "tap", "shift", "rate_a"):
            assert close(x[key], y[key]), (key, x[key], y[key])
    assert [(l["bus"], l["p"], l["q"]) for l in a["loads"]] == [(l["bus"], l["p"], l["q"]) for l in b["loads"]]
    assert [(s["bus"], s["g"], s["b"]) for s in a["shunts"]] == [(s["bus"], s["g"], s["b"]) for s in b["shunts"]]
    for x, y in zip(a["generators"], b["generators"]):
        for key in ("bus", "pmax", "pmin", "qmax", "qmin", "pg", "vg"):
            assert close(x[key], y[key]), (key, x[key], y[key])
        assert x["cost"] == y["cost"]


def test_five_bus_fixture_reads_with_its_findings_and_round_trips():
    handle = K._parse_path(str(FIXTURES / "five_bus.json"))
    codes = [d.code for d in handle.diagnostics]
    assert codes.count("READ.BRASK.RETAINED_SOURCE_ONLY") == 6
    data = network(handle)
    assert data["source_format"] == "brask-json"
    assert len(data["storage"]) == 1 and len(data["hvdc"]) == 1
    written, _ = emit(handle)
    back = network(K._parse_memory(written, "case.json", "brask-json"))
    for collection in ("buses", "loads", "shunts", "generators", "hvdc"):
        assert len(back[collection]) == len(data[collection])
    storage_a, storage_b = data["storage"][0], back["storage"][0]
    for key in ("energy", "energy_rating", "charge_rating", "discharge_rating", "charge_efficiency"):
        assert close(storage_a[key], storage_b[key])
    assert close(data["hvdc"][0]["pt"], back["hvdc"][0]["pt"])


@pytest.mark.parametrize(
    "name, message",
    [
        ("tagged_float.json", "`voltage_max_pu` uses Brask tagged non-finite float values"),
    ],
)
def test_refusals_are_coded_format_errors(name, message):
    with pytest.raises(Exception) as caught:
        K._parse_path(str(FIXTURES / name), "brask-json")
    assert "Brask JSON read error" in str(caught.value) and message in str(caught.value)
    assert getattr(caught.value, "code", "PARSE.SOURCE.MALFORMED") == "PARSE.SOURCE.MALFORMED"
