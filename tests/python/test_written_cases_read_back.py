"""What a writer writes reads back with its own reader: module documents holding values the
MATPOWER text cannot carry are refused with a code, and nothing is written."""

import json
import math
import pathlib

import pytest

import kelvane._kelvane as native

K = native._KelModule
CASE = pathlib.Path(__file__).resolve().parents[1] / "data" / "matpower" / "case_sections.m"


@pytest.fixture
def document():
    """The module document of the MATPOWER fixture, as a JSON object to edit."""
    return json.loads(K._parse_path(str(CASE))._serialize_memory()["artifacts"][0]["data"])


def load(document):
    return K._deserialize_memory(json.dumps(document).encode())


def network(document):
    return document["value"]["data"]


def set_cost(document, collection, index, **members):
    network(document)[collection][index]["cost"].update(members)


RULE = " (model 1 takes two values per point, every other model ncost coefficients)"


@pytest.mark.parametrize("edit, message", [
    (lambda d: set_cost(d, "generators", 0, ncost=5),
     "generator 0 cost lists 3 coefficient(s) but states ncost 5 for model 2" + RULE),
    (lambda d: set_cost(d, "generators", 1, coeffs=[0.25, 20.0]),
     "generator 1 cost lists 2 coefficient(s) but states ncost 3 for model 2" + RULE),
    (lambda d: set_cost(d, "generators", 2, ncost=4),
     "generator 2 cost lists 4 coefficient(s) but states ncost 4 for model 1" + RULE),
    (lambda d: set_cost(d, "hvdc", 0, ncost=3),
     "HVDC link 0 cost lists 2 coefficient(s) but states ncost 3 for model 2" + RULE),
])
def test_a_cost_whose_ncost_disagrees_with_its_coefficients_is_refused(document, edit, message):
    load(document)  # unedited, the document reads
    edit(document)
    with pytest.raises(native.KelvaneError) as caught:
        load(document)
    assert caught.value.code == "READ.MODULE.INVALID"
    assert str(caught.value) == "READ.MODULE.INVALID: " + message


@pytest.mark.parametrize("base", [0.0, -100.0, "NaN", "Infinity", "-Infinity"])
def test_a_base_mva_that_is_no_positive_number_is_refused_before_writing(document, base, tmp_path):
    network(document)["base_mva"] = base
    handle = load(document)  # the document keeps the value ...
    for target in ("matpower", "psse"):  # ... which no case writer writes
        with pytest.raises(native.KelvaneError) as caught:
            handle._emit_path(target, str(tmp_path / "out"))
        assert caught.value.code == "CANONICALIZE.NORMALIZE.INVALID_BASE_MVA"
        with pytest.raises(native.KelvaneError):
            handle._emit_memory(target)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("edit, element, value", [
    (lambda d: network(d)["buses"][2].update(zone=2**53 + 1), "the zone of bus 3", 2**53 + 1),
    (lambda d: network(d)["buses"][0].update(area=2**63), "the area of bus 1", 2**63),
    (lambda d: network(d)["areas"][1].update(number=2**64 - 1), f"area {2**64 - 1}", 2**64 - 1),
])
def test_identifiers_the_reader_would_take_as_other_numbers_are_refused(document, edit, element, value, tmp_path):
    edit(document)
    handle = load(document)
    with pytest.raises(native.KelvaneError) as caught:
        handle._emit_path("matpower", str(tmp_path / "out.m"))
    assert caught.value.code == "EMIT.FORMAT.REQUIRED_VALUE_MISSING"
    assert str(caught.value) == (
        f"EMIT.FORMAT.REQUIRED_VALUE_MISSING: MATPOWER .m emission failed: {element} cannot be written: MATPOWER "
        f"reads identifiers as real numbers below 2^63, and {value} does not read back as itself; renumber it")
    assert list(tmp_path.iterdir()) == []


def test_names_and_non_finite_values_read_back(document):
    names = ["it's \"quoted\"", "50% {of} [it]; done", "two\nlines\tand\x00nul", "''", "mpc.bus = [1];"]
    for bus, name in zip(network(document)["buses"], names):
        bus["name"] = name
    network(document)["buses"][0]["vm"] = "NaN"
    network(document)["buses"][1]["va"] = "-Infinity"
    report = load(document)._emit_memory("matpower")
    assert [d.code for d in report["diagnostics"] if d.code == "EMIT.MATPOWER.VALUE_SUBSTITUTED"] == [
        "EMIT.MATPOWER.VALUE_SUBSTITUTED"]
    back = K._parse_memory(report["artifacts"][0]["data"], "back.m")
    assert [d.code for d in back.diagnostics] == []
    buses = network(json.loads(back._serialize_memory()["artifacts"][0]["data"]))["buses"]
    assert [bus["name"] for bus in buses] == [names[0], names[1], "two lines and nul", "''", names[4]]
    assert buses[0]["vm"] == "NaN" and buses[1]["va"] == "-Infinity"
    assert math.isclose(buses[2]["vm"], network(document)["buses"][2]["vm"])
