"""The developer script that writes the extension's function order: its profile reading and its layout."""

import re
import types
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "function-order"
DATA = ROOT / "tests" / "data"


@pytest.fixture(scope="module")
def script():
    # The script has no .py name to import it by: its code is run into a module of its own.
    module = types.ModuleType("function_order")
    module.__file__ = str(SCRIPT)
    exec(compile(SCRIPT.read_text(), str(SCRIPT), "exec"), module.__dict__)
    return module


def test_profile_gives_each_module_function_its_own_instructions(script):
    costs = script.executed(DATA / "function_order" / "read.callgrind", "_kelvane.abi3.so")
    # parse_path: 40 and 2 and 3 of its own, the 900 of the call to read_line being read_line's;
    # read_line: 880 and 20; its cold part 4, the call out of it not counted. The interpreter's and
    # the other library's functions are not the module's.
    assert dict(costs) == {
        "_ZN7kelvane2py10parse_pathEv": 45,
        "_ZN7kelvane4dist9read_lineEv": 900,
        "_ZN7kelvane4dist9read_lineEv.cold": 4,
    }


SECTIONS = {
    "init": ".text.init",
    "shared": ".text.shared",
    "shared_alias": ".text.shared",  # a second symbol of one section (a constructor's C1 and C2, say)
    "opendss_only": ".text.opendss_only",
    "xiidm_only": ".text.xiidm_only",
    "xiidm_cold": ".text.unlikely.xiidm_only",
    "opendss_cold": ".text.unlikely.opendss_only",
    "init_cold": ".text.unlikely.init",
    "new_finding": ".text.unlikely.new_finding",  # a function marked cold: all of it is cold code
    "in_plain_text": ".text",
    "emit_xiidm": ".text.emit_xiidm",
    "two_roads": ".text.two_roads",
}


@pytest.mark.parametrize("runs, expected", [
    # The import first, then what both reads run, then each read's own, in road order.
    ({"import": (None, {"init": 1}),
      "opendss": ("import", {"init": 1, "shared": 5, "opendss_only": 3}),
      "xiidm": ("import", {"init": 1, "shared": 2, "xiidm_only": 9})},
     ["# the import", ".text.init", "# shared by 2 of the 2 roads", ".text.shared", "# opendss alone",
      ".text.opendss_only", "# xiidm alone", ".text.xiidm_only"]),
    # A function without a section of its own in our objects (a stub, the linker's own code, a plain
    # .text) is left out; two symbols of one section give it once; a cold part has its own section,
    # after the hot ones.
    ({"import": (None, {"init": 1}),
      "xiidm": ("import", {"shared": 1, "shared_alias": 1, "xiidm_only": 1, "xiidm_cold": 1,
                           "in_plain_text": 1, "_init": 1})},
     ["# the import", ".text.init", "# xiidm alone", ".text.shared", ".text.xiidm_only",
      "# cold code the roads ran", ".text.unlikely.xiidm_only"]),
    # Cold code stays out of the hot groups even when every road runs it: the cold parts and the
    # functions marked cold follow all hot sections, in the groups' order, each once; a group that
    # ran only cold code gets no heading.
    ({"import": (None, {"init": 1, "init_cold": 1}),
      "opendss": ("import", {"init": 1, "opendss_only": 1, "opendss_cold": 1, "new_finding": 1}),
      "xiidm": ("import", {"xiidm_cold": 1, "new_finding": 1})},
     ["# the import", ".text.init", "# opendss alone", ".text.opendss_only", "# cold code the roads ran",
      ".text.unlikely.init", ".text.unlikely.new_finding", ".text.unlikely.opendss_only",
      ".text.unlikely.xiidm_only"]),
    # One section named by functions of two groups (same-named local functions of two objects, say)
    # is listed once, in the first; a group left empty gets no heading.
    ({"import": (None, {"init": 1}),
      "opendss": ("import", {"shared_alias": 1}),
      "xiidm": ("import", {"shared": 1})},
     ["# the import", ".text.init", "# opendss alone", ".text.shared"]),
    # A write's own functions are those its read did not run already.
    ({"import": (None, {"init": 1}),
      "xiidm": ("import", {"init": 1, "xiidm_only": 1, "two_roads": 1}),
      "opendss": ("import", {"init": 1, "two_roads": 1, "opendss_only": 1}),
      "write_xiidm": ("xiidm", {"init": 1, "xiidm_only": 1, "two_roads": 1, "emit_xiidm": 1})},
     ["# the import", ".text.init", "# shared by 2 of the 3 roads", ".text.two_roads", "# xiidm alone",
      ".text.xiidm_only", "# opendss alone", ".text.opendss_only", "# write_xiidm alone", ".text.emit_xiidm"]),
])
def test_ordering_places_the_import_then_shared_then_each_road_together(script, runs, expected):
    assert script.ordering(runs, SECTIONS) == expected


def test_every_road_input_is_a_fixture(script):
    inputs = [entry for entries in script.READS.values() for entry in entries]
    inputs += [entry for _, entry, _ in script.WRITES.values()]
    missing = [entry for entry in inputs if not entry.startswith("@") and not (DATA / entry).exists()]
    assert missing == []
    assert {read for read, _, _ in script.WRITES.values()} <= set(script.READS)


def test_committed_order_is_section_names_under_its_header():
    lines = (ROOT / "src" / "py" / "function_order.txt").read_text().splitlines()
    assert lines[0].startswith("# ")
    names = [line for line in lines if not line.startswith("#")]
    assert names, "the order lists no section"
    assert all(re.fullmatch(r"\.text\.\S+", name) for name in names)
    assert len(names) == len(set(names))
