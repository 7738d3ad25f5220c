"""BMOPF JSON documents written from multiconductor networks: the two schema versions, the tables the
writer fills from OpenDSS feeders, transformer decomposition and what it reports."""

import json
import math
import pathlib

import pytest

import kelvane._kelvane as native

import dss_engine

K = native._KelModule
DATA = pathlib.Path(__file__).resolve().parents[1] / "data"
BANKS = DATA / "bmopf" / "write" / "banks.dss"
RADIAL = DATA / "dss" / "radial" / "radial.dss"
MIXED_CASE = DATA / "bmopf" / "write" / "mixed_case.dss"
SQRT3 = math.sqrt(3.0)


def write_bmopf(path, token="bmopf-json"):
    """The document text written from the module's value (its source is not replayed) and the findings."""
    module = K._parse_path(str(path))
    fresh = K._deserialize_memory(module._serialize_memory()["artifacts"][0]["data"])
    report = fresh._emit_memory(token)
    assert report["fidelity"] == "canonical"
    text = report["artifacts"][0]["data"]
    return (text.decode() if isinstance(text, bytes) else text), report["diagnostics"]


@pytest.mark.parametrize("token, version", [("bmopf-json", "0.2.0"), ("bmopf-json@0.2.0", "0.2.0"),
                                            ("bmopf-json@0.1.0", "0.1.0")])
def test_versions_and_text_form(token, version):
    text, _ = write_bmopf(BANKS, token)
    assert text.endswith("}\n") and not text.endswith("\n\n")
    assert text.startswith('{\n  "bus": {\n')
    assert write_bmopf(BANKS, token)[0] == text
    meta = json.loads(text)["meta"]
    assert len(meta["$schema"]) == 143 and f"/{version}/" in meta["$schema"]
    assert meta["frequency"] == 60.0
    assert meta["case_study_generator"] == {"tool": "kelvane", "version": "0.11.4"}
    if version == "0.1.0":
        assert "schema_version" not in meta and "provenance" not in meta
    else:
        assert meta["schema_version"] == "0.2.0"
        record = meta["provenance"]["kelvane_bmopf"]
        assert record["schema_retrieval_url"] == meta["$schema"]
        assert len(record["schema_commit"]) == 40 and record["schema_commit"] in record["schema_upstream_url"]
        assert len(record["schema_id"]) == 112 and len(record["schema_sha256"]) == 64


def test_unknown_version_is_refused():
    module = K._parse_path(str(RADIAL))
    with pytest.raises(native.KelvaneError) as caught:
        module._emit_memory("bmopf-json@0.3.0")
    assert caught.value.code == "REQUEST.EMIT.UNKNOWN_FORMAT"


# Load ratings of the fixtures: kW, kvar and the phase count each is spread over.
LOADS = {
    BANKS: {"res": (90, 30, 3), "house": (6, 2, 1), "plant": (450, 120, 3)},
    RADIAL: {"671": (1155, 660, 3), "634a": (160, 110, 1), "645": (170, 125, 1), "646": (230, 132, 1),
             "652": (128, 86, 1), "611": (170, 80, 1), "675": (843, 462, 3)},
}


@pytest.mark.parametrize("path", [BANKS, RADIAL])
@pytest.mark.parametrize("token", ["bmopf-json@0.1.0", "bmopf-json@0.2.0"])
def test_loads_carry_their_per_phase_powers(path, token):
    document = json.loads(write_bmopf(path, token)[0])
    assert set(document["load"]) == set(LOADS[path])
    for name, (kw, kvar, phases) in LOADS[path].items():
        load = document["load"][name]
        assert load["p_nom"] == pytest.approx([kw * 1000.0 / phases] * phases, rel=1e-12, abs=0)
        assert load["q_nom"] == pytest.approx([kvar * 1000.0 / phases] * phases, rel=1e-12, abs=0)
        assert load["model"] == "CONSTANT_POWER" or name in {"646", "652"}
    assert list(document["voltage_source"]) == ["source"]


def test_transformers_follow_the_subtypes():
    text, findings = write_bmopf(BANKS)
    tables = json.loads(text)["transformer"]
    assert sorted(tables) == ["center_tap", "n_winding", "single_phase"]
    # The wye-wye bank: three single-phase units on a third of the rating, line-to-neutral voltages.
    for k in (1, 2, 3):
        unit = tables["single_phase"][f"YY_{k}"]
        assert unit["terminal_map_from"] == [str(k), "4"] and unit["terminal_map_to"] == [str(k), "4"]
        assert unit["s_rating"] == 100000.0
        assert unit["v_nom_from"] == pytest.approx(12470.0 / SQRT3, rel=1e-15)
        base_from = (12470.0 / SQRT3) ** 2 / 100000.0
        assert unit["x_series_from"] == pytest.approx(0.04 * base_from, rel=1e-12)
        assert unit["r_series_from"] == pytest.approx(0.005 * base_from, rel=1e-12)
    # The centre tap: both halves on one to side, leakage split into its star arms.
    ct = tables["center_tap"]["CT"]
    assert ct["terminal_map_to"] == ["1", "4", "2"]
    xh = (2.04 + 2.04 - 1.36) / 2
    xl = (2.04 + 1.36 - 2.04) / 2
    assert ct["x_series_from"] == pytest.approx(xh / 100 * 7200.0 ** 2 / 50000.0, rel=1e-12)
    assert ct["x_series_to"] == pytest.approx(xl / 100 * 120.0 ** 2 / 50000.0, rel=1e-12)
    # Four windings: every pair's reactance on the first winding's base.
    q4 = tables["n_winding"]["Q4"]
    z0 = (12470.0 / SQRT3) ** 2 * 3 / 1e6
    pairs = ["1_2", "1_3", "1_4", "2_3", "2_4", "3_4"]
    for pair, x in zip(pairs, [7, 8, 9, 6, 7, 5]):
        assert q4["x_sc"][pair] == pytest.approx(z0 * x / 100, rel=1e-12)
    assert [w["configuration"] for w in q4["windings"]] == ["WYE"] * 4
    codes = [f.code for f in findings]
    assert codes.count("EMIT.BMOPF.TRANSFORMER_WYE_WYE_DECOMPOSED") == 1
    assert codes.count("EMIT.BMOPF.TRANSFORMER_CENTER_TAP_TAP_COLLAPSED") == 1
    assert [f.message for f in findings if f.code == "EMIT.BMOPF.REGCONTROL_DROPPED"] == [
        "regcontrol rc1: class is not represented in BMOPF; dropped from the output"]


def test_schema_0_1_0_keeps_the_extension_under_extras():
    text, findings = write_bmopf(BANKS, "bmopf-json@0.1.0")
    document = json.loads(text)
    assert "n_winding" not in document["transformer"]
    assert set(document["extras"]["transformer"]["n_winding"]) == {"Q4"}
    messages = [f.message for f in findings if f.code == "EMIT.BMOPF.RETAINED_SOURCE_ONLY"]
    assert "transformer.n_winding is represented under extras.transformer in schema 0.1.0" in messages


def test_every_loss_is_reported_once_per_field():
    _, findings = write_bmopf(RADIAL)
    dropped = [f for f in findings if f.code == "EMIT.BMOPF.FIELD_DROPPED"]
    fields = [f.message for f in dropped]
    assert "`kv` has no place in the BMOPF schema; dropped from 8 elements" in fields
    assert len(fields) == len(set(fields))
    assert all(f.severity == "warning" for f in findings)


REGULATORS = DATA / "bmopf" / "write" / "regulators.dss"


def winding_table(module):
    data = json.loads(module._serialize_memory()["artifacts"][0]["data"])["value"]["data"]
    return {t["name"]: ([(w["v_ref"], w["r_pct"], w["tap"]) for w in t["windings"]], t["xsc_pct"])
            for t in data["transformers"]}


@pytest.mark.parametrize("token", ["bmopf-json@0.1.0", "bmopf-json@0.2.0"])
def test_regulators_keep_their_bases_and_impedances_through_bmopf(token):
    source = K._parse_path(str(REGULATORS))
    text, findings = write_bmopf(REGULATORS, token)
    back = K._parse_memory(text.encode(), "case.json", "bmopf-json")
    assert not [d.message for d in back.diagnostics if d.code == "READ.BMOPF.VALUE_DEFAULTED"]
    before, after = winding_table(source), winding_table(back)
    # The open-delta pair reads back as one bank of two legs; the second leg takes the bank's name.
    after["OdB"] = after.pop("OdA:leg2")
    del before["DD"]
    assert set(after) == set(before)
    for name, (windings, xsc) in before.items():
        again, xsc_again = after[name]
        for (v, r, tap), (v2, r2, tap2) in zip(windings, again, strict=True):
            assert v2 == pytest.approx(v, rel=1e-12) and r2 == pytest.approx(r, rel=1e-9)
            assert tap2 == pytest.approx(tap, rel=1e-12)
        assert xsc_again == pytest.approx(xsc, rel=1e-9)
    assert {v for name in ("Reg1", "Reg2", "Reg3") for v, _, _ in after[name][0]} == {2400.0}
    assert {v for name in ("OdA", "OdB") for v, _, _ in after[name][0]} == {4160.0}
    # The delta-delta transformer has no BMOPF subtype: it is reported, not dropped silently.
    unsupported = [f.message for f in findings if f.code == "EMIT.BMOPF.TRANSFORMER_UNSUPPORTED"]
    assert unsupported == ["transformer DD: 3 phase with 2 windings ([Delta, Delta]); not representable in the "
                           "BMOPF transformer subtypes, dropped from the output"]


# Every kind of distribution source, written in each schema version.
SOURCES = [DATA / "pmd" / "feeder.json", DATA / "bmopf" / "feeder.json", DATA / "bmopf" / "legacy_0_1_0.json",
           BANKS, RADIAL, DATA / "bmopf" / "write" / "regulators.dss", DATA / "dss" / "write" / "feeder.dss",
           DATA / "dss" / "write" / "pv.dss", DATA / "dss" / "includes" / "main.dss", MIXED_CASE,
           DATA / "public" / "opendss" / "ieee13" / "IEEE13Nodeckt.dss"]


@pytest.mark.parametrize("token", ["bmopf-json", "bmopf-json@0.2.0", "bmopf-json@0.1.0"])
@pytest.mark.parametrize("path", SOURCES, ids=lambda p: f"{p.parent.name}/{p.name}")
def test_every_written_document_reads_back_without_an_error_finding(path, token):
    text, _ = write_bmopf(path, token)
    again = K._parse_memory(text.encode(), "written.json", "bmopf-json")
    assert [(d.code, d.message) for d in again.diagnostics if d.severity == "error"] == []


def test_three_phase_loads_state_one_nominal_voltage_per_value():
    """A PMD load states one `vm_nom` for all its phases: the BMOPF load lists it once per value, as
    many as its powers (three for a wye on four terminals and for a delta on three)."""
    text, _ = write_bmopf(DATA / "pmd" / "feeder.json")
    loads = json.loads(text)["load"]
    source = json.loads((DATA / "pmd" / "feeder.json").read_text())["load"]
    for name, load in loads.items():
        assert len(load["v_nom"]) == len(load["p_nom"]) == len(source[name]["pd_nom"]), name
        assert load["v_nom"] == [source[name]["vm_nom"] * 1000.0] * len(load["p_nom"]), name


@pytest.mark.parametrize("path", [MIXED_CASE, DATA / "public" / "opendss" / "ieee13" / "IEEE13Nodeckt.dss"],
                         ids=["mixed_case", "ieee13"])
def test_bus_references_use_the_bus_table_keys(path):
    """OpenDSS bus names are case-blind: every element names its bus by the bus table's key, whatever
    the letter case of the statement that connected it."""
    document = json.loads(write_bmopf(path)[0])
    keys = set(document["bus"])
    references = [(table, name, member, element[member])
                  for table, elements in document.items() if table not in ("bus", "meta") and isinstance(elements, dict)
                  for name, element in elements.items() if isinstance(element, dict)
                  for member in ("bus", "bus_from", "bus_to") if isinstance(element.get(member), str)]
    assert len(references) >= 8
    assert [reference for reference in references if reference[3] not in keys] == []


LINECODE_CASE = DATA / "bmopf" / "write" / "linecode_case.dss"
SPLIT_SECONDARY = DATA / "bmopf" / "write" / "split_secondary.dss"
PV_FEEDER = DATA / "pmd" / "pv_feeder.dss"
IEEE8500 = DATA / "public" / "opendss" / "ieee8500" / "Master.dss"
# The table each kind of reference names an element of.
REFERENCED_TABLES = {"bus": "bus", "bus_from": "bus", "bus_to": "bus", "linecode": "linecode",
                     "control_profile": "control_profile"}


@pytest.fixture(scope="module")
def ieee8500():
    """The IEEE 8500-node feeder, read once for the module."""
    return K._parse_path(str(IEEE8500))


def references(value, path=()):
    """Every (path, member, name) of a reference member anywhere below the value."""
    if isinstance(value, dict):
        for key, member in value.items():
            if key in REFERENCED_TABLES and isinstance(member, str):
                yield path, key, member
            else:
                yield from references(member, path + (key,))
    elif isinstance(value, list):
        for k, member in enumerate(value):
            yield from references(member, path + (k,))


def line_codes(module, case_blind):
    """Per line, its line code's name and the code it names (in any letter case, as OpenDSS reads
    names, or exactly, as a BMOPF document names them), as the module holds them."""
    data = json.loads(module._serialize_memory()["artifacts"][0]["data"])["value"]["data"]
    fold = str.lower if case_blind else str
    codes = {}
    for code in data["linecodes"]:
        codes.setdefault(fold(code["name"]), code)
    return {line["name"]: (line["linecode"], codes.get(fold(line["linecode"]))) for line in data["lines"]}


@pytest.mark.parametrize("case", ["linecode_case", "split_secondary", "mixed_case", "pv", "banks", "ieee8500"])
@pytest.mark.parametrize("token", ["bmopf-json@0.2.0", "bmopf-json@0.1.0"])
def test_every_reference_names_a_key_of_its_table(case, token, ieee8500):
    """OpenDSS names are case-blind (`linecode=LC1` for `New Linecode.Lc1`): every reference the
    document makes, at any depth, names the key of its table, so our reader finds each element."""
    paths = {"linecode_case": LINECODE_CASE, "split_secondary": SPLIT_SECONDARY, "mixed_case": MIXED_CASE,
             "pv": DATA / "dss" / "write" / "pv.dss", "banks": BANKS}
    module = ieee8500 if case == "ieee8500" else K._parse_path(str(paths[case]))
    report = K._deserialize_memory(module._serialize_memory()["artifacts"][0]["data"])._emit_memory(token)
    text = report["artifacts"][0]["data"]
    document = json.loads(text)
    found = list(references({k: v for k, v in document.items() if k != "meta"}))
    assert len(found) >= 3
    tables = {**document, **document.get("extras", {})}
    unresolved = [(path, member, name) for path, member, name in found
                  if name not in tables.get(REFERENCED_TABLES[member], {})]
    assert unresolved == []
    again = K._parse_memory(text, "written.json", "bmopf-json")
    assert [(d.code, d.message) for d in again.diagnostics if d.code == "READ.BMOPF.SEMANTIC_INVALID"] == []


@pytest.mark.parametrize("case", ["linecode_case", "ieee8500"])
def test_every_line_keeps_its_line_code(case, ieee8500):
    """Read back, every line names the line code it named before, with that code's impedances."""
    module = ieee8500 if case == "ieee8500" else K._parse_path(str(LINECODE_CASE))
    text = K._deserialize_memory(module._serialize_memory()["artifacts"][0]["data"])._emit_memory("bmopf-json")
    again = K._parse_memory(text["artifacts"][0]["data"], "written.json", "bmopf-json")
    before, after = line_codes(module, True), line_codes(again, False)
    assert sorted(after) == sorted(before) and len(before) >= 3
    for name, (code, record) in before.items():
        code_again, record_again = after[name]
        assert record is not None and record_again is not None, (name, code, code_again)
        assert code_again.lower() == code.lower(), name
        assert record_again["r_series"] == record["r_series"] and record_again["x_series"] == record["x_series"], name


@pytest.mark.parametrize("token", ["bmopf-json@0.2.0", "bmopf-json@0.1.0"])
def test_secondaries_on_two_buses_keep_a_winding_each(token):
    """A single-phase three-winding transformer whose secondaries end on two buses is no centre tap:
    it is written with every winding on its own bus (an `n_winding` record; under `extras` in schema
    0.1.0, with its finding) and reads back feeding both buses."""
    text, findings = write_bmopf(SPLIT_SECONDARY, token)
    document = json.loads(text)
    tables = document["transformer"] if token.endswith("0.2.0") else document["extras"]["transformer"]
    assert "center_tap" not in document.get("transformer", {})
    record = tables["n_winding"]["t"]
    assert [(w["bus"], w["terminal_map"], w["v_nom"]) for w in record["windings"]] == [
        ("1", ["3", "4"], 7200.0), ("2", ["1", "4"], 120.0), ("3", ["4", "2"], 120.0)]
    base = 7200.0 ** 2 / 25000.0
    assert [record["x_sc"][pair] for pair in ("1_2", "1_3", "2_3")] == pytest.approx(
        [0.02 * base, 0.02 * base, 0.015 * base], rel=1e-12)
    if token.endswith("0.1.0"):
        assert "transformer.n_winding is represented under extras.transformer in schema 0.1.0" in [
            f.message for f in findings if f.code == "EMIT.BMOPF.RETAINED_SOURCE_ONLY"]
    again = K._parse_memory(text.encode(), "written.json", "bmopf-json")
    data = json.loads(again._serialize_memory()["artifacts"][0]["data"])["value"]["data"]
    assert [[w["bus"] for w in t["windings"]] for t in data["transformers"]] == [["1", "2", "3"]]


ROUND_TRIPS = {"pv_feeder": PV_FEEDER, "linecode_case": LINECODE_CASE, "split_secondary": SPLIT_SECONDARY}


@pytest.mark.parametrize("token", ["bmopf-json@0.2.0", "bmopf-json@0.1.0"])
@pytest.mark.parametrize("case", ROUND_TRIPS)
def test_round_trip_solves_to_the_source_voltages(case, token, tmp_path):
    """Written to BMOPF, read back and written as a script by our own writer, the feeder solves in
    OpenDSSDirect to its source's node voltages."""
    import opendssdirect  # noqa: F401 (the peer the test checks against)
    _, module = dss_engine.through_document(ROUND_TRIPS[case], token, tmp_path / "document")
    assert dss_engine.worst_voltage_difference(ROUND_TRIPS[case], module, tmp_path / "script") <= 1e-6


@pytest.mark.parametrize("kvas", ["50 50 50", "50 25 25", "200 25 25", "25 50 50"])
def test_a_centre_tap_round_trip_keeps_its_ohms_whatever_the_halves_are_rated(kvas, tmp_path):
    """The halves' leakage reactances are in percent of the primary's rating and their resistances of
    their own: written to BMOPF on the one rating it carries and read back, the feeder solves in
    OpenDSSDirect as its source."""
    import opendssdirect  # noqa: F401 (the peer the test checks against)
    script = tmp_path / "case.dss"
    script.write_text(
        "Clear\nNew Circuit.c basekv=12.47 bus1=s pu=1.0\n"
        f"New Transformer.ct phases=1 windings=3 buses=[s.1 lv.1.0 lv.0.2] conns=[wye wye wye] "
        f"kvs=[7.2 0.12 0.12] kvas=[{kvas}] %Rs=[0.6 1.2 1.2] xhl=2.04 xht=2.04 xlt=1.36\n"
        "New Load.a bus1=lv.1 phases=1 kv=0.12 kw=10 kvar=3 model=1 vminpu=0.6 vmaxpu=1.4\n"
        "New Load.b bus1=lv.2 phases=1 kv=0.12 kw=6 kvar=1 model=1 vminpu=0.6 vmaxpu=1.4\n"
        "New Load.ab bus1=lv.1.2 phases=1 kv=0.24 kw=12 kvar=4 model=1 vminpu=0.6 vmaxpu=1.4\n"
        "Set voltagebases=[12.47 0.24]\nCalcv\n")
    findings, module = dss_engine.through_document(script, "bmopf-json@0.2.0", tmp_path / "document")
    assert ("EMIT.BMOPF.TRANSFORMER_CENTER_TAP_RATING_COLLAPSED" in [f.code for f in findings]) == (
        kvas != "50 50 50")
    assert dss_engine.worst_phasor_difference(script, module, tmp_path / "script") <= 1e-6
