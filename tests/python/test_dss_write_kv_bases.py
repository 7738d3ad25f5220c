"""A bus's own voltage base (`SetKVBase`) written back to OpenDSS: each script is read, written by
`emit("dss")` of the read module and of its module document read back, and OpenDSSDirect.py
compiles and solves the source and both writes: every bus has the source's base and every node the
source's per-unit voltage."""

import math

import pytest

import kelvane._kelvane as native
from dss_engine import emit_folder, run, stored

K = native._KelModule
ROADS = ("read", "stored")

# Solves each script named on the command line (Clear between them) and prints, per script, every
# bus's base in kV phase to neutral and every node's per-unit voltage.
BASES = r"""
import json, os, sys
import opendssdirect as dss
out = {}
for path in sys.argv[1:]:
    os.chdir(os.path.dirname(os.path.abspath(path)))
    dss.Text.Command("Clear")
    dss.Text.Command(f"Redirect [{os.path.abspath(path)}]")
    dss.Text.Command("Set Tolerance=0.0000000001")
    dss.Text.Command("Solve")
    bases = {}
    for bus in dss.Circuit.AllBusNames():
        dss.Circuit.SetActiveBus(bus)
        bases[bus] = dss.Bus.kVBase()
    out[path] = {"converged": dss.Solution.Converged(), "bases": bases,
                 "vpu": dict(zip(dss.Circuit.AllNodeNames(), dss.Circuit.AllBusMagPu()))}
print(json.dumps(out))
"""

# 12.47 kV feeding a 0.48 kV secondary: with the voltage bases [12.47] alone, CalcVoltageBases gives
# every bus the 12.47 kV base.
CIRCUIT = """Clear
New Circuit.c basekv=12.47 bus1=src pu=1.0
New Transformer.t phases=3 windings=2 buses=[src, sec] conns=[wye, wye] kvs=[12.47, 0.48] kvas=[500, 500] xhl=5
New Line.l phases=3 bus1=sec bus2=ld length=0.01 units=km
New Load.ld bus1=ld phases=3 kv=0.48 kw=100 kvar=20
"""
BASES_CALCULATED = "Set VoltageBases=[12.47]\nCalcv\n"
PRIMARY = 12.47 / math.sqrt(3)
SECONDARY = 0.48 / math.sqrt(3)

# Per case: the statements after the circuit and the bases OpenDSS gives the secondary buses.
CASES = {
    "line_to_line_after_calculation": (BASES_CALCULATED + "SetKVBase bus=ld kVLL=0.48\n",
                                       {"sec": PRIMARY, "ld": SECONDARY}),
    "phase_to_neutral_after_calculation": (BASES_CALCULATED + "SetKVBase bus=sec kVLN=0.277\n",
                                           {"sec": 0.277, "ld": PRIMARY}),
    # CalcVoltageBases sets every bus's base anew.
    "before_calculation_undone": ("SetKVBase bus=ld kVLL=0.48\n" + BASES_CALCULATED,
                                  {"sec": PRIMARY, "ld": PRIMARY}),
    "between_two_calculations": (BASES_CALCULATED + "SetKVBase bus=sec kVLL=0.48\nCalcv\nSetKVBase bus=ld kVLN=0.3\n",
                                 {"sec": PRIMARY, "ld": 0.3}),
    # The first value names the bus, the second gives the base; only `kVLN` makes it phase to neutral.
    "abbreviated_and_positional": (BASES_CALCULATED + "SetKV LD 0.48\nSetKVBase b=sec kvln=(0.15 2 *)\n",
                                   {"sec": 0.3, "ld": SECONDARY}),
    "second_parameter_decides": (BASES_CALCULATED + "SetKVBase bus=ld kVLL=0.48 kVLN=0.3\nSetKVBase bus=sec kvl=0.3\n",
                                 {"sec": 0.3 / math.sqrt(3), "ld": SECONDARY}),
    "after_a_solve": (BASES_CALCULATED + "Solve\nSetKVBase bus=ld kVLL=0.48\n", {"sec": PRIMARY, "ld": SECONDARY}),
}


@pytest.fixture(scope="module")
def solved(tmp_path_factory):
    """Each case read once and written both ways; the engine's solutions by (case, road) and the
    write reports."""
    root = tmp_path_factory.mktemp("kv_bases")
    scripts, reports = {}, {}
    for case, (statements, _) in CASES.items():
        # Two files, so that the read is written anew and not given back as read.
        source = root / case / "source" / "case.dss"
        source.parent.mkdir(parents=True)
        (source.parent / "circuit.dss").write_text(CIRCUIT)
        source.write_text("Redirect circuit.dss\n" + statements + "Solve\n")
        scripts[case, "source"] = source
        read = K._parse_path(str(source))
        for road, module in zip(ROADS, (read, stored(read))):
            reports[case, road] = emit_folder(module, root / case / road)
            scripts[case, road] = root / case / road / "case.dss"
    solutions = run(BASES, *scripts.values(), timeout=600)
    return {key: solutions[str(path)] for key, path in scripts.items()}, reports


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("case", CASES)
def test_written_script_gives_every_bus_the_source_base(solved, case, road):
    solutions, reports = solved
    source, written = solutions[case, "source"], solutions[case, road]
    assert reports[case, road]["fidelity"] == "canonical"
    assert source["converged"] and written["converged"]
    # The case sets the bases it means to in the source.
    for bus, base in CASES[case][1].items():
        assert source["bases"][bus] == pytest.approx(base, abs=1e-9), bus
    assert sorted(written["bases"]) == sorted(source["bases"])
    for bus, base in source["bases"].items():
        assert written["bases"][bus] == pytest.approx(base, abs=1e-9), bus
    assert sorted(written["vpu"]) == sorted(source["vpu"])
    assert max(abs(v - written["vpu"][node]) for node, v in source["vpu"].items()) <= 1e-6
    assert not [d.message for d in reports[case, road]["diagnostics"] if "setkv" in d.message.lower()]


def test_a_bus_base_the_writer_cannot_read_is_reported(tmp_path):
    source = tmp_path / "case.dss"
    source.write_text(CIRCUIT + BASES_CALCULATED + "SetKVBase bus=ld kVLL=high\nSetKVBase bus=sec\n")
    # The module as stored, not as read (a read script is written back as read).
    report = emit_folder(stored(K._parse_path(str(source))), tmp_path / "written")
    assert sorted(d.message for d in report["diagnostics"] if "setkv" in d.message.lower()) == [
        "command `setkvbase bus=ld kVLL=high` is not regenerated in canonical dss output",
        "command `setkvbase bus=sec` is not regenerated in canonical dss output"]
    assert "SetKVBase" not in (tmp_path / "written" / "case.dss").read_text()
