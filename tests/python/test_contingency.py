"""Contingency, subsystem and monitored-element texts: the network methods, the side-file roads and
public cases checked against independent readings of the same data."""

import csv
import gc
import json
import pathlib
import re
import time

import numpy as np
import pytest

import kelvane._kelvane as native

K = native._KelModule
DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "contingency"
TINY = DATA / "tiny.m"


@pytest.fixture
def tiny():
    return K._parse_path(str(TINY)).as_balanced_network()


# --- Method surface ---------------------------------------------------------------------------


def test_docstrings_and_arguments(tiny):
    B = native._BalancedNetwork
    assert B.resolve_contingencies.__doc__.startswith("Read `text` as a PSS/E contingency description file")
    assert B.expand_contingencies.__text_signature__ == "($self, con_text, sub_text)"
    assert B.select_subsystem_buses.__text_signature__ == "($self, sub_text, name)"
    assert tiny.select_subsystem_buses(name="A", sub_text="SUBSYSTEM A BUS 2 END") == [2]
    with pytest.raises(TypeError):
        tiny.resolve_contingencies()
    with pytest.raises(TypeError):
        tiny.expand_contingencies("END")
    with pytest.raises(TypeError):
        tiny.resolve_contingencies(b"END")
    with pytest.raises(TypeError):
        tiny.select_subsystem_buses("SUBSYSTEM A END", 1)


# --- Resolution -------------------------------------------------------------------------------


def test_resolution_report(tiny):
    report = tiny.resolve_contingencies(
        "CONTINGENCY 'ALL'\nOPEN LINE FROM BUS 2 TO BUS 1\nREMOVE MACHINE 2 FROM BUS 2\nDISCONNECT BUS 4\nEND\n"
        "CONTINGENCY NONE\nEND\n"
        "CONTINGENCY MIXED\nREMOVE LOAD FROM BUS 2\nREMOVE SHUNT FROM BUS 1\nSWING IT\nEND\n")
    assert list(report) == ["cases", "resolved", "unresolved", "unrecognized_statements", "case_results",
                            "diagnostics"]
    assert (report["cases"], report["resolved"], report["unresolved"], report["unrecognized_statements"]) == (3, 2, 1, 1)
    first, empty, mixed = report["case_results"]
    assert list(first) == ["name", "resolved", "components", "unresolved"]
    assert first["resolved"] is True and first["unresolved"] == []
    assert [list(c) for c in first["components"]] == [["type", "id", "row", "in_service"]] * 3
    assert [(c["type"], c["row"], c["in_service"]) for c in first["components"]] == [
        ("branch", 0, True), ("generator", 2, True), ("bus", 3, False)]
    assert empty == {"name": "NONE", "resolved": True, "components": [], "unresolved": []}
    assert mixed["resolved"] is False
    assert [c["type"] for c in mixed["components"]] == ["load"]
    assert mixed["unresolved"] == [{"action": "REMOVE SHUNT FROM BUS      1", "reason": "no_such_shunt"},
                                   {"action": "SWING IT", "reason": "unrecognized"}]
    (note,) = report["diagnostics"]
    assert type(note) is native.Diagnostic
    assert note.code == "READ.CON.STATEMENT_UNRECOGNIZED"


def test_resolution_leaves_the_collector_as_it_found_it(tiny):
    text = "CONTINGENCY A\nOPEN LINE FROM BUS 2 TO BUS 1\nEND\nEND\n"
    assert gc.isenabled()
    assert tiny.resolve_contingencies(text)["resolved"] == 1
    assert gc.isenabled()
    gc.disable()
    try:
        assert tiny.resolve_contingencies(text)["resolved"] == 1
        assert not gc.isenabled()
    finally:
        gc.enable()


def test_empty_text_resolves_nothing(tiny):
    report = tiny.resolve_contingencies("")
    assert (report["cases"], report["resolved"], report["unresolved"], report["case_results"]) == (0, 0, 0, [])


# --- Expansion and selection ------------------------------------------------------------------

SUB = "SUBSYSTEM 'A' AREA 1 END\nSUBSYSTEM 'North' AREA 2 END\n"


def test_expansion_of_a_one_branch_area(tiny):
    text, notes = tiny.expand_contingencies("SINGLE BRANCH IN SUBSYSTEM 'A'\n", SUB)
    assert text == "CONTINGENCY 'L_1_2_1'\nOPEN LINE FROM BUS      1 TO BUS      2 CIRCUIT 1\nEND\nEND\n"
    assert notes == []


def test_expansion_notes_in_reader_then_expansion_order(tiny):
    text, notes = tiny.expand_contingencies("DOUBLE BRANCH IN SUBSYSTEM 'A'\nJUNK\nDOUBLE UNIT IN SUBSYSTEM 'A'\n",
                                            SUB + "JUNK\n")
    assert [n.code for n in notes] == ["READ.CON.STATEMENT_UNRECOGNIZED", "READ.SUB.STATEMENT_UNRECOGNIZED",
                                       "BUILD.CON.SPECIFICATION_EMPTY"]
    assert notes[2].message == ("DOUBLE BRANCH: subsystem 'A' holds 1 in service element this specification names, "
                                "and its order needs 2")
    assert "CONTINGENCY 'G_1_1+G_2_1'" in text and "CONTINGENCY 'G_2_1+G_2_2'" in text
    assert text.count("CONTINGENCY") == 3


def test_reader_failures_and_unknown_subsystems(tiny):
    with pytest.raises(native.KelvaneParseError) as caught:
        tiny.select_subsystem_buses("SUBSYSTEM 'A'\nJOIN\n", "A")
    assert str(caught.value) == "psse subsystem read error: line 2: JOIN has no END"
    assert caught.value.code == "PARSE.SOURCE.MALFORMED"
    with pytest.raises(native.KelvaneParseError, match="^psse subsystem read error"):
        tiny.expand_contingencies("END\n", "SUBSYSTEM A\n")
    with pytest.raises(native.KelvaneParseError, match="^psse contingency read error: line 1: CONTINGENCY 'X'"):
        tiny.expand_contingencies("CONTINGENCY X\n", "SUBSYSTEM A\n")
    with pytest.raises(ValueError) as unknown:
        tiny.select_subsystem_buses(SUB, "South")
    assert str(unknown.value) == 'unknown subsystem "South"'
    with pytest.raises(ValueError) as spaced:
        tiny.select_subsystem_buses(SUB, ' So"uth\t')
    assert str(spaced.value) == 'unknown subsystem " So\\"uth\\t"'
    assert tiny.select_subsystem_buses(SUB, "  north ") == [3]
    # A bus selected by two groups is listed once; kinds within one group intersect.
    assert tiny.select_subsystem_buses("SUBSYSTEM X AREA 1\nJOIN BUS 1 END\nEND", "x") == [1, 2, 4]
    assert tiny.select_subsystem_buses("SUBSYSTEM X AREA 1 BUS 1 BUSES 1 2 END", "x") == [1, 2]


# --- Side files -------------------------------------------------------------------------------


@pytest.mark.parametrize("name, token, kind", [
    ("sample.con", "psse-con", "kelvane.ContingencySet"),
    ("sample.sub", "psse-sub", "kelvane.SubsystemSet"),
    ("sample.mon", "psse-mon", "kelvane.MonitoredSet"),
])
def test_side_files_read_and_write_back(name, token, kind):
    path = DATA / name
    by_extension = K._parse_path(str(path))
    assert by_extension._type_name == kind
    assert all(d.severity == "warning" for d in by_extension.diagnostics)
    canonical = by_extension._emit_memory(token)
    assert canonical["fidelity"] == "canonical"
    written = canonical["artifacts"][0]["data"]
    assert written != path.read_bytes()
    # The canonical text reads back into a set that writes the same text again.
    assert K._parse_memory(written, "again" + path.suffix)._emit_memory(token)["artifacts"][0]["data"] == written
    declared = K._parse_path(str(path), token)
    exact = declared._emit_memory(token)
    assert exact["fidelity"] == "exact_same_format"
    assert exact["artifacts"][0]["data"] == path.read_bytes()
    with pytest.raises(native.KelvaneError) as refused:
        declared._emit_memory("matpower")
    assert refused.value.code == "REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE"
    assert str(refused.value).endswith(f"write this file as `{token}`")
    document = json.loads(by_extension._serialize_memory()["artifacts"][0]["data"])
    assert document["value"]["type"] == kind


@pytest.mark.parametrize("name, code, label", [
    ("x.con", "READ.CON.NOT_TEXT", "a PSS/E contingency description file"),
    ("x.sub", "READ.SUB.NOT_TEXT", "a PSS/E subsystem description file"),
    ("x.mon", "READ.MON.NOT_TEXT", "a PSS/E monitored element file"),
])
def test_side_files_must_be_utf8(name, code, label):
    with pytest.raises(native.KelvaneParseError) as caught:
        K._parse_memory(b"END\n\xff", name)
    assert caught.value.code == code
    assert str(caught.value) == (f"{code}: {label} is not valid UTF-8: invalid utf-8 sequence of 1 bytes at line 2 "
                                 "column 1; the file must be UTF-8")


# --- Public cases -----------------------------------------------------------------------------


def _stored_network(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def _raw_sections(text):
    """The data lines of each RAW section, by the section name its opening comment gives."""
    sections = {}
    lines = text.splitlines()
    name = None
    for line in lines[3:]:
        match = re.match(r"\s*0\s*/\s*END OF (.*?) DATA(?:, BEGIN (.*) DATA)?", line)
        if match:
            name = match.group(2)
            continue
        if line.strip() == "Q":
            break
        if name is not None:
            sections.setdefault(name, []).append(line)
    return sections


def _fields(line):
    return next(csv.reader([line], quotechar="'", skipinitialspace=True))


def _raw_identifiers(raw):
    """Machines (bus, id), lines (from, to, ckt) and two-winding transformers (from, to, ckt) in
    file order, read from RAW 35 text."""
    sections = _raw_sections(raw)
    machines = [(int(f[0]), f[1]) for f in map(_fields, sections.get("GENERATOR", []))]
    lines = [(int(f[0]), int(f[1]), f[2]) for f in map(_fields, sections.get("BRANCH", []))]
    transformers = []
    records = sections.get("TRANSFORMER", [])
    at = 0
    while at < len(records):
        f = _fields(records[at])
        three_winding = int(f[2]) != 0
        if not three_winding:
            transformers.append((int(f[0]), int(f[1]), f[3]))
        at += 5 if three_winding else 4
    return machines, lines, transformers


def _quoted(identifier):
    return "'" + identifier + "'"


PUBLIC_CASES = [("psse", "IEEE_14_bus_rev35.raw"), ("psse", "IEEE_24_bus_rev35.raw"), ("psse", "IEEE_30_bus.raw"),
                ("psse", "IEEE_118_bus.raw"), ("psse", "IEEE_14_bus_nodeBreaker_rev35.raw"),
                ("matpower", "pglib_opf_case118_ieee.m"), ("matpower", "pglib_opf_case300_ieee.m")]


@pytest.mark.parametrize("folder, name", PUBLIC_CASES)
def test_identifiers_agree_with_the_raw_export(public_data, folder, name):
    handle = K._parse_path(str(public_data / folder / name))
    network = handle.as_balanced_network()
    stored = _stored_network(handle)
    line_rows = [i for i, b in enumerate(stored["branches"]) if b["tap"] == 0 and b["shift"] == 0]
    transformer_rows = [i for i, b in enumerate(stored["branches"]) if not (b["tap"] == 0 and b["shift"] == 0)]
    raw = handle._emit_memory("psse35")["artifacts"][0]["data"].decode()
    machines, lines, transformers = _raw_identifiers(raw)
    assert len(machines) == len(stored["generators"])
    assert len(lines) == len(line_rows) and len(transformers) == len(transformer_rows)

    # Circuits are unique per unordered bus pair in each section.
    for records in (lines, transformers):
        keys = [(min(f, t), max(f, t), c.strip()) for f, t, c in records]
        assert len(keys) == len(set(keys)), name

    cases, expected = [], []
    for k, (bus, machine) in enumerate(machines):
        cases.append(f"CONTINGENCY 'M{k}'\nREMOVE MACHINE {_quoted(machine)} FROM BUS {bus}\nEND\n")
        expected.append(("generator", k))
    line_keys = {(min(f, t), max(f, t), c.strip()): line_rows[k] for k, (f, t, c) in enumerate(lines)}
    for k, (f, t, c) in enumerate(lines):
        cases.append(f"CONTINGENCY 'L{k}'\nOPEN LINE FROM BUS {f} TO BUS {t} CIRCUIT {_quoted(c)}\nEND\n")
        expected.append(("branch", line_rows[k]))
    for k, (f, t, c) in enumerate(transformers):
        cases.append(f"CONTINGENCY 'T{k}'\nOPEN LINE FROM BUS {f} TO BUS {t} CIRCUIT {_quoted(c)}\nEND\n")
        # OPEN LINE looks among lines first; a transformer is named only where no line shares its key.
        expected.append(("branch", line_keys.get((min(f, t), max(f, t), c.strip()), transformer_rows[k])))

    report = network.resolve_contingencies("".join(cases))
    assert report["unresolved"] == 0, [c for c in report["case_results"] if not c["resolved"]][:3]
    got = [(c["components"][0]["type"], c["components"][0]["row"]) for c in report["case_results"]]
    assert all(len(c["components"]) == 1 for c in report["case_results"])
    assert got == expected


def test_parallel_lines_of_case_118_get_distinct_circuits(public_data):
    handle = K._parse_path(str(public_data / "matpower" / "pglib_opf_case118_ieee.m"))
    _, lines, _ = _raw_identifiers(handle._emit_memory("psse35")["artifacts"][0]["data"].decode())
    pairs = {}
    for f, t, c in lines:
        pairs.setdefault((min(f, t), max(f, t)), []).append(c.strip())
    parallel = {pair: circuits for pair, circuits in pairs.items() if len(circuits) > 1}
    assert parallel, "case 118 has parallel lines"
    for circuits in parallel.values():
        assert sorted(circuits) == [str(n) for n in range(1, len(circuits) + 1)]


def _matpower_matrix(text, name):
    body = re.search(r"mpc\." + name + r"\s*=\s*\[(.*?)\];", text, re.S).group(1)
    rows = []
    for line in body.splitlines():
        line = line.split("%")[0].strip().rstrip(";")
        if line:
            rows.append([float(x) for x in line.replace(",", " ").split()])
    return np.array(rows)


@pytest.fixture
def case300(public_data):
    path = public_data / "matpower" / "pglib_opf_case300_ieee.m"
    text = path.read_text()
    return (K._parse_path(str(path)).as_balanced_network(), _matpower_matrix(text, "bus"),
            _matpower_matrix(text, "branch"), _matpower_matrix(text, "gen"))


def test_selection_matches_an_independent_selection(case300):
    network, bus, _, _ = case300
    numbers, area, base_kv, zone = bus[:, 0].astype(int), bus[:, 6].astype(int), bus[:, 9], bus[:, 10].astype(int)
    for a in sorted(set(area)):
        assert network.select_subsystem_buses(f"SUBSYSTEM S AREA {a} END", "S") == sorted(numbers[area == a])
    for z in sorted(set(zone))[:5]:
        assert network.select_subsystem_buses(f"SUBSYSTEM S ZONE {z} END", "S") == sorted(numbers[zone == z])
    for lo, hi in [(0, 30), (100, 140), (138, 138), (200, 1000)]:
        chosen = numbers[(base_kv >= lo) & (base_kv <= hi)]
        assert network.select_subsystem_buses(f"SUBSYSTEM S KVRANGE {lo} {hi} END", "S") == sorted(chosen)
    # Selectors of two kinds in one group intersect; groups unite.
    both = numbers[(area == 1) & (base_kv >= 100) & (base_kv <= 140)]
    either = numbers[(area == 2) | (zone == 3)]
    assert network.select_subsystem_buses("SUBSYSTEM S AREA 1 KVRANGE 100 140 END", "S") == sorted(both)
    assert network.select_subsystem_buses("SUBSYSTEM S AREA 2\nJOIN ZONE 3 END\nEND", "S") == sorted(set(either))


def test_expansion_counts_match_an_independent_count(case300):
    network, bus, branch, gen = case300
    for a in (1, 2, 3):
        buses = set(bus[bus[:, 6] == a, 0].astype(int))
        in_area = [int(f) in buses and int(t) in buses for f, t in branch[:, :2]]
        n_branches = int(np.sum(np.array(in_area) & (branch[:, 10] > 0)))
        n_units = int(np.sum(np.isin(gen[:, 0].astype(int), list(buses)) & (gen[:, 7] > 0)))
        sub = f"SUBSYSTEM 'AREA' AREA {a} END\n"
        for spec, count in [("SINGLE BRANCH", n_branches), ("SINGLE UNIT", n_units),
                            ("DOUBLE UNIT", n_units * (n_units - 1) // 2)]:
            text, notes = network.expand_contingencies(f"{spec} IN SUBSYSTEM 'AREA'\n", sub)
            assert sum(line.startswith("CONTINGENCY ") for line in text.splitlines()) == count, (a, spec)
            assert notes == [] if count else [n.code for n in notes] == ["BUILD.CON.SPECIFICATION_EMPTY"]


@pytest.fixture
def case10000(public_data):
    return K._parse_path(str(public_data / "matpower" / "pglib_opf_case10000_goc.m")).as_balanced_network()


ALL = "SUBSYSTEM 'ALL' KVRANGE 0 1000000 END\n"


def test_double_branch_over_a_large_case_is_bounded(case10000):
    started = time.perf_counter()
    text, notes = case10000.expand_contingencies("DOUBLE BRANCH IN SUBSYSTEM 'ALL'\n", ALL)
    # About 0.02 s here; the bound leaves room for a loaded machine, while expanding the 87 million
    # cases would take minutes and exhaust memory.
    assert time.perf_counter() - started < 5.0
    assert text == "DOUBLE BRANCH IN SUBSYSTEM 'ALL'\nEND\n"
    (note,) = notes
    assert note.code == "BUILD.CON.SPECIFICATION_TOO_LARGE"
    assert re.fullmatch(r"DOUBLE BRANCH: subsystem 'ALL' holds (\d+) in service elements this specification "
                        r"names; its (\d+) cases would pass the limit of 1048576 generated cases, so it was kept "
                        r"unexpanded", note.message)
    n = int(re.search(r"holds (\d+)", note.message).group(1))
    assert note.message.count(str(n * (n - 1) // 2)) == 1


def test_single_branch_expansion_and_resolution_are_fast(case10000):
    started = time.perf_counter()
    text, notes = case10000.expand_contingencies("SINGLE BRANCH IN SUBSYSTEM 'ALL'\n", ALL)
    expanded = time.perf_counter() - started
    assert notes == []
    started = time.perf_counter()
    report = case10000.resolve_contingencies(text)
    resolved = time.perf_counter() - started
    assert report["cases"] > 10_000 and report["unresolved"] == 0
    assert expanded < 5.0 and resolved < 5.0, (expanded, resolved)
