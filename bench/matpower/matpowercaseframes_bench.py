"""The peer MATPOWER parser matpowercaseframes on the 10,000-bus PGLib case.

matpowercaseframes is installed into a virtual environment of the benchmark's own
(build/bench-env), never into the project's. When bench_matpower ran first, its read time is in
$KELVANE_BENCH_DIR and the speed-up is printed too.
"""

import os
import subprocess
import sys
import venv
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
CASE = ROOT.parent / "shared" / "data" / "matpower" / "pglib_opf_case10000_goc.m"
ENV = ROOT / "build" / "bench-env"
NAME = "peer_matpowercaseframes_read_ms"

TIMING = """
import sys, time
from matpowercaseframes import CaseFrames
best = float("inf")
for _ in range(5):
    start = time.perf_counter()
    CaseFrames(sys.argv[1])
    best = min(best, time.perf_counter() - start)
print(best * 1000.0)
"""


def env_python() -> Path:
    return ENV / "bin" / "python"


def ensure_peer() -> bool:
    python = env_python()
    if python.exists():
        check = subprocess.run([str(python), "-c", "import matpowercaseframes"], capture_output=True)
        if check.returncode == 0:
            return True
    try:
        if not python.exists():
            venv.EnvBuilder(with_pip=True).create(ENV)
        install = subprocess.run(
            [str(python), "-m", "pip", "install", "-q", "--disable-pip-version-check", "matpowercaseframes"],
            capture_output=True,
            text=True,
        )
    except (OSError, subprocess.SubprocessError) as error:
        print(f"{NAME}: skipped (could not set up {ENV}: {error})")
        return False
    if install.returncode != 0:
        print(f"{NAME}: skipped (pip install matpowercaseframes failed)")
        return False
    return True


def main() -> int:
    if not CASE.exists():
        print(f"{NAME}: skipped ({CASE} not found)")
        return 0
    if not ensure_peer():
        return 0
    run = subprocess.run([str(env_python()), "-c", TIMING, str(CASE)], capture_output=True, text=True)
    if run.returncode != 0:
        last = run.stderr.strip().splitlines()[-1:] or ["no output"]
        print(f"{NAME}: failed ({last[0]})")
        return 0
    peer_ms = float(run.stdout.strip().splitlines()[-1])
    print(f"{NAME}: {peer_ms:.1f} ms")
    folder = os.environ.get("KELVANE_BENCH_DIR")
    ours = Path(folder) / "matpower_read_ms.txt" if folder else None
    if ours and ours.exists():
        read_ms = float(ours.read_text().strip())
        print(f"matpower_read_speedup_vs_matpowercaseframes: {peer_ms / read_ms:.0f} x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
