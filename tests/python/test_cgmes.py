"""CGMES profile sets through `_parse_path`: gathering, loading and checking before the network assembly."""

import pathlib

import pytest

import kelvane._kelvane as native

K = native._KelModule
FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "data" / "cgmes"
SHARED = pathlib.Path(__file__).resolve().parents[3] / "shared" / "data" / "cgmes"


def refusal(path):
    with pytest.raises(Exception) as caught:
        K._parse_path(str(path))
    return str(caught.value)


def test_fixture_sets_load_and_pass_their_checks():
    assert K._parse_path(str(FIXTURES / "set_3_0")).diagnostics
    # The south set passes every check and reaches the assembly, which finds no voltage for its node.
    assert "calculated bus for ConnectivityNode `cn1` has no nominal voltage" in refusal(FIXTURES / "set_2_4_15")


@pytest.mark.parametrize("name", ["ieee14_cgmes_2_4_15", "ieee14_cgmes_3_0", "ieee14_cgmes_3_0.zip",
                                  "four_substations_node_breaker_cgmes_3_0"])
def test_public_exports_load_and_merge(name):
    if not SHARED.is_dir():
        pytest.skip("public CGMES exports not found")
    K._parse_path(str(SHARED / name))


@pytest.mark.parametrize(("name", "message"), [
    ("lowercase_root.xml", "top level element is `rdf:rdf`, not rdf:RDF"),
    ("entity_between_objects.xml", "CGMES XML contains an undeclared or external entity reference"),
    ("mixed_namespaces.xml", "one CGMES XML document mixes CIM16 and CIM100 namespaces: "
                             "http://iec.ch/TC57/2013/CIM-schema-cim16#, http://iec.ch/TC57/CIM100#"),
    ("header_notes.xml", "no file declares a CIM16/CIM100 namespace; not a CGMES set"),
])
def test_single_documents_name_their_fault(name, message):
    assert "CGMES read error: " + message in refusal(FIXTURES / "edge" / name)


def test_one_buffer_road_reads_the_document():
    document = (FIXTURES / "set_3_0" / "north_EQ.xml").read_bytes()
    with pytest.raises(Exception) as caught:
        K._parse_memory(document, "north.xml")
    # One EQ document without TopologicalNode records or connectivity nodes.
    assert "the set declares no TP profile data and buses cannot be calculated" in str(caught.value)
