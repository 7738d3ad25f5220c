"""PowerModelsDistribution ENGINEERING documents through the front doors: reading, writing, what the
reader and writer must not drop, and the engine cross-check."""

import json
import pathlib

import pytest

import kelvane._kelvane as native

import dss_engine

K = native._KelModule
DATA = pathlib.Path(__file__).resolve().parents[1] / "data"
FEEDER = DATA / "pmd" / "feeder.json"
CROSSCHECK_SCRIPTS = [DATA / "pmd" / "crosscheck.dss", DATA / "dss" / "radial" / "radial.dss",
                      DATA / "dss" / "includes" / "main.dss"]


def stored_data(module):
    return json.loads(module._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def write_pmd(module):
    """The canonical PMD text of a module's value (its source is not replayed) and the findings."""
    fresh = K._deserialize_memory(module._serialize_memory()["artifacts"][0]["data"])
    report = fresh._emit_memory("pmd")
    assert report["fidelity"] == "canonical"
    text = report["artifacts"][0]["data"]
    return (text.decode() if isinstance(text, bytes) else text), report["diagnostics"]


def read_text(text, name="case.json"):
    return K._parse_memory(text.encode() if isinstance(text, str) else text, name)


def codes(diagnostics):
    return [d.code for d in diagnostics]


def test_fixture_reads_with_its_findings():
    module = K._parse_path(str(FEEDER))
    assert module._type_name == "kelvane.MulticonductorNetwork"
    assert [(d.code, d.message) for d in module.diagnostics] == [
        ("READ.PMD.RETAINED_SOURCE_ONLY", "bus b2: nonzero grounding impedance is not typed; kept in extras"),
        ("READ.PMD.RETAINED_SOURCE_ONLY",
         "bus spare: status DISABLED kept in extras; other formats emit the element enabled"),
        ("READ.PMD.VALUE_INLINED",
         "line l2: inline impedance materialized as linecode l2_z; the PMD writer re-inlines it"),
        ("READ.PMD.RETAINED_SOURCE_ONLY",
         "line l3: status DISABLED kept in extras; other formats emit the element enabled"),
        ("READ.PMD.RETAINED_SOURCE_ONLY", "ENGINEERING `time_series` components are not typed; kept untyped"),
    ]
    data = stored_data(module)
    assert data["source_format"] == "pmd-json" and data["name"] == "Four Wire Feeder"
    assert [b["id"] for b in data["buses"]] == ["b1", "b2", "b3", "lv", "sourcebus", "spare"]
    assert [line["linecode"] for line in data["lines"]] == ["lc4", "l2_z", "lc4"]
    assert data["switches"][1]["open"] is True
    assert data["generators"][0]["p_max"] == ["Infinity"] * 3
    assert {load["name"]: load["configuration"] for load in data["loads"]} == {
        "ld_delta": "delta", "ld_single": "single_phase", "ld_wye": "wye"}


def test_fixture_written_reads_back_to_a_fixed_point():
    first, findings = write_pmd(K._parse_path(str(FEEDER)))
    assert first.endswith("}\n") and not first.endswith("\n\n")
    assert "EMIT.PMD.RECORD_DROPPED" in codes(findings)  # the untyped time_series table
    again = read_text(first)
    second, _ = write_pmd(again)
    assert second == first
    third = read_text(second)
    assert stored_data(third) == stored_data(again)
    document = json.loads(first)
    assert document["transformer"]["tx1"]["connections"] == [[1, 2, 3], [1, 2, 3, 4]]
    assert document["line"]["l2"]["cm_ub"] == [300.0, 300.0, None]
    assert "linecode" not in document["line"]["l2"] and "l2_z" not in document["linecode"]
    assert document["bus"]["spare"]["status"] == "DISABLED"


def test_typed_records_survive_the_round_trip():
    original = stored_data(K._parse_path(str(FEEDER)))
    text, _ = write_pmd(K._parse_path(str(FEEDER)))
    back = stored_data(read_text(text))
    for table in ["buses", "linecodes", "transformers", "loads", "generators", "shunts", "sources"]:
        assert len(back[table]) == len(original[table])
    for before, after in zip(original["loads"], back["loads"]):
        assert (before["p_nom"], before["q_nom"], before["configuration"]) == (
            after["p_nom"], after["q_nom"], after["configuration"])
    for before, after in zip(original["transformers"], back["transformers"]):
        assert before["windings"] == after["windings"]


def test_front_door_detects_and_refuses():
    assert read_text('{"data_model": "ENGINEERING", "bus": {}, "line": {}}')._type_name == (
        "kelvane.MulticonductorNetwork")
    with pytest.raises(Exception) as failure:
        read_text('{"data_model": "MATHEMATICAL"}')
    assert failure.value.code == "PARSE.DIST.MALFORMED"
    assert "`data_model` is `MATHEMATICAL`" in str(failure.value)
    with pytest.raises(Exception) as failure:
        K._parse_memory(b"[1]", "case", "pmd")
    assert "malformed PMD JSON: top level is not an object" in str(failure.value)


@pytest.mark.parametrize(
    "document, code, message",
    [
        ({"line": {"a": {"length": "12"}}}, "READ.PMD.SOURCE_MALFORMED",
         "line: `length` is not a number in 1 element (a); read as absent"),
        ({"load": [1, 2]}, "READ.PMD.RECORD_DROPPED", "load: the table is not an object of elements; 1 table dropped"),
        ({"load": {"a": 5}}, "READ.PMD.RECORD_DROPPED", "load: 1 entry is not an object; dropped (a)"),
        ({"settings": {"power_scale_factor": 1}}, "READ.PMD.SOURCE_MALFORMED",
         "settings: power_scale_factor is 1; values were read as kW, kvar and kV"),
        ({"extra": 1}, "READ.PMD.RECORD_DROPPED",
         "document: top-level members extra are not objects of elements; dropped"),
    ],
)
def test_reader_drops_nothing_silently(document, code, message):
    module = read_text(json.dumps({"data_model": "ENGINEERING", **document}))
    assert (code, message) in [(d.code, d.message) for d in module.diagnostics]


def test_repeated_members_keep_the_last_with_a_finding():
    module = read_text('{"data_model": "ENGINEERING", "bus": {"b": {}}, "load": {"x": {"bus": "a", "bus": "b"}}}')
    assert stored_data(module)["loads"][0]["bus"] == "b"
    assert [d.code for d in module.diagnostics] == ["READ.PMD.FIELD_DROPPED"]


def test_loads_differing_in_case_keep_both_entries():
    module = read_text(json.dumps({"data_model": "ENGINEERING", "bus": {"b": {"terminals": [1, 2]}},
                                   "load": {"L1": {"bus": "b", "connections": [1, 2], "pd_nom": [1.0]},
                                            "l1": {"bus": "b", "connections": [1, 2], "pd_nom": [2.0]}}}))
    text, findings = write_pmd(module)
    loads = json.loads(text)["load"]
    assert loads["l1"]["pd_nom"] == [1.0] and loads["l1_2"]["pd_nom"] == [2.0]
    assert ("EMIT.PMD.VALUE_SUBSTITUTED",
            "load: 1 name shares its lower-case key with an earlier element; written with a suffix (l1 as l1_2)") in [
        (d.code, d.message) for d in findings]


def test_keys_use_full_unicode_lower_case():
    name = "ΟΔΟΣ Straße İzmir ΣΑΣ"
    module = read_text(json.dumps({"data_model": "ENGINEERING", "name": name, "bus": {name: {}}}))
    document = json.loads(write_pmd(module)[0])
    assert document["name"] == name.lower()
    assert list(document["bus"]) == [name.lower()]


@pytest.mark.parametrize(
    "document",
    [
        {"bus": {"b": {"terminals": list(range(1, 1_000_001))}}},
        {"linecode": {"c": {"rs": [[0.0]] * 65}}},
        {"bus": None, "line": {"l": {k: None for k in ["f_bus", "length", "rs", "cm_ub", "status", "linecode"]}},
         "transformer": {"t": {k: None for k in ["bus", "connections", "tm_set", "polarity", "sm_ub"]}},
         "load": {"d": {k: None for k in ["connections", "vm_nom", "pd_nom", "model"]}}},
    ],
)
def test_hostile_documents_read_without_crashing(document):
    module = read_text(json.dumps({"data_model": "ENGINEERING", **document}))
    write_pmd(module)


def test_deep_nesting_is_refused_as_malformed():
    with pytest.raises(Exception) as failure:
        read_text('{"data_model": "ENGINEERING", "x": ' + "[" * 200 + "]" * 200 + "}")
    assert failure.value.code == "PARSE.DIST.MALFORMED"


# ---- Cross-check against the OpenDSS engine (OpenDSSDirect.py, in a child process) ----

ENGINE_DUMP = r"""
import json, sys
import opendssdirect as dss
dss.Text.Command("Redirect [" + sys.argv[1] + "]")
factors = {0: 1.0, 1: 1609.344, 2: 304.8, 3: 1000.0, 4: 1.0, 5: 0.3048, 6: 0.0254, 7: 0.01, 8: 0.001}
out = {"lines": {}, "loads": {}, "transformers": {}}
for name in dss.Lines.AllNames():
    dss.Lines.Name(name)
    metres = dss.Lines.Length() * factors[dss.Lines.Units()]
    out["lines"][name] = {"r": list(dss.Lines.RMatrix()), "x": list(dss.Lines.XMatrix()),
                          "length": dss.Lines.Length(), "metres": metres, "phases": dss.Lines.Phases()}
for name in dss.Loads.AllNames():
    dss.Loads.Name(name)
    out["loads"][name] = {"kw": dss.Loads.kW(), "kvar": dss.Loads.kvar()}
for name in dss.Transformers.AllNames():
    dss.Transformers.Name(name)
    windings = []
    for w in range(1, dss.Transformers.NumWindings() + 1):
        dss.Transformers.Wdg(w)
        windings.append({"kv": dss.Transformers.kV(), "kva": dss.Transformers.kVA()})
    out["transformers"][name] = windings
print(json.dumps(out))
"""


def engine_dump(script):
    import opendssdirect  # noqa: F401 (the peer the test checks against)
    return dss_engine.run(ENGINE_DUMP, str(script))


def column_major(matrix):
    """A PMD matrix (columns) as rows."""
    n = len(matrix)
    return [[matrix[c][r] for c in range(n)] for r in range(n)]


@pytest.mark.parametrize("script", CROSSCHECK_SCRIPTS, ids=lambda p: p.name)
def test_written_document_carries_the_engine_quantities(script):
    engine = engine_dump(script)
    document = json.loads(write_pmd(K._parse_path(str(script)))[0])
    linecodes = document.get("linecode", {})
    for name, line in document["line"].items():
        source = line if "rs" in line else linecodes[line["linecode"]]
        expected = engine["lines"][name]
        n = expected["phases"]
        for member, key in (("rs", "r"), ("xs", "x")):
            ours = column_major(source[member])
            for i in range(n):
                for j in range(n):
                    theirs = expected[key][i * n + j] * expected["length"]
                    assert ours[i][j] * line["length"] == pytest.approx(theirs, rel=1e-9, abs=1e-15), (name, member)
    for name, load in document.get("load", {}).items():
        assert sum(load["pd_nom"]) == pytest.approx(engine["loads"][name]["kw"], rel=1e-9)
        assert sum(load["qd_nom"]) == pytest.approx(engine["loads"][name]["kvar"], rel=1e-9)
    for name, transformer in document.get("transformer", {}).items():
        windings = engine["transformers"][name]
        assert transformer["vm_nom"] == pytest.approx([w["kv"] for w in windings], rel=1e-12)
        assert transformer["sm_nom"] == pytest.approx([w["kva"] for w in windings], rel=1e-12)


# ---- What a rewrite keeps ----

def test_rewrite_keeps_every_field_the_reader_kept():
    document = json.loads(FEEDER.read_text())
    document["switch"]["sw_open"]["dispatchable"] = "NO"
    document["generator"]["pv1"]["vg"] = [1.02, 1.02, 1.02]
    document["line"]["l1"]["vad_lb"] = [-5.0, -5.0, -5.0, -5.0]
    document["line"]["l1"]["vad_ub"] = [5.0, 5.0, 5.0, 5.0]
    first = read_text(json.dumps(document))
    text, findings = write_pmd(first)
    written = json.loads(text)
    assert written["switch"]["sw_open"]["dispatchable"] == "NO"
    assert written["switch"]["sw_closed"]["dispatchable"] == "YES"
    assert written["generator"]["pv1"]["vg"] == [1.02, 1.02, 1.02]
    assert written["line"]["l1"]["vad_lb"] == [-5.0] * 4 and written["line"]["l1"]["vad_ub"] == [5.0] * 4
    dropped = [d.message for d in findings if d.code == "EMIT.PMD.FIELD_DROPPED"]
    assert not [m for m in dropped if any(f"`{field}`" in m for field in ("vg", "vad_lb", "vad_ub", "dispatchable"))]
    # Read back, every record equals the first read, but for the members the writer reports dropped
    # and those it always states (a switch's closed impedance, a shunt's configuration).
    lost = {m.split("`")[1] for m in dropped} | {"pmd_rs", "pmd_xs", "configuration"}
    def without_lost(rows):
        return [{**row, "extras": {k: v for k, v in row.get("extras", {}).items() if k not in lost}}
                if isinstance(row, dict) else row for row in rows]
    again = stored_data(read_text(text))
    before = stored_data(first)
    assert [d.message for d in findings if d.code == "EMIT.PMD.RECORD_DROPPED"] == [
        "time_series ls1: class is not converted to ENGINEERING; dropped from the output"]
    for table, rows in before.items():
        if isinstance(rows, list) and table != "untyped":
            assert without_lost(again[table]) == without_lost(rows), table


def test_repeated_names_inside_nested_values_are_reported():
    module = read_text('{"data_model": "ENGINEERING", "bus": {"b": {}}, "load": {'
                       '"x": {"bus": "b", "note": {"a": 1, "a": 2, "deep": [{"c": 1, "c": 2}]}}, '
                       '"y": {"bus": "b", "note": {"a": 3, "a": 4}}}}')
    assert stored_data(module)["loads"][0]["extras"]["note"]["a"] == 2
    messages = [d.message for d in module.diagnostics if d.code == "READ.PMD.FIELD_DROPPED"]
    assert messages == [
        "load: member `note.a` is repeated in 2 objects (x, y; first given 2 times from member position 0); "
        "the last value was kept",
        "load: member `note.deep.c` is repeated in 1 object (x; first given 2 times from member position 0); "
        "the last value was kept"]


ENGINE_SOURCE = r"""
import json, sys
import numpy as np
import opendssdirect as dss
dss.Text.Command("Redirect [" + sys.argv[1] + "]")
dss.Vsources.Name("source")
y = np.array(dss.CktElement.YPrim()).reshape(-1, 2)
n = dss.CktElement.NumConductors()
y = (y[:, 0] + 1j * y[:, 1]).reshape(2 * n, 2 * n)[:n, :n]
z = np.linalg.inv(y)
print(json.dumps({"r": z.real.tolist(), "x": z.imag.tolist()}))
"""

SOURCE_SCRIPT = """Clear
New Circuit.Sandstone basekv=12.47 pu=1.0 phases=3 bus1=src {impedance}
New Line.l1 phases=3 bus1=src bus2=a r1=0.1 x1=0.3 r0=0.3 x0=0.9 c1=0 c0=0 length=1
New Load.a bus1=a phases=3 kv=12.47 kw=100 kvar=20
Set VoltageBases=[12.47]
Calcvoltagebases
"""


# The second states one sequence only: the zero sequence is the one OpenDSS computed from its
# short-circuit defaults when it made the source, and the document carries both.
@pytest.mark.parametrize("impedance", ["r1=0.2 x1=1.5 r0=0.4 x0=2.5", "r1=0 x1=0.0001"])
def test_source_impedance_is_the_one_the_source_states(impedance, tmp_path):
    script = tmp_path / "stated.dss"
    script.write_text(SOURCE_SCRIPT.format(impedance=impedance))
    text, findings = write_pmd(K._parse_path(str(script)))
    source = json.loads(text)["voltage_source"]["source"]
    engine = dss_engine.run(ENGINE_SOURCE, str(script))
    rs, xs = column_major(source["rs"]), column_major(source["xs"])
    n = len(engine["r"])  # the engine's phase conductors; the document may add the grounded neutral
    for ours, theirs in ((rs, engine["r"]), (xs, engine["x"])):
        for row, other in zip(ours[:n], theirs, strict=True):
            assert row[:n] == pytest.approx(other, rel=1e-9, abs=1e-12)
    assert not [d.message for d in findings if "`r1`" in d.message or "`x0`" in d.message or "source" in d.message]


@pytest.mark.parametrize("per_unit", [False, True, None])
def test_the_documents_per_unit_statement_is_written_back(per_unit):
    document = json.loads(FEEDER.read_text())
    if per_unit is None:
        del document["per_unit"]
    else:
        document["per_unit"] = per_unit
    written = json.loads(write_pmd(read_text(json.dumps(document)))[0])
    if per_unit is None:
        assert "per_unit" not in written
    else:
        assert written["per_unit"] is per_unit


@pytest.mark.parametrize("angles", [[0.0, -120.0, 120.0, 0.0], [30.0, -90.0, 150.0, 0.0],
                                    [0.1, -119.9, 359.9, -0.005], [12.345678901234567, 1e-3, -45.5, 180.0]])
def test_source_angles_in_degrees_come_back_as_stated(angles):
    document = json.loads(FEEDER.read_text())
    document["voltage_source"]["source"]["va"] = angles
    text, _ = write_pmd(read_text(json.dumps(document)))
    assert json.loads(text)["voltage_source"]["source"]["va"] == angles
    # The stored radians are those of the first read, and the next write is the same text.
    assert stored_data(read_text(text))["sources"] == stored_data(read_text(json.dumps(document)))["sources"]
    assert write_pmd(read_text(text))[0] == text


# ---- What the ENGINEERING document cannot hold, line-code references and round trips ----

PV_FEEDER = DATA / "pmd" / "pv_feeder.dss"
PV_CONTROLLED = DATA / "dss" / "write" / "pv.dss"
LINECODE_CASE = DATA / "bmopf" / "write" / "linecode_case.dss"
SPLIT_SECONDARY = DATA / "bmopf" / "write" / "split_secondary.dss"
IEEE8500 = DATA / "public" / "opendss" / "ieee8500" / "Master.dss"


@pytest.fixture(scope="module")
def ieee8500():
    """The IEEE 8500-node feeder, read once for the module."""
    return K._parse_path(str(IEEE8500))


@pytest.mark.parametrize("script, expected", [
    # pf=1 gives the resource a power-factor profile.
    (PV_FEEDER, ["ibr pv1: inverter-based resources have no ENGINEERING table; 1 resource dropped from the output "
                 "(pv1 first)",
                 "control_profile pv1_pf: inverter control profiles have no ENGINEERING table; 1 profile dropped "
                 "from the output (pv1_pf first)"]),
    (PV_CONTROLLED, ["ibr PV1: inverter-based resources have no ENGINEERING table; 1 resource dropped from the output "
                     "(PV1 first)",
                     "control_profile IC1: inverter control profiles have no ENGINEERING table; 1 profile dropped "
                     "from the output (IC1 first)"]),
], ids=["pv_feeder", "controlled"])
def test_inverter_resources_are_reported_not_dropped_silently(script, expected):
    """The ENGINEERING document has no table for inverter-based resources: the write says how many
    it left out and names the first, and the document reads back without them rather than as
    something else."""
    module = K._parse_path(str(script))
    assert module.as_multiconductor_network().n_ibrs() == 1
    text, findings = write_pmd(module)
    assert [f.message for f in findings if f.code == "EMIT.PMD.RECORD_DROPPED" and f.message.split()[0] in
            ("ibr", "control_profile")] == expected
    again = read_text(text)
    data = stored_data(again)
    assert data.get("ibrs", []) == [] and data.get("generators", []) == [] and data.get("untyped", []) == []


def line_codes(module):
    """Per line, its line code's name and series matrices, as the module holds them."""
    data = stored_data(module)
    codes = {}
    for code in data["linecodes"]:
        codes.setdefault(code["name"].lower(), code)
    return {line["name"].lower(): (line["linecode"], codes.get(line["linecode"].lower())) for line in data["lines"]}


@pytest.mark.parametrize("case", ["linecode_case", "split_secondary", "ieee8500"])
def test_every_line_keeps_its_line_code(case, ieee8500):
    """OpenDSS names are case-blind (`linecode=LC1` for `New Linecode.Lc1`): every reference of the
    document names a key of its table, and read back, every line names the line code it named
    before, with that code's impedances."""
    module = ieee8500 if case == "ieee8500" else K._parse_path(str(LINECODE_CASE if case == "linecode_case"
                                                                     else SPLIT_SECONDARY))
    text, _ = write_pmd(module)
    document = json.loads(text)
    references = [("linecode", table, name, element["linecode"]) for table in ("line",)
                  for name, element in document.get(table, {}).items() if "linecode" in element]
    for table, elements in document.items():
        if table in ("bus", "settings") or not isinstance(elements, dict):
            continue
        for name, element in elements.items():
            for member in ("bus", "f_bus", "t_bus"):
                buses = element.get(member, [])
                references += [("bus", table, name, bus) for bus in ([buses] if isinstance(buses, str) else buses)]
    assert len(references) >= 5
    assert [reference for reference in references if reference[3] not in document[reference[0]]] == []
    again = read_text(text)
    assert [d.message for d in again.diagnostics if d.code == "VALIDATE.MULTICONDUCTOR.REFERENCE_UNDEFINED"] == []
    before, after = line_codes(module), line_codes(again)
    assert sorted(after) == sorted(before) and (len(before) >= 3 or case == "split_secondary")
    for name, (code, record) in before.items():
        code_again, record_again = after[name]
        assert record is not None and record_again is not None, name
        assert code_again == code.lower(), name
        for member in ("r_series", "x_series"):
            assert [x for row in record_again[member] for x in row] == pytest.approx(
                [x for row in record[member] for x in row], rel=1e-12, abs=0), (name, member)


ROUND_TRIPS = {"pv_feeder": PV_FEEDER, "linecode_case": LINECODE_CASE, "split_secondary": SPLIT_SECONDARY}


@pytest.mark.parametrize("case", ROUND_TRIPS)
def test_round_trip_solves_to_the_source_voltages_or_says_why_not(case, tmp_path):
    """Written to PMD, read back and written as a script by our own writer, the feeder solves in
    OpenDSSDirect to its source's node voltages, unless the write reported what it could not carry:
    the photovoltaic system of pv_feeder, without which its voltages are measurably lower."""
    import opendssdirect  # noqa: F401 (the peer the test checks against)
    findings, module = dss_engine.through_document(ROUND_TRIPS[case], "pmd-json", tmp_path / "document")
    worst = dss_engine.worst_voltage_difference(ROUND_TRIPS[case], module, tmp_path / "script")
    dropped = [f.message for f in findings if f.code == "EMIT.PMD.RECORD_DROPPED" and f.message.startswith("ibr ")]
    if case == "pv_feeder":
        assert dropped and worst > 1e-5
    else:
        assert dropped == [] and worst <= 1e-6


def test_a_two_phase_delta_delta_bank_round_trips_with_its_two_phases(tmp_path):
    """Both phases of a two-phase delta bank lie between its two conductors: the ENGINEERING
    document states them in its taps, the bank reads back two-phase, and the script written from
    the re-read solves to the source's voltage across the floating secondary in OpenDSSDirect."""
    import opendssdirect  # noqa: F401 (the peer the test checks against)
    script = DATA / "pmd" / "round_trips" / "two_phase_delta_delta.dss"
    findings, module = dss_engine.through_document(script, "pmd-json", tmp_path / "document")
    document = json.loads((tmp_path / "document" / "case.json").read_text())
    unit = document["transformer"]["t"]
    assert (unit["connections"], unit["tm_set"]) == ([[1, 2], [1, 2]], [[1.0, 1.0], [1.0, 1.0]])
    assert [t["phases"] for t in stored_data(module)["transformers"]] == [2]
    theirs, ours = dss_engine.solved_phasors(script, module, tmp_path / "script")
    assert dss_engine.worst_of(theirs, ours, across=[("b.1", "b.2")]) <= 1e-6
    # A delta between two conductors whose taps are stated for one phase stays one phase.
    document["transformer"]["t"]["tm_set"] = [[1.0], [1.0]]
    again = read_text(json.dumps(document))
    assert [t["phases"] for t in stored_data(again)["transformers"]] == [1]


def test_a_large_document_in_memory_is_the_file_written(tmp_path):
    """A written text of several MiB comes back in memory byte for byte as the file it writes."""
    lines = ["Clear", "New Circuit.big basekv=12.47 bus1=b0 phases=3",
             "New Linecode.lc nphases=3 r1=0.3 x1=0.6 r0=0.6 x0=1.2 units=kft"]
    for k in range(1, 6001):
        lines.append(f"New Line.l{k} bus1=b{k - 1} bus2=b{k} linecode=lc length=0.{k % 9 + 1} units=kft")
        lines.append(f"New Load.d{k} bus1=b{k}.{k % 3 + 1} phases=1 kv=7.2 kw={k % 50 + 1} kvar=1")
    module = K._deserialize_memory(
        K._parse_memory("\n".join(lines).encode(), "big.dss")._serialize_memory()["artifacts"][0]["data"])
    data = module._emit_memory("pmd")["artifacts"][0]["data"]
    data = data.encode() if isinstance(data, str) else bytes(data)
    assert len(data) > 4 << 20
    module._emit_path("pmd", str(tmp_path / "big.json"))
    assert data == (tmp_path / "big.json").read_bytes()
    loads = json.loads(data)["load"]
    assert len(loads) == 6000 and loads["d17"]["connections"][0] == 3 and loads["d17"]["configuration"] == "WYE"
