"""OPFData JSON: a snapshot built here with numpy from a public MATPOWER case (per unit, radians,
0-based rows) reads equal to the MATPOWER read of the same case; the fixtures through the module
surface."""

import json
import math
import pathlib
import re

import numpy as np
import pytest

import kelvane._kelvane as native

K = native._KelModule
PUBLIC = pathlib.Path(__file__).resolve().parents[1] / "data" / "public"
FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "data" / "opfdata"
CASES = ["pglib_opf_case14_ieee.m", "pglib_opf_case30_ieee.m"]


def network(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def matrix(text, name):
    body = re.search(r"mpc\." + name + r"\s*=\s*\[(.*?)\];", text, re.S).group(1)
    rows = [re.sub(r"%.*", "", row).split() for row in body.split(";")]
    return np.array([[float(v) for v in row] for row in rows if row])


def snapshot(path):
    """The OPFData document of a MATPOWER case with consecutive bus numbers from 1."""
    text = path.read_text()
    base = float(re.search(r"mpc\.baseMVA\s*=\s*([0-9.]+)", text).group(1))
    bus, gen, branch, cost = (matrix(text, name) for name in ("bus", "gen", "branch", "gencost"))
    assert list(bus[:, 0]) == list(range(1, len(bus) + 1))
    rad = math.pi / 180.0
    index = bus[:, 0].astype(int) - 1
    loaded = np.flatnonzero((bus[:, 2] != 0) | (bus[:, 3] != 0))
    shunted = np.flatnonzero((bus[:, 4] != 0) | (bus[:, 5] != 0))
    is_tx = (branch[:, 8] != 0) | (branch[:, 9] != 0)
    lines, txs = branch[~is_tx], branch[is_tx]
    ends = lambda rows: {"senders": (rows[:, 0] - 1).astype(int).tolist(), "receivers": (rows[:, 1] - 1).astype(int).tolist()}  # noqa: E731
    line_features = np.column_stack([lines[:, 11] * rad, lines[:, 12] * rad, lines[:, 4] / 2, lines[:, 4] / 2,
                                     lines[:, 2], lines[:, 3], lines[:, 5] / base, lines[:, 6] / base, lines[:, 7] / base])
    tx_features = np.column_stack([txs[:, 11] * rad, txs[:, 12] * rad, txs[:, 2], txs[:, 3], txs[:, 5] / base,
                                   txs[:, 6] / base, txs[:, 7] / base, txs[:, 8], txs[:, 9] * rad, txs[:, 4] / 2, txs[:, 4] / 2])
    c = cost[:, 4:7] * np.array([base * base, base, 1.0])
    generators = np.column_stack([gen[:, 6], gen[:, 1] / base, gen[:, 9] / base, gen[:, 8] / base, gen[:, 2] / base,
                                  gen[:, 4] / base, gen[:, 3] / base, gen[:, 5], c])
    pg = gen[:, 1] / base
    flows = lambda rows: np.zeros((len(rows), 4)).tolist()  # noqa: E731
    document = {
        "grid": {
            "nodes": {"bus": np.column_stack([bus[:, 9], bus[:, 1], bus[:, 12], bus[:, 11]]).tolist(),
                      "generator": generators.tolist(),
                      "load": (bus[loaded][:, 2:4] / base).tolist(),
                      "shunt": (bus[shunted][:, [5, 4]] / base).tolist()},
            "edges": {"ac_line": {**ends(lines), "features": line_features.tolist()},
                      "transformer": {**ends(txs), "features": tx_features.tolist()},
                      "generator_link": {"senders": list(range(len(gen))), "receivers": (gen[:, 0] - 1).astype(int).tolist()},
                      "load_link": {"senders": list(range(len(loaded))), "receivers": index[loaded].tolist()},
                      "shunt_link": {"senders": list(range(len(shunted))), "receivers": index[shunted].tolist()}},
            "context": [[[base]]],
        },
        "solution": {
            "nodes": {"bus": np.column_stack([bus[:, 8] * rad, bus[:, 7]]).tolist(),
                      "generator": np.column_stack([pg, gen[:, 2] / base]).tolist()},
            "edges": {"ac_line": {**ends(lines), "features": flows(lines)},
                      "transformer": {**ends(txs), "features": flows(txs)}},
        },
        "metadata": {"objective": float(np.sum(c[:, 0] * pg**2 + c[:, 1] * pg + c[:, 2]))},
    }
    return json.dumps(document), {"lines": ~is_tx}


def close(a, b, tolerance=1e-9):
    return a == b or abs(a - b) <= tolerance * max(abs(a), abs(b), 1.0)


@pytest.mark.parametrize("name", CASES)
def test_a_snapshot_built_from_a_matpower_case_reads_equal_to_its_matpower_read(name):
    path = PUBLIC / "matpower" / name
    text, order = snapshot(path)
    read = K._parse_memory(text.encode(), "snapshot.json", None)
    codes = [d.code for d in read.diagnostics]
    assert codes == ["READ.OPFDATA.RETAINED_SOURCE_ONLY", "READ.OPFDATA.VALUE_INFERRED"]
    got, want = network(read), network(K._parse_path(str(path)))
    assert got["source_format"] == "opfdata-json"
    for x, y in zip(got["buses"], want["buses"]):
        assert (x["id"], x["kind"]) == (y["id"], y["kind"])
        for key in ("vm", "va", "base_kv", "vmin", "vmax"):
            assert close(x[key], y[key]), (key, x, y)
    assert sorted((l["bus"], round(l["p"], 9), round(l["q"], 9)) for l in got["loads"]) == \
        sorted((l["bus"], round(l["p"], 9), round(l["q"], 9)) for l in want["loads"])
    for x, y in zip(got["generators"], want["generators"]):
        for key in ("bus", "pg", "qg", "pmax", "pmin", "qmax", "qmin"):
            assert close(x[key], y[key]), (key, x, y)
        assert all(close(a, b) for a, b in zip(x["cost"]["coeffs"], y["cost"]["coeffs"][-3:]))
    mp_branches = [b for b, line in zip(want["branches"], order["lines"]) if line] + \
                  [b for b, line in zip(want["branches"], order["lines"]) if not line]
    for x, y in zip(got["branches"], mp_branches):
        assert (x["from"], x["to"]) == (y["from"], y["to"])
        for key in ("r", "x", "b", "rate_a", "tap", "shift", "angmin", "angmax"):
            assert close(x[key], y[key]), (key, x, y)


def test_a_topology_mismatch_is_refused():
    with pytest.raises(Exception) as caught:
        K._parse_path(str(FIXTURES / "topology_mismatch.json"))
    assert "topology differs between grid (1, 2) and solution (1, 0)" in str(caught.value)


def test_inferred_snapshot_gives_a_network_with_the_objective_check():
    document = json.loads((FIXTURES / "three_bus.json").read_text())
    grid, solution = document["grid"], document["solution"]
    pg = np.array(solution["nodes"]["generator"])[:, 0]
    c = np.array(grid["nodes"]["generator"])[:, 8:11]
    assert math.isclose(document["metadata"]["objective"], float(np.sum(c[:, 0] * pg**2 + c[:, 1] * pg + c[:, 2])))
    handle = K._parse_path(str(FIXTURES / "three_bus.json"))
    assert "READ.OPFDATA.FIELD_DROPPED" not in [d.code for d in handle.diagnostics]
    document["metadata"]["objective"] += 1.0
    off = K._parse_memory(json.dumps(document).encode(), "snapshot.json", None)
    assert [d.code for d in off.diagnostics].count("READ.OPFDATA.FIELD_DROPPED") == 1
    assert len(network(off)["buses"]) == 3


def test_declared_format_gives_an_ac_opf_solution_with_residuals_from_the_document():
    document = json.loads((FIXTURES / "three_bus.json").read_text())
    grid, solution = document["grid"], document["solution"]
    base = grid["context"][0][0][0]
    n = len(grid["nodes"]["bus"])
    p, q = np.zeros(n), np.zeros(n)
    gen = np.array(solution["nodes"]["generator"]) * base
    vm = np.array(solution["nodes"]["bus"])[:, 1]
    edges = grid["edges"]
    np.add.at(p, edges["generator_link"]["receivers"], gen[np.argsort(edges["generator_link"]["senders"]), 0])
    np.add.at(q, edges["generator_link"]["receivers"], gen[np.argsort(edges["generator_link"]["senders"]), 1])
    load = np.array(grid["nodes"]["load"]) * base
    np.subtract.at(p, edges["load_link"]["receivers"], load[:, 0])
    np.subtract.at(q, edges["load_link"]["receivers"], load[:, 1])
    shunt = np.array(grid["nodes"]["shunt"]) * base
    at = np.array(edges["shunt_link"]["receivers"])
    np.subtract.at(p, at, shunt[:, 1] * vm[at] ** 2)
    np.add.at(q, at, shunt[:, 0] * vm[at] ** 2)
    for table in ("ac_line", "transformer"):
        rows = solution["edges"][table]
        flows = np.array(rows["features"]) * base
        np.subtract.at(p, rows["senders"], flows[:, 2])
        np.subtract.at(q, rows["senders"], flows[:, 3])
        np.subtract.at(p, rows["receivers"], flows[:, 0])
        np.subtract.at(q, rows["receivers"], flows[:, 1])

    handle = K._parse_path(str(FIXTURES / "three_bus.json"), "opfdata-json")
    assert "kelvane.AcOpfSolution" in repr(handle)
    saved = json.loads(handle._serialize_memory()["artifacts"][0]["data"])
    value = saved["value"]["data"]
    assert value["termination"]["kind"] == "not_reported"
    assert math.isclose(value["residuals"]["max_active_power_mismatch"], np.max(np.abs(p)), rel_tol=1e-12)
    assert math.isclose(value["residuals"]["max_reactive_power_mismatch"], np.max(np.abs(q)), rel_tol=1e-12)
    assert value["objective"] == document["metadata"]["objective"]
    assert value["instance"]["initial_point"] is not None
    assert [d["code"] for d in saved["diagnostics"]] == ["READ.OPFDATA.RETAINED_SOURCE_ONLY",
                                                         "READ.OPFDATA.VALUE_INFERRED"]
    assert saved["sources"][0]["format"] == "opfdata-json"
    assert saved["source_map"][0]["relation"] == "aggregated"


def test_declared_format_without_a_reference_bus_is_refused():
    document = json.loads((FIXTURES / "three_bus.json").read_text())
    document["grid"]["nodes"]["bus"][0][1] = 2.0
    text = json.dumps(document).encode()
    assert len(network(K._parse_memory(text, "snapshot.json", None))["buses"]) == 3
    with pytest.raises(Exception) as caught:
        K._parse_memory(text, "snapshot.json", "opfdata-json")
    assert "no reference (slack) bus" in str(caught.value)


# Every route that decodes JSON case text answers bytes that are not UTF-8 alike (the text case
# formats read them as windows-1252, with a warning).
@pytest.mark.parametrize("name, declared", [("case.json", "opfdata-json"), ("case.json", "egret-json"),
                                            ("case.json", "powermodels-json")])
@pytest.mark.parametrize("data, detail", [
    (b"\xef\xbb", "incomplete utf-8 byte sequence at line 1 column 1; the file must be UTF-8"),
    (b"\xef\xbb\xbf{ \"a\xff\": 1}", "invalid utf-8 sequence of 1 bytes at line 1 column 5; the file must be UTF-8"),
])
def test_case_text_that_is_not_utf8_is_refused_with_one_wording(tmp_path, name, declared, data, detail):
    path = tmp_path / name
    path.write_bytes(data)
    with pytest.raises(native.KelvaneError) as caught:
        K._parse_path(str(path), declared)
    assert caught.value.code == "PARSE.SOURCE.MALFORMED"
    assert str(caught.value) == f"PARSE.SOURCE.MALFORMED: case text read error: not valid UTF-8: {detail}"
