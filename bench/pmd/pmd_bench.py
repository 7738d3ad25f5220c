"""The PowerModelsDistribution ENGINEERING read and write through the binding, on feeders generated here.

The radial feeders of bench/dss (20,000 and 100,000 lines, a load on every bus) are read from their
OpenDSS scripts and written as PMD documents, untimed. Then, timed by the CPU time of the calling
thread (the machine may be shared), best of a few rounds:
- pmd_read_ms: `_parse_memory` of the document, text to value;
- pmd_write_ms: `_emit_memory("pmd")` of that value (a copy without its source, so nothing replays);
- peer_json_loads_ms: `json.loads` of the same bytes (no package on PyPI reads this format);
- pmd_read_peak_rss_mb: the peak resident memory of one read in a process of its own, above the
  process's size before the read, and its ratio to the document's size.
Targets: read at most 1x json.loads, write at most 1x the read, growth from 20,000 to 100,000 lines at
most 5.5x, peak memory under 8x the document's size.
"""

import importlib.util
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from timing import best_seconds, peak_bytes  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
SIZES = (20_000, 100_000)

def dss_feeder():
    spec = importlib.util.spec_from_file_location("dss_bench", ROOT / "bench" / "dss" / "dss_bench.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.feeder


def main() -> int:
    import tempfile

    import kelvane._kelvane as native

    K = native._KelModule
    feeder = dss_feeder()
    read_ms = {}
    with tempfile.TemporaryDirectory() as folder:
        for lines in SIZES:
            script = K._parse_memory(feeder(lines).encode(), "feeder.dss")
            report = script._emit_memory("pmd")
            text = report["artifacts"][0]["data"]
            text = text.encode() if isinstance(text, str) else bytes(text)
            size = len(text)
            repeats = 5 if lines <= 20_000 else 3
            read = best_seconds(lambda: K._parse_memory(text, "case.json"), repeats)
            value = K._deserialize_memory(K._parse_memory(text, "case.json")._serialize_memory()["artifacts"][0]["data"])
            write = best_seconds(lambda: value._emit_memory("pmd"), repeats)
            peer = best_seconds(lambda: json.loads(text), repeats)
            read_ms[lines] = read * 1e3
            print(f"pmd_document_bytes_{lines}_lines: {size} bytes")
            print(f"pmd_read_ms_{lines}_lines: {read * 1e3:.1f} ms")
            print(f"pmd_write_ms_{lines}_lines: {write * 1e3:.1f} ms")
            print(f"peer_json_loads_ms_{lines}_lines: {peer * 1e3:.1f} ms")
            print(f"pmd_read_vs_json_loads_{lines}_lines: {read / peer:.2f} x (target at most 1.00)")
            print(f"pmd_write_vs_read_{lines}_lines: {write / read:.2f} x (target at most 1.00)")
            path = Path(folder) / f"feeder_{lines}.json"
            path.write_bytes(text)
            above, error = peak_bytes('native._KelModule._parse_memory(text, "case.json")', path,
                                      prelude='text = open(sys.argv[1], "rb").read()')
            if error:
                print(f"pmd_read_peak_rss_mb_{lines}_lines: failed")
                continue
            print(f"pmd_read_peak_rss_mb_{lines}_lines: {above / 1e6:.1f} MB "
                  f"({above / size:.2f} x the document, target under 8)")
    print(f"pmd_read_growth_{SIZES[0]}_to_{SIZES[1]}_lines: {read_ms[SIZES[1]] / read_ms[SIZES[0]]:.2f} x "
          f"(target at most 5.5)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
