"""Values OpenDSS refuses on PV systems and generators, and a model-3 generator's kvar against its
limits, as OpenDSSDirect compiles them: each script compiled by the engine in a child process of
its own, beside our read, and our write of the read (both roads) compiled again."""

import json

import pytest

import kelvane._kelvane as native

import dss_engine

K = native._KelModule
HEAD = "Clear\nNew Circuit.c basekv=12.47 bus1=b\n"

# Compiles the script given on stdin line by line, stopping at the first error, and prints the
# error, each generator's kW, kvar and model and each PV system's model. A `Solve` is passed over: a
# solve moves a model-3 generator's kvar, and the values compared are those the script states.
ENGINE = r"""
import json, sys
import opendssdirect as dss
dss.Text.Command("Clear")
error = None
for row in sys.stdin.read().splitlines():
    if row.strip().lower().startswith("solve"):
        continue
    try:
        dss.Text.Command(row)
    except Exception as failure:
        error = str(failure)
        break
out = {"error": error, "generators": {}, "pvs": {}}
for name in dss.Generators.AllNames():
    dss.Generators.Name(name)
    out["generators"][name] = [dss.Generators.kW(), dss.Generators.kvar(), dss.Generators.Model()]
for name in dss.PVsystems.AllNames():
    dss.Text.Command(f"? PVSystem.{name}.model")
    out["pvs"][name] = int(dss.Text.Result())
print(json.dumps(out))
"""


def engine(script):
    return dss_engine.run(ENGINE, stdin=script)


def data_of(module):
    return json.loads(module._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def writes(module):
    """The main script of our write of the module, on both roads."""
    scripts = []
    for value in (module, dss_engine.stored(module)):
        (main,) = [a for a in value._emit_memory("dss")["artifacts"] if a["name"].endswith(".dss")]
        scripts.append(main["data"].decode())
    return scripts


PV = "New PVSystem.pv bus1=b phases=3 kv=12.47 kva=100 pmpp=100 "
GENERATOR = "New Generator.g bus1=b phases=3 kv=12.47 kw=100 "


# OpenDSS rounds a stated model to the nearest integer, half to even, and refuses one out of range:
# its compile stops there and the element keeps the model it had.
@pytest.mark.parametrize("element, kind, refused, model", [
    (PV + "Mode=7", "pvsystem", "7", 1),
    (PV + "model=0", "pvsystem", "0", 1),
    (PV + "model=4", "pvsystem", "4", 1),
    (PV + "model=3.5", "pvsystem", "3.5", 1),
    (PV + "model=2 model=4", "pvsystem", "4", 2),
    (PV + "model=2.5", "pvsystem", None, 2),
    (GENERATOR + "model=0", "generator", "0", 1),
    (GENERATOR + "model=9", "generator", "9", 1),
    (GENERATOR + "model=7.5", "generator", "7.5", 1),
    (GENERATOR + "model=3 model=0.4", "generator", "0.4", 3),
    (GENERATOR + "model=7", "generator", None, 7),
    (GENERATOR + "model=0.6", "generator", None, 1),
])
def test_a_model_the_engine_refuses_is_named(element, kind, refused, model):
    script = HEAD + element + "\n"
    theirs = engine(script)
    module = K._parse_memory(script.encode(), "case.dss")
    named = [d for d in module.diagnostics if "OpenDSS refuses model=" in d.message]
    assert (theirs["error"] is not None) == (refused is not None), theirs["error"]
    engine_model = theirs["pvs"]["pv"] if kind == "pvsystem" else theirs["generators"]["g"][2]
    assert engine_model == model
    if refused is None:
        assert named == []
    else:
        assert "Model" in theirs["error"] and "not a valid value" in theirs["error"]
        (finding,) = named
        assert finding.code == "READ.DSS.VALUE_UNSUPPORTED"
        highest = 3 if kind == "pvsystem" else 7
        assert finding.message == (
            f"{kind} {'pv' if kind == 'pvsystem' else 'g'}: OpenDSS refuses model={refused} (a {kind} model is 1 to "
            f"{highest}; its compile stops there); read as model {model}")
    # The write of the value states the model the engine took, and compiles; the direct road
    # replays the source, which the engine refuses as it stands.
    direct, from_value = (engine(written) for written in writes(module))
    assert direct["error"] == theirs["error"]
    assert from_value["error"] is None, from_value["error"]
    assert (from_value["pvs"]["pv"] if kind == "pvsystem" else from_value["generators"]["g"][2]) == model


# A model-3 generator's kvar is brought within its limits at the end of each statement; a power
# assigned stands as it is until then and makes the limits anew (twice its kvar, so a negative kvar
# crosses them), and another model gives the nominal kvar back.
@pytest.mark.parametrize("properties", [
    "model=3 kw=100 maxkvar=20 minkvar=-20",
    "model=3 kw=100 maxkvar=20",
    "kw=100 maxkvar=20 model=3",
    "maxkvar=20 minkvar=-20 model=3 kw=100",
    "model=3 kw=100 minkvar=80 maxkvar=100",
    "model=3 kw=100 minkvar=30 maxkvar=20",
    "kw=100 kvar=-60 maxkvar=20 minkvar=-20 model=3",
    "model=3 kw=-100 maxkvar=20 minkvar=-20",
    "model=3 kw=100 maxkvar=20 model=1",
    "kw=100 maxkvar=20 model=2 model=3",
    "model=3 kw=100 maxkvar=20 minkvar=-20 pf=0.5",
    "model=3 kw=100 maxkvar=20 minkvar=-20\nEdit Generator.g kvar=50",
    "model=3 kw=100\n~ maxkvar=20",
    "model=1 kw=100 maxkvar=20 minkvar=-20",
    "kw=100 kvar=-20 model=3",
    "maxkvar=20 minkvar=-20 kw=100 kvar=-100 model=3",
    "kw=100 kvar=-100 model=3 maxkvar=20 minkvar=-20",
    "kw=100 kvar=-30 maxkvar=30 minkvar=-10 model=3",
    "model=3 kw=100 pf=-0.9",
])
def test_a_model_3_generators_kvar_is_held_as_the_engine_holds_it(properties):
    script = HEAD + "New Generator.g bus1=b phases=3 kv=12.47 " + properties + "\n"
    theirs = engine(script)
    assert theirs["error"] is None
    kw, kvar, _ = theirs["generators"]["g"]
    module = K._parse_memory(script.encode(), "case.dss")
    (generator,) = data_of(module)["generators"]
    assert sum(generator["p_nom"]) / 1000 == pytest.approx(kw, rel=1e-12)
    assert sum(generator["q_nom"]) / 1000 == pytest.approx(kvar, rel=1e-12)
    # A write that sets the voltage bases compares with the source after the same commands: each
    # one the engine recalculates the generator on turns a kvar held at crossed limits.
    after_bases = None
    for written in writes(module):
        reference = kvar
        if "calcvoltagebases" in written.lower():
            after_bases = after_bases or engine(script + "Set VoltageBases=[12.47]\nCalcvoltagebases\n")
            reference = after_bases["generators"]["g"][1]
        assert engine(written)["generators"]["g"][1] == pytest.approx(reference, rel=1e-9)
