"""Speed of the XIIDM and JIIDM readers beside the peer pypowsybl, their growth and peak memory.

Inputs: the largest public XIIDM file; generated bus-breaker networks of 2,500 and 10,000 buses (one
voltage level per bus, a meshed set of lines, a load on every bus, a generator on every tenth, limits
and aliases on the lines) written as XIIDM 1.17 here, their JIIDM twins written by the peer; and a
grid of the shape of a CGMES import (about 6,000 buses in 3,000 substations of one to three voltage
levels, a fifth of them node-breaker, UUID identifiers, the aliases and properties of an import,
tap changers of up to 33 steps: bench/support/realgrid_shape.py), written here and saved by the peer
in both formats. Each read of ours (`_parse_path`, file to value) is timed against
`pypowsybl.network.load` of the same file in the benchmark's own environment (build/bench-env) in
interleaved rounds (bench/support/interleaved.py): each round takes each side's best wall-clock time
of at least two reads, each read's result held until its time is taken and dropped after (the peer's
network goes to its collector, outside the timed span; our module's teardown is left out alike), and each `*_vs_pypowsybl_*` row gives the median of the rounds' ratios, with
its target, the spread of the rounds and both sides' median times. The JIIDM read is also given
against the XIIDM read of the same network (below 1: the JSON road is the cheaper). Peak memory is
the resident size one read adds in a fresh process, against the file size, and for XIIDM again
after a first read of a 20-bus network (which leaves out what any first read of a process touches
once, the module's code pages among it, whatever the file); growth is how far the resident size of a
fresh process rises over ten more reads after a first one (flat: nothing is kept from one read to
the next).
"""

import random
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from peer_env import PYTHON as PEER_PYTHON, ensure_peer, last_line, with_module  # noqa: E402
from support import realgrid_shape  # noqa: E402
from support.children import growth_bytes, peak_bytes  # noqa: E402
from support.interleaved import Reader, rounds, summary  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
SHARED = ROOT / "tests" / "data" / "public" / "xiidm"
WORK = ROOT / "build" / "bench-xiidm"
NS = "http://www.powsybl.org/schema/iidm/1_17"
# How many times faster than pypowsybl's load each of our reads is to be, on every network here.
XIIDM_TARGET = 8
JIIDM_TARGET = 5

OURS_SETUP = "import kelvane._kelvane as native"
OURS_CALL = "native._KelModule._parse_path(path)"
PEER_SETUP = "import pypowsybl.network as pn"
PEER_CALL = "pn.load(path)"

# Loads the first file and saves it as each (path, format) pair that follows.
RESAVE = """
import sys
import pypowsybl.network as pn
network = pn.load(sys.argv[1])
for path, kind in zip(sys.argv[2::2], sys.argv[3::2]):
    network.save(path, format=kind)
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


def ratio_line(name, times, target):
    ours, peer, ratio, spread = summary(times)
    return (f"{name}: {ratio:.1f} x (target at least {target} x; median of {len(times)} interleaved rounds, "
            f"+-{spread * 100:.0f} %; ours {ours:.2f} ms, pypowsybl {peer:.2f} ms)")


def main() -> int:
    WORK.mkdir(parents=True, exist_ok=True)
    files = {}
    public = sorted(SHARED.glob("*.xiidm"), key=lambda p: p.stat().st_size)
    if public:
        files["public_" + public[-1].stem] = public[-1]
    files["2500_bus"] = generated(2500, WORK / "generated_2500.xiidm")
    files["10000_bus"] = generated(10000, WORK / "generated_10000.xiidm")
    warm = generated(20, WORK / "generated_20.xiidm")
    peer = ensure_peer("pypowsybl", "pypowsybl", "peer_pypowsybl_load_ms")
    # The grid of CGMES shape is the peer's own save of the text written here (both formats).
    twins = {}
    if peer:
        text = realgrid_shape.write(WORK / "cgmes_shape_text.xiidm")
        shaped, shaped_twin = WORK / "cgmes_shape_6000_bus.xiidm", WORK / "cgmes_shape_6000_bus.jiidm"
        _, error = last_line(PEER_PYTHON, RESAVE, text, shaped, "XIIDM", shaped_twin, "JIIDM")
        if error:
            print(f"xiidm_read_ms_cgmes_shape_6000_bus: skipped (the peer could not save it: {error})")
        else:
            files["cgmes_shape_6000_bus"] = shaped
            twins["cgmes_shape_6000_bus"] = shaped_twin
        text.unlink(missing_ok=True)
    for label, path in files.items():
        if label in twins:
            continue
        twin = WORK / f"{label}.jiidm"
        _, error = last_line(PEER_PYTHON, RESAVE, path, twin, "JIIDM") if peer else (None, "no peer")
        if error:
            print(f"jiidm_read_ms_{label}: skipped ({error})")
        else:
            twins[label] = twin

    ours = Reader(sys.executable, OURS_SETUP, OURS_CALL, env=with_module())
    theirs = Reader(PEER_PYTHON, PEER_SETUP, PEER_CALL, env=with_module()) if peer else None
    per_byte = {}
    try:
        for label, path in files.items():
            for kind, source, target in (("xiidm", path, XIIDM_TARGET), ("jiidm", twins.get(label), JIIDM_TARGET)):
                if source is None:
                    continue
                size = source.stat().st_size
                print(f"{kind}_size_{label}: {size / 1e6:.2f} MB")
                try:
                    if theirs is None:
                        times = [(ours.best_ms(source, 0.5), float("nan"))]
                    else:
                        times = rounds(ours, theirs, source)
                except RuntimeError as error:
                    print(f"{kind}_read_ms_{label}: failed ({error})")
                    continue
                mine = summary(times)[0] if theirs is not None else times[0][0]
                per_byte[kind, label] = mine / size
                print(f"{kind}_read_ms_{label}: {mine:.2f} ms")
                if theirs is not None:
                    print(f"peer_pypowsybl_load_ms_{label}{'_jiidm' if kind == 'jiidm' else ''}: "
                          f"{summary(times)[1]:.2f} ms")
                    print(ratio_line(f"{kind}_read_vs_pypowsybl_{label}", times, target))
                memory_rows(kind, label, source, warm)
            if ("xiidm", label) in per_byte and ("jiidm", label) in per_byte:
                # How much the JSON road adds to the walk and assembly both roads share.
                jiidm_ms = per_byte["jiidm", label] * twins[label].stat().st_size
                xiidm_ms = per_byte["xiidm", label] * path.stat().st_size
                print(f"jiidm_read_vs_xiidm_read_{label}: {jiidm_ms / xiidm_ms:.2f} x")
    finally:
        ours.close()
        if theirs is not None:
            theirs.close()
    if ("xiidm", "2500_bus") in per_byte and ("xiidm", "10000_bus") in per_byte:
        print(f"xiidm_read_growth_per_byte_10000_bus: {per_byte['xiidm', '10000_bus'] / per_byte['xiidm', '2500_bus']:.2f} "
              "x the 2500-bus file")
    return 0


def memory_rows(kind, label, path, warm):
    statement = "native._KelModule._parse_path(sys.argv[1])"
    preludes = (("", ""), ("_after_first_read", "native._KelModule._parse_path(sys.argv[2])")) if kind == "xiidm" \
        else (("", ""),)
    for suffix, prelude in preludes:
        peak, error = peak_bytes(statement, path, warm, prelude=prelude)
        if not error:
            print(f"{kind}_parse_path_peak_rss{suffix}_{label}: {int(peak) / 1e6:.1f} MB "
                  f"({int(peak) / path.stat().st_size:.2f} x the file size)")
    growth, error = growth_bytes(statement, path)
    if not error:
        print(f"{kind}_read_rss_growth_10_reads_{label}: {growth / 1e6:.1f} MB")


if __name__ == "__main__":
    sys.exit(main())
