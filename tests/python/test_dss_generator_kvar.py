"""The kvar a model-3 generator holds and its kvar limits, read as OpenDSSDirect.py holds them after
the generator's statements: each statement's end brings the held kvar within the limits, crossed
limits (a negative kvar sets the upper one below the lower one) included."""

import json

import pytest

import kelvane._kelvane as native
from dss_engine import run

K = native._KelModule
CIRCUIT = "New Circuit.c basekv=12.47"

# Each case: the generator's statements after the circuit.
CASES = {
    "negative_kvar_last": ["New Generator.g3 bus1=a kv=12.47 kw=1000 model=3 kvar=-300"],
    "negative_kvar_before_model": ["New Generator.g3 bus1=a kv=12.47 kw=1000 kvar=-300 model=3"],
    "positive_kvar": ["New Generator.g3 bus1=a kv=12.47 kw=1000 model=3 kvar=300"],
    "crossed_then_edited": ["New Generator.g3 bus1=a kv=12.47 kw=1000 model=3 kvar=-300", "Edit Generator.g3 kv=12.47"],
    "crossed_edited_twice": ["New Generator.g3 bus1=a kv=12.47 kw=1000 model=3 kvar=-300",
                             "Edit Generator.g3 kv=12.47", "Edit Generator.g3 kv=12.47"],
    "upper_limit_after": ["New Generator.g3 bus1=a kv=12.47 kw=1000 model=3", "Edit Generator.g3 kvar=-300",
                          "Edit Generator.g3 maxkvar=100"],
    "lower_limit_after": ["New Generator.g3 bus1=a kv=12.47 kw=1000 model=3", "Edit Generator.g3 kvar=-300",
                          "Edit Generator.g3 minkvar=-100"],
    "limits_in_one_statement": ["New Generator.g3 bus1=a kv=12.47 kw=1000 model=3 kvar=-300 maxkvar=100"],
    "model_one_gives_nominal_back": ["New Generator.g3 bus1=a kv=12.47 kw=1000 kvar=-300 maxkvar=100 model=3",
                                     "Edit Generator.g3 model=1"],
    "kw_after_resets": ["New Generator.g3 bus1=a kv=12.47 kw=1000 model=3 kvar=-300 kw=1000"],
    "negative_power_factor": ["New Generator.g3 bus1=a kv=12.47 kw=1000 model=3 pf=-0.9"],
}

# One engine script for both roads: each case is a list of statements, run in order, and the script
# prints the kvar the generator holds with its two limits.
ENGINE = r"""
import json, sys
import opendssdirect as dss
out = {}
for name, statements in json.loads(sys.stdin.read()).items():
    dss.Text.Command("Clear")
    for statement in statements:
        dss.Text.Command(statement)
    dss.Generators.Name("g3")
    values = [dss.Generators.kvar()]
    for limit in ("maxkvar", "minkvar"):
        dss.Text.Command(f"? generator.g3.{limit}")
        values.append(float(dss.Text.Result()))
    out[name] = values
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def engine():
    return run(ENGINE, stdin=json.dumps({name: [CIRCUIT, *lines] for name, lines in CASES.items()}))


@pytest.mark.parametrize("name", CASES)
def test_model_3_kvar_and_limits_are_held_as_the_engine_holds_them(engine, name):
    import opendssdirect  # noqa: F401 (the peer the test checks against)
    text = "\n".join([CIRCUIT, *CASES[name]]) + "\n"
    module = K._parse_memory(text.encode(), "case.dss", "dss")
    generator = json.loads(module._serialize_memory()["artifacts"][0]["data"])["value"]["data"]["generators"][0]
    ours = [sum(generator["q_nom"]) / 1000, sum(generator["q_max"]) / 1000, sum(generator["q_min"]) / 1000]
    assert ours == pytest.approx(engine[name], rel=1e-9, abs=1e-9)


def test_the_write_of_the_module_document_holds_the_same_kvar_and_limits(engine):
    """Written from the module document, each generator's statement leaves the engine holding the
    source's kvar and limits, crossed limits included."""
    import opendssdirect  # noqa: F401
    from dss_engine import stored
    written = {}
    for name, lines in CASES.items():
        module = stored(K._parse_memory(("\n".join([CIRCUIT, *lines]) + "\n").encode(), "case.dss", "dss"))
        written[name] = module._emit_memory("dss")["artifacts"][0]["data"].decode()
    # The written script's own solve commands are left out, so that the engine holds what the
    # generator's statements leave, as for the source.
    skipped = ("solve", "calcv", "set ", "clear", "!", "//")
    statements = {name: [line for line in text.splitlines() if line.strip() and not line.lower().startswith(skipped)]
                  for name, text in written.items()}
    held = run(ENGINE, stdin=json.dumps(statements))
    for name in CASES:
        assert held[name] == pytest.approx(engine[name], rel=1e-9, abs=1e-9), name
