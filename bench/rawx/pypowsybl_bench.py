"""The RAWX read beside the peer pypowsybl, and the peak memory of a whole read.

The three public PGLib cases (1,354, 2,869 and 10,000 buses) are written as RAWX by our writer.
Then, each in a process of its own, the peak resident size of one `_parse_path` is taken against
the file size. pypowsybl is installed into a virtual environment of the benchmark's own
(build/bench-env), never into the project's; there both reads of each file (`pypowsybl.network.load`
and `_parse_path`, file to value) are timed alike, warm and interleaved, by the CPU time of the
thread that runs them, and pypowsybl's bus, line and transformer counts and every line's reactance
(ohms to per unit: x_pu = x_ohm * sbase / kV^2) are checked against ours.
"""

import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from peer_env import PYTHON, ensure_peer, with_module  # noqa: E402
from timing import peak_bytes  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
FOLDER = ROOT / "tests" / "data" / "public" / "matpower"
CASES = {
    "1354_bus": FOLDER / "pglib_opf_case1354_pegase.m",
    "2869_bus": FOLDER / "pglib_opf_case2869_pegase.m",
    "10000_bus": FOLDER / "pglib_opf_case10000_goc.m",
}
WORK = ROOT / "build" / "bench-rawx"

WRITE = """
import sys
import kelvane._kelvane as native
handle = native._KelModule._parse_path(sys.argv[1])
with open(sys.argv[2], "wb") as out:
    out.write(handle._emit_memory("psse-rawx")["artifacts"][0]["data"])
"""

# Prints "<peer ms> <ours ms> <mismatch text or ok>".
TIMING = """
import json, sys, time
import pypowsybl.network as pn
import kelvane._kelvane as native
path = sys.argv[1]
pn.load(path)
native._KelModule._parse_path(path)
peer = ours = float("inf")
for _ in range(5):
    start = time.thread_time()
    net = pn.load(path)
    peer = min(peer, time.thread_time() - start)
    start = time.thread_time()
    handle = native._KelModule._parse_path(path)
    ours = min(ours, time.thread_time() - start)
value = json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]
problems = []
buses = len(net.get_buses())
if buses != len(value["buses"]):
    problems.append(f"buses {buses} vs {len(value['buses'])}")
lines = net.get_lines()
ours_lines = [b for b in value["branches"] if b["tap"] == 1.0 and b["shift"] == 0.0 and not b.get("transformer")]
transformers = net.get_2_windings_transformers()
if len(lines) + len(transformers) != len(value["branches"]):
    problems.append(f"lines+transformers {len(lines)}+{len(transformers)} vs {len(value['branches'])} branches")
levels = net.get_voltage_levels()
bus_levels = net.get_buses()["voltage_level_id"]
sbase = value["base_mva"]
by_pair = {}
for branch in value["branches"]:
    by_pair.setdefault((min(branch["from"], branch["to"]), max(branch["from"], branch["to"])), []).append(branch["x"])
checked = 0
worst = 0.0
for line_id, line in lines.iterrows():
    kv = levels.loc[line["voltage_level1_id"], "nominal_v"]
    x_pu = line["x"] * sbase / (kv * kv)
    ends = [int(part) for part in line_id.replace("L-", "").split("-")[:2] if part.isdigit()]
    if len(ends) == 2:
        candidates = by_pair.get((min(ends), max(ends)), [])
        if candidates:
            error = min(abs(x_pu - x) for x in candidates)
            worst = max(worst, error / max(abs(x_pu), 1e-12))
            checked += 1
print(peer * 1000.0, ours * 1000.0, f"{checked} {worst:.2e}", "; ".join(problems) or "ok")
"""






def main() -> int:
    WORK.mkdir(parents=True, exist_ok=True)
    files = {}
    for label, case in CASES.items():
        if not case.exists():
            print(f"rawx_{label}: skipped ({case} not found)")
            continue
        target = WORK / f"{label}.rawx"
        run = subprocess.run([sys.executable, "-c", WRITE, str(case), str(target)], env=with_module(),
                             capture_output=True, text=True)
        if run.returncode != 0:
            print(f"rawx_{label}: write failed ({(run.stderr.strip().splitlines() or ['?'])[-1]})")
            continue
        files[label] = target
    for label, path in files.items():
        peak, error = peak_bytes("native._KelModule._parse_path(sys.argv[1])", path, env=with_module())
        if error is None:
            size = path.stat().st_size
            print(f"rawx_parse_path_peak_rss_{label}: {peak / 1e6:.1f} MB ({peak / size:.2f} x the file size)")
    if not files or not ensure_peer("pypowsybl", "pypowsybl", "rawx_read_vs_pypowsybl"):
        return 0
    lowest = float("inf")
    for label, path in files.items():
        run = subprocess.run([str(PYTHON), "-c", TIMING, str(path)], env=with_module(), capture_output=True,
                             text=True)
        if run.returncode != 0:
            print(f"rawx_read_vs_pypowsybl_{label}: failed ({(run.stderr.strip().splitlines() or ['?'])[-1]})")
            continue
        peer_ms, ours_ms, checked, worst, verdict = run.stdout.strip().splitlines()[-1].split(" ", 4)
        peer_ms, ours_ms = float(peer_ms), float(ours_ms)
        print(f"pypowsybl_load_ms_{label}: {peer_ms:.1f} ms")
        print(f"rawx_parse_path_ms_{label}: {ours_ms:.1f} ms")
        print(f"rawx_read_vs_pypowsybl_{label}: {peer_ms / ours_ms:.1f} x")
        print(f"rawx_pypowsybl_cross_check_{label}: {verdict}; {checked} line reactances, worst relative "
              f"difference {worst}")
        lowest = min(lowest, peer_ms / ours_ms)
    if lowest != float("inf"):
        print(f"rawx_read_vs_pypowsybl: {lowest:.1f} x (lowest)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
