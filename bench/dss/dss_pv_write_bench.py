"""The OpenDSS write of feeders whose PV systems state more than their minimum, beside their read.

A radial feeder of 4,000 and of 32,000 spans, a three-phase PV system stating `pf=` on every bus
(each such system has a power-factor profile of its own), is read from its main script and written
to dss from its module document read back (the value alone: the writer makes the text); the
largest public feeder (the IEEE 8500-node feeder) is read and written the same way. Figures: the
read, the write and the write against the read, by the CPU time of the thread that runs them, best
of a few rounds (the machine may be shared). The write should cost about what the read does, and
grow with the feeder as the read does.
"""

import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from timing import best_seconds  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
LARGEST = ROOT / "tests" / "data" / "public" / "opendss" / "ieee8500" / "Master.dss"
NAME = "dss_pv_write"


def pv_feeder(count, folder):
    """The main script of a feeder of `count` spans with a PV system stating `pf=` on every bus."""
    rows = ["New Linecode.lc nphases=3 r1=0.1 x1=0.3 r0=0.3 x0=0.9 units=km"]
    for i in range(1, count + 1):
        rows += [f"New Line.l{i} bus1=b{i - 1} bus2=b{i} linecode=lc length=0.01 units=km",
                 f"New PVSystem.p{i} phases=3 bus1=b{i} kv=13.8 pf=1 pmpp=2 kva=2 irradiance=1"]
    (folder / "net.dss").write_text("\n".join(rows) + "\n")
    main = folder / "master.dss"
    main.write_text("Clear\nNew Circuit.g basekv=13.8 bus1=b0 MVAsc3=500 MVAsc1=400\nRedirect net.dss\nSolve\n")
    return main


def measure(label, path):
    import kelvane._kelvane as native

    module_class = native._KelModule
    read_seconds = best_seconds(lambda: module_class._parse_path(str(path)), 3)
    read = module_class._parse_path(str(path))
    stored = module_class._deserialize_memory(read._serialize_memory()["artifacts"][0]["data"])
    write_seconds = best_seconds(lambda: stored._emit_memory("dss"), 3)
    print(f"{NAME}_{label}_read_ms: {read_seconds * 1e3:.1f} ms")
    print(f"{NAME}_{label}_write_ms: {write_seconds * 1e3:.1f} ms ({write_seconds / read_seconds:.2f} x the read)")


def main() -> int:
    with tempfile.TemporaryDirectory() as temporary:
        for count in (4_000, 32_000):
            folder = Path(temporary) / str(count)
            folder.mkdir()
            measure(f"{count}_pv_systems", pv_feeder(count, folder))
    measure("ieee8500", LARGEST)
    return 0


if __name__ == "__main__":
    sys.exit(main())
