"""BatchEdit applied on read as OpenDSS applies it: the rest of the line edits, in order, every object
of the class whose name matches the pattern (a regular expression searched for in the name, letter
case ignored); objects made later are not edited. Generated scripts of loads and lines are compiled
by OpenDSSDirect beside our read and compared element by element."""

import pathlib
import random
import re
import shutil
import threading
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
                                                                          "of 1024 bytes; no object edited"),
    ("BatchEdit Load.((a{99}){99}){99} kw=1", "READ.DSS.VALUE_CLAMPED", "the pattern exceeds the supported maximum "
                                                                         "of 1024 bytes or the size the matcher "
                                                                         "compiles"),
    ("BatchEdit Load.a\\ kw=1", "PARSE.DSS.SOURCE_MALFORMED", "the pattern is not a regular expression (\\ at end "
                                                            "of pattern at offset 2)"),
], ids=["bracket", "star", "long", "counted", "backslash"])
def test_unusable_pattern_is_reported_and_edits_nothing(statement, code, message, tmp_path):
    module = K._parse_memory((HEAD + LOADS + statement + "\n").encode(), "case.dss")
    (finding,) = [d for d in module.diagnostics if "batchedit" in d.message]
    assert finding.code == code and message in finding.message, finding.message
    loads, _ = ours(module)
    assert [loads[name.lower()]["kw"] for name in NAMES] == pytest.approx([10 * (k + 1) for k in range(len(NAMES))])


def loads_kw(module):
    return [sum(load["p_nom"]) / 1000 for load in values.data_of(module)["loads"]]


@pytest.mark.parametrize("names, statement", [
    # The lookahead repro: eight nested lookaheads over one name of 32 characters, which a
    # backtracking search takes billions of steps over.
    (["Load" + "l" * 28], 'BatchEdit "Load..*(?=.*(?=.*(?=.*(?=.*(?=.*(?=.*(?=.*(?=.*x))))))))" kw=5'),
    # Nested repetitions on long names, an exponential search.
    ([f"{'a' * 2_000}{k}" for k in range(40)], "BatchEdit Load.^(a+)+$ kw=2"),
    ([f"{'a' * 30}{k}" for k in range(2_000)], "BatchEdit Load.(a+)+1$ kw=3"),
    # One item scanning a whole long name at each place: a class repetition the matcher makes
    # possessive, and a back reference (quadratic and worse in the name's length, counted by it).
    (["a" * 200_000], "BatchEdit Load.[a-z]+[0-9] kw=5"),
    (["a" * 262_143], 'BatchEdit "Load.(a*)\\1$" kw=5'),
], ids=["lookaheads", "long-names", "many-names", "long-name-class", "long-name-backreference"])
def test_search_past_its_step_ceiling_edits_nothing_in_bounded_time(names, statement):
    script = HEAD + "".join(f"New Load.{name} bus1=s kw=1\n" for name in names) + statement + "\n"
    start = time.process_time()
    module = K._parse_memory(script.encode(), "case.dss")
    assert time.process_time() - start < 1.0
    (refused,) = [d for d in module.diagnostics if "batchedit" in d.message]
    assert refused.code == "READ.DSS.VALUE_CLAMPED"
    assert "would exceed the supported maximum of 1048576 steps" in refused.message
    assert refused.message.endswith("; no object edited")
    assert loads_kw(module) == pytest.approx([1] * len(names))


@pytest.mark.parametrize("pattern", ["^a", "x$", "a{3}", "(?i)A+X"])
def test_a_long_name_the_search_need_not_scan_is_edited(pattern):
    script = HEAD + f"New Load.{'a' * 200_000}x bus1=s kw=1\nBatchEdit Load.{pattern} kw=5\n"
    start = time.process_time()
    module = K._parse_memory(script.encode(), "case.dss")
    assert time.process_time() - start < 1.0
    assert not [d for d in module.diagnostics if "batchedit" in d.message]
    assert loads_kw(module) == pytest.approx([5])


def test_searches_the_matcher_rules_out_cost_nothing():
    # A pattern that needs a letter no name holds is ruled out before any step, however its
    # repetitions nest; the others edit the names they match.
    names = "".join(f"New Load.{'a' * 30}{k} bus1=s kw=1\n" for k in range(2_000))
    script = (HEAD + names + "BatchEdit Load.^(a+)+b$ kw=2\n" * 200 + "BatchEdit Load.a{30}7$ kw=3\n").encode()
    start = time.process_time()
    module = K._parse_memory(script, "case.dss")
    assert time.process_time() - start < 1.0
    assert not [d for d in module.diagnostics if "batchedit" in d.message]
    assert loads_kw(module) == pytest.approx([3 if k == 7 else 1 for k in range(2_000)])


def test_the_script_wide_step_ceiling_refuses_the_statement_that_passes_it():
    # Looking through the script's objects is a step each, and so is each item a search tries: a
    # search that would cross the script's ceiling stops there, and its statement and every one
    # after it edit nothing.
    objects = 20_001
    searched = [f"{'a' * 16}9xy{k}" for k in range(4)]
    names = searched + [f"n{k}" for k in range(objects - 1 - len(searched))]
    script = (HEAD + "".join(f"New Load.{name} bus1=s kw=1\n" for name in names)
              + "BatchEdit Capacitor.x kvar=1\n" * 6_709 + "BatchEdit Load.(a+)+9y kw=2\n" + "BatchEdit Load..* kw=4\n")
    # The search statement's look through the objects still fits; its search does not.
    assert 6_710 * objects < 134_217_728 < 6_711 * objects
    start = time.process_time()
    module = K._parse_memory(script.encode(), "case.dss")
    assert time.process_time() - start < 2.0
    refused = [d.message for d in module.diagnostics if "batchedit" in d.message]
    assert [m.split(": ", 1)[1] for m in refused] == [
        f"batchedit Load.{pattern}: the script's name matching would exceed the supported maximum of 134217728 "
        "steps; no object edited" for pattern in ("(a+)+9y", ".*")]
    assert loads_kw(module) == pytest.approx([1] * len(names))


def test_a_parse_that_holds_a_long_batch_edit_lets_other_threads_run():
    names = "".join(f"New Load.{'a' * 19}{k}0 bus1=s kw=1\n" for k in range(10))
    script = (HEAD + names + "BatchEdit Load.(a+)+1$ kw=2\n" * 20).encode()
    counted = [0]
    running = threading.Event()
    stop = threading.Event()

    def count():
        running.set()
        while not stop.is_set():
            counted[0] += 1

    counter = threading.Thread(target=count)
    counter.start()
    running.wait()
    try:
        before = counted[0]
        start = time.perf_counter()
        module = K._parse_memory(script, "case.dss")
        elapsed = time.perf_counter() - start
        during = counted[0] - before
    finally:
        stop.set()
        counter.join()
    assert len([d for d in module.diagnostics if "batchedit" in d.message]) == 20
    # Held for the whole parse, the lock would let the counter run only at its edges.
    assert elapsed > 0.1 and during > 10_000, (elapsed, during)


# ---- The IEEE 8500-node feeder with 400 BatchEdit lines ----

FEEDER = pathlib.Path(__file__).resolve().parents[1] / "data" / "public" / "opendss" / "ieee8500"

# Runs in a child process: compiles the script of the argument from its folder and prints each
# load's power.
FEEDER_ENGINE = dss_engine.SCRIPT_START + r"""
dss.Text.Command(f"Compile [{path}]")
out = {}
for name in dss.Loads.AllNames():
    dss.Loads.Name(name)
    out[name] = [dss.Loads.kW(), dss.Loads.kvar()]
print(json.dumps(out))
"""


def test_400_plain_batch_edits_on_the_8500_node_feeder_edit_what_the_engine_edits(tmp_path):
    folder = tmp_path / "ieee8500"
    shutil.copytree(FEEDER, folder)
    names = re.findall(r"(?im)^New Load\.(\S+)", (folder / "Loads.dss").read_text())
    rng = random.Random(8500)
    edits = "".join(f"BatchEdit Load.{rng.choice(names)[:6]} kw={k % 9 + 1}.5\n" for k in range(400))
    case = folder / "edited.dss"
    case.write_text("Redirect Master.dss\n" + edits)
    start = time.process_time()
    module = K._parse_path(str(case))
    assert time.process_time() - start < 1.0
    assert not [d.message for d in module.diagnostics if "batchedit" in d.message]
    theirs = dss_engine.run(FEEDER_ENGINE, str(case), timeout=900)
    ours = {load["name"].lower(): load for load in values.data_of(module)["loads"]}
    assert sorted(ours) == sorted(theirs) and len(ours) == 1_177
    edited = 0
    for name, (kw, kvar) in theirs.items():
        assert sum(ours[name]["p_nom"]) / 1000 == pytest.approx(kw, rel=1e-9), name
        assert sum(ours[name]["q_nom"]) / 1000 == pytest.approx(kvar, rel=1e-9, abs=1e-9), name
        edited += (kw * 10) % 10 == 5
    # Most loads are named by some line.
    assert edited > 300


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
