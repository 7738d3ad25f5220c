"""The OpenDSS write of the public feeders beside their read, through the binding.

Each feeder of tests/data/public/opendss (the IEEE 8500-node feeder, EPRI circuit 7, the IEEE
European LV feeder with its load profiles, the SMART-DS feeder p1udt21301 without its shapes) is
read from its main script with `_parse_path`, then written to dss in memory twice: from the module
as read (the script names several files, so it is regenerated, not replayed) and from its module
document read back. Figures: the read, both writes and each write against the read, by the CPU
time of the thread that runs them, best of a few rounds taken in turn (the machine may be shared).
Target: the IEEE 8500-node and the SMART-DS feeder written on either road in at most 2x the read.
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from timing import best_seconds  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
PUBLIC = ROOT / "tests" / "data" / "public" / "opendss"
FEEDERS = (("ieee8500", "ieee8500/Master.dss"), ("epri_ckt7", "epri_ckt7/Master_ckt7.dss"),
           ("ieee_lv", "ieee_lv/Master.dss"), ("smartds_p1udt21301", "smartds_disco/p1udt21301_twin/Master.dss"))
# The feeders whose write has a target, and the target (times the read).
TARGETS = {"ieee8500": 2.0, "smartds_p1udt21301": 2.0}
NAME = "dss_feeder_write"


def main() -> int:
    import kelvane._kelvane as native

    module_class = native._KelModule
    for label, script in FEEDERS:
        path = str(PUBLIC / script)
        read = module_class._parse_path(path)
        stored = module_class._deserialize_memory(read._serialize_memory()["artifacts"][0]["data"])
        # The read and both writes in turn, round after round: a busy spell of the machine falls on
        # all three alike.
        calls = (lambda: module_class._parse_path(path), lambda: read._emit_memory("dss"),
                 lambda: stored._emit_memory("dss"))
        best = [float("inf")] * len(calls)
        for _ in range(7):
            for at, call in enumerate(calls):
                best[at] = min(best[at], best_seconds(call, 1))
        read_seconds = best[0]
        print(f"{NAME}_{label}_read_ms: {read_seconds * 1e3:.1f} ms")
        for road, seconds in (("read_module", best[1]), ("stored_module", best[2])):
            target = f", target at most {TARGETS[label]:.2f}" if label in TARGETS else ""
            print(f"{NAME}_{label}_{road}_ms: {seconds * 1e3:.1f} ms ({seconds / read_seconds:.2f} x the read{target})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
