"""MATPOWER tables written with arithmetic on numbers, bases no per-unit value can be formed from, and
fields assigned only in blocks the case turns off."""

import json
import math
import os
import subprocess
import sys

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


def test_commas_separate_the_elements_of_a_row_as_in_matlab(test_data):
    text = (test_data / "matpower" / "comma_rows.m").read_text()
    # The same case with blanks where the rows have commas.
    twin = "\n".join(line if line.lstrip().startswith(("%", "function")) else line.replace(",", " ")
                     for line in text.splitlines())
    assert "," not in twin.split("mpc.bus")[1]
    ours = K._parse_memory(text.encode(), "comma_rows.m", "matpower")
    spaced = K._parse_memory(twin.encode(), "comma_rows.m", "matpower")
    assert ours.diagnostics == []
    data = network_data(ours)
    assert data == network_data(spaced)
    assert [bus["id"] for bus in data["buses"]] == [1, 2, 3]
    assert [(load["p"], load["q"]) for load in data["loads"]] == [(90, 30), (50, 10)]
    assert [shunt["b"] for shunt in data["shunts"]] == [-5]
    assert [generator["cost"]["coeffs"] for generator in data["generators"]] == [[0.01, 20, 0], [0.02, 25, 0]]


DEEP_CASE = """function mpc = deep
mpc.baseMVA = {base};
mpc.bus = [
  1 3 0 0 0 0 1 1 0 230 1 1.1 0.9;
  2 1 {pd} 30 0 0 1 1 0 230 1 1.1 0.9;
];
mpc.branch = [
  1 2 0.01 0.1 0 250 250 250 0 0 1 -360 360;
];
"""

# Reads the case on stdin in a process of its own, so that a crash fails the test rather than the
# test run, and prints the refusal's code and message.
DEEP_CHILD = """
import sys
import kelvane._kelvane as native
try:
    native._KelModule._parse_memory(sys.stdin.buffer.read(), "deep.m", "matpower")
    print("read")
except native.KelvaneParseError as error:
    print(error.code)
    print(error.args[0] if error.args else "")
"""


@pytest.mark.parametrize(("base", "pd", "where"), [
    ("(" * 20000 + "100" + ")" * 20000, "90", "`baseMVA` row 0 (line 2)"),
    ("-" * 100000 + "100", "90", "`baseMVA` row 0 (line 2)"),
    ("sqrt(" * 20000 + "100" + ")" * 20000, "90", "`baseMVA` row 0 (line 2)"),
    ("100", "(" * 20000 + "90" + ")" * 20000, "`bus` row 1 (line 5)"),
    ("100", "-" * 100000 + "90", "`bus` row 1 (line 5)"),
])
def test_a_deeply_nested_expression_is_refused_without_a_crash(base, pd, where):
    done = subprocess.run([sys.executable, "-c", DEEP_CHILD], input=DEEP_CASE.format(base=base, pd=pd).encode(),
                          capture_output=True, timeout=120, check=False, env=dict(os.environ))
    assert done.returncode == 0, done.stderr.decode(errors="replace")[-2000:]
    code, message = done.stdout.decode().splitlines()[:2]
    assert code == "PARSE.MATPOWER.MALFORMED"
    assert f"malformed MATPOWER {where}: an expression nests deeper than 256 levels" in message


def test_nesting_within_the_limit_reads():
    text = DEEP_CASE.format(base="(" * 200 + "100" + ")" * 200, pd="-" * 200 + "90")
    data = network_data(K._parse_memory(text.encode(), "deep.m", "matpower"))
    assert data["base_mva"] == 100.0
    assert data["loads"][0]["p"] == 90.0


def version_and_base_on_one_line(text):
    return text.replace("mpc.version = '2';\nmpc.baseMVA = 100;\n", "mpc.version = '2'; mpc.baseMVA = 100;\n")


def base_and_bus_table_on_one_line(text):
    head, tail = text.split("mpc.baseMVA = 100;\n")
    return head + "mpc.baseMVA = 100;mpc.bus = [" + tail.split("mpc.bus = [", 1)[1]


@pytest.mark.parametrize("join", [version_and_base_on_one_line, base_and_bus_table_on_one_line])
def test_statements_sharing_a_line_read_as_on_lines_of_their_own(test_data, join):
    """MATLAB runs `mpc.version = '2'; mpc.baseMVA = 100;` as two statements (before, the base was
    refused as missing)."""
    text = (test_data / "matpower" / "pv_set_points.m").read_text()
    joined = join(text)
    assert joined.count("\n") < text.count("\n")
    ours = K._parse_memory(joined.encode(), "pv_set_points.m", "matpower")
    own_lines = K._parse_memory(text.encode(), "pv_set_points.m", "matpower")
    assert network_data(ours) == network_data(own_lines)
    assert [(d.code, d.message) for d in ours.diagnostics] == [(d.code, d.message) for d in own_lines.diagnostics]
