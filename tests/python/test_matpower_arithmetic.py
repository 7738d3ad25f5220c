"""MATPOWER tables written with arithmetic on numbers, bases no per-unit value can be formed from, and
fields assigned only in blocks the case turns off."""

import json
import math

import pytest

import kelvane._kelvane as native

K = native._KelModule

# The entries of table_arithmetic.m and the same operations in Python's IEEE doubles.
EVALUATED = {
    "135/sqrt(3)": 135 / math.sqrt(3),
    "3*2.5": 3 * 2.5,
    "1 - 0.25": 1 - 0.25,
    "-2^2": -(2 ** 2),
    "(1 + 2) / 7": (1 + 2) / 7,
    "-1/3": -1 / 3,
    "0.1*pi": 0.1 * math.pi,
    "1e-2/3": 1e-2 / 3,
    "2*0.01": 2 * 0.01,
}


def network_data(module):
    return json.loads(module._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def literal_twin(text):
    """The case with each entry replaced by the shortest text of its Python value."""
    for expression, value in EVALUATED.items():
        text = text.replace(f"\t{expression}\t", f"\t{value!r}\t")
    return text


def test_table_arithmetic_reads_as_its_value(test_data):
    text = (test_data / "matpower" / "table_arithmetic.m").read_text()
    twin = literal_twin(text)
    assert not any(f"\t{expression}\t" in twin for expression in EVALUATED)
    ours = K._parse_memory(text.encode(), "table_arithmetic.m", "matpower")
    literal = K._parse_memory(twin.encode(), "table_arithmetic.m", "matpower")
    data = network_data(ours)
    assert data == network_data(literal)
    assert [bus["base_kv"] for bus in data["buses"]] == [135 / math.sqrt(3)] * 3
    assert [(load["p"], load["q"]) for load in data["loads"]] == [(7.5, 0.75), (3 / 7, -1 / 3)]
    # Nothing is reported: the block that is turned off assigns nothing, and nothing else is passed over.
    assert ours.diagnostics == []


def test_fields_assigned_only_in_a_block_turned_off_are_not_read(test_data):
    module = K._parse_path(str(test_data / "matpower" / "table_arithmetic.m"))
    data = network_data(module)
    assert data["base_mva"] == 100.0
    assert data["storage"] == []


@pytest.mark.parametrize(("line", "shown"), [("100/0", "inf"), ("Inf", "inf"), ("-Inf", "-inf"), ("NaN", "NaN"),
                                             ("0", "0"), ("-100", "-100"), ("0/0", "NaN")])
def test_a_base_that_is_not_finite_and_positive_is_an_error(test_data, tmp_path, line, shown):
    text = (test_data / "matpower" / "quotient_base.m").read_text().replace("mpc.baseMVA = 50/3;",
                                                                         f"mpc.baseMVA = {line};")
    module = K._parse_memory(text.encode(), "bad_base.m", "matpower")
    assert [(d.code, d.severity, d.message) for d in module.diagnostics] == [
        ("READ.MATPOWER.BASE_INVALID", "error",
         f"`baseMVA` is {shown}, not a finite positive number: no per-unit value can be formed from it")]
    span = module.diagnostics[0].spans[0]
    assert text.encode()[span.byte_start:span.byte_end] == f"mpc.baseMVA = {line};".encode()
    # The source is not replayed as an exact write of such a value: the write from the value refuses it.
    with pytest.raises(native.KelvaneDataError) as refused:
        module._emit_path("matpower", str(tmp_path / "case.m"))
    assert refused.value.code == "CANONICALIZE.NORMALIZE.INVALID_BASE_MVA"
    assert not (tmp_path / "case.m").exists()


def test_a_valid_base_is_still_replayed_exactly(test_data, tmp_path):
    module = K._parse_path(str(test_data / "matpower" / "quotient_base.m"))
    assert module.diagnostics == []
    assert module._emit_path("matpower", str(tmp_path / "case.m"))["fidelity"] == "exact_same_format"
