"""Every kind of OpenDSS `like=` chain read through the binding, as a user calls it, at 2,000, 8,000
and 24,000 links.

A copy holds what its original holds at the moment of the copy, so each link should cost what its
text costs: the figures per kind are the read time at each size (bytes to module, best of three),
the growth of the time per link from each size to the next (1.00 is linear; the target is below
4.5 for the fourfold step and below 1 s at 24,000 links) and the copies refused in the longest
chain (0 when every link is read in full).

The kinds: lines over one code, each a copy of the one before on buses of its own; lines restating
their three matrices; line codes restating their matrices and their length unit; lines naming in
turn two codes that reduce their neutral (`kron=y`); lines switching between one and three phases;
a code copied from another that is copied back onto its original again and again (`~ like=a`); and one code copied
onto the same code again and again, by `New` and by `Edit`.
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from timing import best_seconds  # noqa: E402

SIZES = (2_000, 8_000, 24_000)
HEAD = "Clear\nNew Circuit.c basekv=12.47 bus1=b0 phases=3\n"
MATRICES = "rmatrix=[0.3|0.1 0.3|0.1 0.1 0.3] xmatrix=[0.6|0.2 0.6|0.2 0.2 0.6] cmatrix=[3|-1 3|-1 -1 3]"
KRON = ("rmatrix=(0.{r} | 0.05 0.{r} | 0.05 0.05 0.{r} | 0.05 0.05 0.05 0.{r}) "
        "xmatrix=(0.6 | 0.2 0.6 | 0.2 0.2 0.6 | 0.2 0.2 0.2 0.6) units=km kron=y")


def line_over_code(size):
    return (HEAD + "New Linecode.mtx nphases=3 r1=0.1 x1=0.3 r0=0.3 x0=0.9 units=km\n"
            "New Line.l0 bus1=b0 bus2=b1 linecode=mtx length=1 units=km\n"
            + "".join(f"New Line.l{i} like=l{i - 1} bus1=b{i} bus2=b{i + 1}\n" for i in range(1, size)))


def line_matrices(size):
    return (HEAD + f"New Line.l0 bus1=b0 bus2=b1 phases=3 {MATRICES} units=km length=1\n"
            + "".join(f"New Line.l{i} like=l{i - 1} bus1=b{i} bus2=b{i + 1} {MATRICES}\n" for i in range(1, size)))


def linecode_matrices_units(size):
    units = ("km", "kft", "mi")
    return (HEAD + "New Linecode.c0 nphases=3 rmatrix=[0.3|0.1 0.3|0.1 0.1 0.3] xmatrix=[0.6|0.2 0.6|0.2 0.2 0.6] "
            "units=kft\n"
            + "".join(f"New Linecode.c{i} like=c{i - 1} rmatrix=[0.{i % 9 + 1}|0.1 0.{i % 9 + 1}|0.1 0.1 0.{i % 9 + 1}] "
                      f"xmatrix=[1.{i % 7 + 2}|0.4 1.{i % 7 + 2}|0.4 0.4 1.{i % 7 + 2}] units={units[i % 3]}\n"
                      for i in range(1, size))
            + f"New Line.l bus1=b0 bus2=b1 linecode=c{size - 1} length=1\n")


def alternating_kron_codes(size):
    return (HEAD + f"New Linecode.k1 nphases=4 {KRON.format(r=2)}\nNew Linecode.k2 nphases=4 {KRON.format(r=3)}\n"
            "New Line.l0 bus1=b0 bus2=b1 phases=3 linecode=k1 length=0.1 units=km\n"
            + "".join(f"New Line.l{i} like=l{i - 1} bus1=b{i} bus2=b{i + 1} linecode=k{1 + i % 2}\n"
                      for i in range(1, size)))


def phases_switching(size):
    return (HEAD + "New Line.l0 bus1=b0 bus2=b1 phases=3 r1=0.1 x1=0.3 r0=0.3 x0=0.9 units=km length=1\n"
            + "".join(f"New Line.l{i} like=l{i - 1} phases={3 if i % 2 == 0 else 1} bus1=b{i} bus2=b{i + 1} "
                      f"r1=0.{i % 9 + 1}\n" for i in range(1, size)))


def self_copies(size):
    # The copy leaves the original active: `~ like=a` copies the copy back onto its original.
    return (HEAD + "New Linecode.z nphases=3 r1=0.1 x1=0.3 units=km\n"
            + "New Linecode.a nphases=3 r1=0.1 like=z\n~ like=a\n" * (size // 2)
            + "New Line.l bus1=b0 bus2=b1 linecode=a length=1 units=km\n")


def one_code_again(size):
    return (HEAD + "New Linecode.a nphases=3 r1=0.1 x1=0.3 units=km\n"
            + "New Linecode.b like=a r1=0.2\n" * size + "New Line.l bus1=b0 bus2=b1 linecode=b length=1 units=km\n")


def one_code_edited(size):
    return (HEAD + "New Linecode.a nphases=3 r1=0.1 x1=0.3 units=km\nNew Linecode.b like=a\n"
            + "Edit Linecode.b like=a r1=0.2\n" * size + "New Line.l bus1=b0 bus2=b1 linecode=b length=1 units=km\n")


KINDS = (("line_over_code", line_over_code), ("line_matrices", line_matrices),
         ("linecode_matrices_units", linecode_matrices_units), ("alternating_kron_codes", alternating_kron_codes),
         ("phases_switching", phases_switching), ("self_copies", self_copies), ("one_code_again", one_code_again),
         ("one_code_edited", one_code_edited))


def main() -> int:
    import kelvane

    for kind, make in KINDS:
        per_link = {}
        refused = 0
        for size in SIZES:
            source = make(size).encode()
            module = kelvane.parse(source, "dss", name="chain.dss")
            refused = sum(d.code == "READ.DSS.VALUE_CLAMPED" for d in module.diagnostics)
            del module
            seconds = best_seconds(lambda: kelvane.parse(source, "dss", name="chain.dss"), 3)
            per_link[size] = seconds / size
            print(f"dss_like_{kind}_s_{size}_links: {seconds:.3f} s")
        for small, large in zip(SIZES, SIZES[1:]):
            print(f"dss_like_{kind}_growth_{large}_vs_{small}: {per_link[large] * large / (per_link[small] * small):.2f} x "
                  f"({large / small:.0f} is linear)")
        print(f"dss_like_{kind}_refused_{SIZES[-1]}_links: {refused} copies")
    return 0


if __name__ == "__main__":
    sys.exit(main())
