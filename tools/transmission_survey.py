"""Survey: every transmission file in a public data folder, read, written to seven targets, each
write loaded and solved by its peer, and compared with the peer's solution of the source.

    PYTHONPATH=build/dev/python python tools/transmission_survey.py /work/shared/data out.json [-j 3]

Voltages are compared as sorted lists of per-unit magnitudes and of angles relative to the mean
angle (bus identities differ between formats); a count mismatch is reported as such. Slow.
"""

import argparse
import json
import math
import pathlib
import re
import sys
import tempfile
import traceback
import warnings
from concurrent.futures import ProcessPoolExecutor

import numpy as np

warnings.filterwarnings("ignore")
import logging
logging.disable(logging.WARNING)

TARGETS = {
    "pandapower-json": "case.json",
    "pypsa-csv": "folder",
    "xiidm": "case.xiidm",
    "jiidm": "case.jiidm",
    "cgmes": "cgmes",
    "matpower": "case.m",
    "psse35": "case.raw",
}
PEER_OF = {"pandapower-json": "pandapower", "pypsa-csv": "pypsa"}  # others: pypowsybl


def solve_pandapower(net):
    import pandapower as pp
    pp.runpp(net, calculate_voltage_angles=True, max_iteration=50, tolerance_mva=1e-9)
    res = net.res_bus.dropna()
    return res["vm_pu"].to_numpy(), np.radians(res["va_degree"].to_numpy())


def solve_pypsa(folder):
    import pypsa
    n = pypsa.Network(str(folder))
    out = n.pf()
    conv = out["converged"]
    if hasattr(conv, "values") and not bool(np.all(conv.values)):
        raise RuntimeError("pypsa pf did not converge")
    now = n.snapshots[0]
    vm = n.buses_t.v_mag_pu.loc[now]
    va = n.buses_t.v_ang.loc[now]
    ac = n.buses.index[n.buses.carrier.fillna("AC").isin(["AC", ""])]
    return vm[ac].to_numpy(), va[ac].to_numpy()


def solve_powsybl(path):
    import pypowsybl as ppw
    net = ppw.network.load(str(path))
    # CGMES carries the slack choice as a generator's reference priority; the load flow reads a
    # slack terminal, so one is made from the first-priority generator where the file has none.
    if len(net.get_extensions("slackTerminal")) == 0:
        priorities = net.get_extensions("referencePriorities")
        if len(priorities):
            first = priorities[priorities["priority"] == priorities["priority"][priorities["priority"] > 0].min()]
            gens = net.get_generators()
            for element in first.index:
                if element in gens.index:
                    net.create_extensions("slackTerminal", voltage_level_id=gens.loc[element, "voltage_level_id"],
                                          element_id=element)
    params = ppw.loadflow.Parameters(distributed_slack=False, use_reactive_limits=False, provider_parameters={'newtonRaphsonConvEpsPerEq': '1e-11'}, voltage_init_mode=ppw.loadflow.VoltageInitMode.DC_VALUES)
    res = ppw.loadflow.run_ac(net, params)
    status = str(res[0].status)
    if "CONVERGED" not in status or "NOT" in status:
        raise RuntimeError(f"pypowsybl run_ac: {status}")
    buses = net.get_buses()
    levels = net.get_voltage_levels()["nominal_v"]
    buses = buses[buses["connected_component"] == 0].dropna(subset=["v_mag"])
    vm = buses["v_mag"] / levels[buses["voltage_level_id"]].to_numpy()
    return vm.to_numpy(), np.radians(buses["v_angle"].to_numpy())


def read_matpower_m(path):
    """A small MATPOWER .m reader (baseMVA, bus, gen, branch) for pandapower's from_ppc."""
    text = pathlib.Path(path).read_text()
    text = re.sub(r"%[^\n]*", "", text)
    ppc = {"version": "2"}
    ppc["baseMVA"] = float(re.search(r"mpc\.baseMVA\s*=\s*([^;]+);", text).group(1))
    for name in ("bus", "gen", "branch"):
        body = re.search(r"mpc\." + name + r"\s*=\s*\[(.*?)\];", text, re.S).group(1)
        rows = [r for r in re.split(r"[;\n]", body) if r.strip()]
        ppc[name] = np.array([[float(x) for x in r.split()] for r in rows])
    return ppc


def solve_source(path, fmt):
    if fmt == "matpower":
        from pandapower.converter.pypower import from_ppc
        return solve_pandapower(from_ppc(read_matpower_m(path), validate_conversion=False)), "pandapower from_ppc"
    if fmt == "pandapower":
        import pandapower as pp
        return solve_pandapower(pp.from_json(str(path))), "pandapower"
    if fmt == "pypsa":
        return solve_pypsa(path), "pypsa"
    return solve_powsybl(path), "pypowsybl"


def compare(ref, got):
    (rv, ra), (gv, ga) = ref, got
    if len(rv) != len(gv):
        return f"bus count {len(gv)} vs {len(rv)}"
    dv = np.max(np.abs(np.sort(rv) - np.sort(gv)), initial=0.0)
    # angles relative to their mean, sorted
    def relative(a):  # to the circular mean, wrapped: solvers report a 330 degree shift either way
        return np.sort(np.angle(np.exp(1j * a) / np.exp(1j * np.angle(np.exp(1j * a).mean()))))
    da = np.max(np.abs(relative(ra) - relative(ga)), initial=0.0)
    return max(float(dv), float(da))


def codes(diagnostics):
    out = []
    for d in diagnostics:
        code = d["code"] if isinstance(d, dict) else getattr(d, "code", str(d))
        out.append(code)
    return sorted(set(out))


def error_count(diagnostics):
    n = 0
    for d in diagnostics:
        sev = d.get("severity") if isinstance(d, dict) else getattr(d, "severity", "")
        if "error" in str(sev).lower():
            n += 1
    return n


def survey_file(item):
    path, fmt = item
    import kelvane
    row = {"file": str(path), "format": fmt, "targets": {}}
    try:
        module = kelvane.parse(str(path))
        row["read_findings"] = codes(module.diagnostics or [])
    except Exception as exc:  # noqa: BLE001
        row["read"] = f"refused: {exc}"[:300]
        return row
    try:
        ref, peer = solve_source(path, fmt)
        row["reference"] = peer
        row["reference_buses"] = len(ref[0])
    except Exception as exc:  # noqa: BLE001
        ref = None
        row["reference"] = f"peer cannot solve source: {type(exc).__name__}: {exc}"[:300]
    work = pathlib.Path(tempfile.mkdtemp(prefix="txsweep-"))
    for target, name in TARGETS.items():
        entry = {}
        row["targets"][target] = entry
        out = work / f"{target}_{name}"
        try:
            report = module.emit(target, str(out))
        except Exception as exc:  # noqa: BLE001
            entry["written"] = f"refused: {getattr(exc, 'code', type(exc).__name__)}: {exc}"[:300]
            continue
        entry["written"] = "yes"
        entry["findings"] = codes(report["diagnostics"])
        paths = [pathlib.Path(a["path"]) for a in report["artifacts"] if a.get("path")]
        load = out if target in ("pypsa-csv", "cgmes") else (paths[0] if paths else out)
        if target == "cgmes" and out.is_dir():
            load = out
        try:
            again = kelvane.parse(str(load))
            entry["reread_errors"] = error_count(again.diagnostics or [])
        except Exception as exc:  # noqa: BLE001
            entry["reread_errors"] = f"refused: {exc}"[:200]
        try:
            peer = PEER_OF.get(target, "pypowsybl")
            if peer == "pandapower":
                import pandapower as pp
                got = solve_pandapower(pp.from_json(str(load)))
            elif target == "matpower":
                from pandapower.converter.pypower import from_ppc
                got = solve_pandapower(from_ppc(read_matpower_m(load), validate_conversion=False))
                entry["peer"] = "pandapower from_ppc"
            elif peer == "pypsa":
                got = solve_pypsa(load)
            else:
                got = solve_powsybl(load)
            entry.setdefault("peer", "solves")
            entry["worst"] = compare(ref, got) if ref is not None else "no reference"
        except Exception as exc:  # noqa: BLE001
            entry["peer"] = f"refuses: {type(exc).__name__}: {exc}"[:300]
    return row


def files(root):
    root = pathlib.Path(root)
    out = []
    for p in sorted((root / "matpower").glob("*.m")):
        if "10000" not in p.name:
            out.append((p, "matpower"))
    for p in sorted((root / "psse").glob("*.raw")):
        out.append((p, "psse"))
    for p in sorted((root / "rawx").glob("*.rawx")):
        out.append((p, "rawx"))
    for p in sorted((root / "ieee_cdf").glob("*.txt")):
        out.append((p, "ieee_cdf"))
    for p in sorted((root / "ucte").glob("*.uct")):
        out.append((p, "ucte"))
    for p in sorted((root / "xiidm").glob("*.xiidm")):
        out.append((p, "xiidm"))
    for p in sorted((root / "jiidm").glob("*.jiidm")):
        out.append((p, "jiidm"))
    for p in sorted((root / "cgmes").iterdir()):
        if p.is_dir():
            out.append((p, "cgmes"))
    for p in sorted((root / "pandapower").glob("*.json")):
        out.append((p, "pandapower"))
    for p in sorted((root / "pypsa").iterdir()):
        if p.is_dir():
            out.append((p, "pypsa"))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("out")
    ap.add_argument("-j", type=int, default=3)
    ap.add_argument("--only", default="")
    args = ap.parse_args()
    items = [i for i in files(args.root) if args.only in str(i[0])]
    rows = []
    with ProcessPoolExecutor(max_workers=args.j) as pool:
        for row in pool.map(survey_file, items):
            rows.append(row)
            print(json.dumps(row), flush=True)
    pathlib.Path(args.out).write_text(json.dumps(rows, indent=1))


if __name__ == "__main__":
    sys.exit(main())
