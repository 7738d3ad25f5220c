"""Speed of the XIIDM and JIIDM writers beside the peer pypowsybl's save, their growth and peak memory.

Inputs: the 1,354-, 2,869- and 10,000-bus public MATPOWER cases. `xiidm_write_ms` and `jiidm_write_ms`
time `_emit_memory` of the parsed case by the CPU time of the calling thread, best of 3 after a warm
write. `peer_pypowsybl_save_ms` times `Network.save` as XIIDM and as JIIDM of the same network, which
the peer loads from our XIIDM file, in the benchmark's own environment (build/bench-env), warm, best
of 3. Peak memory is the resident size one write adds in a fresh process, against the output size;
growth is how far the resident size of a fresh process rises over ten more writes after a first one.
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from peer_env import PYTHON as PEER_PYTHON, ensure_peer, last_line, with_module  # noqa: E402
from support.children import growth_bytes, peak_bytes  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
SHARED = ROOT / "tests" / "data" / "public" / "matpower"
WORK = ROOT / "build" / "bench-xiidm-write"
CASES = {"1354_bus": "pglib_opf_case1354_pegase.m", "2869_bus": "pglib_opf_case2869_pegase.m",
         "10000_bus": "pglib_opf_case10000_goc.m"}

TIME_OURS = """
import sys, time
import kelvane._kelvane as native
handle = native._KelModule._parse_path(sys.argv[1])
target = sys.argv[2]
data = handle._emit_memory(target)["artifacts"][0]["data"]
open(sys.argv[3], "wb").write(data)
best = float("inf")
for _ in range(3):
    start = time.thread_time()
    handle._emit_memory(target)
    best = min(best, time.thread_time() - start)
print(len(data), best * 1000.0)
"""

TIME_PEER = """
import sys, time, tempfile, os
import pypowsybl.network as pn
network = pn.load(sys.argv[1])
target = sys.argv[2]
out = os.path.join(tempfile.mkdtemp(), "saved." + target.lower())
network.save(out, format=target)
best = float("inf")
for _ in range(3):
    start = time.thread_time()
    network.save(out, format=target)
    best = min(best, time.thread_time() - start)
print(best * 1000.0)
"""


def main() -> int:
    WORK.mkdir(parents=True, exist_ok=True)
    ours = {}
    per_byte = {}
    for label, name in CASES.items():
        source = SHARED / name
        if not source.exists():
            print(f"xiidm_write_ms_{label}: skipped ({source} not found)")
            continue
        for target in ("xiidm", "jiidm"):
            output = WORK / f"{label}.{target}"
            value, error = last_line(sys.executable, TIME_OURS, source, target, output)
            if error:
                print(f"{target}_write_ms_{label}: failed ({error})")
                continue
            size, ms = value.split()
            ours[(label, target)] = float(ms)
            per_byte[(label, target)] = float(ms) / int(size)
            print(f"{target}_size_{label}: {int(size) / 1e6:.2f} MB")
            print(f"{target}_write_ms_{label}: {float(ms):.1f} ms")
            peak, error = peak_bytes("handle._emit_memory(sys.argv[2])", source, target,
                                     prelude="handle = native._KelModule._parse_path(sys.argv[1])", env=with_module())
            if not error:
                print(f"{target}_write_peak_rss_{label}: {peak / 1e6:.1f} MB "
                      f"({peak / int(size):.2f} x the output size)")
            growth, error = growth_bytes("handle._emit_memory(sys.argv[2])", source, target,
                                         prelude="handle = native._KelModule._parse_path(sys.argv[1])",
                                         env=with_module())
            if not error:
                print(f"{target}_write_rss_growth_10_writes_{label}: {growth / 1e6:.1f} MB")
        if (label, "xiidm") in ours and (label, "jiidm") in ours:
            print(f"jiidm_vs_xiidm_write_{label}: {ours[(label, 'jiidm')] / ours[(label, 'xiidm')]:.2f} x")
    for target in ("xiidm", "jiidm"):
        if (("1354_bus", target) in per_byte) and (("10000_bus", target) in per_byte):
            print(f"{target}_write_growth_per_byte_10000_bus: "
                  f"{per_byte[('10000_bus', target)] / per_byte[('1354_bus', target)]:.2f} x the 1354-bus case")

    if not ensure_peer("pypowsybl", "pypowsybl", "peer_pypowsybl_save_ms"):
        return 0
    for label in CASES:
        ours_file = WORK / f"{label}.xiidm"
        if not ours_file.exists():
            continue
        for target in ("XIIDM", "JIIDM"):
            peer, error = last_line(PEER_PYTHON, TIME_PEER, ours_file, target)
            if error:
                print(f"peer_pypowsybl_save_ms_{label}_{target.lower()}: failed ({error})")
                continue
            print(f"peer_pypowsybl_save_ms_{label}_{target.lower()}: {float(peer):.1f} ms")
            mine = ours.get((label, target.lower()))
            if mine:
                print(f"{target.lower()}_write_vs_pypowsybl_{label}: {float(peer) / mine:.1f} x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
