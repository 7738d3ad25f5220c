"""The peer MATPOWER parser matpowercaseframes beside the library's whole read, in one process.

matpowercaseframes is installed into a virtual environment of the benchmark's own
(build/bench-env), never into the project's. The timing runs in that environment with the built
module on its path, so that both reads of each public case (the peer's `CaseFrames(path)` and the
binding's `_parse_path(path)`, file to value) are timed alike, interleaved, in the same process, by
the CPU time of the thread that runs them (the machine may be shared).
"""

import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from peer_env import PYTHON, ensure_peer  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
FOLDER = ROOT / "tests" / "data" / "public" / "matpower"
CASES = {
    "1354_bus": FOLDER / "pglib_opf_case1354_pegase.m",
    "2869_bus": FOLDER / "pglib_opf_case2869_pegase.m",
    "10000_bus": FOLDER / "pglib_opf_case10000_goc.m",
}
NAME = "peer_matpowercaseframes_read_ms"

# Prints "<peer ms> <ours ms>": the best of interleaved rounds of each read.
TIMING = """
import sys, time
from matpowercaseframes import CaseFrames
import kelvane._kelvane as native
path = sys.argv[1]
peer = ours = float("inf")
for _ in range(7):
    start = time.thread_time()
    CaseFrames(path)
    peer = min(peer, time.thread_time() - start)
    start = time.thread_time()
    native._KelModule._parse_path(path)
    ours = min(ours, time.thread_time() - start)
print(peer * 1000.0, ours * 1000.0)
"""


def main() -> int:
    if not CASES["10000_bus"].exists():
        print(f"{NAME}: skipped ({CASES['10000_bus']} not found)")
        return 0
    if not ensure_peer("matpowercaseframes", "matpowercaseframes", NAME):
        return 0
    lowest = float("inf")
    for label, case in CASES.items():
        if not case.exists():
            print(f"{NAME}_{label}: skipped ({case} not found)")
            continue
        run = subprocess.run([str(PYTHON), "-c", TIMING, str(case)], capture_output=True, text=True)
        if run.returncode != 0:
            last = run.stderr.strip().splitlines()[-1:] or ["no output"]
            print(f"{NAME}_{label}: failed ({last[0]})")
            continue
        peer_ms, ours_ms = (float(value) for value in run.stdout.strip().splitlines()[-1].split())
        print(f"{NAME}_{label}: {peer_ms:.1f} ms")
        print(f"matpower_parse_path_ms_{label}: {ours_ms:.2f} ms")
        print(f"matpower_read_speedup_vs_matpowercaseframes_{label}: {peer_ms / ours_ms:.1f} x")
        lowest = min(lowest, peer_ms / ours_ms)
    if lowest != float("inf"):
        print(f"matpower_read_speedup_vs_matpowercaseframes_lowest: {lowest:.1f} x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
