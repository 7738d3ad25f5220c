"""Throughput (MB/s of XML) and peak memory of reading CGMES profile sets through the user's call.

Inputs: the public pypowsybl exports of tests/data/public/cgmes (folders and the zipped copy), and two
CGMES 2.4.15 sets written here by the peer pypowsybl in the benchmark's own environment
(build/bench-env) from public MATPOWER cases (pglib_opf_case2869_pegase and pglib_opf_case10000_goc,
read by pandapower, handed to pypowsybl as MATPOWER .mat), each as a folder and zipped.
`cgmes_load_ms` times the user's call `_parse_path` (gathering, loading, merging and checking
every document, then the network assembly) by the CPU time of the calling thread, best of 3 after
a warm read. Peak memory is the resident size one read adds in a fresh process, against the size
of the XML text. cgmes_read_bench.py compares the same reads with pypowsybl.
"""

import sys
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from peer_env import PYTHON as PEER_PYTHON, ensure_peer, last_line, with_module  # noqa: E402
from support.children import peak_bytes  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
SHARED = ROOT / "tests" / "data" / "public"
WORK = ROOT / "build" / "bench-cgmes"

TIME_OURS = """
import sys, time
import kelvane._kelvane as native
path = sys.argv[1]
def read():
    native._KelModule._parse_path(path)
read()
best = float("inf")
for _ in range(3):
    start = time.thread_time()
    read()
    best = min(best, time.thread_time() - start)
print(best * 1000.0)
"""

WRITE_SET = """
import sys
import scipy.io
from pandapower.converter.matpower import from_mpc, to_mpc
import pypowsybl.network as pn
source, mat, out = sys.argv[1:4]
scipy.io.savemat(mat, to_mpc(from_mpc(source), init="flat"))
pn.load(mat).save(out, format="CGMES", parameters={"iidm.export.cgmes.cim-version": "16"})
"""


def xml_bytes(path: Path) -> int:
    if path.is_dir():
        return sum(p.stat().st_size for p in path.iterdir() if p.suffix.lower() == ".xml")
    if path.suffix.lower() == ".zip":
        with zipfile.ZipFile(path) as archive:
            return sum(info.file_size for info in archive.infolist())
    return path.stat().st_size


def zipped(folder: Path) -> Path:
    archive = folder.with_suffix(".zip")
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as out:
        for member in sorted(folder.iterdir()):
            out.write(member, member.name)
    return archive


def written_set(case: str) -> Path | None:
    folder = WORK / case
    if not folder.is_dir() or not any(folder.iterdir()):
        folder.mkdir(parents=True, exist_ok=True)
        _, error = last_line(PEER_PYTHON, WRITE_SET, SHARED / "matpower" / f"{case}.m", WORK / f"{case}.mat",
                             folder / case)
        if error:
            print(f"cgmes_load_ms_{case}: skipped ({error})")
            return None
    return folder


def main() -> int:
    WORK.mkdir(parents=True, exist_ok=True)
    sets = {}
    for name in ("ieee14_cgmes_2_4_15", "ieee14_cgmes_3_0", "ieee14_cgmes_3_0.zip",
                 "four_substations_node_breaker_cgmes_3_0"):
        if (SHARED / "cgmes" / name).exists():
            sets[name.replace(".", "_")] = SHARED / "cgmes" / name
    if ensure_peer(["pypowsybl", "pandapower", "matpowercaseframes", "scipy"], "pypowsybl,pandapower,matpowercaseframes",
                   "cgmes_load_ms_written"):
        for case in ("pglib_opf_case2869_pegase", "pglib_opf_case10000_goc"):
            folder = written_set(case)
            if folder is not None:
                sets[case] = folder
                sets[case + "_zip"] = zipped(folder)

    per_byte = {}
    for label, path in sets.items():
        size = xml_bytes(path)
        value, error = last_line(sys.executable, TIME_OURS, path)
        if error:
            print(f"cgmes_load_ms_{label}: failed ({error})")
            continue
        ours = float(value)
        per_byte[label] = ours / size
        print(f"cgmes_xml_size_{label}: {size / 1e6:.2f} MB")
        print(f"cgmes_load_ms_{label}: {ours:.1f} ms ({size / 1e6 / (ours / 1e3):.0f} MB/s)")
        peak, error = peak_bytes("native._KelModule._parse_path(sys.argv[1])", path, env=with_module())
        if not error:
            print(f"cgmes_load_peak_rss_{label}: {peak / 1e6:.1f} MB ({peak / size:.2f} x the XML size)")
    if "pglib_opf_case2869_pegase" in per_byte and "pglib_opf_case10000_goc" in per_byte:
        print(f"cgmes_load_growth_per_byte_case10000: "
              f"{per_byte['pglib_opf_case10000_goc'] / per_byte['pglib_opf_case2869_pegase']:.2f} x the case2869 set")
    return 0


if __name__ == "__main__":
    sys.exit(main())
