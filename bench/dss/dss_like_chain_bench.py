"""Chains of OpenDSS `like=` copies read through the binding, as a user calls it.

Each link is a copy of the link before that restates several of the values it copied: lines and
line codes their sequence impedances, capacitors their kvar and states lists, transformers their
buses, a winding's rating, resistance and connection and a reactance, or a code, its buses and a
winding's rating (a centre-tap code in every link, as service transformers are), and transformer
codes a reactance and a winding's rating; line codes that reduce their neutral (`kron=yes`) restate
their phase count, matrices and neutral and reduce again. A copy takes what its original holds now, so a link
should cost what its text costs however long the chain. The figures per kind: the read time of
2,000 and 16,000 links (bytes to module), the time per link at 16,000 against 2,000 (1.00 is
linear), and the copies refused at the script's property ceiling in the longer chain (0 when
every link is read in full).

A chain of 24,000 lines over one line code, each a copy of the one before on buses of its own and
restating nothing else (1.2 MB of script), is read once more: its CPU time (best of a few rounds)
and the peak memory one read adds in a process of its own. Targets: below 1 s and below 300 MB (when
each copy took its original's whole history it took 9 s and 3.1 GB). So is a chain of 24,000 lines
of their own matrices, each a copy of the one before restating its three matrices (3.4 MB), with
the same targets (when each copy kept every matrix its chain had stated, it took 1.2-1.4 s and
336 MB, and the copies past the 1,670th were refused at the script's property ceiling), and a
chain of 24,000 line codes of their own matrices, each a copy of the one before restating its
resistance and reactance matrices (when each copy kept every matrix before it, it took 3 s and
41,039 copies were refused at the ceiling).
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from timing import best_seconds, peak_bytes  # noqa: E402

SIZES = (2_000, 16_000)
HEAD = "Clear\nNew Circuit.c basekv=12.47 bus1=b0\n"


def line(size):
    return HEAD + "New Line.l0 bus1=b0 bus2=b1 r1=0.1 x1=0.3 units=km\n" + "".join(
        f"New Line.l{i} like=l{i - 1} bus1=b{i} bus2=b{i + 1} r1=0.{i % 9 + 1} x1=0.{i % 7 + 2} c1=1{i % 5}\n"
        for i in range(1, size))


def linecode(size):
    return (HEAD + "New Linecode.c0 nphases=3 r1=0.1 x1=0.3 units=km\n"
            + "".join(f"New Linecode.c{i} like=c{i - 1} r1=0.{i % 9 + 1} x1=0.{i % 7 + 2} c1=1{i % 5}\n"
                      for i in range(1, size))
            + f"New Line.l bus1=b0 bus2=b1 linecode=c{size - 1}\n")


def capacitor(size):
    return HEAD + "New Capacitor.c0 bus1=b0 numsteps=2 kvar=[100 100] states=[1 0]\n" + "".join(
        f"New Capacitor.c{i} like=c{i - 1} kvar=[{i % 9 + 1}00 50] states=[0 1]\n" for i in range(1, size))


def transformer(size):
    return HEAD + "New Transformer.t0 windings=3 buses=[b0 x0 y0] kvs=[12.47 4.16 0.48]\n" + "".join(
        f"New Transformer.t{i} like=t{i - 1} buses=[b0 x{i} y{i}] kva={i % 9 + 1}00 wdg=2 %r=0.{i % 5 + 1} "
        f"conn=delta xhl={i % 4 + 5}\n" for i in range(1, size))


def transformer_code(size):
    return (HEAD + "New XfmrCode.ct phases=1 windings=3 kvs=[7.2 0.12 0.12] kvas=[25 25 25] xhl=2 xht=2 xlt=1.4\n"
            + "New Transformer.t0 xfmrcode=ct buses=[b0.1 x0.1.0 x0.0.2]\n"
            + "".join(f"New Transformer.t{i} like=t{i - 1} xfmrcode=ct buses=[b0.1 x{i}.1.0 x{i}.0.2] kva={i % 9 + 1}0\n"
                      for i in range(1, size)))


def xfmrcode(size):
    return (HEAD + "New XfmrCode.x0 phases=3 windings=2 kvs=[12.47 0.48] kvas=[500 500] xhl=5 conns=[wye wye]\n"
            + "".join(f"New XfmrCode.x{i} like=x{i - 1} xhl={5 + i * 1e-5:g} wdg=2 kva={i % 9 + 1}00\n"
                      for i in range(1, size))
            + f"New Transformer.t xfmrcode=x{size - 1} buses=[b0 b1]\n")


def line_over_code(size):
    return (HEAD + "New Linecode.mtx nphases=3 r1=0.1 x1=0.3 r0=0.3 x0=0.9 units=km\n"
            "New Line.l0 bus1=b0 bus2=b1 linecode=mtx length=1 units=km\n"
            + "".join(f"New Line.l{i} like=l{i - 1} bus1=b{i} bus2=b{i + 1}\n" for i in range(1, size))
            + f"New Load.ld bus1=b{size} kw=1\n")


MATRICES = "rmatrix=[0.3|0.1 0.3|0.1 0.1 0.3] xmatrix=[0.6|0.2 0.6|0.2 0.2 0.6] cmatrix=[3|-1 3|-1 -1 3]"


def line_matrices(size):
    return (HEAD + f"New Line.l0 bus1=b0 bus2=b1 phases=3 {MATRICES} units=km length=1\n"
            + "".join(f"New Line.l{i} like=l{i - 1} bus1=b{i} bus2=b{i + 1} {MATRICES}\n" for i in range(1, size)))


def linecode_matrices(size):
    return (HEAD + f"New Linecode.c0 nphases=3 {KRON_MATRICES} units=kft\n"
            + "".join(f"New Linecode.c{i} like=c{i - 1} rmatrix=[0.{i % 9 + 1}|0.1 0.{i % 9 + 1}|0.1 0.1 0.{i % 9 + 1}] "
                      f"xmatrix=[1.{i % 7 + 2}|0.4 1.{i % 7 + 2}|0.4 0.4 1.{i % 7 + 2}]\n" for i in range(1, size))
            + f"New Line.l bus1=b0 bus2=b1 linecode=c{size - 1}\n")


KRON_MATRICES = "rmatrix=[0.3|0.1 0.3|0.1 0.1 0.3] xmatrix=[0.6|0.2 0.6|0.2 0.2 0.6]"


def kron_linecode(size):
    return (HEAD + f"New Linecode.c0 nphases=3 {KRON_MATRICES} units=kft neutral=3 kron=yes\n"
            + "".join(f"New Linecode.c{i} like=c{i - 1} nphases=3 {KRON_MATRICES} neutral=3 kron=yes\n"
                      for i in range(1, size))
            + f"New Line.l bus1=b0.1.2 bus2=b1.1.2 linecode=c{size - 1}\n")


def timed_read(kelvane, source):
    """The best CPU time of three reads of the script `source` (bytes), and the copies its read
    refused at the script's property ceiling."""
    module = kelvane.parse(source, "dss", name="chain.dss")
    refused = sum(d.code == "READ.DSS.VALUE_CLAMPED" for d in module.diagnostics)
    del module
    return best_seconds(lambda: kelvane.parse(source, "dss", name="chain.dss"), 3), refused


def main() -> int:
    import kelvane

    for kind, make in (("line", line), ("linecode", linecode), ("capacitor", capacitor),
                       ("transformer", transformer), ("transformer_code", transformer_code), ("xfmrcode", xfmrcode),
                       ("kron_linecode", kron_linecode), ("line_matrices", line_matrices),
                       ("linecode_matrices", linecode_matrices)):
        per_link = {}
        refused = 0
        for size in SIZES:
            seconds, refused = timed_read(kelvane, make(size).encode())
            per_link[size] = seconds / size
            print(f"dss_like_chain_{kind}_ms_{size}_links: {seconds * 1e3:.1f} ms")
        print(f"dss_like_chain_{kind}_per_link_{SIZES[1]}_vs_{SIZES[0]}: "
              f"{per_link[SIZES[1]] / per_link[SIZES[0]]:.2f} x (1.00 is linear)")
        print(f"dss_like_chain_{kind}_refused_{SIZES[1]}_links: {refused} copies")
    long_chain(kelvane)
    return 0


def long_chain(kelvane, size=24_000):
    import tempfile

    for kind, make in (("line_over_code", line_over_code), ("line_matrices", line_matrices),
                       ("linecode_matrices", linecode_matrices)):
        source = make(size).encode()
        seconds = best_seconds(lambda: kelvane.parse(source, "dss", name="chain.dss"), 3)
        print(f"dss_like_chain_{kind}_cpu_s_{size}_links: {seconds:.3f} s (target below 1 s)")
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "chain.dss"
            path.write_bytes(source)
            grown, error = peak_bytes('native._KelModule._parse_memory(source, "chain.dss")', path,
                                      prelude='source = open(sys.argv[1], "rb").read()')
        if grown is None:
            print(f"dss_like_chain_{kind}_peak_mb_{size}_links: failed ({error})")
        else:
            print(f"dss_like_chain_{kind}_peak_mb_{size}_links: {grown / 1e6:.1f} MB (target below 300 MB)")


if __name__ == "__main__":
    sys.exit(main())
