"""Contingency resolution on the 10,000-bus PGLib case as the number of cases grows.

The single-branch expansion of the whole case (one case per in-service branch) is repeated 1, 2, 4
and 8 times under distinct case names, and `resolve_contingencies` is timed on each text by the CPU
time of the calling thread (the machine may be shared); `read_contingencies_ms` times the reading of
the same texts through `expand_contingencies` with no automatic specification, the yardstick. The
growth is the time per case of the largest text over that of the smallest (target: at most 1.3).
"""

import re
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
CASE = ROOT / "tests" / "data" / "public" / "matpower" / "pglib_opf_case10000_goc.m"
ALL = "SUBSYSTEM 'ALL' KVRANGE 0 1000000 END\n"
REPEATS = (1, 2, 4, 8)


def best_cpu_s(call, rounds):
    best = float("inf")
    for _ in range(rounds):
        start = time.thread_time()
        call()
        best = min(best, time.thread_time() - start)
    return best


def repeated(text, times):
    """The cases of `text` `times` over, each copy's case names given a suffix of its own."""
    body = text[: text.rindex("END\n")] if text.endswith("END\n") else text
    copies = [re.sub(r"^CONTINGENCY (\S+)", rf"CONTINGENCY \g<1>_{copy}", body, flags=re.M) for copy in range(times)]
    return "".join(copies) + "END\n"


def main() -> int:
    if not CASE.exists():
        print(f"contingency_resolve_growth: skipped ({CASE} not found)")
        return 0
    import kelvane._kelvane as native

    network = native._KelModule._parse_path(str(CASE)).as_balanced_network()
    text, notes = network.expand_contingencies("SINGLE BRANCH IN SUBSYSTEM 'ALL'\n", ALL)
    assert notes == [], notes
    per_case = {}
    for times in REPEATS:
        con = repeated(text, times)
        report = network.resolve_contingencies(con)
        cases = report["cases"]
        assert report["unresolved"] == 0
        del report
        rounds = 5 if times <= 2 else 3
        resolve_s = best_cpu_s(lambda: network.resolve_contingencies(con), rounds)
        read_s = best_cpu_s(lambda: network.expand_contingencies(con, ALL), rounds)
        per_case[times] = (resolve_s / cases, read_s / cases)
        print(f"contingency_resolve_ms_{cases}: {resolve_s * 1000.0:.1f} ms")
        print(f"contingency_read_ms_{cases}: {read_s * 1000.0:.1f} ms")
    small, large = per_case[REPEATS[0]], per_case[REPEATS[-1]]
    print(f"contingency_resolve_growth: {large[0] / small[0]:.2f} x per case (target <= 1.3)")
    print(f"contingency_read_growth: {large[1] / small[1]:.2f} x per case")
    return 0


if __name__ == "__main__":
    sys.exit(main())
