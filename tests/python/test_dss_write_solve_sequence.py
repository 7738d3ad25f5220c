"""Scripts whose voltage bases hold script variables, and scripts that change the circuit's state
between their solves, read and written back to OpenDSS on both roads (`emit("dss")` of the read
module and of its module document read back): OpenDSSDirect.py compiles and solves each source and
each write, every script in a child process, and the write solves as the source or the read names
what it merged."""

import json
import pathlib
import shutil

import pytest

import kelvane._kelvane as native
from dss_engine import emit_folder, run, solve_all, stored

K = native._KelModule
ROADS = ("read", "stored")
PUBLIC = pathlib.Path(__file__).resolve().parents[1] / "data" / "public" / "opendss"

# A 115 kV source, a transformer to a 12.47 kV bus and a load, the lower voltage a script variable.
VARIABLE_HEAD = """Clear
New Circuit.c basekv=115 bus1=s MVAsc3=3000 MVAsc1=2500
Var @MV1=12.47
New Transformer.t Buses=[s, b] Conns=[Delta Wye] kVs=[115 @MV1] kVAs=[20000 20000] XHL=10
New Load.ld bus1=b kV=@MV1 kW=1000 pf=0.95
"""

# The statements after the circuit, each with the variable in the voltage bases or a bus's base.
VARIABLE_CASES = {
    "blank_separated": "Set voltagebases=[115 @MV1]\nCalcvoltagebases\nSolve\n",
    "comma_separated": "Set voltagebases=[115, @MV1]\nCalcvoltagebases\nSolve\n",
    "variable_alone": "Set voltagebases=[@MV1]\nCalcvoltagebases\nSolve\n",
    "parenthesised": "Set voltagebases=(115 @MV1)\nCalcvoltagebases\nSolve\n",
    "bus_base": "Var @LN=7.2\nSet voltagebases=[115]\nCalcvoltagebases\nSetKVBase bus=b kVLN=@LN\nSolve\n",
}

# Solves each script named (Clear between them), then once more to a tight tolerance, and prints per
# script every node's per-unit voltage and every bus's base in kV.
BASES = r"""
import json, os, sys
import opendssdirect as dss
dss.Basic.AllowEditor(False)
out = {}
for path in sys.argv[1:]:
    os.chdir(os.path.dirname(os.path.abspath(path)))
    dss.Basic.DataPath(os.path.dirname(os.path.abspath(path)))
    dss.Text.Command("Clear")
    try:
        dss.Text.Command(f"Redirect [{os.path.abspath(path)}]")
        dss.Text.Command("Set Tolerance=0.0000000001")
        dss.Text.Command("Solve")
    except Exception as failure:
        out[path] = {"error": str(failure)}
        continue
    bases = {}
    for bus in dss.Circuit.AllBusNames():
        dss.Circuit.SetActiveBus(bus)
        bases[bus] = dss.Bus.kVBase()
    out[path] = {"error": None, "converged": dss.Solution.Converged(), "bases": bases,
                 "vpu": dict(zip(dss.Circuit.AllNodeNames(), dss.Circuit.AllBusMagPu()))}
print(json.dumps(out))
"""


def solve_each(paths):
    """The engine's solution of each script, each compiled in a process of its own."""
    return {str(path): solve_all([path])[str(path)] for path in paths}


def written_both_ways(source, folder, **options):
    """The read of the script and the reports of its two writes, each in its own folder."""
    read = K._parse_path(str(source), **options)
    reports = {road: emit_folder(module, folder / road) for road, module in zip(ROADS, (read, stored(read)))}
    return read, reports


@pytest.fixture(scope="module")
def variable_runs(tmp_path_factory):
    """Every variable case and OpenDSS's training script, read and written both ways; the engine's
    solutions by (case, road) and the write reports."""
    root = tmp_path_factory.mktemp("variables")
    cases = {name: VARIABLE_HEAD + tail for name, tail in VARIABLE_CASES.items()}
    cases["simple"] = (PUBLIC / "training_les2015" / "Simple.DSS").read_text()
    scripts, reports = {}, {}
    for name, text in cases.items():
        # The script is redirected to, so that the direct road writes it anew, not as read.
        source = root / name / "source" / "case.dss"
        source.parent.mkdir(parents=True)
        (source.parent / "circuit.dss").write_text(text)
        source.write_text("Redirect circuit.dss\n")
        scripts[name, "source"] = source
        _, written = written_both_ways(source, root / name)
        for road in ROADS:
            reports[name, road] = written[road]
            scripts[name, road] = root / name / road / "case.dss"
    solutions = {key: run(BASES, path)[str(path)] for key, path in scripts.items()}
    return solutions, reports, scripts


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("name", [*VARIABLE_CASES, "simple"])
def test_voltage_bases_with_variables_are_written_as_the_engine_evaluates_them(variable_runs, name, road):
    solutions, reports, scripts = variable_runs
    source, written = solutions[name, "source"], solutions[name, road]
    assert source["error"] is None and source["converged"]
    assert written["error"] is None, written["error"]
    assert written["converged"]
    text = scripts[name, road].read_text()
    assert "@" not in text
    assert sorted(written["bases"]) == sorted(source["bases"])
    for bus, base in source["bases"].items():
        assert written["bases"][bus] == pytest.approx(base, abs=1e-9), bus
    assert sorted(written["vpu"]) == sorted(source["vpu"])
    assert max(abs(v - written["vpu"][node]) for node, v in source["vpu"].items()) <= 1e-6
    # The bases are given as numbers: nothing of them is reported left out.
    assert not [d.message for d in reports[name, road]["diagnostics"]
                if "setkv" in d.message.lower() or "voltagebases" in d.message.lower()]


@pytest.mark.parametrize("tail, option, command", [
    ("Set voltagebases=[115 @MV1]\nCalcv\nSolve\n", ["voltagebases", "115 12.47"], None),
    ("Set voltagebases=[115]\nCalcv\nSetKVBase bus=b kVLL=@MV1\nSolve\n", ["voltagebases", "115"],
     ["setkvbase", "bus=b kVLL=12.47"]),
    # A variable that holds an expression stays one.
    ("Var @e=(6.235 2 *)\nSet voltagebases=[115 @e]\nCalcv\nSolve\n", ["voltagebases", "115 (6.235 2 *)"], None),
])
def test_the_variables_of_voltage_bases_are_kept_evaluated(tail, option, command):
    module = K._parse_memory((VARIABLE_HEAD + tail).encode(), "case.dss")
    data = json.loads(module._serialize_memory()["artifacts"][0]["data"])["value"]["data"]
    assert data["options"] == [option]
    assert [c for c in data["commands"] if c[0] == "setkvbase"] == ([command] if command else [])


# A storage element that forms the grid of an island once a switch opens between snapshot solves,
# then is edited to discharge: the engine's result depends on the solves in turn.
ISLAND = """Clear
New Circuit.c basekv=4.16 bus1=s MVAsc3=200 MVAsc1=200
New Line.l1 bus1=s bus2=a r1=0.1 x1=0.2 length=1 units=km
New Line.sw bus1=a bus2=b switch=y
New Line.l2 bus1=b bus2=c r1=0.1 x1=0.2 length=1 units=km
New Load.ld bus1=c kv=4.16 kw=300 kvar=100
New Transformer.tsto phases=3 windings=2 buses=(sto c) conns=(delta wye) kvs=(0.48 4.16) kvas=(1000 1000) XHL=0.5
New Storage.st phases=3 conn=delta bus1=sto kV=0.48 kva=800 kWrated=800 kWhrated=6000 %stored=100 %reserve=20 %R=50 %X=0 State=IDLING
New InvControl.ic DERList=[Storage.st] mode=GFM
Set voltagebases=[4.16 0.48]
Calcv
Solve
"""

# Per case: the statements after the first solve, and the statements the read names as merged
# (none: the write solves as the source).
SEQUENCES = {
    "open_and_edit": ("Open Line.sw terminal=1\nSolve\nEdit Storage.st State=Discharging ControlMode=GFM\nSolve\n",
                      ["edit storage.st", "open Line.sw terminal=1"]),
    "closed_again": ("Open Line.sw terminal=1\nSolve\nClose Line.sw\nSolve\n",
                     ["open Line.sw terminal=1", "close Line.sw"]),
    "an_option": ("Set loadmult=0.5\nSolve\n", ["set loadmult=0.5"]),
    # What is added between snapshot solves is solved as the script adds it.
    "a_load_added": ("New Load.l2 bus1=b kv=4.16 kw=100 kvar=20\nSolve\n", None),
    "solved_again": ("Solve\n", None),
}


@pytest.mark.parametrize("name", SEQUENCES)
def test_state_changes_between_snapshot_solves_are_named_as_merged(tmp_path, name):
    tail, merged = SEQUENCES[name]
    source = tmp_path / "source" / "case.dss"
    source.parent.mkdir()
    (source.parent / "circuit.dss").write_text(ISLAND + tail)
    source.write_text("Redirect circuit.dss\n")
    read, reports = written_both_ways(source, tmp_path)
    solves = 1 + tail.count("Solve")
    written = [tmp_path / road / "case.dss" for road in ROADS]
    solved = solve_each([source, *written])
    for road, path in zip(ROADS, written):
        module = read if road == "read" else stored(read)
        found = [d for d in module.diagnostics if d.message.startswith("the script solves ")]
        assert solved[str(path)]["error"] is None, solved[str(path)]["error"]
        if merged is None:
            assert found == []
            reference = solved[str(source)]
            assert sorted(solved[str(path)]["vpu"]) == sorted(reference["vpu"])
            assert max(abs(v - solved[str(path)]["vpu"][n]) for n, v in reference["vpu"].items()) <= 1e-6
            continue
        assert [d.code for d in found] == ["READ.DSS.VALUE_UNSUPPORTED"]
        listed = ", ".join(f"`{m}`" for m in merged)
        assert found[0].message == (
            f"the script solves {solves} times in snapshot mode; {listed} between its solves "
            + ("is" if len(merged) == 1 else "are")
            + " merged: the network holds one circuit, as the last statement left it, which a write solves once")


def test_an_open_switch_holds_from_the_first_solve(tmp_path):
    """The island below an open switch is formed by its storage from the first solve, as the source
    forms it once the switch opens: every node's voltage agrees, and the read names what it merged."""
    source = tmp_path / "source" / "case.dss"
    source.parent.mkdir()
    (source.parent / "circuit.dss").write_text(ISLAND + SEQUENCES["open_and_edit"][0])
    source.write_text("Redirect circuit.dss\n")
    _, _ = written_both_ways(source, tmp_path)
    written = [tmp_path / road / "case.dss" for road in ROADS]
    solved = solve_each([source, *written])
    theirs = solved[str(source)]
    assert min(theirs["vpu"].values()) > 0.9
    for path in written:
        assert "New SwtControl.sw_state SwitchedObj=Line.sw Action=open State=open" in path.read_text().splitlines()
        ours = solved[str(path)]
        assert ours["error"] is None and ours["converged"]
        assert sorted(ours["volts"]) == sorted(theirs["volts"])
        assert max(abs(v - ours["volts"][n]) / (v or 1.0) for n, v in theirs["volts"].items()) <= 1e-6


GFM = PUBLIC / "ibr_dynamics_gfm"
GFM_SCRIPTS = ("Run_IEEE123Bus_GFMDaily.DSS", "Run_IEEE123Bus_GFMDaily_CannotPickUpLoad.DSS")


@pytest.mark.parametrize("script", GFM_SCRIPTS)
def test_a_dynamics_study_from_a_merged_state_is_left_out_and_named(tmp_path, script):
    """OpenDSS's grid-forming examples open a switch between snapshot solves and edit the storage
    to grid-forming control before their dynamics study: the network holds the last state only, so
    the read leaves the study out with one finding, and each write compiles and solves in OpenDSS
    (the engine once faulted on the written study) as a power flow."""
    folder = tmp_path / "case"
    shutil.copytree(GFM, folder)
    source = folder / "Examples" / "IBRDynamics_Cases" / "GFM_IEEE123" / script
    read, reports = written_both_ways(source, tmp_path, include_root=str(folder))
    written = [tmp_path / road / "case.dss" for road in ROADS]
    for module in (read, stored(read)):
        found = [d for d in module.diagnostics if d.message.startswith("the dynamics study ")]
        assert [d.code for d in found] == ["READ.DSS.VALUE_UNSUPPORTED"]
        assert found[0].message == (
            "the dynamics study from `set mode=dynamics` (8 statements) starts from a state the network does not "
            "hold (the statements between the solves before it are merged, and object storage.mystorage is edited "
            "after its power flow); the study is not kept: the network holds the circuit as the last statement left "
            "it, which a write solves as a power flow")
        assert not [d for d in module.diagnostics if "edited after the power flow" in d.message]
        assert [d.message for d in module.diagnostics if d.message.startswith("the script solves ")] == [
            "the script solves 2 times in snapshot mode; `open line.sw5 terminal=1` between its solves is merged: "
            "the network holds one circuit, as the last statement left it, which a write solves once"]
    for path in written:
        assert "dynamics" not in path.read_text().lower()
    # Each write in a process of its own: a fault of the engine fails the run.
    for path in written:
        solved = solve_each([path])[str(path)]
        assert solved["error"] is None, solved["error"]
        assert solved["converged"]
        assert solved["solution_mode"] == "Snap"


# Per case: the statements after the script's last solve, and those the read names as merged
# (none: nothing after the solve changes the circuit the script solved).
AFTER_LAST_SOLVE = {
    "state_changes": ("Open Line.sw terminal=1\nEdit Load.ld kw=200\nSet loadmult=0.5\n",
                      ["edit load.ld", "open Line.sw terminal=1", "set loadmult=0.5"]),
    "an_edit": ("Edit Load.ld kvar=50\n", ["edit load.ld"]),
    "output_only": ("New Monitor.m element=Line.l2 terminal=1\nSet showexport=yes\nSet voltagebases=[4.16 0.48]\n"
                    "Calcv\nShow voltages\n", None),
}


@pytest.mark.parametrize("name", AFTER_LAST_SOLVE)
def test_state_changes_after_the_last_solve_are_named_as_merged(tmp_path, name):
    tail, merged = AFTER_LAST_SOLVE[name]
    source = tmp_path / "source" / "case.dss"
    source.parent.mkdir()
    (source.parent / "circuit.dss").write_text(ISLAND + tail)
    source.write_text("Redirect circuit.dss\n")
    read, _ = written_both_ways(source, tmp_path)
    written = [tmp_path / road / "case.dss" for road in ROADS]
    # The source solved again after its last statement: the state the network holds.
    solved = solve_each([source, *written])
    reference = solved[str(source)]
    for road, path in zip(ROADS, written):
        module = read if road == "read" else stored(read)
        found = [d for d in module.diagnostics if "after its last solve" in d.message]
        ours = solved[str(path)]
        assert ours["error"] is None, ours["error"]
        assert sorted(ours["vpu"]) == sorted(reference["vpu"])
        assert max(abs(v - ours["vpu"][n]) for n, v in reference["vpu"].items()) <= 1e-6
        if merged is None:
            assert found == []
            continue
        assert [d.code for d in found] == ["READ.DSS.VALUE_UNSUPPORTED"]
        many = len(merged) > 1
        assert found[0].message == (
            "the script solves 1 time in snapshot mode; " + ", ".join(f"`{m}`" for m in merged)
            + f" after its last solve {'are' if many else 'is'} merged: the network holds one circuit, as the last "
            f"statement left it, which a write solves, while the script's solved state came before "
            f"{'them' if many else 'it'}")
