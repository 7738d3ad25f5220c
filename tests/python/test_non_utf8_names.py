"""A name holding the byte 0xE9 (Latin-1 "é", not UTF-8) in a case of each text format: the reader
either refuses the case, or the module it makes is written as a document that Python's `json` parses
and that its own reader reads back."""

import json
import shutil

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
