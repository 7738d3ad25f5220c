"""OpenDSSDirect as the independent solver of distribution round trips: a script is solved in a
child process (the engine can fault), and a feeder written to a distribution document, read back
and written again as a script by our own writer is solved beside its source."""

import json
import pathlib
import subprocess
import sys

import kelvane._kelvane as native

K = native._KelModule

# Compiles a script in its own folder, solves it to a tight tolerance and prints every node's
# voltage in volts with its base.
ENGINE = r"""
import json, os, sys
import opendssdirect as dss
path = os.path.abspath(sys.argv[1])
os.chdir(os.path.dirname(path))
dss.Text.Command("Clear")
try:
    dss.Text.Command(f"Redirect [{path}]")
except Exception as failure:
    print(json.dumps({"error": str(failure)}))
    sys.exit(0)
dss.Text.Command("Set Tolerance=0.0000000001")
dss.Text.Command("Set MaxIterations=200")
dss.Text.Command("Solve")
print(json.dumps({"error": None, "converged": dss.Solution.Converged(), "nodes": dss.Circuit.AllNodeNames(),
                  "volts": dss.Circuit.AllBusVMag(), "pu": dss.Circuit.AllBusMagPu()}))
"""


def solve(path):
    """Node name to (volts, base volts) of the solved script."""
    done = subprocess.run([sys.executable, "-c", ENGINE, str(path)], capture_output=True, text=True, timeout=600,
                          check=False)
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout.strip().splitlines()[-1])
    assert out["error"] is None, out["error"]
    assert out["converged"], path
    return {node: (volts, volts / pu if pu else 0.0)
            for node, volts, pu in zip(out["nodes"], out["volts"], out["pu"], strict=True)}


def canonical(module):
    """The module's value, no longer as read: the writers work from the value."""
    return K._deserialize_memory(module._serialize_memory()["artifacts"][0]["data"])


def write_dss(module, folder):
    """Writes the module as an OpenDSS script folder; the path of the script."""
    folder.mkdir(parents=True, exist_ok=True)
    for artifact in module._emit_memory("dss")["artifacts"]:
        (folder / artifact["name"].split("/")[-1]).write_bytes(artifact["data"])
    return folder / "case.dss"


def through_document(script, token, folder):
    """The feeder written to the distribution document `token` and read back: the write's findings
    and the re-read module."""
    report = canonical(K._parse_path(str(script)))._emit_memory(token)
    document = pathlib.Path(folder) / "case.json"
    document.parent.mkdir(parents=True, exist_ok=True)
    document.write_bytes(report["artifacts"][0]["data"])
    return report["diagnostics"], K._parse_path(str(document), token.split("@")[0])


def worst_voltage_difference(script, module, folder):
    """The largest difference, per unit of the source's base, between the node voltages of the
    source script and of the module written as a script, both solved by OpenDSSDirect; every node
    of the source must be there."""
    theirs = solve(script)
    ours = solve(write_dss(module, pathlib.Path(folder)))
    assert sorted(theirs) == sorted(ours)
    return max(abs(volts - ours[node][0]) / base for node, (volts, base) in theirs.items() if base > 0)
