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
