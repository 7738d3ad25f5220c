"""The IEEE 8500-node feeder read through the binding with 400 `BatchEdit` lines after it, as a user
calls it.

Each line edits the loads whose names hold the first six characters of one load's name (a plain
pattern, searched for in every load name, letter case ignored). The figures: the read of the feeder
alone and with the 400 lines (bytes to module, best of three), and the lines refused (0 when every
line edits what it matches).
"""

import random
import re
import shutil
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from timing import best_seconds  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
FEEDER = ROOT / "tests" / "data" / "public" / "opendss" / "ieee8500"
LINES = 400


def batch_edits(folder, count=LINES, seed=8500):
    """`count` BatchEdit lines over the loads of the feeder in `folder`."""
    names = re.findall(r"(?im)^New Load\.(\S+)", (folder / "Loads.dss").read_text())
    rng = random.Random(seed)
    return "".join(f"BatchEdit Load.{rng.choice(names)[:6]} kw={k % 9 + 1}.5\n" for k in range(count))


def main() -> int:
    import kelvane

    with tempfile.TemporaryDirectory() as scratch:
        folder = Path(scratch) / "ieee8500"
        shutil.copytree(FEEDER, folder)
        plain = folder / "plain.dss"
        plain.write_text("Redirect Master.dss\n")
        edited = folder / "edited.dss"
        edited.write_text("Redirect Master.dss\n" + batch_edits(folder))
        module = kelvane.parse(edited)
        refused = sum("batchedit" in d.message for d in module.diagnostics)
        del module
        alone = best_seconds(lambda: kelvane.parse(plain), 3)
        seconds = best_seconds(lambda: kelvane.parse(edited), 3)
    print(f"dss_ieee8500_parse_path_ms: {alone * 1e3:.1f} ms")
    print(f"dss_ieee8500_batch_edit_{LINES}_lines_parse_path_ms: {seconds * 1e3:.1f} ms")
    print(f"dss_ieee8500_batch_edit_{LINES}_lines_refused: {refused} lines")
    return 0


if __name__ == "__main__":
    sys.exit(main())
