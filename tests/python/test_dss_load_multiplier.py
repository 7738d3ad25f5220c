"""A script's load multiplier (`Set LoadMult=`) scales the loads of the engine's solve: the balanced
lowering, whose loads are the stated ones, names it, and says nothing of a multiplier of one."""

import json

import pytest

import kelvane._kelvane as native
import dss_engine

K = native._KelModule
PREFIX = "TRANSFORM.MULTI_TO_BALANCED."
SCRIPT = ("Clear\nNew Circuit.c basekv=12.47 pu=1.0 phases=3 bus1=src R1=0.5 X1=3 R0=0.5 X0=3\n"
          "New Line.l1 bus1=src bus2=b phases=3 r1=0.1 x1=0.2 r0=0.3 x0=0.6 c1=0 c0=0 length=1 units=km\n"
          "New Load.ld bus1=b phases=3 kv=12.47 kw=3000 kvar=1000 model=1 vminpu=0.6 vmaxpu=1.4\n{option}"
          "Set voltagebases=[12.47]\nCalcvoltagebases\n")

# The load's solved power in kW and kvar, as the engine solves the script.
ENGINE_LOAD = dss_engine.SCRIPT_START + r"""
dss.Text.Command("Clear")
dss.Text.Command(f"Redirect [{path}]")
dss.Text.Command("Set Tolerance=0.0000000001")
dss.Text.Command("Solve")
dss.Circuit.SetActiveElement("Load.ld")
powers = dss.CktElement.Powers()
print(json.dumps([sum(powers[0:6:2]), sum(powers[1:6:2])]))
"""


@pytest.mark.parametrize("option, named", [
    ("Set LoadMult=0.5\n", "loadmult=0.5"),
    ("Set loadmult=2 mode=snap\n", "loadmult=2"),
    ("Set LoadMult=0.5\nSet LoadMult=0.8\n", "loadmult=0.8"),
    # The options of a `Solve` command are set as `Set` sets them.
    ("Solve mode=snap loadmult = 0.6\n", "loadmult=0.6"),
    ("Set LoadMult=0.5\nSolve LoadMult=1\n", None),
    ("Set LoadMult=1\n", None),
    ("", None),
])
def test_the_lowering_names_a_load_multiplier_the_engine_applies(option, named, tmp_path):
    script = tmp_path / "case.dss"
    script.write_text(SCRIPT.format(option=option))
    kw, kvar = dss_engine.run(ENGINE_LOAD, script, timeout=300)
    multiplier = float(named.split("=")[1]) if named else 1.0
    assert kw == pytest.approx(3000 * multiplier, rel=1e-9) and kvar == pytest.approx(1000 * multiplier, rel=1e-9)
    lowered = K._parse_path(str(script)).lower_to_balanced(100.0)
    found = [d for d in lowered.diagnostics if d.code == PREFIX + "LOAD_MULTIPLIER_LEFT_OUT"]
    if named is None:
        assert not found
        return
    (finding,) = found
    assert finding.severity == "warning"
    assert finding.message == (f"option `{named}` scales the loads of OpenDSS's solve; the balanced loads are the "
                               "stated ones, not scaled by it")
    loads = json.loads(lowered._serialize_memory()["artifacts"][0]["data"])["value"]["data"]["loads"]
    assert [(load["p"], load["q"]) for load in loads] == [(3.0, 1.0)]
