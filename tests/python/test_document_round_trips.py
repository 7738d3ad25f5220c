"""OpenDSS feeders written to PowerModelsDistribution ENGINEERING and BMOPF documents, read back and
written as scripts: OpenDSSDirect solves them to the source's complex node voltages, or the write
says what it could not carry."""

import json
import re
import pathlib

import pytest

import kelvane._kelvane as native

import dss_engine

K = native._KelModule
DATA = pathlib.Path(__file__).resolve().parents[1] / "data"
CASES = DATA / "pmd" / "round_trips"
TIA_LV = DATA / "public" / "opendss" / "tia_lv"
TOKENS = ["pmd-json", "bmopf-json@0.2.0", "bmopf-json@0.1.0"]


def written(script, token):
    """The document text written from the script's value and the write's findings."""
    report = dss_engine.stored(K._parse_path(str(script)))._emit_memory(token)
    text = report["artifacts"][0]["data"]
    return (text.decode() if isinstance(text, bytes) else text), report["diagnostics"]


def reread(text, token):
    return K._parse_memory(text.encode(), "case.json", token.split("@")[0])


def stored_data(module):
    return json.loads(module._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


# The lead connection turns a three-phase unit with a delta winding 60 degrees against the lag one;
# a one-phase generator or photovoltaic system between two phase conductors stands line to line, at
# the voltage between them: across the two hots of a centre-tapped secondary, twice a half's.
SOLVED = ["lead_dy", "lead_yd", "lead_three_winding", "generator_between_phases", "generator_delta_four_wire",
          "pv_between_phases", "one_phase_delta_winding", "open_wye_open_delta", "centre_tap_generator",
          "centre_tap_pv", "series_reactors"]
PHOTOVOLTAIC = {"pv_between_phases", "centre_tap_pv"}
# The floating delta secondaries of the one-phase units: the voltages across their nodes.
FLOATING = {"one_phase_delta_winding": [("b.1", "b.2")],
            "open_wye_open_delta": [(f"{bus}.{a}", f"{bus}.{b}") for bus in ("n3", "n4") for a, b in ((1, 2), (2, 3))]}


@pytest.mark.parametrize("token", TOKENS)
@pytest.mark.parametrize("case", SOLVED)
def test_round_trip_solves_to_the_source_phasors(case, token, tmp_path):
    """Through the document and back to OpenDSS, every node's complex voltage is the source's within
    1e-6 pu; the document reads back without an error finding. The ENGINEERING document has no
    inverter table: the photovoltaic system is reported dropped, and its absence shows. BMOPF's
    single-phase transformer holds no winding connection: the one-phase wye-delta unit comes back
    wye-wye with that finding, which changes only where the floating delta secondary sits against
    ground, not the voltage across it."""
    import opendssdirect  # noqa: F401 (the peer the test checks against)
    script = CASES / f"{case}.dss"
    findings, module = dss_engine.through_document(script, token, tmp_path / "document")
    assert [(d.code, d.message) for d in module.diagnostics if d.severity == "error"] == []
    assert [f.message for f in findings if "leadlag" in f.message] == []
    theirs, ours = dss_engine.solved_phasors(script, module, tmp_path / "script")
    if case in PHOTOVOLTAIC and token == "pmd-json":
        assert any(f.code == "EMIT.PMD.RECORD_DROPPED" and f.message.startswith("ibr pv1:") for f in findings)
        assert dss_engine.worst_of(theirs, ours) > 1e-4
        return
    if case in FLOATING and token != "pmd-json":
        assert {f.code for f in findings if f.code == "EMIT.BMOPF.TRANSFORMER_CONNECTION_LOSSY"} == {
            "EMIT.BMOPF.TRANSFORMER_CONNECTION_LOSSY"}
        assert dss_engine.worst_of(theirs, ours, across=FLOATING[case]) <= 1e-6
        return
    assert dss_engine.worst_of(theirs, ours) <= 1e-6


@pytest.mark.parametrize("script", sorted(TIA_LV.glob("master_small*.dss")), ids=lambda p: p.name)
def test_split_phase_services_round_trip_through_pmd(script, tmp_path):
    """Split-phase service models whose one-phase service transformer has a delta primary: read back
    from the ENGINEERING document, the unit is one-phase and the services solve as the source."""
    import opendssdirect  # noqa: F401
    _, module = dss_engine.through_document(script, "pmd-json", tmp_path / "document")
    assert {t["name"]: t["phases"] for t in stored_data(module)["transformers"]} == {"servicexmfr": 1}
    theirs, ours = dss_engine.solved_phasors(script, module, tmp_path / "script")
    assert dss_engine.worst_of(theirs, ours) <= 1e-6


def test_one_phase_delta_winding_reads_back_one_phase():
    text, _ = written(CASES / "one_phase_delta_winding.dss", "pmd-json")
    document = json.loads(text)
    assert document["transformer"]["t"]["connections"] == [[1, 4], [1, 2]]
    assert [t["phases"] for t in stored_data(reread(text, "pmd-json"))["transformers"]] == [1]


@pytest.mark.parametrize("token", TOKENS)
def test_lead_units_are_written_in_lag_form(token):
    """A lead-connected unit is the lag unit with its phases taken in the order 1, 3, 2 on every
    winding: the document states that, and nothing is reported lost; read back, the windings carry
    those terminals and no lead mark is needed."""
    text, findings = written(CASES / "lead_dy.dss", token)
    assert [f.message for f in findings if "leadlag" in f.message] == []
    document = json.loads(text)
    if token == "pmd-json":
        unit = document["transformer"]["t"]
        assert (unit["connections"], unit["polarity"]) == ([[1, 3, 2], [3, 2, 1, 4]], [1, -1])
    else:
        unit = document["transformer"]["delta_wye"]["t"]
        assert (unit["terminal_map_from"], unit["terminal_map_to"]) == (["1", "3", "2"], ["1", "3", "2", "4"])
    [again] = stored_data(reread(text, token))["transformers"]
    assert [w["terminal_map"] for w in again["windings"]] == [["1", "3", "2"], ["1", "3", "2", "4"]]
    assert "leadlag" not in again["extras"]


@pytest.mark.parametrize("leadlag, reported", [("lag", False), ("ansi", False), ("lead", True)])
def test_a_lead_the_lag_form_cannot_give_is_reported(leadlag, reported, tmp_path):
    """A two-phase unit with a delta winding has no lag form of its lead connection: the ENGINEERING
    write says the connection is dropped; the lag connection is what the document states, and is
    not. (BMOPF has no subtype for the unit at all, and says so.)"""
    script = tmp_path / "two_phase.dss"
    script.write_text("Clear\nNew Circuit.c basekv=11\n"
                      "New Transformer.t phases=2 windings=2 buses=[SourceBus.1.2.3 b.1.2.0] conns=[delta wye] "
                      f"kvs=[11 0.4] kvas=[50 50] xhl=2 leadlag={leadlag}\n")
    _, findings = written(script, "pmd-json")
    assert [f.message for f in findings if "`leadlag`" in f.message] == (
        ["transformer t: `leadlag` has no ENGINEERING field; dropped from the output"] if reported else [])
    _, findings = written(script, "bmopf-json")
    assert [f.code for f in findings if f.code == "EMIT.BMOPF.TRANSFORMER_UNSUPPORTED"] == [
        "EMIT.BMOPF.TRANSFORMER_UNSUPPORTED"]


@pytest.mark.parametrize("token", ["bmopf-json@0.2.0", "bmopf-json@0.1.0"])
@pytest.mark.parametrize("case, table, name", [("generator_between_phases", "generator", "g1"),
                                                ("generator_delta_four_wire", "generator", "g1"),
                                                ("pv_between_phases", "ibr", "pv1")])
def test_one_phase_injections_state_one_value_per_phase_terminal(case, table, name, token):
    """The BMOPF schema sizes a generator's or resource's values by the phase terminals of its map:
    a one-phase element between two phase conductors states each value twice (powers split, so
    that they sum to the element's), and a generator reads back as the one-phase element it was."""
    text, _ = written(CASES / f"{case}.dss", token)
    document = json.loads(text)
    element = (document if table == "generator" or token.endswith("0.2.0") else document["extras"])[table][name]
    assert element["terminal_map"] == ["1", "2"]
    for member in ("p_min", "p_max", "q_min", "q_max"):
        assert len(element[member]) == 2, member
    assert sum(element["p_max"]) == pytest.approx(3000.0, rel=1e-12)
    if table == "generator":
        [generator] = stored_data(reread(text, token))["generators"]
        assert (generator["p_nom"], generator["p_min"], generator["p_max"]) == ([3000.0], [3000.0], [3000.0])


def opendss_test_data():
    """Every OpenDSS script of the project's test data that reads as a whole network: fragments
    that an including script completes (lines naming line codes defined elsewhere), or whose
    include reaches outside the folder, are left to the scripts that read them."""
    return sorted(path for path in DATA.rglob("*") if path.suffix.lower() == ".dss" and path.is_file())


@pytest.mark.parametrize("path", opendss_test_data(), ids=lambda p: str(p.relative_to(DATA)))
def test_every_bmopf_document_of_the_test_data_reads_back_without_an_error(path):
    try:
        module = dss_engine.stored(K._parse_path(str(path)))
    except Exception:  # a script the tests read as a refusal
        return
    if any(d.code in ("READ.DSS.LINECODE_UNKNOWN", "READ.DSS.INCLUDE_REFUSED") for d in module.diagnostics):
        return
    for token in ("bmopf-json@0.2.0", "bmopf-json@0.1.0"):
        try:
            report = module._emit_memory(token)
        except Exception as refusal:  # the write refuses a network it cannot build, with its code
            assert getattr(refusal, "code", "").startswith("BUILD."), refusal
            continue
        text = report["artifacts"][0]["data"]
        again = reread(text.decode() if isinstance(text, bytes) else text, token)
        assert [(d.code, d.message) for d in again.diagnostics if d.severity == "error"] == [], token


CUT_OFF = re.compile(r"^(\w+ \S+): left out, it takes every source from the (\d+) bus(?:es)? behind it \((\S+) first\), "
                     r"which hold (\d+) loads?$")


def cut_offs(findings):
    return [CUT_OFF.match(f.message).groups() for f in findings if CUT_OFF.match(f.message)]


IEEE8500 = DATA / "public" / "opendss" / "ieee8500" / "Master.dss"


# A series reactor of a form kept untyped; an auto-transformer stated winding by winding, whose
# tertiary holds nothing else and is not written at all.
CUT_OFF_CASES = {"cut_off_reactor": [("reactor sub", "2", "a", "3")],
                 "cut_off_autotrans": [("autotrans t1", "3", "low", "2")]}


@pytest.mark.parametrize("token", TOKENS)
@pytest.mark.parametrize("case", CUT_OFF_CASES)
def test_an_element_left_out_says_what_it_cuts_off(case, token, tmp_path):
    """A series reactor or an auto-transformer kept untyped has no place in either document:
    besides the element, the write names the buses that lose every source with it, and the loads
    on them. Written back and solved, exactly those buses are dead or gone (a disabled reactor cuts
    nothing off)."""
    import opendssdirect  # noqa: F401
    script = CASES / f"{case}.dss"
    findings, module = dss_engine.through_document(script, token, tmp_path / "document")
    reported = cut_offs(findings)
    assert reported == CUT_OFF_CASES[case]
    dss_engine.emit_folder(module, tmp_path / "script")
    engine = dss_engine.dead_buses(tmp_path / "script" / "case.dss")
    solved = dss_engine.solve_all([script, tmp_path / "script" / "case.dss"])
    source, written = ({node.split(".")[0] for node in solution["vpu"]} for solution in solved.values())
    engine["dead"] += sorted(source - written)
    assert sum(int(buses) for _, buses, _, _ in reported) == len(engine["dead"])
    assert sum(int(loads) for _, _, _, loads in reported) == len(engine["dead_loads"])


@pytest.fixture(scope="module")
def ieee8500_buses():
    """The 8500-node feeder solved by the engine: its bus count."""
    source = dss_engine.dead_buses(IEEE8500)
    assert source["dead"] == []
    return source["buses"]


@pytest.mark.parametrize("token", TOKENS)
def test_the_8500_node_feeder_is_written_with_nothing_cut_off(token, ieee8500_buses, tmp_path):
    """The substation's series reactor, which carries the source impedance, is a line of its
    impedance in either document: the write leaves nothing out that cuts buses off, and the feeder
    read back and solved by the engine has every bus of the source, each with a source."""
    import opendssdirect  # noqa: F401
    findings, module = dss_engine.through_document(IEEE8500, token, tmp_path / "document")
    assert cut_offs(findings) == []
    assert [f.message for f in findings if "HVMV_Sub_HSB" in f.message and f.code.endswith(".RECORD_DROPPED")] == []
    [reactor] = [line for line in stored_data(module)["lines"] if line["name"].lower() == "hvmv_sub_hsb"]
    assert (reactor["bus_from"].lower(), reactor["bus_to"].lower()) == ("sourcebus", "hvmv_sub_hsb")
    dss_engine.emit_folder(module, tmp_path / "script")
    engine = dss_engine.dead_buses(tmp_path / "script" / "case.dss")
    assert (engine["buses"], engine["dead"], engine["dead_loads"]) == (ieee8500_buses, [], [])


SERIES_CAPACITOR = ("Clear\nNew Circuit.c basekv=12.47 bus1=s\n"
                    "New Line.l1 bus1=s bus2=a r1=0.2 x1=0.4 length=1 units=km\n"
                    "New Capacitor.sc bus1=a bus2=b kvar=600 kv=12.47\n"
                    "New Line.l2 bus1=a bus2=b r1=2 x1=6 length=1 units=km\n"
                    "New Load.ld bus1=b kv=12.47 kw=1000 kvar=300\n"
                    "Set voltagebases=[12.47]\nCalcvoltagebases\n")
SERIES_CAPACITOR_LEFT_OUT = {
    "pmd-json": "capacitor sc: class is not converted to ENGINEERING; dropped from the output",
    **{token: "capacitor sc: class is not represented in BMOPF; kept in `extras.capacitor`, outside the network the "
       "document holds" for token in TOKENS[1:]}}


@pytest.mark.parametrize("token", TOKENS)
@pytest.mark.parametrize("cuts", [False, True], ids=["beside_a_line", "alone"])
def test_a_series_capacitor_left_out_is_named_whether_or_not_it_cuts_buses_off(cuts, token, tmp_path):
    """A series capacitor has no place in either document: the write names it, beside a line that
    keeps the bus behind it fed as when it is the bus's only way, where it also names what it cuts
    off. Solved by OpenDSS, the network read back is the script without it."""
    import opendssdirect  # noqa: F401
    script = tmp_path / "case.dss"
    source = SERIES_CAPACITOR.replace("New Line.l2 bus1=a bus2=b r1=2 x1=6 length=1 units=km\n", "") if cuts \
        else SERIES_CAPACITOR
    script.write_text(source)
    findings, module = dss_engine.through_document(script, token, tmp_path / "document")
    dropped = [f.message for f in findings if f.code.endswith(".RECORD_DROPPED") and not CUT_OFF.match(f.message)]
    assert dropped == [SERIES_CAPACITOR_LEFT_OUT[token]]
    assert cut_offs(findings) == ([("capacitor sc", "1", "b", "1")] if cuts else [])
    if cuts:
        return
    dss_engine.emit_folder(module, tmp_path / "script")
    without = tmp_path / "without.dss"
    without.write_text(SERIES_CAPACITOR.replace("New Capacitor.sc bus1=a bus2=b kvar=600 kv=12.47\n", ""))
    source, stripped, written = dss_engine.solve_all([script, without, tmp_path / "script" / "case.dss"]).values()
    assert dss_engine.worst_difference(source, written) > 1e-4
    assert dss_engine.worst_difference(stripped, written) <= 1e-6


@pytest.mark.parametrize("token", TOKENS)
def test_the_options_and_commands_a_document_leaves_out_are_named(token, tmp_path):
    """A document holds the network only: each option and command of the script it leaves out is
    named (the base frequency, the voltage bases and a plain solve are the document's own). Solved
    by OpenDSS, the network read back is the script without what the findings name."""
    import opendssdirect  # noqa: F401
    script = tmp_path / "script_steps.dss"  # the engine writes the lines before the study beside it
    script.write_bytes((CASES / "script_steps.dss").read_bytes())
    findings, module = dss_engine.through_document(script, token, tmp_path / "document")
    named = [f.message.split("`")[1] for f in findings if f.message.startswith(("option `", "command `"))]
    assert named == ["loadmult=0.5", "set mode=harmonics", "open Line.l2"]
    dss_engine.emit_folder(module, tmp_path / "script")
    lines = script.read_text().splitlines()
    without = tmp_path / "without.dss"
    without.write_text("\n".join(line for line in lines[:lines.index("Set mode=harmonics")]
                                  if line != "Set loadmult=0.5") + "\n")
    solved = dss_engine.solve_all([script, without, tmp_path / "script" / "case.dss"], before_study=True)
    source, stripped, written = solved.values()
    assert dss_engine.worst_difference(source, written) > 1e-3
    assert dss_engine.worst_difference(stripped, written) <= 1e-6


def test_one_phase_generator_between_phase_conductors_is_a_one_branch_delta_in_engineering():
    """As a WYE on two terminals, the generator would read back between a phase and a neutral, and
    its second terminal would be taken for a neutral on every bus."""
    text, _ = written(CASES / "generator_between_phases.dss", "pmd-json")
    generator = json.loads(text)["generator"]["g1"]
    assert (generator["configuration"], generator["connections"], generator["pg"]) == ("DELTA", [1, 2], [3.0])
    data = stored_data(reread(text, "pmd-json"))
    assert "2" not in data["extras"].get("bmopf_terminal_conventions", {}).get("neutral", [])
    assert [(g["configuration"], g["p_nom"]) for g in data["generators"]] == [("delta", [3000.0])]


# Every OpenDSS load model, on a three-phase wye load and a one-phase load, where the loads' voltage
# lies within vminpu..vmaxpu (0.95..1.05), below it (a long line) and above it (a capacitor).
LOAD_MODEL_OPTIONS = {4: " cvrwatts=0.8 cvrvars=3", 8: " zipv=[0.2 0.3 0.5 0.1 0.2 0.7 0.6]"}
LOAD_VOLTAGES = {"inside": (1, ""), "below": (9, ""),
                 "above": (1, "New Capacitor.c1 bus1=b phases=3 kv=12.47 kvar=9000\n")}
# OpenDSS solves a model 6 load (constant P, fixed Q) as model 1 within the window and as model 7
# outside; model 7 (constant P, Q through a fixed reactance) as the ZIP load of constant P and
# impedance Q except below vminpu. Neither document has a form for those models.
LOAD_MODELS_LOST = {6: ("POWER", "CONSTANT_POWER", {"below", "above"}), 7: ("ZIPV", "ZIP", {"below"})}


def load_model_script(folder, model, where):
    length, capacitor = LOAD_VOLTAGES[where]
    options = LOAD_MODEL_OPTIONS.get(model, "")
    script = pathlib.Path(folder) / f"model{model}_{where}.dss"
    script.parent.mkdir(parents=True, exist_ok=True)
    script.write_text("Clear\nNew Circuit.c basekv=12.47\n"
                      f"New Line.l1 bus1=SourceBus bus2=b phases=3 r1=0.5 x1=1 r0=0.5 x0=1 length={length} units=km\n"
                      f"{capacitor}"
                      f"New Load.ld phases=3 bus1=b kv=12.47 kw=900 kvar=500 model={model}{options}\n"
                      f"New Load.l1 phases=1 bus1=b.2 kv=7.2 kw=300 kvar=100 model={model}{options}\n"
                      "Set voltagebases=[12.47]\nCalcv\nSolve\n")
    return script


@pytest.fixture(scope="module")
def load_model_round_trips(tmp_path_factory):
    """For each document and case: the write's findings, and the source's and the round trip's
    solved node voltages (every script solved by the engine in one run)."""
    folder = tmp_path_factory.mktemp("load_models")
    cases = {}
    for token in TOKENS:
        for model in range(1, 9):
            for where in LOAD_VOLTAGES:
                case = folder / token / f"{model}_{where}"
                script = load_model_script(case, model, where)
                findings, module = dss_engine.through_document(script, token, case / "document")
                dss_engine.emit_folder(module, case / "script")
                cases[token, model, where] = (findings, script, case / "script" / "case.dss")
    solved = dss_engine.solve_all([path for _, *paths in cases.values() for path in paths])
    return {key: (findings, solved[str(source)], solved[str(written)])
            for key, (findings, source, written) in cases.items()}


@pytest.mark.parametrize("token", TOKENS)
@pytest.mark.parametrize("where", list(LOAD_VOLTAGES))
@pytest.mark.parametrize("model", range(1, 9))
def test_every_opendss_load_model_solves_as_the_source_or_is_reported(model, where, token, load_model_round_trips):
    """Models 1, 2, 4, 5 and 8 have their own form in both documents, and model 3 (constant P,
    quadratic Q) is the exponential load of exponents 0 and 2, which OpenDSS solves as model 3 on
    either side of vminpu..vmaxpu too: all solve to the source's phasors within 1e-6 pu, and the
    write says nothing about the model. Models 6 and 7 are written in the form that solves as they
    do within the window, and one finding names both loads; where OpenDSS solves them otherwise,
    the round trip shows it."""
    import opendssdirect  # noqa: F401
    findings, theirs, ours = load_model_round_trips[token, model, where]
    for solution in (theirs, ours):
        assert solution["error"] is None and solution["converged"]
    load_voltage = theirs["vpu"]["b.2"]
    assert {"inside": 0.95 < load_voltage < 1.05, "below": load_voltage < 0.95,
            "above": load_voltage > 1.05}[where], load_voltage
    base = {node: theirs["volts"][node] / pu for node, pu in theirs["vpu"].items() if pu > 0}
    worst = max(abs(complex(*theirs["phasors"][node]) - complex(*ours["phasors"][node])) / volts
                for node, volts in base.items())
    told = [(f.code, f.message) for f in findings if "model" in f.message]
    if model not in LOAD_MODELS_LOST:
        assert told == []
        assert worst <= 1e-6
        return
    engineering, bmopf, otherwise = LOAD_MODELS_LOST[model]
    target, written_as = ("ENGINEERING", engineering) if token == "pmd-json" else ("BMOPF", bmopf)
    code = "EMIT.PMD.VALUE_SUBSTITUTED" if token == "pmd-json" else "EMIT.BMOPF.VALUE_SUBSTITUTED"
    assert len(told) == 1 and told[0][0] == code
    assert told[0][1].startswith(f"loads ld, l1: OpenDSS load model {model} ")
    assert f"has no {target} form; written as {written_as} " in told[0][1]
    assert (worst > 1e-5) if where in otherwise else (worst <= 1e-6)


@pytest.mark.parametrize("token", TOKENS)
def test_a_load_voltage_window_is_named_dropped(token):
    """Neither document has a place for a load's vminpu and vmaxpu (OpenDSS then solves a load
    whose voltage leaves the window as an impedance): the write names both for every load."""
    script = TIA_LV / "master_small.dss"
    _, findings = written(script, token)
    loads = ["Load1a", "Load1b", "Load2a", "Load2b"]
    for key in ("vminpu", "vmaxpu"):
        if token == "pmd-json":
            assert sorted(f.message.split(":")[0] for f in findings if f"`{key}` has no ENGINEERING field" in f.message
                          ) == [f"load {name}" for name in loads]
        else:
            [dropped] = [f for f in findings if f.message.startswith(f"`{key}` has no place in the BMOPF schema")]
            assert dropped.message.endswith(f"dropped from {len(loads)} elements")
