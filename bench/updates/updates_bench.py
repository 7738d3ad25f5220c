"""Typed update batches on the 10,000-bus PGLib case (3,984 loads, uids assigned on read).

`apply_updates_ms` for 1, 1,000 and 7,968 updates (`p` and `q` of every load; the update objects are
built before timing, each round on a fresh copy of the module), `bus_load_allocation_ms` on a DC OPF
instance, `parse_path_ms` of the case, and `pandapower_load_assign_ms`: one `.loc` assignment of the
same values to pandapower's load table. Targets: 7,968 updates within 10x of 1,000, within 5x of
pandapower and under the case's parse; twenty modules one load update off one case hold at most
20 MB more than the case (`twenty_derived_modules_mb`: only the written list is copied).
"""

import resource
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
CASE = ROOT / "tests" / "data" / "public" / "matpower" / "pglib_opf_case10000_goc.m"


def best_ms(call, rounds=5, setup=None):
    best = float("inf")
    for _ in range(rounds):
        state = setup() if setup else None
        start = time.perf_counter()
        call(state) if setup else call()
        best = min(best, time.perf_counter() - start)
    return best * 1000.0


def rss_mb():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * resource.getpagesize() / (1024.0 * 1024.0)


# Runs in the benchmarks' own environment, where pandapower lives: the loads' (p, q) pairs come as a
# JSON list in argv[1]; prints the best time of one `.loc` assignment of them, in ms.
PANDAPOWER_ASSIGN = """
import json, sys, time
import numpy
import pandapower
values = json.loads(sys.argv[1])
net = pandapower.create_empty_network()
bus = pandapower.create_bus(net, vn_kv=110.0)
for _ in range(len(values) // 2):
    pandapower.create_load(net, bus, p_mw=0.0, q_mvar=0.0)
index = net.load.index
table = numpy.column_stack((values[0::2], values[1::2]))
best = float("inf")
for _ in range(5):
    start = time.perf_counter()
    net.load.loc[index, ["p_mw", "q_mvar"]] = table
    best = min(best, time.perf_counter() - start)
print(best * 1000.0)
"""


def pandapower_assign_ms(values):
    """The peer's time in the benchmarks' own environment, or None (with the reason) when it cannot run."""
    import json

    sys.path.insert(0, str(ROOT / "bench"))
    from peer_env import PYTHON, ensure_peer, last_line

    if not ensure_peer("pandapower", "pandapower", "pandapower_load_assign_ms"):
        return None
    line, error = last_line(PYTHON, PANDAPOWER_ASSIGN, json.dumps(values))
    if error:
        print(f"pandapower_load_assign_ms: skipped ({error})")
        return None
    return float(line)


def main() -> int:
    if not CASE.exists():
        print(f"updates: skipped ({CASE} not found)")
        return 0
    import kelvane._kelvane as native

    K = native._KelModule
    parse_ms = best_ms(lambda: K._parse_path(str(CASE)), rounds=3)
    case = K._parse_path(str(CASE))
    loads = case.as_balanced_network().loads
    uids = [row["uid"] for row in loads]
    OP = native.OperatingPointUpdate
    MW = native.ActivePower.megawatts
    MVAR = native.ReactivePower.megavars
    updates = []
    values = []
    for i, uid in enumerate(uids):
        load = native.ComponentId("load", uid)
        p = 1.0 + (i % 7)
        q = 0.5 + (i % 5)
        updates.append(OP.set_load_active_power(load, MW(p)))
        updates.append(OP.set_load_reactive_power(load, MVAR(q)))
        values += [p, q]

    results = {"parse_path_ms": parse_ms}
    for count in (1, 1000, len(updates)):
        batch = updates[:count]
        results[f"apply_updates_{count}_ms"] = best_ms(lambda module: module._apply_updates(batch),
                                                       setup=case._copy)
    instance = case._to_dc_opf_instance()
    bus = loads[0]["bus"]
    totals = iter(range(1, 1000))
    results["bus_load_allocation_ms"] = best_ms(
        lambda: instance._apply_bus_load_active_power(bus, MW(float(next(totals)))))
    pandapower_ms = pandapower_assign_ms(values)

    before = rss_mb()
    derived = []
    for i in range(20):
        module = case._copy()
        module._apply_updates([updates[2 * i]])
        derived.append(module)
    grown = rss_mb() - before

    for name, value in results.items():
        print(f"{name}: {value:.3f} ms")
    if pandapower_ms is not None:  # when it could not run, the reason was printed already
        print(f"pandapower_load_assign_ms: {pandapower_ms:.3f} ms")
    print(f"twenty_derived_modules_mb: {grown:.1f} MB")
    full = results[f"apply_updates_{len(updates)}_ms"]
    print(f"apply_updates_{len(updates)}_vs_1000: {full / results['apply_updates_1000_ms']:.2f} x")
    print(f"apply_updates_{len(updates)}_vs_parse: {full / parse_ms:.2f} x")
    if pandapower_ms is not None:
        print(f"apply_updates_{len(updates)}_vs_pandapower: {full / pandapower_ms:.2f} x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
