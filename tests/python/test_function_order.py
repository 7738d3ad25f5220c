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
    costs, _ = script.read_profile(DATA / "function_order" / "read.callgrind", "_kelvane.abi3.so")
    # parse_path: 40 and 2 and 3 of its own, the 900 of the call to read_line being read_line's;
    # read_line: 880 and 20; its cold part 4, the call out of it not counted. The interpreter's and
    # the other library's functions are not the module's.
    assert dict(costs) == {
        "_ZN7kelvane2py10parse_pathEv": 45,
        "_ZN7kelvane4dist9read_lineEv": 900,
        "_ZN7kelvane4dist9read_lineEv.cold": 4,
    }


def test_profile_gives_the_module_functions_in_the_order_a_run_reaches_them(script):
    # parse_path (called from the interpreter) lists its calls of read_c at 0x1030, read_b at 0x1020
    # and finish at 0x1040 (the last two positions relative to the one before): read_b comes first,
    # with helper_d, which read_b's recursive listing calls; then read_c (whose call of helper_d is
    # reached already) and finish. compare is called only through libc's qsort: an entry point of
    # its own, as dealloc is, the costlier (compare) first. The interpreter's, libc's and the other
    # library's functions are not the module's.
    costs, reached = script.read_profile(DATA / "function_order" / "calls.callgrind", "_kelvane.abi3.so")
    assert reached == [
        "_ZN7kelvane2py10parse_pathEv",
        "_ZN7kelvane4dist6read_bEv",
        "_ZN7kelvane4dist8helper_dEv",
        "_ZN7kelvane4dist6read_cEv",
        "_ZN7kelvane4dist6finishEv",
        "_ZN7kelvane4dist7compareEv",
        "_ZN7kelvane2py7deallocEv",
    ]
    # Each function's own instructions, the cost lines after "calls=" being the callees': parse_path
    # 40 and 2; read_b 500 and its recursive listing's 100; compare 35 though only libc calls it.
    assert dict(costs) == {
        "_ZN7kelvane2py10parse_pathEv": 42,
        "_ZN7kelvane4dist6read_bEv": 600,
        "_ZN7kelvane4dist6read_cEv": 200,
        "_ZN7kelvane4dist8helper_dEv": 200,
        "_ZN7kelvane4dist6finishEv": 5,
        "_ZN7kelvane4dist7compareEv": 35,
        "_ZN7kelvane2py7deallocEv": 30,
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


# Small sizes: everything the roads run fits in the rest of the window the import ends in.
COPIES = {section: [48] for section in set(SECTIONS.values()) if section != ".text"}
REST = ["# the rest of the module's code, in the linker's order", ".text.*"]


@pytest.mark.parametrize("runs, expected", [
    # The import first, then the code of the roads, each read's own next to what both run.
    ({"import": (None, {"init": 1}),
      "opendss": ("import", {"init": 1, "shared": 5, "opendss_only": 3}),
      "xiidm": ("import", {"init": 1, "shared": 2, "xiidm_only": 9})},
     ["# the import", ".text.init", "# window 0: opendss, xiidm", ".text.opendss_only", ".text.shared",
      ".text.xiidm_only"]),
    # A function without a section of its own in our objects (a stub, the linker's own code, a plain
    # .text) is left out; two symbols of one section give it once; a cold part has its own section,
    # after the hot ones of its window.
    ({"import": (None, {"init": 1}),
      "xiidm": ("import", {"shared": 1, "shared_alias": 1, "xiidm_only": 1, "xiidm_cold": 1,
                           "in_plain_text": 1, "_init": 1})},
     ["# the import", ".text.init", "# window 0: xiidm", ".text.shared", ".text.xiidm_only",
      ".text.unlikely.xiidm_only"]),
    # Cold code follows the hot code of its window, whichever roads run it: the cold parts and the
    # functions marked cold, each once; the import's cold code stays with the import.
    ({"import": (None, {"init": 1, "init_cold": 1}),
      "opendss": ("import", {"init": 1, "opendss_only": 1, "opendss_cold": 1, "new_finding": 1}),
      "xiidm": ("import", {"xiidm_cold": 1, "new_finding": 1})},
     ["# the import", ".text.init", ".text.unlikely.init", "# window 0: opendss, xiidm", ".text.opendss_only",
      ".text.unlikely.opendss_only", ".text.unlikely.new_finding", ".text.unlikely.xiidm_only"]),
    # One section named by functions of two roads (same-named local functions of two objects, say)
    # is listed once, as run by both.
    ({"import": (None, {"init": 1}),
      "opendss": ("import", {"shared_alias": 1}),
      "xiidm": ("import", {"shared": 1})},
     ["# the import", ".text.init", "# window 0: opendss, xiidm", ".text.shared"]),
    # A write of a read: the small code of all three lies in the import's window.
    ({"import": (None, {"init": 1}),
      "xiidm": ("import", {"init": 1, "xiidm_only": 1, "two_roads": 1}),
      "opendss": ("import", {"init": 1, "two_roads": 1, "opendss_only": 1}),
      "write_xiidm": ("xiidm", {"init": 1, "xiidm_only": 1, "two_roads": 1, "emit_xiidm": 1})},
     ["# the import", ".text.init", "# window 0: xiidm, opendss, write_xiidm", ".text.opendss_only",
      ".text.two_roads", ".text.xiidm_only", ".text.emit_xiidm"]),
])
def test_ordering_places_the_import_then_the_roads_code_in_its_window(script, runs, expected):
    lines, beyond = script.ordering(runs, SECTIONS, {}, COPIES, 0x1000)
    assert lines == expected + REST
    # All of it lies in the window the import has touched already: no road touches one more.
    assert beyond == {name: 0 for name in runs if name != "import"}


@pytest.mark.parametrize("reached, expected", [
    # Within a window the hot code of the most weighed road (OpenDSS) comes first, in the order it
    # reaches it, what it shares with XIIDM included; then XIIDM's own; the cold code after, the
    # same way.
    ({"opendss": ["two_roads", "shared", "opendss_cold", "opendss_only"], "xiidm": ["xiidm_only", "shared"]},
     [".text.two_roads", ".text.shared", ".text.opendss_only", ".text.xiidm_only", ".text.unlikely.opendss_only",
      ".text.unlikely.xiidm_only"]),
    # A function a road's profile does not list (an alias of a listed one's section is listed, by its
    # section) follows what it lists; a road without a call order keeps its code's own order.
    ({"opendss": ["opendss_only", "shared_alias"]},
     [".text.opendss_only", ".text.shared", ".text.two_roads", ".text.xiidm_only", ".text.unlikely.opendss_only",
      ".text.unlikely.xiidm_only"]),
])
def test_ordering_lays_a_window_out_in_the_order_its_first_road_reaches_it(script, reached, expected):
    runs = {"import": (None, {"init": 1}),
            "opendss": ("import", {"init": 1, "opendss_only": 1, "shared": 1, "two_roads": 1, "opendss_cold": 1}),
            "xiidm": ("import", {"init": 1, "shared": 1, "xiidm_only": 1, "xiidm_cold": 1})}
    lines, beyond = script.ordering(runs, SECTIONS, {}, COPIES, 0x1000, reached)
    assert lines == ["# the import", ".text.init", "# window 0: opendss, xiidm"] + expected + REST
    assert beyond == {"opendss": 0, "xiidm": 0}


def test_ordering_leaves_out_of_a_write_the_code_its_read_ran_already(script):
    # A write's own functions are those its read did not run already. Its read's own code and the
    # write's own code (60 KB each) each take a window past the import's; functions no road runs
    # fill up to their edges.
    kb = 1024
    copies = {section: [48] for section in set(SECTIONS.values()) if section != ".text"}
    copies[".text.xiidm_only"] = [60 * kb]
    copies[".text.emit_xiidm"] = [60 * kb]
    for number in range(200):
        copies[f".text.idle{number}"] = [16 * (1 + number % 64)]
    runs = {"import": (None, {"init": 1}),
            "xiidm": ("import", {"init": 1, "xiidm_only": 1, "two_roads": 1}),
            "opendss": ("import", {"init": 1, "two_roads": 1, "opendss_only": 1}),
            "write_xiidm": ("xiidm", {"init": 1, "xiidm_only": 1, "two_roads": 1, "emit_xiidm": 1})}
    lines, beyond = script.ordering(runs, SECTIONS, {}, copies, 0x1000)

    assert [line for line in lines if not line.startswith(".text.idle")] == [
        "# the import", ".text.init", "# window 0: xiidm, opendss", ".text.opendss_only", ".text.two_roads",
        "# functions no road runs, up to the start of window 1", "# window 1: xiidm", ".text.xiidm_only",
        "# functions no road runs, up to the start of window 2", "# window 2: write_xiidm", ".text.emit_xiidm",
    ] + REST
    # The write touches one window its read has not: the one of its own code, not its read's.
    assert beyond == {"xiidm": 1, "opendss": 0, "write_xiidm": 1}


def test_ordering_gathers_each_road_in_windows_kept_off_their_edges(script):
    # Functions of 20 KB: three fit in a window. OpenDSS runs ten of its own and five small ones
    # it shares with CGMES, CGMES eight of its own; 200 functions no road runs fill the edges.
    kb = 1024
    sections = {"init": ".text.init"}
    copies = {".text.init": [kb]}
    runs = {"import": (None, {"init": 1}), "opendss": ("import", {"init": 1}), "cgmes": ("import", {"init": 1})}
    for number in range(10):
        sections[f"dss{number}"] = f".text.dss{number}"
        copies[f".text.dss{number}"] = [20 * kb]
        runs["opendss"][1][f"dss{number}"] = 1
    for number in range(5):
        sections[f"both{number}"] = f".text.both{number}"
        copies[f".text.both{number}"] = [2 * kb]
        runs["opendss"][1][f"both{number}"] = 1
        runs["cgmes"][1][f"both{number}"] = 1
    for number in range(8):
        sections[f"cim{number}"] = f".text.cim{number}"
        copies[f".text.cim{number}"] = [20 * kb]
        runs["cgmes"][1][f"cim{number}"] = 1
    for number in range(200):
        copies[f".text.idle{number}"] = [16 * (1 + number % 64)]
    start = 0x2000
    lines, beyond = script.ordering(runs, sections, {}, copies, start)

    names = [line for line in lines if not line.startswith("#")]
    assert names[-1] == ".text.*" and len(names) == len(set(names))
    ran = {section: {road for road, (_, costs) in runs.items() if road != "import" and
                     any(sections[function] == section for function in costs)}
           for section in copies if not section.startswith(".text.idle") and section != ".text.init"}
    assert set(ran) <= set(names)
    # Every size is a multiple of 16, so each section starts where the one before it ends.
    position = start
    windows = {"opendss": set(), "cgmes": set()}
    window = 64 * kb
    for name in names[:-1]:
        end = position + sum(copies[name])
        if name in ran:
            first, last = position // window, (end - 1) // window
            assert first == last, f"{name} straddles the edge of a window"
            if first:
                # Off the edges of its window by the margin, as any road code after the import's.
                assert position % window >= script.MARGIN and window - end % window >= script.MARGIN
                for road in ran[name]:
                    windows[road].add(first)
        position = end
    assert beyond == {road: len(found) for road, found in windows.items()}
    # The import ends in window 0, whose rest (45 KB once what both run is there) takes at most two
    # of the large functions; the eight or more left of each road take three windows, the least
    # they fit in.
    assert beyond == {"opendss": 3, "cgmes": 3}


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
