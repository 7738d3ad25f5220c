"""OpenDSSDirect.py as the reference for written OpenDSS scripts: compiles and solves scripts in a
child process (the engine can fault), and writes modules to dss folders on disk."""

import json
import os
import pathlib
import subprocess
import sys

import kelvane._kelvane as native

# How a child script that compiles the script named first on its command line starts: in that
# script's own folder, so that its relative redirects and exports resolve there.
SCRIPT_START = r"""
import json, os, sys
import opendssdirect as dss
path = os.path.abspath(sys.argv[1])
os.chdir(os.path.dirname(path))
"""

# A line that sets a harmonics or dynamics mode: by `Set` or on a `Solve` line, the option named by
# any start of "mode" (as OpenDSS takes it).
STUDY_MODE = r"^\s*(set|solve)\b.*?\bm(o(de?)?)?\s*=\s*(h|dy)"

# Compiles and solves each script named on the command line in turn (Clear between them) and
# prints one JSON object keyed by the scripts' paths: the error that stopped the compile, or
# whether the solve converged, the control and solution modes it ended in, the voltage of every
# node in volts, per unit and as a phasor (real and imaginary volts) and the multipliers of every
# load shape. "--controls-off" solves with the
# controls off; "--before-study" runs each script only up to the line that sets a harmonics or
# dynamics mode (a copy of its first lines, written beside it), so that the power flow the study
# starts from is solved. `Show` opens no editor.
SOLVE_ALL = f"STUDY_MODE = {STUDY_MODE!r}\n" + r"""
import json, os, re, sys
import opendssdirect as dss
controls_off = "--controls-off" in sys.argv
before_study = "--before-study" in sys.argv
dss.Basic.AllowEditor(False)
out = {}
for path in [a for a in sys.argv[1:] if not a.startswith("--")]:
    os.chdir(os.path.dirname(os.path.abspath(path)))
    # What a script exports (monitors, saved voltages) goes beside it.
    dss.Basic.DataPath(os.path.dirname(os.path.abspath(path)))
    dss.Text.Command("Clear")
    run = os.path.abspath(path)
    if before_study:
        with open(run, encoding="utf-8", errors="replace") as text:
            lines = text.read().splitlines()
        study = re.compile(STUDY_MODE, re.IGNORECASE)
        cut = next((i for i, line in enumerate(lines) if study.match(line)), len(lines))
        run = run + ".before_study.dss"
        with open(run, "w", encoding="utf-8") as text:
            text.write("\n".join(lines[:cut]) + "\n")
    try:
        dss.Text.Command(f"Redirect [{run}]")
        if controls_off:
            dss.Text.Command("Set ControlMode=off")
        dss.Text.Command("Set Tolerance=0.0000000001")
        dss.Text.Command("Set MaxIterations=200")
        dss.Text.Command("Solve")
    except Exception as failure:
        out[path] = {"error": str(failure)}
        continue
    shapes = {}
    for name in dss.LoadShape.AllNames():
        dss.LoadShape.Name(name)
        shapes[name] = [list(dss.LoadShape.PMult()), list(dss.LoadShape.QMult())]
    nodes = dss.Circuit.AllNodeNames()
    parts = list(dss.Circuit.AllBusVolts())
    out[path] = {"error": None, "converged": dss.Solution.Converged(), "mode": dss.Solution.ControlMode(),
                 "solution_mode": dss.Solution.ModeID(),
                 "volts": dict(zip(nodes, dss.Circuit.AllBusVMag())),
                 "vpu": dict(zip(nodes, dss.Circuit.AllBusMagPu())),
                 "phasors": dict(zip(nodes, zip(parts[0::2], parts[1::2]))), "shapes": shapes}
print(json.dumps(out))
"""


SANITIZER_SETTINGS = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")


def peer_environment():
    """This process's environment without the sanitizer runtimes a sanitized test run preloads: a
    child that runs a peer checks the peer's code, which is not ours to sanitize."""
    environment = {name: value for name, value in os.environ.items() if name not in SANITIZER_SETTINGS}
    kept = [library for library in environment.pop("LD_PRELOAD", "").replace(":", " ").split()
            if not os.path.basename(library).startswith(("libasan", "libubsan", "liblsan", "libtsan"))]
    if kept:
        environment["LD_PRELOAD"] = " ".join(kept)
    return environment


def run(script, *arguments, stdin=None, timeout=600):
    """Runs an engine script in a child process with the arguments; the JSON value of the last
    line it printed."""
    done = subprocess.run([sys.executable, "-c", script, *map(str, arguments)], input=stdin, capture_output=True,
                          text=True, timeout=timeout, check=False, env=peer_environment())
    assert done.returncode == 0, done.stderr[-4000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


def solve_all(paths, controls_off=False, before_study=False):
    """The engine's solution of each script, by its path as given (of its lines before a harmonics
    or dynamics study with `before_study`)."""
    given = {str(pathlib.Path(path).resolve()): str(path) for path in paths}
    flags = (["--controls-off"] if controls_off else []) + (["--before-study"] if before_study else [])
    solved = run(SOLVE_ALL, *given, *flags, timeout=1200)
    return {given[path]: solution for path, solution in solved.items()}


def stored(module):
    """The module's value read back from its module document (no longer as read)."""
    return native._KelModule._deserialize_memory(module._serialize_memory()["artifacts"][0]["data"])


def emit_folder(module, folder):
    """Writes the module to dss in the folder; the report."""
    report = module._emit_memory("dss")
    for artifact in report["artifacts"]:
        path = pathlib.Path(folder) / artifact["name"].split("/", 1)[1]
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(artifact["data"])
    return report


def worst_difference(source, written):
    """The largest per-unit voltage difference over the nodes, after checking both solved the same
    nodes without error."""
    assert source["error"] is None, source["error"]
    assert written["error"] is None, written["error"]
    assert sorted(source["vpu"]) == sorted(written["vpu"])
    return max((abs(v - written["vpu"][node]) for node, v in source["vpu"].items()), default=0.0)


def through_document(script, token, folder):
    """The feeder written to the distribution document `token` and read back: the write's findings
    and the re-read module."""
    report = stored(native._KelModule._parse_path(str(script)))._emit_memory(token)
    document = pathlib.Path(folder) / "case.json"
    document.parent.mkdir(parents=True, exist_ok=True)
    document.write_bytes(report["artifacts"][0]["data"])
    return report["diagnostics"], native._KelModule._parse_path(str(document), token.split("@")[0])


def worst_voltage_difference(script, module, folder):
    """The largest difference, per unit of the source's base, between the node voltages of the
    source script and of the module written as a script, both solved and converged; every node of
    the source must be there. Volts are compared: a module read from a distribution document can
    state other voltage bases than its source."""
    written = pathlib.Path(folder) / "case.dss"
    emit_folder(module, folder)
    solved = solve_all([script, written])
    theirs, ours = solved[str(script)], solved[str(written)]
    for solution in (theirs, ours):
        assert solution["error"] is None, solution["error"]
        assert solution["converged"]
    assert sorted(theirs["volts"]) == sorted(ours["volts"])
    base = {node: volts / theirs["vpu"][node] for node, volts in theirs["volts"].items() if theirs["vpu"][node] > 0}
    return max(abs(theirs["volts"][node] - ours["volts"][node]) / volts for node, volts in base.items())



def solved_phasors(script, module, folder):
    """The source script and the module written as a script, both solved and converged: for each,
    every node's phasor in volts (complex) and the source's base of each node in volts; the written
    script must solve the source's nodes."""
    written = pathlib.Path(folder) / "case.dss"
    emit_folder(module, folder)
    solved = solve_all([script, written])
    theirs, ours = solved[str(script)], solved[str(written)]
    for solution in (theirs, ours):
        assert solution["error"] is None, solution["error"]
        assert solution["converged"]
    assert sorted(theirs["phasors"]) == sorted(ours["phasors"])
    base = {node: theirs["volts"][node] / theirs["vpu"][node] for node in theirs["vpu"] if theirs["vpu"][node] > 0}
    return ({node: (complex(*v), base.get(node)) for node, v in theirs["phasors"].items()},
            {node: complex(*v) for node, v in ours["phasors"].items()})


def worst_of(theirs, ours, across=()):
    """The largest difference of the complex node voltages, per unit of the source's base. For each
    pair of nodes in `across` the voltage between them is compared instead of theirs against ground
    (a floating winding's nodes sit wherever the engine's stray admittances put them)."""
    paired = {node for pair in across for node in pair}
    worst = 0.0
    for node, (value, base) in theirs.items():
        if base and node not in paired:
            worst = max(worst, abs(value - ours[node]) / base)
    for a, b in across:
        worst = max(worst, abs((theirs[a][0] - theirs[b][0]) - (ours[a] - ours[b])) / theirs[a][1])
    return worst


def worst_phasor_difference(script, module, folder):
    """The largest difference, per unit of the source's base, between the complex node voltages of
    the source script and of the module written as a script. Phasors are compared, so a winding
    that turns the secondary's angle shows, and so does a node that loses its source."""
    return worst_of(*solved_phasors(script, module, folder))


# Compiles and solves the script named on the command line and prints the buses whose every node
# is below 1e-3 per unit (dead: no source reaches them) and the loads that stand on them.
DEAD_BUSES = SCRIPT_START + r"""
dss.Text.Command("Clear")
dss.Text.Command(f"Redirect [{path}]")
dss.Text.Command("Solve")
alive = {}
for node, pu in zip(dss.Circuit.AllNodeNames(), dss.Circuit.AllBusMagPu()):
    bus = node.split(".")[0]
    alive[bus] = alive.get(bus, False) or pu >= 1e-3
dead = sorted(bus for bus, up in alive.items() if not up)
loads = []
for name in dss.Loads.AllNames():
    dss.Circuit.SetActiveElement(f"Load.{name}")
    if dss.CktElement.BusNames()[0].split(".")[0].lower() in dead:
        loads.append(name)
print(json.dumps({"buses": len(alive), "dead": dead, "dead_loads": loads}))
"""


def dead_buses(script):
    """The engine's solution of the script: its bus count, the buses no source reaches (lower
    case) and the loads on them."""
    return run(DEAD_BUSES, str(script), timeout=1200)
