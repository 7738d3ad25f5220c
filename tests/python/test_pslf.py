"""PSLF .epc cases: reading through the probe and the declared formats, replaying the source, and
public MATPOWER and PSS/E cases written as .epc and read back."""

import json

import numpy as np
import pytest

import kelvane._kelvane as native

K = native._KelModule


def document(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])


def network(handle):
    return document(handle)["value"]["data"]


def codes(diagnostics):
    return [d.code for d in diagnostics]


@pytest.fixture
def eight_bus(test_data):
    return test_data / "pslf" / "eight_bus.epc"


@pytest.mark.parametrize("declared", [None, "pslf", "epc", "pslfepc"])
def test_epc_reads_by_extension_or_declared_format(eight_bus, declared):
    handle = K._parse_path(str(eight_bus), declared)
    data = network(handle)
    assert data["source_format"] == "pslf"
    assert [bus["id"] for bus in data["buses"]] == list(range(1, 9))
    assert "READ.PSLF.VALUE_APPROXIMATED" in codes(handle.diagnostics)


def test_a_read_epc_replays_its_source(eight_bus):
    copied = K._parse_path(str(eight_bus))._emit_memory("pslf")
    assert copied["fidelity"] == "exact_same_format"
    assert copied["artifacts"][0]["data"] == eight_bus.read_bytes()


def test_open_quote_is_reported_with_its_line():
    handle = K._parse_memory(b'bus data [2]\n1 "ONE : 1\n2 "TWO" : 1\nend\n', "open.epc")
    malformed = [d.message for d in handle.diagnostics if d.code == "READ.PSLF.SOURCE_MALFORMED"]
    assert malformed == ["line 2: a quoted field is never closed; it runs to the end of the record"]


def test_sbase_zero_reads_and_writing_it_is_refused(tmp_path):
    text = b"solution parameters\nsbase 0\n!\nbus data [1]\n1 : 0\nend\n"
    handle = K._parse_memory(text, "zero.epc")
    assert network(handle)["base_mva"] == 0.0
    rebuilt = K._deserialize_memory(handle._serialize_memory()["artifacts"][0]["data"])
    with pytest.raises(native.KelvaneError) as caught:
        rebuilt._emit_memory("pslf")
    assert caught.value.code == "CANONICALIZE.NORMALIZE.INVALID_BASE_MVA"


def test_generator_identifiers_and_line_circuits_with_line_breaks(eight_bus):
    data = document(K._parse_path(str(eight_bus)))
    generators = data["value"]["data"]["generators"]
    generators.append(dict(generators[0]))  # a second unit at bus 1
    data["value"]["data"]["branches"][0]["extras"] = {"pslf_circuit": "a\nb"}
    written = K._deserialize_memory(json.dumps(data).encode())._emit_memory("pslf")
    text = written["artifacts"][0]["data"].decode()
    section = text[text.index("generator data"):text.index("dc converter data")].splitlines()[1:]
    assert [line.split(" : ")[0] for line in section if line.startswith("1 ")] == [
        '1 "ALPHA" 138 "1" "gen"', '1 "ALPHA" 138 "2" "gen"']
    assert all(line.split(" : ")[1].split()[1] == line.split()[0] for line in section)
    lines = text[text.index("branch data"):text.index("transformer data")].splitlines()
    assert len(lines) == 4 and '"a_b"' in lines[1]
    back = network(K._parse_memory(text.encode(), "back.epc"))
    assert [g["bus"] for g in back["generators"]] == [1, 2, 8, 1]


def test_generator_identifiers_survive_the_writer_and_a_read(test_data):
    path = test_data / "pslf" / "generator_ids.epc"
    data = document(K._parse_path(str(path)))
    data["value"]["data"]["name"] = "edited"  # a changed network is written, not replayed

    def identifiers(text):
        section = text[text.index("generator data"):text.index("end")].splitlines()[1:]
        assert all(line.split(" : ")[1].split()[1] == line.split()[0] for line in section)
        return [(int(line.split()[0]), line.split('"')[3]) for line in section]

    written = K._deserialize_memory(json.dumps(data).encode())._emit_memory("pslf")
    assert written["fidelity"] == "canonical"
    text = written["artifacts"][0]["data"].decode()
    expected = [(1, "A"), (1, "1"), (1, "3"), (2, "2"), (2, "1"), (3, "1"), (3, "2")]
    assert identifiers(text) == expected

    back = K._parse_memory(text.encode(), "back.epc")
    stored = K._deserialize_memory(back._serialize_memory()["artifacts"][0]["data"])
    assert stored._serialize_memory()["artifacts"][0]["data"] == back._serialize_memory()["artifacts"][0]["data"]
    data = document(stored)
    data["value"]["data"]["name"] = "again"
    again = K._deserialize_memory(json.dumps(data).encode())._emit_memory("pslf")["artifacts"][0]["data"].decode()
    assert identifiers(again) == expected


def public_cases():
    from conftest import PUBLIC_DATA
    cases = sorted((PUBLIC_DATA / "matpower").glob("*.m")) + sorted((PUBLIC_DATA / "psse").glob("*.raw"))
    # ejemplo_facts.raw joins buses by closed system switching devices, which the .epc write
    # merges (each bus list here is compared whole).
    return [case for case in cases if "10000" not in case.name and case.name != "ejemplo_facts.raw"]


def written_as_line(branch, source_format):
    """A branch without a tap or shift goes out as a line record, and so does one of ratio 1 and no
    shift from MATPOWER, whose branches all state a tap."""
    return branch["shift"] == 0.0 and (branch["tap"] == 0.0 or (branch["tap"] == 1.0 and source_format == "matpower"))


def ordered_branches(data):
    branches = data["branches"]
    lines = [b for b in branches if written_as_line(b, data["source_format"])]
    return lines, [b for b in branches if not written_as_line(b, data["source_format"])]


def column(records, key):
    return np.array([record[key] for record in records], dtype=float)


def uneven(branch):
    charging = branch["charging"]
    return bool(charging) and (charging["g_fr"] != 0 or charging["g_to"] != 0 or charging["b_fr"] != charging["b_to"])


@pytest.mark.parametrize("case", public_cases(), ids=lambda case: case.name)
def test_public_cases_written_as_epc_read_back(public_data, case):
    from peer_matrices import _our_per_unit_ybus

    source_handle = K._parse_path(str(case))
    source = network(source_handle)
    written = K._parse_path(str(case))._emit_memory("pslf")
    assert written["fidelity"] == "canonical"
    text = written["artifacts"][0]["data"]
    handle = K._parse_memory(text, "back.epc")
    back = network(handle)

    assert [b["id"] for b in back["buses"]] == [b["id"] for b in source["buses"]]
    assert np.array_equal(column(back["buses"], "vm"), column(source["buses"], "vm"))
    source_lines, source_transformers = ordered_branches(source)
    back_lines, back_transformers = ordered_branches(back)
    assert len(back_lines) == len(source_lines) and len(back_transformers) == len(source_transformers)
    for got, want in [(back_lines, source_lines), (back_transformers, source_transformers)]:
        assert [(b["from"], b["to"]) for b in got] == [(b["from"], b["to"]) for b in want]
        for key in ("r", "x", "shift", "rate_a"):
            assert np.array_equal(column(got, key), column(want, key)), key
    even = [i for i, b in enumerate(source_lines) if not uneven(b)]
    charging = np.array([source_lines[i]["charging"]["b_fr"] + source_lines[i]["charging"]["b_to"]
                         if source_lines[i]["charging"] else source_lines[i]["b"] for i in even])
    assert np.array_equal(column([back_lines[i] for i in even], "b"), charging)
    taps = column(source_transformers, "tap")
    assert np.array_equal(column(back_transformers, "tap"), np.where(taps == 0.0, 1.0, taps))
    for key in ("p", "q"):
        assert np.array_equal(column(back["loads"], key), column(source["loads"], key))
    # The source's shunts come first; admittance no branch record carries follows as fixed shunts.
    kept = back["shunts"][:len(source["shunts"])]
    for key in ("g", "b"):
        assert np.allclose(column(kept, key), column(source["shunts"], key), rtol=1e-13, atol=0)
    for key in ("pg", "qg", "pmax", "pmin", "qmax", "qmin", "vg"):
        assert np.array_equal(column(back["generators"], key), column(source["generators"], key)), key
    assert [g["bus"] for g in back["generators"]] == [g["bus"] for g in source["generators"]]
    assert len(back["transformers_3w"]) == len(source["transformers_3w"])
    # The written case is the source network: the same admittance matrix, bus for bus (a
    # three-winding record carries its first winding's ratio only, a loss the write reports).
    if not source["transformers_3w"]:
        _, source_ids, source_y = _our_per_unit_ybus(source_handle)
        _, back_ids, back_y = _our_per_unit_ybus(handle)
        assert back_ids == source_ids
        np.testing.assert_allclose(back_y, source_y, rtol=0, atol=1e-12 * np.abs(source_y).max())

    # The document of the read, written again, gives the same text and reads to the same value.
    again = K._deserialize_memory(handle._serialize_memory()["artifacts"][0]["data"])._emit_memory("pslf")
    assert again["artifacts"][0]["data"] == text
    assert network(K._parse_memory(again["artifacts"][0]["data"], "again.epc")) == back


@pytest.mark.parametrize("tbase", [100.0, 50.0, 30.0, 250.0])
def test_transformer_impedance_on_its_own_base_reaches_every_writer_on_the_system_base(test_data, tbase):
    source = (test_data / "pslf" / "pslf_style.epc").read_bytes().replace(
        b"   100.0 0.000500 0.050000", f"   {tbase} 0.000500 0.050000".encode())
    handle = K._parse_memory(source, "tbase.epc")
    # 0.0005 + j0.05 on the transformer's base, on the 100 MVA system base.
    expected = np.array([0.0005, 0.05]) * 100.0 / tbase
    transformer = network(handle)["branches"][1]
    np.testing.assert_allclose([transformer["r"], transformer["x"]], expected, rtol=1e-15)
    matpower = K._deserialize_memory(handle._serialize_memory()["artifacts"][0]["data"])._emit_memory("matpower")
    text = matpower["artifacts"][0]["data"].decode()
    rows = [line.split() for line in text.split("mpc.branch = [")[1].split("];")[0].splitlines() if line.strip()]
    (row,) = [row for row in rows if row[0] == "3"]
    np.testing.assert_allclose([float(row[2]), float(row[3].rstrip(";"))], expected, rtol=1e-15)
    # Written as .epc again, the impedance is on the transformer's base once more.
    rebuilt = K._deserialize_memory(handle._serialize_memory()["artifacts"][0]["data"])
    epc = rebuilt._emit_memory("pslf")["artifacts"][0]["data"].decode()
    record = epc.split("transformer data")[1].splitlines()[1]
    values = [float(value) for value in record.split(":")[1].split()[:21]]
    np.testing.assert_allclose(values[14:17], [tbase, 0.0005, 0.05], rtol=1e-15)
