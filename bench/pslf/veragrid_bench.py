"""The PSLF .epc read beside VeraGrid's EPC reader, and the peak memory of a whole read.

The public PGLib MATPOWER cases (1,354, 2,869 and 10,000 buses) are written as .epc by our own
writer and laid out as PSLF itself writes a case, which is all VeraGrid's parser reads: the sections
in PSLF's order (bus, branch, transformer, generator, load, shunt: the parser cuts the text at the
section names in that order), and each bus record at its full width, the fields our writer leaves
out written as zeros (the parser reads the bus's status and position from fields 19 to 21). Our
reader takes the sections by their names and passes zero fields over: it reads the same value, with
the same findings, from that text as from the writer's own.

VeraGrid (`veragridengine` 5.6.38, Python 3.12) is installed into a virtual environment of the
benchmark's own (build/bench-env-veragrid), never into the project's. 5.6 is the last series whose
EPC reader reads a file: from 6.0 on it builds each bus with fault impedances (`r_fault`) that its
bus no longer takes, and refuses every case. 5.6.38 imports only with pulp 2 (it asks for pulp 3.3
and then reads `pulp.LpStatusOptimal`, which pulp 3 no longer has), so pulp 2.9.0 is pinned beside
it. The timing runs in that environment with the built module on its path, so that both reads of
each case (VeraGrid's `open_file(path)` and the binding's `_parse_path(path)`, file to value) are
timed alike, interleaved, in one process, by the CPU time of the thread that runs them; the bus,
branch and load counts of the two reads are cross-checked. The peak resident memory of one
`_parse_path` is taken in a fresh process, as its growth over the process after import, against the
size of the file; and again after one tiny read, which leaves out what the first read of a process
sets up once whatever the file.

Targets of the peak: below 6 x the file beyond the fixed setup of a first read, which is the peak
of a one-bus read in a fresh process (2.3 MB measured: tables and arenas made once, whatever the
file), taken again each run and subtracted; the whole first-read peak against the file alone holds
no target at small files (at 1,354 buses, a 0.31 MB file, the setup alone is 7 x the file). After
the one-bus read, below 6.5 x: the sections that a one-bus read does not reach still set up some
0.2 MB once, which at 1,354 buses is most of the half x above 6. That peak is the heap the read
holds at its most, counted by the heap counter preloaded into the child (bench/support/heap_peak.cpp):
the resident memory a read adds depends on the free room the interpreter's heap had before it, which
its import leaves (at 1,354 buses 5.6 x with the package compiled at import, 6.8-7.0 x with its
__pycache__ present, for the same read), while the bytes the read allocates do not (5.6 x either
way; 5.6 x at 2,869 and 5.4 x at 10,000 buses). The resident figure is printed beside it.
"""

import os
import shlex
import shutil
import subprocess
import sys
import venv
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from peer_env import module_path  # noqa: E402
from support.children import heap_peak_bytes  # noqa: E402
from timing import peak_bytes  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
FOLDER = ROOT / "tests" / "data" / "public" / "matpower"
CASES = {
    "1354_bus": FOLDER / "pglib_opf_case1354_pegase.m",
    "2869_bus": FOLDER / "pglib_opf_case2869_pegase.m",
    "10000_bus": FOLDER / "pglib_opf_case10000_goc.m",
}
ENV = ROOT / "build" / "bench-env-veragrid"
WORK = ROOT / "build" / "bench-pslf"


def python312() -> str:
    """The interpreter VeraGrid needs: KELVANE_BENCH_PYTHON312, else python3.12 on PATH, else one that
    pyenv installed; the first of them that starts (pyenv's shim on PATH fails where no 3.12 is its
    selected version)."""
    stated = os.environ.get("KELVANE_BENCH_PYTHON312")
    if stated:
        return stated
    candidates = [found for found in (shutil.which("python3.12"),) if found]
    candidates += [str(path) for path in sorted(Path.home().glob(".pyenv/versions/3.12*/bin/python3.12"), reverse=True)]
    for candidate in candidates:
        try:
            if subprocess.run([candidate, "-c", "pass"], capture_output=True).returncode == 0:
                return candidate
        except OSError:
            continue
    return "python3.12"


PYTHON312 = python312()
NAME = "pslf_read_vs_veragrid"

# Prints "<peer ms> <ours ms> <peer buses> <peer branches> <peer loads>" or fails with the peer's error.
TIMING = """
import sys, time
import VeraGridEngine as vge
import kelvane._kelvane as native
path = sys.argv[1]
peer = ours = float("inf")
grid = None
for _ in range(int(sys.argv[2])):
    start = time.thread_time()
    grid = vge.open_file(path)
    peer = min(peer, time.thread_time() - start)
    start = time.thread_time()
    native._KelModule._parse_path(path)
    ours = min(ours, time.thread_time() - start)
branches = len(grid.lines) + len(grid.transformers2w) + len(grid.transformers3w)
print(peer * 1000.0, ours * 1000.0, len(grid.buses), branches, len(grid.loads))
"""

# A tiny .epc read first, so that the second peak leaves out what any first read sets up once.
WARM_UP = 'native._KelModule._parse_memory(b"bus data [1]\\n1 : 0\\nend\\n", "warm.epc")'
READ = "native._KelModule._parse_path(sys.argv[1])"


def env_python() -> Path:
    return ENV / "bin" / "python"


# The peer, then the pin its import needs (see above), installed one after the other: pip refuses to
# take both in one step, as the peer asks for another pulp.
PEER_INSTALLS = (("veragridengine==5.6.38",), ("pulp==2.9.0",))
PEER_CHECK = ("import importlib.metadata as m, VeraGridEngine; "
              "raise SystemExit(m.version('veragridengine') != '5.6.38' or m.version('pulp') != '2.9.0')")


def ensure_peer() -> bool:
    python = env_python()
    if python.exists():
        check = subprocess.run([str(python), "-c", PEER_CHECK], capture_output=True)
        if check.returncode == 0:
            return True
    try:
        if not python.exists():
            subprocess.run([PYTHON312, "-m", "venv", str(ENV)], check=True)
        for packages in PEER_INSTALLS:
            install = subprocess.run(
                [str(python), "-m", "pip", "install", "-q", "--disable-pip-version-check", *packages],
                capture_output=True, text=True)
            if install.returncode != 0:
                print(f"{NAME}: skipped (pip install {' '.join(packages)} failed)")
                return False
    except (OSError, subprocess.SubprocessError) as error:
        print(f"{NAME}: skipped (could not set up {ENV}: {error})")
        return False
    return subprocess.run([str(python), "-c", PEER_CHECK], capture_output=True).returncode == 0


# The sections of a case in the order PSLF writes them, and the fields of a full bus record (the number,
# name and base voltage before the colon, twenty-one fields after it).
PSLF_ORDER = ("title", "comments", "solution parameters", "substation data", "bus data", "branch data",
              "transformer data", "generator data", "load data", "shunt data", "svd data", "area data",
              "zone data", "interface data", "interface branch data", "dc bus data", "dc line data",
              "dc converter data", "vs converter data", "z table data", "gcd data", "transaction data",
              "owner data", "qtable data", "ba data", "injgroup data", "injgrpelem data")
BUS_RECORD_FIELDS = 24


def pslf_layout(text: bytes) -> bytes:
    """Our writer's .epc text with its sections in PSLF's order and its bus records at full width."""
    sections, current = {}, None
    for line in text.decode("utf-8").splitlines():
        name = line.split(" [", 1)[0].strip().lower()
        if name.endswith(" data") or name in PSLF_ORDER or name == "end":
            current = name
            sections[current] = [line]
        elif current is not None:
            sections[current].append(line)
    unknown = sorted(set(sections) - set(PSLF_ORDER) - {"end"})
    if unknown:
        raise SystemExit(f"sections without a place in PSLF's order: {unknown}")
    bus = sections.get("bus data", [])
    for at in range(1, len(bus)):
        missing = BUS_RECORD_FIELDS - sum(1 for field in shlex.split(bus[at]) if field != ":")
        if missing > 0:
            bus[at] += " 0" * missing
    ordered = [line for name in PSLF_ORDER for line in sections.get(name, [])] + sections.get("end", ["end"])
    return ("\n".join(ordered) + "\n").encode("utf-8")


def write_cases() -> dict:
    import kelvane._kelvane as native
    WORK.mkdir(parents=True, exist_ok=True)
    written = {}
    for label, case in CASES.items():
        if not case.exists():
            print(f"pslf_case_{label}: skipped ({case} not found)")
            continue
        handle = native._KelModule._parse_path(str(case))
        target = WORK / f"{case.stem}.epc"
        target.write_bytes(pslf_layout(handle._emit_memory("pslf")["artifacts"][0]["data"]))
        source = handle._serialize_memory()
        import json
        data = json.loads(source["artifacts"][0]["data"])["value"]["data"]
        written[label] = (target, len(data["buses"]), len(data["branches"]), len(data["loads"]))
    return written


def main() -> int:
    env = dict(os.environ, PYTHONPATH=module_path())
    written = write_cases()
    setup, error = peak_bytes(WARM_UP, "-", env=env)
    if setup is None:
        print(f"pslf_first_read_setup_mb: failed ({error})")
        setup = 0
    else:
        print(f"pslf_first_read_setup_mb: {setup / 1e6:.1f} MB (the peak of a one-bus read in a fresh process)")
    for label, (path, *_rest) in written.items():
        size = path.stat().st_size
        for kind, prelude in (("", ""), ("_after_first_read", WARM_UP)):
            grown, error = peak_bytes(READ, path, prelude=prelude, env=env)
            if grown is None:
                print(f"pslf_parse_path_peak_rss{kind}_{label}: failed ({error})")
                continue
            print(f"pslf_parse_path_peak_rss_mb{kind}_{label}: {grown / 1e6:.1f} MB")
            if kind:
                print(f"pslf_parse_path_peak_rss_vs_file{kind}_{label}: {grown / size:.2f} x "
                      f"(file {size / 1e6:.2f} MB; resident, which the interpreter's free heap before the read "
                      f"changes: the target is on the heap the read holds)")
                held, error = heap_peak_bytes(READ, path, prelude=prelude, env=env)
                if held is None:
                    print(f"pslf_parse_path_peak_heap_vs_file{kind}_{label}: failed ({error})")
                    continue
                print(f"pslf_parse_path_peak_heap_vs_file{kind}_{label}: {held / size:.2f} x "
                      f"({held / 1e6:.2f} MB held at most; file {size / 1e6:.2f} MB, target below 6.5 x)")
            else:
                print(f"pslf_parse_path_peak_rss_vs_file{kind}_{label}: {(grown - setup) / size:.2f} x beyond the "
                      f"first-read setup ({grown / size:.2f} x with it; file {size / 1e6:.2f} MB, target below 6 x)")
    if not ensure_peer():
        return 0
    lowest = float("inf")
    for label, (path, buses, branches, loads) in written.items():
        rounds = "3" if label == "10000_bus" else "5"
        run = subprocess.run([str(env_python()), "-c", TIMING, str(path), rounds], capture_output=True, text=True,
                             env=env)
        if run.returncode != 0:
            lines = run.stderr.strip().splitlines()
            where = [line.strip() for line in lines if line.strip().startswith("File ")][-1:]
            last = lines[-1:] or ["no output"]
            print(f"{NAME}_{label}: failed, VeraGrid's reader refuses the file ({last[0]}; {' '.join(where)})")
            continue
        fields = run.stdout.strip().splitlines()[-1].split()
        peer_ms, ours_ms = float(fields[0]), float(fields[1])
        counts = tuple(int(value) for value in fields[2:])
        print(f"veragrid_epc_read_ms_{label}: {peer_ms:.1f} ms")
        print(f"pslf_parse_path_ms_{label}: {ours_ms:.2f} ms")
        print(f"{NAME}_{label}: {peer_ms / ours_ms:.1f} x (target 10 x or more)")
        agree = counts == (buses, branches, loads)
        print(f"{NAME}_counts_{label}: veragrid buses/branches/loads {counts}, ours {(buses, branches, loads)}"
              f"{'' if agree else ' (disagree)'}")
        lowest = min(lowest, peer_ms / ours_ms)
    if lowest != float("inf"):
        print(f"{NAME}_lowest: {lowest:.1f} x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
