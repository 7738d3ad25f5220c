"""Speed of the XIIDM and JIIDM readers beside the peer pypowsybl, their growth and peak memory.

Inputs: the largest public XIIDM file, and generated bus-breaker networks of 2,500 and 10,000 buses
(one voltage level per bus, a meshed set of lines, a load on every bus, a generator on every tenth,
limits and aliases on the lines) written as XIIDM 1.17 here; their JIIDM twins are written by the
peer. `xiidm_read_ms` and `jiidm_read_ms` time `_parse_path` (file to value) by the CPU time of the calling thread, best of
at least 3 runs after a warm read, and of as many as fit in half a second of CPU (at most 200, so
that a read of a small file is not one scheduler tick); `peer_pypowsybl_load_ms` times
`pypowsybl.network.load` of the same file the same way, in the benchmark's own environment
(build/bench-env). Each ratio to the peer states its target. The JIIDM read is also given against the XIIDM
read of the same network, ours and the peer's (below 1: the JSON road is the cheaper). Peak memory is the resident size one read adds
in a fresh process, against the file size, and again after a first read of a 20-bus network (which leaves out
what any first read of a process touches once, the module's code pages among it, whatever the file); growth is how far the resident size of a fresh process rises
over ten more reads after a first one (flat: nothing is kept from one read to the next).
"""

import random
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from peer_env import PYTHON as PEER_PYTHON, ensure_peer, last_line  # noqa: E402
from support.children import growth_bytes, peak_bytes  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
SHARED = ROOT / "tests" / "data" / "public" / "xiidm"
WORK = ROOT / "build" / "bench-xiidm"
NS = "http://www.powsybl.org/schema/iidm/1_17"
# How many times faster than pypowsybl's load each of our reads is to be, on every network here.
XIIDM_TARGET = 5
JIIDM_TARGET = 4

TIME_OURS = """
import sys, time
import kelvane._kelvane as native
path = sys.argv[1]
native._KelModule._parse_path(path)
best = float("inf")
runs, spent = 0, 0.0
while runs < 3 or (spent < 0.5 and runs < 200):
    start = time.thread_time()
    native._KelModule._parse_path(path)
    took = time.thread_time() - start
    best, spent, runs = min(best, took), spent + took, runs + 1
print(best * 1000.0)
"""

TIME_PEER = """
import sys, time
import pypowsybl.network as pn
path = sys.argv[1]
pn.load(path)
best = float("inf")
runs, spent = 0, 0.0
while runs < 3 or (spent < 0.5 and runs < 200):
    start = time.thread_time()
    pn.load(path)
    took = time.thread_time() - start
    best, spent, runs = min(best, took), spent + took, runs + 1
print(best * 1000.0)
"""

TO_JIIDM = """
import sys
import pypowsybl.network as pn
pn.load(sys.argv[1]).save(sys.argv[2], format="JIIDM")
"""

def generated(buses: int, path: Path) -> Path:
    rng = random.Random(buses)
    out = [f'<?xml version="1.0" encoding="UTF-8"?>\n<iidm:network xmlns:iidm="{NS}" id="generated_{buses}" '
           'caseDate="2026-01-01T00:00:00.000Z" forecastDistance="0" sourceFormat="bench" '
           'minimumValidationLevel="STEADY_STATE_HYPOTHESIS">\n']
    for i in range(buses):
        kv = 400.0 if i % 3 else 225.0
        out.append(f'  <iidm:substation id="S{i}" country="FR">\n'
                   f'    <iidm:voltageLevel id="VL{i}" nominalV="{kv}" topologyKind="BUS_BREAKER">\n'
                   f'      <iidm:busBreakerTopology>\n        <iidm:bus id="B{i}" v="{kv * 1.01:.3f}" '
                   f'angle="{rng.uniform(-20, 20):.4f}"/>\n      </iidm:busBreakerTopology>\n')
        if i % 10 == 0:
            out.append(f'      <iidm:generator id="G{i}" energySource="THERMAL" minP="0.0" maxP="800.0" '
                       f'voltageRegulatorOn="true" targetP="{rng.uniform(100, 600):.3f}" targetV="{kv * 1.02:.3f}" '
                       f'targetQ="0.0" bus="B{i}" connectableBus="B{i}">\n'
                       f'        <iidm:minMaxReactiveLimits minQ="-300.0" maxQ="300.0"/>\n      </iidm:generator>\n')
        out.append(f'      <iidm:load id="L{i}" loadType="UNDEFINED" p0="{rng.uniform(5, 60):.3f}" '
                   f'q0="{rng.uniform(0, 20):.3f}" bus="B{i}" connectableBus="B{i}"/>\n'
                   '    </iidm:voltageLevel>\n  </iidm:substation>\n')
    edges = [(i, i + 1) for i in range(buses - 1)] + [(rng.randrange(buses), rng.randrange(buses)) for _ in range(buses // 2)]
    for k, (a, b) in enumerate(edges):
        if a == b:
            continue
        out.append(f'  <iidm:line id="LN{k}" r="{rng.uniform(0.5, 5):.4f}" x="{rng.uniform(5, 50):.4f}" g1="0.0" '
                   f'b1="{rng.uniform(1e-6, 1e-4):.3e}" g2="0.0" b2="{rng.uniform(1e-6, 1e-4):.3e}" '
                   f'voltageLevelId1="VL{a}" bus1="B{a}" connectableBus1="B{a}" voltageLevelId2="VL{b}" bus2="B{b}" '
                   f'connectableBus2="B{b}" selectedOperationalLimitsGroupIds1="N">\n'
                   f'    <iidm:alias type="code">line {k}</iidm:alias>\n'
                   f'    <iidm:operationalLimitsGroup1 id="N">\n'
                   f'      <iidm:currentLimits permanentLimit="1000.0">\n'
                   f'        <iidm:temporaryLimit name="20\'" acceptableDuration="1200" value="1200.0"/>\n'
                   f'      </iidm:currentLimits>\n    </iidm:operationalLimitsGroup1>\n  </iidm:line>\n')
    out.append("</iidm:network>\n")
    path.write_text("".join(out))
    return path


def main() -> int:
    WORK.mkdir(parents=True, exist_ok=True)
    files = {}
    public = sorted(SHARED.glob("*.xiidm"), key=lambda p: p.stat().st_size)
    if public:
        files["public_" + public[-1].stem] = public[-1]
    files["2500_bus"] = generated(2500, WORK / "generated_2500.xiidm")
    files["10000_bus"] = generated(10000, WORK / "generated_10000.xiidm")
    warm = generated(20, WORK / "generated_20.xiidm")

    per_byte = {}
    for label, path in files.items():
        value, error = last_line(sys.executable, TIME_OURS, path)
        if error:
            print(f"xiidm_read_ms_{label}: failed ({error})")
            continue
        ours = float(value)
        per_byte[label] = ours / path.stat().st_size
        print(f"xiidm_size_{label}: {path.stat().st_size / 1e6:.2f} MB")
        print(f"xiidm_read_ms_{label}: {ours:.2f} ms")
        for kind, prelude in (("", ""), ("_after_first_read", "native._KelModule._parse_path(sys.argv[2])")):
            peak, error = peak_bytes("native._KelModule._parse_path(sys.argv[1])", path, warm, prelude=prelude)
            if not error:
                print(f"xiidm_parse_path_peak_rss{kind}_{label}: {int(peak) / 1e6:.1f} MB "
                      f"({int(peak) / path.stat().st_size:.2f} x the file size)")
        growth, error = growth_bytes("native._KelModule._parse_path(sys.argv[1])", path)
        if not error:
            print(f"xiidm_read_rss_growth_10_reads_{label}: {growth / 1e6:.1f} MB")
    if "2500_bus" in per_byte and "10000_bus" in per_byte:
        print(f"xiidm_read_growth_per_byte_10000_bus: {per_byte['10000_bus'] / per_byte['2500_bus']:.2f} x the "
              "2500-bus file")

    if not ensure_peer("pypowsybl", "pypowsybl", "peer_pypowsybl_load_ms"):
        return 0
    for label, path in files.items():
        peer, error = last_line(PEER_PYTHON, TIME_PEER, path)
        if error:
            print(f"peer_pypowsybl_load_ms_{label}: failed ({error})")
            continue
        print(f"peer_pypowsybl_load_ms_{label}: {float(peer):.2f} ms")
        if label in per_byte:
            ours = per_byte[label] * path.stat().st_size
            print(f"xiidm_read_vs_pypowsybl_{label}: {float(peer) / ours:.1f} x (target at least {XIIDM_TARGET} x)")
        twin = WORK / f"{label}.jiidm"
        _, error = last_line(PEER_PYTHON, TO_JIIDM, path, twin)
        if error:
            print(f"jiidm_read_ms_{label}: skipped ({error})")
            continue
        value, error = last_line(sys.executable, TIME_OURS, twin)
        if error:
            print(f"jiidm_read_ms_{label}: failed ({error})")
            continue
        print(f"jiidm_read_ms_{label}: {float(value):.2f} ms")
        peak, error = peak_bytes("native._KelModule._parse_path(sys.argv[1])", twin)
        if not error:
            print(f"jiidm_parse_path_peak_rss_{label}: {peak / 1e6:.1f} MB ({peak / twin.stat().st_size:.2f} x the file size)")
        growth, error = growth_bytes("native._KelModule._parse_path(sys.argv[1])", twin)
        if not error:
            print(f"jiidm_read_rss_growth_10_reads_{label}: {growth / 1e6:.1f} MB")
        if label in per_byte:
            # How much the JSON road adds to the walk and assembly both roads share.
            print(f"jiidm_read_vs_xiidm_read_{label}: {float(value) / (per_byte[label] * path.stat().st_size):.2f} x")
        peer_json, error = last_line(PEER_PYTHON, TIME_PEER, twin)
        if not error:
            print(f"peer_pypowsybl_load_ms_{label}_jiidm: {float(peer_json):.2f} ms")
            print(f"jiidm_read_vs_pypowsybl_{label}: {float(peer_json) / float(value):.1f} x "
                  f"(target at least {JIIDM_TARGET} x)")
            print(f"peer_pypowsybl_jiidm_vs_xiidm_{label}: {float(peer_json) / float(peer):.2f} x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
