"""Speed and memory of the CGMES 3.0 writer on public MATPOWER cases, beside the peer pypowsybl.

For the 1,354-, 2,869- and 10,000-bus cases of the public MATPOWER data, printed per case:
- cgmes_write_ms: one whole `_emit_path("cgmes", folder)` (documents, read-back check, files),
  best wall time of three;
- cgmes_write_peak_rss_mb: the peak resident size one write adds, in a process of its own, beside
  the size of the written folder and of the network's stored form;
- cgmes_write_vs_pypowsybl: pypowsybl's `Network.save(folder, format="CGMES")` of the network it
  loads from our output, in the benchmarks' own environment (bench/peer_env.py), and our time as a
  share of it.
- cgmes_write_detailed_ms: the write of a network read back from our XIIDM of the case, which
  carries detailed connectivity.
Targets: at least 5 x faster than pypowsybl; peak memory below 3 x (output + network); growth with
the case size no worse than linear.
"""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import peer_env  # noqa: E402
from support.children import peak_bytes  # noqa: E402

DATA = peer_env.ROOT / "tests" / "data" / "public" / "matpower"
CASES = {"1354": "pglib_opf_case1354_pegase.m", "2869": "pglib_opf_case2869_pegase.m",
         "10000": "pglib_opf_case10000_goc.m"}

OURS = """
import shutil, sys, time
import kelvane._kelvane as native
handle = native._KelModule._parse_path(sys.argv[1])
best = float("inf")
for i in range(3):
    folder = f"{sys.argv[2]}/run{i}"
    start = time.perf_counter()
    handle._emit_path("cgmes", folder)
    best = min(best, time.perf_counter() - start)
    if i < 2:
        shutil.rmtree(folder)
stored = len(handle._serialize_memory()["artifacts"][0]["data"])
print(best * 1000.0, stored)
"""

DETAILED = """
import sys, time
import kelvane._kelvane as native
native._KelModule._parse_path(sys.argv[1])._emit_path("xiidm", sys.argv[2] + "/case.xiidm")
handle = native._KelModule._parse_path(sys.argv[2] + "/case.xiidm")
best = float("inf")
for i in range(2):
    start = time.perf_counter()
    handle._emit_path("cgmes", f"{sys.argv[2]}/run{i}")
    best = min(best, time.perf_counter() - start)
print(best * 1000.0)
"""

PEER = """
import sys, time
import pypowsybl.network as pn
net = pn.load(sys.argv[1])
best = float("inf")
for i in range(2):
    start = time.perf_counter()
    net.save(f"{sys.argv[2]}/peer{i}", format="CGMES")
    best = min(best, time.perf_counter() - start)
print(best * 1000.0)
"""


def run(python: str, script: str, *args) -> list:
    done = subprocess.run([python, "-c", script, *map(str, args)], env=peer_env.with_module(), capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError((done.stderr.strip().splitlines() or ["?"])[-1])
    return done.stdout.split()


def folder_size(folder: Path) -> int:
    return sum(p.stat().st_size for p in folder.iterdir())


def detailed_write(scratch: Path) -> None:
    """cgmes_write_detailed_ms: the same cases written as XIIDM and read back, so that the network
    carries detailed connectivity (terminals, nodes and a metadata record per component), then
    written to CGMES; the time per bus must not grow with the case."""
    per_bus = {}
    for label in ("1354", "10000"):
        case = DATA / CASES[label]
        if not case.exists():
            continue
        folder = scratch / f"detailed_{label}"
        folder.mkdir()
        try:
            (write_ms,) = run(sys.executable, DETAILED, case, folder)
        except RuntimeError as error:
            print(f"cgmes_write_detailed_ms_{label}: failed ({error})")
            continue
        per_bus[label] = float(write_ms) / int(label)
        print(f"cgmes_write_detailed_ms_{label}: {float(write_ms):.1f} ms")
    if len(per_bus) == 2:
        print(f"cgmes_write_detailed_per_bus_growth_1354_to_10000: {per_bus['10000'] / per_bus['1354']:.2f} x "
              "(linear: about 1)")


def main() -> int:
    results = {}
    with tempfile.TemporaryDirectory(dir=os.environ.get("KELVANE_BENCH_DIR")) as scratch:
        scratch = Path(scratch)
        for label, name in CASES.items():
            case = DATA / name
            if not case.exists():
                print(f"cgmes_write_ms_{label}: skipped (no {name})")
                continue
            try:
                write_ms, stored = map(float, run(sys.executable, OURS, case, scratch / f"ours_{label}"))
                peak, error = peak_bytes("handle._emit_path('cgmes', sys.argv[2])", case, scratch / f"peak_{label}",
                                         prelude="handle = native._KelModule._parse_path(sys.argv[1])",
                                         env=peer_env.with_module())
                if error is not None:
                    raise RuntimeError(error)
            except RuntimeError as error:
                print(f"cgmes_write_ms_{label}: failed ({error})")
                continue
            output = folder_size(scratch / f"ours_{label}" / "run2")
            results[label] = {"write": write_ms, "output": output}
            print(f"cgmes_write_ms_{label}: {write_ms:.1f} ms ({output / 1e6:.1f} MB written)")
            print(f"cgmes_write_peak_rss_mb_{label}: {peak / 1e6:.1f} MB "
                  f"({peak / (output + stored):.2f} x output + network; target < 3)")
        if "1354" in results and "10000" in results:
            growth = (results["10000"]["write"] / results["10000"]["output"]) / (
                results["1354"]["write"] / results["1354"]["output"])
            print(f"cgmes_write_ms_per_byte_growth_1354_to_10000: {growth:.2f} x (target <= 1.3)")
        detailed_write(scratch)
        if results and peer_env.ensure_peer("pypowsybl", "pypowsybl", "cgmes_write_vs_pypowsybl"):
            for label in results:
                try:
                    (peer_ms,) = run(str(peer_env.PYTHON), PEER, scratch / f"ours_{label}" / "run2", scratch)
                except RuntimeError as error:
                    print(f"cgmes_write_vs_pypowsybl_{label}: failed ({error})")
                    continue
                ratio = float(peer_ms) / results[label]["write"]
                print(f"cgmes_write_vs_pypowsybl_{label}: pypowsybl {float(peer_ms):.1f} ms, "
                      f"ours {ratio:.2f} x faster (target >= 5)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
