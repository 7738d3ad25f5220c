"""BatchEdit applied on read as OpenDSS applies it: the rest of the line edits, in order, every object
of the class whose name matches the pattern (a regular expression searched for in the name, letter
case ignored); objects made later are not edited. Generated scripts of loads and lines are compiled
by OpenDSSDirect beside our read and compared element by element."""

import random
import time

import pytest

import kelvane._kelvane as native

import dss_engine
import test_dss_values as values
from test_dss_write import write

K = native._KelModule

# Runs in a child process (the engine can fault): runs a script line by line, noting the lines the
# engine refuses, and prints each load's and line's state and values.
ENGINE = r"""
import json, sys
import opendssdirect as dss
refused = []
for line in open(sys.argv[1]).read().splitlines():
    try:
        dss.Text.Command(line)
    except Exception as failure:
        refused.append(line)
out = {"refused": refused, "loads": {}, "lines": {}}
for name in dss.Circuit.AllElementNames():
    kind, short = name.split(".", 1)
    kind = kind.lower()
    if kind not in ("load", "line"):
        continue
    dss.Circuit.SetActiveElement(name)
    entry = {"enabled": dss.CktElement.Enabled()}
    if kind == "load":
        dss.Loads.Name(short)
        entry.update(kw=dss.Loads.kW(), kvar=dss.Loads.kvar())
        out["loads"][short.lower()] = entry
    else:
        dss.Lines.Name(short)
        entry.update(length=dss.Lines.Length(), r1=dss.Lines.R1())
        out["lines"][short.lower()] = entry
print(json.dumps(out))
"""


def engine(path):
    return dss_engine.run(ENGINE, str(path), timeout=300)


def ours(module):
    """Our loads and lines by folded name: in service with their values, or kept untyped (out of
    service) with none."""
    data = values.data_of(module)
    loads = {load["name"].lower(): {"enabled": True, "kw": sum(load["p_nom"]) / 1000,
                                     "kvar": sum(load["q_nom"]) / 1000} for load in data["loads"]}
    lines = {line["name"].lower(): {"enabled": True, "length": line["length"]} for line in data["lines"]}
    for kept in data["untyped"]:
        table = {"load": loads, "line": lines}.get(kept["class"].lower())
        if table is not None:
            table[kept["name"].lower()] = {"enabled": False}
    return loads, lines


def faults_of(script, tmp_path):
    path = tmp_path / "case.dss"
    path.write_text(script)
    theirs = engine(path)
    module = K._parse_path(str(path))
    loads, lines = ours(module)
    faults = []
    if sorted(loads) != sorted(theirs["loads"]) or sorted(lines) != sorted(theirs["lines"]):
        return module, theirs, [f"elements {sorted(loads)} {sorted(lines)}"]
    for name, entry in theirs["loads"].items():
        mine = loads[name]
        if mine["enabled"] != entry["enabled"]:
            faults.append(f"load {name} enabled {mine['enabled']}")
        elif entry["enabled"] and not (mine["kw"] == pytest.approx(entry["kw"], rel=1e-9)
                                       and mine["kvar"] == pytest.approx(entry["kvar"], rel=1e-9, abs=1e-9)):
            faults.append(f"load {name} kw/kvar {mine['kw']} {mine['kvar']} against {entry['kw']} {entry['kvar']}")
    for name, entry in theirs["lines"].items():
        mine = lines[name]
        if mine["enabled"] != entry["enabled"]:
            faults.append(f"line {name} enabled {mine['enabled']}")
        # Lines without units: our length is the written one.
        elif entry["enabled"] and mine["length"] != pytest.approx(entry["length"], rel=1e-12):
            faults.append(f"line {name} length {mine['length']} against {entry['length']}")
    return module, theirs, faults


HEAD = "Clear\nNew Circuit.c basekv=12.47 bus1=s\n"
NAMES = ["a", "ab", "Ba", "L1", "l12", "x.y", "Load_7", "q"]
LOADS = "".join(f"New Load.{name} bus1=s kv=12.47 kw={10 * (k + 1)} kvar={k + 1}\n" for k, name in enumerate(NAMES))
PATTERNS = [".*", "a", "^a$", "A", "^A", "a$", "l1", "^l1$", "b|x", r"l\d+", "x.y", r"x\.y", "a*", "^(a|ab)$",
            r"\w+", "^.$", "[lq]", "load_", "_7$", "zz"]


@pytest.mark.parametrize("pattern", PATTERNS)
def test_pattern_edits_the_loads_the_engine_edits(pattern, tmp_path):
    script = HEAD + LOADS + f"BatchEdit Load.{pattern} kw=500 kvar=50\n"
    module, theirs, faults = faults_of(script, tmp_path)
    assert not faults, faults
    assert not theirs["refused"]
    # The command is carried out, not kept beside the network for the writer to report.
    assert "batchedit" not in [command for command, _ in values.data_of(module)["commands"]]


def test_batch_edit_takes_effect_where_it_stands(tmp_path):
    script = HEAD + LOADS + ("BatchEdit Load..* enabled=no kw=99\nNew Load.later bus1=s kv=12.47 kw=7\n"
                             "Edit Load.q enabled=yes\nkw=55\nbatchedit load.^l enabled=yes kvar=4\n")
    module, theirs, faults = faults_of(script, tmp_path)
    assert not faults, faults
    assert theirs["loads"]["later"]["kw"] == 7 and theirs["loads"]["q"]["kw"] == 55


@pytest.mark.parametrize("statement, code, message", [
    ("BatchEdit Load.[ kw=1", "PARSE.DSS.SOURCE_MALFORMED", "case.dss:11: batchedit Load.[: the pattern is not a "
                                                            "regular expression ("),
    ("BatchEdit Load.* kw=1", "PARSE.DSS.SOURCE_MALFORMED", "case.dss:11: batchedit Load.*: the pattern is not a "
                                                            "regular expression ("),
    ("BatchEdit Load." + "a" * 1025 + " kw=1", "READ.DSS.VALUE_CLAMPED", "the pattern exceeds the supported maximum "
                                                                          "of 1024 bytes and 4096 states"),
    ("BatchEdit Load.((a{99}){99}){99} kw=1", "READ.DSS.VALUE_CLAMPED", "the pattern exceeds the supported maximum "
                                                                         "of 1024 bytes and 4096 states"),
], ids=["bracket", "star", "long", "counted"])
def test_unusable_pattern_is_reported_and_edits_nothing(statement, code, message, tmp_path):
    module = K._parse_memory((HEAD + LOADS + statement + "\n").encode(), "case.dss")
    (finding,) = [d for d in module.diagnostics if "batchedit" in d.message]
    assert finding.code == code and message in finding.message, finding.message
    loads, _ = ours(module)
    assert [loads[name.lower()]["kw"] for name in NAMES] == pytest.approx([10 * (k + 1) for k in range(len(NAMES))])


def test_catastrophic_pattern_costs_what_its_work_ceiling_allows():
    # Nested repetitions that a backtracking search takes exponential time over, on long names: the
    # search is polynomial, and the work ceiling refuses what would pass it.
    long_names = "".join(f"New Load.{'a' * 2_000}{k} bus1=s kw=1\n" for k in range(40))
    script = HEAD + long_names + "BatchEdit Load.^(a+)+b$ kw=2\n" * 3
    module = K._parse_memory(script.encode(), "case.dss")
    refused = [d.message for d in module.diagnostics if "name matching" in d.message]
    assert refused and all("supported maximum of 134217728 steps; no object edited" in m for m in refused), refused
    assert all(sum(load["p_nom"]) == pytest.approx(1000) for load in values.data_of(module)["loads"])


def test_nested_repetition_is_searched_in_polynomial_time():
    # Below the ceiling, a pattern a backtracking search would take 2^30 steps over each name on.
    names = "".join(f"New Load.{'a' * 30}{k} bus1=s kw=1\n" for k in range(2_000))
    script = (HEAD + names + "BatchEdit Load.^(a+)+b$ kw=2\nBatchEdit Load.(a+)+1$ kw=3\n").encode()
    start = time.process_time()
    module = K._parse_memory(script, "case.dss")
    assert time.process_time() - start < 5.0
    kw = [sum(load["p_nom"]) / 1000 for load in values.data_of(module)["loads"]]
    assert kw == pytest.approx([3 if k == 1 else 1 for k in range(2_000)])


def test_canonical_write_has_no_batch_edit_to_report(tmp_path):
    module = K._parse_memory((HEAD + LOADS + "BatchEdit Load..* kw=3\n").encode(), "case.dss")
    canonical = K._deserialize_memory(module._serialize_memory()["artifacts"][0]["data"])
    _, report = write(canonical, tmp_path / "written")
    assert not [d for d in report["diagnostics"] if "batchedit" in d["message"].lower()], report["diagnostics"]


# ---- A generated comparison: BatchEdits on loads and lines among other statements ----

LINE_PATTERNS = [".*", "^ln", "feeder", r"\d$", "[a.]", "f.*1", "^F"]


def generated_script(seed):
    rng = random.Random(seed)
    rows = ["Clear", "New Circuit.c basekv=12.47 bus1=s"]
    loads = rng.sample(NAMES, rng.randint(4, len(NAMES)))
    lines = [f"{rng.choice(['ln', 'Ln', 'feeder', 'F'])}{k}{rng.choice(['', 'a', '.b'])}" for k in range(5)]
    made_loads, made_lines = [], []

    def make_some():
        for name in loads[len(made_loads):len(made_loads) + rng.randint(1, 3)]:
            rows.append(f"New Load.{name} bus1=s kv=12.47 kw={rng.randint(10, 90)} kvar={rng.randint(1, 9)}")
            made_loads.append(name)
        for name in lines[len(made_lines):len(made_lines) + rng.randint(1, 2)]:
            rows.append(f"New Line.{name} bus1=s bus2=n{len(made_lines)} r1=0.1 x1=0.3 length={rng.randint(1, 9)}")
            made_lines.append(name)

    for _ in range(rng.randint(2, 5)):
        make_some()
        if rng.random() < 0.5:
            edits = rng.sample(["kw=123", "kvar=12", "enabled=no", "enabled=yes", "kw=7 kvar=2", "pf=0.9"],
                               rng.randint(1, 2))
            rows.append(f"{rng.choice(['BatchEdit', 'batchedit', 'Batch'])} Load.{rng.choice(PATTERNS)} "
                        + " ".join(edits))
        else:
            edits = rng.sample(["length=4", "enabled=no", "enabled=yes", "length=0.5"], rng.randint(1, 2))
            rows.append(f"BatchEdit Line.{rng.choice(LINE_PATTERNS)} " + " ".join(edits))
        if made_loads and rng.random() < 0.3:
            rows.append(f"Edit Load.{rng.choice(made_loads)} kw=44")
    make_some()
    return "\n".join(rows) + "\n"


GENERATED = 40


def test_generated_batch_edits_agree_with_the_engine(tmp_path):
    failed = {}
    for seed in range(GENERATED):
        folder = tmp_path / str(seed)
        folder.mkdir()
        _, theirs, faults = faults_of(generated_script(seed), folder)
        if faults or theirs["refused"]:
            failed[seed] = faults + theirs["refused"]
    assert not failed, f"{GENERATED - len(failed)} of {GENERATED} scripts agree; {failed}"
