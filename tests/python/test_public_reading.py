"""The public reading roads: `kelvane.parse` and `kelvane.deserialize` over every kind of source,
the format names they take, and the coded errors of bad input."""

import io
import json
import pathlib

import pytest

import kelvane
import kelvane._kelvane as native

PROJECT = pathlib.Path(__file__).resolve().parents[2]
FIVE_BUS = PROJECT / "examples" / "five_bus.m"
DATA = PROJECT / "tests" / "data"


def document_of(module: kelvane.KelModule) -> dict:
    return json.loads(module.serialize()["artifacts"][0]["data"])


@pytest.fixture(scope="module")
def reference() -> dict:
    """The module document the native path road gives for the case."""
    return json.loads(native._KelModule._parse_path(str(FIVE_BUS))._serialize_memory()["artifacts"][0]["data"])


class NamedStream(io.BytesIO):
    name = "/some/folder/five_bus.m"


@pytest.mark.parametrize("make_source", [
    pytest.param(lambda: str(FIVE_BUS), id="str path"),
    pytest.param(lambda: FIVE_BUS, id="PathLike"),
    pytest.param(lambda: FIVE_BUS.read_bytes(), id="bytes"),
    pytest.param(lambda: bytearray(FIVE_BUS.read_bytes()), id="bytearray"),
    pytest.param(lambda: memoryview(FIVE_BUS.read_bytes()), id="memoryview"),
    pytest.param(lambda: NamedStream(FIVE_BUS.read_bytes()), id="file object named by its own name"),
])
def test_every_source_kind_reads_the_same_network(make_source, reference):
    source = make_source()
    name = "five_bus.m" if isinstance(source, (bytes, bytearray, memoryview)) else None
    module = kelvane.parse(source, name=name)
    assert isinstance(module, kelvane.KelModule)
    # The value is the one the path road reads; only the source descriptor may differ.
    assert document_of(module)["value"] == reference["value"]


class TextPath(str):
    pass


@pytest.mark.parametrize("format", [None, "matpower", "MATPOWER"])
def test_a_path_reads_the_same_document_whatever_its_type(format):
    # Text paths take the short road; the others go through the general shaping of the source.
    documents = [document_of(kelvane.parse(make(FIVE_BUS), format)) for make in (str, TextPath, pathlib.Path)]
    assert documents[0] == documents[1] == documents[2]
    assert [source["name"] for source in documents[0]["sources"]] == ["five_bus.m"]


def test_an_open_file_reads_like_its_path(reference):
    with open(FIVE_BUS, "rb") as case:
        module = kelvane.parse(case)
    document = document_of(module)
    assert document["value"] == reference["value"]
    assert [source["name"] for source in document["sources"]] == ["five_bus.m"]


def test_memory_source_name_routes_and_is_recorded():
    module = kelvane.parse(FIVE_BUS.read_bytes(), name="renamed.m")
    assert [source["name"] for source in document_of(module)["sources"]] == ["renamed.m"]
    # Without a name the data is routed by the declared format alone.
    assert kelvane.parse(FIVE_BUS.read_bytes(), "matpower").network.n_buses == 5


@pytest.mark.parametrize("format", ["matpower", "MATPOWER", "Matpower", "m"])
def test_format_takes_tokens_and_aliases(format):
    assert kelvane.resolve_format(format)[0] == "matpower"
    module = kelvane.parse(FIVE_BUS.read_bytes(), format, name="case.txt")
    assert module.type_name == "kelvane.BalancedNetwork"


@pytest.mark.parametrize("source, format, kwargs, error, code", [
    (b"function mpc = broken\n", None, {"name": "broken.m"}, kelvane.KelvaneParseError,
     "PARSE.MATPOWER.MALFORMED"),
    (FIVE_BUS, "no-such-format", {}, kelvane.KelvaneError, "REQUEST.FORMAT.UNKNOWN"),
    (FIVE_BUS, "not a format!", {}, kelvane.KelvaneError, "REQUEST.FORMAT.INVALID_ID"),
    (str(FIVE_BUS), "no-such-format", {}, kelvane.KelvaneError, "REQUEST.FORMAT.UNKNOWN"),
    (str(FIVE_BUS), "not a format!", {}, kelvane.KelvaneError, "REQUEST.FORMAT.INVALID_ID"),
    (str(FIVE_BUS), "psse", {"name": "ignored.m"}, kelvane.KelvaneParseError, "PARSE.SOURCE.MALFORMED"),
    (b"", None, {"name": ""}, kelvane.KelvaneError, "REQUEST.SOURCE.INVALID_NAME"),
])
def test_bad_input_raises_coded_errors(source, format, kwargs, error, code):
    with pytest.raises(error) as caught:
        kelvane.parse(source, format, **kwargs)
    assert caught.value.code == code
    assert str(caught.value).startswith(code)


def test_a_module_document_is_pointed_to_deserialize(tmp_path):
    document = kelvane.parse(FIVE_BUS).serialize(tmp_path / "five_bus.kel.json")["artifacts"][0]["path"]
    with pytest.raises(kelvane.KelvaneError) as caught:
        kelvane.parse(document)
    assert caught.value.code == "REQUEST.PARSE.KELVANE_IR"


def test_operating_system_failures_are_os_errors(tmp_path):
    with pytest.raises(FileNotFoundError):
        kelvane.parse(tmp_path / "missing.m")
    with pytest.raises(FileNotFoundError):
        kelvane.deserialize(tmp_path / "missing.kel.json")


@pytest.mark.parametrize("source", [12, None, ["five_bus.m"], io.StringIO("text")])
def test_sources_of_other_types_are_refused(source):
    with pytest.raises(TypeError):
        kelvane.parse(source)
    with pytest.raises(TypeError):
        kelvane.deserialize(source)


@pytest.mark.parametrize("make_source", [
    pytest.param(lambda path: path, id="PathLike"),
    pytest.param(lambda path: str(path), id="str path"),
    pytest.param(lambda path: path.read_bytes(), id="bytes"),
    pytest.param(lambda path: io.BytesIO(path.read_bytes()), id="file object"),
])
def test_serialize_and_deserialize_round_trip(tmp_path, make_source):
    module = kelvane.parse(FIVE_BUS).to_dc_pf_instance()
    target = tmp_path / "instance.kel.json"
    report = module.serialize(target)
    assert report["artifacts"][0]["path"] == str(target)
    again = kelvane.deserialize(make_source(target))
    assert again.type_name == "kelvane.DcPfInstance"
    assert document_of(again) == document_of(module)
    # The in-memory document holds the same bytes as the file.
    assert module.serialize()["artifacts"][0]["data"] == target.read_bytes()


@pytest.mark.parametrize("text, code", [
    (b"\xff\xfe", "READ.MODULE.INVALID"),
    (json.dumps({"schema": "kel-ir", "version": 99, "producer": {"name": "x", "version": "1"},
                 "value": {"type": "kelvane.BalancedNetwork", "data": {}}}).encode(), None),
])
def test_bad_documents_raise_coded_errors(text, code):
    with pytest.raises(kelvane.KelvaneError) as caught:
        kelvane.deserialize(text)
    assert caught.value.code.startswith("READ.MODULE." if code is None else code)


def test_distribution_case_reads_as_multiconductor_network():
    module = kelvane.parse(DATA / "dss" / "radial" / "radial.dss")
    assert module.type_name == "kelvane.MulticonductorNetwork"
    assert isinstance(module.network, kelvane.dist.MulticonductorNetwork)


def test_include_root_lets_an_opendss_case_reach_a_library_beside_it():
    case = pathlib.Path(__file__).resolve().parents[1] / "data" / "dss" / "shared_codes" / "feeder4" / "master.dss"
    confined = kelvane.parse(case)
    assert "READ.DSS.INCLUDE_REFUSED" in [d.code for d in confined.diagnostics]
    for root in (case.parents[1], str(case.parents[1])):
        rooted = kelvane.parse(case, include_root=root)
        codes = [d.code for d in rooted.diagnostics]
        assert "READ.DSS.INCLUDE_REFUSED" not in codes and "READ.DSS.LINECODE_UNKNOWN" not in codes
        assert isinstance(rooted.network, kelvane.dist.MulticonductorNetwork)
    with pytest.raises(native.KelvaneError) as caught:
        kelvane.parse(case.read_bytes(), name="master.dss", include_root=case.parents[1])
    assert caught.value.code == "REQUEST.SOURCE.INVALID_PATH"
