"""Survey of OpenDSS scripts through the library, as a user would run them.

For each master script: read it with `kelvane.parse`, write it to OpenDSS directly and through
its module document, write it to PMD and BMOPF JSON, read those back and write them to OpenDSS,
then compile and solve the source and every write with OpenDSSDirect.py and compare the node
voltages. Prints one JSON line per script and writes the whole survey to `--out`.

    PYTHONPATH=build/dev/python python tools/dss_survey.py --data ../shared/data/opendss --work /tmp/survey

Slow (the 8500-node runs take minutes); not a test.
"""

import argparse
import json
import pathlib
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))

import kelvane  # noqa: E402
from dss_engine import SOLVE_ALL  # noqa: E402


def run(script, *arguments, timeout=600):
    """The engine script run in a child process: the JSON value it printed. A script's own `help`
    prints around it (without a line break of its own), so the object is found by its first key."""
    done = subprocess.run([sys.executable, "-c", script, *map(str, arguments)], capture_output=True, text=True,
                          timeout=timeout, check=False)
    if done.returncode != 0:
        raise RuntimeError(done.stderr[-4000:])
    start = done.stdout.rfind('{"/')  # the object is keyed by absolute paths
    return json.JSONDecoder().raw_decode(done.stdout, start)[0]

# name: (main script, folder its includes may reach; None for its own folder)
CASES = {
    "ieee13": ("ieee13/IEEE13Nodeckt.dss", None),
    "ieee8500": ("ieee8500/Master.dss", None),
    "ieee8500_unbal": ("ieee8500/Master-unbal.dss", None),
    "ieee8500_run": ("ieee8500/Run_8500Node.dss", None),
    "ieee8500_run_unbal": ("ieee8500/Run_8500Node_Unbal.dss", None),
    "ieee8500_p174_pv": ("ieee8500/P174_Run_360kW_PV.DSS", None),
    "ieee8500_p174_profile": ("ieee8500/P174_Run_Voltage_Profile.DSS", None),
    "ieee8500_recloser": ("ieee8500/Run_RecloserSiting.DSS", None),
    "ckt7": ("epri_ckt7/Master_ckt7.dss", None),
    "ckt7_run": ("epri_ckt7/RunDSS_ckt7.dss", None),
    "ieee_lv": ("ieee_lv/Master.dss", None),
    **{f"autotrans_{p}": (f"examples/AutoTrans/{p}.dss", None)
       for p in ("Auto1bus", "Auto3bus", "AutoAuto", "AutoHLT")},
    "ieee_519": ("examples/HarmonicsTMode/IEEE_519.DSS", None),
    **{f"drc_{p}": (f"examples/InverterModels/PVSystem/InvControl/DRC/{p}.dss",
                    "examples/InverterModels/PVSystem/InvControl")
       for p in ("Daily_DRC-2", "Daily_DRC_avg-2", "Daily_DRC_kVAlimitation_P-2", "Daily_DRC_kVAlimitation_Q-2",
                 "Daily_DRC_kvarlimitation-2")},
    **{f"tia_{p}": (f"examples/Scripts/IEEE-TIA-LV Model/{p}.dss", None)
       for p in ("Split-Phase_IEEE_TIA", "master_large", "master_large_1phase", "master_small", "master_small_1phase")},
}
ROADS = ("read", "stored", "pmd", "bmopf")
TOKENS = {"pmd": "pmd-json", "bmopf": "bmopf-json"}


def has_study(script):
    text = pathlib.Path(script).read_text(errors="replace")
    return any(re.match(r"^\s*set\s+mode\s*=\s*(h|dy)", line, re.I) for line in text.splitlines())


def findings(diagnostics):
    out = {}
    for d in diagnostics:
        key = f"{d.severity} {d.code}: {d.message[:160]}"
        out[key] = out.get(key, 0) + 1
    return out


def compare(source, written):
    """Worst difference per unit of the source's base, over the nodes both solved; the nodes only one has."""
    if source.get("error") or written.get("error"):
        return None, [], []
    base = {n: v / source["vpu"][n] for n, v in source["volts"].items() if source["vpu"][n] > 0}
    common = [n for n in base if n in written["volts"]]
    worst = max((abs(source["volts"][n] - written["volts"][n]) / base[n] for n in common), default=0.0)
    worst_node = max(common, key=lambda n: abs(source["volts"][n] - written["volts"][n]) / base[n], default=None)
    missing = sorted(set(source["volts"]) - set(written["volts"]))
    extra = sorted(set(written["volts"]) - set(source["volts"]))
    return (worst, worst_node), missing, extra


def survey(name, data, work):
    main_rel, within = CASES[name]
    main = data / main_rel
    root = work / name
    if root.exists():
        shutil.rmtree(root)
    root.mkdir(parents=True)
    record = {"name": name, "script": main_rel}
    started = time.perf_counter()
    try:
        module = kelvane.parse(str(main), include_root=str(data / within)) if within else kelvane.parse(str(main))
    except kelvane.KelvaneError as failure:
        record["read"] = {"refused": f"{failure.code}: {failure}"}
        return record
    record["read"] = {"seconds": round(time.perf_counter() - started, 3), "findings": findings(module.diagnostics),
                      "errors": sum(d.severity == "error" for d in module.diagnostics)}
    scripts = {"source": main}
    writes = {}
    for road in ROADS:
        entry = writes[road] = {}
        try:
            if road == "read":
                report = module.emit("dss", str(root / road))
            elif road == "stored":
                again = kelvane.deserialize(module.serialize()["artifacts"][0]["data"])
                report = again.emit("dss", str(root / road))
            else:
                document = root / f"{road}.json"
                first = module.emit(TOKENS[road], str(document))
                entry["document"] = {"fidelity": first["fidelity"], "findings": findings(first["diagnostics"])}
                reread = kelvane.parse(str(document), TOKENS[road])
                entry["reread"] = {"findings": findings(reread.diagnostics),
                                   "errors": sum(d.severity == "error" for d in reread.diagnostics)}
                report = reread.emit("dss", str(root / road))
        except kelvane.KelvaneError as failure:
            entry["refused"] = f"{failure.code}: {str(failure)[:300]}"
            continue
        except Exception as failure:  # a panic or an OS error: recorded, the survey goes on
            entry["refused"] = f"{type(failure).__name__}: {str(failure)[:300]}"
            continue
        entry["fidelity"] = report["fidelity"]
        entry["findings"] = findings(report["diagnostics"])
        scripts[road] = root / road / "case.dss"
    keyed = {str(path.resolve()): label for label, path in scripts.items()}
    study = has_study(main)
    solved = {}
    for flags in ([], ["--before-study"]) if study else ([], ["--controls-off"]):
        try:
            got = run(SOLVE_ALL, *keyed, *flags, timeout=3000)
        except Exception as failure:
            record["engine_failure"] = str(failure)[-600:]
            return record
        solved[{(): "whole", ("--before-study",): "before", ("--controls-off",): "off"}[tuple(flags)]] = {
            keyed[p]: s for p, s in got.items()}
    record["source_engine"] = {k: {"error": s["source"].get("error"), "converged": s["source"].get("converged"),
                                   "mode": s["source"].get("mode")} for k, s in solved.items()}
    compare_on = solved["before" if study else "whole"]
    for road in writes:
        if road not in scripts:
            continue
        whole = solved["whole"][road]
        writes[road]["engine"] = {"error": whole.get("error"), "converged": whole.get("converged"),
                                  "mode": whole.get("mode")}
        worst, missing, extra = compare(compare_on["source"], compare_on[road])
        writes[road]["worst"] = worst
        if "off" in solved:  # with the controls off: what a dropped control does not explain
            writes[road]["worst_controls_off"] = compare(solved["off"]["source"], solved["off"][road])[0]
        writes[road]["nodes_missing"] = [len(missing), missing[:5]]
        writes[road]["nodes_extra"] = [len(extra), extra[:5]]
    record["writes"] = writes
    record["seconds"] = round(time.perf_counter() - started, 1)
    return record


def table(records):
    """One row per script and road: the worst difference, the engine's refusal, the fidelity and
    the finding codes of the writes (the document's and the script's)."""
    rows = []
    for record in records:
        read = record["read"]
        if "refused" in read:
            rows.append(f"{record['name']:34s} read refused: {read['refused']}")
            continue
        rows.append(f"{record['name']:34s} read errors={read['errors']} "
                    f"source={(record.get('source_engine', {}).get('whole', {}).get('error') or 'ok').splitlines()[0]}")
        for road, write in record.get("writes", {}).items():
            if "refused" in write:
                rows.append(f"    {road:7s} refused: {write['refused']}")
                continue
            worst = write.get("worst")
            found = {**write.get("document", {}).get("findings", {}), **write["findings"]}
            codes = sorted({key.split(":")[0].split(" ")[1] for key in found})
            error = (write.get("engine") or {}).get("error")
            rows.append(f"    {road:7s} {write['fidelity']:17s} worst={worst[0] if worst else '-':<10.3g} "
                        f"engine={(error or 'ok').splitlines()[0][:60]} reread_errors="
                        f"{write.get('reread', {}).get('errors', '-')} findings={','.join(codes)}"
                        if worst else
                        f"    {road:7s} {write['fidelity']:17s} worst=- engine={(error or 'ok').splitlines()[0][:80]}")
    return "\n".join(rows)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", required=True, help="the opendss folder of the shared data (copied first)")
    parser.add_argument("--work", required=True)
    parser.add_argument("--out", default=None)
    parser.add_argument("cases", nargs="*")
    arguments = parser.parse_args()
    work = pathlib.Path(arguments.work).resolve()
    data = work / "data"
    if not data.exists():  # the engine writes its exports beside the scripts: run on a copy
        shutil.copytree(arguments.data, data)
    records = []
    for name in arguments.cases or CASES:
        record = survey(name, data, work)
        records.append(record)
        print(json.dumps(record), flush=True)
    if arguments.out:
        pathlib.Path(arguments.out).write_text(json.dumps(records, indent=1))
    print(table(records), file=sys.stderr)


if __name__ == "__main__":
    main()
