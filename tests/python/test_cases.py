"""Reading cases into handles and writing them out again: paths, memory, formats and failures."""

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


def test_public_cases_round_trip(shared_data):
    for path in sorted((shared_data / "matpower").glob("pglib_opf_case*_ieee.m"))[:3]:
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
    (lambda: K._parse_path(str(CASE), "MATPOWER"), native.KelvaneError, "REQUEST.FORMAT.INVALID_ID"),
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
    assert K._parse_path.__text_signature__ == "(path, format=None)"
    assert K._parse_path.__doc__ == "Private path acquisition used by the public `parse` function."
    assert K._parse_memory.__text_signature__ == "(data, name, format=None)"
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


def test_matpower_data_the_reader_does_not_carry_is_reported(test_data):
    handle = K._parse_path(str(test_data / "matpower" / "case_dropped_fields.m"))
    findings = handle.diagnostics
    assert {(d.code, d.severity) for d in findings} == {("READ.MATPOWER.FIELD_DROPPED", "warning")}
    messages = [d.message for d in findings]
    assert messages[:3] == [
        f"2 `{section}` row(s) hold values past column {mapped} (up to column {widest}), which this reader does "
        "not map; they were dropped"
        for section, mapped, widest in [("bus", 13, 17), ("branch", 13, 17), ("gen", 21, 25)]
    ]
    assert "2 reactive power cost row(s) of `gencost` dropped" in messages[4]
    assert messages[5] == "`bus_name` holds 2 name(s) for 3 bus(es), so no bus name was read"
    assert messages[6].startswith(
        "4 MATPOWER field assignment(s) not read: `gentype`, `genfuel`, `reserves.zones`, `bus(...)`;")
    assert len(messages) == 8
    assert all(len(d.spans) == 1 and d.spans[0].source == "/input" for d in findings)


def test_public_matpower_cases_carry_every_field(shared_data):
    # The public cases hold only the sections and columns the reader maps: nothing is reported.
    for path in sorted((shared_data / "matpower").glob("pglib_opf_case*.m")):
        if path.stat().st_size > 2_000_000:
            continue
        assert K._parse_path(str(path)).diagnostics == [], path.name
