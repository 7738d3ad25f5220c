"""OpenDSSDirect.py as the reference for written OpenDSS scripts: compiles and solves scripts in a
child process (the engine can fault), and writes modules to dss folders on disk."""

import json
import pathlib
import subprocess
import sys

import kelvane._kelvane as native

# Compiles and solves each script named on the command line in turn (Clear between them) and
# prints one JSON object keyed by the scripts' paths: the error that stopped the compile, or
# whether the solve converged, the per-unit voltage of every node and the multipliers of every
# load shape. "--controls-off" solves with the controls off.
SOLVE_ALL = r"""
import json, os, sys
import opendssdirect as dss
controls_off = "--controls-off" in sys.argv
out = {}
for path in [a for a in sys.argv[1:] if not a.startswith("--")]:
    os.chdir(os.path.dirname(os.path.abspath(path)))
    dss.Text.Command("Clear")
    try:
        dss.Text.Command(f"Redirect [{os.path.abspath(path)}]")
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
    out[path] = {"error": None, "converged": dss.Solution.Converged(), "mode": dss.Solution.ControlMode(),
                 "vpu": dict(zip(dss.Circuit.AllNodeNames(), dss.Circuit.AllBusMagPu())), "shapes": shapes}
print(json.dumps(out))
"""


def solve_all(paths, controls_off=False):
    """The engine's solution of each script, by its path as given."""
    given = {str(pathlib.Path(path).resolve()): str(path) for path in paths}
    arguments = [sys.executable, "-c", SOLVE_ALL, *given] + (["--controls-off"] if controls_off else [])
    done = subprocess.run(arguments, capture_output=True, text=True, timeout=1200, check=False)
    assert done.returncode == 0, done.stderr[-4000:]
    return {given[path]: solution for path, solution in json.loads(done.stdout.strip().splitlines()[-1]).items()}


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
