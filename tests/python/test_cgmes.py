"""CGMES profile sets through `_parse_path`: gathering, loading and checking before the network assembly."""

import io
import json
import os
import pathlib
import random
import struct
import subprocess
import sys
import zipfile
import zlib

import pytest

import kelvane
import kelvane._kelvane as native

K = native._KelModule
FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "data" / "cgmes"
PUBLIC = pathlib.Path(__file__).resolve().parents[1] / "data" / "public" / "cgmes"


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
    K._parse_path(str(PUBLIC / name))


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


# ---- Size limits on the folder and single-file roads ----

LIMIT = 67_108_864
PAD_HEAD = b'<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns:cim="http://iec.ch/TC57/CIM100#"><!--'
PAD_TAIL = b"--></rdf:RDF>"


def padded_set(folder, total):
    """The fixture set with one more document that brings its bytes to `total`."""
    folder.mkdir()
    used = 0
    for member in (FIXTURES / "set_3_0").iterdir():
        data = member.read_bytes()
        (folder / member.name).write_bytes(data)
        used += len(data)
    pad = total - used - len(PAD_HEAD) - len(PAD_TAIL)
    (folder / "zz_pad.xml").write_bytes(PAD_HEAD + b"x" * pad + PAD_TAIL)
    return folder


def refusal_of(path):
    with pytest.raises(Exception) as caught:
        K._parse_path(str(path))
    return caught.value


@pytest.mark.parametrize("raised", [False, True])
def test_folder_size_limit(tmp_path, monkeypatch, raised):
    if raised:
        monkeypatch.setenv("KELVANE_MAX_PRIMARY_BYTES", str(2 * LIMIT))
    assert K._parse_path(str(padded_set(tmp_path / "exact", LIMIT))).diagnostics
    over = padded_set(tmp_path / "over", LIMIT + 1)
    if raised:
        assert K._parse_path(str(over)).diagnostics
        return
    error = refusal_of(over)
    # Refused under the code of every byte-budget refusal, a single file's included.
    assert str(error) == "READ.IO.PRIMARY_BUDGET: CGMES read error: CGMES profile data exceeds the 64 MiB input limit"
    assert error.code == "READ.IO.PRIMARY_BUDGET"
    # What to do about it travels with the refusal: the setting that raises the limit, and the bytes needed.
    details = error.diagnostics[0].details
    assert details == {"setting": "KELVANE_MAX_PRIMARY_BYTES", "bytes_needed": LIMIT + 1}


def test_single_archive_size_limit(tmp_path):
    archive = tmp_path / "big.zip"
    archive.write_bytes(b"PK\x03\x04" + b"\0" * (LIMIT - 3))
    error = refusal_of(archive)
    assert str(error) == f"READ.IO.PRIMARY_BUDGET: CGMES read error: archive {archive} exceeds the 67108864 byte input limit"
    assert error.code == "READ.IO.PRIMARY_BUDGET"
    assert error.diagnostics[0].details == {"setting": "KELVANE_MAX_PRIMARY_BYTES", "bytes_needed": LIMIT + 1}


def padded_archive(path, pad_size):
    """(the fixture set as one archive with one more entry of `pad_size` bytes, deflated about 125
    to 1, the profile bytes of the set before that entry)."""
    letters = random.Random(7)
    block = bytes(letters.choice(b"abcdefghij") for _ in range(16384))
    used = 0
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for member in sorted((FIXTURES / "set_3_0").iterdir()):
            data = member.read_bytes()
            archive.writestr(member.name, data)
            used += len(data)
        pad = pad_size - len(PAD_HEAD) - len(PAD_TAIL)
        archive.writestr("zz_pad.xml", PAD_HEAD + (block * (pad // len(block) + 1))[:pad] + PAD_TAIL)
    return path, used


def read_in_process(path, setting=None):
    """(exit status, the refusal's code, its details) of a read in a process of its own, where the
    byte setting is whatever the environment gives it from the start."""
    env = {k: v for k, v in os.environ.items() if k != "KELVANE_MAX_PRIMARY_BYTES"}
    if setting is not None:
        env["KELVANE_MAX_PRIMARY_BYTES"] = str(setting)
    script = ("import json, sys\n"
              "import kelvane._kelvane as native\n"
              "try:\n"
              "    native._KelModule._parse_path(sys.argv[1])\n"
              "except native.KelvaneError as error:\n"
              "    print(json.dumps([str(error), error.code, error.diagnostics[0].details])); sys.exit(1)\n"
              "print(json.dumps(None))\n")
    done = subprocess.run([sys.executable, "-c", script, str(path)], env=env, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode in (0, 1), done.stderr
    return done.returncode, json.loads(done.stdout)


def test_archive_entry_past_the_budget_names_the_setting(tmp_path):
    """An archive within the limit whose profile entry inflates past it: refused as the set's size
    refusal, with the setting and the bytes the set needs, and read once the setting gives them."""
    archive, used = padded_archive(tmp_path / "big.zip", LIMIT + 1)
    assert archive.stat().st_size < LIMIT // 50
    needed = {"setting": "KELVANE_MAX_PRIMARY_BYTES", "bytes_needed": used + LIMIT + 1}
    status, refused = read_in_process(archive)
    message = "READ.IO.PRIMARY_BUDGET: CGMES read error: archive entry zz_pad.xml exceeds the CGMES decompression limits"
    assert status == 1 and refused == [message, "READ.IO.PRIMARY_BUDGET", needed]
    # The setting one byte short of what the details ask still refuses (the set as a whole now); at
    # what they ask, the set reads.
    status, short = read_in_process(archive, used + LIMIT)
    assert status == 1 and short[1:] == ["READ.IO.PRIMARY_BUDGET", needed]
    assert short[0].endswith(f"CGMES profile data exceeds the {used + LIMIT} byte input limit")
    assert read_in_process(archive, used + LIMIT + 1) == (0, None)
    # Past the ratio alone the refusal stays the malformed archive's, with nothing to raise.
    bomb = tmp_path / "bomb.zip"
    with zipfile.ZipFile(bomb, "w", zipfile.ZIP_DEFLATED) as packed:
        packed.writestr("EQ.xml", PAD_HEAD + b"x" * 1_000_000 + PAD_TAIL)
    status, refused = read_in_process(bomb)
    assert status == 1 and refused[1] == "PARSE.SOURCE.MALFORMED" and not refused[2]
    assert refused[0].endswith("archive entry EQ.xml exceeds the CGMES decompression limits")


def network_data(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


class _Unseekable(io.RawIOBase):
    """A write-only stream without a position, so that zipfile streams its entries: sizes and CRC
    follow each entry's data in a data descriptor (flag bit 3), the local header states zeros."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, chunk):
        self.data += chunk
        return len(chunk)


def streamed_set(local_size=lambda size: 0):
    """The fixture set as a streamed archive whose local headers state `local_size(size)` as each
    entry's uncompressed size (what some streaming writers put there)."""
    sink = _Unseekable()
    with zipfile.ZipFile(sink, "w", zipfile.ZIP_DEFLATED) as archive:
        for member in sorted((FIXTURES / "set_3_0").iterdir()):
            archive.writestr(member.name, member.read_bytes())
    data = sink.data
    with zipfile.ZipFile(io.BytesIO(bytes(data))) as archive:
        for info in archive.infolist():
            assert info.flag_bits & 0x8 and data[info.header_offset + 22:info.header_offset + 26] == b"\0" * 4
            data[info.header_offset + 22:info.header_offset + 26] = local_size(info.file_size).to_bytes(4, "little")
    return bytes(data)


@pytest.mark.parametrize(("local_size", "refused"), [
    (lambda size: 0, None),
    (lambda size: size, None),  # stated where the format asks for zero: the directory's counts
    (lambda size: size + 1, "Zip archive inconsistent"),  # a local header that contradicts its directory
])
def test_archives_with_data_descriptors(tmp_path, local_size, refused):
    folder = K._parse_path(str(FIXTURES / "set_3_0"))
    archive = tmp_path / "set.zip"
    archive.write_bytes(streamed_set(local_size))
    if refused:
        assert refusal(archive) == f"PARSE.SOURCE.MALFORMED: CGMES read error: cannot read archive {archive}: {refused}"
        return
    assert network_data(K._parse_path(str(archive))) == network_data(folder)


def zip64_extra_set(local_size=lambda size: size):
    """The fixture set as PowerFactory writes archives: each local header asks for version 4.5 and
    carries a ZIP64 extra field of 16 zero bytes, its own size fields holding `local_size(size)` of
    the real uncompressed size; the directory asks for 2.0 and holds no extra field."""
    extra = struct.pack("<HH16x", 1, 16)
    local, central = bytearray(), bytearray()
    members = sorted((FIXTURES / "set_3_0").iterdir())
    for member in members:
        name, content = member.name.encode(), member.read_bytes()
        packer = zlib.compressobj(9, zlib.DEFLATED, -15)
        data = packer.compress(content) + packer.flush()
        facts = (8, 0, 0x5A21, zlib.crc32(content), len(data))
        central += struct.pack("<4s4H2H3I5H2I", b"PK\1\2", 20, 20, 0, *facts, len(content), len(name), 0, 0, 0, 0,
                               0, len(local)) + name
        local += struct.pack("<4s3H2H3I2H", b"PK\3\4", 45, 0, *facts, local_size(len(content)), len(name),
                             len(extra)) + name + extra + data
    end = struct.pack("<4s4H2IH", b"PK\5\6", 0, 0, len(members), len(members), len(central), len(local), 0)
    return bytes(local + central + end)


@pytest.mark.parametrize(("local_size", "refused"), [
    (lambda size: size, None),
    (lambda size: size + 1, "Zip archive inconsistent"),  # the header's own size counts, not the extra's
])
def test_archives_with_zip64_extras_of_zeros(tmp_path, local_size, refused):
    archive = tmp_path / "set.zip"
    archive.write_bytes(zip64_extra_set(local_size))
    with zipfile.ZipFile(archive) as packed:
        assert packed.read("north_EQ.xml") == (FIXTURES / "set_3_0" / "north_EQ.xml").read_bytes()
    if refused:
        assert refusal(archive) == f"PARSE.SOURCE.MALFORMED: CGMES read error: cannot read archive {archive}: {refused}"
        return
    folder = network_data(K._parse_path(str(FIXTURES / "set_3_0")))
    assert network_data(kelvane.parse(archive)._native) == folder
    assert network_data(kelvane.parse(archive.read_bytes(), name="set.zip")._native) == folder


def test_declared_encoding_reaches_the_xml_layer():
    """A document in ISO-8859-1 handed over as one buffer is decoded as it declares."""
    doc = ('<?xml version="1.0" encoding="ISO-8859-1"?><!--' + "x" * 17000 + '--><rdf:RDF '
           'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns:cim="http://iec.ch/TC57/CIM100#" '
           'xmlns:md="http://iec.ch/TC57/61970-552/ModelDescription/1#"><md:FullModel rdf:about="urn:uuid:m">'
           '<md:Model.profile>http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0</md:Model.profile></md:FullModel>'
           '<cim:BaseVoltage rdf:ID="_bv"><cim:BaseVoltage.nominalVoltage>110</cim:BaseVoltage.nominalVoltage>'
           '</cim:BaseVoltage><cim:VoltageLevel rdf:ID="_v1"><cim:VoltageLevel.BaseVoltage rdf:resource="#_bv"/>'
           '</cim:VoltageLevel><cim:ConnectivityNode rdf:ID="_a"><cim:ConnectivityNode.ConnectivityNodeContainer '
           'rdf:resource="#_v1"/></cim:ConnectivityNode><cim:EnergyConsumer rdf:ID="_ld">'
           '<cim:IdentifiedObject.name>Charge \xe9t\xe9</cim:IdentifiedObject.name></cim:EnergyConsumer>'
           '<cim:Terminal rdf:ID="_t"><cim:Terminal.ConductingEquipment rdf:resource="#_ld"/>'
           '<cim:ACDCTerminal.sequenceNumber>1</cim:ACDCTerminal.sequenceNumber>'
           '<cim:Terminal.ConnectivityNode rdf:resource="#_a"/></cim:Terminal></rdf:RDF>')
    handle = K._parse_memory(doc.encode("latin-1"), "x.xml")
    assert '"name": "Charge \u00e9t\u00e9"' in handle._serialize_memory()["artifacts"][0]["data"].decode()
