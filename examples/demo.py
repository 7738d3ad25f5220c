"""Reads a small MATPOWER case, reports what it holds, and writes it out in three forms.

Run with `make demo`. The case ships beside this script; the outputs go into a fresh folder
under out/ whose path is printed at the end. When the public cases folder is present beside the
clone, its 10,000-bus case is converted too.
"""

import datetime
import json
import pathlib
import sys
import time

import kelvane

HERE = pathlib.Path(__file__).resolve().parent
PROJECT = HERE.parent
LARGE_CASE = PROJECT / "tests" / "data" / "public" / "matpower" / "pglib_opf_case10000_goc.m"

ELEMENT_LISTS = ("buses", "loads", "shunts", "branches", "generators", "storage", "hvdc",
                 "transformers_3w", "switches", "areas")


def network_counts(module) -> dict:
    """Element counts, read from the module document the library writes for the module."""
    document = json.loads(module.serialize()["artifacts"][0]["data"])
    network = document["value"]["data"]
    return {name: len(network.get(name, [])) for name in ELEMENT_LISTS}


def print_findings(title: str, diagnostics) -> None:
    print(f"  {title}: {len(diagnostics)}")
    for finding in diagnostics[:8]:
        print(f"    {finding.severity:<7} {finding.code}: {finding.message}")
    if len(diagnostics) > 8:
        print(f"    ... and {len(diagnostics) - 8} more")


def convert(case: pathlib.Path, out: pathlib.Path) -> None:
    started = time.perf_counter()
    module = kelvane.parse(case)
    read_ms = (time.perf_counter() - started) * 1000
    print(f"read {case.name} in {read_ms:.1f} ms: {module!r}")
    counts = network_counts(module)
    print("  " + ", ".join(f"{count} {name}" for name, count in counts.items() if count))
    print_findings("read findings", module.diagnostics)

    out.mkdir(parents=True, exist_ok=True)
    targets = (("matpower", out / f"{case.stem}.m"), ("psse", out / f"{case.stem}.raw"))
    for format_name, target in targets:
        try:
            report = module.emit(format_name, target)
        except kelvane.KelvaneError as error:
            if getattr(error, "code", None) != "REQUEST.FORMAT.WRITE_UNSUPPORTED":
                raise
            print(f"skipped {format_name}: {error}")
            continue
        print(f"wrote {format_name} ({report['fidelity']}) to {target}")
        print_findings(f"{format_name} writer findings", report["diagnostics"])
    document = module.serialize(out / f"{case.stem}.kel.json")
    for artifact in document["artifacts"]:
        print(f"wrote module document to {artifact['path']}")


def main() -> int:
    print(f"kelvane {kelvane.__version__} on Python {sys.version.split()[0]}")
    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    out = PROJECT / "out" / f"demo-{stamp}"
    convert(HERE / "five_bus.m", out / "five_bus")
    if LARGE_CASE.is_file():
        print()
        convert(LARGE_CASE, out / "large")
    else:
        print(f"(public cases not found at {LARGE_CASE.parent}; skipping the large case)")
    print(f"\nall outputs are in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
