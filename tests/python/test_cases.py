"""Reading cases into handles and writing them out again: paths, memory, formats and failures."""

import json
import math
import os
import pathlib

import pytest

import kelvane._kelvane as native

K = native._KelModule
CASE = pathlib.Path(__file__).resolve().parents[1] / "data" / "matpower" / "case_sections.m"


@pytest.fixture
def handle():
    return K._parse_path(str(CASE))


def test_parse_path_and_memory(handle):
    assert handle._type_name == "kelvane.BalancedNetwork"
    # The fixture holds reactive cost rows and a field the reader does not carry: one finding each.
    assert repr(handle) == "KelModule(value=kelvane.BalancedNetwork, diagnostics=2, history=0)"
    assert repr(K._parse_path(str(CASE), None)) == repr(handle)
    assert repr(K._parse_path(path=str(CASE), format="matpower")) == repr(handle)
    assert repr(K._parse_memory(CASE.read_bytes(), "case.m")) == repr(handle)
    assert K._parse_memory(data=CASE.read_bytes(), name="x", format="matpower")._type_name == "kelvane.BalancedNetwork"


def test_emit_memory_report(handle):
    before = repr(handle)
    report = handle._emit_memory("matpower")
    assert list(report) == ["artifacts", "layout", "fidelity", "diagnostics"]
    (artifact,) = report["artifacts"]
    assert list(artifact) == ["name", "data", "path"]
    assert artifact["name"] == "case" and type(artifact["data"]) is bytes and artifact["path"] is None
    assert report["layout"] == "file"
    assert report["fidelity"] in ("exact_same_format", "canonical")
    assert repr(handle) == before


def test_written_text_reads_back_and_writes_the_same_bytes(handle):
    first = handle._emit_memory("matpower")["artifacts"][0]["data"]
    again = K._parse_memory(first, "again.m")
    assert again._emit_memory("matpower")["artifacts"][0]["data"] == first
    document = handle._serialize_memory()["artifacts"][0]["data"]
    restored = K._deserialize_memory(document)
    assert repr(restored) == repr(handle)
    assert restored._serialize_memory()["artifacts"][0]["data"] == document


def test_public_cases_round_trip(public_data):
    for path in sorted((public_data / "matpower").glob("pglib_opf_case*_ieee.m"))[:3]:
        handle = K._parse_path(str(path))
        text = handle._emit_memory("matpower")["artifacts"][0]["data"]
        assert K._parse_memory(text, path.name)._emit_memory("matpower")["artifacts"][0]["data"] == text
        document = handle._serialize_memory()["artifacts"][0]["data"]
        assert K._deserialize_memory(document)._serialize_memory()["artifacts"][0]["data"] == document


def test_emit_path_never_replaces(handle, tmp_path):
    target = tmp_path / "out.m"
    report = handle._emit_path("matpower", str(target))
    assert report["artifacts"] == [{"name": "out.m", "data": None, "path": str(target)}]
    written = target.read_bytes()
    with pytest.raises(native.KelvaneError) as caught:
        handle._emit_path(format="matpower", path=str(target))
    assert caught.value.code == "REQUEST.OUTPUT.COLLISION"
    assert target.read_bytes() == written
    assert sorted(os.listdir(tmp_path)) == ["out.m"]


@pytest.mark.parametrize("call, error, code", [
    (lambda: K._parse_path(""), native.KelvaneError, "REQUEST.SOURCE.INVALID_PATH"),
    (lambda: K._parse_path(str(CASE), "MAT POWER"), native.KelvaneError, "REQUEST.FORMAT.INVALID_ID"),
    (lambda: K._parse_path(str(CASE), "no-such"), native.KelvaneError, "REQUEST.FORMAT.UNKNOWN"),
    (lambda: K._parse_memory(b"x", ""), native.KelvaneError, "REQUEST.SOURCE.INVALID_NAME"),
    (lambda: K._parse_memory(b"x", "a" * 65_537), native.KelvaneError, "REQUEST.SOURCE.INVALID_NAME"),
    (lambda: K._parse_memory(b"x", "a\0.m"), native.KelvaneError, "REQUEST.SOURCE.INVALID_NAME"),
    (lambda: K._parse_memory(CASE.read_bytes().replace(b"mpc.bus = [", b"mpc.bus = [[", 1), "c.m"),
     native.KelvaneParseError, "PARSE.MATPOWER.MALFORMED"),
])
def test_read_failures(call, error, code):
    with pytest.raises(error) as caught:
        call()
    assert type(caught.value) is error
    assert caught.value.code == code


def test_a_name_at_the_bound_is_accepted():
    assert K._parse_memory(CASE.read_bytes(), "a" * 65_534 + ".m")._type_name == "kelvane.BalancedNetwork"


def test_missing_path_raises_the_operating_system_error(tmp_path):
    missing = tmp_path / "missing.m"
    with pytest.raises(FileNotFoundError) as caught:
        K._parse_path(str(missing))
    assert caught.value.filename == str(missing) and caught.value.errno == 2
    assert not hasattr(caught.value, "code")


def test_module_documents_are_not_cases(handle):
    document = handle._serialize_memory()["artifacts"][0]["data"]
    with pytest.raises(native.KelvaneError) as caught:
        K._parse_memory(document, "module.json")
    assert caught.value.code == "REQUEST.PARSE.KELVANE_IR"


@pytest.mark.parametrize("call, parameter", [
    (lambda: K._parse_path(pathlib.Path(CASE)), "path"),
    (lambda: K._parse_path(str(CASE), format=b"matpower"), "format"),
    (lambda: K._parse_memory(bytearray(b"x"), "x.m"), "data"),
    (lambda: K._parse_memory(b"x", b"x.m"), "name"),
])
def test_argument_types(call, parameter):
    with pytest.raises(TypeError) as caught:
        call()
    assert caught.value.__notes__ == [f"while processing '{parameter}'"]


def test_emit_failures_leave_the_handle(handle):
    before = repr(handle)
    with pytest.raises(native.KelvaneError) as caught:
        handle._emit_memory("no-such-format")
    assert caught.value.code == "REQUEST.EMIT.UNKNOWN_FORMAT"
    with pytest.raises(TypeError) as caught:
        handle._emit_path("matpower")
    assert str(caught.value) == "_KelModule._emit_path() missing 1 required positional argument: 'path'"
    assert repr(handle) == before


def test_case_method_signatures():
    assert K._parse_path.__text_signature__ == "(path, format=None, *, include_root=None)"
    assert K._parse_path.__doc__ == "Private path acquisition used by the public `parse` function."
    assert K._parse_memory.__text_signature__ == "(data, name, format=None, *, include_root=None)"
    assert K._emit_path.__text_signature__ == "($self, format, path)"
    assert K._emit_memory.__text_signature__ == "($self, format)"


def test_handles_and_network_handles(handle):
    copy = handle._copy()
    assert copy is not handle and repr(copy) == repr(handle)
    network = handle.as_balanced_network()
    assert type(network) is native._BalancedNetwork
    back = K.from_balanced_network(network)
    assert repr(back) == repr(handle)
    assert back._emit_memory("matpower")["artifacts"][0]["data"] == handle._emit_memory("matpower")["artifacts"][0]["data"]
    del handle, copy
    assert K.from_balanced_network(network)._type_name == "kelvane.BalancedNetwork"


# --- PyPSA folders: bus labels, dropped columns and typed lines through a canonical write ---

PYPSA = CASE.parents[1] / "pypsa"


def network_data(handle):
    """The stored network of a handle, as its module document states it."""
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def canonical_copy(handle):
    """The handle's value without its retained source, so that a write regenerates the folder."""
    return K._deserialize_memory(handle._serialize_memory()["artifacts"][0]["data"])


def bus_names_of_elements(network):
    """Every bus name, then the bus name of every branch end, load and generator, in list order."""
    names = {bus["id"]: bus.get("name") or str(bus["id"]) for bus in network["buses"]}
    return ([bus.get("name") for bus in network["buses"]],
            [(names[b["from"]], names[b["to"]]) for b in network["branches"]],
            [names[load["bus"]] for load in network["loads"]],
            [names[gen["bus"]] for gen in network["generators"]])


def write_and_read(handle, target):
    report = handle._emit_path("pypsa-csv", str(target))
    assert report["fidelity"] == "canonical" and report["layout"] == "directory"
    return report, K._parse_path(str(target))


@pytest.mark.parametrize("folder, names", [
    ("labels_positional", ["2", "1", "bus_a"]),
    ("labels_decimal", ["0", "1", "2", "3", "4", "5"]),
])
def test_pypsa_bus_names_survive_a_canonical_write(tmp_path, folder, names):
    original = K._parse_path(str(PYPSA / folder))
    assert original.diagnostics == []
    before = network_data(original)
    assert [bus["name"] for bus in before["buses"]] == names
    report, again = write_and_read(canonical_copy(original), tmp_path / "out")
    assert not [d for d in report["diagnostics"] if d.code == "READ.PYPSA.NAME_REMAPPED"]
    assert again.diagnostics == []
    assert bus_names_of_elements(network_data(again)) == bus_names_of_elements(before)


def test_pypsa_typed_lines_take_their_type_and_are_written_back(tmp_path):
    source = tmp_path / "typed"
    source.mkdir()
    (source / "network.csv").write_text("name,kelvane_base_mva\ntyped,100\n")
    (source / "buses.csv").write_text("name,v_nom\na,380\nb,380\n")
    (source / "lines.csv").write_text("name,bus0,bus1,type,length,num_parallel,carrier\n"
                                      "line_1,a,b,Al/St 240/40 4-bundle 380.0,12.5,2,AC\n")
    handle = K._parse_path(str(source))
    assert [(d.code, d.message) for d in handle.diagnostics] == [
        ("READ.PYPSA.FIELD_DROPPED",
         "lines.csv: column(s) `carrier` dropped: no canonical field holds them (1 of 1 row(s) state a value)"),
    ]
    assert network_data(handle)["branches"][0]["extras"] == {
        "pypsa_length": 12.5, "pypsa_num_parallel": 2.0, "pypsa_type": "Al/St 240/40 4-bundle 380.0"}
    # The type's figures: 0.03 and 0.246 ohm/km, 13.8 nF/km at 50 Hz; two circuits of 12.5 km.
    z = 380.0 ** 2 / 100.0
    branch = network_data(handle)["branches"][0]
    assert (branch["r"], branch["x"], branch["b"]) == pytest.approx(
        (0.03 * 12.5 / 2 / z, 0.246 * 12.5 / 2 / z, 2 * math.pi * 50 * 13.8e-9 * 12.5 * 2 * z), rel=1e-12)
    _, again = write_and_read(canonical_copy(handle), tmp_path / "out")
    (header, row) = (tmp_path / "out" / "lines.csv").read_text().splitlines()
    assert header == "name,bus0,bus1,r,x,b,g,s_nom,v_ang_min,v_ang_max,active,type,length,num_parallel"
    # No s_nom (PyPSA's default 0) reads as unrated, which a folder states as an infinite s_nom.
    assert row.endswith(",0,inf,-360,360,true,Al/St 240/40 4-bundle 380.0,12.5,2")
    assert [float(value) for value in row.split(",")[3:6]] == pytest.approx(
        [0.03 * 12.5 / 2, 0.246 * 12.5 / 2, 2 * math.pi * 50 * 13.8e-9 * 12.5 * 2], rel=1e-12)
    assert network_data(again)["branches"][0]["extras"] == network_data(handle)["branches"][0]["extras"]
    assert network_data(again)["branches"][0]["x"] == pytest.approx(branch["x"], rel=1e-12)


def test_pypsa_shared_folder_reads_back_after_a_write(public_data, tmp_path):
    folder = public_data / "pypsa" / "ac-dc-meshed"
    series = K._parse_path(str(folder))
    assert series._type_name == "kelvane.TimeSeries<kelvane.BalancedNetwork>"
    dropped = {d.message.split(":")[0]: d.message for d in series.diagnostics if d.code == "READ.PYPSA.FIELD_DROPPED"}
    assert "`carrier`" in dropped["generators.csv"] and "`capital_cost`" in dropped["generators.csv"]
    assert "`p_nom_extendable`" in dropped["generators.csv"] and "`efficiency`" in dropped["generators.csv"]
    first = series._time_series_get(0)
    report, again = write_and_read(first, tmp_path / "out")
    assert not [d for d in report["diagnostics"] if d.code == "READ.PYPSA.NAME_REMAPPED"]
    before, after = network_data(first), network_data(again)
    assert bus_names_of_elements(after) == bus_names_of_elements(before)
    assert [load["p"] for load in after["loads"]] == [load["p"] for load in before["loads"]]
    assert [gen["pmax"] for gen in after["generators"]] == pytest.approx([gen["pmax"] for gen in before["generators"]])
    assert [b["x"] for b in after["branches"]] == pytest.approx([b["x"] for b in before["branches"]])


RAW35 = pathlib.Path(__file__).resolve().parents[1] / "data" / "psse" / "node_breaker_rev35.raw"


def codes(diagnostics):
    return [diagnostic.code for diagnostic in diagnostics]


@pytest.mark.parametrize("declared", [None, "psse", "psse35"])
def test_psse_source_is_copied_into_its_own_revision_only(declared):
    handle = K._parse_path(str(RAW35), declared)
    copied = handle._emit_memory("psse35")
    assert copied["fidelity"] == "exact_same_format" and copied["diagnostics"] == []
    assert copied["artifacts"][0]["data"] == RAW35.read_bytes()
    for target, revision in [("psse", 33), ("psse34", 34)]:
        written = handle._emit_memory(target)
        assert written["fidelity"] == "canonical"
        notes = [d.message for d in written["diagnostics"] if d.code == "EMIT.PSSE.DOWNGRADED"]
        assert notes == [f"PSS/E source is revision 35 but the emission target is revision {revision}; the older "
                         "layout drops fields the source carried (emit as psse35 to keep them)"]


def test_psse_text_cut_short_is_reported():
    text = RAW35.read_bytes()
    cut = text[:text.index(b"0 / END OF BUS DATA")]
    handle = K._parse_memory(cut, "cut.raw")
    (finding,) = [d for d in handle.diagnostics if d.code == "READ.PSSE.SOURCE_TRUNCATED"]
    assert finding.message.startswith("PSS/E text ends at line 10 inside BUS DATA")
    assert finding.severity == "error"
    assert "READ.PSSE.SOURCE_TRUNCATED" not in codes(K._parse_path(str(RAW35)).diagnostics)


ZERO_BUS = b"""function mpc = zero_bus
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [
	0	3	10	0	0	0	1	1	0	135	1	1.1	0.9;
	1	1	5	0	0	0	1	1	0	135	1	1.1	0.9;
];
mpc.gen = [
	0	10	0	10	-10	1	100	1	20	0;
];
mpc.branch = [
	0	1	0.01	0.1	0	0	0	0	0	0	1	-360	360;
];
"""


def test_psse_bus_zero_is_refused_before_anything_is_written(tmp_path):
    handle = K._parse_memory(ZERO_BUS, "zero_bus.m")
    target = tmp_path / "case.raw"
    for format in ["psse", "psse35"]:
        with pytest.raises(native.KelvaneError) as caught:
            handle._emit_path(format, str(target))
        assert caught.value.code == "EMIT.FORMAT.REQUIRED_VALUE_MISSING"
        assert "bus 0 cannot be written" in str(caught.value)
    assert os.listdir(tmp_path) == []
    assert handle._emit_memory("matpower")["fidelity"] == "exact_same_format"


def test_matpower_data_the_reader_does_not_carry_is_reported(test_data):
    handle = K._parse_path(str(test_data / "matpower" / "case_dropped_fields.m"))
    findings = handle.diagnostics
    assert {(d.code, d.severity) for d in findings} == {("READ.MATPOWER.FIELD_DROPPED", "warning"),
                                                        ("READ.MATPOWER.STATEMENT_UNAPPLIED", "error")}
    messages = [d.message for d in findings]
    assert messages[:3] == [
        f"2 `{section}` row(s) hold values past column {mapped} (up to column {widest}), which this reader does "
        "not map; they were dropped"
        for section, mapped, widest in [("bus", 13, 17), ("branch", 13, 17), ("gen", 21, 25)]
    ]
    assert "2 reactive power cost row(s) of `gencost` dropped" in messages[4]
    assert messages[5] == "`bus_name` holds 2 name(s) for 3 bus(es), so no bus name was read"
    assert messages[6].startswith("3 MATPOWER field assignment(s) not read: `gentype`, `genfuel`, `reserves.zones`;")
    path = test_data / "matpower" / "case_dropped_fields.m"
    assert messages[8].startswith(f"{path}, line 51: `mpc.bus(3, 3)` changes column(s) 3 of the `bus` table after it "
                                  "is stated")
    assert len(messages) == 9
    assert all(len(d.spans) == 1 and d.spans[0].source == "/input" for d in findings)


# A distribution case that converts its units in code after its tables, as MATPOWER's case33bw does.
UNITS_IN_CODE = b"""function mpc = units_in_code
mpc.version = '2';
mpc.baseMVA = 10;
mpc.bus = [ 1 3 0 0 0 0 1 1 0 12.66 1 1 1;
            2 1 100 60 0 0 1 1 0 12.66 1 1.1 0.9; ];
mpc.gen = [ 1 0 0 10 -10 1 100 1 10 0 0 0 0 0 0 0 0 0 0 0 0; ];
mpc.branch = [ 1 2 0.0922 0.047 0 0 0 0 0 0 1 -360 360; ];
[PQ, PV, REF, NONE, BUS_I, BUS_TYPE, PD, QD] = idx_bus;
[F_BUS, T_BUS, BR_R, BR_X] = idx_brch;
Vbase = mpc.bus(1, BASE_KV) * 1e3;
Sbase = mpc.baseMVA * 1e6;
mpc.branch(:, [BR_R BR_X]) = mpc.branch(:, [BR_R BR_X]) / (Vbase^2 / Sbase);
mpc.bus(:, [PD, QD]) = mpc.bus(:, [PD, QD]) / 1e3;
"""


def test_matpower_statements_that_change_table_values_are_error_findings():
    """The values stand as the tables state them (ohms and kW), so the module is not the case: an error
    finding per statement names the columns, and the README's completeness check says so."""
    module = K._parse_memory(UNITS_IN_CODE, "units_in_code.m", "matpower")
    found = [(d.code, d.severity, d.message) for d in module.diagnostics]
    rest = " after it is stated; this reader does not run statements, so the network holds the table's stated " \
           "values, unconverted"
    assert found == [
        ("READ.MATPOWER.STATEMENT_UNAPPLIED", "error",
         "units_in_code.m, line 12: `mpc.branch(:, [BR_R BR_X])` changes column(s) BR_R, BR_X of the `branch` table"
         + rest),
        ("READ.MATPOWER.STATEMENT_UNAPPLIED", "error", "units_in_code.m, line 13: `mpc.bus(:, [PD, QD])` changes "
                                                       "column(s) PD, QD of the `bus` table" + rest)]
    assert [UNITS_IN_CODE[d.spans[0].byte_start:d.spans[0].byte_end].split(b" =")[0] for d in module.diagnostics] == [
        b"mpc.branch(:, [BR_R BR_X])", b"mpc.bus(:, [PD, QD])"]
    complete = not [finding for finding in module.diagnostics if finding.severity == "error"]
    assert not complete
    loads = json.loads(module._serialize_memory()["artifacts"][0]["data"])["value"]["data"]["loads"]
    assert [(load["p"], load["q"]) for load in loads] == [(100.0, 60.0)]


def test_matpower_blocks_the_case_turns_off_change_nothing(test_data):
    """`fixed = 0;` then `if fixed ... end`: MATLAB never runs the block, so the network is the case and no error
    says otherwise; a block whose condition the text does not decide keeps its error, which says where it is."""
    path = test_data / "matpower" / "switched_off_block.m"
    for module, where in [(K._parse_path(str(path)), f"{path}, line 21"),
                          (K._parse_memory(path.read_bytes(), "<memory>", "matpower"), "line 21")]:
        found = [(d.code, d.severity, d.message.split(": `")[0]) for d in module.diagnostics]
        assert found == [("READ.MATPOWER.STATEMENT_UNAPPLIED", "error", where)]
        # The span stays on the acquired buffer and covers the statement the message names.
        span = module.diagnostics[0].spans[0]
        assert span.source == "/input"
        assert path.read_bytes()[span.byte_start:span.byte_end] == path.read_text().splitlines()[20].encode()
        gen = json.loads(module._serialize_memory()["artifacts"][0]["data"])["value"]["data"]["generators"][0]
        assert (gen["pmax"], gen["pmin"]) == (250.0, 10.0)


@pytest.mark.parametrize("line, expected", [("50/3", 50 / 3), ("100 * 0.75", 100 * 0.75), ("1e3/3", 1e3 / 3)])
def test_matpower_base_power_written_as_a_quotient_or_product(test_data, line, expected):
    text = (test_data / "matpower" / "quotient_base.m").read_text().replace("mpc.baseMVA = 50/3;",
                                                                         f"mpc.baseMVA = {line};")
    module = K._parse_memory(text.encode(), "quotient_base.m", "matpower")
    data = json.loads(module._serialize_memory()["artifacts"][0]["data"])["value"]["data"]
    assert data["base_mva"] == expected
    assert not module.diagnostics


def test_public_matpower_cases_carry_every_field(public_data):
    # The public cases hold only the sections and columns the reader maps: nothing is reported.
    for path in sorted((public_data / "matpower").glob("pglib_opf_case*.m")):
        if path.stat().st_size > 2_000_000:
            continue
        assert K._parse_path(str(path)).diagnostics == [], path.name
