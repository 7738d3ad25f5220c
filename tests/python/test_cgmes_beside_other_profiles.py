"""A CGMES set archived beside documents of the network-code profiles (assessed elements,
contingencies, remedial actions): those documents are left out with one finding per profile, so
that their identities (repeated from version to version of one document), references and releases
do not count, and the network reads as without them, for us as for pypowsybl."""

import json
import pathlib
import shutil
import zipfile

import pypowsybl as pp
import pytest

import kelvane._kelvane as native

K = native._KelModule
PUBLIC = pathlib.Path(__file__).resolve().parents[1] / "data" / "public" / "cgmes"
GRID = PUBLIC / "ieee14_cgmes_3_0"

NAMESPACES = ('xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns:cim="http://iec.ch/TC57/CIM100#" '
              'xmlns:nc="http://entsoe.eu/ns/nc#" xmlns:md="http://iec.ch/TC57/61970-552/ModelDescription/1#" '
              'xmlns:dcat="http://www.w3.org/ns/dcat#" xmlns:dcterms="http://purl.org/dc/terms/#"')
REMEDIAL_ACTION = "http://entsoe.eu/ns/CIM/RemedialAction-EU/2.3"
CONTINGENCY = "http://entsoe.eu/ns/CIM/Contingency-EU/2.3"


def full_model(identity, version, profile=None, keyword=None):
    stated = f"<md:Model.profile>{profile}</md:Model.profile>" if profile else ""
    stated += f"<dcat:keyword>{keyword}</dcat:keyword>" if keyword else ""
    return (f'<md:FullModel rdf:about="urn:uuid:{identity}"><md:Model.version>{version}</md:Model.version>{stated}'
            '<md:Model.modelingAuthoritySet>http://www.elia.be/OperationalPlanning</md:Model.modelingAuthoritySet>'
            '<md:Model.DependentOn rdf:resource="urn:uuid:ieee14cdf_N_EQUIPMENT_1993-08-19T00:00:00Z_1_1D__FM"/>'
            '<dcat:startDate>2023-01-01T00:00:00Z</dcat:startDate></md:FullModel>')


def remedial_action(version):
    """One version of a remedial-action document: every version defines `pst_be` again, redefines
    a line of the grid and names equipment the set does not hold."""
    return (f'<?xml version="1.0" encoding="UTF-8"?><rdf:RDF {NAMESPACES}>{full_model(f"ra-{version}", version, REMEDIAL_ACTION)}'
            '<nc:GridStateAlterationRemedialAction rdf:ID="_pst_be"><cim:IdentifiedObject.mRID>pst_be'
            '</cim:IdentifiedObject.mRID><nc:RemedialAction.normalAvailable>true</nc:RemedialAction.normalAvailable>'
            '<nc:RemedialAction.kind rdf:resource="http://entsoe.eu/ns/nc#RemedialActionKind.preventive"/>'
            '</nc:GridStateAlterationRemedialAction>'
            '<nc:TapPositionAction rdf:ID="_tap_be"><nc:TapPositionAction.TapChanger rdf:resource="#_no_such_pst"/>'
            '<nc:GridStateAlteration.GridStateAlterationRemedialAction rdf:resource="#_pst_be"/></nc:TapPositionAction>'
            '<cim:ACLineSegment rdf:ID="_L1-2-1"><cim:IdentifiedObject.name>redefined</cim:IdentifiedObject.name>'
            '</cim:ACLineSegment></rdf:RDF>')


def contingency():
    """A contingency document stating its profile by keyword only."""
    return (f'<?xml version="1.0" encoding="UTF-8"?><rdf:RDF {NAMESPACES}>{full_model("co-1", 1, keyword="CO")}'
            '<nc:OrdinaryContingency rdf:ID="_co_1"><nc:Contingency.normalMustStudy>true'
            '</nc:Contingency.normalMustStudy></nc:OrdinaryContingency>'
            '<cim:ContingencyEquipment rdf:ID="_pst_be"><cim:ContingencyEquipment.Equipment rdf:resource="#_L1-2-1"/>'
            '<cim:ContingencyElement.Contingency rdf:resource="#_co_1"/></cim:ContingencyEquipment></rdf:RDF>')


def assessed_element():
    """An assessed-element document whose header is a dataset description with `conformsTo`."""
    return (f'<?xml version="1.0" encoding="UTF-8"?><rdf:RDF {NAMESPACES}>'
            '<dcat:Dataset rdf:about="urn:uuid:ae-1"><dcterms:conformsTo>'
            'http://entsoe.eu/ns/CIM/AssessedElement-EU/2.3</dcterms:conformsTo></dcat:Dataset>'
            '<nc:AssessedElement rdf:ID="_ae_1"><nc:AssessedElement.enabled>true</nc:AssessedElement.enabled>'
            '<nc:AssessedElement.ConductingEquipment rdf:resource="#_L1-2-1"/></nc:AssessedElement></rdf:RDF>')


def network_code_documents():
    documents = {f"RA_{version}.xml": remedial_action(version) for version in range(1, 8)}
    documents["CO.xml"] = contingency()
    documents["AE.xml"] = assessed_element()
    return documents


def data(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def findings(handle, code):
    return [d.message for d in handle.diagnostics if d.code == code]


def left_out(prefix=""):
    """The findings of the documents left out, one per profile, in the order the set lists them
    (an archive's entries in their order, a folder's files by name); `prefix` is what the set's
    document names begin with."""
    tail = (" object(s) of no profile the network is read from; they were left out, and their identities, "
            "references, models and release do not count in the set")
    remedial = f"7 document(s) of profile `{REMEDIAL_ACTION}` (first `{prefix}RA_1.xml`) hold 21" + tail
    contingency = f"1 document(s) of profile `CO` (first `{prefix}CO.xml`) hold 2" + tail
    assessed = ("1 document(s) of profile `http://entsoe.eu/ns/CIM/AssessedElement-EU/2.3` (first "
                f"`{prefix}AE.xml`) hold 2" + tail)
    return [remedial, contingency, assessed] if prefix else [assessed, contingency, remedial]


def packed_set(tmp_path, documents, packed):
    if packed == "folder":
        source = tmp_path / "set"
        source.mkdir()
        for name, text in documents.items():
            (source / name).write_text(text)
    else:
        source = tmp_path / "set.zip"
        with zipfile.ZipFile(source, "w") as archive:
            for name, text in documents.items():
                archive.writestr(name, text)
    return source


def assert_reads_as(ours, reference):
    alone = data(K._parse_path(str(reference)))
    for records in ("buses", "branches", "generators", "loads", "shunts"):
        assert ours[records] == alone[records], records


def read_beside_the_grid(tmp_path, documents, packed):
    """The grid's documents and `documents` as one folder or archive: the source, its read and the
    read's network, which is the grid's own."""
    source = packed_set(tmp_path, {path.name: path.read_text() for path in sorted(GRID.iterdir())} | documents, packed)
    handle = K._parse_path(str(source))
    ours = data(handle)
    assert_reads_as(ours, GRID)
    return source, handle, ours


@pytest.mark.parametrize("packed", ["folder", "archive"])
def test_a_grid_beside_network_code_documents_reads_its_network(tmp_path, packed):
    source, handle, ours = read_beside_the_grid(tmp_path, network_code_documents(), packed)
    expected = left_out(f"{source}/" if packed == "archive" else "")
    assert [m for m in findings(handle, "READ.CGMES.RECORD_UNMAPPED") if " document(s) of profile " in m] == expected
    # The peer reads the grid of the same archive.
    assert len(ours["buses"]) == len(pp.network.load(str(source)).get_bus_breaker_view_buses()) == 14


def test_a_bus_branch_equipment_document_beside_them_names_its_connectivity(tmp_path):
    """A CGMES 2.4.15 equipment document alone (no topology) beside CGMES 3.0 network-code documents:
    the refusal is the connectivity one, the other release being left out with its documents."""
    source = tmp_path / "set"
    source.mkdir()
    shutil.copy(PUBLIC / "ieee14_cgmes_2_4_15" / "ieee14_EQ.xml", source)
    for name, text in network_code_documents().items():
        (source / name).write_text(text)
    with pytest.raises(native.KelvaneParseError) as refused:
        K._parse_path(str(source))
    diagnostics = refused.value.diagnostics
    assert diagnostics[0].message.startswith(
        "CGMES read error: the set declares no TP profile data and buses cannot be calculated: the declared profiles "
        "describe bus branch equipment")
    assert [d.message for d in diagnostics if " document(s) of profile " in d.message] == left_out()


def manifest(datasets):
    """A DCAT catalogue of the set's datasets, as CGMES 3.0 exchanges place beside the profiles:
    `dcat:dataset` repeats, once for each dataset, and one dataset is described in line."""
    listed = "".join(f'<dcat:dataset rdf:resource="urn:uuid:{identity}"/>' for identity in datasets)
    return ('<?xml version="1.0" encoding="UTF-8"?><rdf:RDF xmlns:dcat="http://www.w3.org/ns/dcat#" '
            'xmlns:dcterms="http://purl.org/dc/terms/" xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
            f'<dcat:Catalog rdf:about="urn:uuid:dd979b66-7e29-4124-ba65-52d18b86330b">{listed}</dcat:Catalog>'
            '<dcat:Dataset rdf:about="urn:uuid:1d08772d-c1d0-4c47-810d-b14908cd94f5"><dcterms:conformsTo '
            'rdf:resource="http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0"/><dcat:distribution><dcat:Distribution>'
            '<dcat:downloadURL rdf:resource="file:ieee14_EQ.xml"/></dcat:Distribution></dcat:distribution>'
            '</dcat:Dataset></rdf:RDF>')


@pytest.mark.parametrize("packed", ["folder", "archive"])
def test_a_dcat_manifest_beside_the_profiles_is_no_profile_of_the_set(tmp_path, packed):
    datasets = ["1d08772d-c1d0-4c47-810d-b14908cd94f5", "e710212f-f6b2-8d4c-9dc0-365398d8b59c",
                "a1b7c0e2-55aa-4a1c-9d3e-0f4b3c2d1e00", "b2c8d1f3-66bb-4b2d-8e4f-1a5c4d3e2f11"]
    source, handle, ours = read_beside_the_grid(tmp_path, {"manifest.xml": manifest(datasets)}, packed)
    name = f"{source}/manifest.xml" if packed == "archive" else "manifest.xml"
    assert [m for m in findings(handle, "READ.CGMES.RECORD_UNMAPPED") if "catalogue" in m] == [
        f"1 document(s) without a model header and without CIM content (first `{name}`) hold 2 RDF object(s) of "
        "`dcat:Catalog`, `dcat:Dataset`: no profile of the set (a catalogue of its datasets or other metadata); "
        "they were left out, and their identities and values do not count in the set"]
    peer = pp.network.load(str(source))
    assert len(ours["buses"]) == len(peer.get_bus_breaker_view_buses()) == 14
    assert len(ours["branches"]) == len(peer.get_lines()) + len(peer.get_2_windings_transformers())


@pytest.mark.parametrize("other_copy, refused", [("same", False), ("changed", True)])
def test_one_document_in_two_archives_of_a_folder(tmp_path, other_copy, refused):
    """A folder holding a set's archive and, beside it, an archive of one of its documents (an
    assembled set that holds its boundary, and the boundary's own archive): the same bytes are one
    document, read once with a finding; another document under the same name stays refused."""
    source = tmp_path / "set"
    source.mkdir()
    documents = {path.name: path.read_text() for path in sorted(GRID.iterdir())}
    with zipfile.ZipFile(source / "a_case.zip", "w") as archive:
        for name, text in documents.items():
            archive.writestr(name, text)
    copied = documents["ieee14_EQ.xml"]
    if other_copy == "changed":
        copied = copied.replace("</rdf:RDF>", "<!-- another version --></rdf:RDF>")
    with zipfile.ZipFile(source / "b_equipment.zip", "w") as archive:
        archive.writestr("ieee14_EQ.xml", copied)
    if refused:
        with pytest.raises(native.KelvaneParseError) as failure:
            K._parse_path(str(source))
        assert failure.value.diagnostics[0].message == (
            "CGMES read error: CGMES profile set contains duplicate normalized name ieee14_EQ.xml")
        return
    handle = K._parse_path(str(source))
    assert_reads_as(data(handle), source / "a_case.zip")
    assert [m for m in findings(handle, "READ.CGMES.RECORD_UNMAPPED") if "byte for byte" in m] == [
        "1 document(s) of the set repeat another under the same name byte for byte (first "
        "`b_equipment.zip/ieee14_EQ.xml`, the same bytes as `a_case.zip/ieee14_EQ.xml`); each was read once"]
