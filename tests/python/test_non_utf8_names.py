"""A name holding the byte 0xE9 (Latin-1 "é", not UTF-8) in a case of each text format: the reader
either refuses the case, or the module it makes is written as a document that Python's `json` parses
and that its own reader reads back. The line-based case formats read such a text as windows-1252,
with one warning that says where the first byte that is not UTF-8 lies."""

import json
import shutil

import pypowsybl as pp
import pytest

import kelvane._kelvane as native

K = native._KelModule

BAD = b"\xe9"

# (format, fixture under tests/data (a file or a folder), file edited inside a folder, bytes replaced,
#  by, declared format). A folder is read whole (PyPSA), unless the edited file is its main script
#  (OpenDSS, which follows the script's includes).
CASES = [
    ("matpower", "matpower/case_sections.m", None, b"'East'", b"'E" + BAD + b"st'", None),
    ("psse", "psse/sections_rev33.raw", None, b"'TWO         '", b"'TW" + BAD + b"         '", None),
    ("ieee-cdf", "ieee_cdf/case_sections.txt", None, b"Bus 2     HV", b"Bus " + BAD + b"     HV", "ieee-cdf"),
    ("pypsa-csv", "pypsa/grid", "buses.csv", b"\nSouth,", b"\nSo" + BAD + b"th,", None),
    ("dss", "dss/feeder", "feeder.dss", b"New Circuit.Brookfield", b"New Circuit.Brookf" + BAD + b"eld", None),
    ("psse-con", "contingency/sample.con", None, b"SUBSYSTEM 'AREA 1'", b"SUBSYSTEM 'AREA " + BAD + b"'", None),
    ("psse-mon", "contingency/sample.mon", None, b"'TIE-1'", b"'TIE-" + BAD + b"'", None),
    ("psse-sub", "contingency/sample.sub", None, b"'NORTH'", b"'NORT" + BAD + b"'", None),
]


def edited_case(test_data, tmp_path, fixture, inner, old, new):
    source = test_data / fixture
    if source.is_dir():
        target = tmp_path / source.name
        shutil.copytree(source, target)
        edited = target / inner
    else:
        target = edited = tmp_path / source.name
        shutil.copyfile(source, target)
    content = edited.read_bytes()
    assert content.count(old) >= 1, (fixture, old)
    edited.write_bytes(content.replace(old, new, 1))
    return edited if edited.suffix == ".dss" else target


def original_case(test_data, fixture, inner):
    source = test_data / fixture
    return source / inner if inner and inner.endswith(".dss") else source


@pytest.mark.parametrize("name, fixture, inner, old, new, declared", CASES, ids=[c[0] for c in CASES])
def test_a_latin1_byte_in_a_name_is_refused_or_written_as_utf8(test_data, tmp_path, name, fixture, inner, old, new,
                                                               declared):
    # The untouched fixture reads, so a refusal below is the byte's doing.
    K._parse_path(str(original_case(test_data, fixture, inner)), declared)
    path = edited_case(test_data, tmp_path, fixture, inner, old, new)
    try:
        module = K._parse_path(str(path), declared)
    except native.KelvaneError as refused:
        # A refusal names the encoding fault, whichever reader's code carries it.
        assert "not valid UTF-8" in str(refused), (name, refused.code, str(refused))
        return
    document = module._serialize_memory()["artifacts"][0]["data"]
    parsed = json.loads(document)  # raises on bytes that are not UTF-8
    assert parsed["value"]["type"].startswith("kelvane."), name
    again = K._deserialize_memory(document)._serialize_memory()["artifacts"][0]["data"]
    assert again == document, name


def test_a_module_document_with_a_latin1_byte_is_refused(test_data):
    document = K._parse_path(str(test_data / "matpower" / "case_sections.m"))._serialize_memory()["artifacts"][0]["data"]
    at = document.index(b'"East"') + 2
    with pytest.raises(native.KelvaneError) as caught:
        K._deserialize_memory(document[:at] + BAD + document[at + 1:])
    assert caught.value.code == "READ.MODULE.INVALID"
    assert "not valid UTF-8" in str(caught.value)


# The line-based text formats read a file that is not UTF-8 as windows-1252: (format, fixture,
# file edited inside a folder, bytes replaced, by (as many bytes), declared format, the reader's
# code, the name as the module holds it after the read, the name as it holds the untouched
# fixture's).
TEXT_CASES = [
    ("psse", "psse/sections_rev33.raw", None, b"'TWO         '", b"'TW" + BAD + b"         '", None,
     "READ.PSSE.VALUE_SUBSTITUTED", "TW\u00e9", "TWO"),
    ("matpower", "matpower/case_sections.m", None, b"'East'", b"'\xc9ast'", None,
     "READ.MATPOWER.VALUE_SUBSTITUTED", "\u00c9ast", "East"),
    ("ieee-cdf", "ieee_cdf/case_sections.txt", None, b"Bus 2     HV", b"Bus " + BAD + b"     HV", "ieee-cdf",
     "READ.IEEE_CDF.VALUE_SUBSTITUTED", "Bus \u00e9     HV", "Bus 2     HV"),
    ("ieee-cdf undeclared", "ieee_cdf/case_sections.txt", None, b"Bus 2     HV", b"Bus " + BAD + b"     HV", None,
     "READ.IEEE_CDF.VALUE_SUBSTITUTED", "Bus \u00e9     HV", "Bus 2     HV"),
    # 0xC4 before a letter is a lead byte without its continuation; 0x80 is the euro sign.
    ("pslf", "pslf/eight_bus.epc", None, b'"BRAVO"', b'"BR\xc4VO"', None,
     "READ.PSLF.VALUE_SUBSTITUTED", "BR\u00c4VO", "BRAVO"),
    ("powerworld", "powerworld/five_bus.aux", None, b'"North Bus"', b'"North\x80Bus"', None,
     "READ.POWERWORLD.VALUE_SUBSTITUTED", "North\u20acBus", "North Bus"),
    ("dss", "dss/feeder", "feeder.dss", b"New Circuit.Brookfield", b"New Circuit.Brookf" + BAD + b"eld", None,
     "READ.DSS.VALUE_SUBSTITUTED", "Brookf\u00e9eld", "Brookfield"),
]


def value_text(module):
    return json.dumps(json.loads(module._serialize_memory()["artifacts"][0]["data"])["value"], ensure_ascii=False)


@pytest.mark.parametrize("name, fixture, inner, old, new, declared, code, read_name, original_name", TEXT_CASES,
                         ids=[c[0] for c in TEXT_CASES])
def test_a_text_that_is_not_utf8_reads_as_windows_1252(test_data, tmp_path, name, fixture, inner, old, new, declared,
                                                       code, read_name, original_name):
    path = edited_case(test_data, tmp_path, fixture, inner, old, new)
    module = K._parse_path(str(path), declared)
    edited_file = path if path.is_file() else path / inner
    at = edited_file.read_bytes().index(bytes([next(b for b in new if b >= 0x80)]))
    # One warning of the reader's own code names the first byte that is not UTF-8, where it lies
    # (on the record as a span; OpenDSS findings name the script and its line instead).
    notes = [d for d in module.diagnostics if "not valid UTF-8" in d.message]
    assert [d.code for d in notes] == [code]
    (note,) = notes
    assert note.message.endswith("); read as windows-1252")
    assert f"from index {at}, at line " in note.message
    assert [(s.byte_start, s.byte_end) for s in note.spans] == ([] if name == "dss" else [(at, at + 1)])
    # The name holds the byte's character; nothing else of the case differs from the untouched
    # read, and every other finding lies where it lay, on the same bytes.
    original = K._parse_path(str(original_case(test_data, fixture, inner)), declared)
    text = value_text(module)
    assert read_name in text
    assert text.replace(read_name, original_name) == value_text(original)
    others = lambda m: [(d.code, d.message.replace(read_name, original_name).replace(str(tmp_path), ""),
                         [(s.source, s.byte_start, s.byte_end) for s in d.spans]) for d in m.diagnostics
                        if "not valid UTF-8" not in d.message]
    assert others(module) == [(c, m.replace(str(test_data), ""), s) for c, m, s in others(original)]


# A RAW written on Windows: bus 2 is named "M-é" in ISO 8859-1; the load after it states INTRPT, of
# which the reader leaves a finding on the load record.
LATIN1_RAW = b"""0, 100.00, 33, 0, 1, 60.00
latin-1 names

1,'A', 138.0,3,1,1,1,1.0,0.0,1.1,0.9,1.1,0.9
2,'M-\xe9', 138.0,1,1,1,1,1.0,0.0,1.1,0.9,1.1,0.9
0 / END OF BUS DATA, BEGIN LOAD DATA
2,'1',1,1,1, 40.0,10.0, 0.0,0.0, 0.0,0.0, 1,1,1
0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA
0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA
1,'1', 40.0,0.0, 999.0,-999.0, 1.0,0, 100.0, 0.0,1.0, 0.0,0.0, 1.0, 1,100.0, 999.0,-999.0, 1,1.0
0 / END OF GENERATOR DATA, BEGIN BRANCH DATA
1,2,'1', 0.01,0.1,0.02, 0.0,0.0,0.0, 0.0,0.0,0.0,0.0, 1,1,0.0,1,1.0
0 / END OF BRANCH DATA
Q
"""


def bus_names(module):
    return {bus["id"]: bus.get("name") for bus in json.loads(module._serialize_memory()["artifacts"][0]["data"])
            ["value"]["data"]["buses"]}


def peer_bus_names(path):
    buses = pp.network.load(str(path)).get_bus_breaker_view_buses(all_attributes=True)
    return {int(identity.removeprefix("B")): name for identity, name in buses["name"].items()}


def test_a_latin1_raw_reads_with_its_names(tmp_path):
    path = tmp_path / "latin1.raw"
    path.write_bytes(LATIN1_RAW)
    module = K._parse_path(str(path))
    assert bus_names(module) == {1: "A", 2: "M-\u00e9"}
    at = LATIN1_RAW.index(b"\xe9")
    (note,) = [d for d in module.diagnostics if d.code == "READ.PSSE.VALUE_SUBSTITUTED"]
    assert note.message == ("text is not valid UTF-8 (invalid utf-8 sequence of 1 bytes from index "
                            f"{at}, at line 5 column 6); read as windows-1252")
    assert [(s.byte_start, s.byte_end) for s in note.spans] == [(at, at + 1)]
    # A finding after the name still spans its record's bytes in the file.
    (retained,) = [d for d in module.diagnostics if d.code == "READ.PSSE.RETAINED_SOURCE_ONLY"]
    (span,) = retained.spans
    assert LATIN1_RAW[span.byte_start:span.byte_end] == b"2,'1',1,1,1, 40.0,10.0, 0.0,0.0, 0.0,0.0, 1,1,1"
    # The peer reads the same buses.
    assert peer_bus_names(path).keys() == bus_names(module).keys()


@pytest.mark.xfail(strict=True, reason="pypowsybl 1.16.1 reads the RAW as UTF-8 and puts U+FFFD in place of the "
                                       "ISO 8859-1 byte it cannot decode")
def test_the_peer_reads_the_latin1_name_we_read(tmp_path):
    path = tmp_path / "latin1.raw"
    path.write_bytes(LATIN1_RAW)
    assert peer_bus_names(path) == bus_names(K._parse_path(str(path)))
