"""PowerWorld auxiliary files through the module surface: the fixture, MATPOWER cases written as .aux
and read back, the replay of a read source, and the writer refusals and findings."""

import json
import math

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
    assert codes(handle.diagnostics).count("READ.POWERWORLD.RETAINED_SOURCE_ONLY") == 8
    copied = handle._emit_memory("powerworld")
    assert copied["fidelity"] == "exact_same_format"
    assert copied["artifacts"][0]["data"] == (test_data / "powerworld" / "five_bus.aux").read_bytes()


def polynomial(coeffs, p):
    return sum(c * p ** (len(coeffs) - 1 - k) for k, c in enumerate(coeffs))


def effective_tap(branch):
    return 1.0 if branch["tap"] == 0 and branch["shift"] != 0 else branch["tap"]


def number(value):
    return float(value) if not isinstance(value, str) else float(value.replace("Infinity", "inf"))


@pytest.mark.parametrize("case", ["pglib_opf_case14_ieee.m", "pglib_opf_case30_ieee.m", "pglib_opf_case118_ieee.m",
                                  "pglib_opf_case300_ieee.m", "pglib_opf_case1354_pegase.m",
                                  "pglib_opf_case2869_pegase.m", "pglib_opf_case10000_goc.m"])
def test_matpower_cases_written_as_aux_read_back(shared_data, case, tmp_path):
    source = K._parse_path(str(shared_data / "matpower" / case))
    written = source._emit_memory("powerworld")
    assert written["fidelity"] == "canonical"
    text = written["artifacts"][0]["data"]
    back = K._parse_memory(text, "back.aux")
    a, b = document_of(source), document_of(back)
    assert [x["id"] for x in b["buses"]] == [x["id"] for x in a["buses"]]
    for x, y in zip(a["buses"], b["buses"]):
        assert (y["base_kv"], y["vm"], y["va"], y["area"], y["zone"]) == (x["base_kv"], x["vm"], x["va"], x["area"],
                                                                         x["zone"])
        assert (x["kind"] == "REF") == (y["kind"] == "REF")
    assert len(b["branches"]) == len(a["branches"])
    for x, y in zip(a["branches"], b["branches"]):
        assert (y["from"], y["to"], y["r"], y["x"], y["b"], y["shift"]) == (x["from"], x["to"], x["r"], x["x"], x["b"],
                                                                           x["shift"])
        assert effective_tap(y) == effective_tap(x) and y["in_service"] == x["in_service"]
    assert [(l["bus"], l["p"], l["q"], l["in_service"]) for l in b["loads"]] == [
        (l["bus"], l["p"], l["q"], l["in_service"]) for l in a["loads"]]
    assert [(s["bus"], s["g"], s["b"]) for s in b["shunts"]] == [(s["bus"], s["g"], s["b"]) for s in a["shunts"]]
    assert len(b["generators"]) == len(a["generators"])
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
