"""Egret JSON through the binding, beside the peer Egret (PyPI `gridx-egret`).

Egret is installed into a virtual environment of the benchmark's own (build/bench-env), never into the
project's. Untimed, Egret converts each public MATPOWER case into its JSON (`create_ModelData`,
`ModelData.write`). In that environment, with the built module on its path, the document is then read
by the binding (`_parse_path`) and by Egret (`ModelData.read`), interleaved, each timed by the CPU time
of the calling thread (the machine may be shared); the network read from MATPOWER is written as Egret
JSON (`_emit_memory`). The peak resident memory of one read is measured in a process of its own.
"""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from peer_env import PYTHON, ensure_peer, module_path  # noqa: E402
from timing import peak_bytes  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
FOLDER = ROOT / "tests" / "data" / "public" / "matpower"
CASES = {
    "1354_bus": FOLDER / "pglib_opf_case1354_pegase.m",
    "2869_bus": FOLDER / "pglib_opf_case2869_pegase.m",
    "10000_bus": FOLDER / "pglib_opf_case10000_goc.m",
}

CONVERT = """
import sys
from egret.parsers.matpower_parser import create_ModelData
create_ModelData(sys.argv[1]).write(sys.argv[2])
"""

TIMING = """
import sys, time
from egret.data.model_data import ModelData
import kelvane._kelvane as native
case, document = sys.argv[1], sys.argv[2]
source = native._KelModule._parse_path(case)
read = write = peer = float("inf")
for _ in range(5):
    start = time.thread_time()
    native._KelModule._parse_path(document)
    read = min(read, time.thread_time() - start)
    start = time.thread_time()
    source._emit_memory("egret-json")
    write = min(write, time.thread_time() - start)
    start = time.thread_time()
    ModelData.read(document)
    peer = min(peer, time.thread_time() - start)
print(read * 1000.0, write * 1000.0, peer * 1000.0)
"""

def main() -> int:
    if not CASES["10000_bus"].exists():
        print(f"egret_read_ms: skipped ({CASES['10000_bus']} not found)")
        return 0
    if not ensure_peer("gridx-egret", "egret.data.model_data", "egret_read_ms"):
        return 0
    env = dict(os.environ, PYTHONPATH=module_path())
    with tempfile.TemporaryDirectory() as folder:
        for label, case in CASES.items():
            if not case.exists():
                print(f"egret_read_ms_{label}: skipped ({case} not found)")
                continue
            document = Path(folder) / f"{label}.json"
            convert = subprocess.run([str(PYTHON), "-c", CONVERT, str(case), str(document)],
                                     capture_output=True, text=True)
            if convert.returncode != 0:
                print(f"egret_read_ms_{label}: failed (Egret could not convert the case)")
                continue
            run = subprocess.run([str(PYTHON), "-c", TIMING, str(case), str(document)],
                                 capture_output=True, text=True, env=env)
            if run.returncode != 0:
                print(f"egret_read_ms_{label}: failed ({(run.stderr.strip().splitlines() or ['?'])[-1]})")
                continue
            read_ms, write_ms, peer_ms = (float(v) for v in run.stdout.strip().splitlines()[-1].split())
            print(f"egret_read_ms_{label}: {read_ms:.2f} ms")
            print(f"egret_write_ms_{label}: {write_ms:.2f} ms")
            print(f"peer_egret_modeldata_read_ms_{label}: {peer_ms:.1f} ms")
            print(f"egret_read_share_of_peer_{label}: {read_ms / peer_ms:.3f}")
            if label != "10000_bus":
                continue
            above, error = peak_bytes("native._KelModule._parse_path(sys.argv[1])", document, python=PYTHON, env=env)
            if error:
                print(f"egret_read_peak_rss_mb: failed ({error})")
                continue
            size = document.stat().st_size
            print(f"egret_read_peak_rss_mb: {above / 1048576:.1f} MB")
            print(f"egret_read_peak_rss_file_ratio: {above / size:.2f} x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
