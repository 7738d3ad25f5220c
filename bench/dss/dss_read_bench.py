"""The OpenDSS read through the binding, feeder by feeder, beside OpenDSSDirect.py's compile.

Feeders generated here, of the sizes of the IEEE test feeders (13, 34 and 123 buses) and larger
(2,000 and 20,000 buses): a source and substation transformer, a regulator bank (transformer and
regulator control per phase), line codes in matrix and sequence form, a radial tree of three-phase
mains with one-phase laterals, a switch, wye and delta loads of several models and shunt
capacitors. Each is written to a file and read as a user reads it, `kelvane.parse(path)`.

Figures per feeder: MB of script per second, the read beside the peer's `Compile` of the same file
(both timed alike, interleaved, by the CPU time of the thread that runs them, best of a few rounds,
in the benchmarks' own environment, build/bench-env), the peak resident memory of one read in a
process of its own against the script's size (and again after a first read of the 13-bus feeder, which
leaves out what any first read of a process touches once, the module's code pages among it), and the resident size after 10 reads of the largest
feeder in one process against after the second (1.00 is flat).
"""

import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from peer_env import PYTHON as PEER_PYTHON, ensure_peer, last_line  # noqa: E402
from support.children import peak_bytes, resident_after_runs  # noqa: E402
from timing import best_seconds  # noqa: E402

NAME = "dss_read"
FEEDERS = (13, 34, 123, 2_000, 20_000)
# How many times faster than the peer's compile the read is to be, on every feeder.
TARGET = 10


def mixed_feeder(buses):
    """The script of a radial feeder of about `buses` buses, and its line count."""
    out = [
        "Clear",
        "New Circuit.Feeder basekv=115 pu=1.0001 phases=3 bus1=SourceBus Angle=30 MVAsc3=20000 MVAsc1=21000",
        "New Transformer.Sub Phases=3 Windings=2 XHL=8",
        "~ wdg=1 bus=SourceBus conn=delta kv=115 kva=5000 %r=0.5",
        "~ wdg=2 bus=650 conn=wye kv=4.16 kva=5000 %r=0.5",
    ]
    for phase in (1, 2, 3):
        out.append(f"New Transformer.Reg{phase} phases=1 XHL=0.01 kVAs=[1666 1666] Buses=[650.{phase} RG60.{phase}] "
                   f"kVs=[2.4 2.4] %LoadLoss=0.01")
        out.append(f"New RegControl.Reg{phase} transformer=Reg{phase} winding=2 vreg=122 band=2 ptratio=20 "
                   f"ctprim=700 R=3 X=9")
    out.append("New Linecode.mtx601 nphases=3 BaseFreq=60 rmatrix=(0.3465 | 0.1560 0.3375 | 0.1580 0.1535 0.3414) "
               "xmatrix=(1.0179 | 0.5017 1.0478 | 0.4236 0.3849 1.0348) units=mi")
    out.append("New Linecode.mtx602 nphases=3 BaseFreq=60 rmatrix=(0.7526 | 0.1580 0.7475 | 0.1560 0.1535 0.7436) "
               "xmatrix=(1.1814 | 0.4236 1.1983 | 0.5017 0.3849 1.2112) cmatrix=(5.6990 | -1.0817 5.1795 | "
               "-1.6905 -0.6588 5.4246) units=mi")
    out.append("New Linecode.seq3 nphases=3 r1=0.306 x1=0.627 r0=0.592 x0=1.381 c1=3.4 c0=1.6 units=kft")
    out.append("New Linecode.mtx605 nphases=1 BaseFreq=60 rmatrix=(1.3292) xmatrix=(1.3475) cmatrix=(4.5193) units=mi")
    lines = 0
    loads = 0
    main = ["RG60"]
    bus = 0
    while bus < buses - 3:
        bus += 1
        parent = main[-1] if bus % 5 else main[max(0, len(main) - 3)]
        name = f"n{bus}"
        code = ("mtx601", "mtx602", "seq3")[bus % 3]
        lines += 1
        if bus % 97 == 0:
            out.append(f"New Line.sw{bus} Phases=3 Bus1={parent} Bus2={name} Switch=y r1=1e-4 r0=1e-4 x1=0.000 "
                       f"x0=0.000 c1=0.000 c0=0.000")
        else:
            out.append(f"New Line.l{bus} Phases=3 Bus1={parent}.1.2.3 Bus2={name}.1.2.3 LineCode={code} "
                       f"Length={100 + (bus * 37) % 900} units=ft")
        main.append(name)
        if bus % 4 == 0 and bus < buses - 3:
            bus += 1
            phase = 1 + bus % 3
            lateral = f"n{bus}"
            lines += 1
            out.append(f"New Line.l{bus} Phases=1 Bus1={name}.{phase} Bus2={lateral}.{phase} LineCode=mtx605 "
                       f"Length={300 + bus % 200} units=ft")
            out.append(f"New Load.ll{bus} Bus1={lateral}.{phase} Phases=1 Conn=Wye Model={(1, 2, 5)[bus % 3]} "
                       f"kV=2.4 kW={40 + bus % 130} kvar={20 + bus % 70}")
            loads += 1
        if bus % 3 == 0:
            out.append(f"New Load.lm{bus} Bus1={name} Phases=3 Conn=Delta Model=1 kV=4.16 kW={200 + bus % 900} "
                       f"kvar={100 + bus % 500}")
            loads += 1
        if bus % 29 == 0:
            out.append(f"New Capacitor.cap{bus} Bus1={name} phases=3 kVAR=600 kV=4.16")
    out.append("Set Voltagebases=[115, 4.16, .48]")
    return "\n".join(out) + "\n", lines, loads


# Prints "<peer ms> <ours ms>": the best of interleaved rounds of each read of the script.
PEER_TIMING = """
import os, sys, time
import opendssdirect as dss
import kelvane
path = os.path.abspath(sys.argv[1])
lines, rounds = int(sys.argv[2]), int(sys.argv[3])
os.chdir(os.path.dirname(path))
peer = ours = float("inf")
for _ in range(rounds):
    start = time.thread_time()
    dss.Text.Command("Clear")
    dss.Text.Command('Compile "' + path + '"')
    peer = min(peer, time.thread_time() - start)
    if dss.Lines.Count() != lines:
        raise SystemExit("the peer compiled " + str(dss.Lines.Count()) + " lines of " + str(lines))
    start = time.thread_time()
    kelvane.parse(path)
    ours = min(ours, time.thread_time() - start)
print(peer * 1000.0, ours * 1000.0)
"""

# Each read is dropped; the first leaves the allocator's heap at its working size, so growth counts
# from the second.
REPEATED = """
module = kelvane.parse(sys.argv[1])
del module
"""


def main() -> int:
    import kelvane

    peer = ensure_peer("opendssdirect.py", "opendssdirect", f"{NAME}_speedup_vs_opendssdirect")
    with tempfile.TemporaryDirectory() as folder:
        largest = None
        for buses in FEEDERS:
            text, lines, loads = mixed_feeder(buses)
            path = Path(folder) / f"feeder_{buses}.dss"
            path.write_text(text)
            largest = path
            size = path.stat().st_size
            kelvane.parse(str(path))
            repeats = 20 if buses < 1_000 else 5
            seconds = best_seconds(lambda: kelvane.parse(str(path)), repeats)
            print(f"{NAME}_mb_s_{buses}_buses: {size / 1e6 / seconds:.1f} MB/s "
                  f"({size} bytes, {lines} lines, {loads} loads, {seconds * 1e3:.2f} ms)")
            if buses == FEEDERS[0]:
                warm = path
            for kind, prelude in (("", ""), ("_after_first_read", "native._KelModule._parse_path(sys.argv[2])")):
                peak, error = peak_bytes("module = native._KelModule._parse_path(sys.argv[1])", path, warm,
                                         prelude=prelude)
                if peak is None:
                    print(f"{NAME}_peak_rss_script_ratio{kind}_{buses}_buses: failed ({error})")
                elif buses >= 1_000:
                    print(f"{NAME}_peak_rss_script_ratio{kind}_{buses}_buses: {peak / size:.2f} x")
            if not peer:
                continue
            figures, error = last_line(PEER_PYTHON, PEER_TIMING, path, lines, repeats)
            if figures is None:
                print(f"{NAME}_speedup_vs_opendssdirect_{buses}_buses: failed ({error})")
                continue
            peer_ms, ours_ms = (float(value) for value in figures.split())
            print(f"{NAME}_speedup_vs_opendssdirect_{buses}_buses: {peer_ms / ours_ms:.1f} x "
                  f"(target at least {TARGET} x; peer {peer_ms:.2f} ms, ours {ours_ms:.2f} ms)")
        sizes, _ = resident_after_runs(REPEATED, largest, prelude="import kelvane")
        if sizes is None:
            print(f"{NAME}_rss_growth_10_reads: failed")
        else:
            first, last = sizes[1], sizes[-1]
            print(f"{NAME}_rss_growth_10_reads_{FEEDERS[-1]}_buses: {last / first:.2f} x "
                  f"({first / 1024:.1f} MB after the second read, {last / 1024:.1f} MB after the tenth; 1.00 is flat)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
