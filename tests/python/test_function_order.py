"""The developer script that writes the extension's function order: what it reads of the profiles
and of the objects, and the order it writes."""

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


def test_profile_gives_the_module_functions_it_executed(script):
    # parse_path, read_line (listed again for its recursive call as read_line'2) and its cold part.
    # Neither the interpreter's function nor libc's memcpy (called from the module, after which
    # read_line is listed without naming the module again) is the module's, nor the function of
    # another library under a name of its own.
    profile = (DATA / "function_order" / "road.callgrind").read_text()
    assert script.executed(profile, "_kelvane.abi3.so") == {
        "_ZN7kelvane2py10parse_pathEv",
        "_ZN7kelvane4dist9read_lineEv",
        "_ZN7kelvane4dist9read_lineEv.cold",
    }


# Lines of `objdump -t` of two objects, tab before the size as it prints them.
SYMBOL_TABLES = """
one.o:     file format elf64-x86-64

SYMBOL TABLE:
0000000000000000 l    df *ABS*\t0000000000000000 unity_0_cxx.cxx
0000000000000000 l    d  .text.read\t0000000000000000 .text.read
0000000000000000 g     F .text.read\t0000000000000035 .hidden read
0000000000000000 l     F .text.unlikely.read\t000000000000001c read.cold
0000000000000000 w     F .text._ZN4NodeD2Ev\t000000000000004a _ZN4NodeD2Ev
0000000000000000 w     F .text._ZN4NodeD2Ev\t000000000000004a _ZN4NodeD1Ev
0000000000000000 l     F .text.helper.isra.0\t0000000000000020 helper.isra.0
0000000000000040 l     F .text\t0000000000000010 in_plain_text
0000000000000620 l     O .data.rel.ro.local\t00000000000000c0 table

two.o:     file format elf64-x86-64

SYMBOL TABLE:
0000000000000000 l     F .text.unlikely.helper.isra.0\t0000000000000020 helper.isra.0
0000000000000000 l     F .text.unlikely.new_finding\t0000000000000090 new_finding
"""


def test_symbol_tables_give_each_function_its_sections(script):
    # A cold part sits in .text.unlikely.<name>; both constructors of an alias pair in one section; a
    # local function of one name hot in one object and cold in another in both; a function marked
    # cold in .text.unlikely; neither a function of the plain .text nor data has a section of its own.
    assert script.sections_of(SYMBOL_TABLES) == {
        "read": {".text.read"},
        "read.cold": {".text.unlikely.read"},
        "_ZN4NodeD2Ev": {".text._ZN4NodeD2Ev"},
        "_ZN4NodeD1Ev": {".text._ZN4NodeD2Ev"},
        "helper.isra.0": {".text.helper.isra.0", ".text.unlikely.helper.isra.0"},
        "new_finding": {".text.unlikely.new_finding"},
    }


def test_ordering_lays_the_roads_out_in_reflected_binary_order(script):
    # Roads import, A, B, C, and a function for each set of them, named after it. Descending from 15,
    # the reflected binary codes n ^ (n >> 1), import as the highest bit, are the sets 1000 (import),
    # 1001 (import C), 1011, 1010, 1110, 1111, 1101, 1100 (import A), 0100 (A), 0101, 0111, 0110 (A B),
    # 0010 (B), 0011, 0001 (C): the import's code, then A's in one run, starting at what the import
    # shares with A and ending with what it shares with B, then B's and C's.
    names = ["i", "iC", "iBC", "iB", "iAB", "iABC", "iAC", "iA", "A", "AC", "ABC", "AB", "B", "BC", "C"]
    runs = [{name for name in names if road in name} for road in "iABC"]
    sections = {name: {f".text.{name}"} for name in names}
    assert script.ordering(runs, sections) == [f".text.{name}" for name in names] + [".text.*"]


def test_ordering_names_each_section_once_and_leaves_out_functions_without_one(script):
    # Two symbols of one section, run by two roads; a function of two sections (hot in one object,
    # cold in another); a function with no section of its own (the linker's code, a plain .text).
    # Sections of one set of roads go by name.
    sections = {"_ZN4NodeD2Ev": {".text._ZN4NodeD2Ev"}, "_ZN4NodeD1Ev": {".text._ZN4NodeD2Ev"},
                "helper": {".text.helper", ".text.unlikely.helper"}, "init": {".text.init"},
                "read": {".text.read"}}
    runs = [{"init"}, {"_ZN4NodeD1Ev", "read", "helper", "_init"}, {"_ZN4NodeD2Ev", "frame_dummy"}]
    assert script.ordering(runs, sections) == [
        ".text.init", ".text.helper", ".text.read", ".text.unlikely.helper", ".text._ZN4NodeD2Ev", ".text.*"]


def test_every_road_input_is_a_fixture_or_prepared(script):
    # "@name" inputs are written by the preparing run.
    entries = [entry for inputs in script.ROADS.values()
               for entry in (inputs[:1] if isinstance(inputs, tuple) else inputs)]
    missing = [entry for entry in entries if not (entry.startswith("@") or (DATA / entry).exists())]
    assert missing == []
    prepared = [entry for entry in entries if entry.startswith("@") and f'WORK / "{entry[1:]}"' not in script.PREPARE]
    assert prepared == []


def test_committed_order_is_section_names_under_its_header():
    lines = (ROOT / "src" / "py" / "function_order.txt").read_text().splitlines()
    assert lines[0].startswith("# ")
    names = [line for line in lines if not line.startswith("#")]
    assert len(names) > 1 and names[-1] == ".text.*"
    assert all(re.fullmatch(r"\.text\.\S+", name) for name in names)
    assert len(names) == len(set(names))
