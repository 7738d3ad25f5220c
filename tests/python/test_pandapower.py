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


# ---- Written documents ----

MATPOWER_CASES = sorted((SHARED.parent / "matpower").glob("*.m"))


def emit(handle):
    report = handle._emit_memory("pandapower-json")
    return report["artifacts"][0]["data"], report["diagnostics"]


def read_text(text):
    return K._parse_memory(text.encode() if isinstance(text, str) else text, "case.json", "pandapower-json")


def close(a, b, tolerance=1e-9):
    a, b = as_float(a), as_float(b)
    if a == b:
        return True
    return abs(a - b) <= tolerance * max(abs(a), abs(b))


def frames_of(text):
    members = json.loads(text)["_object"]
    return {name: json.loads(value["_object"]) for name, value in members.items()
            if isinstance(value, dict) and value.get("_class") == "DataFrame"}


@pytest.mark.parametrize("path", MATPOWER_CASES, ids=lambda p: p.name)
def test_matpower_cases_round_trip(path):
    original = network(K._parse_path(str(path)))
    text, _ = emit(K._parse_path(str(path)))
    handle = read_text(text)
    back = network(handle)

    assert [b["id"] for b in back["buses"]] == [b["id"] for b in original["buses"]]
    for a, b in zip(original["buses"], back["buses"]):
        assert b["base_kv"] == (a["base_kv"] if as_float(a["base_kv"]) > 0 else 1.0)
        assert (b["vmin"], b["vmax"], b["zone"]) == (a["vmin"], a["vmax"], a["zone"])

    assert len(back["branches"]) == len(original["branches"])
    kv = {b["id"]: (b["base_kv"] if as_float(b["base_kv"]) > 0 else 1.0) for b in original["buses"]}
    lines = [a for a in original["branches"] if a["tap"] == 0 and a["shift"] == 0 and kv[a["from"]] == kv[a["to"]]]
    trafos = [a for a in original["branches"] if a not in lines]
    for a, b in zip(lines + trafos, back["branches"]):
        assert (a["from"], a["to"], a["in_service"]) == (b["from"], b["to"], b["in_service"])
        assert close(a["r"], b["r"]) and close(a["x"], b["x"]) and close(a["shift"], b["shift"])
        assert close(a["tap"] if a["tap"] != 0 or a in lines else 1.0, b["tap"])
    for a, b in zip(lines, back["branches"]):
        assert close(a["b"], b["b"])
    charged = sum((as_float(a["b"]) != 0) * (2 if a.get("charging") is None else 1) for a in trafos)
    assert len(back["shunts"]) >= len(original["shunts"])
    if not any(a.get("charging") for a in trafos):
        assert len(back["shunts"]) == len(original["shunts"]) + charged

    assert [(l["bus"], l["p"], l["q"]) for l in back["loads"]] == [(l["bus"], l["p"], l["q"]) for l in original["loads"]]
    generators = back["generators"][: len(original["generators"])]
    for a, b in zip(original["generators"], generators):
        for field in ("bus", "pg", "qg", "pmax", "pmin", "qmax", "qmin", "vg", "mbase", "in_service"):
            assert a[field] == b[field], field
        if a.get("cost") and a["cost"]["model"] == 2 and len(a["cost"]["coeffs"]) == 3:
            assert b["cost"]["coeffs"] == a["cost"]["coeffs"]

    # A second write gives the same tables.
    again, _ = emit(handle)
    first, second = frames_of(text), frames_of(again)
    assert sorted(first) == sorted(second)
    for name in first:
        assert first[name]["columns"] == second[name]["columns"]
        assert len(first[name]["data"]) == len(second[name]["data"])
        for row_a, row_b in zip(first[name]["data"], second[name]["data"]):
            for x, y in zip(row_a, row_b):
                if isinstance(x, float) and isinstance(y, float):
                    assert close(x, y, 1e-12), (name, x, y)
                else:
                    assert x == y, (name, x, y)


def test_buses_zero_and_one_write_as_two_buses():
    case = "function mpc = c\nmpc.version = '2';\nmpc.baseMVA = 100;\nmpc.bus = [\n0 3 0 0 0 0 1 1 0 110 1 1.1 0.9;\n1 1 10 0 0 0 1 1 0 110 1 1.1 0.9;\n];\nmpc.gen = [0 0 0 10 -10 1 100 1 100 0];\nmpc.branch = [0 1 0.01 0.1 0 0 0 0 0 0 1 -360 360];\n"
    written, diagnostics = emit(K._parse_memory(case.encode(), "c.m", "matpower"))
    messages = [d.message for d in diagnostics if d.code == "EMIT.PANDAPOWER.VALUE_SUBSTITUTED"]
    assert messages == ["1 bus number(s) cannot be written as their number minus one and take another index: "
                        "bus 0 reads back as 2"]
    back = network(read_text(written))
    assert [b["id"] for b in back["buses"]] == [2, 1]
    assert (back["branches"][0]["from"], back["branches"][0]["to"]) == (2, 1)
    # A lone bus 0 keeps index 0 and reads back as bus 1.
    lone = case.replace("1 1 10 0 0 0 1 1 0 110 1 1.1 0.9;\n", "").replace("[0 1 0.01 0.1 0 0 0 0 0 0 1 -360 360]", "[]")
    written, diagnostics = emit(K._parse_memory(lone.encode(), "c.m", "matpower"))
    assert [d.message for d in diagnostics if d.code == "EMIT.PANDAPOWER.VALUE_SUBSTITUTED"] == [
        "1 bus number(s) cannot be written as their number minus one and take another index: bus 0 reads back as 1"]
    assert [b["id"] for b in network(read_text(written))["buses"]] == [1]


def test_module_document_of_a_read_network_reads_back_equal():
    handle = K._parse_path(str(FIXTURES / "small.json"))
    document = handle._serialize_memory()["artifacts"][0]["data"]
    assert K._deserialize_memory(document)._serialize_memory()["artifacts"][0]["data"] == document


# Networks without switches (the reader does not apply them) and without three-winding transformers.
@pytest.mark.parametrize("case", ["case9", "case14", "case30", "case57"])
def test_written_file_runs_in_pandapower(case, tmp_path):
    pp = pytest.importorskip("pandapower")
    import pandapower.networks as pn

    net = getattr(pn, case)()
    source = tmp_path / "source.json"
    pp.to_json(net, str(source))
    text, _ = emit(K._parse_path(str(source)))
    written = tmp_path / "written.json"
    written.write_bytes(text if isinstance(text, bytes) else text.encode())
    ours = pp.from_json(str(written))
    pp.runpp(net, trafo_model="pi", init="flat")
    pp.runpp(ours, init="flat")
    assert ours.converged
    np.testing.assert_allclose(ours.res_bus.vm_pu.to_numpy(), net.res_bus.vm_pu.to_numpy(), atol=1e-6)
