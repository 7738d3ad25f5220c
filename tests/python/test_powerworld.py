"""PowerWorld auxiliary files through the module surface: the fixture, MATPOWER cases written as .aux
and read back, the replay of a read source, and the writer refusals and findings."""

import json
import math
import struct

import pytest

import kelvane._kelvane as native

K = native._KelModule


def document_of(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def codes(diagnostics):
    return [d.code for d in diagnostics]


def test_fixture_reads_with_its_findings(test_data):
    handle = K._parse_path(str(test_data / "powerworld" / "five_bus.aux"))
    net = document_of(handle)
    assert net["source_format"] == "powerworld" and net["name"] == "five_bus"
    assert [b["id"] for b in net["buses"]] == [1, 2, 3, 4, 5]
    assert [round(l["p"], 9) for l in net["loads"]] == [21.7, 94.2, 47.8]
    assert len(net["branches"]) == 5 and len(net["generators"]) == 2
    assert codes(handle.diagnostics).count("READ.POWERWORLD.RETAINED_SOURCE_ONLY") == 5
    copied = handle._emit_memory("powerworld")
    assert copied["fidelity"] == "exact_same_format"
    assert copied["artifacts"][0]["data"] == (test_data / "powerworld" / "five_bus.aux").read_bytes()


def generator_ids(aux_text):
    block = aux_text.split("DATA (Gen, ")[1].split("}")[0]
    return [line.split()[1] for line in block.splitlines() if line.startswith("  ")]


def test_generator_ids_survive_a_module_document_and_a_fresh_write():
    text = (b'DATA (Bus, [BusNum])\n{\n 1\n 2\n}\n'
            b'DATA (Gen, [BusNum, GenID, GenMW])\n{\n 1 "G7" 60\n 1 "1" 10\n 2 "3" 5\n}\n')
    handle = K._parse_memory(text, "case.aux")
    assert not [d for d in handle.diagnostics if "GenID" in d.message]
    saved = K._deserialize_memory(handle._serialize_memory()["artifacts"][0]["data"])
    # A fresh write from the value (not the source): kept IDs come back; the third is its position.
    report = saved._emit_memory("powerworld")
    assert report["fidelity"] == "canonical"
    data = report["artifacts"][0]["data"]
    written = data.decode() if isinstance(data, bytes) else data
    assert generator_ids(written) == ['"G7"', '"1"', '"3"']
    again = K._parse_memory(written.encode(), "again.aux")
    assert document_of(again)["detailed_connectivity"] == document_of(handle)["detailed_connectivity"]


def polynomial(coeffs, p):
    return sum(c * p ** (len(coeffs) - 1 - k) for k, c in enumerate(coeffs))


def effective_tap(branch):
    return 1.0 if branch["tap"] == 0 and branch["shift"] != 0 else branch["tap"]


def number(value):
    return float(value) if not isinstance(value, str) else float(value.replace("Infinity", "inf"))


@pytest.mark.parametrize("case", ["pglib_opf_case14_ieee.m", "pglib_opf_case30_ieee.m", "pglib_opf_case118_ieee.m",
                                  "pglib_opf_case300_ieee.m", "pglib_opf_case1354_pegase.m",
                                  "pglib_opf_case2869_pegase.m", "pglib_opf_case10000_goc.m",
                                  # generators on PQ buses, which MATPOWER holds at fixed P and Q
                                  "pglib_opf_case2746wp_k.m"])
def test_matpower_cases_written_as_aux_read_back(public_data, case, tmp_path):
    source = K._parse_path(str(public_data / "matpower" / case))
    written = source._emit_memory("powerworld")
    assert written["fidelity"] == "canonical"
    text = written["artifacts"][0]["data"]
    back = K._parse_memory(text, "back.aux")
    a, b = document_of(source), document_of(back)
    assert [x["id"] for x in b["buses"]] == [x["id"] for x in a["buses"]]
    for x, y in zip(a["buses"], b["buses"]):
        assert (y["base_kv"], y["vm"], y["va"], y["area"], y["zone"]) == (x["base_kv"], x["vm"], x["va"], x["area"],
                                                                         x["zone"])
        assert y["kind"] == x["kind"]
    assert len(b["branches"]) == len(a["branches"])
    for x, y in zip(a["branches"], b["branches"]):
        assert (y["from"], y["to"], y["r"], y["x"], y["b"], y["shift"]) == (x["from"], x["to"], x["r"], x["x"], x["b"],
                                                                           x["shift"])
        assert effective_tap(y) == effective_tap(x) and y["in_service"] == x["in_service"]
    assert [(l["bus"], l["p"], l["q"], l["in_service"]) for l in b["loads"]] == [
        (l["bus"], l["p"], l["q"], l["in_service"]) for l in a["loads"]]
    assert [(s["bus"], s["g"], s["b"]) for s in b["shunts"]] == [(s["bus"], s["g"], s["b"]) for s in a["shunts"]]
    assert len(b["generators"]) == len(a["generators"])
    # A machine on a PQ bus is written with its AVR off, and reads back holding its reactive power.
    kinds = {x["id"]: x["kind"] for x in a["buses"]}
    assert [y["voltage_regulation_on"] for y in b["generators"]] == [kinds[x["bus"]] != "PQ" for x in a["generators"]]
    for x, y in zip(a["generators"], b["generators"]):
        for key in ("bus", "pg", "qg", "pmax", "pmin", "qmax", "qmin", "vg", "mbase", "in_service"):
            assert number(y[key]) == number(x[key]), key
        if x.get("cost") and any(c != 0 for c in x["cost"]["coeffs"]):
            assert y["cost"]["ncost"] == 4
            for p in (0.0, x["pmin"], x["pmax"], 123.5):
                assert math.isclose(polynomial(y["cost"]["coeffs"], p), polynomial(x["cost"]["coeffs"], p),
                                    rel_tol=1e-12, abs_tol=1e-9)
    # The read value replays its source; its document reads back and is written again unchanged.
    copied = back._emit_memory("powerworld")
    assert copied["fidelity"] == "exact_same_format" and copied["artifacts"][0]["data"] == text
    document = back._serialize_memory()["artifacts"][0]["data"]
    again = K._deserialize_memory(document)
    assert again._serialize_memory()["artifacts"][0]["data"] == document
    rewritten = again._emit_memory("powerworld")
    assert rewritten["artifacts"][0]["data"] == text


def test_base_mva_out_of_range_reads_but_is_not_written(tmp_path):
    handle = K._parse_memory(b"// baseMVA 0\nBus (BusNum) {\n 1\n}\n", "zero.aux")
    assert document_of(handle)["base_mva"] == 0.0
    derived = K._deserialize_memory(handle._serialize_memory()["artifacts"][0]["data"])
    with pytest.raises(native.KelvaneError) as caught:
        derived._emit_path("powerworld", str(tmp_path / "out.aux"))
    assert caught.value.code == "CANONICALIZE.NORMALIZE.INVALID_BASE_MVA"
    assert list(tmp_path.iterdir()) == []


def test_lower_case_key_field_is_a_coded_refusal():
    with pytest.raises(native.KelvaneParseError) as caught:
        K._parse_memory(b"Bus (busnum) {\n 1\n}\n", "lower.aux")
    assert caught.value.code == "PARSE.SOURCE.MALFORMED"
    assert str(caught.value).endswith(
        "PowerWorld .aux read error: Bus block row missing a numeric BusNum/Number")


def test_script_sections_are_never_run(tmp_path):
    marker = tmp_path / "ran"
    text = f'SCRIPT {{\n  WriteTextToFile("{marker}", "x");\n}}\nBus (BusNum) {{\n 1\n}}\n'.encode()
    handle = K._parse_memory(text, "script.aux")
    assert not marker.exists()
    (finding,) = [d for d in handle.diagnostics if "SCRIPT" in d.message]
    assert finding.code == "READ.POWERWORLD.RETAINED_SOURCE_ONLY"


# ---- Binary files, built here from their record layouts ----

def u32(v):
    return struct.pack("<I", v)


def pwb_case(era=368):
    """Three buses, two loads, two generators (variable-ID with status tail), two branches."""
    out = struct.pack("<QQQ", 15000, era, 20) + bytes(8) + u32(3)
    for number, name in [(1, b"Gen 1"), (2, b"Two"), (3, b"Three")]:
        out += u32(number) + u32(len(name)) + name + u32(3) + struct.pack("<fII", 138.0, 1, 1)
        out += u32(0) + u32(0) + struct.pack("<dd", 1.0, 0.0) + bytes(1) + struct.pack("<ff", 0.0, 0.0)
    out += u32(2)
    for bus, p in [(2, 0.5), (3, 0.25)]:
        out += u32(bus) + b"\x01" + b"1" + b"\x01" + struct.pack("<ff", p, 0.1)
    out += u32(2)
    for bus in (1, 2):
        out += u32(bus) + b"\x01" + b"1" + bytes(3)
        out += struct.pack("<8f", 0.8, 0.1, 0.5, -0.5, 1.02, 100.0, 2.0, 0.0) + b"\x00\x09" + struct.pack("<f", 0.0)
    out += u32(2)
    for f, t in [(1, 2), (2, 3)]:
        out += struct.pack("<iiH", f, t, 0x4C) + b"\x011\x00" + struct.pack("<7f", 0.01, 0.1, 0.02, 0, 1, 1, 1)
        out += u32(12) + bytes(44) + b"\x00\x01"
    return out + bytes(40)


def test_pwb_is_read_through_the_probe(tmp_path):
    path = tmp_path / "grid.PWB"
    path.write_bytes(pwb_case())
    handle = K._parse_path(str(path))
    net = document_of(handle)
    assert net["source_format"] == "powerworld-pwb" and net["name"] == "grid"
    assert [b["id"] for b in net["buses"]] == [1, 2, 3]
    assert [l["p"] for l in net["loads"]] == [100 * struct.unpack("<f", struct.pack("<f", 0.5))[0],
                                              100 * struct.unpack("<f", struct.pack("<f", 0.25))[0]]
    assert [(b["from"], b["to"]) for b in net["branches"]] == [(1, 2), (2, 3)]
    # The island takes the bus of its largest generator as its reference: no slack flag is read.
    assert codes(handle.diagnostics) == ["READ.POWERWORLD.VALUE_DEFAULTED", "READ.POWERWORLD.RETAINED_SOURCE_ONLY"]
    assert [b["id"] for b in net["buses"] if b["kind"] == "REF"] == [1]
    path.write_bytes(struct.pack("<QQQ", 15000, 552, 20) + bytes(64))
    with pytest.raises(native.KelvaneParseError) as caught:
        K._parse_path(str(path))
    assert caught.value.code == "PARSE.SOURCE.MALFORMED"
    assert "src/tx/format/powerworld/FORMAT.md" in str(caught.value)


def drawing_frame(type_code, x, y):
    return struct.pack("<Hff", type_code, x, y) + bytes(8) + u32(4242) + struct.pack("<dd", x, y)


def pwd_label(text):
    return u32(len(text)) + text.encode() + b"\xff\xff\xff\xff"


def bus_object(number, x, y):
    return drawing_frame(10110, x, y) + bytes(29) + pwd_label("Bus") + bytes(13) + b"\x03" + u32(number) + bytes(16)


def pwd_file(stations, with_table=True, buses=(), routes=()):
    """A display: header, a bus identity table when buses are given (bus number, name, x, y), the
    substation identity table, the substation drawing records, bus objects and branch objects
    (from bus, to bus, points)."""
    out = u32(50) + struct.pack("<HHHHH", 800, 600, 0, 5, 0) + b"Title" + bytes(8) + u32(4242) + u32(10105) + bytes(32)
    if buses:
        out += struct.pack("<H", 3900)
        for number, name, _, _ in buses:
            out += u32(number) + u32(len(name)) + name.encode() + u32(number) + b"\x00" + u32(0) + struct.pack("<f", 1)
    if with_table:
        out += b"\xff\xff\xff\xff" + struct.pack("<H", 3901)
        for number, name, _, _ in stations:
            out += u32(number) + u32(number) + u32(len(name)) + name.encode() + b"\x02"
        out += b"\xff\xff\xff\xff" + bytes(16)
    for number, _, x, y in stations:
        out += struct.pack("<Hff", 7001, x, y) + bytes(8) + u32(4242) + struct.pack("<dd", x, y)
        out += bytes(2) + b"\x03" + u32(number) + bytes(110)
    out += b"".join(bus_object(number, x, y) for number, _, x, y in buses)
    for start, end, points in routes:
        out += drawing_frame(10163, 10, 10) + bytes(37) + pwd_label("Line") + bytes(59) + u32(start) + u32(end)
        out += bytes(1) + drawing_frame(12593, 11, 11) + bytes(37) + pwd_label("Seg") + bytes(54) + u32(len(points))
        out += b"".join(struct.pack("<dd", x, y) for x, y in points) + bytes(16)
    return out


def test_parse_display_returns_the_substation_positions(tmp_path):
    path = tmp_path / "one.pwd"
    path.write_bytes(pwd_file([(10, "North", 120.5, 80.25), (20, "South", 300.0, 420.0)]))
    kind, payload = native.parse_display(str(path))
    assert kind == "powerworld"
    assert payload == {"canvas_width": 800, "canvas_height": 600, "stamp": 4242, "substations": [
        {"number": 10, "name": "North", "x": 120.5, "y": 80.25},
        {"number": 20, "name": "South", "x": 300.0, "y": 420.0}]}


def test_parse_display_refuses_a_display_without_identity_table(tmp_path):
    path = tmp_path / "none.pwd"
    path.write_bytes(pwd_file([(10, "North", 120.5, 80.25)], with_table=False))
    with pytest.raises(native.KelvaneError) as caught:
        native.parse_display(str(path), from_="pwd")
    assert caught.value.code == "READ.GEO.SOURCE_MALFORMED"
    assert "no substation identity table of a known layout was found" in str(caught.value)


STATIONS = [(10, "North", 120.5, 80.25), (20, "South", 300.0, 420.0)]
BUSES = [(2, "Beta", 7.25, 8.5), (1, "Alpha", -5.5, 0.0)]


def test_a_display_reads_as_a_layer_in_canvas_space(tmp_path):
    path = tmp_path / "one.pwd"
    path.write_bytes(pwd_file(STATIONS, buses=BUSES, routes=[(1, 2, [(1.5, 2.5), (3.0, 4.0)]), (1, 7, [(0, 0)] * 2)]))
    module = K._parse_path(str(path))
    assert module._type_name == "kelvane.GeoLayer"
    assert [(d.code, d.message) for d in module.diagnostics] == [
        ("READ.GEO.SOURCE_MALFORMED", "1 bus or branch drawing objects have unsupported layouts or unmatched identities")]
    document = json.loads(module._emit_memory("geo-json")["artifacts"][0]["data"])
    assert document["kelvane_geo"]["space"] == "diagram"
    assert document["kelvane_geo"]["canvas"] == {"width": 800.0, "height": 600.0}
    got = [(f["properties"], f["geometry"]) for f in document["features"]]
    expected = [({"target": "substation", "id": str(n), "name": name}, {"type": "Point", "coordinates": [x, y]})
                for n, name, x, y in STATIONS]
    expected += [({"target": "bus", "id": str(n), "name": name}, {"type": "Point", "coordinates": [x, y]})
                 for n, name, x, y in sorted(BUSES)]
    expected.append(({"target": "branch", "from": "1", "to": "2"},
                     {"type": "LineString", "coordinates": [[1.5, 2.5], [3.0, 4.0]]}))
    assert got == expected


@pytest.mark.parametrize("name, declared, prefix", [
    ("layout.PWD", None, b""),
    ("layout.bin", "powerworld-pwd", b""),
    ("bom.pwd", None, b"\xef\xbb\xbf"),
])
def test_display_sources_by_name_or_declared_format(tmp_path, name, declared, prefix):
    path = tmp_path / name
    path.write_bytes(prefix + pwd_file(STATIONS))
    module = K._parse_path(str(path), declared) if declared else K._parse_path(str(path))
    document = json.loads(module._emit_memory("geo-json")["artifacts"][0]["data"])
    assert [f["properties"]["id"] for f in document["features"]] == ["10", "20"]
    assert module.diagnostics == []


@pytest.mark.parametrize("content, message", [
    pytest.param(u32(51) + bytes(60),
                 "not a recognized PowerWorld display file (header word 51; the probed saves all carry 50)", id="header"),
    pytest.param(pwd_file([], with_table=False),
                 "no supported bus, branch, or substation positions were decoded from the drawing", id="nothing"),
    pytest.param(pwd_file(STATIONS, buses=BUSES) + bus_object(1, 9.0, 9.0), "duplicate bus drawing identity",
                 id="duplicate"),
])
def test_display_layer_refusals(tmp_path, content, message):
    path = tmp_path / "bad.pwd"
    path.write_bytes(content)
    with pytest.raises(native.KelvaneParseError) as caught:
        K._parse_path(str(path))
    assert caught.value.code == "PARSE.SOURCE.MALFORMED"
    assert str(caught.value).endswith("PowerWorld .pwd read error: " + message)
