"""PowerModels JSON through the binding, beside Python's own json.loads of the same bytes.

The 10,000-bus public MATPOWER case is written as a PowerModels document (untimed); that document is
then read (`_parse_memory`), and the network written (`_emit_memory`) again, each timed by the CPU
time of the calling thread (the machine may be shared), beside `json.loads` of the same bytes: no package on
PyPI reads the format into a network, so the plain JSON parse is the peer. The peak resident memory
of one read is measured in a process of its own. The 1,354- and 2,869-bus cases are timed the same
way, for the growth with size. The growth with a record's own size: PGLib's 14-bus case with one bus
record given n and 8n members the format does not define (kept as the bus's extras), read the same way.
"""

import json
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from timing import best_seconds  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
FOLDER = ROOT / "tests" / "data" / "public" / "matpower"
CASES = {
    "1354_bus": FOLDER / "pglib_opf_case1354_pegase.m",
    "2869_bus": FOLDER / "pglib_opf_case2869_pegase.m",
    "10000_bus": FOLDER / "pglib_opf_case10000_goc.m",
}
REPEATS = 5

MEMORY = """
import sys
import kelvane._kelvane as native

def resident_kb(key):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(key):
                return int(line.split()[1])
    return -1

data = open(sys.argv[1], "rb").read()
with open("/proc/self/clear_refs", "w") as clear:
    clear.write("5")  # the peak starts again from the current size
baseline = resident_kb("VmRSS:")
handle = native._KelModule._parse_memory(data, "case.json", "powermodels-json")
print(baseline, resident_kb("VmHWM:"))
"""


def measure(native, case):
    """The document and (read ms, write ms, json.loads ms) of it. The write is timed from the MATPOWER
    read: a network read from the document itself would replay its source text rather than write."""
    source = native._KelModule._parse_path(str(case))
    data = source._emit_memory("powermodels-json")["artifacts"][0]["data"]
    read_s = best_seconds(lambda: native._KelModule._parse_memory(data, "case.json", "powermodels-json"))
    write_s = best_seconds(lambda: source._emit_memory("powermodels-json"))
    loads_s = best_seconds(lambda: json.loads(data))
    return data, (read_s * 1000.0, write_s * 1000.0, loads_s * 1000.0)


EXTRA_MEMBERS = 10_000


def extra_member_growth(native):
    """Read times of the 14-bus case whose first bus record holds n and 8n undefined members."""
    case = FOLDER / "pglib_opf_case14_ieee.m"
    if not case.exists():
        print(f"powermodels_read_ms_extra_members: skipped ({case} not found)")
        return
    document = json.loads(native._KelModule._parse_path(str(case))._emit_memory("powermodels-json")["artifacts"][0]["data"])
    times = {}
    for count in (EXTRA_MEMBERS, 8 * EXTRA_MEMBERS):
        grown = json.loads(json.dumps(document))
        record = grown["bus"][next(iter(grown["bus"]))]
        record.update({f"x{i}": 1 for i in range(count)})
        data = json.dumps(grown).encode()
        times[count] = best_seconds(lambda: native._KelModule._parse_memory(data, "case.json", "powermodels-json"))
        print(f"powermodels_read_ms_extra_members_{count}: {times[count] * 1000.0:.1f} ms")
    ratio = times[8 * EXTRA_MEMBERS] / times[EXTRA_MEMBERS]
    print(f"powermodels_read_extra_members_{8 * EXTRA_MEMBERS}_vs_{EXTRA_MEMBERS}: {ratio:.2f} x")


def peak_memory(data, folder):
    path = Path(folder) / "powermodels_case.json"
    path.write_bytes(data)
    run = subprocess.run([sys.executable, "-c", MEMORY, str(path)], capture_output=True, text=True)
    if run.returncode != 0:
        print(f"powermodels_read_peak_rss_mb: failed ({(run.stderr.strip().splitlines() or ['?'])[-1]})")
        return
    baseline, peak = (int(value) for value in run.stdout.split())
    print(f"powermodels_read_peak_rss_mb: {(peak - baseline) / 1024:.1f} MB")
    print(f"powermodels_read_peak_rss_text_ratio: {(peak - baseline) * 1024 / len(data):.2f} x")


def main() -> int:
    import tempfile

    if not CASES["10000_bus"].exists():
        print(f"powermodels_read_ms: skipped ({CASES['10000_bus']} not found)")
        return 0
    import kelvane._kelvane as native

    per_megabyte = {}
    for label, case in CASES.items():
        if not case.exists():
            print(f"powermodels_read_ms_{label}: skipped ({case} not found)")
            continue
        data, (read_ms, write_ms, loads_ms) = measure(native, case)
        megabytes = len(data) / 1e6
        per_megabyte[label] = read_ms / megabytes
        suffix = "" if label == "10000_bus" else f"_{label}"
        print(f"powermodels_text_mb{suffix}: {megabytes:.1f} MB")
        print(f"powermodels_read_ms{suffix}: {read_ms:.1f} ms")
        print(f"powermodels_write_ms{suffix}: {write_ms:.1f} ms")
        print(f"peer_json_loads_ms{suffix}: {loads_ms:.1f} ms")
        print(f"powermodels_read_vs_json_loads{suffix}: {read_ms / loads_ms:.2f} x")
        print(f"powermodels_write_vs_read{suffix}: {write_ms / read_ms:.2f} x")
        if label == "10000_bus":
            with tempfile.TemporaryDirectory() as folder:
                peak_memory(data, folder)
    extra_member_growth(native)
    if "1354_bus" in per_megabyte and "10000_bus" in per_megabyte:
        print(f"powermodels_read_ms_per_mb_10000_vs_1354: {per_megabyte['10000_bus'] / per_megabyte['1354_bus']:.2f} x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
