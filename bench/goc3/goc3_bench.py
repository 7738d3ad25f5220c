"""GO Challenge 3 problem and solution reading and solution writing, beside the peer GO-3-data-model.

Inputs, written to the benchmark's own scratch folder (build/bench-goc3): the test fixture's network
tiled k = 10 and k = 100 times (uids suffixed per copy, reserve zones and contingencies per copy)
over 24 and 48 intervals, each with an all-zero solution beside it. Our times are the best thread
CPU time of `_parse_path` (the problem alone, then the folder holding problem and solution; the
solution read is the difference) and of `_emit_memory("goc3-json")`. The peer's
`datamodel.input.data.InputDataFile.load` of the same problem runs in the benchmark environment
(build/bench-env, with pydantic < 2), never the project's. The peak resident size added by one
problem read (the peak reset just before it) is taken in a process of its own and set against the
file size.
"""

import json
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "tests" / "python"))

import peer_env  # noqa: E402
from timing import peak_bytes  # noqa: E402
from goc3_cases import tiled_problem, zero_solution  # noqa: E402

import kelvane._kelvane as native  # noqa: E402

K = native._KelModule
WORK = ROOT / "build" / "bench-goc3"
SIZES = [(10, 24), (10, 48), (100, 24), (100, 48)]
REPEATS = 7

PEER = """
import sys, time
from datamodel.input.data import InputDataFile
best = float("inf")
for _ in range(int(sys.argv[2])):
    start = time.thread_time()
    InputDataFile.load(sys.argv[1])
    best = min(best, time.thread_time() - start)
print(best * 1e3)
"""

def best_ms(work, repeats=REPEATS):
    work()
    best = float("inf")
    for _ in range(repeats):
        start = time.thread_time()
        work()
        best = min(best, time.thread_time() - start)
    return best * 1e3


def write_inputs():
    shutil.rmtree(WORK, ignore_errors=True)
    folders = {}
    for k, intervals in SIZES:
        folder = WORK / f"k{k}_t{intervals}"
        folder.mkdir(parents=True)
        problem = tiled_problem(k, intervals)
        (folder / "problem.json").write_text(json.dumps(problem))
        (folder / "solution.json").write_text(json.dumps(zero_solution(problem)))
        folders[(k, intervals)] = folder
    return folders


def peer_ready():
    name = "peer_go3_datamodel_load_ms"
    if not peer_env.ensure_peer("go-3-data-model", "datamodel", name):
        return False
    python = str(peer_env.PYTHON)
    version = subprocess.run([python, "-c", "import pydantic; print(pydantic.VERSION)"], capture_output=True, text=True)
    if version.returncode == 0 and version.stdout.strip().startswith("1."):
        return True
    install = subprocess.run([python, "-m", "pip", "install", "-q", "--disable-pip-version-check", "pydantic<2"],
                             capture_output=True, text=True)
    if install.returncode != 0:
        print(f"{name}: skipped (pip install pydantic<2 failed)")
        return False
    return True


def main():
    folders = write_inputs()
    ours = {}
    for (k, intervals), folder in folders.items():
        problem = str(folder / "problem.json")
        problem_ms = pair_ms = float("inf")
        for _ in range(REPEATS):  # interleaved, so that both see the same machine load
            problem_ms = min(problem_ms, best_ms(lambda: K._parse_path(problem), 1))
            pair_ms = min(pair_ms, best_ms(lambda: K._parse_path(str(folder)), 1))
        module = K._parse_path(str(folder))
        write_ms = best_ms(lambda: module._emit_memory("goc3-json"))
        size = (folder / "problem.json").stat().st_size
        ours[(k, intervals)] = problem_ms
        tag = f"k={k} intervals={intervals}"
        print(f"goc3_problem_read_ms {tag} bytes={size}: {problem_ms:.1f} ms")
        print(f"goc3_solution_read_ms {tag}: {max(pair_ms - problem_ms, 0.0):.1f} ms (pair read {pair_ms:.1f} ms)")
        print(f"goc3_solution_write_ms {tag}: {write_ms:.1f} ms")

    for intervals in (24, 48):
        growth = ours[(100, intervals)] / ours[(10, intervals)]
        print(f"goc3_problem_read_growth k=10..100 intervals={intervals}: {growth:.1f}x (linear: 10x)")
    for k in (10, 100):
        growth = ours[(k, 48)] / ours[(k, 24)]
        print(f"goc3_problem_read_growth k={k} intervals=24..48: {growth:.2f}x (linear: at most 2x)")

    largest = folders[(100, 48)] / "problem.json"
    added, error = peak_bytes("native._KelModule._parse_path(sys.argv[1])", largest)
    if error is None:
        ratio = added / largest.stat().st_size
        print(f"goc3_problem_read_peak_bytes k=100 intervals=48: {added} ({ratio:.1f}x the file; target below 10x)")
    else:
        print(f"goc3_problem_read_peak_bytes: failed ({error})")

    if peer_ready():
        for (k, intervals), folder in folders.items():
            run = subprocess.run([str(peer_env.PYTHON), "-c", PEER, str(folder / "problem.json"), "3"],
                                 capture_output=True, text=True)
            if run.returncode != 0:
                print(f"peer_go3_datamodel_load_ms k={k} intervals={intervals}: failed "
                      f"({run.stderr.strip().splitlines()[-1:]})")
                continue
            peer_ms = float(run.stdout.strip())
            speedup = peer_ms / ours[(k, intervals)]
            print(f"peer_go3_datamodel_load_ms k={k} intervals={intervals}: {peer_ms:.1f} ms "
                  f"(ours {speedup:.1f}x faster; target at least 5x)")
    shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    main()
