"""Every kind of OpenDSS `like=` chain read through the binding, as a user calls it, at 2,000, 8,000
and 24,000 links.

A copy holds what its original holds at the moment of the copy, so each link should cost what its
text costs: the figures per kind are the read time at each size (bytes to module, best of three),
the growth of the time per link from each size to the next (the size ratio is linear; the target is
below 4.5 for the fourfold step and below 1 s at 24,000 links) and the copies refused in the longest
chain (0 when every link is read in full).

The kinds: lines over one code, each a copy of the one before on buses of its own; lines restating
their three matrices; line codes restating their matrices and their length unit; lines naming in
turn two codes that reduce their neutral (`kron=y`); lines switching between one and three phases;
a code copied from another that is copied back onto its original again and again (`~ like=a`);
one code copied onto the same code again and again, by `New` and by `Edit`; and one load copied
onto the same load again and again, by `New` and by `Edit` with a power factor before the copy
(the generators are the engine comparison's, tests/python/dss_like_kinds.py).
"""

import sys
from pathlib import Path

from dss_like_chain_bench import timed_read

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "python"))
from dss_like_kinds import INJECTION_KINDS, KINDS, LOAD_KINDS  # noqa: E402

SIZES = (2_000, 8_000, 24_000)


def main() -> int:
    import kelvane

    for kind, make in {**KINDS, **LOAD_KINDS, **INJECTION_KINDS}.items():
        per_link = {}
        refused = 0
        for size in SIZES:
            seconds, refused = timed_read(kelvane, make(size).encode())
            per_link[size] = seconds / size
            print(f"dss_like_{kind}_s_{size}_links: {seconds:.3f} s")
        for small, large in zip(SIZES, SIZES[1:]):
            print(f"dss_like_{kind}_growth_{large}_vs_{small}: {per_link[large] * large / (per_link[small] * small):.2f} x "
                  f"({large / small:.0f} is linear)")
        print(f"dss_like_{kind}_refused_{SIZES[-1]}_links: {refused} copies")
    return 0


if __name__ == "__main__":
    sys.exit(main())
