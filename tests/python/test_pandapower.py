"""pandapower JSON: the fixture and the public files of other tools read and checked against the
test's own parse of their tables (per-unit values computed here with numpy), and, where pandapower
is installed, against pandapower's own view of the same files."""

import json
import math
import pathlib

import numpy as np
import pytest

import kelvane._kelvane as native

K = native._KelModule
SHARED = pathlib.Path(__file__).resolve().parents[3] / "shared" / "data" / "pandapower"
FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "data" / "pandapower"
FILES = [FIXTURES / "small.json"] + sorted(SHARED.glob("*.json"))


def network(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def as_float(value):
    return {"NaN": math.nan, "Infinity": math.inf, "-Infinity": -math.inf}.get(value, value)


def tables(path):
    """The document's frames as {table: list of row dicts keyed by column, with `_index`}."""
    document = json.loads(path.read_text())
    members = document["_object"]
    if isinstance(members, str):
        members = json.loads(members)
    out = {"_members": members}
    for name, value in members.items():
        if isinstance(value, dict) and value.get("_class") == "DataFrame":
            split = json.loads(value["_object"])
            out[name] = [dict(zip(split["columns"], row), _index=index)
                         for row, index in zip(split["data"], split["index"])]
    return out


def number(row, column, default):
    value = row.get(column)
    return default if value is None or isinstance(value, (str, bool)) else float(value)


def expected_lines(frames, sn_mva, f_hz):
    """r, x, b of each line row on the network base."""
    kv = {row["_index"]: float(row["vn_kv"]) for row in frames["bus"]}
    rows = frames.get("line", [])
    base = np.array([kv[row["from_bus"]] ** 2 / sn_mva for row in rows])
    length = np.array([number(row, "length_km", 1.0) for row in rows])
    parallel = np.array([max(number(row, "parallel", 1.0), 0) or 1.0 for row in rows])
    r = length * np.array([number(row, "r_ohm_per_km", 0.0) for row in rows]) / base / parallel
    x = length * np.array([number(row, "x_ohm_per_km", 0.0) for row in rows]) / base / parallel
    b = length * np.array([number(row, "c_nf_per_km", 0.0) for row in rows]) * 1e-9 * 2 * np.pi * f_hz * base * parallel
    return r, x, b


@pytest.mark.parametrize("path", FILES, ids=lambda p: p.name)
def test_tables_read_as_their_formulas_say(path):
    handle = K._parse_path(str(path))
    data = network(handle)
    frames = tables(path)
    members = frames["_members"]
    sn_mva = float(members.get("sn_mva", 1.0))
    f_hz = float(members.get("f_hz", 50.0))
    assert data["base_mva"] == sn_mva
    assert data["base_frequency"] == f_hz

    buses = data["buses"]
    assert [bus["id"] for bus in buses] == [row["_index"] + 1 for row in frames["bus"]]
    assert [bus["base_kv"] for bus in buses] == [float(row["vn_kv"]) for row in frames["bus"]]
    slack = {row["bus"] + 1 for row in frames.get("ext_grid", []) if row.get("in_service", True)}
    slack |= {row["bus"] + 1 for row in frames.get("gen", []) if row.get("slack")}
    in_service = {row["_index"] + 1 for row in frames["bus"] if row.get("in_service", True)}
    assert {bus["id"] for bus in buses if bus["kind"] == "REF"} == slack & in_service

    r, x, b = expected_lines(frames, sn_mva, f_hz)
    lines = data["branches"][: len(r)]
    np.testing.assert_allclose([line["r"] for line in lines], r, rtol=1e-12)
    np.testing.assert_allclose([line["x"] for line in lines], x, rtol=1e-12)
    np.testing.assert_allclose([line["b"] for line in lines], b, rtol=1e-12, atol=0)
    assert len(data["branches"]) == len(r) + len(frames.get("trafo", []))

    loads = frames.get("load", [])
    np.testing.assert_allclose([load["p"] for load in data["loads"]],
                               [number(row, "p_mw", 0) * number(row, "scaling", 1.0) for row in loads], rtol=1e-12)
    tables_order = [frames.get(name, []) for name in ("gen", "ext_grid", "sgen")]
    assert len(data["generators"]) == sum(len(rows) for rows in tables_order)
    assert [gen["bus"] for gen in data["generators"]] == [row["bus"] + 1 for rows in tables_order for row in rows]
    codes = [d.code for d in handle.diagnostics]
    assert all(code.startswith("READ.PANDAPOWER.") for code in codes)


def test_fixture_findings_and_records():
    handle = K._parse_path(str(FIXTURES / "small.json"))
    data = network(handle)
    messages = [d.message for d in handle.diagnostics]
    assert "`trafo3w` table ignored (1 rows): three winding transformers are not mapped" in messages
    assert "`switch` table ignored (1 rows): switches are not modeled; open switches are not applied" in messages
    assert any(m.startswith("`line`: ") and "`name` (1 rows)" in m for m in messages)
    assert data["geo"]["space"] == "geographic"
    assert data["buses"][0]["location"]["x"] == 5.0
    zip_load = data["loads"][0]["voltage_model"]
    row = tables(FIXTURES / "small.json")["load"][0]
    assert zip_load["kind"] == "zip"
    assert zip_load["p_constant_impedance"] == pytest.approx(row["const_z_p_percent"] * row["p_mw"] / 100)
    assert zip_load["p_constant_current"] == pytest.approx(row["const_i_p_percent"] * row["p_mw"] / 100)
    assert zip_load["q_constant_impedance"] == pytest.approx(row["const_z_q_percent"] * row["q_mvar"] / 100)
    assert len(data["storage"]) == 1 and len(data["hvdc"]) == 1 and len(data["shunts"]) == 1
    costs = [gen.get("cost") for gen in data["generators"]]
    assert costs[0]["model"] == 2 and costs[1]["model"] == 1
    assert data["source_format"] == "pandapower-json"


def test_read_case_refuses_with_the_readers_message():
    text = json.dumps({"_class": "pandapowerNet", "_object": {"sn_mva": 0, "bus": {}}})
    with pytest.raises(Exception, match=r"`sn_mva` is not a positive number \(`0`\)"):
        K._parse_memory(text.encode(), "case.json", None)


# ---- With pandapower installed ----

@pytest.mark.parametrize("case", ["example_simple", "case9", "case30", "mv_oberrhein"])
def test_peer_networks_saved_by_pandapower(case, tmp_path):
    pp = pytest.importorskip("pandapower")
    import pandapower.networks as pn

    net = getattr(pn, case)()
    path = tmp_path / f"{case}.json"
    pp.to_json(net, str(path))
    check_against_peer(pp.from_json(str(path)), path)


@pytest.mark.parametrize("path", FILES, ids=lambda p: p.name)
def test_public_files_agree_with_pandapower(path):
    pp = pytest.importorskip("pandapower")
    check_against_peer(pp.from_json(str(path)), path)


def check_against_peer(net, path):
    data = network(K._parse_path(str(path)))
    assert [bus["id"] for bus in data["buses"]] == [int(i) + 1 for i in net.bus.index]
    np.testing.assert_array_equal([bus["base_kv"] for bus in data["buses"]], net.bus.vn_kv.to_numpy(float))
    kv = net.bus.vn_kv.loc[net.line.from_bus].to_numpy(float)
    base = kv**2 / net.sn_mva
    parallel = np.where(net.line.parallel.to_numpy(float) > 0, net.line.parallel.to_numpy(float), 1.0)
    length = net.line.length_km.to_numpy(float)
    lines = data["branches"][: len(net.line)]
    np.testing.assert_allclose([b["r"] for b in lines], length * net.line.r_ohm_per_km.to_numpy(float) / base / parallel, rtol=1e-12)
    np.testing.assert_allclose([b["x"] for b in lines], length * net.line.x_ohm_per_km.to_numpy(float) / base / parallel, rtol=1e-12)
    np.testing.assert_allclose([b["b"] for b in lines],
                               length * net.line.c_nf_per_km.to_numpy(float) * 1e-9 * 2 * np.pi * net.f_hz * base * parallel,
                               rtol=1e-12)
    np.testing.assert_allclose([load["p"] for load in data["loads"]],
                               (net.load.p_mw * net.load.scaling).to_numpy(float), rtol=1e-12)
    np.testing.assert_allclose([load["q"] for load in data["loads"]],
                               (net.load.q_mvar * net.load.scaling).to_numpy(float), rtol=1e-12)
    buses = [int(b) + 1 for table in (net.gen, net.ext_grid, net.sgen) for b in table.bus]
    assert [gen["bus"] for gen in data["generators"]] == buses
    np.testing.assert_allclose([gen["pg"] for gen in data["generators"][: len(net.gen)]],
                               (net.gen.p_mw * net.gen.scaling).to_numpy(float), rtol=1e-12)
